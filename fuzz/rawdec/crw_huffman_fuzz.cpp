// Fuzz target: the CRW Huffman blocks. Byte 0 chooses the table set (0-2) and, above it, the
// speculative chunk size (16 bytes and up); bytes 1-2 give the width (even, bounded) and byte 3 the
// rows; the rest is the coded stream. The serial decode must equal the one that follows the
// reader on every block, and the speculative chunk decode must give the serial result or step
// aside; the whole unpack of the same bytes (as a piece behind its skipped bytes) must store each
// row once.
#include <mutex>
#include <set>

#include "codec_fuzz.h"
#include "rawdec/crw_codec.h"

namespace {

using namespace tervix::rawdec;

constexpr std::uint64_t kMaxWidth = 1024;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    const std::uint64_t set = data[0] % 3;
    const std::uint64_t chunk = 16 * (1 + data[0] / 3);
    const std::uint64_t width = 2 * ((std::uint64_t{data[1]} << 8 | data[2]) % (kMaxWidth / 2) + 1);
    const std::uint64_t rows = data[3] % 64 + 1;
    return fuzzing::run_codec(data + 4, size - 4, [&](std::span<const std::uint8_t> coded) {
        const auto lookups = build_crw_lookups(set);
        fuzzing::require(lookups.has_value());
        const std::vector<std::uint8_t> clean = unstuff_crw(coded);
        const std::uint64_t blocks = (width * rows + 63) / 64;
        const auto serial = decode_crw_serial(clean, *lookups, blocks);
        const auto followed = decode_crw_serial_followed(clean, *lookups, blocks);
        fuzzing::require(serial.has_value() == followed.has_value());
        if (serial) {
            fuzzing::require(*serial == *followed);
        } else {
            fuzzing::require(serial.error() == followed.error());
        }
        const auto parallel = decode_crw_blocks_parallel(clean, *lookups, blocks, chunk);
        if (parallel) fuzzing::require(serial && *serial == *parallel);
        std::vector<std::uint8_t> piece(kCrwSkippedBytes, 1);
        piece.insert(piece.end(), coded.begin(), coded.end());
        std::mutex lock;
        std::set<std::uint64_t> stored;
        const coding::CanonCrw crw{set, rows, 0, static_cast<std::uint8_t>(data[0] & 1)};
        const auto r = unpack_crw(
            piece, width, rows, crw, nullptr,
            [&](std::uint64_t row, std::span<const std::uint16_t> s) {
                const std::lock_guard hold(lock);
                fuzzing::require(s.size() == width && row < rows && stored.insert(row).second);
            });
        fuzzing::require(r.has_value() == serial.has_value());
    });
}
