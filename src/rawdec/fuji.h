#pragma once
// The compressed RAF coding. A compressed section starts with a 16-byte big-endian header and a
// table of block sizes; the frame is cut into vertical blocks of block_size columns, each an
// independent bitstream coding all rows of its stripe, six rows (one strip) at a time. Inside a
// strip the samples are coded per colour line (six green, three red, three blue lines), even
// positions first and odd positions after them with a lag, each predicted from its neighbours and
// sent as an adaptive Golomb-style code chosen by the quantised local gradient. Lossy sections
// quantise the error with a step that may change every strip.
//
// read_fuji_compression_header recognises and checks the header; unpack_fuji_compressed decodes
// every block on the engine's pool and hands the frame's rows to a row sink. The sample coding
// (bit reader, contexts, the three per-sample operations) is exposed for tests and fuzzing.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "rawdec/develop_options.h"
#include "rawdec/frame.h"
#include "rawdec/rawdec_error.h"
#include "rawdec/value_lists.h"

namespace tervix::rawdec {

using FujiCompressionHeader = coding::FujiCompressedLayout;

inline constexpr RawdecReason kFujiCompressionNotRead = "a Fujifilm compression not read here";
inline constexpr RawdecReason kFujiRawTypeNotRead = "a Fujifilm raw type not read here";
inline constexpr RawdecReason kFujiHeaderDamaged = "a Fujifilm compression header";
inline constexpr RawdecReason kXTransWithoutPattern = "an X-Trans frame without its pattern";
inline constexpr RawdecReason kFujiBlocksPastSamples = "Fujifilm blocks past their samples";
inline constexpr RawdecReason kFujiCodePastRange = "a Fujifilm code past its range";
inline constexpr RawdecReason kFujiBlockEndsEarly = "a Fujifilm block that ends early";

// ---------------------------------------------------------------------------------------------
// Header and blocks
// ---------------------------------------------------------------------------------------------

// The header at `offset` (absolute; `length` bytes of samples), checked against the frame the
// container states. None: the samples do not start with "IS" (or fewer than 16 bytes are left),
// so the section is not compressed. Refusals: not here kFujiCompressionNotRead (coding flag 2 or
// more), kFujiRawTypeNotRead (raw type neither 0 nor 16), kXTransWithoutPattern; damaged
// kFujiHeaderDamaged (bits, block size, block count, strips or size off, tables past the file),
// kFujiBlocksPastSamples (blocks end past the section or the file).
std::expected<std::optional<FujiCompressionHeader>, RawdecError> read_fuji_compression_header(
    std::span<const std::uint8_t> file, std::uint64_t offset, std::uint64_t length,
    std::uint64_t width, std::uint64_t height, std::uint32_t bits,
    const std::optional<std::array<std::uint8_t, 36>>& pattern);

// Columns of block i: width - i x block_size clamped to 0..block_size.
std::uint64_t fuji_block_width(const FujiCompressionHeader& header, std::uint64_t i);

// Receives one decoded frame row (row index, width samples); called for different rows at once.
using FujiRowSink = std::function<void(std::uint64_t row, std::span<const std::uint16_t>)>;

// Decodes rows min(height, row_limit) of the frame, every block in parallel, and hands each row to
// the sink once, gathered from the blocks. Every block buffer is taken from the memory budget
// before any block starts. A frame of width 0 is damaged kFujiHeaderDamaged. Every block is
// decoded; when any fails, the error of the lowest-numbered failing block is the result unchanged
// (canceled when that block saw the cancel flag set) and the sink is not called.
std::expected<void, RawdecError> unpack_fuji_compressed(std::span<const std::uint8_t> file,
                                                        const FujiCompressionHeader& header,
                                                        std::uint64_t row_limit, CancelFlag cancel,
                                                        const FujiRowSink& sink);

// ---------------------------------------------------------------------------------------------
// One block
// ---------------------------------------------------------------------------------------------

// Decodes one block's coded bytes into out (block width x rows, row stride block_width; zero
// filled by the caller). main_tables holds the table of every base up to the section's largest;
// bases one byte per strip, empty for a lossless block. Damaged kFujiCodePastRange,
// kFujiBlockEndsEarly (more than 8 bytes fetched past the coded bytes); canceled when the flag is
// seen set at the start of a strip.
std::expected<void, RawdecError> decode_fuji_compressed(
    const FujiCompressionHeader& header, std::span<const FujiQuantTable> main_tables,
    std::span<const std::uint8_t> bases, std::span<const std::uint8_t> coded,
    std::uint64_t block_width, std::span<std::uint16_t> out, std::uint64_t rows, CancelFlag cancel);

// The main tables of bases 0 to the largest of q_bases (0 when empty).
std::vector<FujiQuantTable> fuji_main_tables(const FujiCompressionHeader& header);

// ---------------------------------------------------------------------------------------------
// Sample coding
// ---------------------------------------------------------------------------------------------

// The bit reader of one block: a 64-bit cache read from its top, refilled in whole bytes (8 at a
// time while 8 remain), bytes at or past the end reading 0; `fetched` runs on past the end. The
// coding refills before every read that leaves at most 56 bits cached; the reader refills only
// when a read needs more bits than it holds, which reads the same bits, and keeps where its last
// read began, from which the fetch position of the eager rule follows (fetched_by_rule).
struct FujiBitReader {
    std::span<const std::uint8_t> data;
    std::uint64_t fetched = 0;
    std::uint64_t cache = 0;  // valid bits at the top, the rest zero
    std::uint32_t held = 0;
    std::uint64_t last_read = 0;  // bit position where the last zero run or bit read began

    // Takes whole bytes until more than 56 bits are cached.
    void refill();
    // Zeros before the next 1 bit (which is consumed too); a run past length + 8 bytes stops
    // without a 1 bit.
    std::uint32_t zero_run();
    // The next n bits, n from 0 to 16.
    std::uint32_t bits(std::uint32_t n);
};

// The bytes the eager rule would have fetched by now: a refill at the start of the last read leaves
// the fetch position at that read's byte plus 8, and it never moves back.
std::uint64_t fetched_by_rule(const FujiBitReader& reader);
// True when more than 8 bytes past the block's end were fetched under the eager rule.
bool fuji_reader_overran(const FujiBitReader& reader);

// An adaptive context.
struct FujiContext {
    std::int32_t sum = 0;
    std::int32_t count = 0;
    bool operator==(const FujiContext&) const = default;
};

// The starting sum of a table's contexts: max(2, (total_values + 32) >> 6).
std::int32_t fuji_initial_sum(const FujiQuantTable& table);
// The Golomb width of a context: 0 when count >= sum, else the smallest d in 1..14 with
// count << d >= sum, else 15.
std::uint32_t fuji_code_width(const FujiContext& context);
// The code's signed error: code >> 1 for even codes, -(code >> 1) - 1 for odd ones.
std::int32_t fuji_code_error(std::uint32_t code);
// sum += |e|; at count 64 the sum is halved and count becomes 32; then count += 1.
void update_fuji_context(FujiContext& context, std::int32_t error);
// One code read with the context and table; damaged kFujiCodePastRange when not below
// total_values.
std::expected<std::uint32_t, RawdecError> read_fuji_code(FujiBitReader& reader,
                                                         const FujiContext& context,
                                                         const FujiQuantTable& table);
// The stored sample for prediction P and error e under the table (grad < 0 flips the sign).
std::uint16_t fuji_reconstruct(std::int32_t prediction, std::int32_t error, std::int32_t grad,
                               const FujiQuantTable& table);

}  // namespace tervix::rawdec
