// Fuzz target: the Olympus codings. Byte 0 chooses the coding (stream, Blocks10, SwappedWords or
// Interlaced) and, for the stream, the row after which the store sets the cancel flag (0: never)
// or throws; bytes 1-2 give the width and byte 3 the rows (bounded); the rest is the strip. The
// stream runs its reader thread, so a hang or a leaked thread is a finding too.
#include <stdexcept>

#include "codec_fuzz.h"
#include "rawdec/orf_codec.h"

namespace {

using namespace tervix::rawdec;

constexpr std::uint64_t kMaxWidth = 2048;

struct StoreStop {};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    const std::uint8_t mode = data[0];
    const std::uint64_t width = (std::uint64_t{data[1]} << 8 | data[2]) % kMaxWidth + 1;
    const std::uint64_t rows = data[3];
    return fuzzing::run_codec(data + 4, size - 4, [&](std::span<const std::uint8_t> strip) {
        std::uint8_t cancel = 0;
        const std::uint64_t stop_after = mode >> 3;
        const bool throws = (mode & 4) != 0;
        std::uint64_t stored = 0;
        const OrfRowStore store = [&](std::uint64_t row, std::span<const std::uint16_t> s) {
            fuzzing::require(s.size() == width && row < rows);
            if (++stored == stop_after) {
                if (throws) throw StoreStop{};
                __atomic_store_n(&cancel, 1, __ATOMIC_RELAXED);
            }
        };
        try {
            switch (mode & 3) {
                case 0: {
                    const auto r = read_orf_streams(strip, rows, &cancel, width, store);
                    fuzzing::require(r || stored <= rows);
                    break;
                }
                case 1:
                    (void)unpack_orf_blocks10(strip, width, rows, store);
                    break;
                case 2:
                    (void)unpack_orf_swapped(strip, width, rows, store);
                    break;
                default: {
                    const std::vector<RawPiece> pieces = {{0, strip.size()}, {strip.size() / 2, 0}};
                    (void)unpack_orf_interlaced(strip, pieces, width, rows, rows, 1 + mode % 7,
                                                store);
                }
            }
        } catch (const StoreStop&) {}
    });
}
