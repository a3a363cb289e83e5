#pragma once
// rawgen's Fujifilm maker: RAF files (the big-endian header, a JPEG preview carrying an EXIF
// block, the RAF directory and the raw section: an inner little-endian TIFF or the earlier plain
// 16-bit layout) and the compressed RAF coding (lossless and lossy, Bayer and X-Trans lines),
// written from the formats' descriptions, independent of src/rawdec.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "rawgen/rawgen.h"

namespace tervix::rawgen {

enum class RafCoding : std::uint8_t {
    Plain16,   // inner TIFF, packing 0: little-endian 16-bit samples
    Packed12,  // inner TIFF, packing 4: a 12-bit strip, most significant bit first
    Words,     // inner TIFF, packing 4, form 1: samples packed in little-endian 32-bit words
    Lossless,  // inner TIFF, compressed, lossless
    Lossy,     // inner TIFF, compressed with per-strip quantisation bases
    Earlier,   // no inner TIFF: the frame in the RAF directory, plain 16-bit samples
};

// The X-Trans pattern rawgen writes (row-major, 0 red, 1 green, 2 blue); its upper-left 2 x 2 is
// green.
extern const std::array<std::uint8_t, 36> kRafXTransPattern;

struct RafOptions {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    RafCoding coding = RafCoding::Lossless;
    std::uint32_t bits = 14;
    bool xtrans = false;
    std::string make = "FUJIFILM";
    std::string model = "X-A3";
    std::uint64_t block_size = 768;  // compressed codings
    std::uint64_t blocks = 0;        // 0: as many as the width needs
    // Lossy: the base of strip s of block b is bases[(b + s) % size]; bases above 0 quantise.
    std::vector<std::uint8_t> bases{0, 1, 2, 3};
    std::vector<std::uint32_t> wb{302, 590, 410};  // green, red, blue (later: also extra values)
    std::uint32_t black = 64;                      // every black level
    std::optional<std::uint32_t> black_count;      // inner TIFF: levels written (4 or 36)
    std::uint16_t orientation = 1;
    bool exif = true;
    bool big_endian_samples = false;  // earlier layout
    std::uint64_t trailer = 65536;    // zero bytes after the raw section
    // Directory records 0x0110 (top, left) and 0x0111 (height, width).
    std::optional<StatedCrop> stated_crop;
    // The preview EXIF's CFAPattern (0xA302 in its Exif directory): the 2 x 2 pattern at the
    // frame's origin, row by row (0 red, 1 green, 2 blue).
    std::optional<std::array<std::uint8_t, 4>> exif_cfa;
};

// The compressed section of a mosaic (height a multiple of 6): header, block table, bases and the
// coded blocks. Lossy coding changes `mosaic` to what a decoder reads back, and so does X-Trans
// coding of positions the decoder interpolates.
Bytes encode_fuji_section(std::vector<std::uint16_t>& mosaic, const RafOptions& options);

// One coded block as a decoder of the section reads it (for the codec's fuzz seeds and tests):
// columns [first, first + block width) of the mosaic, with the block's bases (empty: lossless).
Bytes encode_fuji_block(std::vector<std::uint16_t>& mosaic, const RafOptions& options,
                        std::uint64_t block, std::span<const std::uint8_t> bases);

// A RAF file holding the mosaic in the chosen coding; the mosaic is changed to what a decoder
// reads back (lossy coding).
Bytes make_raf(std::vector<std::uint16_t>& mosaic, const RafOptions& options);

// RAF files for the dispatch and front-end targets and blocks for the codec target.
void write_raf_seeds(const std::filesystem::path& root);

}  // namespace tervix::rawgen
