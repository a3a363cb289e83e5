// The sequential lossless JPEG decoder's line decoders with the BMI2 shifts and bit fields, which
// take one instruction where the plain ones take two or three (a shift by a register count also
// writes the flags); in a file of their own, as each is the whole line loop inlined.
#include <array>
#include <cstdint>

#include "rawdec/ljpeg_bits.h"
#include "rawdec/ljpeg_lines.h"

namespace tervix::rawdec {

namespace {

template <std::uint32_t Predictor, std::size_t Comps>
__attribute__((target("bmi2"), flatten)) void decode_line_bmi2(
    LjpegBitReader& reader, const LjpegLineTables& tables, std::uint64_t width, std::uint16_t* cur,
    const std::uint16_t* prev, LjpegFault& fault) {
    LjpegLocalBits bits(reader);
    decode_ljpeg_line_rest<Predictor, Comps>(bits, tables, width, cur, prev, fault);
    bits.store(reader);
}

template <std::uint32_t Predictor>
constexpr std::array<LjpegLineFn, 5> bmi2_line_functions() {
    return {nullptr, &decode_line_bmi2<Predictor, 1>, &decode_line_bmi2<Predictor, 2>,
            &decode_line_bmi2<Predictor, 3>, &decode_line_bmi2<Predictor, 4>};
}

}  // namespace

const LjpegLineFunctions& ljpeg_bmi2_line_functions() {
    static constexpr LjpegLineFunctions kBmi2 = {
        std::array<LjpegLineFn, 5>{}, bmi2_line_functions<1>(), bmi2_line_functions<2>(),
        bmi2_line_functions<3>(),     bmi2_line_functions<4>(), bmi2_line_functions<5>(),
        bmi2_line_functions<6>(),     bmi2_line_functions<7>()};
    return kBmi2;
}

}  // namespace tervix::rawdec
