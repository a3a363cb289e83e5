#pragma once
// The Canon CRW compressed samples: blocks of 64 Huffman-coded differences (one of three table
// sets), a carry of each block's first difference into the next, per-row bases restarting at
// 512 by column parity, the optional two low bits per sample and the 2672-wide bodies' offset.
// Large frames decode by a speculative parallel chunk decoder whose result equals the serial
// decode or falls back to it; the serial decode is the reference.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "rawdec/develop_options.h"
#include "rawdec/frame.h"
#include "rawdec/helpers.h"
#include "rawdec/rawdec_error.h"

namespace tervix::rawdec {

inline constexpr std::uint64_t kCrwSkippedBytes = 514;
inline constexpr std::uint64_t kCrwBlockSamples = 64;

// The two tables of a set: codes per length 1..16 and the symbols in code order.
struct CrwTableSpec {
    std::array<std::uint8_t, 16> counts{};
    std::span<const std::uint8_t> symbols;
};
// Set 0, 1 or 2: the first-coefficient table and the later-coefficient table.
std::array<CrwTableSpec, 2> crw_table_set(std::uint64_t set);

// The canonical codes of a table (shortest length first, in symbol order).
std::vector<coding::PrefixCode> crw_codes(const CrwTableSpec& spec);

// The lookups of a set, from the memory budget.
struct CrwLookups {
    PrefixCodeTable first;
    PrefixCodeTable later;
};
std::expected<CrwLookups, RawdecError> build_crw_lookups(std::uint64_t set);

// The coded bytes with every 0x00 that follows a 0xFF dropped.
std::vector<std::uint8_t> unstuff_crw(std::span<const std::uint8_t> coded);

// The differences of `blocks` blocks, 64 each in block order, before the first-coefficient carry.
// Serial: damaged "a CRW code outside its table", or "CRW samples that end early" when the
// reader fetched more than 8 bytes past the data. `unstuffed` is unstuff_crw's result.
std::expected<std::vector<std::int16_t>, RawdecError> decode_crw_serial(
    std::span<const std::uint8_t> unstuffed, const CrwLookups& lookups, std::uint64_t blocks);
// The same with the reader's fetches followed on every block, where the serial decode follows
// them only near the end of the data: the reference it must equal.
std::expected<std::vector<std::int16_t>, RawdecError> decode_crw_serial_followed(
    std::span<const std::uint8_t> unstuffed, const CrwLookups& lookups, std::uint64_t blocks);
// The same by speculative chunks of `chunk_bytes` on the pool; none whenever it cannot show the
// result equals the serial one (the caller then decodes serially).
std::optional<std::vector<std::int16_t>> decode_crw_blocks_parallel(
    std::span<const std::uint8_t> unstuffed, const CrwLookups& lookups, std::uint64_t blocks,
    std::uint64_t chunk_bytes);
// The chunk size for a coded length: about four chunks per worker, never below 64 KiB.
std::uint64_t crw_chunk_bytes(std::uint64_t coded_length);

// Receives finished row r (width samples); rows arrive from several threads, each once.
using CrwRowStore = std::function<void(std::uint64_t row, std::span<const std::uint16_t>)>;

// The rows below `rows` of a frame coded CanonCrw in `piece` (the tag's whole data), finished
// with the carry, bases, low bits and width flag. Damaged "CRW samples that end early", "a CRW
// code outside its table"; canceled when the flag is set before the decode.
std::expected<void, RawdecError> unpack_crw(std::span<const std::uint8_t> piece,
                                            std::uint64_t width, std::uint64_t rows,
                                            const coding::CanonCrw& coding, CancelFlag cancel,
                                            const CrwRowStore& store);

}  // namespace tervix::rawdec
