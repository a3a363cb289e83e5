#pragma once
// Lossless JPEG (ITU T.81 process 14) as stored in DNG strips and tiles and in the maker formats:
// the stream parser with its Huffman tables, the sequential row decoder with its row sinks, the
// parallel decoder by restart intervals, the speculative parallel decoder of predictor-1 scans
// and the decoders of subsampled (sRAW and YCbCr) scans. Every decoder takes the stream's bytes
// and writes into a caller's buffer; none keeps state between calls.
//
// Samples are 16-bit values computed modulo 2^16 and never clamped to the stream's precision.
// The mosaic paths try decode_ljpeg_intervals, then decode_ljpeg_scan, then decode_ljpeg_rows;
// the first two answer "not applicable" (nothing written) for streams they do not take.

#include <array>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "rawdec/develop_options.h"
#include "rawdec/rawdec_error.h"

namespace tervix::rawdec {

// ---------------------------------------------------------------------------------------------
// Parsed stream
// ---------------------------------------------------------------------------------------------

// One frame and its first scan.
struct LjpegHeader {
    std::vector<std::uint64_t> table_selectors;  // Huffman slot per sample position, scan order
    std::uint64_t height = 0;                    // lines (MCU rows when subsampled)
    std::uint64_t width = 0;                     // samples per line (MCUs per row when subsampled)
    std::uint64_t components = 0;  // samples per pixel (per MCU when subsampled: H x V + 2)
    std::uint64_t restart_interval = 0;
    std::uint64_t h_sampling = 1;
    std::uint64_t v_sampling = 1;
    std::uint64_t data_offset = 0;  // first entropy-coded byte
    std::uint32_t precision = 0;    // 2..16
    std::uint32_t predictor = 0;    // 1..7
    std::uint32_t point_transform = 0;
    bool operator==(const LjpegHeader&) const = default;
};

// One entry of the 12-bit lookup, four bytes so that a table stays in the first-level cache. A
// code within the 12 bits has total_bits > 0 (the code and its extra bits, up to 27): when they
// all lie within the 12 bits, `difference` is the difference and `category` 0; otherwise
// `category` is the code's category (1..15), whose extra bits end the total_bits read, and
// `difference` 0. The category 16 (no extra bits) has the difference -32768, the same as 32768
// modulo 2^16. total_bits is 0 when the prefix starts a code of 13 to 16 bits or no code.
// The bit count comes first: it is what the decoding chain waits for.
struct LjpegLookupEntry {
    std::uint8_t total_bits = 0;
    std::uint8_t category = 0;
    std::int16_t difference = 0;
};

inline constexpr std::size_t kLjpegLookupBits = 12;

// One DHT table in decoding form.
struct LjpegHuffmanTable {
    std::vector<LjpegLookupEntry> lookup;  // 4096 entries, indexed by the next 12 bits
    std::vector<std::uint8_t> symbols;     // HUFFVAL in code order
    std::array<std::int32_t, 18> max_code{};
    std::array<std::int32_t, 18> value_offset{};
};

struct LjpegStream {
    LjpegHeader header;
    std::array<std::optional<LjpegHuffmanTable>, 4> tables;  // by DHT slot
};

// The markers up to the first scan. allow_subsampled only for the subsampled decoders.
std::expected<LjpegStream, RawdecError> parse_ljpeg(std::span<const std::uint8_t> data,
                                                    bool allow_subsampled);
// The header alone, subsampling refused / allowed.
std::expected<LjpegHeader, RawdecError> read_ljpeg_header(std::span<const std::uint8_t> data);
std::expected<LjpegHeader, RawdecError> read_ljpeg_header_subsampled(
    std::span<const std::uint8_t> data);
// Whether any filled table holds the symbol 16 (differences of 32768).
std::expected<bool, RawdecError> ljpeg_uses_ssss16(std::span<const std::uint8_t> data);

// ---------------------------------------------------------------------------------------------
// Row sinks of the sequential decoder: each receives every decoded line in order
// ---------------------------------------------------------------------------------------------

// A sink may offer storage for the next line (line_storage: room for n samples, or nullptr), into
// which the decoder then decodes the line and reports it with commit_line instead of put_line. A
// line that fails to decode may then have been partly written there. A sink that answers full()
// takes no further line: the decoder stops there, so that a stream declaring more lines than its
// destination holds costs no more than the destination (its lines after that are not read).

// Appends lines to a fixed buffer; a line that does not fit is cut, later lines dropped.
struct LjpegBufferSink {
    std::span<std::uint16_t> out;
    std::uint64_t length = 0;
    std::uint16_t* line_storage(std::uint64_t n);
    void commit_line(std::uint64_t n);
    void put_line(std::span<const std::uint16_t> line);
    bool full() const { return length >= out.size(); }
};

// Appends lines to a growable vector.
struct LjpegVectorSink {
    std::vector<std::uint16_t>* out = nullptr;
    void put_line(std::span<const std::uint16_t> line);
};

// Where a DNG tile lands: the crop window of the frame, the tile's position and width, and an
// optional linearisation table (sample s becomes table[min(s, size - 1)]).
struct LjpegTilePlacement {
    std::span<std::uint16_t> frame;  // window width x window height samples
    std::uint64_t window_top = 0;
    std::uint64_t window_left = 0;
    std::uint64_t window_width = 0;
    std::uint64_t window_height = 0;
    std::uint64_t tile_top = 0;
    std::uint64_t tile_left = 0;
    std::uint64_t tile_width = 0;  // samples per tile row
    std::span<const std::uint16_t> table;
    // Rows of the tile: the stream's samples past them belong to no row (they would land in the
    // tile below, which another thread may be decoding).
    std::uint64_t tile_height = std::numeric_limits<std::uint64_t>::max();

    // Whether tile row `row` is past the tile or below the window.
    bool past_rows(std::uint64_t row) const {
        return row >= tile_height || tile_top + row >= window_top + window_height;
    }
};

// The decoded samples as one stream cut into tile rows of the tile width.
struct LjpegTileSink {
    LjpegTilePlacement place;
    std::uint64_t column = 0;  // within the current tile row
    std::uint64_t row = 0;     // tile row
    void put_line(std::span<const std::uint16_t> line);
    bool full() const { return place.tile_width == 0 || place.past_rows(row); }
};

// Each JPEG line holds two image rows as groups (a, b, c, d): a, b to the upper, c, d to the
// lower row; JPEG line i becomes tile rows 2i and 2i + 1.
struct LjpegTwoRowTileSink {
    LjpegTilePlacement place;
    std::uint64_t line = 0;
    void put_line(std::span<const std::uint16_t> line);
    bool full() const { return place.past_rows(2 * line); }
};

// Sample n of the stream belongs to pixel n / 3 of rows `stride` pixels long; kept (through the
// table, clamped to its last entry) when inside the row and column limits.
struct LjpegLinearRowsSink {
    std::span<std::uint16_t> out;
    std::span<const std::uint16_t> table;
    std::uint64_t stride = 0;
    std::uint64_t row_limit = 0;
    std::uint64_t column_limit = 0;
    std::uint64_t count = 0;
    void put_line(std::span<const std::uint16_t> line);
    bool full() const {
        return count >= out.size() || stride == 0 || count / 3 / stride >= row_limit;
    }
};

// ---------------------------------------------------------------------------------------------
// Decoders
// ---------------------------------------------------------------------------------------------

// Any predictor, restart intervals of whole lines, 1..4 interleaved components; each decoded
// line goes to the sink. Lines handed to the sink stay written when a later line fails.
template <class Sink>
std::expected<LjpegHeader, RawdecError> decode_ljpeg_rows(std::span<const std::uint8_t> data,
                                                          CancelFlag cancel, Sink& sink);

extern template std::expected<LjpegHeader, RawdecError> decode_ljpeg_rows(
    std::span<const std::uint8_t>, CancelFlag, LjpegBufferSink&);
extern template std::expected<LjpegHeader, RawdecError> decode_ljpeg_rows(
    std::span<const std::uint8_t>, CancelFlag, LjpegVectorSink&);
extern template std::expected<LjpegHeader, RawdecError> decode_ljpeg_rows(
    std::span<const std::uint8_t>, CancelFlag, LjpegTileSink&);
extern template std::expected<LjpegHeader, RawdecError> decode_ljpeg_rows(
    std::span<const std::uint8_t>, CancelFlag, LjpegTwoRowTileSink&);
extern template std::expected<LjpegHeader, RawdecError> decode_ljpeg_rows(
    std::span<const std::uint8_t>, CancelFlag, LjpegLinearRowsSink&);

// The answer of the parallel decoders for a stream of another kind; nothing was written.
struct LjpegNotApplicable {
    bool operator==(const LjpegNotApplicable&) const = default;
};
using LjpegParallelResult =
    std::expected<std::variant<LjpegHeader, LjpegNotApplicable>, RawdecError>;

// Line y of the frame at [y x L, (y + 1) x L), L = width x components. Parallel by restart
// intervals; not applicable without whole-line intervals, with a point transform or when the
// markers are not all found.
LjpegParallelResult decode_ljpeg_intervals(std::span<const std::uint8_t> data,
                                           std::span<std::uint16_t> output, CancelFlag cancel);

// Speculative parallel decode of a predictor-1 scan without restarts or point transform; not
// applicable otherwise. The same samples as decode_ljpeg_rows. The output's storage serves as
// working room while the scan decodes: after a failure its contents are unspecified.
LjpegParallelResult decode_ljpeg_scan(std::span<const std::uint8_t> data,
                                      std::span<std::uint16_t> output, CancelFlag cancel);

// The smallest p < n dividing n with selectors[j] == selectors[j mod p]; n when none.
std::uint64_t ljpeg_selector_period(std::span<const std::uint64_t> selectors);

// A subsampled scan's MCU rows appended to `out`, each MCU in decode order (sRAW prediction).
std::expected<LjpegHeader, RawdecError> decode_ljpeg_subsampled(std::span<const std::uint8_t> data,
                                                                std::vector<std::uint16_t>& out);

// Geometry of a YCbCr tile converted to RGB.
struct LjpegYccTile {
    std::uint64_t h_sampling = 0;  // Hc, Vc from the file's metadata
    std::uint64_t v_sampling = 0;
    std::uint64_t mcu_row = 0;  // counter; grows by one per MCU row
    std::uint64_t row_limit = 0;
    std::uint64_t column_limit = 0;
    std::span<std::uint16_t> rgb;  // row_limit x column_limit x 3
};

// A subsampled YCbCr tile decoded and converted to RGB in one pass. A stream whose sampling
// differs from the tile's is refused as not developed here.
std::expected<LjpegHeader, RawdecError> decode_ljpeg_subsampled_ycc(
    std::span<const std::uint8_t> data, LjpegYccTile& tile);

}  // namespace tervix::rawdec
