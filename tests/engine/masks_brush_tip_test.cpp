// The brush-tip sides and coverage bytes, and the tip preview and its bytes (the rendered tips,
// stroke dabs and the positive extent: masks_brush_tip_render_test.cpp).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "engine/masks/brush_tip.h"
#include "engine/masks/stroke_coverage.h"
#include "engine/memory.h"
#include "four_pool_threads.h"

namespace tervix::engine {
namespace {

// ---- sides and bytes ----

struct SideCase {
    std::uint64_t size;
    std::uint64_t side;
};

class TipSides : public ::testing::TestWithParam<SideCase> {};

TEST_P(TipSides, AreTheSizeLimitedTo8Through2048) {
    EXPECT_EQ(brush_tip_side(GetParam().size), GetParam().side);
}

// Pairs on both sides of each limit (8 and 9, 2048 and 2049) pin the clamp. The largest 64-bit
// value would expose a narrowing conversion made before the clamp.
INSTANTIATE_TEST_SUITE_P(Masks, TipSides,
                         ::testing::Values(SideCase{0, 8}, SideCase{1, 8}, SideCase{8, 8},
                                           SideCase{9, 9}, SideCase{64, 64}, SideCase{2048, 2048},
                                           SideCase{2049, 2048}, SideCase{5000, 2048},
                                           SideCase{std::numeric_limits<std::uint64_t>::max(),
                                                    2048}));

struct ByteCase {
    float value;
    std::uint8_t byte;
};

class CoverageBytes : public ::testing::TestWithParam<ByteCase> {};

TEST_P(CoverageBytes, RoundHalfAwayFromZeroWithinTheByte) {
    EXPECT_EQ(coverage_byte(GetParam().value), GetParam().byte) << GetParam().value;
}

// 126.5 / 255 tells the rounding rules apart: half away from zero gives 127, half to even 126. The
// case 0.5 scales to 127.5, which is 128 under both. NaN and the infinities need a defined answer
// because converting them straight to an integer type is undefined behaviour.
INSTANTIATE_TEST_SUITE_P(Masks, CoverageBytes,
                         ::testing::Values(ByteCase{0.5f, 128}, ByteCase{0.0f, 0},
                                           ByteCase{1.0f, 255}, ByteCase{-0.25f, 0},
                                           ByteCase{1.75f, 255}, ByteCase{126.5f / 255.0f, 127},
                                           ByteCase{126.4f / 255.0f, 126}, ByteCase{0.003f, 1},
                                           ByteCase{std::numeric_limits<float>::quiet_NaN(), 0},
                                           ByteCase{std::numeric_limits<float>::infinity(), 255},
                                           ByteCase{-std::numeric_limits<float>::infinity(), 0}));

TEST(BrushTipPreview, AnswersSideBySideBytesOfTheRenderedTip) {
    struct Case {
        std::uint64_t size;
        std::size_t bytes;
    };
    // Sizes 0 and 4 are raised to a side of 8, hence 64 bytes; 33 is kept and gives 33 x 33 =
    // 1089.
    for (const Case c : {Case{0, 64}, Case{4, 64}, Case{8, 64}, Case{9, 81}, Case{33, 1089}}) {
        const auto bytes = brush_tip_preview_bytes("round", c.size, 0.6f, 0.5f, 0.0f, 0.0f);
        // Both sizes are asserted before the loop, since it indexes the bytes and the plane with
        // the same row-major position.
        ASSERT_EQ(bytes.size(), c.bytes) << c.size;
        const MaskPlane plane = render_brush_tip("round", c.size, 0.6f, 0.5f, 0.0f, 0.0f);
        ASSERT_EQ(plane.width * plane.height, c.bytes);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            ASSERT_EQ(bytes[i], coverage_byte(plane.values()[i])) << i;
        }
    }
}

TEST(BrushTipPreview, LargestTipIs2048Square) {
    const auto bytes = brush_tip_preview_bytes("round", 5000, 1.0f, 0.5f, 0.0f, 0.0f);
    ASSERT_EQ(bytes.size(), 2048u * 2048u);
    // Row 1024, column 1024, at the middle of the tip. The requested 5000 is limited to 2048, so a
    // row is 2048 bytes long.
    EXPECT_EQ(bytes[1024 * 2048 + 1024], 255);
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes.back(), 0);
}

TEST(BrushTipPreview, RefusedByTheBudgetAsAMemoryError) {
    // The override has to be in scope during the call. A 64 x 64 plane of floats takes 16384
    // bytes, far more than the 1024 allowed here.
    MemoryBudgetOverride small(MemoryBudget::create(1024));
    EXPECT_THROW(render_brush_tip("round", 64, 1.0f, 0.5f, 0.0f, 0.0f), MemoryError);
}

}  // namespace
}  // namespace tervix::engine
