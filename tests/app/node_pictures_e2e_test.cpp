// Pictures from other files through the real program: File nodes showing a TIFF page (and
// nothing, with one warning, for a bad page or a missing file), a file's alpha wired as a mask,
// the full-size export of a File node, and the rendered thumbnail and pane sizes.
#include "app/node_pictures_e2e_fixture.h"

#include <array>
#include <sstream>

#include "io/image_decode.h"
#include "support/json_from.h"
#include "support/sqlite_file.h"

namespace node_pictures_e2e_test {
namespace {

using namespace tervix::preview_e2e;
using tervix::node_pictures_e2e::channel_means;
using tervix::node_pictures_e2e::showing;
using tervix::node_pictures_e2e::warn_lines;

const fs::path kTestData = fs::path(TERVIX_TESTDATA_DIR);

// A three-page TIFF of 600 x 400 solid red, green and blue pages, made by vips and tiffcp.
fs::path three_page_tiff(const test::TempDir& dir) {
    const fs::path out = dir / "files" / "pages.tif";
    fs::create_directories(out.parent_path());
    // The vector is the whole command line: the tool, the three pages in order and, last, the
    // output file.
    std::vector<std::string> pages = {"tiffcp"};
    const char* colours[] = {"255 0 0", "0 255 0", "0 0 255"};
    for (int k = 0; k < 3; ++k) {
        // The black image has three bands of zeros. The linear step multiplies by 1 and adds the
        // color, so "255 0 0" turns every pixel red, and --uchar stores the result as 8 bits.
        const std::string black = (dir / fmt::format("black{}.v", k)).string();
        const std::string page = (dir / fmt::format("page{}.tif", k)).string();
        EXPECT_EQ(
            io_test::run_tool({"vips", "black", black, "600", "400", "--bands", "3"}).exit_code, 0);
        // The bracketed suffix is a vips save option, not part of the file name, so `page` is
        // passed on to tiffcp without it.
        const auto made = io_test::run_tool(
            {"vips", "linear", black, page + "[compression=none]", "1 1 1", colours[k], "--uchar"});
        EXPECT_EQ(made.exit_code, 0) << made.output;
        pages.push_back(page);
    }
    pages.push_back(out.string());
    const auto joined = io_test::run_tool(pages);
    EXPECT_EQ(joined.exit_code, 0) << joined.output;
    return out;
}

// The layer text selects the page, counted from 1: "page 2" is the green one. The tests also pass
// an empty layer, which shows the first page.
json file_node(const std::string& id, const fs::path& path, const std::string& layer) {
    return node(id, "tervix.file",
                test::ordered_json_from(R"({"path": $path, "layer": $layer})",
                                        {{"path", path}, {"layer", layer}}));
}

// The photograph the nodes are shown over: larger than the 600 x 400 pages and the largest clamped
// pane, small enough to export and read back quickly.
constexpr PhotoSize kPhoto{2400, 1600};

TEST(NodePicturesEndToEnd, FileNodesShowTiffPagesAndTheFilesAlpha) {
    PreviewProgram program(Env{{"TERVIX_DEBUG", "1"}}, kPhoto);
    ASSERT_TRUE(program.running.page);
    PageClient& page = program.page();
    const fs::path pages = three_page_tiff(program.dir);
    (void)warn_lines(page);

    // Green is the middle page, so neither falling back to the first page nor counting from 0
    // would pass the checks below.
    const Preview green = render(page, program.args(showing(file_node("f", pages, "page 2"))));
    ASSERT_EQ(green.error, "");
    const auto g = channel_means(green.image);
    EXPECT_GT(g[1], 0.95);
    EXPECT_LT(g[0], 0.02);
    EXPECT_LT(g[2], 0.02);
    // Each warn_lines call consumes the queued log events and returns after 500 ms without a new
    // one. A check therefore covers just what was logged since the previous call, and leaving one
    // out would shift its warnings into the next check.
    EXPECT_EQ(warn_lines(page), std::vector<std::string>());

    // Nothing to show: transparent black, and one warning naming the node and the file.
    struct Case {
        const char* what;
        fs::path path;
        const char* layer;
    };
    const fs::path missing = program.dir / "files" / "gone.tif";
    // With three pages, 0 and 4 are the nearest numbers outside the range on either side.
    const Case blanks[] = {{"a page counted from 0", pages, "page 0"},
                           {"a page past the last", pages, "page 4"},
                           {"a missing file", missing, ""}};
    for (const Case& c : blanks) {
        SCOPED_TRACE(c.what);
        const Preview shown = render(page, program.args(showing(file_node("f", c.path, c.layer))));
        // A file that cannot be shown does not fail the render: the preview succeeds and the
        // picture is blank.
        ASSERT_EQ(shown.error, "");
        for (double mean : channel_means(shown.image)) EXPECT_LT(mean, 0.005);
        const auto warned = warn_lines(page);
        // Must stop the test on a mismatch, because the next line reads the first entry.
        ASSERT_EQ(warned.size(), 1u);
        // Only the start of the warning is fixed; the reason after the path may differ between the
        // cases.
        EXPECT_TRUE(warned[0].starts_with("File node f: " + c.path.string() + ": ")) << warned[0];
    }

    // The 16-bit RGBA file sets the frame (a mask is placed on a frame of its own size): red
    // stretched over it, then green where the file is opaque. The green light is the file's mean
    // alpha (0.325 by vips) and the red light the rest.
    const fs::path rgba = kTestData / "io" / "tif16_rgba_lzw.tif";
    // Node m is used twice: its "out" port gives the first blend its frame, its "mask" port limits
    // the second. The first blend has no mask, so the red page covers the frame completely and
    // none of m's own colors remain. Node r has an empty layer and so shows the red page.
    json graph = test::ordered_json_from(
        R"({"graph_id": "g",
            "nodes": [$src, $m, $r, $g, $red, $bl, $out],
            "connections": [{"from": ["m", "out"], "to": ["red", "base"]},
                            {"from": ["r", "out"], "to": ["red", "blend"]},
                            {"from": ["red", "out"], "to": ["bl", "base"]},
                            {"from": ["g", "out"], "to": ["bl", "blend"]},
                            {"from": ["m", "mask"], "to": ["bl", "mask"]},
                            $wire]})",
        {{"src", node("src", "tervix.image_source")},
         {"m", file_node("m", rgba, "")},
         {"r", file_node("r", pages, "")},
         {"g", file_node("g", pages, "page 2")},
         {"red", node("red", "tervix.blend")},
         {"bl", node("bl", "tervix.blend")},
         {"out", node("out", "tervix.output")},
         {"wire", wire("bl", "out")}});
    const Preview masked = render(page, program.args(graph));
    ASSERT_EQ(masked.error, "");
    const auto m = channel_means(masked.image);
    // Green covers the share the mask lets through and red keeps 1 - 0.325 = 0.675. An inverted
    // mask would swap the two values and fail, and an ignored one would leave no red.
    EXPECT_NEAR(m[1], 0.325, 0.03);
    EXPECT_NEAR(m[0], 1 - 0.325, 0.03);
    EXPECT_EQ(warn_lines(page), std::vector<std::string>());

    // The export takes the page at full size, stretched over the photograph's frame.
    const fs::path tif = program.dir / "out" / "page.tif";
    // The page and the photograph both have a 3:2 shape, so 600 x 400 grows by 4 in both
    // directions to fill 2400 x 1600.
    const json over = test::ordered_json_from(
        R"({"graph_id": "g",
            "nodes": [$src, $f, $bl, $out],
            "connections": [{"from": ["src", "out"], "to": ["bl", "base"]},
                            {"from": ["f", "out"], "to": ["bl", "blend"]},
                            $wire]})",
        {{"src", node("src", "tervix.image_source")},
         {"f", file_node("f", pages, "page 2")},
         {"bl", node("bl", "tervix.blend")},
         {"out", node("out", "tervix.output")},
         {"wire", wire("bl", "out")}});
    // Parsing without exceptions turns an error text into a discarded value, so a failed export
    // shows up in the comparison below and does not throw.
    const json exported = json::parse(
        test::call(page, "export_to",
                   test::json_text_from(R"({"graph": $graph, "imageId": $id, "dest": $dest,
                                           "format": "tiff", "quality": 90})",
                                        {{"graph", over}, {"id", program.id}, {"dest", tif}}),
                   300s),
        nullptr, false);
    EXPECT_EQ(exported, json(tif.string()));
    const auto info = io_test::run_tool({"tiffinfo", tif.string()});
    EXPECT_NE(info.output.find(
                  fmt::format("Image Width: {} Image Length: {}", kPhoto.width, kPhoto.height)),
              std::string::npos)
        << info.output;
    auto decoded = tervix::io::decode_image_default(tif);
    ASSERT_TRUE(decoded);
    // Four floats per pixel, row by row. The centre is row 800, column 1200, so the index is (800
    // * 2400 + 1200) * 4 = 7684800.
    const float* centre = &decoded->data[(kPhoto.height / 2 * kPhoto.width + kPhoto.width / 2) * 4];
    EXPECT_GT(centre[1], 0.95f);
    EXPECT_LT(centre[0], 0.02f);
    program.quit();
}

TEST(NodePicturesEndToEnd, ThumbnailsAndPanesRenderAtTheirClampedSizes) {
    PreviewProgram program(Env{}, kPhoto);
    ASSERT_TRUE(program.running.page);
    PageClient& page = program.page();
    const json graph = exposure_graph(0.5);
    struct Case {
        const char* command;
        const char* key;
        int asked;
        std::uint64_t long_side;
    };
    // Each command is asked once below and once above its range. Thumbnails are held to 240..1200
    // and panes to 128..1600. The 2400-pixel photograph is wider than every expected size, so its
    // own size never sets the limit.
    const Case cases[] = {{"render_thumbnail", "edge", 100, 240},
                          {"render_thumbnail", "edge", 5000, 1200},
                          {"render_pane", "maxEdge", 50, 128},
                          {"render_pane", "maxEdge", 4000, 1600}};
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} {}", c.command, c.asked));
        // The property name is a placeholder too, so one template serves both commands, "edge" for
        // thumbnails and "maxEdge" for panes.
        const json answer = json::parse(
            test::call(
                page, c.command,
                test::json_text_from(
                    R"({"graph": $graph, "imageId": $id, $key: $asked})",
                    {{"graph", graph}, {"id", program.id}, {"key", c.key}, {"asked", c.asked}}),
                120s),
            nullptr, false);
        ASSERT_TRUE(answer.is_string()) << answer.dump();
        const std::string url = answer.get<std::string>();
        constexpr std::string_view kPrefix = "data:image/jpeg;base64,";
        ASSERT_TRUE(url.starts_with(kPrefix));
        const fs::path jpeg = program.dir / "small.jpg";
        // Despite its extension the file holds the base64 text; the shell command below decodes
        // it.
        std::ofstream(jpeg, std::ios::binary) << url.substr(kPrefix.size());
        // Only the start of the decoded picture is kept, enough for the header, so the failure
        // messages below do not carry all the pixel data.
        const auto decoded = io_test::run_tool(
            {"sh", "-c", "base64 -d < '" + jpeg.string() + "' | djpeg -pnm | head -c 64"});
        // The PNM header: "P6", then width and height.
        std::istringstream header(decoded.output);
        std::string magic;
        // Zero stays in place when the output has no readable header, so a failed decode fails the
        // width check and prints what the tools wrote.
        std::uint64_t width = 0;
        std::uint64_t height = 0;
        header >> magic >> width >> height;
        EXPECT_EQ(width, c.long_side) << decoded.output;
        // The photograph is 3:2, so a long side of 240 gives a height of 160. Sides such as 128
        // give 85.33, and the tolerance of one pixel accepts rounding either way.
        EXPECT_NEAR(static_cast<double>(height), c.long_side / 1.5, 1.0);
    }
    const fs::path catalog =
        program.dir / "home" / "data" / "com.zorvane.tervix" / "catalog.sqlite";
    // The database is read while the program is still running, so the rendered thumbnail must be
    // stored by the time its request is answered, not just at exit.
    EXPECT_EQ(tervix::test_support::sqlite_query_text(
                  catalog, "SELECT kind FROM thumbnails WHERE image_id = '" + program.id + "'"),
              "rendered");

    // The pane's error for an unknown photograph serves as the reference for the thumbnail's, so
    // the two commands must agree without the test fixing the wording. Checking the "ERR " prefix
    // first rules out two equal answers that are not errors.
    const std::string opener = test::call(
        page, "render_pane",
        test::json_text_from(R"({"graph": $graph, "imageId": "img_none", "maxEdge": 400})",
                             {{"graph", graph}}),
        tervix::test_support::kHangLimit);
    ASSERT_TRUE(opener.starts_with("ERR ")) << opener;
    EXPECT_EQ(
        test::call(page, "render_thumbnail",
                   test::json_text_from(R"({"graph": $graph, "imageId": "img_none", "edge": 100})",
                                        {{"graph", graph}}),
                   tervix::test_support::kHangLimit),
        opener);
    program.quit();
}

}  // namespace
}  // namespace node_pictures_e2e_test
