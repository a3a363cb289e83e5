// The trash and relinking killed at each step of a move of 20 photographs, of a Put Back and of a
// search, through the real program and the fault harness: the next move or Put Back settles every
// pending index entry, nothing is lost, ratings and keywords stay. After each, every photograph is
// found exactly once with its bytes and the catalog passes its integrity check.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/fault_run.h"
#include "support/nlohmann.h"
#include "support/sqlite_file.h"
#include "tervix-ipc/client.h"
#include "trash_world.h"

namespace {

namespace fs = std::filesystem;
namespace ts = tervix::test_support;
using nlohmann::json;
using trash_faults::call;
using trash_faults::ids_args;
using trash_faults::kPhotos;
using trash_faults::relink_args;
using trash_faults::World;

// ---- killed at a named step ----

struct KillCase {
    std::string step;
    std::string command;  // sent in the killed run, for all photographs
    bool trashed_first;   // all photographs moved to the trash before the killed run
};

class KillPoint : public testing::TestWithParam<KillCase> {};

TEST_P(KillPoint, LosesNoPhotographAndTheNextRunsSettleTheIndex) {
    const KillCase& c = GetParam();
    World world;
    ASSERT_EQ(world.ids.size(), static_cast<std::size_t>(kPhotos));
    const std::string work = world.work();
    if (c.trashed_first) {
        const json moved =
            json::parse(world.run("move_images_to_trash", ids_args(world.ids)), nullptr, false);
        ASSERT_EQ(moved.value("moved", 0), kPhotos) << moved.dump();
    }

    ts::FaultPlan plan;
    plan.kill_at = c.step;
    auto running = ts::start_under(plan, TERVIX_EXE, world.home);
    ASSERT_TRUE(running.page);
    EXPECT_EQ(ts::expect_killed(running, call(*running.page, c.command, ids_args(world.ids))), "");
    world.expect_sound();

    // The next move (of what is still out) and the next Put Back (of everything) settle it all: an
    // entry left pending is settled by the next move or Put Back of its own photograph.
    (void)world.run("move_images_to_trash", ids_args(world.ids));
    world.expect_sound();
    (void)world.run("restore_images_from_trash", ids_args(world.ids));
    world.expect_sound();
    EXPECT_EQ(world.pending(), 0u);
    for (const auto& [path, sum] : world.sums) EXPECT_TRUE(fs::exists(path)) << path;
    EXPECT_EQ(world.work(), work);
}

INSTANTIATE_TEST_SUITE_P(
    TrashFaults, KillPoint,
    testing::Values(KillCase{"trash-pending-written", "move_images_to_trash", false},
                    KillCase{"trash-moved", "move_images_to_trash", false},
                    KillCase{"trash-flagged", "move_images_to_trash", false},
                    KillCase{"putback-moved", "restore_images_from_trash", true}),
    [](const testing::TestParamInfo<KillCase>& info) {
        std::string name = info.param.step;
        std::ranges::replace(name, '-', '_');
        return name;
    });

TEST(TrashFaults, AKillAfterTheFirstRelinkKeepsItAndTheNextSearchFinishes) {
    World world;
    ASSERT_EQ(world.ids.size(), static_cast<std::size_t>(kPhotos));
    const std::string work = world.work();
    const fs::path t = world.dir / "T";
    fs::rename(world.f, t);  // the whole folder moved outside the program
    World& w = world;
    w.sums = [&] {
        std::map<fs::path, std::string> moved;
        for (const auto& [path, sum] : w.sums) moved[t / path.filename()] = sum;
        return moved;
    }();
    ts::FaultPlan plan;
    plan.kill_at = "relink-after-first";
    auto running = ts::start_under(plan, TERVIX_EXE, world.home);
    ASSERT_TRUE(running.page);
    EXPECT_EQ(
        ts::expect_killed(running, call(*running.page, "relink_folder", relink_args(world.ids, t))),
        "");
    EXPECT_EQ(ts::each_photo_once(w.sums, {t}), "");
    EXPECT_EQ(ts::catalog_integrity(world.catalog), "ok");
    EXPECT_EQ(ts::sqlite_query_text(world.catalog, fmt::format("SELECT count(*) FROM images WHERE "
                                                               "path LIKE '{}/%'",
                                                               t.string())),
              "1");
    const json again =
        json::parse(world.run("relink_folder", relink_args(world.ids, t)), nullptr, false);
    EXPECT_EQ(again.value("relinked", 0), kPhotos - 1) << again.dump();
    EXPECT_EQ(world.work(), work);
}

}  // namespace
