// The smart-raster cache on real folders: which names are rasters, which ids saved graphs and
// presets refer to (every copy the graph store keeps, presets in their category folders), and the
// sweep that keeps referenced rasters in "smartinputs" and deletes the other raster files it
// lists.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "app/lib/readers/smart_rasters.h"
#include "app/lib/vision/raster_sweep.h"
#include "base/fnv.h"
#include "base/fs.h"
#include "base/json.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace app = tervix::app;
namespace json = tervix::json;
using tervix::test_support::names_in;
using tervix::test_support::TempDir;
using tervix::test_support::write_fixture;

// A name has to match in full. The hex form is exactly sixteen hex digits in either case, so the
// fifteen digits of 123456789abcdef and the seventeen of 0123456789abcdef0 both fail, and so does
// a prefix such as denoise-full-. The extension must be lower case. A depth export takes either
// "next" or a single digit, which is why 3 counts and 12 does not.
TEST(SmartRasterNames, OnlyHexPngsAndDepthExportsCount) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"0123456789abcdef.png", true},  {"0123456789ABCDEF.png", true},
        {"exportdepth-next.f32", true},  {"exportdepth-3.f32", true},
        {"exportdepth-12.f32", false},   {"mask.png", false},
        {"0123456789abcdef.PNG", false}, {"0123456789abcdeg.png", false},
        {"123456789abcdef.png", false},  {"0123456789abcdef0.png", false},
        {"exportdepth-x.f32", false},    {"denoise-full-0123456789abcdef.png", false},
        {"exportdepth-next.F32", false}, {"", false},
    };
    for (const auto& [name, counts] : cases)
        EXPECT_EQ(app::is_smart_raster_name(name), counts) << name;
}

// Bad JSON is recorded with EXPECT, because ASSERT cannot be used in a function that returns a
// value. The caller then goes on with a default JsonValue, so a typo in a fixture shows up here
// first and perhaps again in the caller's own checks.
json::JsonValue parse(const std::string& text) {
    auto value = json::parse_json_value(text);
    EXPECT_TRUE(value) << text;
    return value ? std::move(*value) : json::JsonValue{};
}

// A graph text holding the given nodes.
std::string graph_of(const std::string& nodes) {
    // Doubled braces are how fmt writes a literal brace. The nodes text goes in unchanged, so a
    // caller with several nodes must supply the commas between them.
    return fmt::format(R"({{"nodes":[{}],"wires":[]}})", nodes);
}

TEST(SmartRasterReferences, MaskPointersBaseSelectionsAndInpaintFillsAreRead) {
    struct Case {
        const char* what;
        std::string document;
        std::set<std::uint64_t> ids;
    };
    // A fill is referred to by a name, not by a hex number, so the expected id is the FNV-1a hash
    // of that name, computed the same way here rather than written out.
    const std::uint64_t fill = tervix::base::fnv1a64("fill-7");
    // The text after "baked:" is read as hex, and its value is what matters, not its length: more
    // than sixteen digits still give 0x2a when the extra ones are leading zeros. A matte_id in
    // textParams wins over the one in params, so that case expects 1 alone and not both. A
    // base_selection is JSON text inside a JSON string, hence the escaped quotes and a second
    // parse.
    const std::vector<Case> cases = {
        {"selection mask",
         graph_of(R"({"id":"a","type":"tervix.selection_mask","params":{"matte_id":"baked:ff"}})"),
         {0xff}},
        {"a plus sign and leading zeros",
         graph_of(
             R"({"id":"a","type":"tervix.brush_mask","params":{"matte_id":"baked:+000000000000000000002a"}})"),
         {0x2a}},
        {"textParams before params",
         graph_of(
             R"({"id":"a","type":"tervix.selection_mask","textParams":{"matte_id":"baked:1"},"params":{"matte_id":"baked:2"}})"),
         {1}},
        {"base selection of a brush mask",
         graph_of(
             R"({"id":"a","type":"tervix.brush_mask","params":{"matte_id":"","base_selection":"{\"matte_id\":\"baked:abc\"}"}})"),
         {0xabc}},
        {"inpaint fill",
         graph_of(R"({"id":"a","type":"tervix.inpaint","params":{"fill_id":"fill-7"}})"),
         {fill}},
        {"an empty fill refers to nothing",
         graph_of(R"({"id":"a","type":"tervix.inpaint","params":{"fill_id":""}})"),
         {}},
        {"other sources and types",
         graph_of(
             R"({"id":"a","type":"tervix.selection_mask","params":{"matte_id":"sam:12"}},{"id":"b","type":"tervix.exposure","params":{"matte_id":"baked:5"}})"),
         {}},
        {"saved versions",
         R"({"nodes":[],"versions":[{"id":"v1","nodes":[{"id":"a","type":"tervix.selection_mask","params":{"matte_id":"baked:7"}}]}]})",
         {7}},
        {"the largest id",
         graph_of(
             R"({"id":"a","type":"tervix.selection_mask","params":{"matte_id":"baked:ffffffffffffffff"}})"),
         {0xffffffffffffffffull}},
    };
    for (const Case& c : cases) {
        // A fresh set for each case keeps one document's ids from hiding a miss in the next. The
        // comparison is exact, so an id too many fails just like one too few.
        std::set<std::uint64_t> ids;
        auto read = app::collect_smart_ids(parse(c.document), ids);
        ASSERT_TRUE(read) << c.what << ": " << read.error();
        EXPECT_EQ(ids, c.ids) << c.what;
    }
}

TEST(SmartRasterReferences, MalformedReferencesFailTheScan) {
    // Each pair is a document and the start of the error it must give. 10000000000000000 has
    // seventeen digits and is 2 to the 64th, one more than the largest id accepted above, so it is
    // refused rather than wrapped to 0.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {graph_of(R"({"id":"a","type":"tervix.selection_mask","params":{"matte_id":"baked:xyz"}})"),
         "invalid baked selection pointer: baked:xyz"},
        {graph_of(R"({"id":"a","type":"tervix.selection_mask","params":{"matte_id":"baked:"}})"),
         "invalid baked selection pointer: baked:"},
        {graph_of(
             R"({"id":"a","type":"tervix.selection_mask","params":{"matte_id":"baked:10000000000000000"}})"),
         "invalid baked selection pointer: baked:10000000000000000"},
        {graph_of(
             R"({"id":"a","type":"tervix.brush_mask","params":{"base_selection":"{not json"}})"),
         "invalid frozen selection: "},
        // Members are walked in ascending key order, whatever order the document gives them.
        {R"({"zeta":{"type":"tervix.selection_mask","params":{"matte_id":"baked:zz"}},)"
         R"("alpha":[{"type":"tervix.selection_mask","params":{"matte_id":"baked:aq"}}]})",
         "invalid baked selection pointer: baked:aq"},
        // The frozen selection is read before the node's own pointer.
        {graph_of(
             R"({"id":"a","type":"tervix.brush_mask","params":{"matte_id":"baked:xyz","base_selection":"{not json"}})"),
         "invalid frozen selection: "},
    };
    for (const auto& [document, text] : cases) {
        std::set<std::uint64_t> ids;
        auto read = app::collect_smart_ids(parse(document), ids);
        ASSERT_FALSE(read) << document;
        // Only the beginning is compared, since the frozen selection error goes on with detail
        // that is not pinned here.
        EXPECT_TRUE(read.error().starts_with(text)) << read.error();
    }
}

// The id is written in hex without leading zeros, so 0xaa becomes baked:aa. The raster it refers
// to carries the padded name 00000000000000aa.png.
std::string mask_graph(std::uint64_t id) {
    return graph_of(fmt::format(
        R"({{"id":"m","type":"tervix.selection_mask","params":{{"matte_id":"baked:{:x}"}}}})", id));
}

// Each file holds its own id, so the resulting set tells exactly which files were read. The
// damaged .broken copy adds no id but must not fail the scan either.
TEST(SmartRasterReferences, EveryCopyOfTheGraphStoreAndEveryPresetIsRead) {
    TempDir dir("smart-refs");
    const fs::path data = dir / "data";
    write_fixture(data / "graphs" / "img_1.json", mask_graph(1));
    write_fixture(data / "graphs" / "img_1.json.good", mask_graph(2));
    write_fixture(data / "graphs" / "img_1.json.10-20-1.reset", mask_graph(3));
    write_fixture(data / "graphs" / "img_2.json.10-20-2.broken", "{\"nodes\":[{");  // damaged
    write_fixture(data / "presets" / "Portraits" / "soft.tervixpreset",
                  "# a preset\n" + mask_graph(4));
    // Not a preset file, but its JSON is read like any saved edit's.
    write_fixture(data / "presets" / "notes.txt", mask_graph(5));
    // Preset text is read only from a preset file.
    write_fixture(data / "presets" / "notes.yaml", "# a preset\n" + mask_graph(6));
    write_fixture(data / "presets" / ".DS_Store", mask_graph(7));  // clutter is not read
    auto ids = app::referenced_smart_ids(data);
    ASSERT_TRUE(ids) << ids.error();
    // Ids 6 and 7 must be missing: the .yaml file starts with a comment line and so is not plain
    // JSON, while .DS_Store holds valid JSON and is passed over because of its name.
    EXPECT_EQ(*ids, (std::set<std::uint64_t>{1, 2, 3, 4, 5}));

    // No graphs or presets at all: nothing is referenced.
    auto none = app::referenced_smart_ids(dir / "absent");
    // Absent folders give a successful, empty result, which a caller can tell apart from a scan
    // that failed.
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST(SmartRasterReferences, ALinkedFolderOrABadReferenceNamesWhatStopsTheScan) {
    TempDir dir("smart-refs-bad");
    const fs::path data = dir / "data";
    // The linked folder holds a well-formed graph, so the link is the only thing that can make the
    // scan fail.
    write_fixture(dir / "elsewhere" / "img.json", mask_graph(9));
    fs::create_directories(data);
    fs::create_directory_symlink(dir / "elsewhere", data / "graphs");
    auto linked = app::referenced_smart_ids(data);
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error(), "refusing a linked app-data folder: " + (data / "graphs").string());

    // A link inside the folders stops the scan too.
    fs::remove(data / "graphs");
    write_fixture(data / "presets" / "a.tervixpreset", mask_graph(1));
    // The link points to a good preset in the same folder, which shows that links are refused
    // wherever they lead.
    fs::create_symlink(data / "presets" / "a.tervixpreset", data / "presets" / "b.tervixpreset");
    auto inner = app::referenced_smart_ids(data);
    ASSERT_FALSE(inner);
    EXPECT_EQ(inner.error(), "recovery refuses links and special files: " +
                                 (data / "presets" / "b.tervixpreset").string());
    // The presets must go before the next step, or the link in them could stop the scan ahead of
    // the bad graph.
    fs::remove_all(data / "presets");
    write_fixture(
        data / "graphs" / "img.json",
        graph_of(R"({"id":"a","type":"tervix.brush_mask","params":{"matte_id":"baked:q"}})"));
    auto bad = app::referenced_smart_ids(data);
    ASSERT_FALSE(bad);
    // The error starts with the file's path relative to the data folder, so a user can find the
    // graph that blocks the scan.
    EXPECT_EQ(bad.error(), "graphs/img.json: invalid baked selection pointer: baked:q");
}

// ---- the sweep ----

struct SweepRoom {
    // Members are initialised in the order they are declared, and each path is built from one
    // above it, so this order must stay. These are only paths: a folder appears once a fixture is
    // written into it, which lets a test check that the sweep did not create smartinputs.
    TempDir dir{"smart-sweep"};
    fs::path data = dir / "data";
    fs::path vision = data / "vision";
    fs::path masks = vision / "smartmasks";
    fs::path inputs = vision / "smartinputs";

    // A raster file written a minute ago, as every file is that a sweep may take.
    void raster(const std::string& name, const std::string& bytes = "png") const {
        // Writing sets the modification time to now, so the file has to be aged after it is
        // written, not before.
        write_fixture(masks / name, bytes);
        age(masks / name);
    }
    static void age(const fs::path& file) {
        struct timeval times[2];
        ::gettimeofday(&times[0], nullptr);
        times[0].tv_sec -= 60;
        // utimes takes the access time first and the modification time second; both are set to one
        // minute ago.
        times[1] = times[0];
        // A failed ASSERT leaves only this function, so the test that called it keeps running with
        // the failure recorded.
        ASSERT_EQ(::utimes(file.c_str(), times), 0);
    }
};

// Shared state of the two callbacks below. The sweep hands them back the pointer it was given, so
// that pointer must be to a Counter.
struct Counter {
    int calls = 0;
    std::uint64_t last_done = 0, last_total = 0;
    // The default of -1 means never cancel, while 0 would cancel at the first question.
    int cancel_after = -1;  // cancels before the deletion of that many files
};

bool counter_cancel(void* raw) {
    auto* c = static_cast<Counter*>(raw);
    // The count of progress calls decides this. With cancel_after at 2 the answer is no while
    // calls is 0 or 1, and yes once two files have been reported.
    return c->cancel_after >= 0 && c->calls >= c->cancel_after;
}
void counter_progress(void* raw, std::uint64_t done, std::uint64_t total) {
    auto* c = static_cast<Counter*>(raw);
    ++c->calls;
    // Each report overwrites the one before, so after a sweep these hold the final pair.
    c->last_done = done;
    c->last_total = total;
}

TEST(SmartRasterSweep, KeepsReferencedRastersAndDeletesOnlyRasterNames) {
    SweepRoom room;
    for (const char* name : {"0123456789abcdef.png", "0123456789ABCDEF.png", "exportdepth-next.f32",
                             "exportdepth-3.f32", "exportdepth-12.f32", "mask.png"}) {
        room.raster(name);
    }
    room.raster("00000000000000aa.png", "needed");  // a saved graph refers to it
    room.raster("00000000000000bb.png", "cache");   // referenced, but already kept
    // This copy has other bytes than the one in smartmasks, so the checks below can tell whether
    // it was overwritten.
    write_fixture(room.inputs / "00000000000000bb.png", "kept before");
    write_fixture(room.data / "graphs" / "img.json", mask_graph(0xaa));
    write_fixture(room.data / "graphs" / "img2.json", mask_graph(0xbb));

    Counter counter;
    auto removed = app::sweep_smart_rasters(room.data, room.vision, &counter_cancel,
                                            &counter_progress, &counter);
    ASSERT_TRUE(removed) << removed.error();
    // Five files are deleted: the two unreferenced hex names, the two depth exports, and bb.png,
    // whose kept copy makes this one spare. The aa.png raster ends up in smartinputs and is not
    // counted, nor is it part of the total reported to progress.
    EXPECT_EQ(*removed, 5u);
    EXPECT_EQ(counter.last_done, 5u);
    EXPECT_EQ(counter.last_total, 5u);
    EXPECT_EQ(names_in(room.masks), (std::vector<std::string>{"exportdepth-12.f32", "mask.png"}));
    EXPECT_EQ(names_in(room.inputs),
              (std::vector<std::string>{"00000000000000aa.png", "00000000000000bb.png"}));
    // A failed read becomes an empty string, which differs from the expected bytes and so fails
    // the check.
    EXPECT_EQ(tervix::base::read_file(room.inputs / "00000000000000aa.png").value_or(""), "needed");
    EXPECT_EQ(tervix::base::read_file(room.inputs / "00000000000000bb.png").value_or(""),
              "kept before");
}

TEST(SmartRasterSweep, AJustWrittenUnreferencedRasterGoesToo) {
    SweepRoom room;
    room.raster("0000000000000001.png");
    // Written without the ageing step, so its modification time is now; being recent does not
    // protect a raster. With no graphs folder, neither file is referenced.
    write_fixture(room.masks / "0000000000000002.png", "just baked");  // modified now
    // Null callbacks are allowed: the sweep then runs to the end without reporting or asking.
    auto removed = app::sweep_smart_rasters(room.data, room.vision, nullptr, nullptr, nullptr);
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_EQ(*removed, 2u);
    EXPECT_TRUE(names_in(room.masks).empty());
}

TEST(SmartRasterSweep, CancellingStopsBetweenFilesAndAMissingFolderIsEmpty) {
    SweepRoom room;
    // The names run from 0000000000000000.png to 0000000000000004.png, all valid and none
    // referenced, so all five are due for deletion.
    for (int k = 0; k < 5; ++k) room.raster(fmt::format("{:016x}.png", k));
    Counter counter;
    counter.cancel_after = 2;
    auto stopped = app::sweep_smart_rasters(room.data, room.vision, &counter_cancel,
                                            &counter_progress, &counter);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), "canceled; stopped after 2 of 5 files");
    // Two of the five were deleted before the stop and are not restored, which leaves three.
    EXPECT_EQ(names_in(room.masks).size(), 3u);

    Counter untouched;
    auto empty = app::sweep_smart_rasters(room.data, room.dir / "no-vision", &counter_cancel,
                                          &counter_progress, &untouched);
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, 0u);
    // With nothing to delete, progress is not called even once, so a caller cannot count on a
    // final report.
    EXPECT_EQ(untouched.calls, 0);
}

TEST(SmartRasterSweep, ABadReferenceStopsItBeforeAnythingMovesOrGoes) {
    SweepRoom room;
    room.raster("00000000000000aa.png");
    // This graph is sound and refers to the only raster, so a sweep that acted file by file could
    // already have moved it before meeting the bad one.
    write_fixture(room.data / "graphs" / "img.json", mask_graph(0xaa));
    write_fixture(
        room.data / "graphs" / "bad.json",
        graph_of(R"({"id":"a","type":"tervix.selection_mask","params":{"matte_id":"baked:zz"}})"));
    auto refused = app::sweep_smart_rasters(room.data, room.vision, nullptr, nullptr, nullptr);
    ASSERT_FALSE(refused);
    // Only the end is compared, because the message begins with the name of the file at fault.
    EXPECT_TRUE(refused.error().ends_with("invalid baked selection pointer: baked:zz"));
    EXPECT_EQ(names_in(room.masks), std::vector<std::string>{"00000000000000aa.png"});
    // The whole scan comes before any change on disk, so even the folder for kept rasters has not
    // been created.
    EXPECT_FALSE(fs::exists(room.inputs));
}

TEST(SmartRasterUsage, CountsRasterFilesAndTheirSizes) {
    SweepRoom room;
    room.raster("0123456789abcdef.png", "12345");
    room.raster("exportdepth-1.f32", "123");
    room.raster("other.png", "1234567");
    room.raster("exportdepth-12.f32", "12");  // a depth-slot-like name the sweep never deletes
    // Three files are counted, with 5 + 3 + 2 = 10 bytes; other.png is left out because it is
    // neither a hex name nor a depth export.
    EXPECT_EQ(app::raster_usage(room.masks), (std::pair<std::uint64_t, std::uint64_t>{3, 10}));
    // The narrower count uses the names the sweep accepts, so exportdepth-12.f32 drops out and 5 +
    // 3 = 8 bytes remain.
    EXPECT_EQ(app::smart_raster_usage(room.masks),
              (std::pair<std::uint64_t, std::uint64_t>{2, 8}));
    // A missing folder counts as zero files and zero bytes in both functions, not as an error.
    for (const auto& usage : {app::raster_usage(room.dir / "absent"),
                              app::smart_raster_usage(room.dir / "absent")}) {
        EXPECT_EQ(usage, (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
    }
}

TEST(DepthCache, ACachedDepthIsReusedOnlyAtTheAskedSize) {
    const app::CachedDepthRaster cached{std::vector<float>(1024 * 768, 0.5f), 1024, 768};
    // Both sides must match exactly. 768 by 1024 has as many samples as 1024 by 768, so comparing
    // only the sample count would wrongly accept the turned raster.
    const struct {
        std::optional<app::CachedDepthRaster> cached;
        std::uint32_t width, height;
        bool reused;
    } cases[] = {
        {cached, 1024, 768, true},
        {cached, 1024, 767, false},
        {cached, 768, 1024, false},
        {std::nullopt, 1024, 768, false},  // no file, or one that could not be parsed
    };
    for (const auto& c : cases) {
        const auto kept = app::reusable_depth_raster(c.cached, c.width, c.height);
        // ASSERT ends the test at the first wrong answer, and the size in the message tells which
        // case it was.
        ASSERT_EQ(kept.has_value(), c.reused) << c.width << "x" << c.height;
        if (kept) {
            // The reused raster must bring all its samples along, not just its width and height.
            EXPECT_EQ(kept->depth.size(), 1024u * 768u);
        }
    }
}

}  // namespace
