#pragma once
// rawgen's Samsung maker: SRW files of the 16-bit words (32769), packed 12-bit rows of either bit
// order and the coded rows with their offset table (32770), the difference-length code (32772)
// and the 16-byte-aligned blocks of kinds K and E (32773), with the maker note's levels. Written
// from the formats' descriptions, independent of src/rawdec.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "rawgen/rawgen.h"

namespace tervix::rawgen {

enum class SrwCoding : std::uint8_t {
    Words16,      // 32769: little-endian words (12-bit samples stored doubled)
    Packed12,     // 32770 packed rows, most significant bit first
    PackedLow12,  // 32770 packed rows, least significant bit first (SamplesPerPixel 3)
    Rows,         // 32770 coded rows and their offset table
    Code,         // 32772
    BlocksK,      // 32773 kind K
    BlocksE,      // 32773 kind E (quantiser 0: lossless)
};

struct SrwOptions {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    SrwCoding coding = SrwCoding::Rows;
    std::uint32_t bits = 12;  // BitsPerSample (12 or 14)
    std::string make = "SAMSUNG";
    std::string model = "NX3000";
    std::array<std::uint32_t, 4> base{128, 128, 128, 128};         // maker-note tag 0xA020
    std::array<std::uint32_t, 4> wb{2528, 1152, 1152, 1928};       // tag 0xA021
    std::array<std::uint32_t, 4> black{256, 256, 256, 256};        // tag 0xA028
    std::uint16_t orientation = 1;
    std::uint32_t note_values = 4;  // values written per level tag
    bool table_tags = true;         // 32770 coded rows: tags 0xA010 and 0xA011
    bool maker_note = true;
    bool dng_version = false;
};

// The coded rows of one scheme, for the codec's own tests. 32770 returns the strip and the row
// offsets table; the mosaic is width x height samples in frame order.
struct Samsung32770 {
    Bytes strip;
    Bytes table;
};
Samsung32770 encode_samsung_32770(std::span<const std::uint16_t> mosaic, std::uint64_t width,
                                  std::uint64_t height);
Bytes encode_samsung_32772(std::span<const std::uint16_t> mosaic, std::uint64_t width,
                           std::uint64_t height);
Bytes encode_samsung_32773(std::span<const std::uint16_t> mosaic, std::uint64_t width,
                           std::uint64_t height, bool quantised);

// An SRW whose strip codes the mosaic; the mosaic is what a decoder reads back.
Bytes make_srw(std::span<const std::uint16_t> mosaic, const SrwOptions& options);

// Seeds of the Samsung codings' target and SRW files for the whole-file targets.
void write_samsung_seeds(const std::filesystem::path& root);

}  // namespace tervix::rawgen
