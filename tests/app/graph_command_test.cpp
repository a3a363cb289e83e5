// tervix-dev graph normalize|build FILE and tervix-dev render, run as a program on graph files
// and real pictures.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/run_shell.h"
#include "support/temp_dir.h"

namespace {

// stdout and stderr together.
using Outcome = tervix::test_support::ShellOutcome;

// The arguments are pasted into a shell line as they are, so callers put their own single quotes
// around file names. Standard error is merged in, which lets one string carry both results and
// refusals.
Outcome run_dev(const std::string& args) {
    return tervix::test_support::run_shell(std::string("'") + TERVIX_DEV + "' " + args + " 2>&1");
}

// GoogleTest makes a new fixture object for each test, so each test has its own folder and its
// numbering starts again at 1.
class GraphCommand : public ::testing::Test {
protected:
    // Writes the graph text to a file and runs the subcommand on it.
    Outcome run(std::string_view subcommand, std::string_view graph) {
        // The counter rises with each call, so a test that runs two graphs gets graph1.json and
        // graph2.json and the second does not overwrite the first.
        const auto path = dir_.path() / ("graph" + std::to_string(++files_) + ".json");
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before the program opens it.
        std::ofstream(path) << graph;
        return run_dev(std::string("graph ") + std::string(subcommand) + " '" + path.string() +
                       "'");
    }

    // The flower photograph decoded (flower.pfm in the test's folder) and rendered through the
    // graph file whole (whole.pfm) and in bands of 7 rows (banded.pfm); false when a run fails.
    bool render_flower_whole_and_in_bands(const std::filesystem::path& graph_file) {
        const std::string flower = "/usr/share/libjxl-testdata/jxl/flower/flower.png";
        // Ends with an opening quote on purpose: each command below appends the output name and
        // the closing quote.
        const std::string g = "'" + graph_file.string() + "' '" + flower + "' '";
        for (const std::string& args :
             {"image decode '" + flower + "' --out '" + (dir_.path() / "flower.pfm").string() + "'",
              "render " + g + (dir_.path() / "whole.pfm").string() + "'",
              "render " + g + (dir_.path() / "banded.pfm").string() + "' --band-rows 7"}) {
            // Stops at the first failing command, since callers compare the three files with each
            // other. ASSERT cannot be used in a function that returns a value, so the failure is
            // recorded with EXPECT and callers wrap the call in ASSERT_TRUE.
            const Outcome outcome = run_dev(args);
            EXPECT_EQ(outcome.code, 0) << args << "\n" << outcome.output;
            if (outcome.code != 0) return false;
        }
        return true;
    }

    tervix::test_support::TempDir dir_{"tervix-graph-command"};
    // Shared by run() and by tests that write their own numbered files, so the names within one
    // folder stay distinct.
    int files_ = 0;
};

// The parameters are inserted as raw JSON and must be a complete object; nothing is escaped. A
// disabled node has to be written out by hand, because enabled is fixed to true here.
std::string node(std::string_view id, std::string_view type, std::string_view params = "{}") {
    return std::string(R"({"id":")") + std::string(id) + R"(","type":")" + std::string(type) +
           R"(","enabled":true,"params":)" + std::string(params) + "}";
}

// The source port is fixed to "out"; the last argument names the port on the receiving node, such
// as "mask", "alpha" or "in2".
std::string wire(std::string_view from, std::string_view to, std::string_view port = "in") {
    return std::string(R"({"from":[")") + std::string(from) + R"(","out"],"to":[")" +
           std::string(to) + R"(",")" + std::string(port) + R"("]})";
}

std::string graph(std::initializer_list<std::string> nodes,
                  std::initializer_list<std::string> wires = {}) {
    std::string out = R"({"graph_id":"g","nodes":[)";
    std::string sep;
    // exchange() hands back the old separator and leaves a comma behind, so the first entry gets
    // none and each later one gets one.
    for (const auto& n : nodes) out += std::exchange(sep, ",") + n;
    out += R"(],"connections":[)";
    // Without this reset the wire list would begin with the comma left over from the nodes, and
    // the JSON would be invalid.
    sep.clear();
    for (const auto& w : wires) out += std::exchange(sep, ",") + w;
    return out + "]}";
}

// The whole output is compared, not searched, so a refusal may print nothing besides its one line
// on either stream.
TEST_F(GraphCommand, BuildRefusalsPrintTheirTextAndExitOne) {
    struct Case {
        std::string graph;
        std::string text;
    };
    // One case per kind of refusal: a type that is not registered, an id used twice, a number
    // where text is expected, and a graph without its wire list. The last is written as raw text
    // because graph() puts out the connections key even when there are no wires.
    const Case cases[] = {
        {graph({node("a", "tervix.nope")}), "unknown node type 'tervix.nope'\n"},
        {graph({node("a", "tervix.exposure"), node("a", "tervix.curves")}),
         "node 'a' already exists\n"},
        {graph({node("c", "tervix.curves", R"({"points":3})")}),
         "parameter 'points' expects a text value\n"},
        {R"({"graph_id":"g","nodes":[]})", "missing field `connections`\n"},
    };
    for (const Case& c : cases) {
        const Outcome outcome = run("build", c.graph);
        EXPECT_EQ(outcome.code, 1) << c.graph;
        EXPECT_EQ(outcome.output, c.text) << c.graph;
    }
}

TEST_F(GraphCommand, BuildPrintsTypesParametersAndMappedWires) {
    // The chain carries several exposures of different standing: e1 acts everywhere, e2 sits
    // behind a mask, e3 is disabled and tp adds a baseline of 0.5. The qualifier q is left without
    // an input wire, and the blend node uses the port names of the UI.
    const Outcome outcome = run(
        "build",
        graph({node("src", "tervix.image_source"), node("grain", "tervix.grain"),
               node("e1", "tervix.exposure", R"({"exposure":1.5})"),
               node("e2", "tervix.exposure", R"({"exposure":3})"),
               node("sel", "tervix.selection_mask"),
               R"({"id":"e3","type":"tervix.exposure","enabled":false,"params":{"exposure":2}})",
               node("tp", "tervix.tone_profile", R"({"baseline_ev":0.5})"),
               node("q", "tervix.qualifier"), node("lay", "tervix.curves"),
               node("bl", "tervix.blend"), node("out", "tervix.output")},
              {wire("src", "grain"), wire("grain", "e1"), wire("e1", "e2"),
               wire("sel", "e2", "mask"), wire("e2", "e3"), wire("e3", "tp"), wire("tp", "bl"),
               wire("lay", "bl", "in2"), wire("q", "lay", "mask"), wire("bl", "out")}));
    EXPECT_EQ(outcome.code, 0) << outcome.output;
    const std::string& out = outcome.output;
    // The output is searched as raw text, so key order and the absence of spaces are part of what
    // is checked. The pattern ends at the opening brace to leave the parameters themselves open.
    EXPECT_NE(out.find(R"("id":"grain","type":"tervix.grain","enabled":true,"params":{)"),
              std::string::npos)
        << out;
    // 2.0 is what e1's 1.5 and tp's baseline of 0.5 add up to. Adding the masked e2 would give 5
    // and the disabled e3 would give 4, so a change in which exposures count shows up here.
    EXPECT_NE(out.find(R"("range_ev":2.0)"), std::string::npos) << out;
    // The UI type qualifier comes out as range_mask under the same id, so wires that name q still
    // hold.
    EXPECT_NE(out.find(R"({"id":"q","type":"tervix.range_mask")"), std::string::npos) << out;
    // On a blend node the UI port "in" becomes "base" and "in2" becomes "blend"; mixing them up
    // would swap the two layers.
    EXPECT_NE(out.find(R"({"from":["tp","out"],"to":["bl","base"]})"), std::string::npos) << out;
    EXPECT_NE(out.find(R"({"from":["lay","out"],"to":["bl","blend"]})"), std::string::npos) << out;
    EXPECT_NE(out.find(R"({"from":["q","out"],"to":["lay","mask"]})"), std::string::npos) << out;
    // This wire is not in the input: a qualifier without a picture of its own is fed from the
    // image source.
    EXPECT_NE(out.find(R"({"from":["src","out"],"to":["q","in"]})"), std::string::npos) << out;
}

TEST_F(GraphCommand, NormalizePrintsTheRewrittenUiGraph) {
    // The gradient map has no stops of its own here, so the printed list shows what normalize
    // fills in.
    const Outcome gradient = run(
        "normalize", graph({node("src", "tervix.image_source"), node("gm", "tervix.gradient_map"),
                            node("bl", "tervix.blend")},
                           {wire("src", "gm"), wire("src", "bl", "in"), wire("gm", "bl", "fg")}));
    EXPECT_EQ(gradient.code, 0) << gradient.output;
    // The stops are a JSON list stored as text inside the JSON, hence the escaped quotes. The
    // middle position is printed as 50.0 while the outer ones are whole numbers, and the text
    // comparison holds both forms.
    EXPECT_NE(gradient.output.find(
                  R"("stops":"[{\"alpha\":100.0,\"color\":\"#000000\",\"mid\":50,\"pos\":0},)"
                  R"({\"alpha\":100.0,\"color\":\"#808080\",\"mid\":50,\"pos\":50.0},)"
                  R"({\"alpha\":100.0,\"color\":\"#ffffff\",\"mid\":50,\"pos\":100}]")"),
              std::string::npos)
        << gradient.output;

    // The lens correction is wired after the crop, and normalize moves it in front: src, crop,
    // lens, out becomes src, lens, crop, out. The pattern spans the complete connections list, so
    // a leftover wire of the old order would fail.
    const Outcome lens = run(
        "normalize", graph({node("src", "tervix.image_source"), node("crop", "tervix.crop_rotate"),
                            node("lens", "tervix.lens_correct"), node("out", "tervix.output")},
                           {wire("src", "crop"), wire("crop", "lens"), wire("lens", "out")}));
    EXPECT_EQ(lens.code, 0) << lens.output;
    EXPECT_NE(lens.output.find(R"("connections":[{"from":["src","out"],"to":["lens","in"]},)"
                               R"({"from":["lens","out"],"to":["crop","in"]},)"
                               R"({"from":["crop","out"],"to":["out","in"]}]})"),
              std::string::npos)
        << lens.output;
}

TEST_F(GraphCommand, MissingFilesAndUsageErrors) {
    const Outcome missing = run_dev("graph build '" + (dir_.path() / "none.json").string() + "'");
    // Exit code 1 stands for work that was refused or failed, 2 for a command line that cannot be
    // understood: a file that is not there gives 1, an unknown subcommand or a left-out file name
    // gives 2.
    EXPECT_EQ(missing.code, 1);
    EXPECT_NE(missing.output.find("none.json: "), std::string::npos) << missing.output;
    EXPECT_EQ(run_dev("graph render x").code, 2);
    EXPECT_EQ(run_dev("graph build").code, 2);
}

// The RGB floats of a little-endian PFM file, rows as stored (bottom to top); empty when the file
// is not one.
std::vector<float> read_pfm(const std::filesystem::path& path, std::uint64_t& width,
                            std::uint64_t& height) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    // In PFM the sign of the scale gives the byte order, negative for little-endian; "PF" marks
    // three channels, "Pf" would be one.
    double scale = 0;
    in >> magic >> width >> height >> scale;
    // Takes the single whitespace byte between the header and the data. Left in place, it would
    // shift every float by one byte.
    in.get();
    if (magic != "PF" || scale >= 0 || !in) return {};
    std::vector<float> values(width * height * 3);
    // The bytes go straight into the floats without swapping, which is right on a little-endian
    // host such as x86-64.
    in.read(reinterpret_cast<char*>(values.data()),
            static_cast<std::streamsize>(values.size() * sizeof(float)));
    // A file with fewer bytes than its header promises puts the stream into a failed state and
    // gives an empty vector, so callers check the size before they index.
    return in ? values : std::vector<float>{};
}

TEST_F(GraphCommand, RenderRunsTheGraphOnADecodedPicture) {
    // One stop of exposure doubles linear light: the render equals twice the plain decode.
    const std::string picture = std::string(TERVIX_TEST_DATA) + "/io/png_displayp3_8x8.png";
    const auto decoded = dir_.path() / "decoded.pfm";
    const auto rendered = dir_.path() / "rendered.pfm";
    const Outcome decode =
        run_dev("image decode '" + picture + "' --out '" + decoded.string() + "'");
    ASSERT_EQ(decode.code, 0) << decode.output;
    const auto path = dir_.path() / "exposure.json";
    std::ofstream(path) << graph(
        {node("src", "tervix.image_source"), node("e", "tervix.exposure", R"({"exposure":1})"),
         node("out", "tervix.output")},
        {wire("src", "e"), wire("e", "out")});
    const Outcome render =
        run_dev("render '" + path.string() + "' '" + picture + "' '" + rendered.string() + "'");
    ASSERT_EQ(render.code, 0) << render.output;
    // The pattern stops before the time, which differs from run to run.
    EXPECT_NE(render.output.find(R"({"width":8,"height":8,"render_ms":)"), std::string::npos)
        << render.output;

    std::uint64_t w = 0, h = 0, rw = 0, rh = 0;
    const auto plain = read_pfm(decoded, w, h);
    const auto doubled = read_pfm(rendered, rw, rh);
    // Checked against the known 8 x 8 x 3 = 192 values first, because two failed reads would both
    // be empty and would otherwise agree.
    ASSERT_EQ(plain.size(), 8u * 8u * 3u);
    ASSERT_EQ(doubled.size(), plain.size());
    // The tolerance grows with the value: 1e-6 for black, 2e-6 for a value of 1. A fixed one would
    // be too strict for bright values or too loose for dark ones.
    for (std::size_t i = 0; i < plain.size(); ++i)
        EXPECT_NEAR(doubled[i], 2.0f * plain[i], 1e-6f * (1.0f + std::abs(plain[i]))) << i;

    // The same graph rendered at its exposure node (--node) gives the same picture.
    const auto at_node = dir_.path() / "at_node.pfm";
    ASSERT_EQ(run_dev("render '" + path.string() + "' '" + picture + "' '" + at_node.string() +
                      "' --node e")
                  .code,
              0);
    // Compared exactly: the output node must hand the exposure's picture on without changing a
    // value.
    EXPECT_EQ(read_pfm(at_node, rw, rh), doubled);
}

// The parameters an operation reads reach it from a UI graph: the tone equaliser's curve mode
// and the zone range of the colour balance and the tone mask each change the picture.
TEST_F(GraphCommand, RenderCarriesEveryParameterTheOperationReads) {
    const std::string picture = std::string(TERVIX_TEST_DATA) + "/io/png_displayp3_8x8.png";
    // Renders a single node of the given type between source and output and returns its floats. A
    // failed run is recorded here and normally leaves no file to read, so the result is empty.
    const auto rendered = [&](std::string_view type, std::string_view params) {
        // The counter is raised here and just read for the picture below, so one1.json belongs to
        // one1.pfm and no call reads the picture of an earlier one.
        const auto path = dir_.path() / ("one" + std::to_string(++files_) + ".json");
        std::ofstream(path) << graph({node("src", "tervix.image_source"), node("n", type, params),
                                      node("out", "tervix.output")},
                                     {wire("src", "n"), wire("n", "out")});
        const auto out = dir_.path() / ("one" + std::to_string(files_) + ".pfm");
        const Outcome render =
            run_dev("render '" + path.string() + "' '" + picture + "' '" + out.string() + "'");
        EXPECT_EQ(render.code, 0) << type << " " << params << "\n" << render.output;
        std::uint64_t w = 0, h = 0;
        return read_pfm(out, w, h);
    };
    // One member without the surrounding braces, so that callers can add further members to the
    // same object. The points are JSON stored as text, which is why their quotes stay escaped.
    constexpr std::string_view kPoints =
        R"("points":"[{\"x\":-8,\"y\":1.5},{\"x\":-3,\"y\":-1},{\"x\":1,\"y\":1},{\"x\":5,\"y\":-1.5}]")";
    const auto plain_curve = rendered("tervix.tone_eq", "{" + std::string(kPoints) + "}");
    // An empty reference would differ from any picture, and the comparison below would then pass
    // without showing anything.
    ASSERT_FALSE(plain_curve.empty());
    EXPECT_NE(rendered("tervix.tone_eq", "{" + std::string(kPoints) + R"(,"eq_interp":"linear"})"),
              plain_curve);
    struct Range {
        std::string_view type;
        std::string_view params;
    };
    for (const Range& r : {Range{"tervix.color_balance", R"("shadows_lum":50)"},
                           Range{"tervix.tone_mask", R"("range":"shadows")"}}) {
        // The object is left open, and each render below adds its own ending.
        const std::string base = "{" + std::string(r.params);
        const auto at_zero = rendered(r.type, base + R"(,"range_ev":0})");
        ASSERT_FALSE(at_zero.empty()) << r.type;
        // Nothing in this graph gives the node an exposure to account for, so leaving range_ev out
        // must equal an explicit 0.
        EXPECT_EQ(rendered(r.type, base + "}"), at_zero) << r.type;
        // Tried above and below zero, so a parameter that is dropped, or clamped to zero on one
        // side, fails in one of the two lines.
        EXPECT_NE(rendered(r.type, base + R"(,"range_ev":3})"), at_zero) << r.type;
        EXPECT_NE(rendered(r.type, base + R"(,"range_ev":-2})"), at_zero) << r.type;
    }
}

TEST_F(GraphCommand, RenderRefusalsPrintTheirTextAndExitOne) {
    const std::string picture = std::string(TERVIX_TEST_DATA) + "/io/png_displayp3_8x8.png";
    // A graph that is just a source is enough for all three refusals: the first needs the missing
    // output node, the others name a node themselves.
    const auto no_output = dir_.path() / "no_output.json";
    std::ofstream(no_output) << graph({node("src", "tervix.image_source")});
    const auto out = (dir_.path() / "o.pfm").string();
    struct Case {
        std::string args;
        std::string text;
    };
    // The last case names an existing node, which gets it past the two refusals above and leaves
    // the file ending as the one thing wrong.
    const Case cases[] = {
        {"'" + no_output.string() + "' '" + picture + "' '" + out + "'",
         "the graph has no output node (name one with --node)\n"},
        {"'" + no_output.string() + "' '" + picture + "' '" + out + "' --node nope",
         "node 'nope' is not in the graph\n"},
        {"'" + no_output.string() + "' '" + picture + "' '" + (dir_.path() / "o.tga").string() +
             "' --node src",
         "unknown output kind '.tga' (use .pfm, .png or .jpg)\n"},
    };
    for (const Case& c : cases) {
        const Outcome outcome = run_dev("render " + c.args);
        EXPECT_EQ(outcome.code, 1) << c.args;
        EXPECT_EQ(outcome.output, c.text) << c.args;
    }
    EXPECT_EQ(run_dev("render only-two args").code, 2);
    // This graph without --node is refused with 1, as the first case above shows. Getting 2 here
    // means that the command line is judged before the graph is.
    for (const char* bad : {" --band-rows 0", " --band-rows x", " --band-rows", " --source x",
                            " --source =f", " --source id=", " --node a --node b", " --other 1"}) {
        const std::string args = "'" + no_output.string() + "' '" + picture + "' '" + out + "'";
        EXPECT_EQ(run_dev("render " + args + bad).code, 2) << bad;
    }
}

// The flower photograph through a radial mask that limits an exposure of +1: the centre doubles,
// a corner stays; bands of 7 rows give the same bytes; the mask alone is a grey picture.
TEST_F(GraphCommand, RenderAMaskedExposureWholeAndInBands) {
    const std::string flower = "/usr/share/libjxl-testdata/jxl/flower/flower.png";
    const auto path = dir_.path() / "masked.json";
    // The source feeds both the mask and the exposure, and the mask limits the exposure through
    // its "mask" port.
    std::ofstream(path) << graph(
        {node("src", "tervix.image_source"), node("m", "tervix.radial_mask", R"({"feather":0.3})"),
         node("e", "tervix.exposure", R"({"exposure":1})"), node("out", "tervix.output")},
        {wire("src", "m"), wire("src", "e"), wire("m", "e", "mask"), wire("e", "out")});
    const auto mask_pfm = dir_.path() / "mask.pfm";
    const auto mask_png = dir_.path() / "mask.png";
    const std::string g = "'" + path.string() + "' '" + flower + "' '";
    ASSERT_TRUE(render_flower_whole_and_in_bands(path));
    const auto decoded = dir_.path() / "flower.pfm";
    const auto whole = dir_.path() / "whole.pfm";
    const auto banded = dir_.path() / "banded.pfm";
    ASSERT_EQ(run_dev("render " + g + mask_pfm.string() + "' --node m").code, 0);
    // The same node written once as floats and once as PNG: the ending of the output name chooses
    // the format.
    const Outcome png = run_dev("render " + g + mask_png.string() + "' --node m");
    ASSERT_EQ(png.code, 0) << png.output;

    std::uint64_t w = 0, h = 0, bw = 0, bh = 0, mw = 0, mh = 0;
    // Both reads store into w and h, so after the next line they hold the size of the render. The
    // comparison of the vector sizes below ties the plain decode to it.
    const auto plain = read_pfm(decoded, w, h);
    const auto out = read_pfm(whole, w, h);
    ASSERT_EQ(w, 2268u);
    ASSERT_EQ(h, 1512u);
    ASSERT_EQ(out.size(), plain.size());
    // Stored rows run bottom to top.
    const auto at = [&](const std::vector<float>& v, std::uint64_t x, std::uint64_t y, int c) {
        // Takes y counted from the top. In a picture 1512 rows high, y = 0 is stored row 1511 and
        // y = 1511 is stored row 0.
        return v[((h - 1 - y) * w + x) * 3 + c];
    };
    // At the centre the mask is 1 and one stop doubles the value; in the corners it is 0 and the
    // value stays. All three channels are checked, so a mask applied to one channel alone would
    // fail.
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(at(out, w / 2, h / 2, c), 2.0f * at(plain, w / 2, h / 2, c), 1e-6f);
        EXPECT_NEAR(at(out, 0, 0, c), at(plain, 0, 0, c), 1e-4f);
        EXPECT_NEAR(at(out, w - 1, h - 1, c), at(plain, w - 1, h - 1, c), 1e-4f);
    }
    // Exact equality: a mask that worked out its position from the band instead of the whole
    // picture would differ from the second band on.
    EXPECT_EQ(read_pfm(banded, bw, bh), out);
    const auto mask = read_pfm(mask_pfm, mw, mh);
    ASSERT_EQ(mask.size(), plain.size());
    // Read from different channels, 0 here and 1 in the next line, since a mask is written as a
    // grey picture with the same value in each.
    EXPECT_EQ(at(mask, w / 2, h / 2, 0), 1.0f);
    EXPECT_EQ(at(mask, 0, 0, 1), 0.0f);
    std::ifstream png_file(mask_png, std::ios::binary);
    char magic[8] = {};
    png_file.read(magic, 8);
    // A PNG file starts with one non-text byte followed by the letters PNG, hence the offset of 1.
    EXPECT_EQ(std::string(magic + 1, 3), "PNG");
}

// The flower photograph through a polygon selection (grow 0.02, feather 0.01) that limits an
// exposure of +1: a pixel deep inside doubles, one far outside stays; bands of 7 rows give the
// same bytes.
TEST_F(GraphCommand, RenderAPolygonSelectionMaskedExposureWholeAndInBands) {
    const auto path = dir_.path() / "selection.json";
    // Corners are fractions of the picture, so (0.5, 0.5) lies well inside. The list is text
    // inside the parameters, so its quotes have to be escaped once more.
    const std::string regions =
        R"([{\"kind\":\"path\",\"points\":[[0.3,0.3],[0.7,0.32],[0.65,0.7],[0.35,0.68]]}])";
    std::ofstream(path) << graph(
        {node("src", "tervix.image_source"),
         node("sel", "tervix.selection_mask",
              R"({"grow":0.02,"feather":0.01,"regions":")" + regions + R"("})"),
         node("e", "tervix.exposure", R"({"exposure":1})"), node("out", "tervix.output")},
        {wire("src", "sel"), wire("src", "e"), wire("sel", "e", "mask"), wire("e", "out")});
    ASSERT_TRUE(render_flower_whole_and_in_bands(path));
    const auto decoded = dir_.path() / "flower.pfm";
    const auto whole = dir_.path() / "whole.pfm";
    const auto banded = dir_.path() / "banded.pfm";

    std::uint64_t w = 0, h = 0, bw = 0, bh = 0;
    const auto plain = read_pfm(decoded, w, h);
    const auto out = read_pfm(whole, w, h);
    ASSERT_EQ(out.size(), plain.size());
    // Makes sure that w / 20 below is at least 1, which keeps the outside samples off the very
    // edge of the picture.
    ASSERT_GT(w, 20u);
    // Stored rows run bottom to top.
    const auto at = [&](const std::vector<float>& v, std::uint64_t x, std::uint64_t y, int c) {
        return v[((h - 1 - y) * w + x) * 3 + c];
    };
    // The outside samples lie at 0.05 and 0.95 of each side. The polygon starts at 0.3, and
    // growing by 0.02 with a feather of 0.01 does not bring it near them, so those values must be
    // untouched to the last bit.
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(at(out, w / 2, h / 2, c), 2.0f * at(plain, w / 2, h / 2, c), 1e-6f) << c;
        EXPECT_EQ(at(out, w / 20, h / 20, c), at(plain, w / 20, h / 20, c)) << c;
        EXPECT_EQ(at(out, w - 1 - w / 20, h - 1 - h / 20, c),
                  at(plain, w - 1 - w / 20, h - 1 - h / 20, c))
            << c;
    }
    EXPECT_EQ(read_pfm(banded, bw, bh), out);
}

// A smart mask (threshold 50, no expand or feather) whose raster is the flower's green channel
// thresholded by vips at half, registered under the node's id: away from the raster's edges the
// mask is that picture (255 as 1, 0 as 0); bands of 7 rows give the same bytes.
TEST_F(GraphCommand, RenderASmartMaskFromAPictureThresholdedByVips) {
    if (!std::filesystem::exists("/usr/bin/vips")) GTEST_SKIP() << "vips is not installed";
    const std::string flower = "/usr/share/libjxl-testdata/jxl/flower/flower.png";
    const auto green = dir_.path() / "green.v";
    const auto thresholded = dir_.path() / "thresholded.png";
    const auto raw = dir_.path() / "thresholded.raw";
    const auto vips = [](const std::string& args) {
        return tervix::test_support::run_shell("vips " + args + " 2>&1");
    };
    // vips counts bands from 0, so band 1 is green.
    ASSERT_EQ(vips("extract_band '" + flower + "' '" + green.string() + "' 1").code, 0);
    // The comparison writes 255 where green is at least 128 and 0 elsewhere, so the raster holds
    // two values and no greys.
    ASSERT_EQ(
        vips("relational_const '" + green.string() + "' '" + thresholded.string() + "' moreeq 128")
            .code,
        0);
    // The raw copy has no header and gives the test the raster's bytes without decoding a PNG
    // itself.
    ASSERT_EQ(vips("rawsave '" + thresholded.string() + "' '" + raw.string() + "'").code, 0);

    const auto path = dir_.path() / "smart.json";
    // The mask hangs beside the chain and is not wired to the output; the render reaches it
    // through --node sm.
    std::ofstream(path) << graph(
        {node("src", "tervix.image_source"),
         node("sm", "tervix.smart_mask", R"({"threshold":50,"expand":0,"feather":0})"),
         node("out", "tervix.output")},
        {wire("src", "sm"), wire("src", "out")});
    const auto whole = dir_.path() / "mask.pfm";
    const auto banded = dir_.path() / "mask_banded.pfm";
    const std::string g = "'" + path.string() + "' '" + flower + "' '";
    // Starts with the quote that closes the output name opened at the end of g. The --source
    // option ties the raster to the mask node by its id.
    const std::string args = "' --node sm --source 'sm=" + thresholded.string() + "'";
    const Outcome full = run_dev("render " + g + whole.string() + args);
    ASSERT_EQ(full.code, 0) << full.output;
    const Outcome bands = run_dev("render " + g + banded.string() + args + " --band-rows 7");
    ASSERT_EQ(bands.code, 0) << bands.output;

    std::uint64_t w = 0, h = 0, bw = 0, bh = 0;
    const auto mask = read_pfm(whole, w, h);
    std::ifstream raw_file(raw, std::ios::binary);
    const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(raw_file), {}};
    // One byte per pixel is what byte_at() relies on; a raster with three bands would be three
    // times as long and stop here.
    ASSERT_EQ(bytes.size(), w * h);
    ASSERT_EQ(mask.size(), w * h * 3);
    const auto byte_at = [&](std::uint64_t x, std::uint64_t y) { return bytes[y * w + x]; };
    std::uint64_t checked = 0, set = 0;
    // The outermost pixels are left out, so the 3 x 3 neighbourhood stays inside the picture.
    // Writing y + 1 < h instead of y < h - 1 also avoids an unsigned wrap when h is 0.
    for (std::uint64_t y = 1; y + 1 < h; ++y)
        for (std::uint64_t x = 1; x + 1 < w; ++x) {
            // Only a pixel whose eight neighbours have the same value is compared, since next to
            // an edge of the raster the mask may take values in between. Adding dx before taking 1
            // off keeps the unsigned index from going below zero.
            const unsigned char b = byte_at(x, y);
            bool flat = true;
            for (std::uint64_t dy = 0; dy < 3; ++dy)
                for (std::uint64_t dx = 0; dx < 3; ++dx)
                    flat = flat && byte_at(x + dx - 1, y + dy - 1) == b;
            if (!flat) continue;
            ++checked;
            set += b != 0;
            // Stored rows run bottom to top.
            ASSERT_EQ(mask[((h - 1 - y) * w + x) * 3], b == 0 ? 0.0f : 1.0f) << x << ", " << y;
        }
    // Guards the loop itself: if few pixels were flat, it would pass after comparing next to
    // nothing.
    EXPECT_GT(checked, w * h / 2);
    // At least a tenth must be set, or a raster that is black nearly everywhere would pass with an
    // empty mask.
    EXPECT_GT(set, checked / 10);
    EXPECT_EQ(read_pfm(banded, bw, bh), mask);
}

TEST_F(GraphCommand, RenderRegistersFurtherSourcesById) {
    const std::string flower = "/usr/share/libjxl-testdata/jxl/flower/flower.png";
    const std::string small = std::string(TERVIX_TEST_DATA) + "/io/png_displayp3_8x8.png";
    const auto path = dir_.path() / "second.json";
    // The first image source is not wired to anything; the output hangs on the second one, which
    // gets its picture through --source.
    std::ofstream(path) << graph(
        {node("src", "tervix.image_source"), node("second", "tervix.image_source"),
         node("out", "tervix.output")},
        {wire("second", "out")});
    const auto out = dir_.path() / "second.pfm";
    const Outcome r = run_dev("render '" + path.string() + "' '" + flower + "' '" + out.string() +
                              "' --source 'second=" + small + "'");
    ASSERT_EQ(r.code, 0) << r.output;
    // The main picture is the flower, 2268 pixels wide, so a size of 8 x 8 shows that the output
    // was fed by the second source.
    EXPECT_NE(r.output.find(R"({"width":8,"height":8,)"), std::string::npos) << r.output;
    const Outcome missing = run_dev("render '" + path.string() + "' '" + flower + "' '" +
                                    out.string() + "' --source second=/no/such/file.png");
    // The option is well formed and its file is absent, so this is a failed run with 1 and not a
    // usage error with 2.
    EXPECT_EQ(missing.code, 1) << missing.output;
}

// tervix-dev export: notes on standard error in the batch form, the layer files beside a TIFF,
// and what a JPEG cannot carry.
TEST_F(GraphCommand, ExportWritesLayerFilesAndPrintsNotesInTheBatchForm) {
    const auto path = dir_.path() / "layers.json";
    // One graph for both formats: a mask wired to the output's alpha port and a named layer beside
    // the chain. The slash in the layer's name is there to test how the file name is made.
    std::ofstream(path) << graph(
        {node("src", "tervix.image_source"), node("lum", "tervix.luminance_range_mask"),
         node("out", "tervix.output"), node("sky", "tervix.export_layer", R"({"name":"Sky/Top"})")},
        {wire("src", "out"), wire("src", "lum"), wire("lum", "out", "alpha"),
         wire("src", "sky", "image")});
    const std::string in =
        std::string(TERVIX_TEST_DATA) + "/photos/flower_small.q85_444_non_interleaved.jpg";
    // The test does not create the folder "o"; the export has to do that.
    const auto tif = dir_.path() / "o" / "a.tif";
    const auto written = run_dev("export '" + path.string() + "' '" + in + "' '" + tif.string() +
                                 "' --format tiff --max-edge 300");
    ASSERT_EQ(written.code, 0) << written.output;
    EXPECT_NE(written.output.find("\"layers\":1"), std::string::npos) << written.output;
    EXPECT_NE(written.output.find("\"render\":\"rendered whole\""), std::string::npos)
        << "the layers need the whole picture: " << written.output;
    // The layer's name goes between the stem and the ending, with the slash replaced by an
    // underscore; kept as it is, it would point into a subfolder.
    EXPECT_TRUE(std::filesystem::exists(dir_.path() / "o" / "a.Sky_Top.tif"));
    const auto jpg = dir_.path() / "o" / "a.jpg";
    const auto plain = run_dev("export '" + path.string() + "' '" + in + "' '" + jpg.string() +
                               "' --format jpeg --max-edge 300");
    // Alpha and layers that the format cannot hold do not fail the export: it exits 0 and says in
    // a note for each what was left out.
    ASSERT_EQ(plain.code, 0) << plain.output;
    EXPECT_NE(plain.output.find("export warn: flower_small.q85_444_non_interleaved.jpg: the Output "
                                "node's alpha port is wired, but this format carries no alpha"),
              std::string::npos)
        << plain.output;
    EXPECT_NE(plain.output.find("export warn: flower_small.q85_444_non_interleaved.jpg: layer "
                                "'Sky/Top' needs TIFF or EXR; not written\n"),
              std::string::npos)
        << plain.output;
    EXPECT_EQ(run_dev("export '" + path.string() + "' '" + in + "' '" + jpg.string() + "'").code, 2)
        << "the format is required";
    // Each option is given without its partner, and either half alone is a usage error.
    for (const char* half : {" --vision /tmp", " --id img_1"}) {
        EXPECT_EQ(run_dev("export '" + path.string() + "' '" + in + "' '" + jpg.string() +
                          "' --format jpeg" + half)
                      .code,
                  2)
            << "the model store and the photograph's key go together:" << half;
    }
}

// tervix-dev export takes the program's road: a plain export of a JPEG reads the file's rows on
// demand and streams its bands into the encoder (also when its long side is fitted), and the
// program's memory cap holds it as it holds the program's exports.
TEST_F(GraphCommand, ExportStreamsAPlainPictureUnderTheProgramsMemoryCap) {
    const auto path = dir_.path() / "plain.json";
    std::ofstream(path) << graph({node("src", "tervix.image_source"),
                                  node("exp", "tervix.exposure", R"({"exposure":0.5})"),
                                  node("out", "tervix.output")},
                                 {wire("src", "exp"), wire("exp", "out")});
    const std::string in =
        std::string(TERVIX_TEST_DATA) + "/photos/flower_small.q85_444_non_interleaved.jpg";
    // The same output file is written more than once below, which is what --overwrite is for.
    const std::string args = "export '" + path.string() + "' '" + in + "' '" +
                             (dir_.path() / "plain.jpg").string() + "' --format jpeg --overwrite";
    for (const char* fit : {"", " --max-edge 100"}) {
        const auto written = run_dev(args + fit);
        ASSERT_EQ(written.code, 0) << written.output;
        // The pattern ends where the figures begin; an export that fell back to the whole picture
        // would say "rendered whole" instead, as in the test above.
        EXPECT_NE(written.output.find("\"render\":\"streamed in "), std::string::npos)
            << fit << ": " << written.output;
    }
    // The variable stands in front of the program on the shell line and so holds for this one run
    // and not for the test process. run_dev() has no place for it, so the line is built here.
    const auto capped = tervix::test_support::run_shell(
        std::string("TERVIX_MEMORY_LIMIT_MB=1 '") + TERVIX_DEV + "' " + args + " 2>&1");
    // Going over the cap must end as an ordinary refusal with its message and exit code 1, not as
    // a crash or a kill.
    EXPECT_EQ(capped.code, 1) << capped.output;
    EXPECT_NE(capped.output.find("Not enough memory"), std::string::npos) << capped.output;
}

}  // namespace

namespace {

TEST_F(GraphCommand, PlantCarriesARasterThroughTheGeometryAsTheRenderDoes) {
    const std::string picture = std::string(TERVIX_TEST_DATA) + "/ui/land_3.jpg";
    const auto path = dir_.path() / "geometry.json";
    // The lens correction, crop, turn and slight rotation all lie above "use", so a raster meant
    // for its mask has to pass through each of them.
    std::ofstream(path) << graph(
        {node("src", "tervix.image_source"),
         node("lens", "tervix.lens_correct", R"({"distortion":25})"),
         node("crop", "tervix.crop_rotate",
              R"({"turn":1,"crop_x":0.25,"crop_y":0.25,"crop_w":0.5,"crop_h":0.5,"angle":3})"),
         node("use", "tervix.exposure", R"({"exposure":0.5})"), node("out", "tervix.output")},
        {wire("src", "lens"), wire("lens", "crop"), wire("crop", "use"), wire("use", "out")});
    const auto aligned = dir_.path() / "aligned.pfm";
    const auto carried = dir_.path() / "carried.pfm";
    // The picture itself serves as the raster. Planted for use@mask, it should come out just as
    // the graph delivers it to that node.
    const Outcome plant = run_dev("plant '" + path.string() + "' '" + picture + "' '" +
                                  aligned.string() + "' --key use@mask");
    ASSERT_EQ(plant.code, 0) << plant.output;
    EXPECT_NE(plant.output.find(R"("changed":true)"), std::string::npos) << plant.output;
    // Rendered at the crop, the node directly above "use", so the exposure of 0.5 is not in the
    // reference.
    ASSERT_EQ(run_dev("render '" + path.string() + "' '" + picture + "' '" + carried.string() +
                      "' --node crop")
                  .code,
              0);
    std::uint64_t w = 0, h = 0, cw = 0, ch = 0;
    const auto a = read_pfm(aligned, w, h);
    const auto c = read_pfm(carried, cw, ch);
    // The sizes are asserted before the loop, which uses one index for both vectors.
    ASSERT_EQ(w, cw);
    ASSERT_EQ(h, ch);
    ASSERT_EQ(a.size(), c.size());
    float worst = 0.0f;
    for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(a[i] - c[i]));
    // The two roads may round differently when they resample, so the largest difference may be one
    // step of an 8-bit picture, about 0.0039.
    EXPECT_LE(worst, 1.0f / 255.0f);

    // A key with nothing above it is written unchanged; bad command lines exit 2.
    const Outcome source = run_dev("plant '" + path.string() + "' '" + picture + "' '" +
                                   aligned.string() + "' --key src --frame 10x10");
    ASSERT_EQ(source.code, 0) << source.output;
    EXPECT_NE(source.output.find(R"("changed":false)"), std::string::npos) << source.output;
    // In order: no key, a key without its value, a frame with a zero side, a frame without a key,
    // and an unknown option.
    for (const char* tail :
         {"", " --key", " --key use --frame 0x5", " --frame 5x5", " --key use --other x"}) {
        EXPECT_EQ(run_dev("plant '" + path.string() + "' '" + picture + "' '" + aligned.string() +
                          "'" + tail)
                      .code,
                  2)
            << tail;
    }
}

}  // namespace
