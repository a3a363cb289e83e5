// The folder menu under faults, through the real program: killed inside the transactions of a
// flush, a hide and a collection restore (the rows stay as before), killed between a rename's disk
// step and its catalog step (the next start finishes it), a flush on a full catalog disk, a rename
// in a read-only photo folder, and a rename target that appears after every check. After each,
// every photograph is found exactly once with its bytes, the catalog passes its integrity check
// and its rows equal the state before or after the operation, never a mix.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/lib/library/folder_upkeep.h"
#include "catalog/catalog.h"
#include "support/fault_run.h"
#include "support/nlohmann.h"
#include "support/sqlite_file.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "tervix-ipc/client.h"

namespace folder_faults_test {
namespace {

namespace fs = std::filesystem;
namespace ts = tervix::test_support;
using nlohmann::json;
using namespace std::chrono_literals;

std::string call(tervix::ipc::PageClient& page, std::string_view command,
                 const json& args = json::object()) {
    return ts::call(page, command, args.dump(), ts::kHangLimit);
}

// F/trip/{a,b}.jpg, F/trip/sub/c.jpg and F/other/d.jpg, opened once by the program (a rated and
// keyworded, a collection of a and d), the program ended.
struct World {
    ts::TempDir dir{"folder-faults"};
    fs::path home = dir / "home";
    fs::path f = dir / "F";
    fs::path trip = f / "trip";
    fs::path sub = trip / "sub";
    fs::path other = f / "other";
    fs::path data = home / "data" / "com.zorvane.tervix";
    fs::path catalog = data / "catalog.sqlite";
    std::map<fs::path, std::string> sums;
    long long collection = 0;  // the id of "Trip"

    explicit World(const std::function<void(World&)>& before_first_run = {}) {
        const fs::path samples = fs::path(TERVIX_TEST_DATA) / "orientation";
        const std::pair<fs::path, const char*> files[] = {{trip / "a.jpg", "jpg_o1.jpg"},
                                                          {trip / "b.jpg", "jpg_o2.jpg"},
                                                          {sub / "c.jpg", "jpg_o3.jpg"},
                                                          {other / "d.jpg", "jpg_o4.jpg"}};
        std::vector<fs::path> made;
        for (const auto& [to, from] : files) {
            fs::create_directories(to.parent_path());
            fs::copy_file(samples / from, to);
            made.push_back(to);
        }
        sums = ts::photo_sums(made);
        if (before_first_run) before_first_run(*this);
        auto running = ts::start_program(TERVIX_EXE, home);
        if (!running.page) return;
        auto& page = *running.page;
        std::map<std::string, std::string> ids;
        for (const fs::path& folder : {trip, sub, other}) {
            const json listing =
                json::parse(call(page, "open_folder", {{"path", folder}}), nullptr, false);
            if (!listing.is_object()) continue;
            for (const json& image : listing["images"]) ids[image["name"]] = image["id"];
        }
        EXPECT_EQ(call(page, "set_image_rating", {{"imageId", ids["a.jpg"]}, {"stars", 4}}),
                  "null");
        EXPECT_EQ(
            call(page, "set_image_keywords", {{"imageId", ids["a.jpg"]}, {"keywords", {"sea"}}}),
            "null");
        const std::string answer = call(page, "create_collection", {{"name", "Trip"}});
        collection = std::atoll(answer.c_str());
        EXPECT_GT(collection, 0) << answer;
        for (const char* name : {"a.jpg", "d.jpg"}) {
            // The count of memberships made: one photograph, not yet a member.
            EXPECT_EQ(call(page, "add_to_collection",
                           {{"collectionId", collection}, {"imageId", ids[name]}}),
                      "1");
        }
        ts::quit_program(running);
    }

    std::string rows() const { return ts::catalog_rows(catalog); }

    // The checks every fault run ends with.
    void expect_sound(const std::string& before, const std::string& after,
                      const std::string& state) const {
        EXPECT_EQ(ts::each_photo_once(sums, {f}), "");
        EXPECT_EQ(ts::catalog_integrity(catalog), "ok");
        EXPECT_EQ(ts::catalog_state_is(catalog, before, after), state);
    }

    // Starts the program plainly once more, opens the catalog, ends it.
    void restart() const {
        auto running = ts::start_program(TERVIX_EXE, home);
        ASSERT_TRUE(running.page);
        EXPECT_FALSE(call(*running.page, "catalog_summary").starts_with("ERR"));
        ts::quit_program(running);
    }
};

// Every path of the tree under `from` moved under `to` in a rows dump.
std::string rebased(std::string rows, const fs::path& from, const fs::path& to) {
    for (const char end : {'/', '|', '\n'}) {
        const std::string old_text = from.string() + end;
        const std::string new_text = to.string() + end;
        for (auto at = rows.find(old_text); at != std::string::npos;
             at = rows.find(old_text, at + new_text.size())) {
            rows.replace(at, old_text.size(), new_text);
        }
    }
    return rows;
}

// ---- killed at a named step ----

struct KillCase {
    std::string step;
    // Runs before the killed run; answers the command and arguments that the killed run sends.
    std::function<std::pair<std::string, json>(World&)> prepare;
    bool finished_at_restart;  // the next start completes the operation
};

class KillPoint : public testing::TestWithParam<KillCase> {};

TEST_P(KillPoint, LeavesTheRowsBeforeOrFinishedAndEveryPhotographOnce) {
    const KillCase& c = GetParam();
    World world;
    const auto [command, args] = c.prepare(world);
    const std::string before = world.rows();
    const std::string after =
        c.finished_at_restart ? rebased(before, world.sub, world.trip / "sub 2023") : before;

    ts::FaultPlan plan;
    plan.kill_at = c.step;
    auto running = ts::start_under(plan, TERVIX_EXE, world.home);
    ASSERT_TRUE(running.page);
    EXPECT_EQ(ts::expect_killed(running, call(*running.page, command, args)), "");
    world.restart();
    world.expect_sound(before, after, c.finished_at_restart ? "after" : "before");
}

// The collection's deletion record, with the collection deleted before the killed run.
std::pair<std::string, json> deleted_collection(World& world) {
    auto running = ts::start_program(TERVIX_EXE, world.home);
    if (!running.page) return {};
    const std::string record =
        call(*running.page, "delete_collection", {{"collectionId", world.collection}});
    ts::quit_program(running);
    return {"restore_collection", {{"collection", json::parse(record, nullptr, false)}}};
}

INSTANTIATE_TEST_SUITE_P(
    FolderFaults, KillPoint,
    testing::Values(
        KillCase{"flush-before-commit",
                 [](World& w) {
                     return std::pair<std::string, json>("flush_folder", {{"path", w.trip}});
                 },
                 false},
        KillCase{"hide-before-commit",
                 [](World& w) {
                     return std::pair<std::string, json>("hide_folder", {{"path", w.f}});
                 },
                 false},
        KillCase{"collection-restore-before-commit", &deleted_collection, false},
        KillCase{"rename-folder-moved",
                 [](World& w) {
                     return std::pair<std::string, json>("rename_folder",
                                                         {{"path", w.sub}, {"name", "sub 2023"}});
                 },
                 true}),
    [](const testing::TestParamInfo<KillCase>& info) {
        std::string name = info.param.step;
        std::ranges::replace(name, '-', '_');
        return name;
    });

// ---- rooms of a private mount namespace ----

TEST(FolderFaults, AFlushOnAFullCatalogDiskFailsWholeAndForgetsNothing) {
    if (auto why = ts::mount_namespace_unavailable()) GTEST_SKIP() << *why;
    // 1,000 photographs of "/photos" with thumbnails, entered before the program first runs.
    World world([](World& w) {
        fs::create_directories(w.data);
        ASSERT_TRUE(tervix::catalog::Catalog::open(w.catalog).has_value());
        EXPECT_EQ(ts::sqlite_exec(w.catalog, ts::catalog_fill_sql(1000, 200, 2048)), "");
    });
    const std::string before = world.rows();
    ASSERT_NE(before.find("/photos/p000999.jpg"), std::string::npos);

    ts::FaultPlan plan;
    plan.room = ts::FaultRoom::FullCatalogDisk;
    plan.folder = world.data;
    plan.tmpfs_bytes = 2 * 1024 * 1024;
    plan.free_bytes = 256 * 1024;
    auto running = ts::start_under(plan, TERVIX_EXE, world.home);
    ASSERT_TRUE(running.page);
    // The catalog's file and what to do, not the database layer's own words.
    const std::string answer = call(*running.page, "flush_folder", {{"path", "/photos"}});
    EXPECT_TRUE(answer.starts_with("ERR ") && answer.find("catalog.sqlite could not be written: "
                                                          "its disk is full, so nothing was saved "
                                                          "there. Free some space on that disk, "
                                                          "then try again.") != std::string::npos)
        << answer;
    ts::quit_program(running);
    world.expect_sound(before, before, "before");
    world.restart();
    world.expect_sound(before, before, "before");
}

TEST(FolderFaults, ARenameInAReadOnlyPhotoFolderIsRefusedAndTheCatalogStays) {
    if (auto why = ts::mount_namespace_unavailable()) GTEST_SKIP() << *why;
    World world;
    const std::string before = world.rows();
    ts::FaultPlan plan;
    plan.room = ts::FaultRoom::ReadOnlyFolder;
    plan.folder = world.f;
    auto running = ts::start_under(plan, TERVIX_EXE, world.home);
    ASSERT_TRUE(running.page);
    EXPECT_EQ(call(*running.page, "rename_folder", {{"path", world.sub}, {"name", "sub 2023"}}),
              "ERR Could not rename " + world.sub.string() + ": Read-only file system");
    ts::quit_program(running);
    world.expect_sound(before, before, "before");
    EXPECT_TRUE(fs::is_directory(world.sub));
    EXPECT_FALSE(fs::exists(world.trip / "sub 2023"));
}

void make_target_now(const fs::path& target) {
    fs::create_directory(target);
}

TEST(FolderFaults, ARenameTargetMadeAfterTheChecksIsRefusedAndBothFoldersStay) {
    World world;
    const std::string before = world.rows();
    {
        auto catalog = tervix::catalog::Catalog::open(world.catalog);
        ASSERT_TRUE(catalog.has_value());
        tervix::app::set_folder_rename_hook(&make_target_now);
        auto renamed = tervix::app::rename_catalog_folder(*catalog, world.sub, "sub 2023");
        tervix::app::set_folder_rename_hook(nullptr);
        ASSERT_FALSE(renamed.has_value());
        EXPECT_EQ(renamed.error(), "Could not rename " + world.sub.string() + ": File exists");
    }
    world.expect_sound(before, before, "before");
    EXPECT_TRUE(fs::exists(world.sub / "c.jpg"));
    EXPECT_TRUE(fs::is_directory(world.trip / "sub 2023"));
}

}  // namespace
}  // namespace folder_faults_test
