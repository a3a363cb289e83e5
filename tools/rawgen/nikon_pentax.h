#pragma once
// rawgen's Nikon and Pentax makers: NEF files of every coding (lossless and lossy Huffman with a
// split row, the uncompressed packings, small NEF), PEF files (Huffman, packed 12-bit, 16-bit)
// and Coolscan film scans. Written from the formats' descriptions, independent of src/rawdec.

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "rawgen/rawgen.h"

namespace tervix::rawgen {

// ---------------------------------------------------------------------------------------------
// Nikon NEF
// ---------------------------------------------------------------------------------------------

enum class NefCoding : std::uint8_t {
    Lossless12,
    Lossless14,
    Lossy12,  // version "D" 0x40 with a 257-point curve, a second table from the split row on
    Lossy14,
    Packed12,  // uncompressed, most significant bit first
    Packed14,  // Compression 34713 rows of packed 14-bit samples
    Plain16,   // uncompressed 16-bit words in the file's byte order
    Small,     // a small NEF: 4:2:2 YCbCr pairs
};

struct NefOptions {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    NefCoding coding = NefCoding::Lossless14;
    std::string make = "NIKON CORPORATION";
    std::string model = "NIKON D850";
    bool little_endian = false;
    std::uint64_t split_row = 0;  // lossy codings: 0 = none
    std::array<std::uint16_t, 4> predictors{2048, 2048, 2048, 2048};
    std::array<double, 2> wb{2.0, 1.5};                      // tag 0x000C red, blue
    std::array<std::uint32_t, 4> black{600, 600, 600, 600};  // tag 0x003D, 14-bit scale
    std::uint16_t orientation = 1;
    bool linearization_tag = true;  // Huffman codings: tag 0x0096
    std::string version;            // tag 0x0096 bytes 0-1 replaced when not empty
    bool cfa_tag = true;            // the raw directory's CFARepeatPatternDim and CFAPattern
    // The raw directory's DefaultCropOrigin and DefaultCropSize.
    std::optional<StatedCrop> stated_crop;
};

// A NEF whose samples are the mosaic in the chosen coding. The lossy codings store indices into
// their curve and the after-split table drops low bits: `mosaic` is changed to what a decoder
// reads back. For a small NEF the mosaic holds the 12-bit components Y1, Y2, Cb, Cr of each pixel
// pair (width x height x 2 values) and is left as it is.
Bytes make_nef(std::vector<std::uint16_t>& mosaic, const NefOptions& options);

// The Huffman-coded differences of a frame (lossless tables), for the codec's own tests: the
// stream a decoder of the given table reads back as the mosaic.
Bytes encode_nikon_lossless(std::span<const std::uint16_t> mosaic, std::uint64_t width,
                            std::uint64_t height, std::uint32_t bits,
                            const std::array<std::uint16_t, 4>& predictors);

// ---------------------------------------------------------------------------------------------
// Pentax PEF
// ---------------------------------------------------------------------------------------------

enum class PefCoding : std::uint8_t { Huffman, Packed12, Plain16 };

struct PefOptions {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    PefCoding coding = PefCoding::Huffman;
    std::uint32_t bits = 14;  // Huffman: 12, 13 or 14
    std::string make = "RICOH IMAGING COMPANY, LTD.";
    std::string model = "PENTAX K-1";
    bool little_endian = false;
    std::array<std::uint32_t, 4> wb{8000, 4096, 4096, 6000};  // R, G, G2, B
    std::array<std::uint32_t, 4> black{512, 512, 512, 512};
    bool wb_tag = true;
    bool black_tag = true;
    bool table_tag = true;
    std::uint16_t orientation = 1;
    std::uint32_t compression = 0;  // 0: the coding's own
    // The Exif directory's CFAPattern (red, green / green, blue at the frame's origin); IFD0's
    // DefaultCropOrigin and DefaultCropSize.
    bool cfa_tag = true;
    std::optional<StatedCrop> stated_crop;
};

// The (length, code) pairs rawgen writes for difference lengths 0..14.
inline constexpr std::size_t kPentaxCodes = 15;
std::array<std::pair<std::uint32_t, std::uint32_t>, kPentaxCodes> pentax_codes();
// The Pentax Huffman stream of a mosaic with those codes.
Bytes encode_pentax(std::span<const std::uint16_t> mosaic, std::uint64_t width,
                    std::uint64_t height);
Bytes make_pef(std::span<const std::uint16_t> mosaic, const PefOptions& options);

// ---------------------------------------------------------------------------------------------
// Coolscan scans
// ---------------------------------------------------------------------------------------------

struct CoolscanOptions {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint32_t bits = 16;  // 8 or 16
    bool little_endian = false;
    std::string make = "Nikon";
    std::string model = "Nikon SUPER COOLSCAN 5000 ED";
    bool thumbnail = true;  // a 16 x 12 RGB thumbnail in IFD0, the scan in a second directory
    std::uint32_t compression = 1;
    std::uint32_t planar = 1;
    std::uint16_t orientation = 1;
    Bytes icc_profile;       // InterColorProfile (34675) of the scan's directory; empty: none
    bool exif_srgb = false;  // an Exif directory whose ColorSpace (0xA001) is 1
};

// A scanner NEF holding the samples (width x height x 3, R G B; below 256 for 8 bits).
Bytes make_coolscan(std::span<const std::uint16_t> rgb, const CoolscanOptions& options);

// A small RGB display profile ("mntr", version 4) whose rTRC, gTRC and bTRC share one curve
// element: the sRGB parametric curve (type 3), a gamma ('curv' of one entry), or a table.
Bytes icc_profile_srgb_curve();
Bytes icc_profile_gamma(double gamma);
Bytes icc_profile_table(std::span<const std::uint16_t> table);

// ---------------------------------------------------------------------------------------------
// Fuzz seeds
// ---------------------------------------------------------------------------------------------

// Streams of the maker_huffman target and notes of the nef_maker_note target, and small NEF,
// small-NEF, PEF and Coolscan files for the dispatch and front-end targets, under root.
void write_nikon_pentax_seeds(const std::filesystem::path& root);

}  // namespace tervix::rawgen
