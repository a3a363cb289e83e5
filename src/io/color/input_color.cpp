/*
 * Turns encoded pixels into the linear RGB of the working space, for float pixels in place and for
 * 8-bit and 16-bit codes through tables built beforehand. prepare_input_color settles which curves
 * apply, and transform_matrix derives from that choice the matrix, if any; the float route and
 * both table builders start from these two answers. A channel is first decoded by its curve, then
 * the matrix products are summed in doubles as (r + g) + b and rounded to float once. The routes
 * are meant to agree bit for bit, so a change to the order of sums, the width of a type or the way
 * a code is scaled has to be made in all of them.
 */
#include "io/color/input_color.h"

#include <immintrin.h>

#include <cstring>

#include "base/cpu.h"
#include "engine/parallel.h"
#include "io/color/srgb.h"
#include "io/current_source.h"
#include "io/raw_probe.h"

namespace tervix::io {

namespace {

constexpr std::uint64_t kPixelsPerTask = 16384;

// The one kernel object is shared by all tasks and may run on several threads at once, so it must
// write only to the pixel it is handed.
template <class Kernel>
void for_pixel_runs(std::span<float> pixels, Kernel kernel) {
    const std::uint64_t count = pixels.size() / 4;
    // Rounded up so that a short last run is counted: 40000 pixels give 3 runs, the last of 7232
    // pixels. No pixels give no runs.
    const std::uint64_t runs = (count + kPixelsPerTask - 1) / kPixelsPerTask;
    float* base = pixels.data();
    engine::parallel_rows(runs, [&](std::uint64_t r0, std::uint64_t r1) {
        const std::uint64_t begin = r0 * kPixelsPerTask;
        // The last run may reach past the end: with 40000 pixels run 2 would stop at 49152, and
        // the minimum brings it back to 40000.
        const std::uint64_t end = std::min(count, r1 * kPixelsPerTask);
        for (std::uint64_t i = begin; i < end; ++i) kernel(base + 4 * i);
    });
}

}  // namespace

// The static object is built once and keeps its address, so a transform may hold a pointer to it
// for as long as the program runs.
const WorkingSpace& linear_srgb_space() {
    static const WorkingSpace space{"linear-srgb",
                                    {3.2404542, -1.5371385, -0.4985314, -0.969266, 1.8760108,
                                     0.041556, 0.0556434, -0.2040259, 1.0572252}};
    return space;
}

// With column vectors the product applies b first and a second, so the argument order matters. The
// result is built in its own array, so a and b may be the same matrix.
Matrix3 multiply(const Matrix3& a, const Matrix3& b) {
    Matrix3 out{};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            out[r * 3 + c] = a[r * 3] * b[c] + a[r * 3 + 1] * b[3 + c] + a[r * 3 + 2] * b[6 + c];
        }
    }
    return out;
}

// Read from right to left: the profile's matrix gives XYZ relative to D50, the Bradford matrix
// moves it to D65, and only then does from_xyz, which expects D65, apply.
Matrix3 input_profile_matrix(const IccProfile& profile, const WorkingSpace& space) {
    return multiply(space.from_xyz, multiply(kBradfordD50ToD65, profile.matrix));
}

std::optional<Matrix3> transform_matrix(const InputColorTransform& transform) {
    // A null space, the member's default, stands for linear sRGB, as it does in is_plain_srgb.
    const WorkingSpace& space = transform.space ? *transform.space : linear_srgb_space();
    if (transform.profile) {
        if (transform.profile->grey) return std::nullopt;
        return input_profile_matrix(*transform.profile, space);
    }
    // Compared by name, not by address, so a copy of the space counts too. Multiplying the two
    // rounded matrices would give the identity only approximately, so leaving the matrix out keeps
    // the curve's values exact.
    if (std::strcmp(space.name, "linear-srgb") == 0) return std::nullopt;
    return multiply(space.from_xyz, kSrgbToXyzD65);
}

namespace {

// A grey profile (colour space "GRAY") for grey pixels, else the RGB validation.
std::expected<IccProfile, std::string> validate_for(std::span<const std::uint8_t> bytes,
                                                    PixelColors pixels) {
    // The size test comes first because the comparison reads bytes 16 to 19. A shorter profile
    // goes to the RGB validation, which supplies the refusal text.
    const bool grey_profile = bytes.size() >= 20 && std::memcmp(bytes.data() + 16, "GRAY", 4) == 0;
    if (pixels == PixelColors::Grey && grey_profile) return validate_grey_icc_profile(bytes);
    return validate_icc_profile(bytes);
}

}  // namespace

InputColorTransform prepare_input_color(const IccExtraction& extraction, PixelColors pixels) {
    // Starts as the sRGB reading; a branch below that stores no profile returns it unchanged.
    InputColorTransform transform{std::nullopt, &linear_srgb_space()};
    // Tested before the extraction is looked at, so a RAW source gives no notice even when its
    // profile is unreadable. The answer depends on the current source at the time of the call.
    if (is_raw_file(current_source())) return transform;
    switch (extraction.kind) {
        case IccExtraction::Kind::Failed:
            report_icc_fallback(extraction.failure);
            break;
        case IccExtraction::Kind::NoProfile:
            break;
        case IccExtraction::Kind::Profile: {
            auto profile = validate_for(extraction.profile, pixels);
            if (profile) {
                transform.profile = std::move(*profile);
            } else {
                report_icc_fallback(profile.error());
            }
            break;
        }
    }
    return transform;
}

void apply_input_transform(const InputColorTransform& transform, std::span<float> pixels) {
    const std::optional<Matrix3> matrix = transform_matrix(transform);
    if (transform.profile) {
        const IccProfile& profile = *transform.profile;
        // With a profile present, only a grey one has no matrix, so its curve alone finishes the
        // pixel.
        if (!matrix) {
            for_pixel_runs(pixels, [&profile](float* p) {
                for (int k = 0; k < 3; ++k)
                    p[k] = static_cast<float>(eval_icc_curve(profile.curves[k], p[k]));
            });
            return;
        }
        const Matrix3 m = *matrix;
        // The three curve values are computed as arguments before apply_color_matrix writes to p,
        // so the pixel can be both input and output.
        for_pixel_runs(pixels, [&profile, m](float* p) {
            apply_color_matrix(m, eval_icc_curve(profile.curves[0], p[0]),
                               eval_icc_curve(profile.curves[1], p[1]),
                               eval_icc_curve(profile.curves[2], p[2]), p);
        });
        return;
    }
    if (!matrix) {
        for_pixel_runs(pixels, [](float* p) {
            p[0] = srgb_decode_value(p[0]);
            p[1] = srgb_decode_value(p[1]);
            p[2] = srgb_decode_value(p[2]);
        });
        return;
    }
    const Matrix3 m = *matrix;
    for_pixel_runs(pixels, [m](float* p) {
        apply_color_matrix(m, srgb_decode_value(p[0]), srgb_decode_value(p[1]),
                           srgb_decode_value(p[2]), p);
    });
}

ByteColorTransform byte_color_transform(const InputColorTransform& transform) {
    const std::optional<Matrix3> matrix = transform_matrix(transform);
    ByteColorTransform out;
    out.matrix = matrix.has_value();
    if (matrix) out.m = *matrix;
    for (int in = 0; in < 3; ++in) {
        for (int code = 0; code < 256; ++code) {
            // Divided in float, because the curve must see the same rounded argument as a float
            // pixel would; a division in double could change the last bits of the result.
            const float v = static_cast<float>(code) / 255.0f;
            const double decoded = transform.profile
                                       ? eval_icc_curve(transform.profile->curves[in], v)
                                       : static_cast<double>(srgb_decode_value(v));
            out.decoded[in][code] = decoded;
            // Without a matrix only the diagonal is filled. The other products stay zero, and
            // byte_color_pixel does not read them in that case.
            if (!matrix) {
                out.products[in][in][code] = decoded;
                continue;
            }
            // For in = 1 and o = 2 this takes matrix entry 7, the factor of green in the blue
            // output, which byte_color_pixel later fetches as p[2][1][g].
            for (int o = 0; o < 3; ++o) out.products[o][in][code] = (*matrix)[3 * o + in] * decoded;
        }
    }
    return out;
}

namespace {

// Exact comparison of the fields. Curves judged different merely get a table each, so a missed
// match costs memory and time but changes no value.
bool same_curve(const IccCurve& a, const IccCurve& b) {
    return a.kind == b.kind && a.gamma == b.gamma && a.table == b.table &&
           a.function_type == b.function_type && a.params == b.params;
}

}  // namespace

WordColorTransform word_color_transform(const InputColorTransform& transform) {
    WordColorTransform out;
    if (const std::optional<Matrix3> matrix = transform_matrix(transform)) {
        out.matrix = true;
        out.m = *matrix;
    }
    // The curve of each distinct table (none: the sRGB curve).
    std::vector<const IccCurve*> curves;
    // Each channel looks for an earlier equal curve and reuses its table. If red and green match
    // and blue differs, the offsets are 0, 0 and 65536 and the tables hold 131072 values; without
    // a profile the three null pointers match and share one sRGB table.
    for (int in = 0; in < 3; ++in) {
        const IccCurve* curve = transform.profile ? &transform.profile->curves[in] : nullptr;
        std::size_t k = 0;
        while (k < curves.size() &&
               !(curves[k] == curve || (curve && curves[k] && same_curve(*curves[k], *curve))))
            ++k;
        if (k == curves.size()) curves.push_back(curve);
        out.offset[in] = k * WordColorTransform::kCodes;
    }
    // Sized before the parallel loop, so tasks write to separate elements and the storage never
    // moves under them.
    out.tables.resize(curves.size() * WordColorTransform::kCodes);
    constexpr std::uint64_t kCodesPerTask = 4096;
    engine::parallel_rows(
        out.tables.size(), kCodesPerTask, [&](std::uint64_t i0, std::uint64_t i1) {
            for (std::uint64_t i = i0; i < i1; ++i) {
                // The index runs through all tables in one sequence: with two tables, index 65541
                // is code 5 of the second curve.
                const IccCurve* curve = curves[i / WordColorTransform::kCodes];
                const float v = static_cast<float>(i % WordColorTransform::kCodes) / 65535.0f;
                out.tables[i] =
                    curve ? eval_icc_curve(*curve, v) : static_cast<double>(srgb_decode_value(v));
            }
        });
    return out;
}

namespace {

using Doubles4 = double __attribute__((vector_size(32)));
using Floats4 = float __attribute__((vector_size(16)));

// The alpha of a pixel's codes: the byte at alpha_at / 255, or 1 when alpha_at is negative.
inline float byte_alpha(const std::uint8_t* p, std::int64_t alpha_at) {
    return alpha_at < 0 ? 1.0f : static_cast<float>(p[alpha_at]) / 255.0f;
}

// The matrix road of byte_color_run: each output channel is (m0 r + m1 g) + m2 b in doubles, as
// the products table sums it, then rounded to float once.
inline __attribute__((always_inline)) void byte_matrix_run_body(
    const ByteColorTransform& t, const std::uint8_t* codes, std::int64_t stride,
    std::int64_t channel_step, std::int64_t alpha_at, std::uint64_t n, float* rgba) {
    // Uses the decoded values and multiplies here, instead of reading the nine products; the
    // factors are those byte_color_transform multiplied, so the products are equal.
    const double* dr = t.decoded[0].data();
    const double* dg = t.decoded[1].data();
    const double* db = t.decoded[2].data();
    const Matrix3& m = t.m;
    const std::int64_t g_at = channel_step;
    const std::int64_t b_at = 2 * channel_step;
    std::uint64_t k = 0;
    for (; k + 4 <= n; k += 4) {
        const std::uint8_t* p0 = codes + static_cast<std::int64_t>(k) * stride;
        const std::uint8_t* p1 = p0 + stride;
        const std::uint8_t* p2 = p1 + stride;
        const std::uint8_t* p3 = p2 + stride;
        const Doubles4 r = {dr[p0[0]], dr[p1[0]], dr[p2[0]], dr[p3[0]]};
        const Doubles4 g = {dg[p0[g_at]], dg[p1[g_at]], dg[p2[g_at]], dg[p3[g_at]]};
        const Doubles4 b = {db[p0[b_at]], db[p1[b_at]], db[p2[b_at]], db[p3[b_at]]};
        // The brackets fix the order of the sums. Regrouping them could change the last bit
        // against byte_color_pixel, which finishes the leftover pixels of the same run.
        const Floats4 o0 = __builtin_convertvector((m[0] * r + m[1] * g) + m[2] * b, Floats4);
        const Floats4 o1 = __builtin_convertvector((m[3] * r + m[4] * g) + m[5] * b, Floats4);
        const Floats4 o2 = __builtin_convertvector((m[6] * r + m[7] * g) + m[8] * b, Floats4);
        const std::uint8_t* const p[4] = {p0, p1, p2, p3};
        float* out = rgba + 4 * k;
        for (int i = 0; i < 4; ++i) {
            out[4 * i] = o0[i];
            out[4 * i + 1] = o1[i];
            out[4 * i + 2] = o2[i];
            out[4 * i + 3] = byte_alpha(p[i], alpha_at);
        }
    }
    // The last n % 4 pixels, up to three. byte_color_pixel sets only R, G and B, so alpha is
    // written separately.
    for (; k < n; ++k) {
        const std::uint8_t* p = codes + static_cast<std::int64_t>(k) * stride;
        byte_color_pixel(t, p[0], p[g_at], p[b_at], rgba + 4 * k);
        rgba[4 * k + 3] = byte_alpha(p, alpha_at);
    }
}

// One output channel of four pixels: (w0 r + w1 g) + w2 b, rounded to float once.
__attribute__((target("avx2"), always_inline)) inline __m128 matrix_channel(const __m256d* w,
                                                                            __m256d r, __m256d g,
                                                                            __m256d b) {
    // Multiplication and addition stay separate steps: a fused one would skip the rounding of the
    // product and could give other bits than the products table.
    const __m256d rg = _mm256_add_pd(_mm256_mul_pd(w[0], r), _mm256_mul_pd(w[1], g));
    return _mm256_cvtpd_ps(_mm256_add_pd(rg, _mm256_mul_pd(w[2], b)));
}

// Packed RGB codes without alpha (the decoders' own rows), four pixels a step on AVX2: the sums
// and the rounding are those of byte_matrix_run_body, lane for lane, and the four pixels are
// transposed into RGBA and written whole.
__attribute__((target("avx2"))) std::uint64_t byte_matrix_packed_rgb_avx2(
    const ByteColorTransform& t, const std::uint8_t* codes, std::uint64_t n, float* rgba) {
    const double* dr = t.decoded[0].data();
    const double* dg = t.decoded[1].data();
    const double* db = t.decoded[2].data();
    __m256d w[9];
    for (int i = 0; i < 9; ++i) w[i] = _mm256_set1_pd(t.m[i]);
    const __m128 one = _mm_set1_ps(1.0f);
    std::uint64_t k = 0;
    for (; k + 4 <= n; k += 4) {
        const std::uint8_t* c = codes + 3 * k;
        // setr puts its first argument in the lowest lane, so lane i belongs to pixel i and the
        // transpose below yields the pixels in order.
        const __m256d r = _mm256_setr_pd(dr[c[0]], dr[c[3]], dr[c[6]], dr[c[9]]);
        const __m256d g = _mm256_setr_pd(dg[c[1]], dg[c[4]], dg[c[7]], dg[c[10]]);
        const __m256d b = _mm256_setr_pd(db[c[2]], db[c[5]], db[c[8]], db[c[11]]);
        __m128 o0 = matrix_channel(w, r, g, b);
        __m128 o1 = matrix_channel(w + 3, r, g, b);
        __m128 o2 = matrix_channel(w + 6, r, g, b);
        __m128 o3 = one;
        _MM_TRANSPOSE4_PS(o0, o1, o2, o3);
        float* out = rgba + 4 * k;
        _mm_storeu_ps(out, o0);
        _mm_storeu_ps(out + 4, o1);
        _mm_storeu_ps(out + 8, o2);
        _mm_storeu_ps(out + 12, o3);
    }
    // The count done is a multiple of four, and the caller converts the rest.
    return k;
}

// Built for AVX2 as well as the baseline (the same double products, so the same bits).
__attribute__((target("avx2"), flatten)) void byte_matrix_run_avx2(
    const ByteColorTransform& t, const std::uint8_t* codes, std::int64_t stride,
    std::int64_t channel_step, std::int64_t alpha_at, std::uint64_t n, float* rgba) {
    // Only tightly packed three-byte pixels suit the fixed offsets of the packed loop; other
    // layouts go straight to the general body. For n = 10 the packed loop does 8, codes moves on
    // 24 bytes and rgba 32 floats, and the body finishes 2.
    if (stride == 3 && channel_step == 1 && alpha_at < 0) {
        const std::uint64_t done = byte_matrix_packed_rgb_avx2(t, codes, n, rgba);
        codes += 3 * done;
        rgba += 4 * done;
        n -= done;
    }
    byte_matrix_run_body(t, codes, stride, channel_step, alpha_at, n, rgba);
}

// The always_inline body is compiled again here for the build's default target, so this copy does
// not need the AVX2 attribute.
__attribute__((flatten)) void byte_matrix_run_baseline(
    const ByteColorTransform& t, const std::uint8_t* codes, std::int64_t stride,
    std::int64_t channel_step, std::int64_t alpha_at, std::uint64_t n, float* rgba) {
    byte_matrix_run_body(t, codes, stride, channel_step, alpha_at, n, rgba);
}

void byte_matrix_run(const ByteColorTransform& t, const std::uint8_t* codes, std::int64_t stride,
                     std::int64_t channel_step, std::int64_t alpha_at, std::uint64_t n,
                     float* rgba) {
    // Chosen at run time, since AVX2 instructions would fault on a processor without them.
    if (base::cpu_has_avx2()) {
        byte_matrix_run_avx2(t, codes, stride, channel_step, alpha_at, n, rgba);
    } else {
        byte_matrix_run_baseline(t, codes, stride, channel_step, alpha_at, n, rgba);
    }
}

}  // namespace

void byte_color_run(const ByteColorTransform& t, const std::uint8_t* codes, std::int64_t stride,
                    std::int64_t channel_step, std::int64_t alpha_at, std::uint64_t n,
                    float* rgba) {
    if (t.matrix) return byte_matrix_run(t, codes, stride, channel_step, alpha_at, n, rgba);
    for (std::uint64_t k = 0; k < n; ++k) {
        // The index is made signed before the multiplication, so the offset keeps the sign of
        // stride.
        const std::uint8_t* p = codes + static_cast<std::int64_t>(k) * stride;
        byte_color_pixel(t, p[0], p[channel_step], p[2 * channel_step], rgba + 4 * k);
        rgba[4 * k + 3] = byte_alpha(p, alpha_at);
    }
}

// Uses the default PixelColors::Rgb, so on this path a grey profile is refused with a notice and
// the image is read as sRGB.
void apply_input_color(engine::RgbaImage& image, const IccExtraction& extraction) {
    apply_input_transform(prepare_input_color(extraction), image.values());
}

}  // namespace tervix::io
