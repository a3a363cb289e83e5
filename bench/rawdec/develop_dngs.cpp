// Writes the develop benchmark's inputs: libjxl's flower photograph scaled up bilinearly to
// 6000 x 4000 and sampled as a 14-bit RGGB mosaic (black 512, white 16383, a D65 colour matrix and
// a daylight neutral), once as uncompressed 256 x 256 tiles and once as lossless-JPEG tiles; and
// the same picture under a 6 x 6 X-Trans pattern, uncompressed.
//
// usage: bench_develop_dngs FLOWER.pnm OUT_PLAIN.dng OUT_LJPEG.dng OUT_XTRANS.dng
//
// A smoke run (TERVIX_BENCH_SMOKE) writes 480 x 320 mosaics; without arguments it writes them
// from a small drawn picture into a temporary folder, says so and removes them.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/smoke.h"
#include "rawgen/rawgen.h"

namespace {

using namespace tervix::rawgen;

const std::uint64_t kWidth = tervix::bench::kPhotoWidth;
const std::uint64_t kHeight = tervix::bench::kPhotoHeight;
constexpr std::uint64_t kTile = 256;
constexpr std::uint32_t kBlack = 512;
constexpr std::uint32_t kWhite = 16383;
const std::vector<double> kColorMatrix = {0.7034, -0.1978, -0.0532, -0.4321, 1.2112,
                                          0.2214, -0.0812, 0.1733,  0.6098};

struct Picture {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::vector<std::uint8_t> rgb;
};

// An 8-bit binary PPM.
bool read_ppm(const char* path, Picture& p) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    unsigned max = 0;
    in >> magic >> p.width >> p.height >> max;
    in.get();
    if (magic != "P6" || max != 255 || p.width < 2 || p.height < 2) return false;
    p.rgb.resize(p.width * p.height * 3);
    in.read(reinterpret_cast<char*>(p.rgb.data()), static_cast<std::streamsize>(p.rgb.size()));
    return static_cast<bool>(in);
}

constexpr std::array<std::uint8_t, 36> kXTrans = {1, 1, 0, 1, 1, 2, 1, 1, 2, 1, 1, 0,
                                                  2, 0, 1, 0, 2, 1, 1, 1, 2, 1, 1, 0,
                                                  1, 1, 0, 1, 1, 2, 0, 2, 1, 2, 0, 1};

// Colour of photosite (y, x): RGGB, or the X-Trans pattern.
int color_at(bool xtrans, std::uint64_t y, std::uint64_t x) {
    if (xtrans) return kXTrans[(y % 6) * 6 + x % 6];
    return (y & 1) == 0 ? ((x & 1) == 0 ? 0 : 1) : ((x & 1) == 0 ? 1 : 2);
}

std::vector<std::uint16_t> mosaic_of(const Picture& p, bool xtrans) {
    std::vector<float> to_linear(256);
    for (int i = 0; i < 256; ++i) to_linear[i] = std::pow(i / 255.0f, 2.2f);
    std::vector<std::uint16_t> m(kWidth * kHeight);
    for (std::uint64_t y = 0; y < kHeight; ++y) {
        const double sy = (y + 0.5) * p.height / kHeight - 0.5;
        const std::uint64_t y0 = sy <= 0 ? 0 : std::min<std::uint64_t>(sy, p.height - 2);
        const double fy = std::clamp(sy - y0, 0.0, 1.0);
        for (std::uint64_t x = 0; x < kWidth; ++x) {
            const double sx = (x + 0.5) * p.width / kWidth - 0.5;
            const std::uint64_t x0 = sx <= 0 ? 0 : std::min<std::uint64_t>(sx, p.width - 2);
            const double fx = std::clamp(sx - x0, 0.0, 1.0);
            const int c = color_at(xtrans, y, x);
            const auto at = [&](std::uint64_t yy, std::uint64_t xx) {
                return to_linear[p.rgb[(yy * p.width + xx) * 3 + c]];
            };
            const double v = (at(y0, x0) * (1 - fx) + at(y0, x0 + 1) * fx) * (1 - fy) +
                             (at(y0 + 1, x0) * (1 - fx) + at(y0 + 1, x0 + 1) * fx) * fy;
            m[y * kWidth + x] = static_cast<std::uint16_t>(kBlack + v * 0.8 * (kWhite - kBlack));
        }
    }
    return m;
}

bool write(const char* path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// A small picture standing in for the flower: smooth ramps of the three colours.
Picture drawn_picture() {
    Picture p{64, 48, {}};
    for (std::uint64_t y = 0; y < p.height; ++y)
        for (std::uint64_t x = 0; x < p.width; ++x)
            for (std::uint64_t c = 0; c < 3; ++c)
                p.rgb.push_back(static_cast<std::uint8_t>((x * 4 * (c + 1) + y * 5) % 256));
    return p;
}

// The three DNGs of the picture; 0, or 1 when a file could not be written.
int write_dngs(const Picture& flower, const char* plain_path, const char* ljpeg_path,
               const char* xtrans_path) {
    const std::vector<std::uint16_t> mosaic = mosaic_of(flower, false);
    PlainDngOptions o;
    o.width = kWidth;
    o.height = kHeight;
    o.tile = kTile;
    o.black = kBlack;
    o.white = kWhite;
    o.color_matrix1 = kColorMatrix;
    o.as_shot_neutral = {0.39636, 1.0, 0.72975};  // the matrix's answer to D65
    TiffDir raw = plain_dng_raw_dir(mosaic, o);
    add_plain_dng_identity(raw, o);
    if (!write(plain_path, write_tiff(std::vector<TiffDir>{raw}, true))) return 1;
    // The same tiles as lossless JPEG: two components of half the tile width, 14-bit precision.
    raw.set(258, kShort, {14});
    raw.set(259, kShort, {7});
    raw.pieces.clear();
    for (std::uint64_t ty = 0; ty * kTile < kHeight; ++ty) {
        for (std::uint64_t tx = 0; tx * kTile < kWidth; ++tx) {
            std::vector<std::uint16_t> tile(kTile * kTile, 0);
            for (std::uint64_t r = 0; r < kTile && ty * kTile + r < kHeight; ++r) {
                for (std::uint64_t c = 0; c < kTile && tx * kTile + c < kWidth; ++c) {
                    tile[r * kTile + c] = mosaic[(ty * kTile + r) * kWidth + tx * kTile + c];
                }
            }
            LjpegOptions lj;
            lj.precision = 14;
            lj.components = 2;
            lj.width = kTile / 2;
            lj.height = kTile;
            raw.pieces.push_back(encode_ljpeg(tile, lj));
        }
    }
    if (!write(ljpeg_path, write_tiff(std::vector<TiffDir>{raw}, true))) return 1;
    TiffDir xtrans = plain_dng_raw_dir(mosaic_of(flower, true), o);
    xtrans.set(33421, kShort, {6, 6});
    std::vector<std::uint64_t> pattern(kXTrans.begin(), kXTrans.end());
    xtrans.set(33422, kByte, pattern);
    add_plain_dng_identity(xtrans, o);
    return write(xtrans_path, write_tiff(std::vector<TiffDir>{xtrans}, true)) ? 0 : 1;
}

// The smoke run without arguments: the DNGs of the drawn picture in a temporary folder.
int smoke_without_arguments() {
    namespace fs = std::filesystem;
    const fs::path dir =
        fs::temp_directory_path() / ("tervix-develop-dngs-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string plain = (dir / "plain.dng").string(), ljpeg = (dir / "ljpeg.dng").string(),
                      xtrans = (dir / "xtrans.dng").string();
    const int status = write_dngs(drawn_picture(), plain.c_str(), ljpeg.c_str(), xtrans.c_str());
    std::printf("smoke run: %s the plain, lossless-JPEG and X-Trans DNGs of %llu x %llu\n",
                status == 0 ? "wrote" : "could not write", static_cast<unsigned long long>(kWidth),
                static_cast<unsigned long long>(kHeight));
    std::error_code ec;
    fs::remove_all(dir, ec);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 1 && tervix::bench::smoke_run()) return smoke_without_arguments();
    Picture flower;
    if (argc != 5 || !read_ppm(argv[1], flower)) {
        std::fputs(
            "usage: bench_develop_dngs FLOWER.pnm OUT_PLAIN.dng OUT_LJPEG.dng OUT_XTRANS.dng\n",
            stderr);
        return 2;
    }
    return write_dngs(flower, argv[2], argv[3], argv[4]);
}
