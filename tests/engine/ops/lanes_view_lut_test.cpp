// The view transforms and the 3D look-up as lane kernels against their one-pixel functions.
#include "engine/ops/lut_kernels.h"
#include "lanes_test_util.h"

// The look-up's lane kernel row loops, each of them large, are compiled in
// lanes_lut_loops_<set>.cpp.
namespace tervix::engine {
TERVIX_EXTERN_LANE_ROWS(avx2, lut_kernel::Settings, lut_kernel::Lanes);
TERVIX_EXTERN_LANE_ROWS(portable, lut_kernel::Settings, lut_kernel::Lanes);
}  // namespace tervix::engine

namespace tervix::engine::test {
namespace {

TEST(LaneKernels, ViewTransformMatchesItsPixelFunction) {
    for (const char* mode : {"sigmoid", "filmic", "aces"}) {
        const auto s =
            view_transform_settings({{"contrast", num(140)}, {"exposure_ev", num(0.5)}}, mode);
        ASSERT_TRUE(s);
        expect_lanes_match(mode, *s, view_transform_lanes,
                           [&](RgbaPixel p) { return view_transform_pixel(*s, p); });
    }
}

TEST(LaneKernels, AgxMatchesItsPixelFunction) {
    const auto s = view_transform_settings({{"exposure_ev", num(0.5)}}, "agx");
    ASSERT_TRUE(s);
    expect_lanes_match("agx", *s, agx_lanes,
                       [&](RgbaPixel p) { return view_transform_pixel(*s, p); });
}

// A range of rows written at once beyond detail::kStreamedRangeBytes goes past the caches, each
// row's whole groups from where the row meets the vector's width, the pixels before it and the
// last group of each row (neither width is a multiple of 8 or 16) from padded copies: every value
// is still the one-pixel function's, on every lane set. Rows of 4100 pixels start on the same
// 64-byte offset as the image; rows of 4101 pixels start at each 16-byte offset in turn.
TEST(LaneKernels, RowsStoredPastTheCachesHoldThePixelFunctionsValues) {
    const auto s = view_transform_settings({{"exposure_ev", num(0.5)}}, "agx");
    ASSERT_TRUE(s);
    for (const std::uint64_t width : {std::uint64_t{4100}, std::uint64_t{4101}}) {
        constexpr std::uint64_t kHeight = 70;
        ASSERT_GE(width * kHeight * 4 * sizeof(float), detail::kStreamedRangeBytes);
        const RgbaImage in = varied_image(width, kHeight);
        for (vmath::LaneSet set :
             {vmath::LaneSet::Portable, vmath::LaneSet::Avx2, vmath::LaneSet::Avx512}) {
            if (!vmath::lane_set_available(set)) continue;
            RgbaImage out = RgbaImage::create(width, kHeight);
            lane_rows_on(set, in, out, *s, agx_lanes, 0, kHeight);
            for (std::uint64_t i = 0; i < in.pixel_count(); ++i) {
                const float* p = in.data.data() + 4 * i;
                const RgbaPixel want = view_transform_pixel(*s, RgbaPixel{p[0], p[1], p[2], p[3]});
                for (int c = 0; c < 4; ++c)
                    ASSERT_TRUE(same_bits(out.data[4 * i + c], want[c]))
                        << "width " << width << " set " << static_cast<int>(set) << " pixel " << i
                        << " channel " << c;
            }
        }
    }
}

// The 3D look-up: cells and fractions over lanes, each pixel's corners blended on its own and put
// back in its lane, for a table whose domain is not the unit cube (values fall outside it on both
// sides).
TEST(LaneKernels, LutMatchesItsPixelFunction) {
    Lut3d lut;
    lut.size = 5;
    lut.domain_min = {-0.05f, 0.0f, 0.1f};
    lut.domain_max = {1.0f, 1.2f, 0.9f};
    std::uint32_t state = 99;
    for (std::uint64_t i = 0; i < 3 * 5 * 5 * 5; ++i) {
        state = state * 1664525u + 1013904223u;
        lut.table.push_back(static_cast<float>(state >> 8) / 16777216.0f * 1.4f - 0.2f);
    }
    const lut_kernel::Settings s{lut_kernel::grid_of(lut), 0.7f};
    expect_lanes_match("lut", s, lut_kernel::Lanes{},
                       [&](RgbaPixel p) { return apply_lut_pixel(lut, 0.7f, p); });
    // The decoding reads the shared segments without a range check: they must hold u + 0.055
    // for every u in [0, 1].
    EXPECT_LE(color::transfer_tables().decode.bottom, 0.055f);
    EXPECT_GT(color::transfer_tables().decode.top, 1.055f);
    // The operation's rows in stages, with corners read by index and in red-neighbour pairs, on
    // rows that end inside a chunk, on one, and past several.
    const lut_kernel::RedPairs pairs = lut_kernel::red_pairs(lut);
    lut_kernel::Settings paired = s;
    paired.grid.pairs = pairs.entries();
    constexpr Size kChunkSizes[] = {{37, 5}, {300, 3}, {128, 2}, {64, 2}, {3, 2}, {129, 1}};
    for (const lut_kernel::Settings* settings : {&s, &std::as_const(paired)})
        expect_mapped_match<lut_kernel::LutRows>(
            "lut rows", lut_kernel::kLutRows, lut_kernel::lut_rows_available,
            [&](const RgbaImage& in, lut_kernel::LutRows rows) {
                return lut_kernel::map_lut(in, *settings, rows);
            },
            [&](RgbaPixel p) { return apply_lut_pixel(lut, 0.7f, p); }, kChunkSizes);
}

}  // namespace
}  // namespace tervix::engine::test
