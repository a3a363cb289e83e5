// The sequential lossless JPEG decoder: lines in order, each handed to a row sink.
#include <algorithm>
#include <array>
#include <atomic>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/cpu.h"
#include "rawdec/ljpeg.h"
#include "rawdec/ljpeg_bits.h"
#include "rawdec/ljpeg_lines.h"

namespace tervix::rawdec {

namespace {

using Bytes = std::span<const std::uint8_t>;
using Tables = LjpegLineTables;

// Works on a local copy of the reader's state and stores it back at the end; without the store the
// next line would start from the old bit position. Pixel 0 must already be in cur.
template <std::uint32_t Predictor, std::size_t Comps>
void decode_line(LjpegBitReader& reader, const Tables& tables, std::uint64_t width,
                 std::uint16_t* cur, const std::uint16_t* prev, LjpegFault& fault) {
    LjpegLocalBits bits(reader);
    decode_ljpeg_line_rest<Predictor, Comps>(bits, tables, width, cur, prev, fault);
    bits.store(reader);
}

using LineFunctions = LjpegLineFunctions;

template <std::uint32_t Predictor>
constexpr std::array<LjpegLineFn, 5> line_functions() {
    // The null first slot lets the component count serve directly as the index.
    return {nullptr, &decode_line<Predictor, 1>, &decode_line<Predictor, 2>,
            &decode_line<Predictor, 3>, &decode_line<Predictor, 4>};
}

constexpr LineFunctions plain_line_table() {
    return {std::array<LjpegLineFn, 5>{}, line_functions<1>(), line_functions<2>(),
            line_functions<3>(),          line_functions<4>(), line_functions<5>(),
            line_functions<6>(),          line_functions<7>()};
}

// Relaxed access is enough, as the flag publishes no other data.
std::atomic<bool> bmi2_lines_wanted{true};

// The line decoder of each predictor (1..7) and component count (1..4), chosen once per line,
// for this processor.
const LineFunctions& line_function_table() {
    // The processor is asked once per process, but the flag is read on each call, so a change
    // applies from the next call of decode_ljpeg_lines, which fetches the table once before its
    // loop.
    static constexpr LineFunctions kPlain = plain_line_table();
    static const bool bmi2 = base::cpu_has_bmi2();
    return bmi2 && bmi2_lines_wanted.load(std::memory_order_relaxed) ? ljpeg_bmi2_line_functions()
                                                                     : kPlain;
}

}  // namespace

void use_ljpeg_bmi2_lines(bool on) {
    bmi2_lines_wanted.store(on, std::memory_order_relaxed);
}

// Pixel 0 of each line is decoded here and the rest by the chosen line function, both advancing
// the same reader. The sink's optional members are detected at compile time: full ends the decode
// early, and line_storage avoids a copy; put_line takes a finished line otherwise.
template <class Sink>
std::expected<void, RawdecError> decode_ljpeg_lines(
    const LjpegStream& stream, Bytes data, std::uint64_t start_byte, std::uint64_t first_line,
    std::uint64_t end_line, std::uint64_t lines_per_interval, CancelFlag cancel, Sink& sink) {
    const LjpegHeader& h = stream.header;
    const std::uint64_t comps = h.components;
    const std::uint64_t line_length = h.width * comps;
    Tables tables{};
    // The array has four places, which suffices because both callers parse without subsampling,
    // where a frame has at most four components. read_scan has checked that each selected table
    // exists.
    for (std::uint64_t c = 0; c < comps; ++c) tables[c] = &*stream.tables[h.table_selectors[c]];
    // Lines are decoded into the sink's own storage where it offers some (the previous line stays
    // in place for the prediction), else into the two scratch lines, which take turns.
    // (The first line follows a restart and reads no previous line.)
    std::vector<std::uint16_t> line_a;
    std::vector<std::uint16_t> line_b;
    const LineFunctions& line_functions = line_function_table();
    const std::uint16_t* prev = nullptr;
    LjpegBitReader reader{data, start_byte};
    // Half the sample range, the prediction for the first pixel after a restart: 8192 at 14 bits.
    // The callers have ruled out a point transform, which would otherwise shift it.
    const std::int32_t initial = 1 << (h.precision - 1);
    std::uint64_t since_restart = 0;
    for (std::uint64_t y = first_line; y < end_line; ++y) {
        // Stopping for a full sink is a success, and it comes before the restart marker is looked
        // for, so the rest of the data need not be intact.
        if constexpr (requires { sink.full(); }) {
            if (sink.full()) break;
        }
        if (cancel_requested(cancel)) return std::unexpected(RawdecError::canceled());
        if (lines_per_interval != 0 && since_restart == lines_per_interval) {
            if (auto r = skip_ljpeg_restart_marker(reader); !r) return r;
            since_restart = 0;
        }
        std::uint16_t* cur = nullptr;
        if constexpr (requires { sink.line_storage(line_length); }) {
            cur = sink.line_storage(line_length);
        }
        const bool direct = cur != nullptr;
        if (!direct) {
            // Allocated on first need, so a sink that stores every line itself costs no scratch
            // memory.
            if (line_a.empty()) {
                line_a.assign(line_length, 0);
                line_b.assign(line_length, 0);
            }
            // The new line must not overwrite the one it is predicted from. When prev is null or
            // lies in the sink's storage, line_a is free to use.
            cur = prev == line_a.data() ? line_b.data() : line_a.data();
        }
        const bool fresh = since_restart == 0;
        LjpegFault fault = LjpegFault::None;
        for (std::uint64_t c = 0; c < comps; ++c) {
            const std::int32_t d = next_ljpeg_difference(reader, *tables[c], fault);
            // The first pixel of a line is predicted from the pixel above whatever the scan's
            // predictor, or from the initial value after a restart. The cast wraps modulo 65536:
            // 65535 + 2 becomes 1.
            const std::int32_t p = fresh ? initial : prev[c];
            cur[c] = static_cast<std::uint16_t>(p + d);
        }
        // A line after a restart uses predictor 1, which never touches prev; on the first line of
        // the call prev is still null.
        line_functions[fresh ? 1 : h.predictor][comps](reader, tables, h.width, cur, prev, fault);
        // A fault ends the decode before its line reaches the sink.
        if (fault != LjpegFault::None) return std::unexpected(ljpeg_fault_error(fault));
        if constexpr (requires { sink.line_storage(line_length); }) {
            if (direct) {
                // The samples are already in place, so committing only moves the sink's write
                // position past them.
                sink.commit_line(line_length);
            } else {
                sink.put_line(std::span<const std::uint16_t>(cur, line_length));
            }
        } else {
            sink.put_line(std::span<const std::uint16_t>(cur, line_length));
        }
        // The pointer may lead into the sink's storage, so that storage must stay put and
        // unchanged until the next line is decoded.
        prev = cur;
        ++since_restart;
    }
    return {};
}

// Lines reach the sink as they are decoded, so after an error or a cancellation it may already
// hold the lines before it.
template <class Sink>
std::expected<LjpegHeader, RawdecError> decode_ljpeg_rows(Bytes data, CancelFlag cancel,
                                                          Sink& sink) {
    auto stream = parse_ljpeg(data, false);
    if (!stream) return std::unexpected(stream.error());
    const LjpegHeader& h = stream->header;
    if (h.point_transform != 0) {
        return std::unexpected(RawdecError::not_here("a lossless point transform"));
    }
    // Restarts are handled only between lines. An interval of 0 passes the test and yields 0 lines
    // per interval, meaning no markers; width 3000 with interval 6000 yields 2.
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

std::uint16_t* LjpegBufferSink::line_storage(std::uint64_t n) {
    // The subtraction cannot wrap: length grows only by amounts that fit, because put_line clips
    // and commit_line follows a successful line_storage. A null return for a line that no longer
    // fits sends it through scratch and put_line.
    return out.size() - length >= n ? out.data() + length : nullptr;
}

void LjpegBufferSink::commit_line(std::uint64_t n) {
    length += n;
}

void LjpegBufferSink::put_line(std::span<const std::uint16_t> line) {
    // Keeps the part of a line that fits; once the buffer is full, n is 0 and further lines are
    // dropped while decoding goes on.
    const std::uint64_t n = std::min<std::uint64_t>(line.size(), out.size() - length);
    std::copy_n(line.begin(), n, out.begin() + static_cast<std::ptrdiff_t>(length));
    length += n;
}

void LjpegVectorSink::put_line(std::span<const std::uint16_t> line) {
    out->insert(out->end(), line.begin(), line.end());
}

// The slice must have room for whole lines; decode_ljpeg_intervals cuts it to exactly the lines of
// the interval, so each line is decoded in place.
std::uint16_t* LjpegIntervalSink::line_storage(std::uint64_t n) {
    return slice.size() - offset >= n ? slice.data() + offset : nullptr;
}

void LjpegIntervalSink::commit_line(std::uint64_t n) {
    offset += n;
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
    // Rows above the window are left out before window_top is subtracted, as the unsigned
    // difference would wrap.
    const std::uint64_t frame_row = p.tile_top + row;
    if (frame_row < p.window_top || p.past_rows(row)) return;
    std::uint16_t* dst = p.frame.data() + (frame_row - p.window_top) * p.window_width;
    // Samples beyond the table take its last entry: with 4096 entries, sample 5000 reads entry
    // 4095. An empty table means samples are stored unmapped.
    const std::uint64_t last = p.table.empty() ? 0 : p.table.size() - 1;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t x = p.tile_left + column + i;
        // The left edge is tested first for the same unsigned reason. With window_left 100 and
        // window_width 50, columns 100 to 149 are written, at 0 to 49 of the row.
        if (x < p.window_left || x - p.window_left >= p.window_width) continue;
        const std::uint16_t s = sample(i);
        dst[x - p.window_left] = p.table.empty() ? s : p.table[std::min<std::uint64_t>(s, last)];
    }
}

}  // namespace

// Treats the lines as one run of samples and refolds it at the tile width, so the two widths may
// differ. With tile width 6 and lines of 9, the first line fills row 0 and three samples of row 1,
// and the next continues at column 3; row and column carry that position between calls.
void LjpegTileSink::put_line(std::span<const std::uint16_t> line) {
    // A zero width would make every run empty and the loop endless.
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
    // Both tile rows are a full tile width: sample k of the upper row is a (k even) or b of group
    // k / 2, the lower row takes c and d; a position the line does not reach (an odd width's last
    // lower sample, a short line) holds 0, placed like any other sample.
    const std::uint64_t n = samples.size();
    const std::uint16_t* s = samples.data();
    // Offset 0 selects a and b of each group of four for the upper row, 2 selects c and d for the
    // lower. At tile width 4 the upper row takes samples 0, 1, 4, 5 and the lower 2, 3, 6, 7.
    for (const std::uint64_t half : {std::uint64_t{0}, std::uint64_t{2}}) {
        place_tile_run(place, 2 * line + half / 2, 0, place.tile_width,
                       [s, n, half](std::uint64_t k) {
                           const std::uint64_t at = (k / 2) * 4 + half + k % 2;
                           return at < n ? s[at] : std::uint16_t{0};
                       });
    }
    // Counts lines of the stream, each of which covers two tile rows.
    ++line;
}

// The running count is both the position in the stream and the index into out, three samples to a
// pixel, so line boundaries do not matter here.
void LjpegLinearRowsSink::put_line(std::span<const std::uint16_t> line) {
    const std::uint64_t last = table.empty() ? 0 : table.size() - 1;
    for (const std::uint16_t s : line) {
        const std::uint64_t pixel = count / 3;
        // The zero test must come first, as it guards the divisions. With stride 4 and
        // column_limit 3, count 10 is pixel 3, column 3, and is not written.
        if (stride != 0 && pixel / stride < row_limit && pixel % stride < column_limit &&
            count < out.size()) {
            out[count] = table.empty() ? s : table[std::min<std::uint64_t>(s, last)];
        }
        // Skipped samples advance the count too, so their places in out keep their old contents
        // and later samples stay aligned.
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
// The template bodies are in this source file, so a sink type used from another one needs its own
// instantiation here to link.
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
