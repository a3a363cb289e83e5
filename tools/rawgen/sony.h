#pragma once
// rawgen's Sony maker: ARW files of the compressed blocks with their tone curve, the version 1
// difference stream, packed 12-bit and 16-bit strips and lossless-JPEG tiles, with the camera's
// levels and balance in the raw directory or in an enciphered SR2 sub-directory. Written from the
// formats' descriptions, independent of src/rawdec.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "rawgen/rawgen.h"

namespace tervix::rawgen {

enum class ArwCoding : std::uint8_t {
    Compressed,  // 16-byte blocks of 11-bit codes and the tone curve
    Version1,    // one difference stream down the columns, 8 rows beyond ImageLength
    Packed12,    // 12-bit samples packed least significant bit first, W x H x 3 / 2 bytes
    Plain16,     // 16-bit words in the file's (little-endian) byte order
    Lossless,    // lossless-JPEG tiles whose lines carry two rows as 2 x 2 groups
    Ycc,         // YCbCr tiles: full-resolution luma, chroma subsampled 2 x ycc_v
};

// Where the levels and balance are stated.
enum class ArwLevels : std::uint8_t {
    RawDirectory,  // 0x7310 and 0x7313 in the raw directory
    Sr2,           // 0x7310 and 0x7313 in the enciphered SR2 sub-directory
    Sr2Ordered,    // 0x7300 (R, G1, B, G2) and 0x7303 (G1, R, B, G2) there
    None,          // neither stated
};

struct ArwOptions {
    std::uint64_t width = 0;  // ImageWidth; a multiple of 32 for the compressed blocks
    std::uint64_t height = 0;  // ImageLength
    ArwCoding coding = ArwCoding::Compressed;
    ArwLevels levels = ArwLevels::Sr2;
    std::string make = "SONY";
    std::string model = "ILCE-7M3";
    std::array<std::uint32_t, 4> knots{8000, 10400, 12900, 14100};  // tag 0x7010
    std::array<std::uint32_t, 4> black{512, 512, 512, 512};         // R, G1, G2, B
    std::array<std::uint32_t, 4> wb{2400, 1024, 1024, 1800};        // R, G1, G2, B
    std::uint32_t key = 0x2F5A9E13;                                 // SR2 cipher key
    std::uint64_t tile = 256;                                       // lossless and YCbCr tiles
    std::uint32_t ycc_v = 2;                                        // YCbCr vertical sampling
    std::uint32_t ycc_h = 2;                                        // as YCbCrSubSampling states
    // The M or S image size (tag 0x7038); 0 x 0: the whole image.
    std::uint64_t image_width = 0;
    std::uint64_t image_height = 0;
    std::uint16_t orientation = 1;
    std::uint32_t compression = 0;  // 0: the coding's own
    std::uint32_t bits = 0;         // 0: the coding's own BitsPerSample
    // Variants of the layout for the readers' refusals.
    std::optional<std::uint32_t> raw_subfile_type = 0;  // none: no NewSubfileType entry
    std::uint32_t knot_count = 4;                       // values of tag 0x7010 written
    std::uint64_t extra_bytes = 0;                      // zero bytes after the samples
    std::uint64_t dropped_pieces = 0;                   // last pieces left out
    bool raw_in_ifd0 = false;                           // no raw directory below IFD0
    bool dng_version = false;                           // IFD0 states a DNGVersion
    // The raw directory's CFARepeatPatternDim and CFAPattern (red, green / green, blue at the
    // frame's origin), and its DefaultCropOrigin and DefaultCropSize.
    bool cfa_tag = true;
    std::optional<StatedCrop> stated_crop;
    std::uint32_t white = 0;  // WhiteLevel (50717) in the raw directory; 0: none
};

// The differences of a YCbCr tile's MCUs (mcu_columns x mcu_rows, h x v luma then Cb, Cr each)
// under the Sony tiles' prediction: each luma row of an MCU and each chroma slot chained from
// the left, a line's first MCU from the line above (luma rows below the first from the row above
// in the same MCU).
std::vector<std::int32_t> sony_ycc_differences(std::span<const std::uint16_t> mcus,
                                               std::uint64_t mcu_columns, std::uint64_t mcu_rows,
                                               std::uint32_t h, std::uint32_t v,
                                               std::uint32_t precision);

// The tone curve of the four knots: code c stands for the curve at 2c.
std::vector<std::uint16_t> sony_tone_curve(const std::array<std::uint32_t, 4>& knots);
// Rows of 16-byte blocks coding the 11-bit codes (width a multiple of 32); the codes are changed
// to what a decoder reads back (offsets lose the bits below the block's shift).
Bytes encode_arw_blocks(std::vector<std::uint16_t>& codes, std::uint64_t width,
                        std::uint64_t height);
// The version 1 stream of width x height samples.
Bytes encode_arw1(std::span<const std::uint16_t> mosaic, std::uint64_t width,
                  std::uint64_t height);
// XORs the whole 32-bit words of the range with the SR2 key's pad (its own inverse).
void encipher_sr2(std::span<std::uint8_t> data, std::uint32_t key);

// An ARW whose samples are the mosaic in the chosen coding; `mosaic` is changed to what a
// decoder's mosaic holds (compressed: 11-bit codes in, linear values through the curve out).
// Version 1 takes width x (height + 8) samples, every coded row. YCbCr takes the luma plane
// (width x height) followed by the Cb and Cr planes (width / 2 x height / ycc_v each).
Bytes make_arw(std::vector<std::uint16_t>& mosaic, const ArwOptions& options);

struct ArqOptions {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::string make = "SONY";
    std::string model = "ILCE-7M3";
    std::array<std::uint32_t, 4> black{512, 512, 512, 512};   // tag 0x7310, per sample
    std::array<std::uint32_t, 4> wb{2400, 1024, 1024, 1800};  // tag 0x7313: R, G1, G2, B
    std::uint32_t white = 16383;
    std::uint16_t orientation = 1;
    std::uint32_t compression = 1;
    std::uint32_t bits = 14;
    std::vector<std::uint32_t> plane_colors{0, 1, 1, 2};  // empty: no CFAPlaneColor
    std::uint32_t planar = 1;
    bool big_endian = false;
    bool white_tag = true;
};

// An ARQ whose strip holds the four samples of every pixel (width x height x 4, in the order
// red, green, green, blue), little-endian 16-bit words.
Bytes make_arq(std::span<const std::uint16_t> samples, const ArqOptions& options);

// Seeds of the Sony codings' target and ARW files for the whole-file targets (called by
// write_fuzz_seeds).
void write_sony_seeds(const std::filesystem::path& root);

}  // namespace tervix::rawgen
