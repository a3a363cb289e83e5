/*
 * Writes the photographs, graphs and depth rasters the end-to-end tests need, sends commands to
 * the running program, and turns its answers and exported files back into values to compare. SetUp
 * fills the folder F before a test starts the program on the home folder beside it. The program
 * and the command-line tool meet in that profile's vision folder, so a raster written where the
 * tool says is one the program can find. Helpers that assert end only themselves on a failure, so
 * a caller that depends on them has to check.
 */
#include "depth_inputs_e2e_fixture.h"

#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "base/fs.h"
#include "io/decode.h"
#include "io/encode/png_encode.h"
#include "io/image_decode.h"
#include "io/input_support.h"
#include "io/output_support.h"
#include "support/card_bytes.h"

namespace tervix::depth_inputs_e2e {

using namespace std::chrono_literals;

std::string call(PageClient& page, std::string_view command, const json& args) {
    return test::call(page, command, args.dump(), 120s);
}

// A failed run marks the test as failed with the tool's output as the message, yet the output is
// still returned and the caller goes on.
std::string tool_output(std::vector<std::string> args) {
    const auto run = tervix::io::test::run_tool(std::move(args));
    EXPECT_EQ(run.exit_code, 0) << run.output;
    return run.output;
}

// The flower picture at 300 x 200 in R, G, B and a layer "depth" whose Z rises from 2 at the
// left to 8 at the right, written by tervix-dev.
void write_render(const fs::path& dir, const fs::path& out) {
    auto flower = tervix::io::decode_image_default(fs::path(TERVIX_TEST_DATA) / "photos" /
                                                   "flower_small.q85_444_non_interleaved.jpg");
    ASSERT_TRUE(flower);
    json channels = {{"R", json::array()}, {"G", json::array()}, {"B", json::array()}};
    json z = json::array();
    for (std::uint64_t y = 0; y < kHeight; ++y) {
        for (std::uint64_t x = 0; x < kWidth; ++x) {
            // Nearest-pixel sampling. Multiplying before the integer division keeps the index
            // inside the picture: column 299 of 300 maps to 299/300 of the width, rounded down.
            const auto px = flower->pixel(x * flower->width / kWidth, y * flower->height / kHeight);
            channels["R"].push_back(px[0]);
            channels["G"].push_back(px[1]);
            channels["B"].push_back(px[2]);
            // Dividing by kWidth - 1 puts exactly 8 in the last column: x = 0 gives 2, x = 100
            // gives 2 + 600 / 299, about 4.007, and x = 299 gives 8. The rows are all alike.
            z.push_back(2.0 + 6.0 * static_cast<double>(x) / (kWidth - 1));
        }
    }
    const json layout = {
        {"width", kWidth},
        {"height", kHeight},
        {"layers",
         {{{"name", ""}, {"channels", channels}}, {{"name", "depth"}, {"channels", {{"Z", z}}}}}}};
    const fs::path layout_file = dir / "layout.json";
    ASSERT_TRUE(tervix::base::write_file_atomic(layout_file, layout.dump()));
    tool_output({TERVIX_DEV, "exr", "write", out.string(), layout_file.string()});
}

json node(const std::string& id, const std::string& type, json params) {
    return {{"id", id}, {"type", type}, {"enabled", true}, {"params", std::move(params)}};
}

json link(const std::string& from, const std::string& from_port, const std::string& to,
          const std::string& to_port) {
    // Each end becomes an array of node and port, such as ["src", "out"], because a list of two
    // plain strings is not read as a key and its value.
    return {{"from", {from, from_port}}, {"to", {to, to_port}}};
}

// src -> depth map -> out, the depth port into an Export Layer's mask.
json depth_graph(json depth_params) {
    // The map's picture goes on to the output while its depth goes only to the layer, whose name
    // appears in the exported file's name, as in a.depth.tif.
    return {
        {"graph_id", "g"},
        {"nodes",
         {node("src", "tervix.image_source"), node("dm", "tervix.depth_map", depth_params),
          node("lay", "tervix.export_layer", {{"name", "depth"}}), node("out", "tervix.output")}},
        {"connections",
         {link("src", "out", "dm", "in"), link("dm", "out", "out", "in"),
          link("dm", "depth", "lay", "mask")}}};
}

Shown depth_view(PageClient& page, const std::string& id, const json& graph, const json& extra) {
    json args{{"graph", graph}, {"imageId", id}, {"maskNode", "__depth__"}, {"rawEncode", true}};
    // Merged last, so an argument in extra replaces a default of the same name.
    args.update(extra);
    const auto answer = page.call("render_preview", args.dump(), 120s);
    // Every failure returns its reason in error with an empty picture, so an empty error is the
    // sign of success.
    if (!answer) return {answer.error(), {}, {}, {}, {}};
    if (!answer->ok) return {answer->error, {}, {}, {}, {}};
    if (!answer->bytes) return {"not binary", {}, {}, {}, {}};
    auto split = tervix::ipc::split_preview_envelope(*answer->bytes);
    if (!split) return {split.error(), {}, {}, {}, {}};
    const json header = json::parse(split->header);
    auto decoded = tervix::io::decode_image_bytes(
        std::span<const std::uint8_t>(split->image.data(), split->image.size()));
    if (!decoded) return {decoded.error().fmt(), {}, {}, {}, {}};
    // An absent frame or roi becomes null, which tests can check; indexing a const json by a
    // missing key is not allowed, hence the contains calls.
    return {"", header.value("mime", ""), std::move(*decoded),
            header.contains("frame") ? header["frame"] : json(),
            header.contains("roi") ? header["roi"] : json()};
}

// The stored 8-bit code of a value shown through the raw mask encoding.
bool is_grey(const tervix::engine::RgbaImage& picture) {
    // An empty picture is not grey, so a view that failed cannot pass for the depth.
    if (picture.width == 0 || picture.height == 0) return false;
    for (std::uint64_t y = 0; y < picture.height; ++y) {
        for (std::uint64_t x = 0; x < picture.width; ++x) {
            const auto p = picture.pixel(x, y);
            // The tolerance is about 5 of 255 codes, room for what JPEG does to colour.
            if (std::abs(p[0] - p[1]) > 0.02f || std::abs(p[1] - p[2]) > 0.02f) return false;
        }
    }
    return true;
}

double code_of(float value) {
    // Rounding removes the float error of a decoded code; 2/3 gives 170.
    return std::round(static_cast<double>(value) * 255.0);
}

std::vector<std::string> log_lines(PageClient& page) {
    return test::log_messages(page);
}

std::size_t count_containing(const std::vector<std::string>& lines, std::string_view text) {
    // Counts lines, not occurrences: a line holding the text twice counts once.
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != l.npos; }));
}

std::string open_photo(PageClient& page, const fs::path& folder, const std::string& name) {
    // Parsing without exceptions turns an answer that is not JSON into a non-object, so a refused
    // command ends as an empty id.
    const auto listing = json::parse(call(page, "open_folder", {{"path", folder}}), nullptr, false);
    if (!listing.is_object()) return {};
    for (const auto& image : listing["images"])
        if (image["name"] == name) return image["id"];
    return {};
}

fs::path smart_mask_of(const fs::path& vision, const json& key) {
    return vision / "smartmasks" / (key.get<std::string>() + ".png");
}

// A one-sample 32-bit float TIFF's values, row by row; empty when it is not one.
std::vector<float> float_tiff(const fs::path& path, std::uint32_t& width, std::uint32_t& height) {
    std::vector<float> values;
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (tiff == nullptr) return values;
    std::uint16_t samples = 0, bits = 0, format = 0;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
    // The defaulted getters fill in absent tags; a file without a sample format counts as unsigned
    // integers and is turned down below.
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
    if (samples == 1 && bits == 32 && format == SAMPLEFORMAT_IEEEFP &&
        TIFFScanlineSize(tiff) == static_cast<tmsize_t>(width) * 4) {
        values.resize(std::size_t{width} * height);
        for (std::uint32_t y = 0; y < height; ++y)
            if (TIFFReadScanline(tiff, values.data() + std::size_t{y} * width, y) < 0)
                values.clear();
    }
    TIFFClose(tiff);
    return values;
}

// A 64 x 48 depth raster rising from 0 at the left to 1 at the right, as the depth tools store it.
void write_ramp(const fs::path& raster) {
    tervix::engine::RgbaImage ramp = tervix::engine::RgbaImage::create(64, 48);
    for (std::uint64_t y = 0; y < 48; ++y)
        for (std::uint64_t x = 0; x < 64; ++x) {
            const float v = static_cast<float>(x) / 63.0f;
            ramp.set_pixel(x, y, {v, v, v, 1.0f});
        }
    const auto png = tervix::io::encode_png16_display(ramp);
    ASSERT_TRUE(png);
    // The program may not have made the rasters' folder yet.
    fs::create_directories(raster.parent_path());
    ASSERT_TRUE(tervix::base::write_file_atomic(
        raster, std::string_view(reinterpret_cast<const char*>(png->data()), png->size())));
}

void DepthInputsEndToEnd::SetUp() {
    fs::create_directories(work_ / "F");
    // The layout file lands outside F, away from the photographs. A fatal failure in here does not
    // stop the copies, but GoogleTest then skips the test body.
    write_render(work_.path(), work_ / "F" / "render.exr");
    fs::copy_file(
        fs::path(TERVIX_TEST_DATA) / "photos" / "flower_small.q85_444_non_interleaved.jpg",
        work_ / "F" / "flower.jpg");
    fs::copy_file(fs::path(TERVIX_TEST_DATA) / "io" / "exr_rgbaz.exr", work_ / "F" / "rgbaz.exr");
}

fs::path DepthInputsEndToEnd::vision() const {
    // Has to stay in step with the home folder given to start_program.
    return work_ / "home" / "data" / "com.zorvane.tervix" / "vision";
}

json DepthInputsEndToEnd::depth_key_of(const std::string& id, const fs::path& graph_file) const {
    // Output that is not JSON throws, which fails the test.
    return json::parse(tool_output({TERVIX_DEV, "depth", "key", graph_file.string(),
                                    (work_ / "F" / "flower.jpg").string(), "--id", id, "--vision",
                                    vision().string()}));
}

PageClient* DepthInputsEndToEnd::start_on_flower() {
    running_ = test::start_program(TERVIX_EXE, work_ / "home", {{"TERVIX_DEBUG", "1"}});
    if (!running_.page) return nullptr;
    flower_ = open_photo(*running_.page, work_ / "F", "flower.jpg");
    EXPECT_FALSE(flower_.empty());
    // The page belongs to running_, so the pointer is good only while running_ holds it.
    return flower_.empty() ? nullptr : running_.page.get();
}

}  // namespace tervix::depth_inputs_e2e
