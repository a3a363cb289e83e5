// Fuzz target: the CRX band coders, the quantizer map and the wavelet decoders. Byte 0 chooses the
// decoder (predicted band, unpredicted band, flat plane, quantizer map, an encoding-0 plane of one
// or two tiles with fixed or mapped steps, an encoding-3 plane), bytes 1-2 the width and byte 3
// the height (bounded), byte 4 the bit depth; the rest is the coded data, cut into ten bands for
// the wavelet decoders (and a map of the first bytes when mapped).
#include "codec_fuzz.h"
#include "rawdec/crx.h"

namespace {

using namespace tervix::rawdec;

constexpr std::uint64_t kMaxSide = 512;

CrxTileBands split(std::span<const std::uint8_t> data, std::uint32_t q) {
    CrxTileBands bands{};
    const std::uint64_t n = data.size() / 10;
    for (std::uint64_t b = 0; b < 10; ++b) {
        bands[b] = CrxBand{data.subspan(b * n, b == 9 ? data.size() - 9 * n : n),
                           static_cast<std::uint32_t>(q + b), 0};
    }
    return bands;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) return 0;
    const std::uint8_t mode = data[0];
    const std::uint64_t width = (std::uint64_t{data[1]} << 8 | data[2]) % kMaxSide + 1;
    const std::uint64_t height = data[3] % 128 + 1;
    const std::uint32_t bits = data[4] % 17;
    return fuzzing::run_codec(data + 5, size - 5, [&](std::span<const std::uint8_t> bytes) {
        switch (mode % 7) {
            case 0: {
                const auto v = decode_crx_predicted_band(bytes, width, height, bits, nullptr);
                if (v) fuzzing::require(v->size() == width * height);
                break;
            }
            case 1: {
                const auto v = decode_crx_unpredicted_band(bytes, width, height, nullptr);
                if (v) fuzzing::require(v->size() == width * height);
                break;
            }
            case 2: {
                std::uint64_t lines = 0;
                (void)decode_crx_flat_plane(
                    bytes, width, height, bits, nullptr,
                    [&](std::uint64_t line, std::span<const std::uint16_t> s) {
                        fuzzing::require(line == lines++ && s.size() == width);
                    });
                break;
            }
            case 3: {
                const auto m = read_crx_quantizer_map(bytes, width % 64, height % 64);
                if (m) fuzzing::require(m->values.size() == m->width * m->rows);
                break;
            }
            case 4:
            case 5: {
                const std::uint64_t tiles = mode % 2 + 1;
                const std::uint64_t half = (width + tiles - 1) / tiles;
                std::vector<CrxTileBands> planes(tiles, split(bytes, mode >> 3));
                const auto v =
                    mode % 7 == 4
                        ? decode_crx_tile_fixed(planes, width, height, half, bits, nullptr)
                        : [&] {
                              coding::CrxQuantizerMap map;
                              map.width = 2;
                              map.rows = 2;
                              map.values = {0, data[1] % 40, -3, data[2] % 200};
                              CrxMapStep steps;
                              steps.map = &map;
                              for (int b = 0; b < 10; ++b) steps.q[b] = mode * 3u + b;
                              return decode_crx_tile(planes, width, height, half, bits, &steps,
                                                     nullptr);
                          }();
                if (v) fuzzing::require(v->size() == width * height);
                break;
            }
            default: {
                coding::CrxQuantizerMap map;
                map.width = 1;
                map.rows = 1;
                map.values = {data[2] % 100};
                CrxMapStep steps;
                steps.map = &map;
                for (int b = 0; b < 10; ++b) steps.q[b] = mode + b;
                const auto v = decode_crx_single_tile(split(bytes, mode), width, height, bits,
                                                      (mode & 8) != 0, steps, nullptr);
                if (v) fuzzing::require(v->size() == width * height);
            }
        }
    });
}
