// tervix-dev raw: inspection of the RAW front end's built-in data and of RAW files.
//
//   tervix-dev raw camera MAKE MODEL [W H]
//   tervix-dev raw identify FILE        (raw_identify.cpp)
//   tervix-dev raw unpack FILE OUT.pgm|.ppm  (raw_unpack.cpp)
//   tervix-dev raw develop [OPTIONS] FILE OUT  (raw_develop.cpp)
//   tervix-dev raw cameras [--markdown]  (raw_cameras.cpp)
//
// Prints, as JSON, what the camera-table lookups give a reader for this camera: its calibration
// and, for a frame of W x H, its geometry (main and alternate tables); its black levels, white
// levels and four-colour records when the tables hold any. A lookup that a reader would refuse
// shows the refusal text the user would read. Exit status 0 when the calibration (and, with a
// size, a geometry or four-colour record) was found, 1 when a lookup was refused, 2 on a bad
// command line.
#include <charconv>
#include <cstdio>
#include <span>
#include <string_view>

#include "json.h"
#include "raw/raw_error.h"
#include "rawdec/camera_tables.h"

namespace tervix::dev {
// This file's helpers: their using-directive reaches no other file compiled in its batch.
namespace raw_command_helpers {
namespace {

using Json = nlohmann::ordered_json;
using namespace tervix::rawdec;

Json optional_matrix(const std::optional<Matrix3>& m) {
    return m ? Json(*m) : Json(nullptr);
}

Json refusal(const RawdecError& error) {
    return Json{{"refusal", raw::RawError::from_rawdec(error).message()}};
}

Json calibration_json(const CameraCalibration& row) {
    return {{"make", row.make},
            {"model", row.model},
            {"color_matrix1", optional_matrix(row.color_matrix1)},
            {"color_matrix2", optional_matrix(row.color_matrix2)},
            {"forward_matrix1", optional_matrix(row.forward_matrix1)},
            {"forward_matrix2", optional_matrix(row.forward_matrix2)},
            {"illuminant1", row.illuminant1},
            {"illuminant2", row.illuminant2},
            {"has_profile_tables", row.has_profile_tables},
            {"partial", row.partial}};
}

Json geometry_json(const CameraGeometry& g) {
    return {{"raw_width", g.raw_width},
            {"raw_height", g.raw_height},
            {"top", g.top},
            {"left", g.left},
            {"active_width", g.active_width},
            {"active_height", g.active_height},
            {"cfa", g.cfa ? Json(*g.cfa) : Json(nullptr)},
            {"white", g.white},
            {"mode", g.mode}};
}

std::optional<std::uint32_t> parse_size(std::string_view text) {
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

int raw_usage() {
    std::fputs(
        "usage: tervix-dev raw camera MAKE MODEL [W H]\n"
        "       tervix-dev raw identify FILE\n"
        "       tervix-dev raw unpack FILE OUT.pgm|.ppm   (a mosaic's stored samples; a frame\n"
        "                 of three samples a pixel as the develop reads it: linearised, not the\n"
        "                 codes stored)\n"
        "       tervix-dev raw develop [OPTIONS] FILE OUT.ppm|.pfm|.jpg\n"
        "       tervix-dev raw cameras [--markdown]\n",
        stderr);
    return 2;
}

int run_camera(std::string_view make, std::string_view model, std::optional<std::uint32_t> width,
               std::optional<std::uint32_t> height) {
    bool refused = false;
    Json out = {{"make", make}, {"model", model}};
    if (width && height) {
        out["width"] = *width;
        out["height"] = *height;
        const auto geometry = require_geometry(make, model, *width, *height);
        const auto* four = find_four_color_geometry(make, model, *width, *height);
        // Four-colour cameras have a geometry record of their own instead.
        refused = refused || (!geometry && four == nullptr);
        out["geometry"] = geometry ? geometry_json(*geometry) : refusal(geometry.error());
        const auto alt = find_alt_geometry(make, model, *width, *height);
        out["alt_geometry"] = alt ? geometry_json(*alt) : Json(nullptr);
        if (four != nullptr) {
            out["four_color_geometry"] = {{"pattern", four->pattern},
                                          {"black", four->black},
                                          {"top", four->top},
                                          {"left", four->left},
                                          {"active_width", four->active_width},
                                          {"active_height", four->active_height},
                                          {"white", four->white}};
        }
    }
    const auto calibration = require_calibration(make, model);
    refused = refused || !calibration;
    out["calibration"] =
        calibration ? calibration_json(**calibration) : refusal(calibration.error());
    if (const auto* four = find_four_color_calibration(make, model)) {
        out["four_color_calibration"] = four->values;
    }
    const auto black = find_black_levels(make, model);
    out["black_levels"] = black ? Json{{"red", (*black)[0]},
                                       {"green_red_row", (*black)[1]},
                                       {"green_blue_row", (*black)[2]},
                                       {"blue", (*black)[3]}}
                                : Json(nullptr);
    Json whites = Json::array();
    for (const CameraWhiteLevel& row : white_level_table()) {
        if (row.make == make && row.model == model) {
            whites.push_back({{"bits", row.bits}, {"white", row.white}});
        }
    }
    out["white_levels"] = std::move(whites);
    std::puts(out.dump(2).c_str());
    return refused ? 1 : 0;
}

}  // namespace
}  // namespace raw_command_helpers

int run_raw_identify(const char* path);                      // raw_identify.cpp
int run_raw_unpack(const char* path, const char* out_path);  // raw_unpack.cpp
int run_raw_develop(std::span<char*> args);                  // raw_develop.cpp
int run_raw_cameras(std::span<char*> args);                  // raw_cameras.cpp

int run_raw(std::span<char*> args) {
    using namespace raw_command_helpers;
    if (args.size() == 2 && std::string_view(args[0]) == "identify") {
        return run_raw_identify(args[1]);
    }
    if (args.size() == 3 && std::string_view(args[0]) == "unpack") {
        return run_raw_unpack(args[1], args[2]);
    }
    if (!args.empty() && std::string_view(args[0]) == "develop") {
        return run_raw_develop(args.subspan(1));
    }
    if (!args.empty() && std::string_view(args[0]) == "cameras") {
        return run_raw_cameras(args.subspan(1));
    }
    if (args.empty() || std::string_view(args[0]) != "camera") return raw_usage();
    if (args.size() != 3 && args.size() != 5) return raw_usage();
    std::optional<std::uint32_t> width, height;
    if (args.size() == 5) {
        width = parse_size(args[3]);
        height = parse_size(args[4]);
        if (!width || !height) return raw_usage();
    }
    return run_camera(args[1], args[2], width, height);
}

}  // namespace tervix::dev
