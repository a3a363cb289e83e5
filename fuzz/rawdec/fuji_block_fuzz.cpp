// Fuzz target: one block of the compressed RAF coding. Byte 0 chooses the kind (bit 0 X-Trans,
// bit 1 lossy with the bases 2, 1, 2, 1, ... strip by strip; the bits above, modulo 5, the depth
// less 12), byte 1 the block size in sixes (18 to 384 columns), byte 2 the strip count less one
// (modulo 32); the rest is the coded block. The decode must end in success with every sample within
// the depth, or in a damage of its own words.
#include <algorithm>

#include "codec_fuzz.h"
#include "rawdec/fuji.h"

namespace {

using namespace tervix::rawdec;

// Bounds that keep one run short: blocks of up to 384 columns, up to 32 strips.
constexpr std::uint64_t kMaxSixes = 64;
constexpr std::uint64_t kMaxStrips = 32;

// An X-Trans pattern whose upper-left 2 x 2 is green (0 red, 1 green, 2 blue).
constexpr std::array<std::uint8_t, 36> kPattern = {
    1, 1, 0, 1, 1, 2, 1, 1, 2, 1, 1, 0, 2, 0, 1, 0, 2, 1,
    1, 1, 2, 1, 1, 0, 1, 1, 0, 1, 1, 2, 0, 2, 1, 2, 0, 1,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) return 0;
    FujiCompressionHeader h;
    h.xtrans = (data[0] & 1) != 0;
    const bool lossy = (data[0] & 2) != 0;
    h.block_size = 6 * std::clamp<std::uint64_t>(data[1], 3, kMaxSixes);
    h.strips = data[2] % kMaxStrips + 1;
    h.width = h.block_size;
    h.height = 6 * h.strips;
    h.bits = 12 + (data[0] >> 2) % 5;
    h.pattern = kPattern;
    std::vector<std::uint8_t> bases;
    if (lossy) {
        for (std::uint64_t s = 0; s < h.strips; ++s) bases.push_back(s % 2 == 0 ? 2 : 1);
    }
    h.q_bases = bases;
    return fuzzing::run_codec(data + 3, size - 3, [&](std::span<const std::uint8_t> coded) {
        const std::vector<FujiQuantTable> tables = fuji_main_tables(h);
        std::vector<std::uint16_t> out(h.width * h.height, 0);
        const auto r =
            decode_fuji_compressed(h, tables, bases, coded, h.width, out, h.height, nullptr);
        if (!r) {
            fuzzing::require(r.error() == RawdecError::damaged(kFujiCodePastRange) ||
                             r.error() == RawdecError::damaged(kFujiBlockEndsEarly));
            return;
        }
        const std::uint32_t max = (1u << h.bits) - 1;
        for (const std::uint16_t s : out) fuzzing::require(s <= max);
    });
}
