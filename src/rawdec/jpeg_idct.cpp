// The baseline JPEG decoder's integer inverse DCT: the reference transform of one block, its
// portable form into a plane and the choice of form.
#include "rawdec/jpeg_idct.h"

#include <array>
#include <cstring>

#include "base/cpu.h"
#include "rawdec/baseline_jpeg.h"

namespace tervix::rawdec {

namespace {

// One butterfly of the integer IDCT over eight values x[0], x[s], ..., x[7s], 64-bit
// intermediates, written to y[0], ..., y[7].
template <class In>
inline void idct_1d(const In* x, std::ptrdiff_t s, std::int64_t* y) {
    const std::int64_t x0 = x[0], x1 = x[s], x2 = x[2 * s], x3 = x[3 * s];
    const std::int64_t x4 = x[4 * s], x5 = x[5 * s], x6 = x[6 * s], x7 = x[7 * s];
    const std::int64_t z1 = (x2 + x6) * 4433;
    const std::int64_t t2 = z1 - x6 * 15137;
    const std::int64_t t3 = z1 + x2 * 6270;
    const std::int64_t t0 = (x0 + x4) * 8192;
    const std::int64_t t1 = (x0 - x4) * 8192;
    const std::int64_t t10 = t0 + t3;
    const std::int64_t t13 = t0 - t3;
    const std::int64_t t11 = t1 + t2;
    const std::int64_t t12 = t1 - t2;
    const std::int64_t a = x7, b = x5, c = x3, d = x1;
    const std::int64_t z5 = (a + b + c + d) * 9633;
    const std::int64_t z3 = z5 - (a + c) * 16069;
    const std::int64_t z4 = z5 - (b + d) * 3196;
    const std::int64_t zz1 = -(a + d) * 7373;
    const std::int64_t zz2 = -(b + c) * 20995;
    const std::int64_t p0 = a * 2446 + zz1 + z3;
    const std::int64_t p1 = b * 16819 + zz2 + z4;
    const std::int64_t p2 = c * 25172 + zz2 + z3;
    const std::int64_t p3 = d * 12299 + zz1 + z4;
    y[0] = t10 + p3;
    y[1] = t11 + p2;
    y[2] = t12 + p1;
    y[3] = t13 + p0;
    y[4] = t13 - p0;
    y[5] = t12 - p1;
    y[6] = t11 - p2;
    y[7] = t10 - p3;
}

// The transform of 64 coefficients to rows of `stride` bytes: columns first, each rounded to 11
// fewer bits, then rows.
void inverse_dct_rows(const std::int32_t* in, std::uint8_t* out, std::uint64_t stride) {
    std::int64_t work[64];
    for (int c = 0; c < 8; ++c) {
        bool ac = false;
        for (int r = 1; r < 8; ++r) ac = ac || in[8 * r + c] != 0;
        if (!ac) {
            // A column of its DC term alone: every output is that term times 8192.
            const std::int64_t v = (std::int64_t{in[c]} * 8192 + 1024) >> 11;
            for (int r = 0; r < 8; ++r) work[8 * r + c] = v;
            continue;
        }
        std::int64_t y[8];
        idct_1d(in + c, 8, y);
        for (int r = 0; r < 8; ++r) work[8 * r + c] = (y[r] + 1024) >> 11;
    }
    for (int r = 0; r < 8; ++r) {
        std::int64_t y[8];
        idct_1d(work + 8 * r, 1, y);
        for (int k = 0; k < 8; ++k) {
            out[r * stride + k] = static_cast<std::uint8_t>(
                std::clamp<std::int64_t>(((y[k] + 131072) >> 18) + 128, 0, 255));
        }
    }
}

}  // namespace

std::array<std::uint8_t, 64> jpeg_inverse_dct(const std::array<std::int32_t, 64>& in) {
    std::array<std::uint8_t, 64> out{};
    inverse_dct_rows(in.data(), out.data(), 8);
    return out;
}

void jpeg_block_idct_portable(std::int32_t* in, std::uint8_t* out, std::uint64_t stride) {
    std::int32_t ac = 0;
    for (int k = 1; k < 64; ++k) ac |= in[k];
    if (ac == 0) {
        const std::uint8_t v = jpeg_dc_only_sample(in[0]);
        for (int r = 0; r < 8; ++r) std::memset(out + r * stride, v, 8);
    } else {
        inverse_dct_rows(in, out, stride);
    }
    std::memset(in, 0, 64 * sizeof(std::int32_t));
}

JpegIdctForm jpeg_idct_form() {
    return base::cpu_has_avx2() ? JpegIdctForm::Avx2 : JpegIdctForm::Portable;
}

}  // namespace tervix::rawdec
