// Cube LUT bakes: the refusals in their order, the branch, the lattice's round trip and the text's
// form; descriptions of .cube files through the LUT node's reader.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/lib/frame/text_files.h"
#include "app/lib/preview/lut_bake.h"
#include "support/temp_dir.h"
#include "ui_graph_fixtures.h"

namespace tervix::app {
namespace {
namespace lut_bake_test {

using testing::ui_graph;
using testing::ui_node;
using testing::ui_wire;

// Small node graphs are baked into .cube text, or refused, and the answers are compared with exact
// strings. bake_refusal and bake_branch look at the graph alone, bake_lut_text returns the text or
// an error, and bake_lut_blocking puts that text in a file, which lut_info_blocking can read back
// for its title and size. The message templates here carry a {} for the node's short name, which
// named fills in. The helper through supplies the three-node graph that many of the tests start
// from.
constexpr const char* kNeighbour =
    "the branch runs through {}, which works on neighboring pixels; a LUT carries color only";
constexpr const char* kSurroundings =
    "the branch runs through {}, which reads the photograph's depth, surroundings or a mask; a "
    "LUT carries color only";
constexpr const char* kSmoothing =
    "the branch runs through {}, whose Smoothing blends what neighboring pixels look like; a LUT "
    "cannot store that neighborhood dependence. Set Smoothing to 0 before baking";
// This message names no node, so it is compared as it stands. Passing it to named would throw,
// since there is no {} to find.
constexpr const char* kMasked = "the branch is masked; a LUT applies everywhere or not at all";

std::string named(const char* text, const std::string& name) {
    std::string out = text;
    // Only the first {} is replaced. A text without one makes find return npos, and replace then
    // throws std::out_of_range.
    out.replace(out.find("{}"), 2, name);
    return out;
}

// src -> a -> end, with `a` of the given type and parameters.
UiGraphWire through(const std::string& type, std::string_view params = "{}", bool enabled = true) {
    // The node under test must stay at index 1, because the refusal test prints nodes[1].type when
    // a case fails. The source and the exposure node are not refused themselves, so a refusal can
    // come only from `a`.
    return ui_graph({ui_node("src", "tervix.image_source"), ui_node("a", type, params, enabled),
                     ui_node("end", "tervix.exposure", R"({"exposure":0.5})")},
                    {ui_wire("src", "a"), ui_wire("a", "end")});
}

TEST(LutBake, RefusalsOfTheBranchesNodes) {
    // The curves value is itself JSON text held in a JSON string, hence the escaped quotes. Two
    // points on depth_hue make the node depend on depth.
    const std::string recolor_depth = R"({"curves":"{\"depth_hue\":[[0,0],[1,1]]}"})";
    // A curve of a single point does not count as reading depth. With smoothing at 0 as well,
    // nothing is left to refuse.
    const std::string recolor_one = R"({"curves":"{\"depth_hue\":[[0,0]]}","smoothing":0})";
    // Smoothing is left unset here and the branch is refused, while the same band with smoothing 0
    // bakes, so an unset Smoothing does not count as 0.
    const std::string console_bands = R"({"bands":"[{\"id\":\"r\",\"sat\":10}]"})";
    struct Case {
        UiGraphWire graph;
        std::string refusal;  // empty: bakes
    };
    // The verdict depends on parameters as well as on type. A disabled blur bakes, since it
    // changes nothing. A gradient bakes with shape tone, but is refused with linear or with no
    // shape given. color_console is refused for its bands only while Smoothing is on.
    const Case cases[] = {
        {through("tervix.blur"), named(kNeighbour, "blur")},
        {through("tervix.blur", "{}", false), ""},
        {through("tervix.halation"), named(kNeighbour, "halation")},
        {through("tervix.gradient", R"({"shape":"tone"})"), ""},
        {through("tervix.gradient", R"({"shape":"linear"})"), named(kNeighbour, "gradient")},
        {through("tervix.gradient"), named(kNeighbour, "gradient")},
        {through("tervix.fog"), named(kSurroundings, "fog")},
        {through("tervix.key_light"), named(kSurroundings, "key_light")},
        {through("tervix.recolor", recolor_depth), named(kSurroundings, "recolor")},
        {through("tervix.recolor", recolor_one), ""},
        {through("tervix.recolor"), ""},
        {through("tervix.color_console", console_bands), named(kSmoothing, "color_console")},
        {through("tervix.color_console",
                 R"({"bands":"[{\"id\":\"r\",\"sat\":10}]","smoothing":0})"),
         ""},
        {through("tervix.crop_rotate", R"({"crop_w":0.5})"), named(kNeighbour, "crop_rotate")},
        {through("tervix.white_balance"), ""},
    };
    for (const Case& c : cases) {
        // No refusal becomes an empty string here, which is how Case::refusal marks a graph that
        // bakes.
        const auto refused = bake_refusal(c.graph, "end");
        EXPECT_EQ(refused.value_or(""), c.refusal) << c.graph.nodes[1].type;
    }
}

TEST(LutBake, RefusalsFollowTheGraphOrderThenTheMaskWires) {
    // Two refusing nodes: the earlier in the node list decides, whatever the wiring order.
    const UiGraphWire two =
        ui_graph({ui_node("src", "tervix.image_source"), ui_node("f", "tervix.fog"),
                  ui_node("b", "tervix.blur"), ui_node("end", "tervix.exposure")},
                 {ui_wire("src", "b"), ui_wire("b", "f"), ui_wire("f", "end")});
    // The image passes through the blur first and the fog second, yet fog is named, because f
    // stands before b in the node list.
    EXPECT_EQ(bake_refusal(two, "end"), named(kSurroundings, "fog"));
    // A mask wire into the branch refuses, even from a disabled node; one elsewhere does not.
    const UiGraphWire masked =
        ui_graph({ui_node("src", "tervix.image_source"),
                  ui_node("m", "tervix.brush_mask", "{}", false), ui_node("end", "tervix.exposure"),
                  ui_node("other", "tervix.exposure"), ui_node("blur", "tervix.blur")},
                 {ui_wire("src", "end"), ui_wire("m", "end", "mask"), ui_wire("m", "other", "mask"),
                  ui_wire("src", "blur")});
    EXPECT_EQ(bake_refusal(masked, "end"), kMasked);
    // `other` has no image wired in at all; the mask wire alone is enough to refuse it.
    EXPECT_EQ(bake_refusal(masked, "other"), kMasked);
    // Nothing is wired into src, so the mask wires further down the graph do not touch its branch.
    EXPECT_EQ(bake_refusal(masked, "src"), std::nullopt);
    // A blur on another branch does not refuse.
    EXPECT_EQ(bake_refusal(masked, "blur"), named(kNeighbour, "blur"));
    // The asked node comes first, then the nodes wired into it in wire order. The mask node
    // belongs to the branch although it is disabled; `other` and `blur` do not.
    EXPECT_EQ(bake_branch(masked, "end"), (std::vector<std::string>{"end", "src", "m"}));
}

TEST(LutBake, SizesNodesAndResults) {
    const UiGraphWire graph = through("tervix.white_balance");
    // The accepted sizes run from 5 to 65 with both ends included, so 4 and 66 are the nearest
    // refused ones.
    EXPECT_EQ(bake_lut_text(graph, "end", 4).error(), "unreasonable LUT size 4");
    EXPECT_EQ(bake_lut_text(graph, "end", 66).error(), "unreasonable LUT size 66");
    EXPECT_TRUE(bake_lut_text(graph, "end", 5));
    EXPECT_TRUE(bake_lut_text(graph, "end", 65));
    // Size refusals come first, then the branch's, then the unknown node.
    EXPECT_EQ(bake_lut_text(through("tervix.blur"), "end", 4).error(), "unreasonable LUT size 4");
    EXPECT_EQ(bake_lut_text(graph, "nope", 5).error(), "no such node");
    // The mask node is the end of the branch here, not wired into another node's mask input, so
    // the answer concerns its output and not kMasked.
    const UiGraphWire mask =
        ui_graph({ui_node("src", "tervix.image_source"), ui_node("lm", "tervix.hue_range_mask")},
                 {ui_wire("src", "lm")});
    EXPECT_EQ(bake_lut_text(mask, "lm", 5).error(), "the branch ends in a mask, not an image");
}

// std::getline drops the newline and gives no extra empty line after a final one, so the number of
// lines is exactly the header lines plus the lattice rows.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(LutBake, TheSourceBakesTheIdentityAndNoValueIsNegativeZero) {
    // Baking at src leaves out the nodes after it, so each lattice point must come back unchanged.
    const UiGraphWire graph = through("tervix.white_balance");
    const auto text = bake_lut_text(graph, "src", 5);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(text->back(), '\n');
    const auto lines = lines_of(*text);
    ASSERT_EQ(lines.size(), 2u + 125u);
    EXPECT_EQ(lines[0], "TITLE \"Tervix bake: image_source\"");
    EXPECT_EQ(lines[1], "LUT_3D_SIZE 5");
    EXPECT_EQ(lines[2], "0.000000 0.000000 0.000000");
    EXPECT_EQ(lines[3], "0.250000 0.000000 0.000000");
    EXPECT_EQ(lines[2 + 5], "0.000000 0.250000 0.000000");
    EXPECT_EQ(lines[2 + 25], "0.000000 0.000000 0.250000");
    EXPECT_EQ(lines.back(), "1.000000 1.000000 1.000000");
    // Far past white and below black: 1 and 0, never "-0.000000".
    const auto bright =
        bake_lut_text(ui_graph({ui_node("src", "tervix.image_source"),
                                ui_node("e", "tervix.exposure", R"({"exposure":8})")},
                               {ui_wire("src", "e")}),
                      "e", 5);
    ASSERT_TRUE(bright);
    EXPECT_EQ(lines_of(*bright).back(), "1.000000 1.000000 1.000000");
    // The search covers the whole text, title included, so a hyphen in the title would fail it
    // too.
    EXPECT_EQ(bright->find('-'), std::string::npos);
    EXPECT_EQ(bake_encode(-0.0f), 0.0f);
    // -0.0f equals 0.0f in a comparison, so the sign bit has to be looked at directly. A negative
    // zero would be printed with its minus sign.
    EXPECT_FALSE(std::signbit(bake_encode(-1.0f)));
    // NaN is neither below 0 nor above 1, so comparing against the limits does not catch it; it
    // has to come out as 0 and never reach the text.
    EXPECT_EQ(bake_encode(std::nanf("")), 0.0f);
    EXPECT_EQ(bake_encode(2.0f), 1.0f);
    EXPECT_NEAR(bake_encode(bake_decode(0.5f)), 0.5f, 1e-6f);
    // The lattice coordinate is i / (N - 1) itself, not i times a rounded step: at N = 64 the
    // step's rounding would write 30/63 as 0.476191 and 31/63 as 0.492064.
    const auto fine = bake_lut_text(graph, "src", 64);
    ASSERT_TRUE(fine) << fine.error();
    const auto fine_lines = lines_of(*fine);
    ASSERT_EQ(fine_lines.size(), 2u + 64u * 64u * 64u);
    EXPECT_EQ(fine_lines[2 + 30], "0.476190 0.000000 0.000000");
    EXPECT_EQ(fine_lines[2 + 31], "0.492063 0.000000 0.000000");
    EXPECT_EQ(fine_lines[2 + 30 * 64], "0.000000 0.476190 0.000000");
}

TEST(LutInfo, TitleAndSizeThroughTheNodesReader) {
    const test_support::TempDir dir("lut-info");
    // The temporary stream is closed at the end of its statement, so the file is complete before
    // its path is returned. Binary mode keeps the bytes as given.
    const auto write = [&](const char* name, const std::string& text) {
        std::ofstream(dir / name, std::ios::binary) << text;
        return dir / name;
    };
    // A lattice of size 2 needs 2 * 2 * 2 = 8 rows.
    std::string table;
    for (int i = 0; i < 8; ++i) table += "0 0 0\n";
    const auto warm =
        lut_info_blocking(write("warm.cube", "TITLE \"Warm\"\nLUT_3D_SIZE 2\n" + table));
    ASSERT_TRUE(warm) << warm.error();
    EXPECT_EQ(warm->title, "Warm");
    EXPECT_EQ(warm->size, 2u);
    EXPECT_EQ(lut_info_json(*warm), R"({"title":"Warm","size":2})");
    const auto untitled = lut_info_blocking(write("plain.cube", "LUT_3D_SIZE 2\n" + table));
    ASSERT_TRUE(untitled);
    EXPECT_EQ(untitled->title, "");
    EXPECT_EQ(lut_info_blocking(write("one.cube", "LUT_1D_SIZE 2\n0 0 0\n1 1 1\n")).error(),
              "1D LUTs are not supported; this needs a 3D .cube");
    EXPECT_FALSE(lut_info_blocking(dir / "missing.cube"));
    // The header is good, but the row is the byte 0xFF, which is neither a number nor valid UTF-8.
    // Only the failure is checked, not its wording.
    EXPECT_FALSE(lut_info_blocking(write("bad.cube", std::string("LUT_3D_SIZE 2\n\xff\n"))));
}

TEST(LutBake, TheFileIsWrittenWholeOrNotAtAll) {
    const test_support::TempDir dir("lut-write");
    const UiGraphWire graph = through("tervix.white_balance");
    const auto written = bake_lut_blocking(graph, "end", 5, dir / "x.cube");
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(*written, (dir / "x.cube").string());
    // The title carries the type of the baked node without its prefix, and `end` is an exposure
    // node.
    EXPECT_EQ(lut_info_blocking(dir / "x.cube")->title, "Tervix bake: exposure");
    // A refused bake leaves nothing; a folder that cannot be written leaves no temporary.
    EXPECT_FALSE(bake_lut_blocking(graph, "end", 4, dir / "y.cube"));
    EXPECT_FALSE(std::filesystem::exists(dir / "y.cube"));
    // A plain file stands where the next path needs a folder, so opening anything below it fails
    // with ENOTDIR.
    std::ofstream(dir / "file") << "x";
    // A write that fails answers the system's description of the error alone.
    EXPECT_EQ(bake_lut_blocking(graph, "end", 5, dir / "file" / "z.cube").error(),
              os_error_text(ENOTDIR));
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path()))
        ++entries;
    // Only x.cube and file may remain. A temporary left by one of the failed bakes would make the
    // count 3.
    EXPECT_EQ(entries, 2u);
    // Without a size the lattice has 33 points a side.
    const auto default_size = bake_lut_blocking(graph, "end", std::nullopt, dir / "x.cube");
    ASSERT_TRUE(default_size);
    // The same x.cube held a lattice of size 5 before, so reading 33 also shows that the bake
    // replaced an existing file.
    EXPECT_EQ(lut_info_blocking(dir / "x.cube")->size, 33u);
}

}  // namespace lut_bake_test
}  // namespace
}  // namespace tervix::app
