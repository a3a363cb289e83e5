// The editor's explaining pictures and lookups through the real program (browser mode, a fresh
// HOME, driven with the tervix-ipc client) on a 3000 x 2000 JPEG of the flower photograph: the
// zone, collision, detail-band and influence views against the plain preview, the before view's
// envelope, node cards and their cache, Cube LUT bakes through the save dialog with their
// refusals and descriptions, and the lens panel's lookup of tagged JPEGs.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/fnv.h"
#include "io/decode.h"
#include "io/input_support.h"
#include "io/output_support.h"
#include "support/card_bytes.h"
#include "support/json_from.h"
#include "support/nlohmann.h"
#include "support/program_page.h"
#include "support/temp_dir.h"
#include "tervix-ipc/client.h"

namespace {

namespace fs = std::filesystem;
namespace test = tervix::test_support;
namespace io_test = tervix::io::test;
using json = nlohmann::ordered_json;
using tervix::ipc::PageClient;
using namespace std::chrono_literals;

std::string image_key(const fs::path& path) {
    return fmt::format("img_{:012x}", tervix::base::fnv1a64(path.string()) & 0xffffffffffffull);
}

json node(const std::string& id, const std::string& type, const json& params = json::object()) {
    return test::ordered_json_from(
        R"({"id": $id, "type": $type, "enabled": true, "params": $params})",
        {{"id", id}, {"type", type}, {"params", params}});
}
json wire(const std::string& from, const std::string& to) {
    return test::ordered_json_from(R"({"from": [$from, "out"], "to": [$to, "in"]})",
                                   {{"from", from}, {"to", to}});
}
json chain(const std::vector<json>& nodes) {
    json listed = json::array();
    json wires = json::array();
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        listed.push_back(nodes[i]);
        if (i > 0)
            wires.push_back(
                wire(nodes[i - 1]["id"].get<std::string>(), nodes[i]["id"].get<std::string>()));
    }
    return test::ordered_json_from(R"({"graph_id": "g", "nodes": $nodes, "connections": $wires})",
                                   {{"nodes", listed}, {"wires", wires}});
}

// The arguments of a render of the graph of the photograph.
json render_args(const json& graph, const std::string& id) {
    return test::ordered_json_from(R"({"graph": $graph, "imageId": $id})",
                                   {{"graph", graph}, {"id", id}});
}

struct Program {
    test::TempDir dir{"cards-e2e"};
    fs::path photos = dir / "photos";
    fs::path photo = photos / "flower.jpg";
    std::string id = image_key(photo);
    test::RunningProgram running;

    Program() {
        fs::create_directories(photos);
        const auto made =
            io_test::run_tool({"convert", (io_test::kJxlTestdata / "flower/flower.png").string(),
                               "-resize", "3000x2000!", "-quality", "92", photo.string()});
        EXPECT_EQ(made.exit_code, 0) << made.output;
    }
    bool start(const fs::path& folder) {
        running = test::start_program(TERVIX_EXE, dir / "home", {{"TERVIX_DEBUG", "1"}});
        if (!running.page) return false;
        const std::string listed =
            test::call(page(), "open_folder",
                       test::json_text_from(R"({"path": $path})", {{"path", folder}}), 30s);
        return listed.starts_with("{");
    }
    PageClient& page() { return *running.page; }
};

// The JPEG of a preview envelope, or empty with the failure added to the test.
std::vector<std::uint8_t> envelope_image(PageClient& page, const std::string& command,
                                         const json& args, json* header = nullptr) {
    auto answer = page.call(command, args.dump(), 120s);
    EXPECT_TRUE(answer && answer->ok && answer->bytes) << (answer ? answer->error : answer.error());
    if (!answer || !answer->bytes) return {};
    auto split = tervix::ipc::split_preview_envelope(*answer->bytes);
    EXPECT_TRUE(split);
    if (!split) return {};
    if (header != nullptr) *header = json::parse(split->header);
    return {split->image.begin(), split->image.end()};
}

std::vector<std::string> debug_lines(PageClient& page) {
    std::vector<std::string> lines;
    while (auto event = page.wait_event("tervix:log", 200ms))
        lines.push_back(json::parse(event->payload).value("message", ""));
    return lines;
}

std::uint64_t long_side(const std::vector<std::uint8_t>& jpeg) {
    auto decoded = tervix::io::decode_image_bytes(jpeg);
    EXPECT_TRUE(decoded);
    return decoded ? std::max(decoded->width, decoded->height) : 0;
}

using tervix::test_support::card_bytes;

TEST(ExplainingPicturesEndToEnd, ViewsBeforeViewAndCards) {
    Program program;
    ASSERT_TRUE(program.start(program.photos));
    PageClient& page = program.page();
    const json graph =
        chain({node("src", "tervix.image_source"),
               node("ex", "tervix.exposure", test::ordered_json_from(R"({"exposure": 0.3})")),
               node("deq", "tervix.detail_eq", test::ordered_json_from(R"({"amount": 50})")),
               node("bw", "tervix.black_white", test::ordered_json_from(R"({"amount": 1})")),
               node("out", "tervix.output")});
    const auto view = [&](std::optional<std::string> mask) {
        json args = render_args(graph, program.id);
        if (mask) args["maskNode"] = *mask;
        return envelope_image(page, "render_preview", args);
    };
    // The first two previews start together.
    const json plain_args = render_args(graph, program.id);
    auto one = page.send("render_preview", plain_args.dump());
    auto two = page.send("render_preview", plain_args.dump());
    ASSERT_TRUE(one && two);
    EXPECT_TRUE(page.wait_answer(*one, 120s));
    EXPECT_TRUE(page.wait_answer(*two, 120s));
    const auto plain = view(std::nullopt);
    ASSERT_FALSE(plain.empty());
    const auto zones = view("__zones__");
    EXPECT_NE(view("__zones__@4"), plain);
    EXPECT_NE(zones, plain);
    EXPECT_EQ(view("__zones__@x"), zones);
    EXPECT_NE(view("__collision__@0.25,0.5~40"), plain);
    EXPECT_NE(view("__detaileq__@3@deq"), plain);
    EXPECT_EQ(view("__detaileq__@6@deq"), plain);
    EXPECT_EQ(view("__influence__@hue@ex"), plain);
    const auto influence = view("__influence__@luma@ex");
    EXPECT_NE(influence, plain);
    EXPECT_NE(view("__influence__@isolate@ex"), influence);
    EXPECT_EQ(view("__influence__@luma@nothing"), plain);

    json header;
    const json cut = chain({node("src", "tervix.image_source"), node("out", "tervix.output")});
    const auto original =
        envelope_image(page, "render_original", render_args(cut, program.id), &header);
    EXPECT_EQ(header["backend"], "cpu");
    EXPECT_EQ(header["mime"], "image/jpeg");
    EXPECT_TRUE(header["roi"].is_null());
    EXPECT_TRUE(header["frame"].is_null());
    EXPECT_FALSE(header.contains("source_identity"));
    EXPECT_EQ(long_side(original), 2048u);
    const fs::path before = program.dir / "before.jpg";
    std::ofstream(before, std::ios::binary)
        .write(reinterpret_cast<const char*>(original.data()),
               static_cast<std::streamsize>(original.size()));
    const auto quality = io_test::run_tool({"identify", "-format", "%Q", before.string()});
    EXPECT_EQ(quality.output, "90");

    (void)debug_lines(page);
    const auto cards = [&](const json& extra) {
        json args = render_args(graph, program.id);
        args.update(extra);
        return json::parse(test::call(page, "node_thumbs", args.dump(), 120s));
    };
    const json first =
        cards(test::ordered_json_from(R"({"nodeIds": ["ex", "deq", "nope", "bw"]})"));
    ASSERT_TRUE(first.is_object()) << first;
    EXPECT_EQ(first.size(), 3u);
    EXPECT_FALSE(first.contains("nope"));
    for (const auto& [id, card] : first.items())
        EXPECT_EQ(long_side(card_bytes(card.get<std::string>())), 160u) << id;
    const auto edged = [&](int edge) {
        return cards(test::ordered_json_from(R"({"nodeIds": ["ex"], "edge": $edge})",
                                             {{"edge", edge}}))["ex"]
            .get<std::string>();
    };
    EXPECT_EQ(long_side(card_bytes(edged(10))), 64u);
    EXPECT_EQ(long_side(card_bytes(edged(1000))), 400u);
    (void)debug_lines(page);
    (void)cards(test::ordered_json_from(R"({"nodeIds": ["ex", "deq", "bw"]})"));
    bool cached = false;
    for (const auto& line : debug_lines(page))
        cached |= line.starts_with("node cards: 3 from the cache, 0 rendered");
    EXPECT_TRUE(cached);
    test::quit_program(program.running);

    // However many previews rendered, the GPU note is in the console log once.
    std::ifstream log(program.dir / "home" / "data" / "com.zorvane.tervix" / "tervix-console.log");
    int notes = 0;
    for (std::string line; std::getline(log, line);)
        notes += line.find(" gpu: ") != std::string::npos;
    EXPECT_EQ(notes, 1);
}

std::vector<std::string> lines_of(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

double decode_srgb(double v) {
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}
double encode_srgb(double v) {
    return v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
}

TEST(ExplainingPicturesEndToEnd, LutBakesThroughTheSaveDialog) {
    Program program;
    ASSERT_TRUE(program.start(program.photos));
    PageClient& page = program.page();
    const fs::path folder = program.dir / "D";
    fs::create_directories(folder);
    const json exposure = test::ordered_json_from(R"({"exposure": 1})");
    const json graph =
        chain({node("src", "tervix.image_source"), node("ex", "tervix.exposure", exposure),
               node("out", "tervix.output")});
    const auto bake = [&](const json& g, int size, std::optional<fs::path> answer) {
        auto sent = page.send(
            "bake_lut", test::json_text_from(R"({"graph": $g, "nodeId": "ex", "size": $size})",
                                             {{"g", g}, {"size", size}}));
        EXPECT_TRUE(sent);
        auto dialog = page.wait_dialog(20s);
        EXPECT_TRUE(dialog);
        if (!sent || !dialog) return std::string("NO DIALOG");
        EXPECT_EQ(dialog->kind, "save_file");
        if (answer) {
            EXPECT_TRUE(page.answer_dialog(dialog->id, answer->string()));
        } else {
            EXPECT_TRUE(page.answer_dialog(dialog->id, std::nullopt));
        }
        auto reply = page.wait_answer(*sent, 60s);
        if (!reply) return "NO ANSWER " + reply.error();
        return reply->ok ? reply->json : "ERR " + reply->error;
    };
    EXPECT_EQ(bake(graph, 5, folder / "x.cube"), json((folder / "x.cube").string()).dump());
    const auto lines = lines_of(folder / "x.cube");
    ASSERT_EQ(lines.size(), 127u);
    EXPECT_EQ(lines[0], "TITLE \"Tervix bake: exposure\"");
    EXPECT_EQ(lines[1], "LUT_3D_SIZE 5");
    for (int b = 0; b < 5; ++b)
        for (int g = 0; g < 5; ++g)
            for (int r = 0; r < 5; ++r) {
                std::istringstream values(lines[2 + b * 25 + g * 5 + r]);
                const int index[3] = {r, g, b};
                for (int c = 0; c < 3; ++c) {
                    double v = 0;
                    values >> v;
                    const double expected =
                        encode_srgb(std::min(1.0, 2 * decode_srgb(index[c] / 4.0)));
                    EXPECT_NEAR(v, expected, 1e-5) << lines[2 + b * 25 + g * 5 + r];
                }
            }
    EXPECT_EQ(bake(graph, 4, folder / "y.cube"), "ERR unreasonable LUT size 4");
    const json cropped =
        chain({node("src", "tervix.image_source"),
               node("cr", "tervix.crop_rotate", test::ordered_json_from(R"({"crop_w": 0.5})")),
               node("ex", "tervix.exposure", exposure)});
    EXPECT_EQ(bake(cropped, 5, folder / "z.cube"),
              "ERR the branch changes the frame's geometry; a LUT carries color only");
    EXPECT_EQ(bake(graph, 5, std::nullopt), "null");
    EXPECT_FALSE(fs::exists(folder / "y.cube"));
    EXPECT_FALSE(fs::exists(folder / "z.cube"));

    const auto lut_info = [&](const fs::path& file) {
        return test::call(page, "lut_info",
                          test::json_text_from(R"({"path": $path})", {{"path", file}}));
    };
    EXPECT_EQ(lut_info(folder / "x.cube"), R"({"title":"Tervix bake: exposure","size":5})");
    std::ofstream(folder / "one.cube") << "LUT_1D_SIZE 2\n0 0 0\n1 1 1\n";
    EXPECT_EQ(lut_info(folder / "one.cube"),
              "ERR 1D LUTs are not supported; this needs a 3D .cube");
    test::quit_program(program.running);
}

TEST(ExplainingPicturesEndToEnd, LensProfilesOfTaggedPhotographs) {
    Program program;
    const fs::path lenses = program.dir / "lenses";
    fs::create_directories(lenses);
    const auto tagged = [&](const std::string& name, std::vector<std::string> tags) {
        const fs::path file = lenses / name;
        EXPECT_EQ(
            io_test::run_tool({"convert", "-size", "64x48", "xc:gray", file.string()}).exit_code,
            0);
        std::vector<std::string> argv{"exiftool", "-q", "-overwrite_original"};
        argv.insert(argv.end(), tags.begin(), tags.end());
        argv.push_back(file.string());
        EXPECT_EQ(io_test::run_tool(argv).exit_code, 0);
        return image_key(file);
    };
    // Calibrated at 34 and 38 mm, shot at 36 mm.
    const std::string known =
        tagged("known.jpg", {"-LensModel=Canon EF 24-70mm f/2.8L USM", "-FocalLength=36",
                             "-FNumber=4", "-FocalLengthIn35mmFormat=36"});
    const std::string unknown =
        tagged("unknown.jpg", {"-LensModel=Nowhere 12-34mm Mystery", "-FocalLength=20"});
    ASSERT_TRUE(program.start(lenses));
    PageClient& page = program.page();
    const auto lookup = [&](const std::string& id) {
        return json::parse(test::call(page, "lens_profile_for",
                                      test::json_text_from(R"({"imageId": $id})", {{"id", id}}),
                                      30s));
    };
    const json matched = lookup(known);
    ASSERT_TRUE(matched.is_object()) << matched;
    EXPECT_EQ(matched["matched"], true);
    EXPECT_EQ(matched["model"], "ptlens");
    EXPECT_FLOAT_EQ(matched["focal"].get<float>(), 36.0f);
    EXPECT_LT(matched["a"].get<double>(), 0.006539);
    EXPECT_GT(matched["a"].get<double>(), 0.003138);
    EXPECT_LT(matched["b"].get<double>(), -0.007742);
    EXPECT_GT(matched["b"].get<double>(), -0.01539);
    const json unmatched = lookup(unknown);
    EXPECT_EQ(unmatched["matched"], false);
    EXPECT_EQ(unmatched["name"], "Nowhere 12-34mm Mystery");
    EXPECT_EQ(unmatched["scale"], 1);
    EXPECT_TRUE(lookup(program.id).is_null());
    test::quit_program(program.running);
}

}  // namespace
