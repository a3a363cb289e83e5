// The lossy DNG colour rows in AVX2 lanes (see lossy_ycc_rows.h): eight pixels at once, their
// terms and clamps in 32-bit lanes, then the curves read entry by entry (faster than gathers
// here); the row's last pixels take the portable form.
#include <immintrin.h>

#include <array>
#include <cstring>

#include "rawdec/lossy_ycc_rows.h"

namespace tervix::rawdec {

namespace {

// The attribute enables AVX2 function by function, so the file itself needs no AVX2 build flag.
#define TERVIX_AVX2 __attribute__((target("avx2"), always_inline)) inline

// Loads exactly eight bytes, so the main loop never reads past the n samples of a row.
TERVIX_AVX2 __m256i widen8(const std::uint8_t* p) {
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

// The result fits in one byte, which the packing of three indices into one word relies on.
TERVIX_AVX2 __m256i clamp_u8(__m256i v) {
    return _mm256_min_epi32(_mm256_max_epi32(v, _mm256_setzero_si256()), _mm256_set1_epi32(255));
}

}  // namespace

__attribute__((target("avx2"))) void lossy_ycc_row_avx2(const std::uint8_t* y,
                                                         const std::uint8_t* cb,
                                                         const std::uint8_t* cr, std::uint64_t n,
                                                         const LossyCurves& curves,
                                                         std::uint16_t* out) {
    const __m256i centre = _mm256_set1_epi32(128);
    const __m256i half = _mm256_set1_epi32(32768);
    std::uint64_t x = 0;
    // Only full groups of eight run here: n = 19 handles x = 0 and 8 and leaves three pixels.
    for (; x + 8 <= n; x += 8) {
        const __m256i l = widen8(y + x);
        const __m256i b = _mm256_sub_epi32(widen8(cb + x), centre);
        const __m256i r = _mm256_sub_epi32(widen8(cr + x), centre);
        // The arithmetic shift keeps the sign of negative terms. For cr = 255, r is 127 and (91881
        // * 127 + 32768) >> 16 = 178.
        const __m256i red = _mm256_srai_epi32(
            _mm256_add_epi32(_mm256_mullo_epi32(r, _mm256_set1_epi32(91881)), half), 16);
        // Both products are summed before the single rounding and shift; rounding each alone could
        // differ by one from the portable form.
        const __m256i green = _mm256_srai_epi32(
            _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(b, _mm256_set1_epi32(-22554)),
                                              _mm256_mullo_epi32(r, _mm256_set1_epi32(-46802))),
                             half),
            16);
        const __m256i blue = _mm256_srai_epi32(
            _mm256_add_epi32(_mm256_mullo_epi32(b, _mm256_set1_epi32(116130)), half), 16);
        // Each pixel's three curve indices in one word: red, green << 8, blue << 16.
        const __m256i packed = _mm256_or_si256(
            _mm256_or_si256(clamp_u8(_mm256_add_epi32(l, red)),
                            _mm256_slli_epi32(clamp_u8(_mm256_add_epi32(l, green)), 8)),
            _mm256_slli_epi32(clamp_u8(_mm256_add_epi32(l, blue)), 16));
        alignas(32) std::uint32_t index[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(index), packed);
        std::uint16_t* dst = out + 3 * x;
        for (int i = 0; i < 8; ++i) {
            const std::uint32_t v = index[i];
            // Red sits in the low half and green in the high half, so on little-endian x86 one
            // four-byte copy stores red first.
            const std::uint32_t rg = curves.curve[0][v & 0xFF] |
                                     std::uint32_t{curves.curve[1][(v >> 8) & 0xFF]} << 16;
            // memcpy is used because this address need not be aligned for a 32-bit store.
            std::memcpy(dst + 3 * i, &rg, 4);
            // Blue is the top field with nothing above it, so the shift needs no mask.
            dst[3 * i + 2] = curves.curve[2][v >> 16];
        }
    }
    // Takes the last zero to seven pixels; with none left its loop does not run.
    lossy_ycc_row_portable(y + x, cb + x, cr + x, n - x, curves, out + 3 * x);
}

}  // namespace tervix::rawdec
