// The full-resolution matte tests' shared world (see matte_world.h).
#include "fullmatte/matte_world.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "engine/buffers.h"
#include "io/encode/png_encode.h"
#include "mock_store_e2e.h"

namespace tervix::test_support::matte_world {

namespace {

// The default is an empty object and not null, so a node without parameters still carries
// "params": {}.
json node(const std::string& id, const std::string& type, json params = json::object()) {
    return {{"id", id}, {"type", type}, {"enabled", true}, {"params", std::move(params)}};
}

// Each end is an array of node id and port name, for example ["src", "out"] to ["sel", "in"].
json link(const std::string& from, const std::string& to) {
    return {{"from", {from, "out"}}, {"to", {to, "in"}}};
}

}  // namespace

// A file that cannot be opened reads as an empty string, without an error.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Regions and strokes are strings that hold JSON text, not nested JSON values.
json marquee_selection() {
    return {{"regions", kRegions}, {"strokes", "[]"}, {"matte_id", "smart"}, {"matte_contrast", 0}};
}

// The output takes the photograph directly. The selection hangs beside that path, so its matte is
// not an input of the output node.
json selection_graph(json params) {
    return {{"graph_id", "g"},
            {"nodes",
             {node("src", "tervix.image_source"), node("sel", "tervix.selection_mask", params),
              node("out", "tervix.output")}},
            {"connections", {link("src", "sel"), link("src", "out")}}};
}

void make_land_and_store(const fs::path& dir) {
    const fs::path source = TERVIX_SOURCE_DIR;
    fs::create_directories(dir / "F");
    // The two scales differ, 2400 / 600 = 4 across and 1600 / 450 = 3.56 down, so the 4:3 picture
    // is stretched to 3:2.
    shell("vips resize '" + (source / "tests/data/ui/land_1.jpg").string() + "' '" +
          (dir / "F" / "land.jpg").string() + "[Q=90]' " + std::to_string(kLandWidth / 600.0) +
          " --vscale " + std::to_string(kLandHeight / 450.0));
    shell("/usr/bin/python3 '" + (source / "tests/vision/make_mock_models.py").string() +
          "' store '" + (dir / "store").string() + "'");
}

void write_preview_matte(const fs::path& file, std::uint64_t w, std::uint64_t h) {
    auto image = engine::RgbaImage::create(w, h);
    for (std::uint64_t y = 0; y < h; ++y) {
        for (std::uint64_t x = 0; x < w; ++x) {
            // Pixel centres are used as fractions of the frame. At a width of 2048 the marquee
            // covers columns 512 to 1535.
            const double fx = (x + 0.5) / w;
            const double fy = (y + 0.5) / h;
            float v = fx >= 0.25 && fx < 0.75 && fy >= 0.25 && fy < 0.75 ? 1.0f : 0.0f;
            // The distance is scaled back to pixels, which keeps the disc round with a radius of
            // 60 in a frame that is not square. At a width of 2048 its centre is near column 1741,
            // well clear of the marquee.
            const double dx = (fx - 0.85) * w;
            const double dy = (fy - 0.5) * h;
            if (dx * dx + dy * dy < 60.0 * 60.0) v = 0.6f;
            image.set_pixel(x, y, {v, v, v, 1.0f});
        }
    }
    auto png = io::encode_png8_display(image);
    // A failed assertion leaves only this function, so the caller goes on without the file.
    ASSERT_TRUE(png);
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(png->data()),
               static_cast<std::streamsize>(png->size()));
}

PlacedMatte place_preview_matte(const fs::path& work, const fs::path& photo, const std::string& id,
                                const fs::path& store) {
    const fs::path graph_file = work / "graph.json";
    // The temporary stream closes with this statement, so the graph is complete on disk before the
    // tool reads it.
    std::ofstream(graph_file) << selection_graph().dump();
    const std::string dev = std::string("'") + TERVIX_DEV + "'";
    const json named =
        json::parse(shell(dev + " smart key '" + graph_file.string() + "' '" + photo.string() +
                          "' sel --id '" + id + "' --vision '" + store.string() + "'"));
    PlacedMatte placed;
    placed.key = named["key"];
    placed.preview = named["smartinputs"].get<std::string>();
    // The tool chooses the path. The size is that of the 2400 x 1600 photograph capped at 2048:
    // 1600 * 2048 / 2400 = 1365.3.
    write_preview_matte(placed.preview, 2048, 1365);
    const json files = json::parse(shell(dev + " fullmatte name " + placed.key));
    // Only the path is worked out here; no raster is written, so a test can check that the program
    // creates it.
    placed.raster = store / "smartinputs" / (files["raster"].get<std::string>() + ".png");
    return placed;
}

}  // namespace tervix::test_support::matte_world
