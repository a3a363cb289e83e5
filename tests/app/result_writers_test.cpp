// Command result writers: the exact bytes of each answer, a table of values beside the text the
// pages receive.
#include "app/lib/frame/result_writers.h"
#include "app/lib/frame/records/results_services.h"
#include "support/nlohmann.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tervix::app {
namespace {

// JSON has no number for NaN or infinity, so the table expects null wherever one goes in: a
// histogram bin, a colour channel, the coverage of a trace step.
constexpr float kQuietNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Leaves baked_from and link_group unset, so both must come out as null and not be left out. Flags
// not set here are expected as false.
ImageRow image_row() {
    ImageRow row;
    row.rendered_bake = true;
    row.id = "img_0123456789ab";
    row.name =
        "Say \"cheese\"\\back\ttab\x1f"
        "end \xC3\xA9.jpg";
    row.stars = 5;
    row.flag = "pick";
    row.missing = true;
    return row;
}

// One case: the writer's output beside text typed by hand. The name is a bare pointer, so it has
// to outlive the table, as a string literal does.
struct Golden {
    const char* what;
    std::string written;
    std::string bytes;
};

// Calls the writers while building the rows, so each test gets freshly written text. On the
// expected side the bytes of é stand in an ordinary literal, since \xC3 is no escape inside a raw
// string.
std::vector<Golden> golden_table() {
    // Both optional texts are set this time. The row is listed twice, which shows the comma
    // between objects and that equal rows are not merged.
    ImageRow linked = image_row();
    linked.baked_from = "img_000000000001";
    linked.link_group = "grp";
    linked.name = "b.jpg";

    ImageMetadata meta;
    meta.id = "img_1";
    meta.name = "a.jpg";
    meta.path = "/p/a.jpg";
    // The largest 64-bit unsigned value must come out digit for digit. A detour through double
    // would lose it, as the nearest double is 2^64, one higher.
    meta.size = 18446744073709551615u;
    meta.modified = -5;
    meta.width = 6000;
    meta.stars = 3;
    meta.flag = "none";
    meta.iso = 100;
    meta.aperture = "f/2.8";
    meta.sidecar = true;

    TraceStep step;
    step.id = "n1";
    step.node_type = "tervix.exposure";
    step.enabled = true;
    // 0.1f is stored as about 0.10000000149, yet the expected text is 0.1, the shortest decimal
    // that reads back as the same float. Widening to double before writing would show the extra
    // digits.
    step.input = TraceColor{0.1f, 1.0f, kQuietNaN, 0.25f};
    step.coverage = kQuietNaN;

    // Whole texts are compared, so key order and missing spaces count too. Two forms are easy to
    // mix up: edited is true or false in a row object but 1 or 0 in the columns form, and an
    // imported profile's curve is JSON carried as a string, so its quotes are escaped.
    return {
        {"empty list", write_command_result(std::vector<ImageRow>{}), "[]"},
        {"ImageRow without bake source or link group",
         write_command_result(std::vector{image_row()}),
         R"([{"renderedBake":true,"phoneRendered":false,"renderedFrames":false,"bakedFrom":null,)"
         R"("id":"img_0123456789ab","name":"Say \"cheese\"\\back\ttab\u001fend )"
         "\xC3\xA9"
         R"(.jpg","stars":5,"flag":"pick","edited":false,"missing":true,"link_group":null}])"},
        {"ImageRow list in the command's order", write_command_result(std::vector{linked, linked}),
         R"([{"renderedBake":true,"phoneRendered":false,"renderedFrames":false,)"
         R"("bakedFrom":"img_000000000001","id":"img_0123456789ab","name":"b.jpg","stars":5,)"
         R"("flag":"pick","edited":false,"missing":true,"link_group":"grp"},)"
         R"({"renderedBake":true,"phoneRendered":false,"renderedFrames":false,)"
         R"("bakedFrom":"img_000000000001","id":"img_0123456789ab","name":"b.jpg","stars":5,)"
         R"("flag":"pick","edited":false,"missing":true,"link_group":"grp"}])"},
        {"RecentCatalog",
         write_command_result(
             std::vector<RecentCatalog>{{"/c/catalog.sqlite", "catalog", true, std::nullopt}}),
         R"([{"path":"/c/catalog.sqlite","name":"catalog","exists":true,"active":null}])"},
        {"metadata fields",
         write_command_result(std::vector<MetadataField>{{"EXIF", "Make", "Q\"\\"}}),
         R"([{"group":"EXIF","name":"Make","value":"Q\"\\"}])"},
        {"ImageMetadata", write_command_result(std::vector{meta}),
         R"([{"baked_from":null,"id":"img_1","name":"a.jpg","path":"/p/a.jpg",)"
         R"("size":18446744073709551615,"modified":-5,"width":6000,"height":null,"stars":3,)"
         R"("flag":"none","edited":false,"camera":null,"lens":null,"shot_at":null,"iso":100,)"
         R"("aperture":"f/2.8","shutter":null,"focal":null,"exposure_bias":null,"artist":null,)"
         R"("copyright":null,"sidecar":true}])"},
        {"f32 histogram",
         write_command_result(std::vector<float>{0.25f, 1.0f, kQuietNaN, 0.1f, -kInf}),
         "[0.25,1.0,null,0.1,null]"},
        {"bytes as numbers", write_command_result(std::vector<std::uint8_t>{0, 255, 7}),
         "[0,255,7]"},
        {"texts kept with duplicates, escaped",
         write_command_result(std::vector<std::string>{"say \"hi\"", "back\\slash", "say \"hi\""}),
         R"(["say \"hi\"","back\\slash","say \"hi\""])"},
        {"trace step", write_command_result(std::vector{step}),
         R"([{"id":"n1","node_type":"tervix.exposure","enabled":true,)"
         R"("input":{"r":0.1,"g":1.0,"b":null,"luma":0.25},"output":null,"coverage":null,)"
         R"("moves":false}])"},
        {"folders", write_command_result(std::vector<FolderRow>{{3, "F", "/F", 12, -1}}),
         R"([{"id":3,"name":"F","path":"/F","count":12,"last_opened":-1}])"},
        {"missing folders",
         write_command_result(std::vector<MissingFolderRow>{{"/F", {"a.jpg"}}, {"/G", {}}}),
         R"([{"path":"/F","missing":["a.jpg"]},{"path":"/G","missing":[]}])"},
        {"collections", write_command_result(std::vector<CollectionRow>{{1, "Best", 2, true}}),
         R"([{"id":1,"name":"Best","count":2,"has_look":true}])"},
        {"catalog images",
         write_command_result(std::vector<CatalogImageRow>{{"img_1", "a.jpg", std::nullopt, true}}),
         R"([{"id":"img_1","name":"a.jpg","folder_id":null,"edited":true}])"},
        {"catalog images as columns",
         write_catalog_image_columns(std::vector<CatalogImageRow>{
             {"img_1", "a.jpg", std::nullopt, true}, {"img_2", "say \"b\".jpg", 7, false}}),
         R"({"ids":["img_1","img_2"],"names":["a.jpg","say \"b\".jpg"],"folder_ids":[null,7],)"
         R"("edited":[1,0]})"},
        {"no catalog images as columns", write_catalog_image_columns({}),
         R"({"ids":[],"names":[],"folder_ids":[],"edited":[]})"},
        {"presets", write_command_result(std::vector<PresetEntry>{{"Look", "Warm", "/p/w", false}}),
         R"([{"category":"Look","name":"Warm","path":"/p/w","builtin":false}])"},
        {"tone profiles",
         write_command_result(std::vector<ToneProfileEntry>{
             {"/t/a.tervixprofile", "a", "a", std::nullopt, "unreadable"}}),
         R"([{"path":"/t/a.tervixprofile","file":"a","name":"a","curve":null,"error":"unreadable"}])"},
        {"tone profile import, no copy written",
         write_result(
             ToneProfileImport{"Soft \"S\"", R"({"name":"Soft","points":[[0,0]]})", std::nullopt}),
         R"({"name":"Soft \"S\"","curve":"{\"name\":\"Soft\",\"points\":[[0,0]]}",)"
         R"("saved":null})"},
        {"tone profile import, copied",
         write_result(ToneProfileImport{"Soft", "{}", "/p/Soft.tervixprofile"}),
         R"({"name":"Soft","curve":"{}","saved":"/p/Soft.tervixprofile"})"},
        {"docs and subfolders",
         write_command_result(std::vector<DocEntry>{{"a.md", "A"}}) +
             write_command_result(std::vector<SubfolderRow>{{"sub", "/F/sub"}}),
         R"([{"file":"a.md","title":"A"}][{"name":"sub","path":"/F/sub"}])"},
        {"denoise progress payload",
         denoise_progress_payload(DenoiseProgress{"img_1", 3, 651, true}),
         R"({"image_id":"img_1","done":3,"total":651,"full":true})"},
    };
}

TEST(ResultWriters, WriteTheExactBytesOfEachAnswer) {
    // EXPECT lets the loop go on, so one run reports every case that differs.
    for (const Golden& g : golden_table()) EXPECT_EQ(g.written, g.bytes) << g.what;
}

// Parsing and writing again catches a slip made alike in a writer and its expected text, such as a
// missing bracket. The ordered type is needed because plain nlohmann::json sorts keys by name.
TEST(ResultWriters, AnswersAreCompactJsonThatAnotherWriterWritesAlike) {
    for (const Golden& g : golden_table()) {
        // Two arrays in a row are not one JSON document and would not parse. The std::string makes
        // this compare text, not pointers.
        if (g.what == std::string("docs and subfolders")) continue;  // two answers side by side
        // The last false turns exceptions off: bad text gives a discarded value, which the
        // assertion below reports with the case's name.
        const auto parsed = nlohmann::ordered_json::parse(g.written, nullptr, false);
        ASSERT_FALSE(parsed.is_discarded()) << g.what;
        EXPECT_EQ(parsed.dump(-1, ' ', false), g.written) << g.what;
    }
}

}  // namespace
}  // namespace tervix::app
