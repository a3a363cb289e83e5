// The trash and relinking killed at each step of a move of 20 photographs, of a Put Back and of a
// search, through the real program and the fault harness: the next move or Put Back settles every
// pending index entry, nothing is lost, ratings and keywords stay. After each, every photograph is
// found exactly once with its bytes and the catalog passes its integrity check.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/fault_run.h"
#include "support/nlohmann.h"
#include "support/sqlite_file.h"
#include "support/wait.h"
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
using namespace std::chrono_literals;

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
    EXPECT_EQ(world.trashed_count(), "0");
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

// The photograph files lying in the trash (the index and its copies left out).
std::vector<fs::path> files_in(const fs::path& trash) {
    std::vector<fs::path> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(trash, ec))
        if (entry.path().extension() == ".jpg") files.push_back(entry.path());
    return files;
}

// A kill between a file's move and the catalog's mark leaves a photograph in the trash whose row
// says it is not trashed. The next start settles it: every photograph is then either trashed,
// listed in the trash and able to go back, or in its place and not trashed.
TEST(TrashFaults, AMoveKilledBeforeItsMarkIsSettledByTheNextStart) {
    World world;
    ASSERT_EQ(world.ids.size(), static_cast<std::size_t>(kPhotos));
    const std::string work = world.work();
    ts::FaultPlan plan;
    plan.kill_at = "trash-moved";
    auto killed = ts::start_under(plan, TERVIX_EXE, world.home);
    ASSERT_TRUE(killed.page);
    EXPECT_EQ(
        ts::expect_killed(killed, call(*killed.page, "move_images_to_trash", ids_args(world.ids))),
        "");
    const std::vector<fs::path> in_trash = files_in(world.trash);
    ASSERT_EQ(in_trash.size(), 1u);
    ASSERT_GT(world.pending(), 0u);

    auto running = ts::start_program(TERVIX_EXE, world.home);
    ASSERT_TRUE(running.page);
    json trashed;
    (void)ts::wait_until(
        [&] {
            trashed = json::parse(call(*running.page, "trashed_images"), nullptr, false);
            return trashed.is_array() && !trashed.empty() && world.pending() == 0;
        },
        ts::kHangLimit, 50ms);
    ASSERT_TRUE(trashed.is_array()) << trashed.dump();
    ASSERT_EQ(trashed.size(), 1u) << trashed.dump();
    EXPECT_EQ(world.pending(), 0u);
    const std::string id = trashed[0]["id"];
    for (std::size_t k = 0; k < world.ids.size(); ++k) {
        const std::string& each = world.ids[k];
        const std::string row = ts::sqlite_query_text(
            world.catalog, "SELECT trashed || '|' || path FROM images WHERE id = '" + each + "'");
        const fs::path place = row.substr(2);
        if (each == id) {
            EXPECT_EQ(row.substr(0, 2), "1|") << each;
            EXPECT_FALSE(fs::exists(place)) << place;
            EXPECT_EQ(trashed[0]["name"], place.filename().string());
        } else {
            EXPECT_EQ(row.substr(0, 2), "0|") << each;
            EXPECT_TRUE(fs::exists(place)) << place;
        }
    }
    const json back = json::parse(call(*running.page, "restore_images_from_trash", ids_args({id})),
                                  nullptr, false);
    EXPECT_EQ(back.value("moved", 0), 1) << back.dump();
    ts::quit_program(running);
    world.expect_sound();
    EXPECT_EQ(world.trashed_count(), "0");
    EXPECT_TRUE(files_in(world.trash).empty());
    EXPECT_EQ(world.work(), work);
}

// Every relink is committed as it is written: a kill after the first or the second keeps the
// relinks made, and the next search relinks the rest.
TEST(TrashFaults, AKillAfterARelinkKeepsTheRelinksMadeAndTheNextSearchFinishes) {
    struct Case {
        const char* kill_at;
        int kept;
    };
    for (const Case& c : {Case{"relink-after-first", 1}, Case{"relink-after-second", 2}}) {
        SCOPED_TRACE(c.kill_at);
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
        plan.kill_at = c.kill_at;
        auto running = ts::start_under(plan, TERVIX_EXE, world.home);
        ASSERT_TRUE(running.page);
        EXPECT_EQ(ts::expect_killed(
                      running, call(*running.page, "relink_folder", relink_args(world.ids, t))),
                  "");
        EXPECT_EQ(ts::each_photo_once(w.sums, {t}), "");
        EXPECT_EQ(ts::catalog_integrity(world.catalog), "ok");
        EXPECT_EQ(ts::sqlite_query_text(world.catalog,
                                        fmt::format("SELECT count(*) FROM images WHERE "
                                                    "path LIKE '{}/%'",
                                                    t.string())),
                  std::to_string(c.kept));
        const json again =
            json::parse(world.run("relink_folder", relink_args(world.ids, t)), nullptr, false);
        EXPECT_EQ(again.value("relinked", 0), kPhotos - c.kept) << again.dump();
        EXPECT_EQ(world.work(), work);
    }
}

}  // namespace
