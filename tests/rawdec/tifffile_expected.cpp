// The tifffile DNGs' expected values (see tifffile_expected.h).
#include "tifffile_expected.h"

#include "peer_tools.h"
#include "support/nlohmann.h"

namespace tervix::rawdec::dng_peer_test {

namespace {

// Turns a JSON list of expected DNG values into plain records that tests can compare against. The
// reader loads the file as bytes, parses them in one go and converts each entry field by field, so
// malformed JSON or a value of the wrong type throws and ends the whole read. Lists that may be
// null pass through a helper that maps null to an empty vector, and a null crop leaves its
// optional unset.
std::vector<double> json_numbers(const nlohmann::json& j) {
    return j.is_null() ? std::vector<double>{} : j.get<std::vector<double>>();
}

}  // namespace

std::vector<TifffileExpected> read_tifffile_expected(const std::filesystem::path& file) {
    const auto bytes = testing::read_bytes(file);
    const auto all = nlohmann::json::parse(std::string(bytes.begin(), bytes.end()));
    std::vector<TifffileExpected> out;
    // The items() proxy refers to the parsed object, so that object has to be a named local that
    // outlives the loop.
    for (const auto& [name, e] : all.items()) {
        TifffileExpected x;
        x.name = name;
        x.width = e["width"].get<std::uint64_t>();
        x.height = e["height"].get<std::uint64_t>();
        x.photometric = e["photometric"].get<std::uint32_t>();
        x.bits_per_sample = e["bits_per_sample"].get<std::uint32_t>();
        x.sample_format = e["sample_format"].get<std::uint32_t>();
        x.samples_per_pixel = e["samples_per_pixel"].get<std::uint32_t>();
        x.compression = e["compression"].get<std::uint32_t>();
        x.piece_width = e["piece_width"].get<std::uint64_t>();
        x.piece_height = e["piece_height"].get<std::uint64_t>();
        x.pieces = e["pieces"].get<std::vector<std::array<std::uint64_t, 2>>>();
        x.first_piece_bytes = e["first_piece_bytes"].get<std::string>();
        x.make = e["make"].get<std::string>();
        x.model = e["model"].get<std::string>();
        x.unique_camera_model = e["unique_camera_model"].get<std::string>();
        x.orientation = e["orientation"].get<std::uint16_t>();
        x.cfa_pattern = e["cfa_pattern"].get<std::vector<std::uint8_t>>();
        // The black and white levels convert directly: a null here throws, unlike the matrices and
        // the neutral below.
        x.black_levels = e["black_levels"].get<std::vector<double>>();
        x.black_repeat = e["black_repeat"].get<std::array<std::uint64_t, 2>>();
        x.white_levels = e["white_levels"].get<std::vector<double>>();
        x.color_matrix1 = json_numbers(e["color_matrix1"]);
        x.color_matrix2 = json_numbers(e["color_matrix2"]);
        x.illuminants = e["illuminants"].get<std::array<std::uint32_t, 3>>();
        x.as_shot_neutral = json_numbers(e["as_shot_neutral"]);
        x.baseline_exposure = e["baseline_exposure"].get<double>();
        x.active_area = e["active_area"].get<std::array<std::uint64_t, 4>>();
        // Left unset on null, so a test can tell a missing crop from one made of zeros.
        if (!e["default_crop"].is_null())
            x.default_crop = e["default_crop"].get<std::array<double, 4>>();
        out.push_back(std::move(x));
    }
    return out;
}

}  // namespace tervix::rawdec::dng_peer_test
