// Fuzz target: the Sony codings. Byte 0 chooses the coding (compressed rows, the version 1
// stream, the SR2 cipher) and bytes 1-2 the width, byte 3 the rows (bounded); the rest is the
// coded data. Compressed rows must reach the sink once each, inside the frame; the cipher must be
// its own inverse.
#include <algorithm>
#include <atomic>
#include <vector>

#include "codec_fuzz.h"
#include "rawdec/arw1.h"
#include "rawdec/sony_codec.h"

namespace {

using namespace tervix::rawdec;

constexpr std::uint64_t kMaxWidth = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4) return 0;
    const std::uint8_t mode = data[0];
    // Both sizes are at least 1: bytes 0x10 0x00 give 4096 % 4096 + 1 = 1, and a row byte of 0
    // gives 1 row. The division by width and the remainder by rows below rely on that.
    const std::uint64_t width = (std::uint64_t{data[1]} << 8 | data[2]) % kMaxWidth + 1;
    const std::uint64_t rows = std::uint64_t{data[3]} + 1;
    return fuzzing::run_codec(data + 4, size - 4, [&](std::span<const std::uint8_t> coded) {
        switch (mode % 3) {
            case 0: {
                // The counters are atomic so that the once-only check also holds if rows reach the
                // sink from several threads.
                std::vector<std::atomic<std::uint8_t>> seen(rows);
                decode_arw2(coded, width, rows,
                            [&](std::uint64_t row, std::span<const std::uint16_t> codes) {
                                fuzzing::require(row < rows && codes.size() == width);
                                fuzzing::require(seen[row].fetch_add(1) == 0);
                                for (const std::uint16_t c : codes) fuzzing::require(c < 2048);
                            });
                // One coded byte stands for one sample, and an incomplete row is not delivered.
                // With width 100, 5 rows and 250 bytes, whole is 2: rows 0 and 1 must be seen
                // once, rows 2 to 4 not at all.
                const std::uint64_t whole = std::min(rows, coded.size() / width);
                for (std::uint64_t r = 0; r < rows; ++r) {
                    fuzzing::require(seen[r].load() == (r < whole ? 1 : 0));
                }
                break;
            }
            case 1: {
                std::vector<std::uint16_t> out(width * rows, 0);
                // Division and remainder bind before the subtraction, so keep lies in 1..rows.
                // Mode 10 with 2 rows gives 2 - (3 % 2) = 1.
                const std::uint64_t keep = rows - mode / 3 % rows;
                const auto done = decode_arw1(coded, width, rows, keep, out);
                if (done) {
                    // After a success, the rows from keep on must still hold the zeros they
                    // started with.
                    for (std::uint64_t i = keep * width; i < out.size(); ++i) {
                        fuzzing::require(out[i] == 0);
                    }
                }
                break;
            }
            default: {
                std::vector<std::uint8_t> copy(coded.begin(), coded.end());
                const std::uint32_t key = static_cast<std::uint32_t>(width << 8 | rows);
                decipher_sr2(copy, key);
                // The cipher works on whole 4-byte words: of 10 bytes, the last 2 must come
                // through unchanged.
                const std::size_t tail = copy.size() / 4 * 4;
                fuzzing::require(std::equal(copy.begin() + static_cast<std::ptrdiff_t>(tail),
                                            copy.end(), coded.begin() +
                                                            static_cast<std::ptrdiff_t>(tail)));
                decipher_sr2(copy, key);
                fuzzing::require(std::equal(copy.begin(), copy.end(), coded.begin()));
            }
        }
    });
}
