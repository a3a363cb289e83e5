// Other photographs through the real program: Catalog nodes showing another photograph developed
// through its saved edits, and the windowless modes' Catalog photographs over the program's
// catalog and saved graphs.
#include "app/node_pictures_e2e_fixture.h"

#include <array>
#include <sstream>

#include "io/image_decode.h"
#include "support/sqlite_file.h"
#include "support/wait.h"

namespace node_catalog_e2e_test {
namespace {

using namespace tervix::preview_e2e;
using tervix::node_pictures_e2e::channel_means;
using tervix::node_pictures_e2e::showing;
using tervix::node_pictures_e2e::warn_lines;

// A second photograph: the flower at 1500 x 1000, darkened so that one stop more does not clip.
fs::path small_flower(const test::TempDir& dir) {
    const fs::path out = dir / "photos" / "other.jpg";
    const auto made = io_test::run_tool(
        {"convert", (io_test::kJxlTestdata / "flower/flower.png").string(), "-resize", "1500x1000!",
         "+level", "0,70%", "-quality", "92", out.string()});
    EXPECT_EQ(made.exit_code, 0) << made.output;
    return out;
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
    EXPECT_EQ(
        test::call(
            page, "save_ui_graph",
            json{{"imageId", id}, {"data", saved(std::move(render_graph))}, {"revision", revision}}
                .dump(),
            tervix::test_support::kHangLimit),
        "null");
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
    ASSERT_NE(test::call(page, "open_folder", json{{"path", a.parent_path()}}.dump(),
                         tervix::test_support::kHangLimit)
                  .find(kb),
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
    ASSERT_NE(test::call(page, "open_folder", json{{"path", other.parent_path()}}.dump(),
                         tervix::test_support::kHangLimit)
                  .find(b),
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

}  // namespace
}  // namespace node_catalog_e2e_test
