// Fuzz target: the three-component lossless-JPEG decoder of LinearRaw tiles. The first two bytes
// choose the tile's width and height (1 to 64) and how far the stored image reaches into it; the
// rest is the stream. A refusal is fine; a crash or a sanitizer report is a bug.
#include <vector>

#include "codec_fuzz.h"
#include "raw/linear_dng.h"

namespace {

using namespace tervix;

constexpr std::uint64_t kSideMask = 63;

void run(std::span<const std::uint8_t> input) {
    if (input.size() < 2) return;
    const std::uint64_t tile_width = (input[0] & kSideMask) + 1;
    const std::uint64_t tile_height = (input[1] & kSideMask) + 1;
    // The stored image ends inside the tile when the top bits ask for it.
    const std::uint64_t stored_width = (input[0] & 0x40) != 0 ? tile_width / 2 + 1 : tile_width;
    const std::uint64_t stored_height = (input[1] & 0x40) != 0 ? tile_height / 2 + 1 : tile_height;
    std::vector<std::uint16_t> tile(tile_width * tile_height * 3, 0);
    std::vector<std::uint16_t> table(4096);
    for (std::size_t v = 0; v < table.size(); ++v) table[v] = static_cast<std::uint16_t>(v * 16);
    const bool linearize = (input[0] & 0x80) != 0;
    const raw::ThreeComponentTile place{
        tile,
        linearize ? std::span<const std::uint16_t>(table) : std::span<const std::uint16_t>(),
        tile_width,
        tile_height,
        0,
        0,
        stored_width,
        stored_height};
    (void)raw::decode_three_component_ljpeg(input.subspan(2), place);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return rawdec::fuzzing::run_codec(data, size, run);
}
