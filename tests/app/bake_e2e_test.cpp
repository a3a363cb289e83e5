// Composite bakes through the real program: a JPEG at quality 92 beside the photograph with its
// camera record, rating and keywords, numbered names, the 16-bit TIFF and the rendered DNG the
// library flags, the refused format names, progress and cancel, a photograph the catalog knows
// but no folder listing shows (and one listed that the catalog no longer holds), a kill once the file is complete under its temporary name, and the
// vision tools' stored results (a smart mask, a model noise reduction) baked as the export renders
// them.
#include "app/export_e2e_fixture.h"
#include "base/fs.h"
#include "io/encode/png_encode.h"
#include "support/sqlite_file.h"
#include "support/wait.h"

namespace bake_e2e_test {
namespace {

using namespace tervix::export_e2e;
using tervix::test_support::sqlite_exec;
using tervix::test_support::sqlite_query_text;

// The tests open this file directly, beside the running program, to prepare rows and to check what
// a bake entered.
fs::path catalog_file(const fs::path& home) {
    return home / "data" / "com.zorvane.tervix" / "catalog.sqlite";
}

// The format goes in as given, so the tests can also send names the program refuses. The 1.0 asks
// for one stop of exposure, which doubles linear light.
nlohmann::json bake_args(const std::string& id, std::string_view format) {
    return {{"graph", graph(1.0)}, {"imageId", id}, {"format", format}};
}

// Writes through a catalog connection of its own while the program runs. The photograph's row must
// already exist, so call it after the folder was opened. A failed assertion here leaves only this
// helper; the calling test goes on.
void rate_and_tag(const fs::path& home, const std::string& id) {
    auto catalog = tervix::catalog::Catalog::open(catalog_file(home));
    ASSERT_TRUE(catalog);
    ASSERT_TRUE(catalog->set_rating(id, 4));
    ASSERT_TRUE(catalog->set_keywords(id, {"sky", "sea"}));
}

// An error answer is not JSON, and parsing without exceptions then gives a value that is no
// object. The answer's text is returned in place of a name, so the failed comparison shows what
// the program said.
std::string answered_name(const std::string& answer) {
    const auto row = nlohmann::json::parse(answer, nullptr, false);
    if (!row.is_object()) return "not a row: " + answer;
    return row.value("name", "");
}

// Each test works on its own copy, so the names a bake picks start afresh and the suite's shared
// photograph is never written beside.
class BakeEndToEnd : public ExportEndToEnd {
protected:
    // A folder holding a copy of the suite's tagged 6000 x 4000 photograph as a.jpg.
    static fs::path folder_with_photo(const TempDir& work) {
        const fs::path folder = work / "F";
        fs::create_directories(folder);
        fs::copy_file(*dir_ / "F" / "src.jpg", folder / "a.jpg");
        return folder;
    }
};

TEST_F(BakeEndToEnd, AJpegBakeLandsBesideThePhotographWithItsMetadataRatingAndKeywords) {
    const TempDir work("bake-e2e-jpg");
    const fs::path home = work / "home";
    const fs::path folder = folder_with_photo(work);
    auto running = start_program(home);
    ASSERT_TRUE(running.page);
    PageClient& page = *running.page;
    const auto ids = open_folder(page, folder);
    ASSERT_TRUE(ids.contains("a.jpg"));
    const std::string id = ids.at("a.jpg");
    // The rating and keywords go in after the listing and before the bake, which has to carry them
    // from the catalog into both the new file and its row.
    rate_and_tag(home, id);
    (void)progress_events(page);

    const std::string answer = call(page, "bake_composite", bake_args(id, "jpg"));
    const auto row = nlohmann::json::parse(answer, nullptr, false);
    ASSERT_TRUE(row.is_object()) << answer;
    // The photograph itself holds a.jpg, so the first bake gets number 2 and the one further down
    // number 3.
    EXPECT_EQ(row.value("name", ""), "a_2.jpg");
    EXPECT_EQ(row.value("stars", 0), 4);
    const std::string baked_id = row.value("id", "");
    ASSERT_FALSE(baked_id.empty());
    // Earlier reports were drained before the call, so these belong to this bake alone.
    const auto events = progress_events(page);
    ASSERT_GE(events.size(), 2u);
    const std::string token = events.front().value("id", "");
    EXPECT_TRUE(token.starts_with("bake-")) << token;
    // The expected text is parsed and dumped again, so its line break and spacing do not count.
    // The doubled braces are how fmt writes a single one.
    EXPECT_EQ(events.front().dump(),
              nlohmann::json::parse(fmt::format(R"({{"op":"bake","id":"{}","done":0,"total":2,
                                     "message":"Reading the photograph"}})",
                                                token))
                  .dump());
    // The last report stays at 1 of 2. The end of the bake is told by the answer, not by a report
    // of 2 of 2.
    EXPECT_EQ(events.back().value("done", 0), 1);
    EXPECT_EQ(events.back().value("total", 0), 2);
    EXPECT_EQ(events.back().value("message", ""), "Rendering the edits and writing the file");

    const fs::path baked = folder / "a_2.jpg";
    // The whole listing is compared, so a leftover temporary would fail here too.
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"a.jpg", "a_2.jpg"}));
    EXPECT_EQ(run_tool({"identify", "-format", "%w %h %Q", baked.string()}).output, "6000 4000 92");
    EXPECT_EQ(exiftool_value(baked, "EXIF:Make"), "Tervix Optics");
    EXPECT_EQ(exiftool_value(baked, "EXIF:Model"), "TX-6000");
    // The keywords were set as sky, sea and come back in alphabetical order, here in the file and
    // below in the catalog.
    EXPECT_EQ(exiftool_value(baked, "XMP-dc:Subject"), "sea, sky");
    // One stop is a factor of two in linear light, so the ratio of the means is taken on linear
    // values. The 0.05 leaves room for the JPEG's losses.
    EXPECT_NEAR(linear_mean(baked) / linear_mean(folder / "a.jpg"), 2.0, 0.05)
        << "the edits are in the bake";
    const fs::path db = catalog_file(home);
    EXPECT_EQ(sqlite_query_text(db, "SELECT rating FROM images WHERE id = '" + baked_id + "'"),
              "4");
    {
        // The block closes this connection before the program is asked for the next bake.
        auto catalog = tervix::catalog::Catalog::open(db);
        ASSERT_TRUE(catalog);
        auto keywords = catalog->keywords_of(baked_id);
        ASSERT_TRUE(keywords);
        EXPECT_EQ(*keywords, (std::vector<std::string>{"sea", "sky"}));
    }
    // "jpeg" is accepted as a second name of the same format, and the file still ends in .jpg.
    EXPECT_EQ(answered_name(call(page, "bake_composite", bake_args(id, "jpeg"))), "a_3.jpg");
    // Both bakes are listed with the folder.
    const auto listed = open_folder(page, folder);
    EXPECT_TRUE(listed.contains("a_2.jpg") && listed.contains("a_3.jpg"));
    // Listing the folder again finds the row the bake entered and keeps its id, rather than giving
    // the file a new one.
    EXPECT_EQ(listed.at("a_2.jpg"), baked_id);
    quit_program(running);
}

TEST_F(BakeEndToEnd, TiffAndDngBakesAndTheRefusedNames) {
    const TempDir work("bake-e2e-formats");
    const fs::path folder = folder_with_photo(work);
    auto running = start_program(work / "home");
    ASSERT_TRUE(running.page);
    PageClient& page = *running.page;
    const std::string id = open_folder(page, folder).at("a.jpg");

    // No number is added here: a number comes only when the name is taken, and a.tif is free
    // beside a.jpg. The same holds for a.dng below.
    EXPECT_EQ(answered_name(call(page, "bake_composite", bake_args(id, "tiff"))), "a.tif");
    const auto info = run_tool({"tiffinfo", (folder / "a.tif").string()});
    EXPECT_NE(info.output.find("Bits/Sample: 16"), std::string::npos) << info.output;
    EXPECT_NE(info.output.find("Image Width: 6000 Image Length: 4000"), std::string::npos);
    EXPECT_EQ(exiftool_value(folder / "a.tif", "EXIF:Model"), "TX-6000");

    EXPECT_EQ(answered_name(call(page, "bake_composite", bake_args(id, "dng"))), "a.dng");
    const auto xmp = run_tool({"exiftool", "-b", "-XMP", (folder / "a.dng").string()});
    EXPECT_NE(xmp.output.find("<tervix:Rendered>True</tervix:Rendered>"), std::string::npos)
        << xmp.output;
    EXPECT_EQ(exiftool_value(folder / "a.dng", "EXIF:OriginalRawFileName"), "a.jpg");
    const auto listing = nlohmann::json::parse(call(page, "open_folder", {{"path", folder}}));
    // Stays false when a.dng is not listed at all, so the one check covers both the missing file
    // and the missing flag.
    bool flagged = false;
    for (const auto& image : listing["images"]) {
        if (image["name"] == "a.dng") flagged = image.value("renderedBake", false);
    }
    EXPECT_TRUE(flagged) << listing.dump();

    // Names are matched exactly. "tif" is refused although the written file ends in .tif, and
    // "TIFF" is refused for its case.
    for (const char* format : {"tif", "TIFF", "png"}) {
        EXPECT_EQ(call(page, "bake_composite", bake_args(id, format)),
                  std::string("ERR unknown bake format: ") + format);
    }
    // A missing format is refused while the arguments are read, with a text of its own, and not as
    // an unknown format.
    EXPECT_EQ(call(page, "bake_composite", nlohmann::json{{"graph", graph(1.0)}, {"imageId", id}}),
              "ERR invalid args `format` for command `bake_composite`: command bake_composite "
              "missing required key format");
    // Only the two good bakes added files; none of the refusals left one.
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"a.dng", "a.jpg", "a.tif"}));
    quit_program(running);
}

TEST_F(BakeEndToEnd, ACancelBeforeTheRenderLeavesNoFileAndNoRow) {
    const TempDir work("bake-e2e-cancel");
    const fs::path home = work / "home";
    const fs::path folder = folder_with_photo(work);
    auto running = start_program(home);
    ASSERT_TRUE(running.page);
    PageClient& page = *running.page;
    const std::string id = open_folder(page, folder).at("a.jpg");
    // Counted after the folder was opened, so the photograph's own row is already in the number
    // the cancel must leave unchanged.
    const std::string rows = sqlite_query_text(catalog_file(home), "SELECT COUNT(*) FROM images");
    (void)progress_events(page);
    // Sent without waiting for the answer, because the cancel has to go out while the bake is
    // still running.
    auto sent = page.send("bake_composite", bake_args(id, "jpg").dump());
    ASSERT_TRUE(sent);
    // The first report carries the token the cancel needs. It is also the earliest moment to
    // cancel: at done 0 the photograph is still being read and the render has not begun.
    auto first = page.wait_event("tervix:progress", tervix::test_support::kHangLimit);
    ASSERT_TRUE(first) << first.error();
    const auto event = nlohmann::json::parse(first->payload);
    // The default is 1, so a report without the field fails instead of passing as 0.
    EXPECT_EQ(event.value("done", 1), 0);
    // The cancel gets its own answer at once. The bake's answer comes separately and is awaited
    // below under the bake's own number.
    EXPECT_EQ(call(page, "cancel_operation", {{"id", event.value("id", "")}}), "null");
    auto answer = page.wait_answer(*sent, 120s);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->error, "Bake canceled");
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"a.jpg"});
    EXPECT_EQ(sqlite_query_text(catalog_file(home), "SELECT COUNT(*) FROM images"), rows);
    quit_program(running);
}

TEST_F(BakeEndToEnd, APhotographTheCatalogKnowsButNoListingShowsBakesFromTheCatalogsPath) {
    const TempDir work("bake-e2e-catalog");
    const fs::path home = work / "home";
    const fs::path folder = folder_with_photo(work);
    std::string id;
    {
        // The first run is there only to enter the photograph in the catalog. The second run opens
        // no folder before it bakes, so the path can come from nowhere but the catalog.
        auto running = start_program(home);
        ASSERT_TRUE(running.page);
        id = open_folder(*running.page, folder).at("a.jpg");
        quit_program(running);
    }
    auto running = start_program(home);
    ASSERT_TRUE(running.page);
    EXPECT_EQ(answered_name(call(*running.page, "bake_composite", bake_args(id, "jpg"))),
              "a_2.jpg");
    // This id is in neither the listing nor the catalog, and the answer speaks of the open folder.
    // The flushed photograph below gets the catalog's text instead.
    EXPECT_EQ(call(*running.page, "bake_composite", bake_args("img_000000000000", "jpg")),
              "ERR that photograph is not in the open folder");
    // Listed in the open folder, but flushed out of the catalog: the catalog's own text.
    ASSERT_EQ(open_folder(*running.page, folder).at("a.jpg"), id);
    // Two images are flushed: the photograph and the a_2.jpg baked a moment ago.
    ASSERT_EQ(call(*running.page, "flush_folder", {{"path", folder.string()}, {"only", true}}),
              R"({"folders":1,"images":2,"trashed":0})");
    EXPECT_EQ(call(*running.page, "bake_composite", bake_args(id, "jpg")),
              "ERR image '" + id + "' not found in catalog");
    quit_program(running);
}

// The catalog refuses the new row after the file is written: the file stays, and the answer
// says where it is and why it is not in the catalog.
TEST_F(BakeEndToEnd, ACatalogRefusalAfterTheWriteKeepsTheFileAndSaysSo) {
    const TempDir work("bake-e2e-refused");
    const fs::path home = work / "home";
    const fs::path folder = folder_with_photo(work);
    auto running = start_program(home);
    ASSERT_TRUE(running.page);
    const std::string id = open_folder(*running.page, folder).at("a.jpg");
    // The trigger is added after the folder was opened, since the photograph's own row must still
    // get in. It is stored in the database file, so the program's connection meets it as well. An
    // empty text means the statement succeeded.
    ASSERT_EQ(sqlite_exec(catalog_file(home),
                          "CREATE TRIGGER refuse BEFORE INSERT ON images BEGIN "
                          "SELECT RAISE(ABORT, 'no new photographs today'); END;"),
              "");
    const std::string answer = call(*running.page, "bake_composite", bake_args(id, "jpg"));
    const std::string written = (folder / "a_2.jpg").string();
    EXPECT_TRUE(
        answer.starts_with("ERR " + written + " was written but not entered in the catalog: "))
        << answer;
    // The database's own reason has to reach the user, not just the fact of the refusal.
    EXPECT_NE(answer.find("no new photographs today"), std::string::npos) << answer;
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"a.jpg", "a_2.jpg"}));
    // Decoding shows that the kept file is whole, which its name alone would not.
    EXPECT_TRUE(tervix::io::decode_image_default(folder / "a_2.jpg")) << "a whole file";
    EXPECT_EQ(sqlite_query_text(catalog_file(home), "SELECT COUNT(*) FROM images"), "1");
    quit_program(running);
}

TEST_F(BakeEndToEnd, AKillOnceTheFileIsCompleteLeavesNoFinalNameAndASoundCatalog) {
    const TempDir work("bake-e2e-kill");
    const fs::path home = work / "home";
    const fs::path folder = folder_with_photo(work);
    {
        // Started with an environment of its own, which names the point where the program ends
        // itself. The second run below is started without it and so lives on.
        auto running = tervix::test_support::start_program(
            TERVIX_EXE, home, {{"TERVIX_DEBUG", "1"}, {"TERVIX_TEST_KILL_AT", "bake-written"}});
        ASSERT_TRUE(running.page);
        const std::string id = open_folder(*running.page, folder).at("a.jpg");
        const std::string answer = call(*running.page, "bake_composite", bake_args(id, "jpg"));
        EXPECT_TRUE(answer.starts_with("NO ANSWER")) << answer;
        // The folder is looked at only after the process is gone, so nothing is still being
        // written.
        ASSERT_TRUE(running.program->wait_exit(tervix::test_support::kHangLimit))
            << "the kill point ends the program";
    }
    const auto names = names_in(folder);
    // Only the final name must be missing. A temporary may still lie here, so the full list is not
    // compared until the next start has cleaned up.
    EXPECT_EQ(std::ranges::count(names, std::string("a_2.jpg")), 0);
    auto running = start_program(home);
    ASSERT_TRUE(running.page);
    // The temporary the killed run left is cleaned beside the start-up.
    (void)tervix::test_support::wait_until([&] { return names_in(folder).size() <= 1; },
                                           tervix::test_support::kHangLimit, 20ms);
    // The wait's result is dropped because this comparison decides, and on failure it prints the
    // names that are left.
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"a.jpg"});
    EXPECT_EQ(sqlite_query_text(catalog_file(home), "PRAGMA integrity_check"), "ok");
    // The one row is the photograph's: the kill came before the bake entered its own.
    EXPECT_EQ(sqlite_query_text(catalog_file(home), "SELECT COUNT(*) FROM images"), "1");
    quit_program(running);
}

// A file's pixels as 16-bit levels, compared with another's: the largest difference.
double largest_level_difference(const fs::path& a, const fs::path& b) {
    auto left = tervix::io::decode_image_default(a);
    auto right = tervix::io::decode_image_default(b);
    // A function that returns a value cannot use ASSERT, so failures are recorded with EXPECT and
    // 1e9 is returned, far above the one level the caller allows.
    EXPECT_TRUE(left && right) << a << " " << b;
    if (!left || !right) return 1e9;
    EXPECT_EQ(left->width, right->width);
    EXPECT_EQ(left->height, right->height);
    if (left->width != right->width || left->height != right->height) return 1e9;
    double worst = 0;
    // Runs over the flat data, so every channel is compared and not only the colours. The sizes
    // were matched first, which keeps the index valid in both pictures.
    for (std::size_t i = 0; i < left->data.size(); ++i)
        worst = std::max(worst, std::fabs(static_cast<double>(left->data[i]) - right->data[i]));
    // Pixel values run from 0 to 1, so this turns a difference into 16-bit levels: 0.00001 apart
    // is about 0.66 of a level.
    return worst * 65535.0;
}

// The photograph through a stored model noise reduction into an exposure of one stop, which a
// subject smart mask confines: the bake and the export read the same stored results.
nlohmann::json vision_graph() {
    // The source feeds the noise reduction and the smart mask side by side. The exposure takes its
    // picture from the first and its mask from the second, so both stored results meet in one
    // node.
    return nlohmann::json::parse(R"({"graph_id":"g","nodes":[
        {"id":"src","type":"tervix.image_source","enabled":true,"params":{}},
        {"id":"md","type":"tervix.model_denoise","enabled":true,
         "params":{"luminance":100,"chroma":100,"detail":0}},
        {"id":"sm","type":"tervix.smart_mask","enabled":true,"params":{"mode":"subject"}},
        {"id":"exp","type":"tervix.exposure","enabled":true,"params":{"exposure":1.0}},
        {"id":"out","type":"tervix.output","enabled":true,"params":{}}],
        "connections":[{"from":["src","out"],"to":["md","in"]},
                       {"from":["src","out"],"to":["sm","in"]},
                       {"from":["md","out"],"to":["exp","in"]},
                       {"from":["sm","out"],"to":["exp","mask"]},
                       {"from":["exp","out"],"to":["out","in"]}]})");
}

// Makes the folders on the way, as the vision folder need not exist yet. A failed assertion leaves
// only this helper, not the test that called it.
void write_png(const fs::path& path, const tervix::engine::RgbaImage& image) {
    const auto png = tervix::io::encode_png16_display(image);
    ASSERT_TRUE(png);
    fs::create_directories(path.parent_path());
    ASSERT_TRUE(tervix::base::write_file_atomic(
        path, std::string_view(reinterpret_cast<const char*>(png->data()), png->size())));
}

TEST(BakeVisionInputs, ASmartMaskAndAStoredNoiseReductionBakeAsTheyExport) {
    const TempDir work("bake-e2e-vision");
    const fs::path home = work / "home";
    const fs::path folder = work / "F";
    fs::create_directories(folder);
    fs::copy_file(
        fs::path(TERVIX_TEST_DATA) / "photos" / "flower_small.q85_444_non_interleaved.jpg",
        folder / "a.jpg");
    auto running = start_program(home);
    ASSERT_TRUE(running.page);
    PageClient& page = *running.page;
    const std::string id = open_folder(page, folder).at("a.jpg");
    const nlohmann::json graph = vision_graph();
    const fs::path graph_file = work / "graph.json";
    // The tool reads the graph from a file, while the bake and the export get it in their
    // arguments. All three must be the same graph, or the results would be planted under keys
    // nobody asks for.
    ASSERT_TRUE(tervix::base::write_file_atomic(graph_file, graph.dump()));
    const fs::path vision = home / "data" / "com.zorvane.tervix" / "vision";
    // Asks the developer tool where the program looks for a node's stored result. A failed run is
    // recorded, and its output then parses to something that is no object, which stops the test at
    // the check after each call.
    const auto key_of = [&](const std::string& node) {
        const auto run =
            run_tool({TERVIX_DEV, "smart", "key", graph_file.string(), (folder / "a.jpg").string(),
                      node, "--id", id, "--vision", vision.string()});
        EXPECT_EQ(run.exit_code, 0) << run.output;
        return nlohmann::json::parse(run.output, nullptr, false);
    };

    // The smart mask: a disc in the middle, at a size of its own.
    const nlohmann::json mask_key = key_of("sm");
    ASSERT_TRUE(mask_key.is_object());
    // The size differs from the photograph's, so the mask has to be scaled before it can confine
    // the exposure.
    auto mask = tervix::engine::RgbaImage::create(200, 210);
    for (std::uint64_t y = 0; y < mask.height; ++y)
        for (std::uint64_t x = 0; x < mask.width; ++x) {
            const double r = std::hypot(x - 100.0, y - 105.0);
            // Full strength up to 60 pixels from the middle, nothing from 70 on, and a straight
            // ramp between: at 65 the level is 0.5.
            const float v = static_cast<float>(std::clamp((70.0 - r) / 10.0, 0.0, 1.0));
            mask.set_pixel(x, y, {v, v, v, 1.0f});
        }
    write_png(mask_key["smartinputs"].get<std::string>(), mask);
    // The noise reduction's full-size result and its record, as a full-size run leaves them.
    const nlohmann::json denoise_key = key_of("md");
    ASSERT_TRUE(denoise_key.is_object());
    // The tool gives the size a full-size result must have, and the raster and its record are both
    // made to it.
    const std::uint64_t w = denoise_key["size"][0];
    const std::uint64_t h = denoise_key["size"][1];
    auto result = tervix::engine::RgbaImage::create(w, h);
    for (std::uint64_t y = 0; y < h; ++y)
        for (std::uint64_t x = 0; x < w; ++x) {
            // Red climbs from 0.1 at the left edge to almost 0.4 at the right, so the two edge
            // columns checked below differ. Green stays at 0.2 throughout.
            const float r = 0.1f + 0.3f * static_cast<float>(x) / static_cast<float>(w);
            result.set_pixel(x, y, {r, 0.2f, 0.15f, 1.0f});
        }
    const fs::path raster = denoise_key["smartmasks"].get<std::string>();
    write_png(raster, result);
    // Written after the raster, because the record holds the raster's size in bytes.
    ASSERT_TRUE(tervix::base::write_file_atomic(
        denoise_key["record"].get<std::string>(),
        fmt::format(R"({{"width":{},"height":{},"bytes":{}}})", w, h, fs::file_size(raster))));

    // The export goes to a folder of its own, so a.tif beside the photograph stays free for the
    // bake.
    const fs::path exported = work / "out" / "exported.tif";
    fs::create_directories(exported.parent_path());
    ASSERT_EQ(call(page, "export_to",
                   {{"graph", graph},
                    {"imageId", id},
                    {"dest", exported.string()},
                    {"format", "tiff"},
                    {"quality", 90}}),
              quoted(exported));
    const std::string answer =
        call(page, "bake_composite", {{"graph", graph}, {"imageId", id}, {"format", "tiff"}});
    const auto row = nlohmann::json::parse(answer, nullptr, false);
    ASSERT_TRUE(row.is_object()) << answer;
    ASSERT_EQ(row.value("name", ""), "a.tif");
    // The bake and the export may differ by one 16-bit level at most, in any channel of any pixel.
    EXPECT_LE(largest_level_difference(folder / "a.tif", exported), 1.0);
    // Both carry the stored results: the noise reduction's picture, a stop brighter in the disc.
    auto baked = tervix::io::decode_image_default(folder / "a.tif");
    // Read back from the PNG rather than taken from the picture in memory, so the rounding of the
    // stored file is in the expected values too.
    auto stored = tervix::io::decode_image_default(raster);
    ASSERT_TRUE(baked && stored);
    // Both columns lie near the edges, outside the disc, where the mask is 0 and the noise
    // reduction's picture must come through without the exposure.
    for (const std::uint64_t x : {std::uint64_t{3}, w - 4}) {
        EXPECT_NEAR(baked->pixel(x, h / 2)[0], stored->pixel(x, h / 2)[0], 0.002f) << x;
        EXPECT_NEAR(baked->pixel(x, h / 2)[1], stored->pixel(x, h / 2)[1], 0.002f) << x;
    }
    // The middle lies where the mask is 1, so the full stop applies and green goes from 0.2 to
    // about 0.4. The tolerance is doubled along with the value.
    EXPECT_NEAR(baked->pixel(w / 2, h / 2)[1], 2 * stored->pixel(w / 2, h / 2)[1], 0.004f);
    quit_program(running);
}

}  // namespace
}  // namespace bake_e2e_test
