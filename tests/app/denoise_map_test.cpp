// The kept model noise reduction on a real vision folder with a test model that writes its
// raster: the version names the file, a usable raster skips the model, a short file, a folder or
// a link does not, and a full-resolution request confirms the full raster. The record file of a
// full-resolution run is read bounded and checked.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/lib/frame/process_flags.h"
#include "app/lib/preview/denoise_map.h"
#include "base/fnv.h"
#include "fake_shell.h"
#include "support/temp_dir.h"

namespace tervix::app {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::write_fixture;

// Checks denoise_map_step, which turns a model fingerprint, a source text and a size into a
// version, looks for that version's raster on disk and runs the model when there is none to use.
// MapRoom supplies a temporary vision folder, a fake shell that collects the debug lines, and two
// callbacks standing for the model run and the check of the full raster. Tests replace a callback
// or place a file first, then read the returned plan, the run count and the lines. The key and
// record tests need no room, since they call the naming and parsing functions directly.
constexpr std::uint64_t kMapFingerprint = 0xfeed;
constexpr std::string_view kMapSource = "src|IMG_1.CR3|1234";

// The record key leaves the size out and the cache key appends it as "|640x480", so one model and
// source share a single full-resolution record while each size gets its own raster. hex16 pads to
// 16 digits, which keeps file names at a fixed length.
TEST(DenoiseKeys, NamesFollowTheRecordKey) {
    EXPECT_EQ(denoise_record_key(12, "s"), "denoise|scunet_color_real_psnr|12|s");
    EXPECT_EQ(denoise_cache_key(12, "s", 640, 480),
              base::fnv1a64("denoise|scunet_color_real_psnr|12|s|640x480"));
    EXPECT_EQ(denoise_record_path("/v", 12, "s"),
              fs::path("/v/smartmasks") /
                  ("denoise-full-" + hex16(base::fnv1a64("denoise|scunet_color_real_psnr|12|s")) +
                   ".json"));
    EXPECT_EQ(hex16(10), "000000000000000a");
}

TEST(DenoiseKeys, RecordTexts) {
    // Accepted are the three members in any order, with unknown ones ignored, or an array in the
    // order width, height, bytes. Numbers must be written as non-negative integers, so 12.0 fails
    // as 1.5 does. A repeated member or text after the closing brace fails, but trailing white
    // space passes.
    const struct {
        const char* text;
        bool read;
    } cases[] = {
        {R"({"width":6000,"height":4000,"bytes":1234567})", true},
        {R"({"bytes":1,"height":2,"width":3,"note":"x"})", true},
        {R"({"width":6000,"height":4000})", false},
        {R"({"width":-1,"height":4000,"bytes":1})", false},
        {R"({"width":1.5,"height":4000,"bytes":1})", false},
        {R"({"width":"6000","height":4000,"bytes":1})", false},
        {R"([6000,4000,1])", true},
        {R"([6000,4000])", false},
        {R"({"width":12.0,"height":4000,"bytes":1})", false},
        {R"({"width":1,"height":2,"bytes":3,"bytes":3})", false},
        {R"({"width":1,"height":2,"bytes":null})", false},
        {"{\"width\":1,\"height\":2,\"bytes\":3} \n", true},
        {R"({"width":1,"height":2,"bytes":3} x)", false},
        {R"({"width":6000,"height":4000,"bytes":1)", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_denoise_full_record(c.text).has_value(), c.read) << c.text;
    const auto record = parse_denoise_full_record(R"({"width":6000,"height":4000,"bytes":99})");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->width, 6000u);
    EXPECT_EQ(record->height, 4000u);
    EXPECT_EQ(record->bytes, 99u);

    TempDir dir("tervix-denoise-record");
    // The record takes 32 bytes and the padding makes it 632. Trailing blanks are valid to the
    // parser, so it is the size limit alone that refuses this file.
    const std::string padded = R"({"width":1,"height":2,"bytes":3})" + std::string(600, ' ');
    write_fixture(dir / "big.json", padded);  // over the 512-byte limit
    EXPECT_FALSE(read_denoise_full_record(dir / "big.json"));
    write_fixture(dir / "ok.json", R"({"width":1,"height":2,"bytes":3})");
    EXPECT_TRUE(read_denoise_full_record(dir / "ok.json"));
    fs::create_directory(dir / "folder.json");
    EXPECT_FALSE(read_denoise_full_record(dir / "folder.json"));
    EXPECT_FALSE(read_denoise_full_record(dir / "missing.json"));
}

// The debug flag belongs to the process, so the room turns it on for the lines the tests read and
// restores it when destroyed. Member order matters: vision is built from dir, app refers into
// shell, and debug_before is read before the constructor body sets the flag. The callbacks from
// calls() capture this, so they must not outlive the room.
struct MapRoom {
    TempDir dir{"tervix-denoise-map"};
    fs::path vision = dir / "vision";
    testing::FakeShell shell;
    AppHooks& app = shell.hooks();
    int runs = 0;
    bool full_raster = true;
    bool debug_before = debug_flag();

    MapRoom() {
        fs::create_directories(vision / "smartmasks");
        set_debug_flag(true);
    }
    ~MapRoom() { set_debug_flag(debug_before); }

    // Returns the payloads from the start each time, so a second step's first line is found at
    // index 2, after the two of the first step.
    std::vector<std::string> lines() {
        std::vector<std::string> payloads;
        for (const auto& event : shell.wait_events(0)) payloads.push_back(event.payload);
        return payloads;
    }
    fs::path raster(std::uint64_t version) const {
        return vision / "smartmasks" / (hex16(version) + ".png");
    }
    // A model that persists a 64-byte raster for the version and ran 6 tiles.
    DenoiseMapCalls calls() {
        return {[this](std::uint64_t version, bool) -> std::expected<std::uint64_t, std::string> {
                    ++runs;
                    write_fixture(raster(version), std::string(64, 'p'));
                    return 6;
                },
                [this]() -> std::expected<void, std::string> {
                    // Stands for the check after a full-resolution run; a test clears full_raster
                    // to make it fail even though the raster file exists.
                    if (full_raster) return {};
                    return std::unexpected(std::string("full denoise raster was not persisted"));
                }};
    }
    // An edge asks for a preview; std::nullopt asks for full resolution, which brings in the
    // second callback.
    std::expected<DenoiseMapPlan, std::string> step(std::optional<std::uint64_t> edge = 1600) {
        return denoise_map_step(app, vision, kMapFingerprint, kMapSource, 1600, 1067, edge,
                                calls());
    }
};

TEST(DenoiseMapStep, TheModelRunsOnceThenTheRasterIsReused) {
    MapRoom room;
    auto first = room.step();
    ASSERT_TRUE(first.has_value()) << first.error();
    const std::uint64_t version = denoise_cache_key(kMapFingerprint, kMapSource, 1600, 1067);
    EXPECT_EQ(first->version, hex16(version));
    EXPECT_EQ(first->work, "model");
    EXPECT_EQ(first->tiles, 6u);
    EXPECT_EQ(first->width, 1600u);
    EXPECT_EQ(first->height, 1067u);
    // A model run logs two lines: the lookup with its key and disk state, then the work done with
    // the size persisted. The fingerprint 0xfeed appears padded as 000000000000feed.
    ASSERT_EQ(room.lines().size(), 2u);
    EXPECT_NE(room.lines()[0].find("denoise_map edge=Some(1600) model=000000000000feed source=" +
                                   std::string(kMapSource) + " tier=1600x1067 version=" +
                                   hex16(version) + " disk_bytes=None hit=false"),
              std::string::npos)
        << room.lines()[0];
    EXPECT_NE(room.lines()[1].find("denoise_map version=" + hex16(version) +
                                   " work=model tiles=6 persisted_bytes=Some(64)"),
              std::string::npos)
        << room.lines()[1];

    auto second = room.step();
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_EQ(second->work, "cached");
    EXPECT_EQ(second->tiles, 0u);
    // The count stays at 1 because the first step left a 64-byte raster under the same version,
    // and the second step found it.
    EXPECT_EQ(room.runs, 1);
    EXPECT_NE(room.lines()[2].find("disk_bytes=Some(64) hit=true"), std::string::npos);
}

TEST(DenoiseMapStep, AShortFileAFolderOrALinkIsNotAResult) {
    const std::uint64_t version = denoise_cache_key(kMapFingerprint, kMapSource, 1600, 1067);
    struct Case {
        const char* what;
        void (*place)(const fs::path& raster);
    } cases[] = {
        {"32 bytes", [](const fs::path& r) { write_fixture(r, std::string(32, 'p')); }},
        {"a folder", [](const fs::path& r) { fs::create_directory(r); }},
        {"a link",
         [](const fs::path& r) {
             // The target has the 64 bytes that count as a hit for a plain file, so the refusal
             // can come only from its being a link.
             write_fixture(r.parent_path() / "elsewhere.png", std::string(64, 'p'));
             fs::create_symlink(r.parent_path() / "elsewhere.png", r);
         }},
    };
    for (const Case& c : cases) {
        MapRoom room;
        c.place(room.raster(version));
        DenoiseMapCalls calls = room.calls();
        // Replaced so that nothing is written over the placed entry; the usual callback would
        // write a raster to that path. The step still succeeds with the 3 tiles reported, as a
        // preview's raster is not confirmed afterwards.
        calls.run_model = [&](std::uint64_t, bool) -> std::expected<std::uint64_t, std::string> {
            ++room.runs;  // the raster stays as placed
            return 3;
        };
        auto step = denoise_map_step(room.app, room.vision, kMapFingerprint, kMapSource, 1600, 1067,
                                     1600, calls);
        ASSERT_TRUE(step.has_value()) << step.error();
        EXPECT_EQ(step->work, "model") << c.what;
        EXPECT_EQ(step->tiles, 3u) << c.what;
        EXPECT_EQ(room.runs, 1) << c.what;
    }
}

TEST(DenoiseMapStep, AFullResolutionRequestConfirmsTheFullRaster) {
    MapRoom room;
    room.full_raster = false;
    std::vector<bool> full_flags;
    DenoiseMapCalls calls = room.calls();
    // Copied before run_model is replaced; calling calls.run_model from inside the new lambda
    // would recurse without end.
    const auto model = calls.run_model;
    calls.run_model = [&](std::uint64_t version, bool full) {
        full_flags.push_back(full);
        return model(version, full);
    };
    auto step = denoise_map_step(room.app, room.vision, kMapFingerprint, kMapSource, 1600, 1067,
                                 std::nullopt, calls);
    ASSERT_FALSE(step.has_value());
    EXPECT_EQ(step.error(), "full denoise raster was not persisted");
    EXPECT_EQ(full_flags, std::vector<bool>{true});
    // The model ran and wrote its raster before the confirmation failed, so the lookup line is
    // there but the work line is not. That raster also makes the next calls cache hits.
    ASSERT_EQ(room.lines().size(), 1u);  // no second line after a failure
    EXPECT_NE(room.lines()[0].find("edge=None"), std::string::npos) << room.lines()[0];
    // A cached full-size raster is confirmed too.
    auto again = denoise_map_step(room.app, room.vision, kMapFingerprint, kMapSource, 1600, 1067,
                                  std::nullopt, calls);
    // Finding the raster is not enough for a full-resolution request: the confirmation still
    // decides. Once full_raster is true the same file is answered as "cached".
    ASSERT_FALSE(again.has_value());
    room.full_raster = true;
    auto ready = denoise_map_step(room.app, room.vision, kMapFingerprint, kMapSource, 1600, 1067,
                                  std::nullopt, calls);
    ASSERT_TRUE(ready.has_value()) << ready.error();
    EXPECT_EQ(ready->work, "cached");
}

TEST(DenoiseMapStep, AModelFailureEndsTheStep) {
    MapRoom room;
    DenoiseMapCalls calls = room.calls();
    // The confirmation would succeed in this room, so the error can come only from the model, and
    // its text must reach the caller unchanged.
    calls.run_model = [](std::uint64_t, bool) -> std::expected<std::uint64_t, std::string> {
        return std::unexpected(std::string("inference failed: out of tiles"));
    };
    auto step =
        denoise_map_step(room.app, room.vision, kMapFingerprint, kMapSource, 8, 8, 8, calls);
    ASSERT_FALSE(step.has_value());
    EXPECT_EQ(step.error(), "inference failed: out of tiles");
}

}  // namespace
}  // namespace tervix::app
