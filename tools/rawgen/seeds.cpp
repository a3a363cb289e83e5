// Small streams for the fuzz targets' corpora: a few of each codec, in the fuzz targets' input
// layouts (VC-5 and Deflate pieces carry their frame parameters in a short prefix).
#include <bit>
#include <filesystem>
#include <fstream>

#include "rawgen/rawgen.h"

namespace tervix::rawgen {

namespace {

void save(const std::filesystem::path& dir, const std::string& name, const Bytes& bytes) {
    std::filesystem::create_directories(dir);
    std::ofstream out(dir / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

Bytes prefixed(Bytes prefix, const Bytes& body) {
    prefix.insert(prefix.end(), body.begin(), body.end());
    return prefix;
}

}  // namespace

void write_fuzz_seeds(const std::filesystem::path& root) {
    struct LjpegSeed {
        const char* name;
        std::uint32_t precision, predictor, components;
        std::uint64_t width, height, restart;
        bool per_component;
    };
    const LjpegSeed ljpeg[] = {
        {"p1_2c_14bit", 14, 1, 2, 32, 16, 0, false},    {"p1_3c_16bit", 16, 1, 3, 20, 9, 0, true},
        {"p6_restart", 12, 6, 1, 24, 12, 2, false},     {"p7_4c", 8, 7, 4, 9, 7, 0, true},
        {"p2_restart_lines", 14, 2, 2, 16, 8, 1, true},
    };
    for (const LjpegSeed& s : ljpeg) {
        LjpegOptions o;
        o.precision = s.precision;
        o.predictor = s.predictor;
        o.components = s.components;
        o.width = s.width;
        o.height = s.height;
        o.restart_lines = s.restart;
        o.table_per_component = s.per_component;
        const auto mosaic = make_mosaic(s.width * s.components, s.height, s.precision, 7);
        save(root / "ljpeg", s.name, encode_ljpeg(mosaic, o));
    }
    {
        LjpegOptions o;
        o.precision = 15;
        o.width = 8;
        o.height = 4;
        o.h_sampling = 2;
        o.v_sampling = 2;
        o.table_per_component = true;
        std::vector<std::int32_t> d(6 * 4 * 2);
        for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<std::int32_t>(i % 7) - 3;
        save(root / "ljpeg", "sraw_2x2", write_ljpeg(d, o));
    }
    std::array<std::uint16_t, 64> q{};
    q.fill(2);
    const auto tile = make_mosaic(16, 16, 12, 3);
    save(root / "dct_tile", "tile_16", encode_dct_tile(tile, 16, 16, q));
    q.fill(1);
    save(root / "dct_tile", "tile_16_fine", encode_dct_tile(tile, 16, 16, q));

    Vc5Options v;
    v.width = 40;
    v.height = 40;
    std::array<Vc5ChannelBands, 4> channels;
    const auto sizes = vc5_subband_sizes(v.width, v.height);
    for (int c = 0; c < 4; ++c) {
        for (int s = 0; s < 10; ++s) {
            auto& band = channels[c].subbands[s];
            band.resize(sizes[s][0] * sizes[s][1]);
            for (std::size_t i = 0; i < band.size(); ++i) {
                band[i] = s == 0 ? 2000 + static_cast<std::int32_t>(i % 50)
                                 : (i % 5 == 0 ? static_cast<std::int32_t>(i % 9) - 4 : 0);
            }
        }
    }
    save(root / "vc5", "tile_40_rggb", prefixed({0, 40, 0, 40}, write_vc5(channels, v)));
    save(root / "vc5", "tile_40_other", prefixed({1, 40, 0, 40}, write_vc5(channels, v)));

    const std::uint32_t depths[] = {16, 24, 32};
    const std::uint32_t predictors[] = {3, 34894, 34895};
    for (int i = 0; i < 3; ++i) {
        std::vector<std::uint32_t> patterns(12 * 3);
        for (std::size_t k = 0; k < patterns.size(); ++k) {
            const float f = static_cast<float>(k) * 0.37f - 3.0f;
            patterns[k] = depths[i] == 16   ? float_to_half(f)
                          : depths[i] == 24 ? float_to_float24(f)
                                            : std::bit_cast<std::uint32_t>(f);
        }
        const auto selector = static_cast<std::uint8_t>(i | (i << 2));
        save(root / "deflate", "floats_" + std::to_string(depths[i]),
             prefixed({selector, 0, 12, 0, 3},
                      encode_deflate_floats(patterns, 12, 3, depths[i], predictors[i])));
    }
}

}  // namespace tervix::rawgen
