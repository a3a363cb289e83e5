// Test mosaics and lossless-JPEG DNG files.
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "rawgen/rawgen.h"

namespace tervix::rawgen {

namespace {

// The SplitMix64 generator: it depends on state alone, so one seed gives the same sequence on
// every platform.
std::uint64_t splitmix(std::uint64_t& state) {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// The tile at (tx, ty) of a mosaic, edges repeated past the image.
std::vector<std::uint16_t> cut_tile(std::span<const std::uint16_t> mosaic, std::uint64_t width,
                                    std::uint64_t height, std::uint64_t tx, std::uint64_t ty,
                                    std::uint64_t tile) {
    // Tiles are full size even at the right and bottom edges, where the nearest image sample fills
    // the rest. With a width of 100 and tiles of 64, column 40 of the second tile would be 104 and
    // reads 99. Width and height must not be zero, as the limits subtract one.
    std::vector<std::uint16_t> out(tile * tile);
    for (std::uint64_t y = 0; y < tile; ++y) {
        const std::uint64_t sy = std::min(ty * tile + y, height - 1);
        for (std::uint64_t x = 0; x < tile; ++x) {
            const std::uint64_t sx = std::min(tx * tile + x, width - 1);
            out[y * tile + x] = mosaic[sy * width + sx];
        }
    }
    return out;
}

// The structure tags of a CFA raw image (main image, one sample per pixel, chunky).
TiffDir cfa_raw_dir(std::uint64_t width, std::uint64_t height, std::uint32_t bits,
                    std::uint32_t compression) {
    TiffDir raw;
    raw.set(254, kLong, {0});
    raw.set(256, kLong, {width});
    raw.set(257, kLong, {height});
    raw.set(258, kShort, {bits});
    raw.set(259, kShort, {compression});
    raw.set(262, kShort, {32803});
    raw.set(277, kShort, {1});
    raw.set(284, kShort, {1});
    return raw;
}

// An 8 x 8 RGB preview (NewSubfileType 1) as IFD0, above a raw image in a SubIFD.
TiffDir preview_ifd0() {
    TiffDir ifd0;
    ifd0.set(254, kLong, {1});
    ifd0.set(256, kLong, {8});
    ifd0.set(257, kLong, {8});
    ifd0.set(258, kShort, {8, 8, 8});
    ifd0.set(259, kShort, {1});
    ifd0.set(262, kShort, {2});
    ifd0.set(277, kShort, {3});
    ifd0.set(278, kLong, {8});
    // One strip of 8 rows with three bytes per pixel, 192 bytes of mid grey.
    ifd0.pieces.push_back(Bytes(8 * 8 * 3, 128));
    return ifd0;
}

void add_dng_identity(TiffDir& dir) {
    dir.set(50706, kByte, {1, 4, 0, 0});
    dir.set(50707, kByte, {1, 1, 0, 0});
    dir.set_ascii(271, "Rawgen");
    dir.set_ascii(272, "Test Mosaic");
    dir.set_ascii(50708, "Rawgen Test Mosaic");
    // A plausible daylight matrix (XYZ to camera) and neutral, as signed rationals / 10000.
    const std::int64_t m[9] = {7000, -2000, -500, -4500, 12500, 2000, -1000, 2000, 6000};
    std::vector<std::uint64_t> cm;
    for (const std::int64_t v : m) {
        // The directory takes unsigned numbers, so a negative numerator goes in as its 32-bit
        // two's complement: -2000 becomes 0xFFFFF830. Numerator and denominator alternate in the
        // list.
        cm.push_back(static_cast<std::uint32_t>(static_cast<std::int32_t>(v)));
        cm.push_back(10000);
    }
    dir.set(50721, kSRational, cm);
    dir.set(50778, kShort, {21});
    // Pairs of numerator and denominator again: 1/2, 1 and 2/3.
    dir.set(50728, kRational, {1, 2, 1, 1, 2, 3});
    dir.set(274, kShort, {1});
}

}  // namespace

// Multiplies a slow wave along x, another along y and a gain per CFA colour, then adds noise. The
// result depends on the arguments alone. Samples are 16-bit, so bits may be at most 16.
std::vector<std::uint16_t> make_mosaic(std::uint64_t width, std::uint64_t height,
                                       std::uint32_t bits, std::uint64_t seed) {
    const double top = static_cast<double>((1u << bits) - 1);
    std::vector<double> fx(width);
    std::vector<double> fy(height);
    for (std::uint64_t x = 0; x < width; ++x) {
        // The seed also shifts the wave along x, by its remainder modulo 7. fx stays within 0.2 to
        // 0.9 and fy within 0.3 to 0.9, so even green, with the highest gain of 0.8, stays below
        // 0.65 of top before the noise.
        fx[x] = 0.55 + 0.35 * std::sin(static_cast<double>(x) / 211.0 +
                                       0.3 * static_cast<double>(seed % 7));
    }
    for (std::uint64_t y = 0; y < height; ++y) {
        fy[y] = 0.6 + 0.3 * std::cos(static_cast<double>(y) / 157.0);
    }
    const double gain[4] = {0.45, 0.8, 0.8, 0.35};  // R, G, G, B of an RGGB mosaic
    // A 600th of full scale but at least one step, so shallow depths get noise too. At 12 bits it
    // is 6.825.
    const double noise = std::max(1.0, top / 600.0);
    std::uint64_t state = seed;
    std::vector<std::uint16_t> out(width * height);
    for (std::uint64_t y = 0; y < height; ++y) {
        for (std::uint64_t x = 0; x < width; ++x) {
            // One number is drawn per pixel in row order, so a different width gives a pixel in
            // the later rows other noise.
            const std::uint64_t r = splitmix(state);
            // The sum of two 16-bit fractions less one lies between -1 and 1 and favours the
            // middle, a triangular distribution. Doubled and scaled at 12 bits, it moves a sample
            // by at most 13.65.
            const double n =
                (static_cast<double>(r & 0xFFFF) + static_cast<double>((r >> 16) & 0xFFFF)) /
                    65535.0 -
                1.0;
            const double v = top * gain[(y & 1) * 2 + (x & 1)] * fx[x] * fy[y] + noise * n * 2.0;
            out[y * width + x] = static_cast<std::uint16_t>(std::clamp(v, 0.0, top));
        }
    }
    return out;
}

// Cuts the mosaic into square tiles and codes them one by one as lossless JPEG. If tiles is given,
// it receives the placements of the raw tiles as write_tiff reports them.
Bytes make_ljpeg_dng(std::span<const std::uint16_t> mosaic, const DngOptions& o,
                     std::vector<PlacedPiece>* tiles) {
    if (o.tile == 0 || o.tile % o.components != 0 || mosaic.size() < o.width * o.height) {
        throw std::invalid_argument("DNG shape");
    }
    TiffDir raw = cfa_raw_dir(o.width, o.height, o.bits, 7);
    raw.set(322, kLong, {o.tile});
    raw.set(323, kLong, {o.tile});
    raw.set(33421, kShort, {2, 2});
    // Red, green, green, blue, the same layout as the gains in make_mosaic.
    raw.set(33422, kByte, {0, 1, 1, 2});
    raw.set(50714, kLong, {0});
    raw.set(50717, kLong, {(1u << o.bits) - 1});
    raw.tiled = true;
    LjpegOptions lj;
    lj.precision = o.bits;
    lj.predictor = o.predictor;
    lj.components = o.components;
    // Neighbouring samples of a row are spread over the components, so a tile 256 wide with two
    // components becomes a JPEG 128 wide. That is why the tile size must be a multiple of the
    // components.
    lj.width = o.tile / o.components;
    lj.height = o.tile;
    // Rounds up so that a partly covered tile counts as well: a width of 1000 with tiles of 256
    // gives 4 across.
    const std::uint64_t across = (o.width + o.tile - 1) / o.tile;
    const std::uint64_t down = (o.height + o.tile - 1) / o.tile;
    for (std::uint64_t ty = 0; ty < down; ++ty) {
        for (std::uint64_t tx = 0; tx < across; ++tx) {
            raw.pieces.push_back(
                encode_ljpeg(cut_tile(mosaic, o.width, o.height, tx, ty, o.tile), lj));
        }
    }
    std::vector<TiffDir> chain;
    if (o.in_sub_ifd) {
        TiffDir ifd0 = preview_ifd0();
        // The preview strip is written first; it is not one of the raw image's tiles.
        add_dng_identity(ifd0);
        ifd0.sub_dirs.push_back(std::move(raw));
        chain.push_back(std::move(ifd0));
    } else {
        add_dng_identity(raw);
        chain.push_back(std::move(raw));
    }
    std::vector<PlacedPiece> placed;
    Bytes file = write_tiff(chain, o.little_endian, &placed);
    if (tiles != nullptr) tiles->assign(placed.begin() + (o.in_sub_ifd ? 1 : 0), placed.end());
    return file;
}

namespace {

// 16-bit samples in the file's byte order.
void put_samples(Bytes& out, std::uint16_t v, bool little_endian) {
    // The order has to agree with the one passed to write_tiff, as these bytes are put into the
    // pieces already arranged.
    const auto low = static_cast<std::uint8_t>(v);
    const auto high = static_cast<std::uint8_t>(v >> 8);
    out.push_back(little_endian ? low : high);
    out.push_back(little_endian ? high : low);
}

}  // namespace

void add_plain_dng_identity(TiffDir& dir, const PlainDngOptions& o) {
    dir.set(50706, kByte, {1, 4, 0, 0});
    dir.set(50707, kByte, {1, 1, 0, 0});
    dir.set_ascii(271, o.make);
    dir.set_ascii(272, o.model);
    dir.set_ascii(50708, o.make + " " + o.model);
    dir.set(274, kShort, {o.orientation});
    // The matrix and its illuminant are written together or left out together; an empty neutral
    // leaves out its tag in the same way.
    if (!o.color_matrix1.empty()) {
        dir.set(50721, kSRational, srationals(o.color_matrix1, 10000));
        dir.set(50778, kShort, {o.illuminant1});
    }
    if (!o.as_shot_neutral.empty()) {
        dir.set(50728, kRational, rationals(o.as_shot_neutral, 1000000));
    }
}

// Builds just the raw directory with its samples and leaves out the identity tags, which
// make_plain_dng adds to whichever directory comes first.
TiffDir plain_dng_raw_dir(std::span<const std::uint16_t> mosaic, const PlainDngOptions& o) {
    if (o.width == 0 || o.height == 0 || mosaic.size() < o.width * o.height) {
        throw std::invalid_argument("DNG shape");
    }
    TiffDir raw = cfa_raw_dir(o.width, o.height, 16, 1);
    raw.set(33421, kShort, {2, 2});
    raw.set(33422, kByte, {o.cfa[0], o.cfa[1], o.cfa[2], o.cfa[3]});
    raw.set(50714, kLong, {o.black});
    raw.set(50717, kLong, {o.white});
    // A tile size takes precedence, and rows_per_strip is then ignored. Tiles are padded to full
    // size by cut_tile, while a strip ends with the image.
    if (o.tile != 0) {
        raw.tiled = true;
        raw.set(322, kLong, {o.tile});
        raw.set(323, kLong, {o.tile});
        for (std::uint64_t ty = 0; ty * o.tile < o.height; ++ty) {
            for (std::uint64_t tx = 0; tx * o.tile < o.width; ++tx) {
                Bytes tile;
                for (const std::uint16_t v : cut_tile(mosaic, o.width, o.height, tx, ty, o.tile)) {
                    put_samples(tile, v, o.little_endian);
                }
                raw.pieces.push_back(std::move(tile));
            }
        }
        return raw;
    }
    // Zero rows per strip means one strip for the whole image. A height of 100 with 32 rows gives
    // three strips of 32 rows and one of 4.
    const std::uint64_t rows = o.rows_per_strip != 0 ? o.rows_per_strip : o.height;
    raw.set(278, kLong, {rows});
    for (std::uint64_t y0 = 0; y0 < o.height; y0 += rows) {
        Bytes strip;
        for (std::uint64_t i = y0 * o.width; i < std::min(y0 + rows, o.height) * o.width; ++i) {
            put_samples(strip, mosaic[i], o.little_endian);
        }
        raw.pieces.push_back(std::move(strip));
    }
    return raw;
}

// The samples are made before the choice of directory, so the raw data is the same whether it
// stands in the first directory or under the preview.
Bytes make_plain_dng(std::span<const std::uint16_t> mosaic, const PlainDngOptions& o) {
    TiffDir raw = plain_dng_raw_dir(mosaic, o);
    std::vector<TiffDir> chain;
    if (o.in_sub_ifd) {
        TiffDir ifd0 = preview_ifd0();
        add_plain_dng_identity(ifd0, o);
        ifd0.sub_dirs.push_back(std::move(raw));
        chain.push_back(std::move(ifd0));
    } else {
        add_plain_dng_identity(raw, o);
        chain.push_back(std::move(raw));
    }
    return write_tiff(chain, o.little_endian);
}

}  // namespace tervix::rawgen
