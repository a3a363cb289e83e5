#pragma once
// The maker Huffman difference decoders: Nikon NEF and Pentax PEF frames store their mosaic as one
// long bit stream of Huffman-coded differences (most significant bit first, no markers, no byte
// stuffing). These decoders turn such a stream into signed differences; the format decoders build
// the tables, choose how many differences to ask for and turn them into samples.
//
// Two variants: Nikon (a table symbol holds the category in its low four bits and the number of
// low bits not sent in its high four; signed 16-bit differences; one table, or two switching at a
// difference index) and Pentax (the symbol is the number of difference bits, 0 to 16; signed
// 32-bit differences; one table). Each has a sequential decoder and a parallel one that cuts the
// stream into chunks, decodes every chunk speculatively from its nominal start on the pool and
// stitches them together where the speculative decode falls into step with the true code
// boundaries. The parallel result is always exactly the sequential one: whenever stitching meets
// anything unexpected it runs the sequential decoder over the whole stream instead.
//
// Bytes at or past the end of the data read as 0; the window is refilled to at least 57 bits
// before each code, enough for the code and its extra bits. A decode fails with "a Huffman stream
// that ends early" once more than 8 x length + 64 bits are consumed, or when more than 8 x length
// bits are consumed once all differences are decoded; both paths apply that rule.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "rawdec/helpers.h"
#include "rawdec/rawdec_error.h"

namespace tervix::rawdec {

inline constexpr RawdecReason kHuffmanCodeNotInTable = "a Huffman code not in its table";
inline constexpr RawdecReason kHuffmanStreamEndsEarly = "a Huffman stream that ends early";
inline constexpr RawdecReason kPentaxDifferenceTooLong = "a Pentax difference longer than 16 bits";
inline constexpr RawdecReason kNikonShiftPastCategory = "a Nikon Huffman shift past its category";

// A code table in lookup form: 2^bits entries (symbol, code length; length 0 = no code), indexed
// by the next `bits` bits. Built by build_prefix_code_table.
using MakerHuffmanTable = PrefixCodeTable;

// One element of a table list: the table that decodes differences from index `first` on. A list
// is ordered by `first` and its first element has `first` 0; the table for difference i is that
// of the last element whose `first` is at most i. The caller owns the tables.
struct HuffmanTableSwitch {
    std::uint64_t first = 0;
    const MakerHuffmanTable* table = nullptr;
};

// What the speculative decode of one chunk found: the start of each of its first 4096 codes
// (absolute bit positions, after its last restart), the differences of all its codes after that
// restart, and the position just after its last code.
template <class Difference>
struct SpeculativeChunk {
    std::vector<std::uint64_t> checkpoints;
    std::vector<Difference> differences;
    std::uint64_t end = 0;
};

inline constexpr std::size_t kChunkCheckpoints = 4096;
inline constexpr std::uint64_t kMinHuffmanChunkBytes = 65536;

// Differences as a decode left them: runs in stream order, each a slice of one of the owned
// buffers (a run's first index is the sum of the counts before it). The parallel decode joins
// its chunks' results this way rather than copying them into one list.
template <class Difference>
struct DifferenceRuns {
    struct Run {
        std::uint64_t first = 0;
        const Difference* data = nullptr;
        std::uint64_t count = 0;
    };
    std::vector<std::vector<Difference>> buffers;
    std::vector<Run> runs;

    std::uint64_t size() const { return runs.empty() ? 0 : runs.back().first + runs.back().count; }
};

// The runs as one list, copied in parallel.
std::vector<std::int16_t> flatten_differences(const DifferenceRuns<std::int16_t>& runs);
std::vector<std::int32_t> flatten_differences(const DifferenceRuns<std::int32_t>& runs);

// The chunk size the format decoders ask for: max(length / (4 x pool threads), 65536) bytes; on a
// pool of one thread the whole stream (decoded sequentially).
std::uint64_t maker_huffman_chunk_bytes(std::uint64_t length);

// Sequential decodes: exactly `count` differences or the first failure (the damaged reasons
// above). An empty Nikon table list with a count above 0 is refused as a code not in its table.
std::expected<std::vector<std::int32_t>, RawdecError> decode_pentax_differences(
    std::span<const std::uint8_t> data, const MakerHuffmanTable& table, std::uint64_t count);
std::expected<std::vector<std::int16_t>, RawdecError> decode_nikon_differences(
    std::span<const std::uint8_t> data, std::span<const HuffmanTableSwitch> tables,
    std::uint64_t count);

// Parallel decodes in chunks of max(chunk_bytes, 64) bytes; a stream of one chunk is decoded
// sequentially. Same result as the sequential decodes.
std::expected<std::vector<std::int16_t>, RawdecError> decode_nikon_differences_parallel(
    std::span<const std::uint8_t> data, std::span<const HuffmanTableSwitch> tables,
    std::uint64_t count, std::uint64_t chunk_bytes);
std::expected<std::vector<std::int32_t>, RawdecError> decode_pentax_differences_parallel(
    std::span<const std::uint8_t> data, const MakerHuffmanTable& table, std::uint64_t count,
    std::uint64_t chunk_bytes);

// The same decodes as runs, for the format decoders: the chunks' differences stay where their
// threads decoded them. A pool of one thread, or a stream of one chunk, decodes sequentially.
std::expected<DifferenceRuns<std::int16_t>, RawdecError> decode_nikon_difference_runs(
    std::span<const std::uint8_t> data, std::span<const HuffmanTableSwitch> tables,
    std::uint64_t count, std::uint64_t chunk_bytes);
std::expected<DifferenceRuns<std::int32_t>, RawdecError> decode_pentax_difference_runs(
    std::span<const std::uint8_t> data, const MakerHuffmanTable& table, std::uint64_t count,
    std::uint64_t chunk_bytes);

// The speculative decode of chunk `k` of `chunks` (chunk_bytes each, the last running to the end
// of the data) with one table. Never fails: a code it cannot decode restarts it one bit later.
SpeculativeChunk<std::int16_t> decode_nikon_chunk(std::span<const std::uint8_t> data,
                                                  std::uint64_t k, std::uint64_t chunk_bytes,
                                                  std::uint64_t chunks, std::uint64_t count,
                                                  const MakerHuffmanTable& table);
SpeculativeChunk<std::int32_t> decode_pentax_chunk(std::span<const std::uint8_t> data,
                                                   std::uint64_t k, std::uint64_t chunk_bytes,
                                                   std::uint64_t chunks, std::uint64_t count,
                                                   const MakerHuffmanTable& table);

}  // namespace tervix::rawdec

namespace tervix::rawdec {

struct MosaicSink;

// Samples from the differences of a two-column predictor, rows of `width` in row order: each row
// parity keeps two running values, started from starts[2 x parity + column] and moved by the
// differences of columns 0 and 1 of its rows; within a row the two running values go on from
// there, column x moving the value of x mod 2. Each sample is its running value clamped to
// 0..maximum (the running value itself is never clamped). The rows inside the sink's window are
// rebuilt in parallel and stored through it.
void store_predicted_rows(const DifferenceRuns<std::int16_t>& differences, std::uint64_t width,
                          std::uint64_t rows, const std::array<std::int64_t, 4>& starts,
                          std::uint32_t maximum, const MosaicSink& sink);
void store_predicted_rows(const DifferenceRuns<std::int32_t>& differences, std::uint64_t width,
                          std::uint64_t rows, const std::array<std::int64_t, 4>& starts,
                          std::uint32_t maximum, const MosaicSink& sink);

}  // namespace tervix::rawdec
