// RgbaImage and MaskPlane: sizes, fills, copies and their memory refusals.
#include "engine/buffers.h"

#include <gtest/gtest.h>

#include "engine/errors.h"

namespace tervix::engine {
namespace {

// Exercises image and mask allocation against a 64 MiB budget that is installed for each fixture
// test. Allocations are checked both through the throwing calls and through those that return the
// error. A test that reserves memory opens a scope and has to leave it, since the teardown expects
// depth 0 and no reserved bytes. The last test needs no budget and pins the wording of the
// engine's error messages.
class BuffersTest : public ::testing::Test {
protected:
    // Declared before the override, which is initialized from it; swapping the two would hand the
    // override a pointer that is not yet constructed.
    std::shared_ptr<MemoryBudget> budget_ = MemoryBudget::create(64 * kMiB);
    MemoryBudgetOverride override_{budget_};
    // Runs before the members are destroyed, so the budget is still installed when it is checked.
    // A missing leave_memory_scope therefore fails in the test that caused it.
    void TearDown() override {
        EXPECT_EQ(memory_scope_depth(), 0u);
        EXPECT_EQ(budget_->reserved_bytes(), 0u);
    }
};

// 2^30 by 2^29 is 2^59 pixels, and at 16 bytes each that is 2^63 bytes, one more than a signed
// 64-bit size can hold. A mask takes 4 bytes per element, so the same dimensions need 2^61 bytes
// and get as far as the budget.
TEST_F(BuffersTest, ImageOfTwoToThe59PixelsExceedsAddressableMemory) {
    try {
        (void)RgbaImage::create(1ull << 30, 1ull << 29);
        FAIL() << "expected a MemoryError";
    } catch (const MemoryError& e) {
        EXPECT_EQ(e.kind, MemoryError::Kind::TooLarge);
        EXPECT_EQ(e.message(),
                  "Cannot allocate 1073741824 by 536870912, 4 channels: the image dimensions "
                  "exceed addressable memory");
    }
    // The same product passes the size check for masks and is then refused by the cap.
    auto mask = MaskPlane::try_create(1ull << 30, 1ull << 29);
    ASSERT_FALSE(mask);
    EXPECT_EQ(mask.error().kind, MemoryError::Kind::NotEnough);
    EXPECT_EQ(mask.error().label, "mask");
    // 2^61 elements of 4 bytes reach 2^63 again, so the mask now fails the size check, and its
    // label carries the dimensions instead of the word mask.
    auto huge_mask = MaskPlane::try_create(1ull << 31, 1ull << 30);
    ASSERT_FALSE(huge_mask);
    EXPECT_EQ(huge_mask.error().label, "2147483648 by 1073741824, 1 channels");
    // A product that wraps 64 bits is refused, not wrapped.
    auto wrapped = RgbaImage::try_create(1ull << 33, 1ull << 31);
    ASSERT_FALSE(wrapped);
    EXPECT_EQ(wrapped.error().kind, MemoryError::Kind::TooLarge);
}

TEST_F(BuffersTest, EmptyBuffersAllocateNothing) {
    const auto image = RgbaImage::create(0, 100);
    // No storage means a null data pointer, yet the nonzero dimension is kept, so a caller can't
    // judge emptiness by the height.
    EXPECT_EQ(image.data.data(), nullptr);
    EXPECT_EQ(image.height, 100u);
    const auto mask = MaskPlane::create(100, 0);
    EXPECT_TRUE(mask.data.empty());
    // A reservation of zero bytes still opens a scope that must be left. An empty image fits
    // inside it because it asks for nothing.
    ASSERT_TRUE(reserve_memory(0, "nothing"));
    EXPECT_NO_THROW((void)RgbaImage::create(0, 0));
    leave_memory_scope();
}

// One pixel is 4 floats of 4 bytes, so a scope of 15 bytes refuses it and one of 16 admits it.
TEST_F(BuffersTest, OnePixelNeedsSixteenBytesOfScope) {
    ASSERT_TRUE(reserve_memory(15, "tiny"));
    try {
        (void)RgbaImage::create(1, 1);
        FAIL() << "expected a MemoryError";
    } catch (const MemoryError& e) {
        // The need is rounded up and the available amount down: 16 bytes read as 1 MiB and 15
        // bytes as 0 MiB, so the text can't suggest that the request would have fitted.
        EXPECT_EQ(e.message(),
                  "Not enough memory for RGBA image: needs about 1 MiB, with 0 MiB available "
                  "(about 1 MiB more needed). Close other images or use a smaller preview");
        // try_create returns the same error.
        auto r = RgbaImage::try_create(1, 1);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), e);
    }
    leave_memory_scope();
    ASSERT_TRUE(reserve_memory(16, "tiny"));
    const auto image = RgbaImage::create(1, 1);
    EXPECT_EQ(image.data.size(), 4u);
    leave_memory_scope();
}

TEST_F(BuffersTest, CloneIsChargedLikeANewImage) {
    ASSERT_TRUE(reserve_memory(kMiB, "work"));
    // 256 * 256 * 16 = 1,048,576 bytes, which fills the reservation exactly.
    const auto source = RgbaImage::filled(256, 256, {0.5f, 0.25f, 1.0f, 1.0f});  // exactly 1 MiB
    // Several arrays that each fit the cap are allowed, even beyond the reservation together.
    const auto copy = source.clone();
    EXPECT_EQ(copy.width, 256u);
    EXPECT_EQ(copy.pixel(255, 255), (RgbaPixel{0.5f, 0.25f, 1.0f, 1.0f}));
    EXPECT_NE(copy.data.data(), source.data.data());
    leave_memory_scope();
    // One byte less than the image needs is enough to refuse the clone. The source outlives the
    // scope it was created in and can still be read here.
    ASSERT_TRUE(reserve_memory(kMiB - 1, "work"));
    EXPECT_THROW((void)source.clone(), MemoryError);
    leave_memory_scope();
}

TEST_F(BuffersTest, FilledAndSetPixelWriteTheRightElements) {
    const auto image = RgbaImage::filled(2, 1, {1.0f, 0.5f, 0.25f, 1.0f});
    const std::vector<float> expected{1, 0.5f, 0.25f, 1, 1, 0.5f, 0.25f, 1};
    EXPECT_EQ(std::vector<float>(image.data.begin(), image.data.end()), expected);
    auto square = RgbaImage::create(2, 2);
    square.set_pixel(1, 1, {1, 2, 3, 4});
    // Pixel (1, 1) of a 2 wide image starts at (1 * 2 + 1) * 4 = 12, so elements 0 to 11 have to
    // stay zero.
    for (int i = 0; i < 12; ++i) EXPECT_EQ(square.data[i], 0.0f);
    EXPECT_EQ(square.data[12], 1.0f);
    EXPECT_EQ(square.data[15], 4.0f);
    auto mask = MaskPlane::create(3, 2);
    // Row 1, column 2 of a 3 wide mask is element 1 * 3 + 2 = 5, which the clone must carry over.
    mask.row(1)[2] = 7.0f;
    EXPECT_EQ(mask.clone().data[5], 7.0f);
}

TEST_F(BuffersTest, UnwrapOrThrowThrowsTheMemoryErrorItself) {
    ASSERT_TRUE(reserve_memory(100, "small"));
    // The mask needs 100 * 100 * 4 = 40,000 bytes against 100 reserved. The error held in the
    // result is thrown with its own type, so handlers for MemoryError catch it.
    EXPECT_THROW((void)unwrap_or_throw(MaskPlane::try_create(100, 100)), MemoryError);
    leave_memory_scope();
}

struct EngineErrorCase {
    EngineError error;
    const char* text;
};

TEST(EngineErrorText, EveryVariant) {
    // The order matters: the checks below the loop pick the memory error as entry 0 and the
    // canceled render as entry 7. Add new cases at the end.
    const EngineErrorCase cases[] = {
        {EngineError::from_memory(
             MemoryError::not_enough("graph render and intermediates", 10 * kMiB + 1, 10 * kMiB)),
         "Not enough memory for graph render and intermediates: needs about 11 MiB, with 10 MiB "
         "available (about 1 MiB more needed). Close other images or use a smaller preview"},
        {EngineError::node_not_found("n1"), "node 'n1' not found in graph"},
        {EngineError::input_not_connected("n1", "in"),
         "required input 'in' on node 'n1' is not connected"},
        {EngineError::wrong_value_type("n1", "mask"),
         "input 'mask' on node 'n1' received the wrong value type"},
        {EngineError::mismatched_dimensions("blend"),
         "inputs to node 'blend' have mismatched dimensions"},
        {EngineError::no_source("src"), "no source image registered for source node 'src'"},
        {EngineError::not_implemented("tervix.magic"),
         "node type 'tervix.magic' is not implemented in the CPU engine yet"},
        {EngineError::canceled(), "render canceled"},
        {EngineError::invalid_param("n2", "amount", "must be a finite number"),
         "invalid parameter 'amount' on node 'n2': must be a finite number"},
        {EngineError::disabled_no_input("n3"),
         "node 'n3' is disabled but has no image input to pass through"},
        {EngineError::banded("'n4': a running sum starts at frame row 40, not the frame's first"),
         "the banded render cannot follow this graph: 'n4': a running sum starts at frame row 40, "
         "not the frame's first"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error.message(), c.text);
    // Pins the numeric value, so inserting a kind ahead of Banded fails here.
    EXPECT_EQ(static_cast<int>(EngineError::Kind::Banded), 10);
    // Memory refusals are recognized from the message text alone, so rewording that message can
    // break the recognition.
    EXPECT_TRUE(is_out_of_memory_text(cases[0].error.message()));
    EXPECT_FALSE(is_out_of_memory_text(cases[7].error.message()));
}

}  // namespace
}  // namespace tervix::engine
