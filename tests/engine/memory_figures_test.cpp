// The memory figures and texts: the default budget, the refusal sentences, buffer sizes, the
// allocation account and the preview's fallback note.
#include "engine/memory.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "engine/buffers.h"

namespace tervix::engine {
namespace {

// Pins down exact byte counts, MiB figures and message texts of the memory module. Two
// parameterised suites run one body per table row: one for the MiB rounding inside a refusal, one
// for buffer sizes that are either a byte count or a too-large error. The remaining tests call the
// functions directly. The budget and preview note cases read state that outlives a single call, so
// they rely on no override or note being left behind.
TEST(MemoryDefaultBudget, TotalIsPhysicalMemoryOrTheFallback) {
    EXPECT_EQ(default_budget_total(std::nullopt), 4611686018427387903ull);
    EXPECT_EQ(default_budget_total(123), 123u);
    const auto phys = query_physical_memory();
    ASSERT_TRUE(phys);
    EXPECT_EQ(default_memory_budget()->total_bytes(), *phys);
    EXPECT_EQ(default_memory_budget(), default_memory_budget());
    EXPECT_EQ(current_memory_budget(), default_memory_budget());
}

struct MibCase {
    std::uint64_t needed, available, needs_mib, available_mib, more_mib;
};

class MemoryErrorFigures : public ::testing::TestWithParam<MibCase> {};

// Need and shortfall round up and availability rounds down, so a refusal never understates the
// need or overstates what is free. The shortfall comes from the bytes, not from the rounded
// figures.
TEST_P(MemoryErrorFigures, RoundNeedsUpAvailableDownShortfallUp) {
    const auto& c = GetParam();
    const auto e = MemoryError::not_enough("x", c.needed, c.available);
    EXPECT_EQ(e.needs_mib, c.needs_mib);
    EXPECT_EQ(e.available_mib, c.available_mib);
    EXPECT_EQ(e.more_mib, c.more_mib);
}

// In the second row the shortfall is 2 MiB less one byte, shown as 2. In the third, availability
// exceeds the need, so the shortfall must stop at 0 instead of wrapping around.
INSTANTIATE_TEST_SUITE_P(Cases, MemoryErrorFigures,
                         ::testing::Values(MibCase{1, 0, 1, 0, 1},
                                           MibCase{3 * kMiB, kMiB + 1, 3, 1, 2},
                                           MibCase{10 * kMiB, 20 * kMiB, 10, 20, 0},
                                           MibCase{10 * kMiB + 1, 10 * kMiB, 11, 10, 1},
                                           MibCase{0, 0, 0, 0, 0}));

TEST(MemoryErrorText, AllThreeSentences) {
    EXPECT_EQ(MemoryError::alloc_failed("RGBA image").message(),
              "Not enough memory to allocate RGBA image. Close other images and try again");
    EXPECT_EQ(MemoryError::too_large("working buffers").message(),
              "Cannot allocate working buffers: the image dimensions exceed addressable memory");
    EXPECT_EQ(MemoryError::not_enough("mask", 1, 0).message(),
              "Not enough memory for mask: needs about 1 MiB, with 0 MiB available (about 1 MiB "
              "more needed). Close other images or use a smaller preview");
}

TEST(MemoryErrorText, OutOfMemoryTextTest) {
    EXPECT_TRUE(is_out_of_memory_text(MemoryError::alloc_failed("x").message()));
    EXPECT_TRUE(is_out_of_memory_text(MemoryError::too_large("x").message()));
    // The sentence is recognised inside a longer text, so a caller may put its own prefix before
    // it. The two checks below show that letter case matters.
    EXPECT_TRUE(
        is_out_of_memory_text("export failed: " + MemoryError::not_enough("x", 5, 1).message()));
    EXPECT_FALSE(is_out_of_memory_text("not enough memory"));
    EXPECT_FALSE(is_out_of_memory_text("EXCEED ADDRESSABLE MEMORY"));
}

struct SizeCase {
    std::uint64_t w, h, c, e;
    // Empty means the size must be refused; only then is the label compared.
    std::optional<std::uint64_t> bytes;
    const char* label;
};

class BufferByteSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(BufferByteSize, ProductOrTooLarge) {
    const auto& c = GetParam();
    auto r = buffer_byte_size(c.w, c.h, c.c, c.e);
    if (c.bytes) {
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, *c.bytes);
    } else {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, MemoryError::Kind::TooLarge);
        EXPECT_EQ(r.error().label, c.label);
    }
}

// The second row is exactly 2^63 bytes, which fits an unsigned 64-bit integer but is still
// refused. The third, 2^84, would wrap to 0 if multiplied unchecked. A zero side is a valid size
// of 0 bytes.
INSTANTIATE_TEST_SUITE_P(Cases, BufferByteSize,
                         ::testing::Values(SizeCase{100000, 100000, 4, 4, 160000000000ull, ""},
                                           SizeCase{1ull << 32, 1ull << 31, 1, 1, std::nullopt,
                                                    "4294967296 by 2147483648, 1 channels"},
                                           SizeCase{1ull << 40, 1ull << 40, 4, 4, std::nullopt,
                                                    "1099511627776 by 1099511627776, 4 channels"},
                                           SizeCase{0, 5, 4, 4, 0, ""}));

TEST(AllocationAccount, OutlivesItsBudgetWhileAnArrayLives) {
    std::optional<RgbaImage> kept;
    std::shared_ptr<AllocationAccount> account;
    {
        auto budget = MemoryBudget::create(16 * kMiB);
        MemoryBudgetOverride installed(budget);
        kept = RgbaImage::create(10, 10);
        account = budget->allocation_account();
    }
    // The budget and its override are gone here, yet the image still holds its charge: 10 x 10
    // pixels x 4 channels x 4 bytes = 1600.
    EXPECT_EQ(account->live_bytes(), 1600u);
    kept.reset();
    EXPECT_EQ(account->live_bytes(), 0u);
    // Freeing lowers the live count but leaves the peak.
    EXPECT_EQ(account->high_water_bytes(), 1600u);
}

TEST(PreviewFallbackNote, FirstNoticeWinsUntilTaken) {
    EXPECT_FALSE(take_preview_fallback_note());
    set_preview_fallback_note("used the embedded preview");
    set_preview_fallback_note("reduced decode");
    EXPECT_EQ(take_preview_fallback_note(), "used the embedded preview");
    // Taking the note also clears it, and the second notice was dropped, not queued.
    EXPECT_FALSE(take_preview_fallback_note());
}

}  // namespace
}  // namespace tervix::engine
