#pragma once
// rawgen's Kodak, headerless and Raspberry Pi makers: DCS TIFFs (12-bit lossless JPEG with the
// Kodak directory, or 8-bit samples with a curve), DCR files (the 65000 segment coding), KDC
// files, DC120 files (rotated rows or the byte-swapped JPEG), headerless sensor dumps of the size
// table and the Kodak C330 / C603 kinds, and JPEGs followed by a BRCM block of 10-bit rows.
// Written from the formats' descriptions, independent of src/rawdec.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "rawgen/rawgen.h"

namespace tervix::rawgen {

// ---------------------------------------------------------------------------------------------
// Kodak TIFF files
// ---------------------------------------------------------------------------------------------

struct KodakOptions {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::string make;   // empty: the kind's usual make
    std::string model;  // empty: the kind's usual model
    bool little_endian = false;
    std::uint16_t orientation = 1;
    // Kodak directory (DCS lossless, DCR) or KDC directory white balance.
    std::optional<std::uint32_t> wb_mode = 2;
    std::vector<std::uint32_t> wb_values{2, 4, 8};
    std::uint64_t curve_size = 4096;  // the curve's entries (DCS lossless, DCR); 256 for 8-bit
    std::optional<std::uint32_t> black_first;  // Kodak tags 1007 and 1008
    std::optional<std::uint32_t> black_second;
    std::uint64_t segment_width = 256;           // DCR
    std::uint64_t missing_segments = 0;          // DCR: offsets left out of tag 65001
    bool eight_bit = false;                      // DCS: 8-bit frame
    bool jpeg = false;                           // DC120: the JPEG form
    std::uint64_t jpeg_rows = 488;               // DC120: the JPEG's height
    std::optional<std::uint32_t> stated_height;  // KDC: tag 64020 (default: the height)
    // DCR and KDC: TIFF-EP CFARepeatPatternDim and CFAPattern (33421, 33422), the 2 x 2 pattern
    // at the frame's origin, in the raw directory (DCR) or IFD0 (KDC).
    std::optional<std::array<std::uint8_t, 4>> cfa;
};

// The curve of the files: entry i of n, rising to 4095 (n 4096) or to 4095 (n 256).
std::vector<std::uint16_t> kodak_curve(std::uint64_t n);

// Each file's mosaic comes in as the stored values (below the curve's size for the curved
// kinds) and leaves as what a decoder reads back (through the curve, or the DC120's decoded
// samples).
Bytes make_dcs(std::vector<std::uint16_t>& mosaic, const KodakOptions& options);
Bytes make_dcr(std::vector<std::uint16_t>& mosaic, const KodakOptions& options);
Bytes make_kdc(std::vector<std::uint16_t>& mosaic, const KodakOptions& options);
// 848 x 976 samples 0..255 (rows) or, for the JPEG, 848 x 976 samples made from YCbCr planes.
Bytes make_dc120(std::vector<std::uint16_t>& mosaic, const KodakOptions& options);

// One 65000 segment of the values (predictors start at 0, lengths in nibbles, then the bits as
// big-endian 16-bit words filled from the low end), padded to whole 32-bit groups.
Bytes encode_kodak_65000_segment(std::span<const std::uint16_t> values);

// The DC120 strip of a mosaic (rows rotated left).
Bytes dc120_strip(std::span<const std::uint16_t> mosaic);
// The swapped JPEG (libjpeg, 848 x 488, Y 2x1, Cb and Cr 1x1) of planes taken from the mosaic's
// low bytes (Y from the even rows, Cb and Cr from the odd rows' even and odd columns); the mosaic
// becomes the samples of the decoded planes, two per pixel pair and colour. `rows` changes the
// JPEG's height (488 unless a test wants another).
Bytes dc120_jpeg_from_mosaic(std::vector<std::uint16_t>& mosaic, std::uint64_t rows = 488);

// ---------------------------------------------------------------------------------------------
// Headerless files and Raspberry Pi captures
// ---------------------------------------------------------------------------------------------

// A headerless file of the size-table row of `model` (or the Kodak row of "C330", "C603" with
// kind k): the mosaic (raw width x height samples, or for the YRGB kinds the luma and chroma
// bytes) comes out as the samples a decoder reads (for YRGB: the R, G, B triples of the kept
// columns). False when the model has no row.
struct HeaderlessOptions {
    std::string model = "DiMAGE G600";
    std::uint32_t kodak_kind = 0;  // for "C330" and "C603"
    std::uint64_t seed = 1;
    std::array<std::uint16_t, 4> g600_balance{300, 200, 256, 256};
};
struct HeaderlessFile {
    Bytes bytes;
    std::vector<std::uint16_t> samples;
    std::uint64_t width = 0;  // of the samples (for YRGB: pixels, three values each)
    std::uint64_t height = 0;
};
std::optional<HeaderlessFile> make_headerless(const HeaderlessOptions& options);

struct RpiOptions {
    std::uint64_t rows = 2464;  // sensor rows in the block
    std::string gains = "gain_r=1.5 gain_b=2.25 ";
    std::string sensor = "imx219";
    std::string mode = "full";
};
// A JPEG start with the gains text, then the block: mosaic is 3280 x rows 10-bit samples.
Bytes make_rpi(std::span<const std::uint16_t> mosaic, const RpiOptions& options);
// 10-bit samples packed four in five bytes, rows padded to 4,128 bytes.
Bytes pack_raw10_row(std::span<const std::uint16_t> row, std::uint64_t row_bytes);

// Seeds of the Kodak, headerless and Raspberry Pi readers and of the codings' fuzz target.
void write_kodak_seeds(const std::filesystem::path& root);

}  // namespace tervix::rawgen
