#pragma once
// The sample codings of Olympus ORF frames: the compressed stream (decoded bit-serially on one
// reader thread of its own, feeding the calling thread through a bounded channel), the three
// packed 12-bit layouts (10 samples per 16-byte block, rows of reversed 4-byte groups, interlaced
// strips), and the small table and order helpers that the ORF reader and other maker readers
// share. Every unpacker hands each decoded row, with its row number, to the caller's row store;
// rows the store does not want it simply drops.
//
// The stream's reader thread is the only thread the RAW code starts. It is joined before the
// call returns on every path (success, failure, cancel, an exception from the row store), and no
// exception leaves it: a fault in its body becomes the stream's own error.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <vector>

#include "rawdec/develop_options.h"
#include "rawdec/frame.h"
#include "rawdec/rawdec_error.h"

namespace tervix::rawdec {

inline constexpr RawdecReason kOrfStreamEndsEarly = "an ORF stream that ends early";
inline constexpr RawdecReason kOrfReaderFailed = "an ORF stream's reader failed";
inline constexpr RawdecReason kOrfReaderNotStarted = "an ORF stream's reader that could not start";
inline constexpr RawdecReason kOrfSamplesEndEarly = "ORF samples that end early";
inline constexpr RawdecReason kOrfRowsPastEnd = "ORF rows past the end of the file";

// The layouts of coding::OlympusCoded (its `kind`).
enum class OrfLayout : std::uint64_t { Stream = 0, Blocks10 = 1, Interlaced = 2, SwappedWords = 3 };

// Stored row `row` (0 = the first coded row), all its samples from column 0. Called from the
// calling thread (stream) or from pool workers, each row once; it may throw to stop the unpack.
using OrfRowStore = std::function<void(std::uint64_t row, std::span<const std::uint16_t>)>;

// ---------------------------------------------------------------------------------------------
// The compressed stream
// ---------------------------------------------------------------------------------------------

// Bits most significant first; bytes at or past the end read as 0 while the position runs on.
struct OrfBitReader {
    std::span<const std::uint8_t> data;
    std::uint64_t position = 0;  // bytes taken into the cache
    std::uint64_t cache = 0;     // the next bits at the top
    std::uint32_t valid = 0;     // valid bits at the top of the cache, 0 to 64

    // The next n bits (0 to 16).
    std::uint32_t read(std::uint32_t n);
    // Zero bits before the next one bit, looking at most 12 bits ahead: the zeros and the one are
    // consumed and their count returned (0 to 11); twelve zeros are consumed and give 12.
    std::uint32_t zeros_before_one();
    // position x 8 - valid.
    std::uint64_t bits_consumed() const { return position * 8 - valid; }
};

// One row: per column the coded difference shifted left by 2 plus its two low bits, under the
// per-parity adaptive bit counts (both carries start at zero). Advances the reader.
void decode_orf_row(OrfBitReader& reader, std::span<std::int32_t> row);

// The row decoder the reader thread runs (replaced by tests to inject faults).
using OrfRowDecoder = void (*)(OrfBitReader&, std::span<std::int32_t>);

// The strip's coded bytes from `data_offset` on (none past the strip), `rows` rows of `width`
// samples predicted from their west, north and north-west neighbours and stored in order.
// Canceled when the flag is seen set before a row; "an ORF stream that ends early" when a row
// needs more bits than the data holds (a row ending on the last bit passes). Rows stored before
// a failure stay stored.
std::expected<void, RawdecError> unpack_orf_stream(std::span<const std::uint8_t> strip,
                                                   std::uint64_t data_offset, std::uint64_t width,
                                                   std::uint64_t rows, CancelFlag cancel,
                                                   const OrfRowStore& store);
// The same over the coded bytes themselves, with the row decoder to run.
std::expected<void, RawdecError> read_orf_streams(std::span<const std::uint8_t> coded,
                                                  std::uint64_t rows, CancelFlag cancel,
                                                  std::uint64_t width, const OrfRowStore& store,
                                                  OrfRowDecoder decode = decode_orf_row);

// ---------------------------------------------------------------------------------------------
// Packed 12-bit layouts (rows in parallel on the engine's pool)
// ---------------------------------------------------------------------------------------------

// Rows of floor(W / 10) little-endian 16-byte blocks of ten samples; samples past the last whole
// block stay 0. "ORF samples that end early" before any row when the strip is short.
std::expected<void, RawdecError> unpack_orf_blocks10(std::span<const std::uint8_t> strip,
                                                     std::uint64_t width, std::uint64_t rows,
                                                     const OrfRowStore& store);
// Rows of floor(W x 3 / 2) bytes whose 4-byte groups are reversed, then 12-bit MSB-first.
std::expected<void, RawdecError> unpack_orf_swapped(std::span<const std::uint8_t> strip,
                                                    std::uint64_t width, std::uint64_t rows,
                                                    const OrfRowStore& store);
// Even rows first, odd rows from the first strip boundary after them, in strips of
// rows_per_strip 12-bit MSB-first rows at the pieces' offsets (their lengths are not read).
// "ORF rows past the end of the file" for the lowest row in a missing strip or past the file.
std::expected<void, RawdecError> unpack_orf_interlaced(std::span<const std::uint8_t> file,
                                                       std::span<const RawPiece> pieces,
                                                       std::uint64_t width, std::uint64_t height,
                                                       std::uint64_t rows,
                                                       std::uint64_t rows_per_strip,
                                                       const OrfRowStore& store);
// The stored row of frame row y: y / 2 for even rows, F + y / 2 for odd ones, F being
// ceil(ceil(height / 2) / rows_per_strip) x rows_per_strip.
std::uint64_t orf_interlaced_slot(std::uint64_t y, std::uint64_t height,
                                  std::uint64_t rows_per_strip);

// The ten samples of one block: (N >> 12j) & 0xFFF of the little-endian 128-bit block N.
void unpack_orf_block10(std::span<const std::uint8_t, 16> block, std::span<std::uint16_t, 10> out);

// ---------------------------------------------------------------------------------------------
// Helpers of the readers
// ---------------------------------------------------------------------------------------------

// Every whole group of four bytes reversed; the last (length mod 4) bytes copied unchanged.
std::vector<std::uint8_t> reverse_word_bytes(std::span<const std::uint8_t> row);

// Per position k in [first, end) of the 2 x 2 pattern (row order): red takes value 0, blue
// value 3, green value 1 when its pattern row holds red, else value 2.
std::vector<std::uint64_t> orf_values_by_cfa_position(const std::array<std::uint8_t, 4>& pattern,
                                                      const std::array<std::uint64_t, 4>& values,
                                                      std::uint64_t first, std::uint64_t end);

// [i >> shift for i = first .. last], empty when first > last.
std::vector<std::uint16_t> shifted_range_table(std::uint16_t first, std::uint16_t last,
                                               std::uint32_t shift);

// Entry i is the value at j = 2 (a + i) of the curve of slope 2^e on segment e (q_e to
// q_(e+1)), capped at 65535; b - a entries.
std::vector<std::uint16_t> knee_curve_table(const std::array<std::uint32_t, 6>& knots,
                                            std::uint64_t a, std::uint64_t b);

}  // namespace tervix::rawdec
