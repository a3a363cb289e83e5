// Full-resolution mattes under faults, through the real program on a 6000 x 4000 photograph with
// the mock model store: killed with the raster written under its temporary name, the vision
// folder on a full disk, and a second request for the selection while the first computes. After
// each, the photograph is found once with its bytes, the catalog passes its integrity check with
// its rows unchanged, the preview matte keeps its bytes, no final raster is half written (none, or
// one that decodes whole), and a plain run then makes the raster and leaves no temporary behind.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "fullmatte/matte_world.h"
#include "mock_store_e2e.h"
#include "support/fault_run.h"
#include "support/nlohmann.h"
#include "support/temp_dir.h"
#include "tervix-ipc/client.h"

namespace {

namespace fs = std::filesystem;
namespace ts = tervix::test_support;
using namespace ts::matte_world;
using tervix::ipc::PageClient;
using namespace std::chrono_literals;

// The photograph listed once by the program with the mock store as its model folder, and the
// selection's preview matte placed; the program ended.
struct World {
    ts::TempDir dir{"matte-faults"};
    fs::path home = dir / "home";
    fs::path folder = dir / "F";
    fs::path store = dir / "store";
    fs::path catalog = home / "data" / "com.zorvane.tervix" / "catalog.sqlite";
    std::map<fs::path, std::string> sums;
    std::string id;
    PlacedMatte placed;
    std::string preview_bytes;

    World() {
        make_land_and_store(dir.path());
        sums = ts::photo_sums({folder / "land.jpg"});
        auto running = ts::start_program(TERVIX_EXE, home);
        if (!running.page) return;
        id = ts::open_with_store(*running.page, store, folder)["land.jpg"];
        placed = place_preview_matte(dir.path(), folder / "land.jpg", id, store);
        preview_bytes = read_all(placed.preview);
        ts::quit_program(running);
    }

    json args() const { return {{"graph", selection_graph()}, {"imageId", id}, {"nodeId", "sel"}}; }

    // The checks every fault run ends with.
    void expect_sound(const std::string& rows) const {
        EXPECT_EQ(ts::each_photo_once(sums, {folder}), "");
        EXPECT_EQ(ts::catalog_integrity(catalog), "ok");
        EXPECT_EQ(ts::catalog_state_is(catalog, rows, rows), "before");
        EXPECT_EQ(read_all(placed.preview), preview_bytes) << "the preview matte changed";
        if (fs::exists(placed.raster)) {
            EXPECT_EQ(run("vipsheader -f width '" + placed.raster.string() + "'"), "6000\n");
            EXPECT_EQ(run("vipsheader -f height '" + placed.raster.string() + "'"), "4000\n");
            EXPECT_EQ(run("vips avg '" + placed.raster.string() + "' >/dev/null && echo whole"),
                      "whole\n");
        }
    }

    // A plain run makes the raster; nothing but finished files stays in "smartinputs".
    void expect_recovered() const {
        auto running = ts::start_program(TERVIX_EXE, home);
        ASSERT_TRUE(running.page);
        const json done = ts::ask_json(*running.page, "polish_matte_full", args());
        EXPECT_EQ(done["status"], "done") << done;
        ts::quit_program(running);
        EXPECT_EQ(run("vipsheader -f width '" + placed.raster.string() + "'"), "6000\n");
        for (const auto& entry : fs::directory_iterator(store / "smartinputs")) {
            EXPECT_EQ(entry.path().extension(), ".png") << entry.path();
        }
    }
};

struct FaultCase {
    std::string name;
    // The faulted run: answers what went otherwise than the case expects, empty when it went so.
    std::function<std::string(World&)> run;
};

std::string killed_with_the_raster_staged(World& world) {
    ts::FaultPlan plan;
    plan.kill_at = "matte-raster-staged";
    auto running = ts::start_under(plan, TERVIX_EXE, world.home);
    if (!running.page) return "the program did not start";
    const std::string answer =
        ts::call(*running.page, "polish_matte_full", world.args().dump(), 600s);
    const std::string went = ts::expect_killed(running, answer);
    if (!went.empty()) return went;
    if (fs::exists(world.placed.raster)) return "a final raster after the kill";
    return {};
}

std::string vision_folder_on_a_full_disk(World& world) {
    if (auto why = ts::mount_namespace_unavailable()) return "SKIP " + *why;
    ts::FaultPlan plan;
    plan.room = ts::FaultRoom::FullCatalogDisk;
    plan.folder = world.store / "smartinputs";
    plan.tmpfs_bytes = 4 * 1024 * 1024;
    plan.free_bytes = 8 * 1024;
    auto running = ts::start_under(plan, TERVIX_EXE, world.home);
    if (!running.page) return "the program did not start";
    const std::string answer =
        ts::call(*running.page, "polish_matte_full", world.args().dump(), 600s);
    ts::quit_program(running);
    if (!answer.starts_with("ERR ")) return "answered " + answer;
    if (answer.find("No space left on device") == std::string::npos &&
        answer.find("image decode/encode failed") == std::string::npos) {
        return "not the system's or the encoder's text: " + answer;
    }
    if (fs::exists(world.placed.raster)) return "a final raster on a full disk";
    return {};
}

std::string a_second_request_while_the_first_computes(World& world) {
    auto running = ts::start_program(TERVIX_EXE, world.home);
    if (!running.page) return "the program did not start";
    PageClient& page = *running.page;
    auto first = page.send("polish_matte_full", world.args().dump());
    // The second goes once the first is refining tiles.
    for (;;) {
        auto event = page.wait_event("tervix:progress", 300s);
        if (!event) return "no tile event: " + event.error();
        if (json::parse(event->payload)["message"].get<std::string>().find(": tile ") !=
            std::string::npos)
            break;
    }
    auto second = page.send("polish_matte_full", world.args().dump());
    auto older = page.wait_answer(*first, 300s);
    auto newer = page.wait_answer(*second, 600s);
    ts::quit_program(running);
    if (!older || !older->ok) return "the first failed";
    if (!newer || !newer->ok) return "the second failed";
    if (json::parse(older->json)["status"] != "canceled") return "first: " + older->json;
    if (json::parse(newer->json)["status"] != "done") return "second: " + newer->json;
    if (!fs::exists(world.placed.raster)) return "no raster after the second";
    return {};
}

void PrintTo(const FaultCase& c, std::ostream* os) {
    *os << c.name;
}

class MatteFault : public testing::TestWithParam<FaultCase> {};

TEST_P(MatteFault, LeaveThePreviewMatteAndNoHalfWrittenRaster) {
    World world;
    ASSERT_FALSE(world.id.empty());
    const std::string rows = ts::catalog_rows(world.catalog);
    const std::string went = GetParam().run(world);
    if (went.starts_with("SKIP ")) GTEST_SKIP() << went.substr(5);
    EXPECT_EQ(went, "");
    world.expect_sound(rows);
    world.expect_recovered();
    world.expect_sound(rows);
}

INSTANTIATE_TEST_SUITE_P(
    MatteFaults, MatteFault,
    testing::Values(FaultCase{"KilledWithTheRasterStaged", killed_with_the_raster_staged},
                    FaultCase{"VisionFolderOnAFullDisk", vision_folder_on_a_full_disk},
                    FaultCase{"ASecondRequestWhileTheFirstComputes",
                              a_second_request_while_the_first_computes}),
    [](const testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

}  // namespace
