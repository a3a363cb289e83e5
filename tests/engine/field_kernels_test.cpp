// The field and filter kernels: edge operators and their response, line convolution, transposes,
// the sRGB curve, the 12-bit keys, the mask resampler, the distance-field ramp, depth normals and
// the chroma-key matte.
#include "engine/field_kernels.h"
#include "engine/gaussian_blur.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "non_finite.h"

namespace tervix::engine {
namespace {

using test::kInf;
using test::kNaN;

// A w x h plane that steps from 0 to 1 between columns `at` - 1 and `at`.
std::vector<float> vertical_step(std::uint64_t w, std::uint64_t h, std::uint64_t at) {
    // Starts as zeros. An `at` of 0 gives a plane of ones, and an `at` of w or more gives all
    // zeros.
    std::vector<float> p(w * h);
    for (std::uint64_t y = 0; y < h; ++y)
        for (std::uint64_t x = 0; x < w; ++x) p[y * w + x] = x >= at ? 1.0f : 0.0f;
    return p;
}

// Columns 4 and 5 are the two whose left and right neighbours straddle the step, so a central
// difference sees it from both. The loops include the border pixels, which must not report an edge
// of their own.
TEST(EdgeOperator, GradientOperatorsReadHalfAcrossAUnitStepAndNothingElsewhere) {
    const std::uint64_t w = 10, h = 4;
    const std::vector<float> step = vertical_step(w, h, 5);
    for (EdgeOperator op : {EdgeOperator::Sobel, EdgeOperator::Scharr})
        for (std::uint64_t y = 0; y < h; ++y)
            for (std::uint64_t x = 0; x < w; ++x)
                EXPECT_FLOAT_EQ(edge_operator_at(step, w, h, x, y, op),
                                x == 4 || x == 5 ? 0.5f : 0.0f)
                    << "operator " << int(op) << " at " << x << ", " << y;
}

// A four-neighbour Laplacian gives the point and its neighbours opposite signs, 4 and -1.
// Expecting 4 and +1 therefore pins the result as a magnitude.
TEST(EdgeOperator, LaplacianOfAPointAndAConstantPlane) {
    const std::uint64_t w = 5, h = 5;
    std::vector<float> p(w * h, 0.0f);
    p[2 * w + 2] = 1.0f;
    EXPECT_FLOAT_EQ(edge_operator_at(p, w, h, 2, 2, EdgeOperator::Laplacian), 4.0f);
    for (auto [x, y] : {std::pair{1, 2}, {3, 2}, {2, 1}, {2, 3}})
        EXPECT_FLOAT_EQ(edge_operator_at(p, w, h, x, y, EdgeOperator::Laplacian), 1.0f);
    // The corner touches the point neither directly nor through its clamped neighbours, so it
    // reads zero.
    EXPECT_FLOAT_EQ(edge_operator_at(p, w, h, 0, 0, EdgeOperator::Laplacian), 0.0f);
    // 0.7 has no exact float, yet the comparison is exact: the weights have to cancel without a
    // rounding residue, at the borders too.
    const std::vector<float> flat(w * h, 0.7f);
    for (EdgeOperator op : {EdgeOperator::Sobel, EdgeOperator::Scharr, EdgeOperator::Laplacian})
        for (std::uint64_t i = 0; i < w * h; ++i)
            EXPECT_EQ(edge_operator_at(flat, w, h, i % w, i / w, op), 0.0f);
}

// Above the threshold t the response climbs over a width of s: v = 0.6, t = 0.5, s = 0.2 gives
// (0.6 - 0.5) / 0.2 = 0.5. With s = 0 it is a step that includes the threshold itself. An s of
// 1e-7 acts as a step too, since v = t = 0 reads 1 and not the ramp's start. NaN reads 0 even at
// threshold 0.
TEST(EdgeOperator, ResponseThresholdAndRamp) {
    struct Case {
        float v, t, s, want;
    };
    const Case cases[] = {
        {0.5f, 0.5f, 0.0f, 1.0f},  {0.4999f, 0.5f, 0.0f, 0.0f}, {0.6f, 0.5f, 0.2f, 0.5f},
        {0.7f, 0.5f, 0.2f, 1.0f},  {0.4f, 0.2f, 0.4f, 0.5f},    {1.7f, 0.0f, 0.0f, 1.0f},
        {0.0f, 0.0f, 1e-7f, 1.0f}, {kNaN, 0.0f, 0.0f, 0.0f},    {kNaN, 0.5f, 0.0f, 0.0f},
        {kNaN, 0.2f, 0.4f, 0.0f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(edge_response(c.v, 1.0f, c.t, c.s), c.want)
            << c.v << " " << c.t << " " << c.s;
}

// The gain is the reciprocal of the operator's peak on a unit step after smoothing with the given
// taps. One tap of 1 smooths nothing, so Sobel's 0.5 needs 2, while the Laplacian already peaks at
// 1.
TEST(EdgeOperator, StepGainMakesAnUnsmoothedStepReadOne) {
    const float one[] = {1.0f};
    EXPECT_FLOAT_EQ(edge_step_gain(one, EdgeOperator::Sobel), 2.0f);  // peak 0.5
    EXPECT_FLOAT_EQ(edge_step_gain(one, EdgeOperator::Laplacian), 1.0f);
}

TEST(EdgeLuma, EncodesWithoutAnUpperLimitAndZeroesNonFinite) {
    EXPECT_EQ(edge_luma(kNaN, 0, 0), 0.0f);
    // Infinity becomes 0 here, whereas luma_key maps the same input to its top key.
    EXPECT_EQ(edge_luma(kInf, kInf, kInf), 0.0f);
    EXPECT_EQ(edge_luma(-kInf, 0, 0), 0.0f);
    // Negative luma stays on the curve's linear segment, -1 * 12.92, and is not clamped to 0.
    EXPECT_NEAR(edge_luma(-1, -1, -1), -12.92f, 1e-5f);
    // Above 1 the power segment simply continues: 1.055 * 2^(1/2.4) - 0.055 = 1.3532.
    EXPECT_NEAR(edge_luma(2, 2, 2), 1.3532f, 1e-3f);
}

TEST(LineConvolution, OneTapCopiesAndNoTapsGiveZeros) {
    const std::uint64_t w = 3, h = 2;
    const std::vector<float> in = {1, 2, 3, 4, 5, 6};
    // The -1 fill makes any element the convolution leaves unwritten show up in the comparison.
    std::vector<float> out(6, -1.0f);
    const float tap[] = {1.0f};
    for (bool vertical : {false, true}) {
        convolve_plane_1d(in, out, w, h, tap, 0, vertical);
        EXPECT_EQ(out, in);
    }
    // `out` still holds the copied input, so an empty kernel has to overwrite it with zeros, not
    // return early.
    convolve_plane_1d(in, out, w, h, {}, 0, false);
    EXPECT_EQ(out, std::vector<float>(6, 0.0f));
    // Three taps with clamped edges, horizontally and vertically.
    const float box[] = {0.25f, 0.5f, 0.25f};
    // The first pixel uses itself as its missing left neighbour: 0.25 * 1 + 0.5 * 1 + 0.25 * 2 =
    // 1.25. Quarters and halves are exact in float, which permits the exact comparison.
    convolve_plane_1d(in, out, w, h, box, 1, false);
    EXPECT_EQ(out, (std::vector<float>{1.25f, 2.0f, 2.75f, 4.25f, 5.0f, 5.75f}));
    // In the vertical pass the clamp repeats rows: the first pixel is 0.25 * 1 + 0.5 * 1 + 0.25 *
    // 4 = 1.75.
    convolve_plane_1d(in, out, w, h, box, 1, true);
    EXPECT_EQ(out, (std::vector<float>{1.75f, 2.75f, 3.75f, 3.25f, 4.25f, 5.25f}));
}

TEST(Transpose, SwapsRowsAndColumnsAndTwiceRestores) {
    const std::vector<float> in = {1, 2, 3, 4, 5, 6};  // 3 x 2
    std::vector<float> t(6), back(6);
    transpose_plane(in, t, 3, 2);
    EXPECT_EQ(t, (std::vector<float>{1, 4, 2, 5, 3, 6}));
    // The width and height passed are those of the input, so the way back takes them swapped.
    transpose_plane(t, back, 2, 3);
    EXPECT_EQ(back, in);
    // Larger than one tile in both directions.
    std::vector<float> big(70 * 45), bt(70 * 45), bb(70 * 45);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<float>(i);
    transpose_plane(big, bt, 70, 45);
    // Column 3 of row 40 in the 70-wide source, index 2803, lands at column 40 of row 3 in the
    // 45-wide result.
    EXPECT_EQ(bt[3 * 45 + 40], big[40 * 70 + 3]);
    transpose_plane(bt, bb, 45, 70);
    EXPECT_EQ(bb, big);
}

TEST(SrgbCurve, DecodeValues) {
    // The point where the curve's two segments meet: 0.04045 / 12.92 = 0.0031308.
    EXPECT_NEAR(srgb_decode_open(0.04045f), 0.0031308f, 1e-7f);
    EXPECT_FLOAT_EQ(srgb_decode_open(1.0f), 1.0f);
    EXPECT_NEAR(srgb_decode_open(0.5f), 0.21404f, 1e-5f);
    // The samples below 0 and above 1 show that neither direction clamps. The tolerance grows with
    // v above 1, where float spacing is coarser.
    for (float v : {-0.5f, 0.001f, 0.2f, 0.9f, 3.0f})
        EXPECT_NEAR(srgb_decode_open(srgb_encode_open(v)), v, 1e-5f * std::max(1.0f, v));
}

// Keys up to 2047 cover values up to 1, and the next float above 1 already gets 2048. Beyond that
// each listed doubling is worth 128 keys: 2 gives 2047 + 128 = 2175, and 65536 gives 2047 + 16 *
// 128 = 4095. Negative values and NaN share key 0; infinity saturates.
TEST(PerceptualKey, AgreesWithTheDocumentedPoints) {
    struct Case {
        float v;
        std::uint16_t key;
    };
    const Case cases[] = {{0.0f, 0},     {-3.0f, 0},   {kNaN, 0},    {0.0031308f, 83},
                          {0.5f, 1506},  {1.0f, 2047}, {1.0000001f, 2048}, {2.0f, 2175}, {65536.0f, 4095},
                          {1e30f, 4095}, {kInf, 4095}};
    for (const Case& c : cases) EXPECT_EQ(perceptual_key(c.v), c.key) << c.v;
    // Grey must get the same key as its single value, so the luma weights have to sum to 1.
    EXPECT_EQ(luma_key(0.5f, 0.5f, 0.5f), 1506);
    EXPECT_EQ(luma_key(kNaN, 0, 0), 0);
    EXPECT_EQ(luma_key(kInf, kInf, kInf), 4095);
    EXPECT_EQ(luma_key(-kInf, 0, 0), 0);
}

TEST(UnitKey, RoundsHalvesUpAndClamps) {
    EXPECT_EQ(unit_key(0.0f), 0);
    EXPECT_EQ(unit_key(1.0f), 4095);
    // 0.5 * 4095 = 2047.5, the half that has to round up.
    EXPECT_EQ(unit_key(0.5f), 2048);
    EXPECT_EQ(unit_key(2.0f), 4095);
    EXPECT_EQ(unit_key(kNaN), 0);
}

TEST(ResizeMaskPlane, BilinearBetweenCentresClampedToTheEdges) {
    MaskPlane m = MaskPlane::create(2, 1);
    m.data[1] = 1.0f;
    // The four output centres fall at -0.25, 0.25, 0.75 and 1.25 in source pixels. The outer two
    // clamp to the end pixels and the inner two interpolate.
    EXPECT_EQ(resize_mask_plane(m, 4, 1), (std::vector<float>{0.0f, 0.25f, 0.75f, 1.0f}));
    EXPECT_EQ(resize_mask_plane(m, 2, 1), (std::vector<float>{0.0f, 1.0f}));
    MaskPlane one = MaskPlane::create(1, 1);
    one.data[0] = 0.3f;
    EXPECT_EQ(resize_mask_plane(one, 3, 2), std::vector<float>(6, 0.3f));
    // An empty mask has no pixel to clamp to, so the result is zeros at the requested size.
    EXPECT_EQ(resize_mask_plane(MaskPlane::create(0, 0), 2, 2), std::vector<float>(4, 0.0f));
}

TEST(DistanceCoverage, RampAroundTheEdge) {
    struct Case {
        bool inside;
        float d, scale, want;
    };
    // Distance 0.5 reads one half from either side, so the ramp is continuous across the edge. The
    // first case fits 0.5 + (10.5 - 0.5) / (2 * 20) = 0.75. Scale 0 leaves only the inside flag,
    // and NaN gives 0 even inside.
    const Case cases[] = {
        {true, 10.5f, 20.0f, 0.75f}, {false, 30.0f, 20.0f, 0.0f}, {true, 0.5f, 20.0f, 0.5f},
        {false, 0.5f, 20.0f, 0.5f},  {true, 100.0f, 20.0f, 1.0f}, {true, 3.0f, 0.0f, 1.0f},
        {false, 3.0f, 0.0f, 0.0f},   {true, kNaN, 20.0f, 0.0f},   {false, kNaN, 20.0f, 0.0f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(distance_coverage(c.inside, c.d, c.scale), c.want)
            << c.inside << " " << c.d << " " << c.scale;
}

TEST(DepthNormals, FlatRampAndCliff) {
    const std::vector<float> flat(12, 0.4f);
    for (std::uint64_t i = 0; i < 12; ++i) {
        // A flat plane's normal (0, 0, 1) is stored as n / 2 + 1 / 2, hence (0.5, 0.5, 1), borders
        // included.
        const RgbaPixel n = depth_normals_kernel(flat, 4, 3, i, 1.0f, 1.0f);
        EXPECT_EQ(n, (RgbaPixel{0.5f, 0.5f, 1.0f, 1.0f}));
    }
    std::vector<float> ramp(12);
    for (std::uint64_t i = 0; i < 12; ++i) ramp[i] = static_cast<float>(i % 4);
    // Pixel 5 is column 1 of row 1, with both horizontal neighbours present. A slope of 1 gives
    // the normal (-1, 0, 1) / sqrt(2), and the limit of 10 keeps the ramp from counting as a
    // cliff.
    const RgbaPixel n = depth_normals_kernel(ramp, 4, 3, 5, 1.0f, 10.0f);
    EXPECT_NEAR(n[0], 0.5f - 0.5f / std::sqrt(2.0f), 1e-6f);
    EXPECT_EQ(n[1], 0.5f);
    EXPECT_NEAR(n[2], 0.5f + 0.5f / std::sqrt(2.0f), 1e-6f);
    // A step beyond the cliff between columns 1 and 2 leaves no slope on either side.
    const std::vector<float> cliff = {0, 0, 5, 5};
    EXPECT_EQ(height_slope(cliff, 4, 1, 1, false, 1.0f), 0.0f);
    EXPECT_EQ(height_slope(cliff, 4, 1, 2, false, 1.0f), 0.0f);
    // A NaN neighbour is dropped like one beyond a cliff, leaving 1 - 0 from the other side.
    const std::vector<float> nan_next = {0, 1, kNaN};
    EXPECT_EQ(height_slope(nan_next, 3, 1, 1, false, 10.0f), 1.0f);  // one-sided backwards
}

TEST(DepthNormals, CentralSlopeIsHalfTheNeighboursDifference) {
    // Heights where (n - c) - (p - c) rounds away from n - p: the slope is (n - p) / 2 itself.
    const float p = 0x1.8c350ep-3f, c = 0x1.0bc336p-4f, n = 0x1.184b2ap-4f;
    // Both neighbours lie within 0.15 of the centre, about 0.128 and 0.003 away, so the central
    // form applies.
    const float want = (n - p) / 2.0f;
    const std::vector<float> row = {p, c, n};
    EXPECT_EQ(height_slope(row, 3, 1, 1, false, 0.15f), want);
    // The same heights stacked as a column must give the identical bits through the vertical path.
    EXPECT_EQ(height_slope(row, 1, 3, 1, true, 0.15f), want);
    // The one-sided slopes next to a jump are the differences to the centre.
    const std::vector<float> jump_next = {p, c, 0.9f};
    EXPECT_EQ(height_slope(jump_next, 3, 1, 1, false, 0.15f), c - p);
    const std::vector<float> jump_prev = {0.9f, c, n};
    EXPECT_EQ(height_slope(jump_prev, 3, 1, 1, false, 0.15f), n - c);
}

TEST(ChromaKeyMatte, KeyItselfGreyAndHardMatte) {
    // The default green key: (0, 0.694, 0.251) display-encoded.
    const auto lin = [](float v) { return srgb_decode_open(v); };
    const RgbaPixel key_px{lin(0.0f), lin(0.694f), lin(0.251f), 1.0f};
    // The key's own chroma from the kernel's conversion of the key pixel.
    const auto chroma = [](RgbaPixel p) {
        // The OKLab conversion from linear RGB, reduced to its a and b; lightness is left out
        // because the key is passed as two values.
        const float l = std::cbrt(0.41222146f * p[0] + 0.53633255f * p[1] + 0.05144599f * p[2]);
        const float m = std::cbrt(0.2119035f * p[0] + 0.6806995f * p[1] + 0.10739696f * p[2]);
        const float s = std::cbrt(0.08830246f * p[0] + 0.28171885f * p[1] + 0.6299787f * p[2]);
        return std::array<float, 2>{1.9779985f * l - 2.4285922f * m + 0.4505937f * s,
                                    0.025904037f * l + 0.78277177f * m - 0.80867577f * s};
    };
    const std::array<float, 2> key = chroma(key_px);
    EXPECT_EQ(chroma_key_matte(key_px, key, 0.1f, 0.05f), 0.0f);
    // In both chroma rows the coefficients sum to 0, so grey lands at the origin, away from the
    // green key, and stays opaque.
    EXPECT_EQ(chroma_key_matte({0.3f, 0.3f, 0.3f, 1.0f}, key, 0.1f, 0.05f), 1.0f);
    // Softness 0 is a hard matte.
    for (float g : {0.0f, 0.2f, 0.5f, 1.0f}) {
        // Here g drives the red channel, moving the colour across a range of chroma distances.
        const float m = chroma_key_matte({g, 0.4f, 0.1f, 1.0f}, key, 0.0f, 0.05f);
        EXPECT_TRUE(m == 0.0f || m == 1.0f);
    }
}

}  // namespace
}  // namespace tervix::engine

namespace tervix::engine {
namespace {

// The Gaussian blur's row pass: taps summed in order over columns clamped to the row (a row
// narrower than the kernel is clamped throughout), and alpha kept exactly when it is not blurred.
TEST(GaussianRowPass, NarrowRowsAreEdgeClampedAndAlphaIsKept) {
    for (std::uint64_t width : {5, 40}) {
        // With a single row, a column pass that clamps its edges only averages copies of that row,
        // so the row pass alone decides the result.
        RgbaImage row = RgbaImage::create(width, 1);
        for (std::uint64_t x = 0; x < width; ++x)
            row.set_pixel(x, 0,
                          {float(x % 7) * 0.1f, x == 2 ? 1.0f : 0.0f, 0.3f, 0.1f * float(x % 5)});
        const float sigma = 3.0f;
        const std::vector<float> w = gaussian_kernel(sigma);
        // The kernel has an odd number of taps, 2r + 1, with its centre at index r.
        const std::int64_t r = static_cast<std::int64_t>(w.size() / 2);
        const RgbaImage out = gaussian_blur_rgba(row, sigma, false);
        for (std::int64_t x = 0; x < static_cast<std::int64_t>(width); ++x) {
            for (int c = 0; c < 3; ++c) {
                float want = 0.0f;
                for (std::int64_t k = 0; k <= 2 * r; ++k) {
                    // The explicit type is required because width is unsigned, and x + k - r must
                    // stay signed to go below 0 before clamping.
                    const std::int64_t sx = std::clamp<std::int64_t>(x + k - r, 0, width - 1);
                    want += w[static_cast<std::size_t>(k)] * row.pixel(sx, 0)[c];
                }
                EXPECT_NEAR(out.pixel(x, 0)[c], want, 1e-6f) << width << " " << x << " " << c;
            }
            EXPECT_EQ(out.pixel(x, 0)[3], row.pixel(x, 0)[3]);
        }
    }
}

}  // namespace
}  // namespace tervix::engine
