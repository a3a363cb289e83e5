// The editor's lookups through the real program (browser mode, a fresh HOME, driven with the
// tervix-ipc client) on a 3000 x 2000 JPEG of the flower photograph: Cube LUT bakes through the
// save dialog with their refusals and descriptions, and the lens panel's lookup of tagged JPEGs.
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
#include "node_cards_e2e_fixture.h"
#include "support/card_bytes.h"
#include "support/json_from.h"
#include "support/nlohmann.h"
#include "support/program_page.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "tervix-ipc/client.h"

namespace node_lookups_e2e_test {
namespace {

namespace fs = std::filesystem;
namespace test = tervix::test_support;
namespace io_test = tervix::io::test;
using json = nlohmann::ordered_json;
using tervix::ipc::PageClient;
using namespace std::chrono_literals;

using namespace tervix::test_support::node_cards_e2e;

// Reads until getline fails, so a newline at the end of the file adds no empty last entry. A file
// that cannot be opened gives an empty vector, which a caller has to rule out before indexing.
std::vector<std::string> lines_of(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The sRGB curve to linear light, with its straight segment near black. Together with encode_srgb
// it computes the expected LUT values independently of the program. Neither function clamps, so
// the caller limits the range.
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
    // Bakes the branch ending at node "ex" and returns the reply as text, with refusals prefixed
    // by "ERR ". The request is sent without waiting for its answer, because the answer comes only
    // after the save dialog has been answered. The order is therefore send, wait for the dialog,
    // answer it, wait for the reply.
    const auto bake = [&](const json& g, int size, std::optional<fs::path> answer) {
        auto sent = page.send(
            "bake_lut", test::json_text_from(R"({"graph": $g, "nodeId": "ex", "size": $size})",
                                             {{"g", g}, {"size", size}}));
        EXPECT_TRUE(sent);
        auto dialog = page.wait_dialog(test::kHangLimit);
        EXPECT_TRUE(dialog);
        // EXPECT does not stop the lambda, and ASSERT cannot be used in a function that returns a
        // value. This return keeps the empty results from being dereferenced and makes the
        // caller's comparison fail with a readable text.
        if (!sent || !dialog) return std::string("NO DIALOG");
        EXPECT_EQ(dialog->kind, "save_file");
        if (answer) {
            EXPECT_TRUE(page.answer_dialog(dialog->id, answer->string()));
        } else {
            // An empty answer stands for a cancelled dialog.
            EXPECT_TRUE(page.answer_dialog(dialog->id, std::nullopt));
        }
        auto reply = page.wait_answer(*sent, test::kHangLimit);
        if (!reply) return "NO ANSWER " + reply.error();
        return reply->ok ? reply->json : "ERR " + reply->error;
    };
    // The reply is the chosen path as a JSON string, so the expected text is dumped to get the
    // same quotes and escapes.
    EXPECT_EQ(bake(graph, 5, folder / "x.cube"), json((folder / "x.cube").string()).dump());
    const auto lines = lines_of(folder / "x.cube");
    // Title, size and 5 * 5 * 5 = 125 rows make 127 lines. The check must stop the test, since the
    // loops below index up to lines[126].
    ASSERT_EQ(lines.size(), 127u);
    EXPECT_EQ(lines[0], "TITLE \"Tervix bake: exposure\"");
    EXPECT_EQ(lines[1], "LUT_3D_SIZE 5");
    for (int b = 0; b < 5; ++b)
        for (int g = 0; g < 5; ++g)
            for (int r = 0; r < 5; ++r) {
                // Red runs fastest and blue slowest. For r = 1, g = 2, b = 3 the row is 2 + 75 +
                // 10 + 1 = 88.
                std::istringstream values(lines[2 + b * 25 + g * 5 + r]);
                const int index[3] = {r, g, b};
                for (int c = 0; c < 3; ++c) {
                    double v = 0;
                    values >> v;
                    // One stop doubles linear light, while the table holds sRGB values. Index 1 is
                    // 0.25, about 0.0509 linear; doubled and encoded again it gives about 0.352.
                    // Index 3 is 0.75, about 0.52 linear, which doubles past 1 and is clamped to
                    // 1.
                    const double expected =
                        encode_srgb(std::min(1.0, 2 * decode_srgb(index[c] / 4.0)));
                    EXPECT_NEAR(v, expected, 1e-5) << lines[2 + b * 25 + g * 5 + r];
                }
            }
    // The refusal arrives after the dialog has been answered: without a dialog, bake would return
    // "NO DIALOG" instead. The missing y.cube is checked below.
    EXPECT_EQ(bake(graph, 4, folder / "y.cube"), "ERR unreasonable LUT size 4");
    // The crop lies upstream of the baked node, so it belongs to the branch even though "ex"
    // itself only changes color.
    const json cropped =
        chain({node("src", "tervix.image_source"),
               node("cr", "tervix.crop_rotate", test::ordered_json_from(R"({"crop_w": 0.5})")),
               node("ex", "tervix.exposure", exposure)});
    EXPECT_EQ(bake(cropped, 5, folder / "z.cube"),
              "ERR the branch runs through crop_rotate, which works on neighboring pixels; a LUT "
              "carries color only");
    // Cancelling is not an error: the reply is null, without the "ERR " prefix.
    EXPECT_EQ(bake(graph, 5, std::nullopt), "null");
    EXPECT_FALSE(fs::exists(folder / "y.cube"));
    EXPECT_FALSE(fs::exists(folder / "z.cube"));

    const auto lut_info = [&](const fs::path& file) {
        return test::call(page, "lut_info",
                          test::json_text_from(R"({"path": $path})", {{"path", file}}));
    };
    EXPECT_EQ(lut_info(folder / "x.cube"), R"({"title":"Tervix bake: exposure","size":5})");
    // The temporary stream closes at the end of the statement, so the file is complete before
    // lut_info reads it.
    std::ofstream(folder / "one.cube") << "LUT_1D_SIZE 2\n0 0 0\n1 1 1\n";
    EXPECT_EQ(lut_info(folder / "one.cube"),
              "ERR 1D LUTs are not supported; this needs a 3D .cube");
    test::quit_program(program.running);
}

TEST(ExplainingPicturesEndToEnd, LensProfilesOfTaggedPhotographs) {
    Program program;
    const fs::path lenses = program.dir / "lenses";
    fs::create_directories(lenses);
    // Makes a small gray JPEG, writes the given tags into it and returns its image key. The key is
    // taken last, after exiftool has rewritten the file.
    const auto tagged = [&](const std::string& name, std::vector<std::string> tags) {
        const fs::path file = lenses / name;
        EXPECT_EQ(
            io_test::run_tool({"convert", "-size", "64x48", "xc:gray", file.string()}).exit_code,
            0);
        // Without -overwrite_original exiftool would leave a backup copy beside each photograph in
        // the folder the program is started on.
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
                                      test::kHangLimit));
    };
    const json matched = lookup(known);
    ASSERT_TRUE(matched.is_object()) << matched;
    EXPECT_EQ(matched["matched"], true);
    EXPECT_EQ(matched["model"], "ptlens");
    EXPECT_FLOAT_EQ(matched["focal"].get<float>(), 36.0f);
    // The strict bounds on a and b accept a value between two calibrations and reject one copied
    // from either end, so the lookup has to interpolate for 36 mm.
    EXPECT_LT(matched["a"].get<double>(), 0.006539);
    EXPECT_GT(matched["a"].get<double>(), 0.003138);
    EXPECT_LT(matched["b"].get<double>(), -0.007742);
    EXPECT_GT(matched["b"].get<double>(), -0.01539);
    const json unmatched = lookup(unknown);
    // An unknown lens still gives an object, which carries the name from the file's tag and a
    // scale of 1.
    EXPECT_EQ(unmatched["matched"], false);
    EXPECT_EQ(unmatched["name"], "Nowhere 12-34mm Mystery");
    EXPECT_EQ(unmatched["scale"], 1);
    // The third outcome is null instead of an object, so a caller has to test for it before
    // reading "matched".
    EXPECT_TRUE(lookup(program.id).is_null());
    test::quit_program(program.running);
}

}  // namespace
}  // namespace node_lookups_e2e_test
