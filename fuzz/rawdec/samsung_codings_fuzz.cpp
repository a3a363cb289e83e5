// Fuzz target: the Samsung codings. Byte 0 chooses the scheme (32770, 32772, 32773), bytes 1-2
// the width and byte 3 the rows (bounded), byte 4 the depth of 32773; bytes 5-6 the length of the
// 32770 row-offset table that follows them; the rest is the strip. A failure is fine; a crash, a
// sanitizer report or a write outside the frame is a bug.
#include <vector>

#include "codec_fuzz.h"
#include "rawdec/srw_codec.h"

namespace {

using namespace tervix::rawdec;

constexpr std::uint64_t kMaxWidth = 2048;
constexpr std::uint16_t kGuard = 0xA5C3;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 7) return 0;
    const std::uint64_t width = (std::uint64_t{data[1]} << 8 | data[2]) % kMaxWidth;
    const std::uint64_t rows = std::uint64_t{data[3]} + 1;
    const std::uint32_t depth = data[4] % 18;
    const std::uint64_t table_length = std::uint64_t{data[5]} << 8 | data[6];
    constexpr std::array<std::uint32_t, 3> kSchemes = {32770, 32772, 32773};
    const std::uint32_t scheme = kSchemes[data[0] % 3];
    return fuzzing::run_codec(data + 7, size - 7, [&](std::span<const std::uint8_t> rest) {
        const std::uint64_t table = std::min<std::uint64_t>(table_length, rest.size());
        const coding::SamsungCoded payload{0, table, scheme, depth};
        const auto strip = rest.subspan(table);
        // One guard sample past the frame: no decoder may write there.
        std::vector<std::uint16_t> out(width * rows + 1, 0);
        out.back() = kGuard;
        const std::uint8_t cancel = data[0] >= 128 ? 1 : 0;
        const auto done = decode_samsung_coding(
            rest, strip, payload, width, rows, &cancel,
            std::span<std::uint16_t>(out.data(), out.size() - 1));
        fuzzing::require(out.back() == kGuard);
        fuzzing::require(!(done && cancel != 0 && rows > 0 && width > 0 && scheme != 32770));
    });
}
