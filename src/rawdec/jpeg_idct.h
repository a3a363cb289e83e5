#pragma once
// Inside the baseline JPEG decoder: the inverse DCT of one block into its 8 x 8 place in a plane.
// Both forms give exactly the samples of jpeg_inverse_dct (baseline_jpeg.h) for every block; a
// block of its DC term alone is filled at once. The AVX2 form works in 32-bit lanes, which hold
// every value of the transform exactly while the coefficients and the first pass's values lie
// within +-32767 (every block of a stream of standard form; the largest output of one pass is
// 61214 times its largest input); a block outside that takes the portable form.

#include <algorithm>
#include <cstdint>

namespace tervix::rawdec {

// Every sample of a block whose coefficients other than its DC term are 0: each column's first
// pass gives (dc x 8192 + 1024) >> 11 or 0, each row's second pass that times 8192, rounded.
inline std::uint8_t jpeg_dc_only_sample(std::int32_t dc) {
    const std::int64_t v = (std::int64_t{dc} * 8192 + 1024) >> 11;
    return static_cast<std::uint8_t>(std::clamp<std::int64_t>(((v * 8192 + 131072) >> 18) + 128, 0, 255));
}

// The 64 dequantized coefficients (natural order, 32-byte aligned) to 8 rows of 8 samples, row
// r at out + r x stride; the coefficients are left all 0 for the next block.
using JpegBlockIdct = void (*)(std::int32_t* coefficients, std::uint8_t* out,
                               std::uint64_t stride);

void jpeg_block_idct_portable(std::int32_t* coefficients, std::uint8_t* out, std::uint64_t stride);
// Only on processors with AVX2.
void jpeg_block_idct_avx2(std::int32_t* coefficients, std::uint8_t* out, std::uint64_t stride);

// Which form a whole scan's blocks take (decode_baseline_rows).
enum class JpegIdctForm : std::uint8_t { Portable, Avx2 };

// Avx2 where the processor has it (base::cpu_has_avx2), else Portable.
JpegIdctForm jpeg_idct_form();

}  // namespace tervix::rawdec
