// Fuzz target: the Panasonic codings. Byte 0 chooses the RawFormat (0, 2 to 8) and byte 1 the
// depth (12, 14 or 16); bytes 2-3 give the width and byte 4 the rows (bounded). RawFormat 8 reads
// 17 codes (4 bytes each, as the frame's table stores them) and decodes one tile of the whole
// frame; the others decode block or word rows; the rest is the piece.
#include "codec_fuzz.h"
#include "rawdec/rw2_codec.h"

namespace {

using namespace tervix::rawdec;

constexpr std::uint64_t kMaxWidth = 2048;
constexpr std::array<std::uint32_t, 8> kFormats = {0, 2, 3, 4, 5, 6, 7, 8};
constexpr std::array<std::uint32_t, 3> kDepths = {12, 14, 16};
constexpr std::size_t kCodeBytes = 17 * 4;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) return 0;
    coding::PanasonicCoded c;
    c.raw_format = kFormats[data[0] % kFormats.size()];
    c.bits = kDepths[data[1] % kDepths.size()];
    const std::uint64_t width = ((std::uint64_t{data[2]} << 8 | data[3]) % kMaxWidth + 1);
    const std::uint64_t rows = data[4];
    return fuzzing::run_codec(data + 5, size - 5, [&](std::span<const std::uint8_t> rest) {
        std::vector<std::uint16_t> mosaic(width * rows);
        const MosaicSink sink{mosaic, 0, 0, width, rows, {}};
        if (c.raw_format == 8) {
            if (rest.size() < kCodeBytes) return;
            for (std::size_t i = 0; i < 17; ++i) {
                const std::uint32_t v = rest[4 * i] | rest[4 * i + 1] << 8 | rest[4 * i + 2] << 16 |
                                        static_cast<std::uint32_t>(rest[4 * i + 3]) << 24;
                c.codes.emplace_back(v & 0xFFFFu, v >> 16);
            }
            const auto table = build_rw2_code_table(c.codes);
            if (!table) return;
            (void)decode_rw2_tile(rest.subspan(kCodeBytes), {0, 0, width, rows}, rows, *table, sink,
                                  nullptr);
            return;
        }
        const std::vector<RawPiece> pieces = {{0, rest.size()}};
        (void)unpack_rw2(rest, pieces, width, rows, c, sink, nullptr);
    });
}
