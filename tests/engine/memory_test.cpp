// The memory budget, thread contexts, scopes, shares, offsets and budgeted allocation.
#include "engine/memory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

#include "engine/buffers.h"
#include "engine/kept_blocks.h"
#include "engine/parallel.h"

// Under AddressSanitizer an impossible allocation must fail like the system allocator does
// (a null pointer) rather than abort the test program.
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1";
}

namespace tervix::engine {
namespace {

constexpr std::uint64_t MiB = kMiB;

// A private budget of a known size installed on the test's thread; on exit the thread has no
// scope left (every test must leave what it reserved).
class MemoryTest : public ::testing::Test {
protected:
    std::shared_ptr<MemoryBudget> make_budget(std::uint64_t total) {
        budget_ = MemoryBudget::create(total);
        override_.emplace(budget_);
        return budget_;
    }
    void TearDown() override {
        EXPECT_EQ(memory_scope_depth(), 0u);
        EXPECT_EQ(memory_reserved_offset(), 0);
        EXPECT_FALSE(memory_fixed_limit().has_value());
        if (budget_) {
            EXPECT_EQ(budget_->reserved_bytes(), 0u);
        }
        override_.reset();
    }
    std::shared_ptr<MemoryBudget> budget_;
    std::optional<MemoryBudgetOverride> override_;
};

TEST_F(MemoryTest, RefusalTextForOneByteOverTheBudget) {
    make_budget(10 * MiB);
    auto r = reserve_memory(10 * MiB + 1, kGraphRenderLabel);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "Not enough memory for graph render and intermediates: needs about 11 MiB, with 10 "
              "MiB available (about 1 MiB more needed). Close other images or use a smaller "
              "preview");
    EXPECT_EQ(memory_scope_depth(), 0u);
    EXPECT_EQ(budget_->reserved_bytes(), 0u);
}

TEST_F(MemoryTest, ReservationOfExactlyTheFreeBytesIsGranted) {
    make_budget(10 * MiB);
    ASSERT_TRUE(reserve_memory(10 * MiB, "image work"));
    EXPECT_EQ(budget_->reserved_bytes(), 10 * MiB);
    EXPECT_EQ(budget_->free_bytes(), 0u);
    leave_memory_scope();
    EXPECT_EQ(budget_->free_bytes(), 10 * MiB);
}

TEST_F(MemoryTest, NestedReservationsGrowOneScope) {
    make_budget(1000 * MiB);
    ASSERT_TRUE(reserve_memory(100 * MiB, "outer"));
    ASSERT_TRUE(reserve_memory(40 * MiB, "inner"));
    EXPECT_EQ(memory_scope_depth(), 2u);
    EXPECT_EQ(innermost_scope_reserved(), 100 * MiB);
    EXPECT_EQ(budget_->reserved_bytes(), 100 * MiB);
    ASSERT_TRUE(reserve_memory(150 * MiB, "grown"));
    EXPECT_EQ(innermost_scope_reserved(), 150 * MiB);
    EXPECT_EQ(budget_->reserved_bytes(), 150 * MiB);
    leave_memory_scope();
    leave_memory_scope();
    EXPECT_EQ(budget_->reserved_bytes(), 150 * MiB);  // the last reference still holds it all
    leave_memory_scope();
    EXPECT_EQ(budget_->reserved_bytes(), 0u);
    leave_memory_scope();  // nothing left: no effect
}

TEST_F(MemoryTest, GrowthRefusalNamesScopePlusFree) {
    make_budget(100 * MiB);
    ASSERT_TRUE(reserve_memory(60 * MiB, "outer"));
    auto r = reserve_memory(101 * MiB, "develop");
    ASSERT_FALSE(r);
    // available = free 40 MiB + scope 60 MiB; more needed 1 MiB.
    EXPECT_EQ(r.error(), MemoryError::not_enough("develop", 101 * MiB, 100 * MiB));
    EXPECT_EQ(r.error().more_mib, 1u);
    EXPECT_EQ(memory_scope_depth(), 1u);
    EXPECT_EQ(innermost_scope_reserved(), 60 * MiB);
    leave_memory_scope();
}

TEST_F(MemoryTest, OversizeRequestsAreTooLargeBeforeAnythingElse) {
    make_budget(10 * MiB);
    auto r = reserve_memory(1ull << 63, "x");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "Cannot allocate working buffers: the image dimensions exceed addressable memory");
    auto guard = enter_memory_offset(1ull << 62);
    ASSERT_TRUE(guard);
    auto r2 = reserve_memory(1ull << 62, "x");  // request + offset reaches 2^63
    ASSERT_FALSE(r2);
    EXPECT_EQ(r2.error().kind, MemoryError::Kind::TooLarge);
}

TEST_F(MemoryTest, ReserveMoreAddsBeyondTheScopeNetOfOffset) {
    make_budget(1000 * MiB);
    ASSERT_TRUE(reserve_memory(100 * MiB, "outer"));
    {
        auto off = enter_memory_offset(30 * MiB);
        ASSERT_TRUE(off);
        // base = 100 - 30 = 70; asks reserve_memory(80 MiB), which with the offset is 110 MiB.
        ASSERT_TRUE(reserve_memory_more(10 * MiB, "more"));
        EXPECT_EQ(innermost_scope_reserved(), 110 * MiB);
        leave_memory_scope();
    }
    leave_memory_scope();
}

TEST_F(MemoryTest, WithMemoryOffsetRestoresAlsoWhenTheWorkThrows) {
    make_budget(100 * MiB);
    auto r = with_memory_offset(5 * MiB, [] { return memory_reserved_offset(); });
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, static_cast<std::int64_t>(5 * MiB));
    EXPECT_EQ(memory_reserved_offset(), 0);
    EXPECT_THROW((void)with_memory_offset(7, []() -> int { throw std::runtime_error("x"); }),
                 std::runtime_error);
    EXPECT_EQ(memory_reserved_offset(), 0);
    bool ran = false;
    auto refused = with_memory_offset(1ull << 63, [&] { ran = true; });
    ASSERT_FALSE(refused);
    EXPECT_FALSE(ran);
    EXPECT_EQ(refused.error().label, "working buffers");
    // The offset is added to reservations made inside the stage.
    auto r3 = with_memory_offset(90 * MiB, [] { return reserve_memory(11 * MiB, "inside"); });
    ASSERT_TRUE(r3);
    ASSERT_FALSE(*r3);
    EXPECT_EQ(r3->error().needs_mib, 101u);
}

// Held bytes of nested steps add up; a raise that would reach 2^63 is refused before the step
// and leaves the outer count as it was; a memory refusal raised inside restores the count too.
TEST_F(MemoryTest, HeldBytesNestAndAreRestoredOnEveryWayOut) {
    make_budget(100 * MiB);
    auto outer = with_memory_offset(1ull << 62, [] {
        auto inner = with_memory_offset((1ull << 62) - 1, [] { return memory_reserved_offset(); });
        EXPECT_EQ(inner.value_or(0), static_cast<std::int64_t>((1ull << 63) - 1));
        EXPECT_EQ(memory_reserved_offset(), static_cast<std::int64_t>(1ull << 62));
        bool ran = false;
        auto wrapped = with_memory_offset(1ull << 62, [&] { ran = true; });
        EXPECT_FALSE(wrapped);
        EXPECT_FALSE(ran);
        EXPECT_TRUE(!wrapped && wrapped.error().kind == MemoryError::Kind::TooLarge);
        return memory_reserved_offset();
    });
    ASSERT_TRUE(outer);
    EXPECT_EQ(*outer, static_cast<std::int64_t>(1ull << 62));
    EXPECT_EQ(memory_reserved_offset(), 0);
    EXPECT_THROW((void)with_memory_offset(
                     3 * MiB, []() -> int { throw MemoryError::too_large("working buffers"); }),
                 MemoryError);
    EXPECT_EQ(memory_reserved_offset(), 0);
}

TEST_F(MemoryTest, ScopedReservationLeavesOnEveryPath) {
    make_budget(100 * MiB);
    {
        auto s = reserve_memory_scoped(10 * MiB, "work");
        ASSERT_TRUE(s);
        EXPECT_EQ(memory_scope_depth(), 1u);
    }
    EXPECT_EQ(memory_scope_depth(), 0u);
    try {
        auto s = reserve_memory_scoped(10 * MiB, "work");
        ASSERT_TRUE(s);
        (void)RgbaImage::create(2048, 1024);  // 32 MiB > 10 MiB reservation: throws
        FAIL() << "expected a MemoryError";
    } catch (const MemoryError& e) {
        EXPECT_EQ(e.label, "RGBA image");
        EXPECT_EQ(e.needs_mib, 32u);
        EXPECT_EQ(e.available_mib, 10u);
    }
    EXPECT_EQ(budget_->reserved_bytes(), 0u);
    auto refused = reserve_memory_scoped(200 * MiB, "work");
    EXPECT_FALSE(refused);
}

TEST_F(MemoryTest, FixedLimitAllowsExactlyTheLimit) {
    make_budget(1000 * MiB);
    ASSERT_TRUE(reserve_memory(200 * MiB, "parent"));
    {
        auto guard = enter_memory_share(current_memory_scope_share(64 * MiB));
        EXPECT_EQ(memory_headroom(), 64 * MiB);
        EXPECT_TRUE(reserve_memory(64 * MiB, "worker"));
        leave_memory_scope();
        auto r = reserve_memory(64 * MiB + 1, "worker");
        ASSERT_FALSE(r);  // refused even though the scope holds 200 MiB
        EXPECT_EQ(r.error(), MemoryError::not_enough("worker", 64 * MiB + 1, 64 * MiB));
        // Allocation is capped by min(share, scope).
        EXPECT_TRUE(alloc_filled<float>(16 * MiB, 1.0f, "plane"));
        auto big = alloc_filled<float>(16 * MiB + 1, 1.0f, "plane");
        ASSERT_FALSE(big);
        EXPECT_EQ(big.error().available_mib, 64u);
    }
    EXPECT_FALSE(memory_fixed_limit());
    EXPECT_EQ(memory_budget_override(), budget_);
    EXPECT_EQ(memory_scope_depth(), 1u);
    leave_memory_scope();
}

TEST_F(MemoryTest, ShareIsRestoredOnAnotherThreadAfterAThrow) {
    make_budget(1000 * MiB);
    ASSERT_TRUE(reserve_memory(100 * MiB, "parent"));
    const MemoryShare share = current_memory_scope_share(500 * MiB);
    EXPECT_EQ(share.bytes, 100 * MiB);  // never more than the scope holds
    std::thread worker([&] {
        auto own = MemoryBudget::create(5 * MiB);
        MemoryBudgetOverride mine(own);
        auto off = enter_memory_offset(3);
        ASSERT_TRUE(off);
        try {
            auto guard = enter_memory_share(share);
            EXPECT_EQ(memory_headroom(), 100 * MiB);
            EXPECT_EQ(memory_reserved_offset(), 0);
            EXPECT_EQ(memory_budget_override(), budget_);
            EXPECT_EQ(memory_scope_depth(), 1u);
            throw std::runtime_error("worker failed");
        } catch (const std::runtime_error&) {}
        EXPECT_EQ(memory_scope_depth(), 0u);
        EXPECT_EQ(memory_budget_override(), own);
        EXPECT_EQ(memory_reserved_offset(), 3);
        EXPECT_FALSE(memory_fixed_limit());
    });
    worker.join();
    leave_memory_scope();
}

TEST_F(MemoryTest, WorkerSeesTheShareAndGetsItsContextBack) {
    make_budget(1000 * MiB);
    ASSERT_TRUE(reserve_memory(100 * MiB, "parent"));
    const auto before_depth = memory_scope_depth();
    auto guard = enter_memory_share(current_memory_scope_share(64 * MiB));
    EXPECT_EQ(memory_headroom(), 64 * MiB);
    EXPECT_EQ(memory_scope_depth(), before_depth + 1);
    restore_memory_context(std::move(guard));
    EXPECT_EQ(memory_scope_depth(), before_depth);
    EXPECT_FALSE(memory_fixed_limit());
    EXPECT_EQ(memory_headroom(), 1000 * MiB);  // free 900 + scope 100
    leave_memory_scope();
}

TEST_F(MemoryTest, AllocationCapIsTheScopeOrTheTotal) {
    make_budget(64 * MiB);
    // No scope, no limit: the cap is the total, not the free bytes.
    ASSERT_TRUE(reserve_memory(60 * MiB, "elsewhere"));
    std::thread other([&] {
        MemoryBudgetOverride o(budget_);
        EXPECT_TRUE(alloc_filled<float>(16 * MiB, 0.0f, "plane"));  // exactly the total
        auto r = alloc_filled<float>(16 * MiB + 1, 0.0f, "plane");
        EXPECT_FALSE(r);
    });
    other.join();
    // Inside a scope: exactly the reservation passes, one element more is refused.
    EXPECT_TRUE(alloc_filled<float>(15 * MiB, 0.0f, "plane"));
    auto r = alloc_filled<float>(15 * MiB + 1, 0.0f, "plane");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), MemoryError::not_enough("plane", 60 * MiB + 4, 60 * MiB));
    // The cap is per array: several arrays that each fit are all allowed.
    auto a = alloc_filled<float>(15 * MiB, 0.0f, "plane");
    auto b = alloc_filled<float>(15 * MiB, 0.0f, "plane");
    EXPECT_TRUE(a && b);
    leave_memory_scope();
}

TEST_F(MemoryTest, AllocFilledFillsEveryMemberOfTheFamily) {
    make_budget(64 * MiB);
    auto bytes = alloc_filled<std::uint8_t>(5, 0xAB, "bytes");
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->size(), 5u);
    EXPECT_EQ(bytes->capacity(), 5u);
    for (auto b : *bytes) EXPECT_EQ(b, 0xAB);
    auto words = alloc_filled<std::uint16_t>(3, 0x1234, "samples");
    ASSERT_TRUE(words);
    for (auto w : *words) EXPECT_EQ(w, 0x1234);
    struct Block {
        float v[64];
    };
    Block blk{};
    blk.v[63] = 2.5f;
    auto blocks = alloc_filled<Block>(2, blk, "blocks");
    ASSERT_TRUE(blocks);
    EXPECT_EQ((*blocks)[1].v[63], 2.5f);
    EXPECT_EQ((*blocks)[1].v[0], 0.0f);
    auto zeros = alloc_filled<double>(1000, 0.0, "zeros");
    ASSERT_TRUE(zeros);
    for (double d : *zeros) EXPECT_EQ(d, 0.0);
    auto empty = alloc_filled<float>(0, 1.0f, "none");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST_F(MemoryTest, AllocatorRefusalIsAllocFailed) {
    make_budget(1ull << 62);
    // 2^61 bytes fit the budget's cap but no machine's address space.
    auto r = alloc_filled<float>(1ull << 59, 0.0f, "RGBA image");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "Not enough memory to allocate RGBA image. Close other images and try again");
    auto filled = alloc_filled<float>(1ull << 59, 1.0f, "mask");
    ASSERT_FALSE(filled);
    EXPECT_EQ(filled.error().kind, MemoryError::Kind::AllocFailed);
}

TEST_F(MemoryTest, AllocFilledSizeOverflowIsTooLarge) {
    make_budget(64 * MiB);
    auto r = alloc_filled<float>(1ull << 62, 0.0f, "plane");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(),
              "Cannot allocate 4611686018427387904 by 1, 1 channels: the image dimensions exceed "
              "addressable memory");
}

TEST_F(MemoryTest, RetainedBufferCountsOnceItsScopeEnds) {
    make_budget(100 * MiB);
    std::shared_ptr<const RgbaImage> image;
    ASSERT_TRUE(reserve_memory(20 * MiB, "render"));
    image = std::make_shared<RgbaImage>(RgbaImage::create(1024, 1024));  // 16 MiB
    budget_->retain_image(image);
    budget_->retain_image(image);  // same object: one entry, first scope link kept
    EXPECT_EQ(budget_->retained_entries(), 1u);
    EXPECT_FALSE(budget_->counts_retained(image));
    EXPECT_EQ(budget_->free_bytes(), 80 * MiB);  // covered by the scope, not counted twice
    leave_memory_scope();
    EXPECT_TRUE(budget_->counts_retained(image));
    EXPECT_EQ(budget_->free_bytes(), 84 * MiB);
    image.reset();
    EXPECT_EQ(budget_->free_bytes(), 100 * MiB);
    EXPECT_EQ(budget_->retained_entries(), 0u);  // pruned by the charge count
}

TEST_F(MemoryTest, RetainedBufferFreedWhileItsScopeLivesStaysUntilTheScopeEnds) {
    make_budget(100 * MiB);
    ASSERT_TRUE(reserve_memory(20 * MiB, "render"));
    auto mask = std::make_shared<const MaskPlane>(MaskPlane::create(16, 16));
    budget_->retain_mask(mask);
    mask.reset();
    (void)budget_->free_bytes();
    EXPECT_EQ(budget_->retained_entries(), 1u);
    leave_memory_scope();
    (void)budget_->free_bytes();
    EXPECT_EQ(budget_->retained_entries(), 0u);
}

TEST_F(MemoryTest, RetainWithoutScopeCountsAtOnce) {
    make_budget(100 * MiB);
    auto image = std::make_shared<const RgbaImage>(RgbaImage::create(1024, 512));  // 8 MiB
    budget_->retain_image(image);
    EXPECT_TRUE(budget_->counts_retained(image));
    EXPECT_EQ(budget_->free_bytes(), 92 * MiB);
    // A reservation now sees only what is left.
    auto r = reserve_memory(93 * MiB, "work");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().available_mib, 92u);
}

TEST_F(MemoryTest, ExternalChargeKeepsItsScopeLinkForTheSameValue) {
    make_budget(100 * MiB);
    budget_->set_external_bytes("preview GPU", 10 * MiB);
    EXPECT_EQ(budget_->free_bytes(), 90 * MiB);
    ASSERT_TRUE(reserve_memory(5 * MiB, "preview"));
    budget_->set_external_bytes("preview GPU", 10 * MiB);  // same value: still counted
    EXPECT_EQ(budget_->free_bytes(), 85 * MiB);
    budget_->set_external_bytes("preview GPU", 12 * MiB);  // new value: linked to the scope
    EXPECT_EQ(budget_->free_bytes(), 95 * MiB);
    leave_memory_scope();
    EXPECT_EQ(budget_->free_bytes(), 88 * MiB);
}

TEST_F(MemoryTest, HeadroomIsFreePlusScope) {
    make_budget(100 * MiB);
    EXPECT_EQ(memory_headroom(), 100 * MiB);
    ASSERT_TRUE(reserve_memory(30 * MiB, "x"));
    EXPECT_EQ(memory_headroom(), 100 * MiB);
    EXPECT_EQ(budget_->free_bytes(), 70 * MiB);
    leave_memory_scope();
}

TEST_F(MemoryTest, ScopesOnTwoThreadsPayTheBudgetOnce) {
    make_budget(100 * MiB);
    ASSERT_TRUE(reserve_memory(10 * MiB, "parent"));
    const MemoryShare share = current_memory_scope_share(100 * MiB);
    std::thread t([&] {
        auto g = enter_memory_share(share);
        EXPECT_TRUE(reserve_memory(10 * MiB, "worker"));  // covered: only pushes
        leave_memory_scope();
    });
    t.join();
    EXPECT_EQ(budget_->reserved_bytes(), 10 * MiB);
    leave_memory_scope();
}

// Threads opening, growing, sharing and leaving scopes of one budget while others register and
// drop long-lived buffers: no deadlock, never over the total, nothing left reserved.
TEST_F(MemoryTest, ConcurrentScopesAndRetainedBuffersBalanceOut) {
    make_budget(64 * MiB);
    std::atomic<bool> over_total{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            MemoryBudgetOverride use(budget_);
            for (int i = 0; i < 300; ++i) {
                if (!reserve_memory(MiB * (1 + (i + t) % 4), "work")) continue;
                (void)reserve_memory(MiB * (2 + i % 5), "more");  // grows the same scope or not
                if (budget_->reserved_bytes() > budget_->total_bytes()) over_total = true;
                auto image = std::make_shared<const RgbaImage>(RgbaImage::create(64, 64));
                budget_->retain_image(image);
                if (t % 2 == 0) {
                    std::thread helper([share = current_memory_scope_share(MiB)] {
                        auto g = enter_memory_share(share);
                        (void)reserve_memory(MiB / 2, "helper");
                        leave_memory_scope();
                    });
                    helper.join();
                }
                while (memory_scope_depth() > 0) leave_memory_scope();
                (void)budget_->free_bytes();
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_FALSE(over_total.load());
    EXPECT_EQ(budget_->reserved_bytes(), 0u);
    EXPECT_EQ(budget_->free_bytes(), 64 * MiB);
    EXPECT_EQ(budget_->retained_entries(), 0u);
}

TEST_F(MemoryTest, HighWaterMarkFollowsTheLiveBudgetedArrays) {
    auto budget = make_budget(64 * MiB);
    EXPECT_EQ(budget->allocated_bytes(), 0u);
    std::optional<RgbaImage> a = RgbaImage::create(100, 100);  // 160,000 bytes
    EXPECT_EQ(budget->allocated_bytes(), 160000u);
    {
        auto b = alloc_filled<float>(1000, 2.0f, "test floats");  // 4,000 bytes
        ASSERT_TRUE(b);
        EXPECT_EQ(budget->allocated_bytes(), 164000u);
        RgbaImage moved = std::move(*a);  // moving keeps one charge
        a.reset();
        EXPECT_EQ(budget->allocated_bytes(), 164000u);
    }
    EXPECT_EQ(budget->allocated_bytes(), 0u);
    EXPECT_EQ(budget->allocation_high_water(), 164000u);

    // Arrays outside the budget and zero-length arrays are not counted.
    auto plain = alloc_unbudgeted<float>(1000, 1.0f);
    ASSERT_TRUE(plain);
    auto empty = alloc_filled<float>(0, 1.0f, "none");
    ASSERT_TRUE(empty);
    EXPECT_EQ(budget->allocated_bytes(), 0u);

    MaskPlane m = MaskPlane::create(10, 10);
    budget->reset_allocation_high_water();
    EXPECT_EQ(budget->allocation_high_water(), 400u);
}

// A shrunk array keeps its leading elements and gives the rest back to its account; shrinking to
// nothing frees it, and a count not below the size changes nothing. Small and frame-sized blocks,
// and a mapping of its own whose cut pages go back on the pool, its kept end inside a page.
TEST_F(MemoryTest, ShrinkingAnArrayKeepsItsLeadingElementsAndGivesTheRestBack) {
    auto budget = make_budget(256 * MiB);
    for (const std::uint64_t count :
         {std::uint64_t{1000}, std::uint64_t{12} << 20, (std::uint64_t{24} << 20) + 3}) {
        SCOPED_TRACE(count);
        auto a = alloc_filled<std::uint16_t>(count, 0, "samples");
        ASSERT_TRUE(a);
        for (std::uint64_t i = 0; i < count; ++i) (*a)[i] = static_cast<std::uint16_t>(i * 7);
        a->shrink_to(count);
        a->shrink_to(count + 5);
        EXPECT_EQ(a->size(), count);
        EXPECT_EQ(budget->allocated_bytes(), 2 * count);
        a->shrink_to(count / 4);
        EXPECT_EQ(a->size(), count / 4);
        EXPECT_EQ(budget->allocated_bytes(), 2 * (count / 4));
        for (std::uint64_t i = 0; i < count / 4; ++i)
            ASSERT_EQ((*a)[i], static_cast<std::uint16_t>(i * 7)) << i;
        a->shrink_to(0);
        EXPECT_TRUE(a->empty());
        EXPECT_EQ(a->data(), nullptr);
        EXPECT_EQ(budget->allocated_bytes(), 0u);
    }
}

TEST_F(MemoryTest, PoolWorkersChargeTheBudgetOfTheirShare) {
    auto budget = make_budget(64 * MiB);
    auto other = MemoryBudget::create(64 * MiB);
    auto scope = reserve_memory_scoped(8 * MiB, "image work");
    ASSERT_TRUE(scope);
    std::atomic<std::uint64_t> made{0};
    parallel_rows(64, 1, [&](std::uint64_t y0, std::uint64_t y1) {
        for (std::uint64_t y = y0; y < y1; ++y) {
            RgbaImage row = RgbaImage::create(256, 1);  // 4,096 bytes each, freed at once
            made += row.data.size() * 4;
        }
    });
    EXPECT_EQ(made.load(), 64u * 4096u);
    EXPECT_EQ(budget->allocated_bytes(), 0u);
    EXPECT_GE(budget->allocation_high_water(), 4096u);
    EXPECT_EQ(other->allocation_high_water(), 0u);
}

// ---- blocks kept from band to band ----

constexpr std::uint64_t kBlockFloats = 16 * MiB;  // 64 MiB blocks

OwnedArray<float> block_of(std::uint64_t floats, float value) {
    auto a = alloc_filled<float>(floats, value, "test block");
    EXPECT_TRUE(a) << a.error().message();
    return a ? std::move(*a) : OwnedArray<float>{};
}

// Under a guard, two blocks taken and freed: the second is kept.
void free_two_keeping_one() {
    std::optional<OwnedArray<float>> a = block_of(kBlockFloats, 7.0f);
    std::optional<OwnedArray<float>> b = block_of(kBlockFloats, 7.0f);
    // The first freed block would lift live and kept to the 128 MiB peak: given back.
    a.reset();
    EXPECT_EQ(kept_blocks_stats().blocks, 0u);
    b.reset();
    EXPECT_EQ(kept_blocks_stats().bytes, 64 * MiB);
}

TEST_F(MemoryTest, AKeptBlockServesTheNextBufferOfItsSizeCleared) {
    auto budget = make_budget(1024 * MiB);
    const KeptBlocksGuard guard(budget, 1024 * MiB);
    free_two_keeping_one();
    ASSERT_EQ(kept_blocks_stats().blocks, 1u);

    OwnedArray<float> zeroed = block_of(kBlockFloats, 0.0f);
    EXPECT_EQ(kept_blocks_stats().reused, 1u);
    EXPECT_EQ(kept_blocks_stats().blocks, 0u);
    std::uint64_t nonzero = 0;
    for (float v : zeroed) nonzero += v != 0.0f;
    EXPECT_EQ(nonzero, 0u);
    EXPECT_EQ(budget->allocated_bytes(), 64 * MiB);  // a kept block is charged once handed out
}

TEST_F(MemoryTest, ALargerKeptBlockServesASmallerBufferAtTheBuffersSize) {
    auto budget = make_budget(1024 * MiB);
    const KeptBlocksGuard guard(budget, 1024 * MiB);
    free_two_keeping_one();
    ASSERT_EQ(kept_blocks_stats().blocks, 1u);

    // 40 MiB of zeros out of the 64 MiB block: cleared, charged at its own size, and kept again
    // at that size (the block was cut down to it).
    constexpr std::uint64_t kSmaller = 10 * MiB;
    std::optional<OwnedArray<float>> smaller = block_of(kSmaller, 0.0f);
    EXPECT_EQ(kept_blocks_stats().reused, 1u);
    EXPECT_EQ(kept_blocks_stats().blocks, 0u);
    EXPECT_EQ(budget->allocated_bytes(), 40 * MiB);
    std::uint64_t nonzero = 0;
    for (float v : *smaller) nonzero += v != 0.0f;
    EXPECT_EQ(nonzero, 0u);
    (*smaller)[kSmaller - 1] = 3.0f;  // the whole buffer is writable
    smaller.reset();
    ASSERT_EQ(kept_blocks_stats().blocks, 1u);
    EXPECT_EQ(kept_blocks_stats().bytes, 40 * MiB);

    // A larger buffer than every kept block gets fresh memory; the same size again the block.
    OwnedArray<float> larger = block_of(kBlockFloats, 1.0f);
    EXPECT_EQ(kept_blocks_stats().reused, 1u);
    OwnedArray<float> again = block_of(kSmaller, 1.0f);
    EXPECT_EQ(kept_blocks_stats().reused, 2u);
    EXPECT_EQ(again[kSmaller - 1], 1.0f);
}

TEST_F(MemoryTest, KeptBlocksStayBelowTheLivePeakAndGoWithTheirGuard) {
    auto budget = make_budget(1024 * MiB);
    const std::uint64_t cap = 192 * MiB - 192 * MiB / 16;
    const auto within_cap = [&] {
        EXPECT_LE(budget->allocated_bytes() + kept_blocks_stats().bytes, cap);
    };
    {
        const KeptBlocksGuard guard(budget, 1024 * MiB);
        std::optional<OwnedArray<float>> a = block_of(kBlockFloats, 1.0f);
        std::optional<OwnedArray<float>> b = block_of(kBlockFloats, 1.0f);
        std::optional<OwnedArray<float>> c = block_of(kBlockFloats, 1.0f);
        c.reset();
        b.reset();
        a.reset();
        EXPECT_EQ(kept_blocks_stats().blocks, 2u);
        within_cap();
        // Another size: the oldest kept block makes room for it.
        OwnedArray<float> wider = block_of(24 * MiB, 1.0f);
        EXPECT_EQ(kept_blocks_stats().blocks, 1u);
        EXPECT_EQ(kept_blocks_stats().reused, 0u);
        within_cap();
        {
            const KeptBlocksGuard inner(budget, 0);  // a guard on a guarded thread does nothing
        }
        EXPECT_EQ(kept_blocks_stats().blocks, 1u);
    }
    EXPECT_EQ(kept_blocks_stats().blocks, 0u);
    EXPECT_EQ(kept_blocks_stats().bytes, 0u);

    // Without a guard nothing is kept; under a tight limit neither.
    std::optional<OwnedArray<float>> d = block_of(kBlockFloats, 1.0f);
    d.reset();
    EXPECT_EQ(kept_blocks_stats().blocks, 0u);
    const KeptBlocksGuard tight(budget, 60 * MiB);
    std::optional<OwnedArray<float>> e = block_of(kBlockFloats, 1.0f);
    std::optional<OwnedArray<float>> f = block_of(kBlockFloats, 1.0f);
    f.reset();
    e.reset();
    EXPECT_EQ(kept_blocks_stats().blocks, 0u);
}

}  // namespace
}  // namespace tervix::engine
