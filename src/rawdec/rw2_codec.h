#pragma once
// The sample codings of Panasonic RW2 frames: 16-bit words (RawFormat 0), 16-byte blocks of
// plain fields or of delta-coded samples (RawFormats 2 to 7, some with 16 KiB pages stored
// rotated), and tiles of four interleaved prefix-coded difference streams (RawFormat 8), with the
// table readers the RW2 reader uses to check RawFormat 8 frames. Rows and tiles decode in
// parallel on the engine's pool; every decoded row goes to the develop's mosaic sink.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "rawdec/develop.h"
#include "rawdec/frame.h"
#include "rawdec/rawdec_error.h"
#include "rawdec/tiff.h"

namespace tervix::rawdec {

inline constexpr RawdecReason kRw2PastEnd = "RW2 samples past the end of the file";
inline constexpr RawdecReason kRw2EndEarly = "RW2 samples that end early";
inline constexpr RawdecReason kRw2NoSamples = "no RW2 samples";
inline constexpr RawdecReason kRf8Code = "a RawFormat 8 code";
inline constexpr RawdecReason kRf8CodeNotInTable = "a RawFormat 8 code not in its table";
inline constexpr RawdecReason kRf8TileEndsEarly = "a RawFormat 8 tile that ends early";
inline constexpr RawdecReason kRf8LayoutNotRead = "a RawFormat 8 layout not read here";
inline constexpr RawdecReason kRf8CodeNotRead = "a RawFormat 8 code not read here";

// Bytes of a rotated page; logical byte q of a page is stored at (q + kRw2PageTurn) mod page.
inline constexpr std::uint64_t kRw2Page = 16384;
inline constexpr std::uint64_t kRw2PageTurn = 8184;

// Samples per 16-byte block of a block RawFormat at a depth; 0 for RawFormats 0, 8 and others.
std::uint32_t rw2_samples_per_block(std::uint32_t raw_format, std::uint32_t bits);
// True for RawFormats 2 to 5, whose pages are stored rotated.
bool rw2_rotated(std::uint32_t raw_format);

// The develop's unpack of a Panasonic frame: `rows` rows of `width` samples (RawFormat 8: tiles
// above the row limit `rows`). Damaged "no RW2 samples", "RW2 samples past the end of the file",
// "RW2 samples that end early", "a RawFormat 8 code" and the tile decoder's reasons; Canceled
// when the flag is seen set before a row or tile.
std::expected<void, RawdecError> unpack_rw2(std::span<const std::uint8_t> file,
                                            std::span<const RawPiece> pieces, std::uint64_t width,
                                            std::uint64_t rows,
                                            const coding::PanasonicCoded& coding,
                                            const MosaicSink& sink, CancelFlag cancel);

// ---------------------------------------------------------------------------------------------
// Blocks
// ---------------------------------------------------------------------------------------------

// Logical bytes 16n to 16n + 15 of the piece, each fetched from its rotated place when asked.
// The caller has checked that the piece holds them.
std::array<std::uint8_t, 16> fetch_rw2_block(std::span<const std::uint8_t> piece, std::uint64_t n,
                                             bool rotated);
// Bits k x bits .. k x bits + bits - 1 of the little-endian 128-bit block, k < count.
void decode_rw2_block_plain(std::span<const std::uint8_t, 16> block, std::uint32_t bits,
                            std::span<std::uint16_t> out);
// RawFormats 3 and 4: `out.size()` (14) samples from two parity predictors and shift selectors.
void decode_rw2_block_delta(std::span<const std::uint8_t, 16> block, std::span<std::uint16_t> out);
// RawFormat 6 at depth 12 (14 samples) or 14 (11 samples).
void decode_rw2_block_rf6(std::span<const std::uint8_t, 16> block, std::uint32_t bits,
                          std::span<std::uint16_t> out);

// ---------------------------------------------------------------------------------------------
// RawFormat 8 tiles and tables
// ---------------------------------------------------------------------------------------------

// 2^bits entries indexed by the next `bits` bits: (difference bits, code length), length 0 for a
// prefix that starts no code.
struct Rw2CodeTable {
    std::vector<std::array<std::uint8_t, 2>> entries;
    std::uint32_t bits = 0;
};
// Codes (length, code) in list order; none when empty or a length is outside 1..16 or a code
// does not fit its length. Shorter codes claim their entries first, list order among equals.
std::optional<Rw2CodeTable> build_rw2_code_table(
    std::span<const std::pair<std::uint32_t, std::uint32_t>> codes);

// The elements of a counted table tag (a little-endian u16 count, then little-endian elements of
// `size` bytes); none when the entry is missing, shorter than 2 bytes, outside the file or
// shorter than its count.
std::optional<std::vector<std::uint32_t>> read_rw2_blob(const TiffView& file,
                                                        std::span<const TiffEntry> entries,
                                                        std::uint16_t tag, std::uint32_t size);

// A RawFormat 8 frame's tiles (in piece order), their data ranges and its 17 codes.
struct Rw2Rf8Layout {
    std::vector<coding::PanasonicTile> tiles;
    std::vector<RawPiece> pieces;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> codes;
};
// Tables 64 and 65 and 68 to 72 of the first directory, checked: tiles even, non-empty, inside
// the frame, covering it exactly without overlap ("a RawFormat 8 layout not read here"); 17
// buildable codes and an all-zero table 65 ("a RawFormat 8 code not read here").
std::expected<Rw2Rf8Layout, RawdecError> read_rw2_rf8_layout(const TiffView& file,
                                                             std::span<const TiffEntry> entries,
                                                             std::uint64_t width,
                                                             std::uint64_t height);

// One tile of RawFormat 8 from its data: rows up to the row limit, stored through the sink.
std::expected<void, RawdecError> decode_rw2_tile(std::span<const std::uint8_t> data,
                                                 const coding::PanasonicTile& tile,
                                                 std::uint64_t row_limit, const Rw2CodeTable& table,
                                                 const MosaicSink& sink, CancelFlag cancel);

}  // namespace tervix::rawdec
