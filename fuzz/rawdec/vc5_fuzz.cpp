// Fuzz target: VC-5 tiles. The first four bytes give the frame's width and height (big-endian,
// 16 bits each, bounded), the first byte's low bit the layout; the rest is the tile.
#include "codec_fuzz.h"
#include "rawdec/vc5.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tervix::rawdec;
    if (size < 4) return 0;
    const std::uint64_t width = (std::uint64_t{data[0]} << 8 | data[1]) % 4096;
    const std::uint64_t height = (std::uint64_t{data[2]} << 8 | data[3]) % 4096;
    const bool rggb = (data[0] & 1) == 0;
    return fuzzing::run_codec(data + 4, size - 4, [&](std::span<const std::uint8_t> tile) {
        (void)decode_vc5(tile, width, height, rggb, nullptr);
    });
}
