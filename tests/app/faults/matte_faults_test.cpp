// Full-resolution mattes under faults, through the real program on a photograph larger than its
// preview with the mock model store: killed with the raster written under its temporary name, the
// vision folder on a full disk, and a second request for the selection while the first computes.
// After each, the photograph is found once with its bytes, the catalog passes its integrity check
// with its rows unchanged, the preview matte keeps its bytes, no final raster is half written
// (none, or one that decodes whole), and a plain run then makes the raster and leaves no temporary
// behind.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "faults/matte_faults_world.h"
#include "fullmatte/matte_world.h"
#include "mock_store_e2e.h"
#include "support/fault_run.h"
#include "support/nlohmann.h"
#include "support/temp_dir.h"
#include "tervix-ipc/client.h"

namespace matte_faults_test {
namespace {

namespace fs = std::filesystem;
namespace ts = tervix::test_support;
using namespace ts::matte_world;
using tervix::ipc::PageClient;
using ts::matte_faults::World;
using namespace std::chrono_literals;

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
}  // namespace matte_faults_test
