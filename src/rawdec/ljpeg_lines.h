#pragma once
// Inside the lossless JPEG decoders: the loop over a line's pixels, shared by every decoder, the
// line loop of the sequential decoder over a parsed stream, shared by decode_ljpeg_rows and the
// restart-interval decoder, the sink of one interval, and the table of line decoders with the
// BMI2 instructions.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <type_traits>
#include <utility>

#include "rawdec/ljpeg.h"
#include "rawdec/ljpeg_bits.h"

namespace tervix::rawdec {

// The Huffman table of each component of a line.
using LjpegLineTables = std::array<const LjpegHuffmanTable*, 4>;

// Pixels 1.. of a line of Comps interleaved components under one predictor (1 predicts from Ra
// alone, as does the first line of an interval), pixel 0 given; `prev` is the line above (read
// by the predictors 2..7 only). Bits is LjpegLocalBits or LjpegBufferBits, kept in registers by
// the caller. The cache is topped up once per two components, for both of their codes at once.
// The first fault is kept in `fault`, and the line's samples are then meaningless.
template <std::uint32_t Predictor, std::size_t Comps, class Bits>
[[gnu::always_inline]] inline void decode_ljpeg_line_rest(Bits& bits, const LjpegLineTables& tables,
                                                          std::uint64_t width, std::uint16_t* cur,
                                                          const std::uint16_t* prev,
                                                          LjpegFault& fault) {
    std::array<std::int32_t, Comps> ra{};
    std::array<const LjpegLookupEntry*, Comps> lookup{};
    for (std::size_t c = 0; c < Comps; ++c) {
        ra[c] = cur[c];
        lookup[c] = tables[c]->lookup.data();
    }
    std::uint16_t* out = cur + Comps;
    std::uint16_t* const end = cur + width * Comps;
    // The line above, from the pixel above `out` (only the predictors 2..7 read it).
    const std::uint16_t* up = Predictor == 1 ? nullptr : prev + Comps;
    // One component of the pixel at `out`, its index a constant so that the components' tables
    // and predictions stay in registers.
    const auto sample = [&]<std::size_t C>(std::integral_constant<std::size_t, C>)
        __attribute__((always_inline)) {
        if constexpr (C % 2 == 0) {
            bits.ensure(C + 1 < Comps ? 2 * kLjpegEntryBits : kLjpegEntryBits);
        }
        const std::int32_t d = bits.counted_difference(*tables[C], lookup[C], fault);
        std::int32_t p = ra[C];
        if constexpr (Predictor != 1) {
            const std::int32_t a = ra[C];
            const std::int32_t b = up[C];
            const std::int32_t c =
                up[static_cast<std::ptrdiff_t>(C) - static_cast<std::ptrdiff_t>(Comps)];
            if constexpr (Predictor == 2) p = b;
            if constexpr (Predictor == 3) p = c;
            if constexpr (Predictor == 4) p = a + b - c;
            if constexpr (Predictor == 5) p = a + ((b - c) >> 1);
            if constexpr (Predictor == 6) p = b + ((a - c) >> 1);
            if constexpr (Predictor == 7) p = (a + b) >> 1;
        }
        ra[C] = (p + d) & 0xFFFF;
        out[C] = static_cast<std::uint16_t>(ra[C]);
    };
    [&]<std::size_t... C>(std::index_sequence<C...>) __attribute__((always_inline)) {
        while (out != end) {
            (sample(std::integral_constant<std::size_t, C>{}), ...);
            out += Comps;
            if constexpr (Predictor != 1) up += Comps;
        }
    }
    (std::make_index_sequence<Comps>{});
}

// Writes line u of an interval at u x line length into the interval's slice of the output.
struct LjpegIntervalSink {
    std::span<std::uint16_t> slice;
    std::uint64_t offset = 0;
    std::uint16_t* line_storage(std::uint64_t n);
    void commit_line(std::uint64_t n);
    void put_line(std::span<const std::uint16_t> line);
};

// Whether the line loops run their BMI2 build on a processor that has the instructions (the
// default) or their plain build; both give the same samples. Tests compare the two on the same
// bytes. Not for use while a decode runs.
void use_ljpeg_bmi2_lines(bool on);

// Decodes lines [first_line, end_line) from the byte start_byte; the first line is predicted as
// the first after a restart. A restart marker is expected every lines_per_interval lines (never
// when 0). The stream's point transform and interval were checked by the caller.
template <class Sink>
std::expected<void, RawdecError> decode_ljpeg_lines(
    const LjpegStream& stream, std::span<const std::uint8_t> data, std::uint64_t start_byte,
    std::uint64_t first_line, std::uint64_t end_line, std::uint64_t lines_per_interval,
    CancelFlag cancel, Sink& sink);

extern template std::expected<void, RawdecError> decode_ljpeg_lines(const LjpegStream&,
                                                                    std::span<const std::uint8_t>,
                                                                    std::uint64_t, std::uint64_t,
                                                                    std::uint64_t, std::uint64_t,
                                                                    CancelFlag, LjpegIntervalSink&);

// One line's decoder for a predictor and component count, and the table of them by predictor
// (1..7) and component count (1..4), unused slots null.
using LjpegLineFn = void (*)(LjpegBitReader&, const LjpegLineTables&, std::uint64_t, std::uint16_t*,
                             const std::uint16_t*, LjpegFault&);
using LjpegLineFunctions = std::array<std::array<LjpegLineFn, 5>, 8>;
// The line decoders with the BMI2 shifts and bit fields (ljpeg_rows_bmi2.cpp), for processors that
// have them.
const LjpegLineFunctions& ljpeg_bmi2_line_functions();

}  // namespace tervix::rawdec
