// Pictures from other files and other photographs through the real program: File nodes showing a
// TIFF page (and nothing, with one warning, for a bad page or a missing file), a file's alpha
// wired as a mask, Catalog nodes showing another photograph developed through its saved edits,
// the full-size export of a File node, and the rendered thumbnail and pane sizes.
#include "app/preview_e2e_fixture.h"

#include <array>
#include <sstream>

#include "io/image_decode.h"
#include "support/sqlite_file.h"

namespace {

using namespace tervix::preview_e2e;

const fs::path kTestData = fs::path(TERVIX_TESTDATA_DIR);

// The linear mean of each of R, G and B over a decoded picture.
std::array<double, 3> channel_means(const std::vector<std::uint8_t>& bytes) {
    auto decoded = tervix::io::decode_image_bytes(bytes);
    EXPECT_TRUE(decoded) << (decoded ? "" : decoded.error().fmt());
    std::array<double, 3> sum{};
    if (!decoded) return sum;
    const std::uint64_t pixels = decoded->width * decoded->height;
    for (std::uint64_t i = 0; i < pixels; ++i)
        for (int c = 0; c < 3; ++c)
            sum[c] += tervix::io::srgb_decode_value(decoded->data[i * 4 + c]);
    for (double& s : sum) s /= static_cast<double>(pixels);
    return sum;
}

// A three-page TIFF of 600 x 400 solid red, green and blue pages, made by vips and tiffcp.
fs::path three_page_tiff(const test::TempDir& dir) {
    const fs::path out = dir / "files" / "pages.tif";
    fs::create_directories(out.parent_path());
    std::vector<std::string> pages = {"tiffcp"};
    const char* colours[] = {"255 0 0", "0 255 0", "0 0 255"};
    for (int k = 0; k < 3; ++k) {
        const std::string black = (dir / fmt::format("black{}.v", k)).string();
        const std::string page = (dir / fmt::format("page{}.tif", k)).string();
        EXPECT_EQ(
            io_test::run_tool({"vips", "black", black, "600", "400", "--bands", "3"}).exit_code, 0);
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

// A second photograph: the flower at 1500 x 1000, darkened so that one stop more does not clip.
fs::path small_flower(const test::TempDir& dir) {
    const fs::path out = dir / "photos" / "other.jpg";
    const auto made = io_test::run_tool(
        {"convert", (io_test::kJxlTestdata / "flower/flower.png").string(), "-resize", "1500x1000!",
         "+level", "0,70%", "-quality", "92", out.string()});
    EXPECT_EQ(made.exit_code, 0) << made.output;
    return out;
}

json file_node(const std::string& id, const fs::path& path, const std::string& layer) {
    return node(id, "tervix.file", {{"path", path.string()}, {"layer", layer}});
}

// A graph that shows one node's picture: that node -> output (beside the photograph's source).
json showing(json shown) {
    const std::string id = shown["id"];
    return {{"graph_id", "g"},
            {"nodes", json::array({node("src", "tervix.image_source"), std::move(shown),
                                   node("out", "tervix.output")})},
            {"connections", json::array({wire(id, "out")})}};
}

json catalog_node(const std::string& image, const std::string& mode = "developed") {
    return node("c", "tervix.catalog", {{"image", image}, {"mode", mode}});
}

// A saved-edits document whose render graph is `render`.
std::string saved(json render) {
    return json{{"nodes", json::array()}, {"wires", json::array()}, {"render", std::move(render)}}
        .dump();
}

// Saves the photograph's edit document with the render graph at the revision.
void save_render_graph(PageClient& page, const std::string& id, json render_graph,
                       std::uint64_t revision) {
    EXPECT_EQ(test::call(page, "save_ui_graph",
                         json{{"imageId", id},
                              {"data", saved(std::move(render_graph))},
                              {"revision", revision}}
                             .dump(),
                         30s),
              "null");
}

std::vector<std::string> warn_lines(PageClient& page) {
    std::vector<std::string> lines;
    for (;;) {
        auto event = page.wait_event("tervix:log", 500ms);
        if (!event) return lines;
        const json payload = json::parse(event->payload);
        if (payload.value("level", "") == "warn") lines.push_back(payload.value("message", ""));
    }
}

TEST(NodePicturesEndToEnd, FileNodesShowTiffPagesAndTheFilesAlpha) {
    PreviewProgram program(Env{{"TERVIX_DEBUG", "1"}});
    ASSERT_TRUE(program.running.page);
    PageClient& page = program.page();
    const fs::path pages = three_page_tiff(program.dir);
    (void)warn_lines(page);

    const Preview green = render(page, program.args(showing(file_node("f", pages, "page 2"))));
    ASSERT_EQ(green.error, "");
    const auto g = channel_means(green.image);
    EXPECT_GT(g[1], 0.95);
    EXPECT_LT(g[0], 0.02);
    EXPECT_LT(g[2], 0.02);
    EXPECT_EQ(warn_lines(page), std::vector<std::string>());

    // Nothing to show: transparent black, and one warning naming the node and the file.
    struct Case {
        const char* what;
        fs::path path;
        const char* layer;
    };
    const fs::path missing = program.dir / "files" / "gone.tif";
    const Case blanks[] = {{"a page counted from 0", pages, "page 0"},
                           {"a page past the last", pages, "page 4"},
                           {"a missing file", missing, ""}};
    for (const Case& c : blanks) {
        SCOPED_TRACE(c.what);
        const Preview shown = render(page, program.args(showing(file_node("f", c.path, c.layer))));
        ASSERT_EQ(shown.error, "");
        for (double mean : channel_means(shown.image)) EXPECT_LT(mean, 0.005);
        const auto warned = warn_lines(page);
        ASSERT_EQ(warned.size(), 1u);
        EXPECT_TRUE(warned[0].starts_with("File node f: " + c.path.string() + ": ")) << warned[0];
    }

    // The 16-bit RGBA file sets the frame (a mask is placed on a frame of its own size): red
    // stretched over it, then green where the file is opaque. The green light is the file's mean
    // alpha (0.325 by vips) and the red light the rest.
    const fs::path rgba = kTestData / "io" / "tif16_rgba_lzw.tif";
    json graph = {
        {"graph_id", "g"},
        {"nodes", json::array({node("src", "tervix.image_source"), file_node("m", rgba, ""),
                               file_node("r", pages, ""), file_node("g", pages, "page 2"),
                               node("red", "tervix.blend"), node("bl", "tervix.blend"),
                               node("out", "tervix.output")})},
        {"connections", json::array({{{"from", {"m", "out"}}, {"to", {"red", "base"}}},
                                     {{"from", {"r", "out"}}, {"to", {"red", "blend"}}},
                                     {{"from", {"red", "out"}}, {"to", {"bl", "base"}}},
                                     {{"from", {"g", "out"}}, {"to", {"bl", "blend"}}},
                                     {{"from", {"m", "mask"}}, {"to", {"bl", "mask"}}},
                                     wire("bl", "out")})}};
    const Preview masked = render(page, program.args(graph));
    ASSERT_EQ(masked.error, "");
    const auto m = channel_means(masked.image);
    EXPECT_NEAR(m[1], 0.325, 0.03);
    EXPECT_NEAR(m[0], 1 - 0.325, 0.03);
    EXPECT_EQ(warn_lines(page), std::vector<std::string>());

    // The export takes the page at full size, stretched over the photograph's frame.
    const fs::path tif = program.dir / "out" / "page.tif";
    const json over = {
        {"graph_id", "g"},
        {"nodes", json::array({node("src", "tervix.image_source"), file_node("f", pages, "page 2"),
                               node("bl", "tervix.blend"), node("out", "tervix.output")})},
        {"connections", json::array({{{"from", {"src", "out"}}, {"to", {"bl", "base"}}},
                                     {{"from", {"f", "out"}}, {"to", {"bl", "blend"}}},
                                     wire("bl", "out")})}};
    const json exported = json::parse(test::call(page, "export_to",
                                                 json{{"graph", over},
                                                      {"imageId", program.id},
                                                      {"dest", tif.string()},
                                                      {"format", "tiff"},
                                                      {"quality", 90}}
                                                     .dump(),
                                                 300s),
                                      nullptr, false);
    EXPECT_EQ(exported, json(tif.string()));
    const auto info = io_test::run_tool({"tiffinfo", tif.string()});
    EXPECT_NE(info.output.find("Image Width: 6000 Image Length: 4000"), std::string::npos)
        << info.output;
    auto decoded = tervix::io::decode_image_default(tif);
    ASSERT_TRUE(decoded);
    const float* centre = &decoded->data[(2000 * 6000 + 3000) * 4];
    EXPECT_GT(centre[1], 0.95f);
    EXPECT_LT(centre[0], 0.02f);
    program.quit();
}

// The windowless modes' Catalog photographs over the catalog and the saved graphs the program
// keeps: tervix-dev catalog photo on the program's application-data folder.
TEST(NodePicturesEndToEnd, WindowlessCatalogPhotographsReadTheProgramsCatalogAndSavedGraphs) {
    test::TempDir dir{"catalog-photo-e2e"};
    fs::create_directories(dir / "photos");
    const fs::path a = small_flower(dir);
    const fs::path b = a.parent_path() / "b.jpg";
    const auto made = io_test::run_tool({"convert", a.string(), "-resize", "600x400!", "-flop",
                                         "+level", "0,60%", b.string()});
    ASSERT_EQ(made.exit_code, 0) << made.output;
    const std::string ka = image_key(a);
    const std::string kb = image_key(b);
    test::RunningProgram running = test::start_program(TERVIX_EXE, dir / "home", Env{});
    ASSERT_TRUE(running.page);
    PageClient& page = *running.page;
    ASSERT_NE(test::call(page, "open_folder", json{{"path", a.parent_path()}}.dump(), 30s).find(kb),
              std::string::npos);
    std::uint64_t revision = 0;
    const auto save = [&](const std::string& id, json render_graph) {
        save_render_graph(page, id, std::move(render_graph), ++revision);
    };
    const fs::path data = dir / "home" / "data" / "com.zorvane.tervix";
    const auto photo = [&](const std::string& id, bool as_shot) {
        std::vector<std::string> argv = {TERVIX_DEV, "catalog", "photo", data.string(), id,
                                         (dir / "out.pfm").string()};
        if (as_shot) argv.push_back("--as-shot");
        const auto ran = io_test::run_tool(argv);
        EXPECT_EQ(ran.exit_code, 0) << ran.output;
        const json answer = json::parse(ran.output, nullptr, false);
        EXPECT_FALSE(answer.is_discarded()) << ran.output;
        return answer;
    };
    const auto mean = [](const json& answer) {
        double sum = 0;
        for (const json& v : answer.at("mean")) sum += v.get<double>();
        return sum / 3;
    };
    // Exposure +1 doubles the linear mean.
    save(ka, exposure_graph(1.0));
    const json a_shot = photo(ka, true);
    const json a_developed = photo(ka, false);
    EXPECT_NEAR(mean(a_developed) / mean(a_shot), 2.0, 0.03);
    EXPECT_NE(a_developed.at("fingerprint"), a_shot.at("fingerprint"));
    // a shows b through one stop more, b shows a the same way: a renders b one level deeper and
    // b's own Catalog node, two levels down, takes a as shot.
    const auto shows = [](const std::string& other) {
        return json{{"graph_id", "g"},
                    {"nodes", json::array({node("c", "tervix.catalog",
                                                {{"image", other}, {"mode", "developed"}}),
                                           node("exp", "tervix.exposure", {{"exposure", 1.0}}),
                                           node("out", "tervix.output")})},
                    {"connections", json::array({wire("c", "exp"), wire("exp", "out")})}};
    };
    save(ka, shows(kb));
    save(kb, shows(ka));
    const json a_nested = photo(ka, false);
    EXPECT_EQ(a_nested.at("width"), a_shot.at("width"));
    EXPECT_NEAR(mean(a_nested) / mean(a_shot), 4.0, 0.12);
    const json b_shot = photo(kb, true);
    EXPECT_NEAR(mean(photo(kb, false)) / mean(b_shot), 4.0, 0.12);
    EXPECT_EQ(b_shot.at("width"), 600);
}

TEST(NodePicturesEndToEnd, CatalogNodesShowOtherPhotographsThroughTheirSavedEdits) {
    PreviewProgram program(Env{{"TERVIX_DEBUG", "1"}});
    ASSERT_TRUE(program.running.page);
    PageClient& page = program.page();
    const fs::path other = small_flower(program.dir);
    const std::string b = image_key(other);
    ASSERT_NE(
        test::call(page, "open_folder", json{{"path", other.parent_path()}}.dump(), 30s).find(b),
        std::string::npos);
    std::uint64_t revision = 0;
    const auto save = [&](const std::string& id, json render_graph) {
        save_render_graph(page, id, std::move(render_graph), ++revision);
    };
    auto mean_of = [&](json shown) {
        const Preview preview = render(page, program.args(showing(std::move(shown))));
        EXPECT_EQ(preview.error, "");
        const auto means = channel_means(preview.image);
        return (means[0] + means[1] + means[2]) / 3;
    };

    const double shot = mean_of(catalog_node(b, "shot"));
    ASSERT_GT(shot, 0.05);
    save(b, exposure_graph(1.0));
    EXPECT_NEAR(mean_of(catalog_node(b)) / shot, 2.0, 0.03);
    save(b, exposure_graph(0.0));
    EXPECT_NEAR(mean_of(catalog_node(b)) / shot, 1.0, 0.03) << "the new saved edit shows";

    // The edited photograph itself shows as shot, whatever its saved edits.
    save(program.id, exposure_graph(1.0));
    EXPECT_NEAR(mean_of(catalog_node(program.id)) / mean_of(catalog_node(program.id, "shot")), 1.0,
                0.01);

    // Photographs showing each other: the edited one shows b developed (one stop up over what b
    // shows), b shows the first photograph developed, which shows b again; that third level is
    // taken as shot, so the chain ends at one stop over b as shot.
    save(b, {{"graph_id", "gb"},
             {"nodes", json::array({node("src", "tervix.image_source"), catalog_node(program.id),
                                    node("exp", "tervix.exposure", {{"exposure", 1.0}}),
                                    node("out", "tervix.output")})},
             {"connections", json::array({wire("c", "exp"), wire("exp", "out")})}});
    save(program.id, showing(catalog_node(b)));
    EXPECT_NEAR(mean_of(catalog_node(b)) / shot, 2.0, 0.03);
    EXPECT_EQ(warn_lines(page), std::vector<std::string>());
    program.quit();
}

TEST(NodePicturesEndToEnd, ThumbnailsAndPanesRenderAtTheirClampedSizes) {
    PreviewProgram program(Env{});
    ASSERT_TRUE(program.running.page);
    PageClient& page = program.page();
    const json graph = exposure_graph(0.5);
    struct Case {
        const char* command;
        const char* key;
        int asked;
        std::uint64_t long_side;
    };
    const Case cases[] = {{"render_thumbnail", "edge", 100, 240},
                          {"render_thumbnail", "edge", 5000, 1200},
                          {"render_pane", "maxEdge", 50, 128},
                          {"render_pane", "maxEdge", 4000, 1600}};
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("{} {}", c.command, c.asked));
        const json answer = json::parse(
            test::call(page, c.command,
                       json{{"graph", graph}, {"imageId", program.id}, {c.key, c.asked}}.dump(),
                       120s),
            nullptr, false);
        ASSERT_TRUE(answer.is_string()) << answer.dump();
        const std::string url = answer.get<std::string>();
        constexpr std::string_view kPrefix = "data:image/jpeg;base64,";
        ASSERT_TRUE(url.starts_with(kPrefix));
        const fs::path jpeg = program.dir / "small.jpg";
        std::ofstream(jpeg, std::ios::binary) << url.substr(kPrefix.size());
        const auto decoded = io_test::run_tool(
            {"sh", "-c", "base64 -d < '" + jpeg.string() + "' | djpeg -pnm | head -c 64"});
        // The PNM header: "P6", then width and height.
        std::istringstream header(decoded.output);
        std::string magic;
        std::uint64_t width = 0;
        std::uint64_t height = 0;
        header >> magic >> width >> height;
        EXPECT_EQ(width, c.long_side) << decoded.output;
        EXPECT_NEAR(static_cast<double>(height), c.long_side / 1.5, 1.0);
    }
    const fs::path catalog =
        program.dir / "home" / "data" / "com.zorvane.tervix" / "catalog.sqlite";
    EXPECT_EQ(tervix::test_support::sqlite_query_text(
                  catalog, "SELECT kind FROM thumbnails WHERE image_id = '" + program.id + "'"),
              "rendered");

    const std::string opener =
        test::call(page, "render_pane",
                   json{{"graph", graph}, {"imageId", "img_none"}, {"maxEdge", 400}}.dump(), 60s);
    ASSERT_TRUE(opener.starts_with("ERR ")) << opener;
    EXPECT_EQ(
        test::call(page, "render_thumbnail",
                   json{{"graph", graph}, {"imageId", "img_none"}, {"edge", 100}}.dump(), 60s),
        opener);
    program.quit();
}

}  // namespace
