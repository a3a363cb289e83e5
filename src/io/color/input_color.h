#pragma once
// Input colour: turning a decoder's encoded RGB (0..1) into the working space, linear Rec.709.
// Only matrix/TRC RGB profiles are used; no profile, an unreadable or refused profile, and every
// image decoded while the current source is a RAW file are read as sRGB. A refused or unreadable
// profile is reported once with the "ICC fallback" notice and never fails the decode.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/buffers.h"
#include "io/color/icc_extract.h"
#include "io/color/icc_profile.h"

namespace tervix::io {

// A name and the matrix from XYZ (D65) to the space's linear RGB.
struct WorkingSpace {
    const char* name;
    Matrix3 from_xyz;
};
// The one working space: "linear-srgb" (linear Rec.709).
const WorkingSpace& linear_srgb_space();

inline constexpr Matrix3 kBradfordD50ToD65 = {0.9555766,  -0.0230393, 0.0631636,
                                              -0.0282895, 1.0099416,  0.0210077,
                                              0.0122982,  -0.020483,  1.3299098};
inline constexpr Matrix3 kSrgbToXyzD65 = {0.4124564, 0.3575761, 0.1804375, 0.2126729, 0.7151522,
                                          0.072175,  0.0193339, 0.119192,  0.9503041};

struct InputColorTransform {
    std::optional<IccProfile> profile;
    const WorkingSpace* space = nullptr;
};

// True when the transform reads the pixels as sRGB into linear Rec.709 (no profile, the
// "linear-srgb" space): the curve alone, which the sRGB decoding tables give.
inline bool is_plain_srgb(const InputColorTransform& transform) {
    return !transform.profile && (!transform.space || std::string_view(transform.space->name) ==
                                                          std::string_view("linear-srgb"));
}

// What the pixels a transform is prepared for hold: colour, or one grey value in every channel.
enum class PixelColors : std::uint8_t { Rgb, Grey };

// Decides the transform: RAW current source -> sRGB silently; Failed -> notice + sRGB; NoProfile ->
// sRGB; Profile -> validated profile, or notice with the refusal text + sRGB. Grey pixels also
// take a grey profile (validate_grey_icc_profile); colour pixels only an RGB one.
InputColorTransform prepare_input_color(const IccExtraction& extraction,
                                        PixelColors pixels = PixelColors::Rgb);
// The pixels of a decode with `channels` samples a pixel (1 and 2 are grey).
inline PixelColors pixel_colors(std::uint32_t channels) {
    return channels <= 2 ? PixelColors::Grey : PixelColors::Rgb;
}
// Converts whole RGBA pixels in place (R, G, B change; alpha and a trailing partial pixel do not).
// Runs in parallel on the engine's pool; no clamping.
void apply_input_transform(const InputColorTransform& transform, std::span<float> pixels);
// prepare_input_color, then apply_input_transform over the image.
void apply_input_color(engine::RgbaImage& image, const IccExtraction& extraction);

// R, G, B through a matrix into out[0..2], each rounded to float once (the transforms' one
// evaluation).
inline void apply_color_matrix(const Matrix3& m, double r, double g, double b, float* out) {
    out[0] = static_cast<float>(m[0] * r + m[1] * g + m[2] * b);
    out[1] = static_cast<float>(m[3] * r + m[4] * g + m[5] * b);
    out[2] = static_cast<float>(m[6] * r + m[7] * g + m[8] * b);
}

// The transform of 8-bit codes, read as code / 255 the way the decoders read them: for every
// output channel and input channel the matrix entry times the input channel's decoded value of
// each code (without a matrix, the decoded values on the diagonal). Per pixel it gives
// apply_input_transform's values bit for bit (the same products summed in the same order) at the
// cost of nine table reads.
struct ByteColorTransform {
    std::array<std::array<std::array<double, 256>, 3>, 3> products{};  // [out][in][code]
    std::array<std::array<double, 256>, 3> decoded{};  // [in][code]: the products' right factors
    Matrix3 m{};                                       // the products' left factors
    bool matrix = false;
};
ByteColorTransform byte_color_transform(const InputColorTransform& transform);

// byte_color_pixel over n pixels into RGBA floats: pixel k's codes are codes[k * stride],
// codes[k * stride + channel_step] and codes[k * stride + 2 * channel_step] (channel_step 0 reads a
// grey code three times); its alpha is codes[k * stride + alpha_at] / 255, or 1 when alpha_at is
// negative. A matrix is evaluated four pixels a step with the same products summed in the same
// order, so the values are byte_color_pixel's bit for bit.
void byte_color_run(const ByteColorTransform& t, const std::uint8_t* codes, std::int64_t stride,
                    std::int64_t channel_step, std::int64_t alpha_at, std::uint64_t n, float* rgba);

// One pixel of codes r, g, b into out[0..2].
inline void byte_color_pixel(const ByteColorTransform& t, std::uint8_t r, std::uint8_t g,
                             std::uint8_t b, float* out) {
    const auto& p = t.products;
    if (!t.matrix) {
        out[0] = static_cast<float>(p[0][0][r]);
        out[1] = static_cast<float>(p[1][1][g]);
        out[2] = static_cast<float>(p[2][2][b]);
        return;
    }
    out[0] = static_cast<float>(p[0][0][r] + p[0][1][g] + p[0][2][b]);
    out[1] = static_cast<float>(p[1][0][r] + p[1][1][g] + p[1][2][b]);
    out[2] = static_cast<float>(p[2][0][r] + p[2][1][g] + p[2][2][b]);
}

// The transform of 16-bit codes, read as code / 65535 the way the decoders read them: for each
// input channel the decoded value of every code (the profile's curve in 64-bit floats, or the
// sRGB curve's 32-bit value), and the composite matrix when the transform has one. Per pixel it
// gives apply_input_transform's values bit for bit (the same decoded values through the same
// products) with a table read where a curve would be evaluated. Channels whose curves are the
// same share one table.
struct WordColorTransform {
    static constexpr std::size_t kCodes = 65536;
    std::vector<double> tables;           // kCodes values per distinct curve
    std::array<std::size_t, 3> offset{};  // where each input channel's table starts
    Matrix3 m{};
    bool matrix = false;
};
// Pictures of at least this many pixels read their 16-bit codes through the tables: a table costs
// 65,536 curve evaluations, a picture three a pixel.
inline constexpr std::uint64_t kWordTableMinPixels = 65536;
// The tables, evaluated on the engine's pool.
WordColorTransform word_color_transform(const InputColorTransform& transform);

// One pixel of 16-bit codes r, g, b into out[0..2].
inline void word_color_pixel(const WordColorTransform& t, std::uint16_t r, std::uint16_t g,
                             std::uint16_t b, float* out) {
    const double* d = t.tables.data();
    const double vr = d[t.offset[0] + r], vg = d[t.offset[1] + g], vb = d[t.offset[2] + b];
    if (t.matrix) return apply_color_matrix(t.m, vr, vg, vb, out);
    out[0] = static_cast<float>(vr);
    out[1] = static_cast<float>(vg);
    out[2] = static_cast<float>(vb);
}

// The composite matrix space.from_xyz x (Bradford x profile matrix).
Matrix3 input_profile_matrix(const IccProfile& profile, const WorkingSpace& space);
// The matrix a transform applies after its curves: the profile's composite, or for the sRGB
// reading into a space other than "linear-srgb" the sRGB-to-XYZ matrix and the space's; none for a
// grey profile and for the sRGB reading into "linear-srgb" (the curves alone).
std::optional<Matrix3> transform_matrix(const InputColorTransform& transform);
Matrix3 multiply(const Matrix3& a, const Matrix3& b);

}  // namespace tervix::io
