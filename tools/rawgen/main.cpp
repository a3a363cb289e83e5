// rawgen: writes test files for the RAW decoders.
//
//   rawgen ljpeg-dng OUT [--width N] [--height N] [--bits N] [--predictor N] [--components N]
//                        [--tile N] [--seed N] [--big-endian] [--sub-ifd] [--mosaic RAW16]
//
//   rawgen fuzz-seeds DIR
//
// The DNG's raw image is a deterministic test mosaic; --mosaic also writes that mosaic as
// little-endian 16-bit samples, row by row, for comparisons. fuzz-seeds writes the seed streams
// of the codec fuzz targets, one folder per target.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <string_view>

#include "rawgen/rawgen.h"

namespace {

using namespace tervix::rawgen;

bool write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

int usage() {
    std::fputs(
        "usage: rawgen ljpeg-dng OUT [--width N] [--height N] [--bits N] [--predictor N]\n"
        "                            [--components N] [--tile N] [--seed N] [--big-endian]\n"
        "                            [--sub-ifd] [--mosaic RAW16]\n"
        "       rawgen fuzz-seeds DIR\n",
        stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string_view(argv[1]) == "fuzz-seeds") {
        write_fuzz_seeds(argv[2]);
        return 0;
    }
    if (argc < 3 || std::string_view(argv[1]) != "ljpeg-dng") return usage();
    DngOptions o;
    o.width = 512;
    o.height = 384;
    std::uint64_t seed = 1;
    std::string mosaic_path;
    for (int i = 3; i < argc; ++i) {
        const std::string_view a = argv[i];
        auto number = [&](std::uint64_t& v) {
            if (i + 1 >= argc) return false;
            v = std::stoull(argv[++i]);
            return true;
        };
        std::uint64_t v = 0;
        if (a == "--big-endian") {
            o.little_endian = false;
        } else if (a == "--sub-ifd") {
            o.in_sub_ifd = true;
        } else if (a == "--mosaic" && i + 1 < argc) {
            mosaic_path = argv[++i];
        } else if (a == "--width" && number(v)) {
            o.width = v;
        } else if (a == "--height" && number(v)) {
            o.height = v;
        } else if (a == "--bits" && number(v) && v >= 2 && v <= 16) {
            o.bits = static_cast<std::uint32_t>(v);
        } else if (a == "--predictor" && number(v) && v >= 1 && v <= 7) {
            o.predictor = static_cast<std::uint32_t>(v);
        } else if (a == "--components" && number(v) && (v == 1 || v == 2)) {
            o.components = static_cast<std::uint32_t>(v);
        } else if (a == "--tile" && number(v) && v > 0 && v <= 65535) {
            o.tile = v;
        } else if (a == "--seed" && number(v)) {
            seed = v;
        } else {
            return usage();
        }
    }
    if (o.width == 0 || o.height == 0) return usage();
    const auto mosaic = make_mosaic(o.width, o.height, o.bits, seed);
    if (!write_file(argv[2], make_ljpeg_dng(mosaic, o))) return 1;
    if (!mosaic_path.empty()) {
        Bytes raw;
        for (const std::uint16_t s : mosaic) {
            raw.push_back(static_cast<std::uint8_t>(s));
            raw.push_back(static_cast<std::uint8_t>(s >> 8));
        }
        if (!write_file(mosaic_path, raw)) return 1;
    }
    return 0;
}
