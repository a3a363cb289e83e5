#pragma once
// rawgen's Minolta maker: MRW files of named header blocks (PRD, WBG, TTW and any extra) and the
// plain samples after them, 16-bit big-endian words or 12-bit pairs. Written from the format's
// description, independent of src/rawdec.

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "rawgen/rawgen.h"

namespace tervix::rawgen {

struct MrwOptions {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint32_t bits = 12;  // 12 (storage "Y") or 16 ("R")
    std::string make = "KONICA MINOLTA";
    std::string model = "DiMAGE A200";
    // The WBG block's coefficients as stored (offsets 4, 6, 8, 10); the A200 stores green, blue,
    // red, second green, every other body red, green, second green, blue.
    std::array<std::uint16_t, 4> wbg{1024, 1800, 2400, 1024};
    std::uint32_t wbg_length = 12;
    std::uint32_t prd_length = 24;
    std::uint8_t storage = 0;  // 0: the bits' own
    std::uint8_t bayer_pattern = 0;  // PRD byte 23: 1 red, green / green, blue; 4 green, blue /
                                     // red, green; 0 none stated
    std::uint16_t orientation = 1;
    bool ttw = true;
    std::uint64_t trailing_bytes = 0;   // after the samples
    std::int64_t sample_bytes_cut = 0;  // samples left out at the end
};

// An MRW of the mosaic.
Bytes make_mrw(std::span<const std::uint16_t> mosaic, const MrwOptions& options);

// MRW files of both storages for the whole-file fuzz targets (called by write_fuzz_seeds).
void write_mrw_seeds(const std::filesystem::path& root);

}  // namespace tervix::rawgen
