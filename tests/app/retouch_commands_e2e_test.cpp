// The retouching commands through the real program with the mock model store as its model
// folder (the inpainting mock answers 1 - image, the edge-refinement mock the luminance): an
// inpainting fill of a painted square stored as the mock's answer inside the square and the
// photograph elsewhere, answered the same way twice, with its refusals; a selection polished
// twice to the same key; a picture with three bright discs giving three flare spots, from the
// cache the second time; and the image-layer probe of files and catalog photographs.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "mock_store_e2e.h"
#include "support/nlohmann.h"
#include "support/program_page.h"
#include "support/temp_dir.h"
#include "tervix-ipc/client.h"

namespace {

namespace fs = std::filesystem;
namespace test = tervix::test_support;
using json = nlohmann::ordered_json;
using tervix::ipc::PageClient;
using namespace std::chrono_literals;

constexpr auto call = &test::ask;
constexpr auto call_json = &test::ask_json;
using test::drain_log;
using test::shell;

constexpr int kWidth = 1000;
constexpr int kHeight = 600;

// The test picture: red rising left to right, green top to bottom, blue constant.
int gradient(int x, int y, int channel) {
    if (channel == 0) return 40 + 150 * x / (kWidth - 1);
    if (channel == 1) return 60 + 120 * y / (kHeight - 1);
    return 128;
}

// A binary PPM of the given pixels made into a PNG by vips.
void write_png(const fs::path& png, int width, int height,
               const std::function<int(int, int, int)>& pixel) {
    const fs::path ppm = png.string() + ".ppm";
    {
        std::ofstream out(ppm, std::ios::binary);
        out << "P6\n" << width << " " << height << "\n255\n";
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                for (int c = 0; c < 3; ++c) out.put(static_cast<char>(pixel(x, y, c)));
    }
    shell("vips copy '" + ppm.string() + "' '" + png.string() + "'");
    fs::remove(ppm);
}

// The red, green and blue bytes of a picture file, read back through vips as a PPM.
struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;
    int at(int x, int y, int c) const {
        return rgb[(static_cast<std::size_t>(y) * width + x) * 3 + c];
    }
};

Pixels read_pixels(const fs::path& file) {
    const fs::path ppm = file.string() + ".read.ppm";
    shell("vips extract_band '" + file.string() + "' '" + ppm.string() + "' 0 --n 3");
    std::ifstream in(ppm, std::ios::binary);
    // The header's four fields, past the comment lines vips writes.
    std::vector<std::string> fields;
    while (fields.size() < 4 && in) {
        std::string token;
        in >> std::ws;
        if (in.peek() == '#') {
            std::getline(in, token);
            continue;
        }
        in >> token;
        fields.push_back(token);
    }
    in.get();
    Pixels p;
    if (fields.size() != 4 || fields[0] != "P6") return p;
    p.width = std::stoi(fields[1]);
    p.height = std::stoi(fields[2]);
    p.rgb.resize(static_cast<std::size_t>(p.width) * p.height * 3);
    in.read(reinterpret_cast<char*>(p.rgb.data()), static_cast<std::streamsize>(p.rgb.size()));
    fs::remove(ppm);
    return p;
}

std::string fnv_hex(const std::string& text) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    char out[17];
    std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(hash));
    return out;
}

json node(const std::string& id, const std::string& type, json params = json::object()) {
    return {{"id", id}, {"type", type}, {"enabled", true}, {"params", std::move(params)}};
}

json link(const std::string& from, const std::string& to, const std::string& port = "in") {
    return {{"from", {from, "out"}}, {"to", {to, port}}};
}

// The square the selection paints: 0.4 to 0.6 of the width and height.
const std::string kSquare = R"([{"kind":"marquee","x0":0.4,"y0":0.4,"x1":0.6,"y1":0.6}])";
const std::string kNothing = R"([{"kind":"marquee","x0":0.4,"y0":0.4,"x1":0.4,"y1":0.4}])";

json inpaint_graph(const std::string& regions, bool wire_mask) {
    json connections = {link("src", "sel"), link("src", "inp"), link("inp", "out")};
    if (wire_mask) connections.push_back(link("sel", "inp", "mask"));
    return {{"graph_id", "g"},
            {"nodes",
             {node("src", "tervix.image_source"),
              node("sel", "tervix.selection_mask", {{"regions", regions}}),
              node("inp", "tervix.inpaint"), node("out", "tervix.output")}},
            {"connections", connections}};
}

json polish_graph() {
    return {{"graph_id", "g"},
            {"nodes",
             {node("src", "tervix.image_source"),
              node("sel", "tervix.selection_mask", {{"regions", kSquare}, {"matte_id", ""}}),
              node("out", "tervix.output")}},
            {"connections", {link("src", "sel"), link("src", "out")}}};
}

json flare_graph(bool wired) {
    json connections = {link("flare", "out")};
    if (wired) connections.push_back(link("src", "flare"));
    return {{"graph_id", "g"},
            {"nodes",
             {node("src", "tervix.image_source"), node("flare", "tervix.flare"),
              node("out", "tervix.output")}},
            {"connections", connections}};
}

std::vector<std::string> lines_with(const std::vector<std::string>& lines,
                                    const std::string& part) {
    std::vector<std::string> found;
    for (const auto& line : lines)
        if (line.find(part) != std::string::npos) found.push_back(line);
    return found;
}

class RetouchCommandsEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new test::TempDir("retouch-commands-e2e");
        fs::create_directories(*dir_ / "F");
        write_png(*dir_ / "F" / "gradient.png", kWidth, kHeight, gradient);
        // Three white discs of radius 20 on a dark ground.
        write_png(*dir_ / "F" / "lamps.png", kWidth, kHeight, [](int x, int y, int) {
            const int centres[3][2] = {{200, 150}, {700, 200}, {450, 450}};
            for (const auto& c : centres)
                if ((x - c[0]) * (x - c[0]) + (y - c[1]) * (y - c[1]) <= 400) return 255;
            return 20;
        });
        shell("/usr/bin/python3 '" +
              (fs::path(TERVIX_SOURCE_DIR) / "tests/vision/make_mock_models.py").string() +
              "' store '" + (*dir_ / "store").string() + "'");
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }

    // A program with a copy of the mock store (without `removed`) and the folder listed.
    test::RunningProgram start(const std::string& name, const std::vector<std::string>& removed) {
        auto running = test::start_program(TERVIX_EXE, work_ / "home", {{"TERVIX_DEBUG", "1"}});
        if (!running.page) return running;
        store_ = test::copy_store_without(*dir_ / "store", work_ / name, removed);
        ids_ = test::open_with_store(*running.page, store_, *dir_ / "F");
        return running;
    }

    static inline test::TempDir* dir_ = nullptr;
    test::TempDir work_{"retouch-commands-e2e-run"};
    fs::path store_;
    std::map<std::string, std::string> ids_;
};

TEST_F(RetouchCommandsEndToEnd, AFilledSquareIsTheModelsAnswerInsideAndThePhotographOutside) {
    auto running = start("store", {});
    ASSERT_TRUE(running.page);
    PageClient& page = *running.page;
    const std::string id = ids_["gradient.png"];
    ASSERT_FALSE(id.empty());
    const json args = {{"graph", inpaint_graph(kSquare, true)},
                       {"imageId", id},
                       {"nodeId", "inp"},
                       {"maskNode", nullptr}};
    const json fill = call_json(page, "inpaint_fill", args);
    ASSERT_TRUE(fill.is_string()) << fill;
    const std::string fill_id = fill.get<std::string>();
    EXPECT_EQ(fill_id.size(), 16u);
    const auto lines = lines_with(drain_log(page), "inpaint_fill image=");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("gate=held"), std::string::npos) << lines[0];

    // The stored picture: 255 - v well inside the square, the photograph well outside it.
    const fs::path raster = store_ / "smartinputs" / (fnv_hex(fill_id) + ".png");
    ASSERT_TRUE(fs::exists(raster)) << raster;
    const Pixels stored = read_pixels(raster);
    ASSERT_EQ(stored.width, kWidth);
    ASSERT_EQ(stored.height, kHeight);
    int worst_inside = 0;
    int worst_outside = 0;
    for (int y = 0; y < kHeight; y += 3) {
        for (int x = 0; x < kWidth; x += 3) {
            const bool inside = x > 405 && x < 595 && y > 245 && y < 355;
            const bool outside = x < 395 || x > 605 || y < 235 || y > 365;
            for (int c = 0; c < 3; ++c) {
                const int v = gradient(x, y, c);
                if (inside)
                    worst_inside = std::max(worst_inside, std::abs(stored.at(x, y, c) - (255 - v)));
                if (outside)
                    worst_outside = std::max(worst_outside, std::abs(stored.at(x, y, c) - v));
            }
        }
    }
    EXPECT_LE(worst_inside, 4);
    EXPECT_LE(worst_outside, 2);

    // The same inputs answer the same id; the node named as the mask serves as well as the wire.
    EXPECT_EQ(call_json(page, "inpaint_fill", args), fill);
    json named = args;
    named["graph"] = inpaint_graph(kSquare, false);
    named["maskNode"] = "sel";
    EXPECT_EQ(call_json(page, "inpaint_fill", named), fill);

    // The refusals.
    named["maskNode"] = "no-such-node";
    EXPECT_EQ(call(page, "inpaint_fill", named),
              "ERR wire a mask into the Inpaint node: the mask IS the hole");
    json empty = args;
    empty["graph"] = inpaint_graph(kNothing, true);
    EXPECT_EQ(call(page, "inpaint_fill", empty),
              "ERR the mask selects nothing: there is no hole to fill");
    json unfed = args;
    unfed["graph"]["connections"] = {link("sel", "inp", "mask"), link("inp", "out")};
    EXPECT_EQ(call(page, "inpaint_fill", unfed), "ERR the Inpaint node has no image input");
    json masked = args;
    masked["graph"]["connections"] = {link("src", "sel"), link("sel", "inp"),
                                      link("sel", "inp", "mask"), link("inp", "out")};
    EXPECT_EQ(call(page, "inpaint_fill", masked), "ERR the image feed is not an image");
    test::quit_program(running);
}

TEST_F(RetouchCommandsEndToEnd, APolishedSelectionKeepsItsKeyAndAMissingModelIsRefused) {
    auto running = start("polish", {});
    ASSERT_TRUE(running.page);
    PageClient& page = *running.page;
    const std::string id = ids_["gradient.png"];
    const json args = {{"graph", polish_graph()}, {"imageId", id}, {"nodeId", "sel"}};
    const json key = call_json(page, "polish_matte", args);
    ASSERT_TRUE(key.is_string()) << key;
    EXPECT_EQ(key.get<std::string>().size(), 16u);
    EXPECT_TRUE(fs::exists(store_ / "smartmasks" / (key.get<std::string>() + ".png")));
    EXPECT_EQ(call_json(page, "polish_matte", args), key);
    // tervix-dev names the same key from the graph alone.
    const fs::path graph_file = work_.path() / "polish.json";
    std::ofstream(graph_file) << polish_graph().dump();
    const json named =
        json::parse(shell(std::string("'") + TERVIX_DEV + "' smart key '" + graph_file.string() +
                          "' '" + (*dir_ / "F" / "gradient.png").string() + "' sel --id '" + id +
                          "' --vision '" + store_.string() + "'"));
    EXPECT_EQ(named["polish"], key);
    const auto lines = lines_with(drain_log(page), "polish_matte image=");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("gate=free"), std::string::npos) << lines[0];

    // Polishing the baked matte again records the step beside the new raster.
    json baked = args;
    baked["graph"]["nodes"][1]["params"]["matte_id"] = "baked:" + key.get<std::string>();
    const json rebaked = call_json(page, "polish_matte", baked);
    ASSERT_TRUE(rebaked.is_string()) << rebaked;
    EXPECT_NE(rebaked, key);
    EXPECT_TRUE(fs::exists(store_ / "smartmasks" / (rebaked.get<std::string>() + ".png")));
    const fs::path step = store_ / "smartinputs" / (rebaked.get<std::string>() + ".matte.json");
    ASSERT_TRUE(fs::exists(step));
    EXPECT_EQ(json::parse(shell("cat '" + step.string() + "'")), json({{"parent", key},
                                                                       {"regions", kSquare},
                                                                       {"strokes", "[]"},
                                                                       {"reach", 50},
                                                                       {"contrast", 25}}));

    // Strokes change the key; a strokes text that does not read is refused.
    json stroked = args;
    stroked["graph"]["nodes"][1]["params"]["strokes"] =
        R"([{"points":[[0.4,0.5],[0.6,0.5]],"radius":0.05,"mode":"matte"}])";
    const json stroked_key = call_json(page, "polish_matte", stroked);
    ASSERT_TRUE(stroked_key.is_string()) << stroked_key;
    EXPECT_NE(stroked_key, key);
    stroked["graph"]["nodes"][1]["params"]["strokes"] = R"([{"points":"no"}])";
    EXPECT_TRUE(call(page, "polish_matte", stroked).starts_with("ERR bad strokes: "));

    // Under a crop the polish covers the cropped frame; outside it the selection keeps its
    // previous raster (the whole picture selected, white).
    json whole = args;
    whole["graph"]["nodes"][1]["params"]["regions"] =
        R"([{"kind":"marquee","x0":0,"y0":0,"x1":1,"y1":1}])";
    const json white = call_json(page, "polish_matte", whole);
    ASSERT_TRUE(white.is_string()) << white;
    json cropped = args;
    cropped["graph"]["nodes"].push_back(
        node("crop", "tervix.crop_rotate", {{"crop_x", 0.5}, {"crop_w", 0.5}}));
    cropped["graph"]["connections"] = {link("src", "crop"), link("crop", "sel"),
                                       link("crop", "out")};
    const json under_crop = call_json(page, "polish_matte", cropped);
    ASSERT_TRUE(under_crop.is_string()) << under_crop;
    const Pixels mapped =
        read_pixels(store_ / "smartmasks" / (under_crop.get<std::string>() + ".png"));
    ASSERT_EQ(mapped.width, kWidth);
    EXPECT_EQ(mapped.at(100, 300, 0), 255) << "outside the crop: the previous raster";
    EXPECT_EQ(mapped.at(900, 50, 0), 0) << "inside the crop, outside the square";
    EXPECT_EQ(mapped.at(750, 300, 0), 255) << "the square's middle in the cropped frame";

    json missing = args;
    missing["nodeId"] = "nope";
    EXPECT_EQ(call(page, "polish_matte", missing), "ERR the selection is not in the graph");
    json empty = args;
    empty["graph"]["nodes"][1]["params"]["regions"] = kNothing;
    EXPECT_EQ(call(page, "polish_matte", empty),
              "ERR the selection is empty: make one before refining");
    test::quit_program(running);

    auto bare = start("bare", {"vitmatte", "lama"});
    ASSERT_TRUE(bare.page);
    EXPECT_EQ(call(*bare.page, "polish_matte", args), "ERR model not installed");
    EXPECT_EQ(call(*bare.page, "inpaint_fill",
                   {{"graph", inpaint_graph(kSquare, true)}, {"imageId", id}, {"nodeId", "inp"}}),
              "ERR model not installed");
    EXPECT_FALSE(fs::exists(store_ / "smartmasks"));
    test::quit_program(bare);
}

TEST_F(RetouchCommandsEndToEnd, ThreeLampsAreThreeSpotsAndTheSecondAskIsCached) {
    auto running = start("flare", {});
    ASSERT_TRUE(running.page);
    PageClient& page = *running.page;
    const std::string id = ids_["lamps.png"];
    const json args = {{"graph", flare_graph(true)}, {"imageId", id}, {"nodeId", "flare"}};
    const json spots = call_json(page, "flare_spots", args);
    ASSERT_TRUE(spots.is_array()) << spots;
    ASSERT_EQ(spots.size(), 3u);
    std::vector<std::pair<double, double>> places;
    for (const auto& spot : spots) {
        EXPECT_EQ(spot.size(), 5u);
        EXPECT_EQ(spot["color"].size(), 3u);
        places.emplace_back(spot["x"].get<double>(), spot["y"].get<double>());
    }
    std::ranges::sort(places);
    const double expected[3][2] = {{0.2, 0.25}, {0.45, 0.75}, {0.7, 1.0 / 3.0}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(places[i].first, expected[i][0], 0.02) << i;
        EXPECT_NEAR(places[i].second, expected[i][1], 0.02) << i;
    }
    EXPECT_EQ(call_json(page, "flare_spots", args), spots);
    const auto lines = lines_with(drain_log(page), "flare_spots image=");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("work=detected"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("work=cached"), std::string::npos) << lines[1];

    // One spot asked for: another key, one spot.
    json one = args;
    one["graph"]["nodes"][1]["params"]["spot_count"] = 1;
    EXPECT_EQ(call_json(page, "flare_spots", one).size(), 1u);

    json other = args;
    other["nodeId"] = "src";
    EXPECT_EQ(call(page, "flare_spots", other), "ERR no flare node");
    other["nodeId"] = "nope";
    EXPECT_EQ(call(page, "flare_spots", other), "ERR no flare node");
    json unwired = args;
    unwired["graph"] = flare_graph(false);
    EXPECT_EQ(call(page, "flare_spots", unwired), "ERR the flare node is not wired");
    json masked = args;
    masked["graph"]["nodes"].push_back(
        node("sel", "tervix.selection_mask", {{"regions", kSquare}}));
    masked["graph"]["connections"] = {link("src", "sel"), link("sel", "flare"),
                                      link("flare", "out")};
    EXPECT_EQ(call(page, "flare_spots", masked), "ERR the flare's input is not a picture");
    test::quit_program(running);
}

TEST_F(RetouchCommandsEndToEnd, TheLayerProbeSizesFilesAndCatalogPhotographs) {
    auto running = start("probe", {});
    ASSERT_TRUE(running.page);
    PageClient& page = *running.page;
    const auto probe = [&](const std::string& kind, const std::string& path,
                           const std::string& image) {
        return call_json(page, "image_layer_probe",
                         {{"kind", kind}, {"path", path}, {"layer", ""}, {"image", image}});
    };
    const std::string file = (*dir_ / "F" / "gradient.png").string();
    EXPECT_EQ(probe("file", file, ""),
              json({{"width", kWidth}, {"height", kHeight}, {"missing", nullptr}}));
    EXPECT_EQ(probe("file", "  ", ""),
              json({{"width", 0}, {"height", 0}, {"missing", "No file chosen yet."}}));
    EXPECT_EQ(probe("file", file + ".gone", ""),
              json({{"width", 0},
                    {"height", 0},
                    {"missing", "The file is missing. It was at " + file + ".gone"}}));
    // A catalog photograph rendered at a 1024-pixel long edge at most.
    EXPECT_EQ(probe("catalog", "", ids_["gradient.png"]),
              json({{"width", kWidth}, {"height", kHeight}, {"missing", nullptr}}));
    EXPECT_EQ(probe("catalog", "", " "),
              json({{"width", 0}, {"height", 0}, {"missing", "No photograph chosen yet."}}));
    EXPECT_EQ(probe("catalog", "", "no-such-photo"),
              json({{"width", 0},
                    {"height", 0},
                    {"missing", "That photograph is no longer in this catalog."}}));
    test::quit_program(running);
}

TEST_F(RetouchCommandsEndToEnd, TheLayerProbeSaysWhyACatalogPhotographCannotBeALayer) {
    auto running = start("probe-refusals", {});
    ASSERT_TRUE(running.page);
    PageClient& page = *running.page;
    const fs::path folder = work_.path() / "P";
    fs::create_directories(folder);
    fs::copy_file(*dir_ / "F" / "gradient.png", folder / "moved.png");
    fs::copy_file(*dir_ / "F" / "gradient.png", folder / "folder.png");
    write_png(folder / "dot.png", 1, 1, [](int, int, int) { return 200; });
    { std::ofstream(folder / "broken.png", std::ios::binary) << "\x89PNG\r\n\x1a\n not a picture"; }
    const json listing = call_json(page, "open_folder", {{"path", folder.string()}});
    std::map<std::string, std::string> ids;
    for (const auto& image : listing["images"]) ids[image["name"]] = image["id"];
    ASSERT_EQ(ids.size(), 4u);
    fs::remove(folder / "moved.png");
    fs::remove(folder / "folder.png");
    fs::create_directories(folder / "folder.png");

    const auto catalog = [&](const std::string& image) {
        return call_json(page, "image_layer_probe",
                         {{"kind", "catalog"}, {"path", ""}, {"layer", ""}, {"image", image}});
    };
    const auto refused = [](const std::string& text) {
        return json({{"width", 0}, {"height", 0}, {"missing", text}});
    };
    EXPECT_EQ(catalog(ids["moved.png"]), refused("The photograph moved.png is missing. It was at " +
                                                 (folder / "moved.png").string()));
    EXPECT_EQ(catalog(" " + ids["folder.png"] + "\t"),
              refused("The photograph folder.png is missing. It was at " +
                      (folder / "folder.png").string()));
    EXPECT_EQ(catalog(ids["dot.png"]), refused("The photograph dot.png rendered nothing."));
    const json broken = catalog(ids["broken.png"]);
    EXPECT_EQ(broken["width"], 0);
    EXPECT_EQ(broken["height"], 0);
    ASSERT_TRUE(broken["missing"].is_string()) << broken;
    const std::string text = broken["missing"].get<std::string>();
    EXPECT_TRUE(text.starts_with("The photograph broken.png will not render: ")) << text;
    EXPECT_GT(text.size(), std::string("The photograph broken.png will not render: ").size());

    // Only the exact kind "catalog" names a photograph; any other is a file.
    const std::string file = (*dir_ / "F" / "gradient.png").string();
    const auto other_kind = [&](const std::string& kind, const std::string& path) {
        return call_json(
            page, "image_layer_probe",
            {{"kind", kind}, {"path", path}, {"layer", ""}, {"image", ids_["gradient.png"]}});
    };
    EXPECT_EQ(other_kind("Catalog", ""), refused("No file chosen yet."));
    EXPECT_EQ(other_kind("Catalog", file),
              json({{"width", kWidth}, {"height", kHeight}, {"missing", nullptr}}));
    EXPECT_EQ(other_kind("file", folder.string()),
              refused("The file is missing. It was at " + folder.string()));
    // The program answers the next command after every refusal.
    EXPECT_EQ(catalog(ids_["gradient.png"]),
              json({{"width", kWidth}, {"height", kHeight}, {"missing", nullptr}}));
    test::quit_program(running);
}

}  // namespace
