#pragma once
// The values tifffile wrote into the DNGs of tests/data/rawdec/tifffile, as its expected.json lists
// them, read into plain records once (tifffile_expected.cpp): read in the test file, each field's
// JSON conversion was instantiated there and cost more compile time than its checks.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tervix::rawdec::dng_peer_test {

struct TifffileExpected {
    std::string name;  // the file's name in the folder
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint32_t photometric = 0;
    std::uint32_t bits_per_sample = 0;
    std::uint32_t sample_format = 0;
    std::uint32_t samples_per_pixel = 0;
    std::uint32_t compression = 0;
    std::uint64_t piece_width = 0;
    std::uint64_t piece_height = 0;
    std::vector<std::array<std::uint64_t, 2>> pieces;  // offset, length
    std::string first_piece_bytes;                     // the first piece's first 16 bytes in hex
    std::string make;
    std::string model;
    std::string unique_camera_model;
    std::uint16_t orientation = 0;
    std::vector<std::uint8_t> cfa_pattern;
    std::vector<double> black_levels;
    std::array<std::uint64_t, 2> black_repeat{};
    std::vector<double> white_levels;
    std::vector<double> color_matrix1;  // empty when null
    std::vector<double> color_matrix2;
    std::array<std::uint32_t, 3> illuminants{};
    std::vector<double> as_shot_neutral;  // empty when null
    double baseline_exposure = 0;
    std::array<std::uint64_t, 4> active_area{};
    std::optional<std::array<double, 4>> default_crop;  // none when null
};

// Every entry of the file, in its order.
std::vector<TifffileExpected> read_tifffile_expected(const std::filesystem::path& file);

}  // namespace tervix::rawdec::dng_peer_test
