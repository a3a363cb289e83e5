#pragma once
// Inside the lossy DNG decoder: rows of a tile's Y, Cb and Cr samples to RGB samples through the
// three curves, in the fixed-point arithmetic of lossy_ycbcr_to_rgb (lossy_dng.h). The AVX2 form
// gives the same samples as the portable one for every input.

#include <array>
#include <cstdint>

#include "rawdec/helpers.h"

namespace tervix::rawdec {

// The three curves (red, green, blue), each with room for a four-byte read at its last entry.
struct LossyCurves {
    std::array<std::array<std::uint16_t, 258>, 3> curve{};
};

LossyCurves lossy_curves(const PlaneTable& red, const PlaneTable& green, const PlaneTable& blue);

// n pixels of one row: out[3x], out[3x + 1], out[3x + 2] from y[x], cb[x] and cr[x].
using LossyYccRow = void (*)(const std::uint8_t* y, const std::uint8_t* cb, const std::uint8_t* cr,
                             std::uint64_t n, const LossyCurves& curves, std::uint16_t* out);

void lossy_ycc_row_portable(const std::uint8_t* y, const std::uint8_t* cb, const std::uint8_t* cr,
                            std::uint64_t n, const LossyCurves& curves, std::uint16_t* out);
// Only on processors with AVX2.
void lossy_ycc_row_avx2(const std::uint8_t* y, const std::uint8_t* cb, const std::uint8_t* cr,
                        std::uint64_t n, const LossyCurves& curves, std::uint16_t* out);

// The AVX2 form where the processor has it (base::cpu_has_avx2), else the portable one.
LossyYccRow lossy_ycc_row();

}  // namespace tervix::rawdec
