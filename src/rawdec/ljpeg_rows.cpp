// The sequential lossless JPEG decoder: lines in order, each handed to a row sink.
#include <algorithm>
#include <array>
#include <vector>

#include "rawdec/ljpeg.h"
#include "rawdec/ljpeg_bits.h"
#include "rawdec/ljpeg_lines.h"

namespace tervix::rawdec {

namespace {

using Bytes = std::span<const std::uint8_t>;
using Tables = std::array<const LjpegHuffmanTable*, 4>;

// Pixels 1.. of a line predicted from Ra alone (the first line of an interval, or predictor 1).
void decode_ra_line(LjpegBitReader& reader, const Tables& tables, std::uint64_t width,
                    std::uint64_t comps, std::uint16_t* cur, LjpegFault& fault) {
    if (comps == 2) {
        const LjpegHuffmanTable& t0 = *tables[0];
        const LjpegHuffmanTable& t1 = *tables[1];
        std::uint32_t a0 = cur[0];
        std::uint32_t a1 = cur[1];
        for (std::uint64_t x = 1; x < width; ++x) {
            a0 = (a0 + static_cast<std::uint32_t>(next_ljpeg_difference(reader, t0, fault))) &
                 0xFFFF;
            cur[2 * x] = static_cast<std::uint16_t>(a0);
            a1 = (a1 + static_cast<std::uint32_t>(next_ljpeg_difference(reader, t1, fault))) &
                 0xFFFF;
            cur[2 * x + 1] = static_cast<std::uint16_t>(a1);
        }
        return;
    }
    for (std::uint64_t i = comps; i < width * comps; i += comps) {
        for (std::uint64_t c = 0; c < comps; ++c) {
            const std::int32_t d = next_ljpeg_difference(reader, *tables[c], fault);
            cur[i + c] =
                static_cast<std::uint16_t>(static_cast<std::int32_t>(cur[i + c - comps]) + d);
        }
    }
}

// Pixels 1.. of a line with a two-dimensional predictor (2..7).
template <std::uint32_t Predictor>
void decode_2d_line(LjpegBitReader& reader, const Tables& tables, std::uint64_t width,
                    std::uint64_t comps, std::uint16_t* cur, const std::uint16_t* prev,
                    LjpegFault& fault) {
    for (std::uint64_t i = comps; i < width * comps; i += comps) {
        for (std::uint64_t c = 0; c < comps; ++c) {
            const std::int32_t d = next_ljpeg_difference(reader, *tables[c], fault);
            const std::int32_t ra = cur[i + c - comps];
            const std::int32_t rb = prev[i + c];
            const std::int32_t rc = prev[i + c - comps];
            std::int32_t p = 0;
            if constexpr (Predictor == 2) p = rb;
            if constexpr (Predictor == 3) p = rc;
            if constexpr (Predictor == 4) p = ra + rb - rc;
            if constexpr (Predictor == 5) p = ra + ((rb - rc) >> 1);
            if constexpr (Predictor == 6) p = rb + ((ra - rc) >> 1);
            if constexpr (Predictor == 7) p = (ra + rb) >> 1;
            cur[i + c] = static_cast<std::uint16_t>(p + d);
        }
    }
}

void decode_rest_of_line(std::uint32_t predictor, bool fresh, LjpegBitReader& reader,
                         const Tables& tables, std::uint64_t width, std::uint64_t comps,
                         std::uint16_t* cur, const std::uint16_t* prev, LjpegFault& fault) {
    if (fresh || predictor == 1) return decode_ra_line(reader, tables, width, comps, cur, fault);
    switch (predictor) {
        case 2:
            return decode_2d_line<2>(reader, tables, width, comps, cur, prev, fault);
        case 3:
            return decode_2d_line<3>(reader, tables, width, comps, cur, prev, fault);
        case 4:
            return decode_2d_line<4>(reader, tables, width, comps, cur, prev, fault);
        case 5:
            return decode_2d_line<5>(reader, tables, width, comps, cur, prev, fault);
        case 6:
            return decode_2d_line<6>(reader, tables, width, comps, cur, prev, fault);
        default:
            return decode_2d_line<7>(reader, tables, width, comps, cur, prev, fault);
    }
}

}  // namespace

template <class Sink>
std::expected<void, RawdecError> decode_ljpeg_lines(
    const LjpegStream& stream, Bytes data, std::uint64_t start_byte, std::uint64_t first_line,
    std::uint64_t end_line, std::uint64_t lines_per_interval, CancelFlag cancel, Sink& sink) {
    const LjpegHeader& h = stream.header;
    const std::uint64_t comps = h.components;
    const std::uint64_t line_length = h.width * comps;
    Tables tables{};
    for (std::uint64_t c = 0; c < comps; ++c) tables[c] = &*stream.tables[h.table_selectors[c]];
    std::vector<std::uint16_t> line_a(line_length, 0);
    std::vector<std::uint16_t> line_b(line_length, 0);
    std::uint16_t* cur = line_a.data();
    std::uint16_t* prev = line_b.data();
    LjpegBitReader reader{data, start_byte};
    const std::int32_t initial = 1 << (h.precision - 1);
    std::uint64_t since_restart = 0;
    for (std::uint64_t y = first_line; y < end_line; ++y) {
        if (cancel_requested(cancel)) return std::unexpected(RawdecError::canceled());
        if (lines_per_interval != 0 && since_restart == lines_per_interval) {
            if (auto r = skip_ljpeg_restart_marker(reader); !r) return r;
            since_restart = 0;
        }
        std::swap(cur, prev);
        const bool fresh = since_restart == 0;
        LjpegFault fault = LjpegFault::None;
        for (std::uint64_t c = 0; c < comps; ++c) {
            const std::int32_t d = next_ljpeg_difference(reader, *tables[c], fault);
            const std::int32_t p = fresh ? initial : prev[c];
            cur[c] = static_cast<std::uint16_t>(p + d);
        }
        decode_rest_of_line(h.predictor, fresh, reader, tables, h.width, comps, cur, prev, fault);
        // A fault ends the decode before its line reaches the sink.
        if (fault != LjpegFault::None) return std::unexpected(ljpeg_fault_error(fault));
        sink.put_line(std::span<const std::uint16_t>(cur, line_length));
        ++since_restart;
    }
    return {};
}

template <class Sink>
std::expected<LjpegHeader, RawdecError> decode_ljpeg_rows(Bytes data, CancelFlag cancel,
                                                          Sink& sink) {
    auto stream = parse_ljpeg(data, false);
    if (!stream) return std::unexpected(stream.error());
    const LjpegHeader& h = stream->header;
    if (h.point_transform != 0) {
        return std::unexpected(RawdecError::not_here("a lossless point transform"));
    }
    if (h.restart_interval % h.width != 0) {
        return std::unexpected(RawdecError::not_here("a restart interval that is not whole lines"));
    }
    const std::uint64_t lines_per_interval = h.restart_interval / h.width;
    auto r = decode_ljpeg_lines(*stream, data, h.data_offset, 0, h.height, lines_per_interval,
                                cancel, sink);
    if (!r) return std::unexpected(r.error());
    return std::move(stream->header);
}

// ---------------------------------------------------------------------------------------------
// Sinks
// ---------------------------------------------------------------------------------------------

void LjpegBufferSink::put_line(std::span<const std::uint16_t> line) {
    const std::uint64_t n = std::min<std::uint64_t>(line.size(), out.size() - length);
    std::copy_n(line.begin(), n, out.begin() + static_cast<std::ptrdiff_t>(length));
    length += n;
}

void LjpegVectorSink::put_line(std::span<const std::uint16_t> line) {
    out->insert(out->end(), line.begin(), line.end());
}

void LjpegIntervalSink::put_line(std::span<const std::uint16_t> line) {
    std::copy(line.begin(), line.end(), slice.begin() + static_cast<std::ptrdiff_t>(offset));
    offset += line.size();
}

namespace {

// Writes a run of tile-row samples starting at tile column `column` of tile row `row`, clipped to
// the crop window and mapped through the table.
template <class Sample>
void place_tile_run(const LjpegTilePlacement& p, std::uint64_t row, std::uint64_t column,
                    std::uint64_t count, Sample&& sample) {
    const std::uint64_t frame_row = p.tile_top + row;
    if (frame_row < p.window_top || frame_row - p.window_top >= p.window_height) return;
    std::uint16_t* dst = p.frame.data() + (frame_row - p.window_top) * p.window_width;
    const std::uint64_t last = p.table.empty() ? 0 : p.table.size() - 1;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t x = p.tile_left + column + i;
        if (x < p.window_left || x - p.window_left >= p.window_width) continue;
        const std::uint16_t s = sample(i);
        dst[x - p.window_left] = p.table.empty() ? s : p.table[std::min<std::uint64_t>(s, last)];
    }
}

}  // namespace

void LjpegTileSink::put_line(std::span<const std::uint16_t> line) {
    if (place.tile_width == 0) return;
    std::uint64_t i = 0;
    while (i < line.size()) {
        const std::uint64_t n = std::min<std::uint64_t>(line.size() - i, place.tile_width - column);
        const std::uint16_t* run = line.data() + i;
        place_tile_run(place, row, column, n, [run](std::uint64_t k) { return run[k]; });
        i += n;
        column += n;
        if (column == place.tile_width) {
            column = 0;
            ++row;
        }
    }
}

void LjpegTwoRowTileSink::put_line(std::span<const std::uint16_t> samples) {
    const std::uint64_t groups = std::min<std::uint64_t>(place.tile_width / 2, samples.size() / 4);
    const std::uint16_t* s = samples.data();
    // Sample k of the upper row is a (k even) or b of group k / 2; the lower row takes c and d.
    place_tile_run(place, 2 * line, 0, 2 * groups,
                   [s](std::uint64_t k) { return s[(k / 2) * 4 + k % 2]; });
    place_tile_run(place, 2 * line + 1, 0, 2 * groups,
                   [s](std::uint64_t k) { return s[(k / 2) * 4 + 2 + k % 2]; });
    ++line;
}

void LjpegLinearRowsSink::put_line(std::span<const std::uint16_t> line) {
    const std::uint64_t last = table.empty() ? 0 : table.size() - 1;
    for (const std::uint16_t s : line) {
        const std::uint64_t pixel = count / 3;
        if (stride != 0 && pixel / stride < row_limit && pixel % stride < column_limit &&
            count < out.size()) {
            out[count] = table.empty() ? s : table[std::min<std::uint64_t>(s, last)];
        }
        ++count;
    }
}

// ---------------------------------------------------------------------------------------------
// Instantiations
// ---------------------------------------------------------------------------------------------

template std::expected<void, RawdecError> decode_ljpeg_lines(const LjpegStream&, Bytes,
                                                             std::uint64_t, std::uint64_t,
                                                             std::uint64_t, std::uint64_t,
                                                             CancelFlag, LjpegIntervalSink&);
template std::expected<LjpegHeader, RawdecError> decode_ljpeg_rows(Bytes, CancelFlag,
                                                                   LjpegBufferSink&);
template std::expected<LjpegHeader, RawdecError> decode_ljpeg_rows(Bytes, CancelFlag,
                                                                   LjpegVectorSink&);
template std::expected<LjpegHeader, RawdecError> decode_ljpeg_rows(Bytes, CancelFlag,
                                                                   LjpegTileSink&);
template std::expected<LjpegHeader, RawdecError> decode_ljpeg_rows(Bytes, CancelFlag,
                                                                   LjpegTwoRowTileSink&);
template std::expected<LjpegHeader, RawdecError> decode_ljpeg_rows(Bytes, CancelFlag,
                                                                   LjpegLinearRowsSink&);

}  // namespace tervix::rawdec
