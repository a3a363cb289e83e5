// The trash and relinking under faults, through the real program and the fault harness: killed at
// each step of a move of 20 photographs, of a Put Back and of a search (the next move or Put Back
// settles every pending index entry, nothing is lost, ratings and keywords stay), the photo folder
// on a full disk (the index cannot be written) or read-only, a Put Back whose place is taken at
// the last moment, and a file that goes between a search's walk and its relink. After each, every
// photograph is found exactly once with its bytes and the catalog passes its integrity check.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/catalog_state.h"
#include "app/dispatcher.h"
#include "app/lib/catalog/catalog_access.h"
#include "app/lib/library/relink.h"
#include "app/lib/library/trash_commands.h"
#include "app/session.h"
#include "app/trash.h"
#include "catalog/catalog.h"
#include "support/fault_run.h"
#include "support/nlohmann.h"
#include "support/sqlite_file.h"
#include "support/temp_dir.h"
#include "tervix-ipc/client.h"

namespace {

namespace fs = std::filesystem;
namespace ts = tervix::test_support;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr int kPhotos = 20;

std::string call(tervix::ipc::PageClient& page, std::string_view command,
                 const json& args = json::object()) {
    return ts::call(page, command, args.dump(), 60s);
}

// F/p00.jpg ... F/p19.jpg (each its own bytes), opened once by the program, each rated 3 and
// keyworded "sea"; the program ended.
struct World {
    ts::TempDir dir{"trash-faults"};
    fs::path home = dir / "home";
    fs::path f = dir / "F";
    fs::path trash = f / ".trash";
    fs::path data = home / "data" / "com.zorvane.tervix";
    fs::path catalog = data / "catalog.sqlite";
    std::map<fs::path, std::string> sums;
    std::vector<std::string> ids;

    World() {
        const fs::path samples = fs::path(TERVIX_TEST_DATA) / "orientation";
        std::vector<fs::path> made;
        for (int k = 0; k < kPhotos; ++k) {
            const fs::path to = f / fmt::format("p{:02}.jpg", k);
            fs::create_directories(f);
            fs::copy_file(samples / fmt::format("jpg_o{}.jpg", 1 + k % 4), to);
            std::ofstream(to, std::ios::app | std::ios::binary) << fmt::format("copy {}", k);
            made.push_back(to);
        }
        sums = ts::photo_sums(made);
        auto running = ts::start_program(TERVIX_EXE, home);
        if (!running.page) return;
        auto& page = *running.page;
        const json listing = json::parse(call(page, "open_folder", {{"path", f}}), nullptr, false);
        if (listing.is_object()) {
            for (const json& image : listing["images"]) ids.push_back(image["id"]);
        }
        EXPECT_EQ(ids.size(), static_cast<std::size_t>(kPhotos));
        for (const std::string& id : ids) {
            EXPECT_EQ(call(page, "set_image_rating", {{"imageId", id}, {"stars", 3}}), "null");
            EXPECT_EQ(call(page, "set_image_keywords", {{"imageId", id}, {"keywords", {"sea"}}}),
                      "null");
        }
        ts::quit_program(running);
    }

    // Ratings and keywords, which no fault may touch.
    std::string work() const {
        return ts::sqlite_query_text(
            catalog,
            "SELECT (SELECT group_concat(id || ':' || rating, ',') FROM (SELECT id, rating FROM "
            "images ORDER BY id)) || ' / ' || (SELECT group_concat(image_id || ':' || keyword, "
            "',') FROM (SELECT image_id, keyword FROM keywords ORDER BY image_id, keyword))");
    }
    std::string trashed_count() const {
        return ts::sqlite_query_text(catalog, "SELECT count(*) FROM images WHERE trashed = 1");
    }
    // The index entries still pending.
    std::size_t pending() const {
        std::size_t n = 0;
        for (const auto& entry : tervix::app::read_trash_manifest_or_empty(trash).items)
            n += entry.pending ? 1 : 0;
        return n;
    }
    void expect_sound() const {
        EXPECT_EQ(ts::each_photo_once(sums, {f}), "");
        EXPECT_EQ(ts::catalog_integrity(catalog), "ok");
    }
    // Runs one command in a plain start of the program and answers its answer.
    std::string run(const std::string& command, const json& args) const {
        auto running = ts::start_program(TERVIX_EXE, home);
        if (!running.page) return "NO PROGRAM";
        std::string answer = call(*running.page, command, args);
        ts::quit_program(running);
        return answer;
    }
};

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
        const json moved = json::parse(world.run("move_images_to_trash", {{"imageIds", world.ids}}),
                                       nullptr, false);
        ASSERT_EQ(moved.value("moved", 0), kPhotos) << moved.dump();
    }

    ts::FaultPlan plan;
    plan.kill_at = c.step;
    auto running = ts::start_under(plan, TERVIX_EXE, world.home);
    ASSERT_TRUE(running.page);
    EXPECT_EQ(ts::expect_killed(running, call(*running.page, c.command, {{"imageIds", world.ids}})),
              "");
    world.expect_sound();

    // The next move (of what is still out) and the next Put Back (of everything) settle it all: an
    // entry left pending is settled by the next move or Put Back of its own photograph.
    (void)world.run("move_images_to_trash", {{"imageIds", world.ids}});
    world.expect_sound();
    (void)world.run("restore_images_from_trash", {{"imageIds", world.ids}});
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
    EXPECT_EQ(ts::expect_killed(running, call(*running.page, "relink_folder",
                                              {{"imageIds", world.ids}, {"root", t}})),
              "");
    EXPECT_EQ(ts::each_photo_once(w.sums, {t}), "");
    EXPECT_EQ(ts::catalog_integrity(world.catalog), "ok");
    EXPECT_EQ(ts::sqlite_query_text(world.catalog, fmt::format("SELECT count(*) FROM images WHERE "
                                                               "path LIKE '{}/%'",
                                                               t.string())),
              "1");
    const json again = json::parse(
        world.run("relink_folder", {{"imageIds", world.ids}, {"root", t}}), nullptr, false);
    EXPECT_EQ(again.value("relinked", 0), kPhotos - 1) << again.dump();
    EXPECT_EQ(world.work(), work);
}

// ---- rooms of a private mount namespace ----

TEST(TrashFaults, APhotoFolderOnAFullDiskMovesNothingAndKeepsItsIndex) {
    if (auto why = ts::mount_namespace_unavailable()) GTEST_SKIP() << *why;
    World world;
    ASSERT_EQ(world.ids.size(), static_cast<std::size_t>(kPhotos));
    // One photograph in the trash already: the index exists and must stay readable.
    const json first = json::parse(
        world.run("move_images_to_trash", {{"imageIds", {world.ids[0]}}}), nullptr, false);
    ASSERT_EQ(first.value("moved", 0), 1) << first.dump();
    const std::string index = ts::fixture_text(world.trash / "manifest.json");
    const std::vector<std::string> rest(world.ids.begin() + 1, world.ids.end());

    ts::FaultPlan plan;
    plan.room = ts::FaultRoom::FullCatalogDisk;
    plan.folder = world.f;
    plan.tmpfs_bytes = 4 * 1024 * 1024;
    plan.free_bytes = 0;
    auto running = ts::start_under(plan, TERVIX_EXE, world.home);
    ASSERT_TRUE(running.page);
    const json answer = json::parse(
        call(*running.page, "move_images_to_trash", {{"imageIds", rest}}), nullptr, false);
    ts::quit_program(running);
    EXPECT_EQ(answer.value("moved", -1), 0) << answer.dump();
    ASSERT_EQ(answer["failed"].size(), rest.size()) << answer.dump();
    for (const json& text : answer["failed"]) {
        EXPECT_NE(text.get<std::string>().find("No space left on device"), std::string::npos)
            << text;
    }
    for (std::size_t k = 1; k < kPhotos; ++k) {
        EXPECT_TRUE(fs::exists(world.f / fmt::format("p{:02}.jpg", k))) << k;
    }
    EXPECT_EQ(ts::fixture_text(world.trash / "manifest.json"), index);
    EXPECT_EQ(world.trashed_count(), "1");
    world.expect_sound();
}

TEST(TrashFaults, AReadOnlyPhotoFolderMovesNothing) {
    if (auto why = ts::mount_namespace_unavailable()) GTEST_SKIP() << *why;
    World world;
    ASSERT_EQ(world.ids.size(), static_cast<std::size_t>(kPhotos));
    ts::FaultPlan plan;
    plan.room = ts::FaultRoom::ReadOnlyFolder;
    plan.folder = world.f;
    auto running = ts::start_under(plan, TERVIX_EXE, world.home);
    ASSERT_TRUE(running.page);
    const json answer = json::parse(
        call(*running.page, "move_images_to_trash", {{"imageIds", world.ids}}), nullptr, false);
    ts::quit_program(running);
    EXPECT_EQ(answer.value("moved", -1), 0) << answer.dump();
    EXPECT_EQ(
        answer["failed"],
        json(std::vector<std::string>(
            kPhotos, fmt::format("cannot make {}: Read-only file system", world.trash.string()))));
    EXPECT_FALSE(fs::exists(world.trash));
    EXPECT_EQ(world.trashed_count(), "0");
    world.expect_sound();
}

void make_file_now(const fs::path& destination) {
    ts::write_fixture(destination, "made at the last moment");
}

// The catalog and files of the world through the application's own bodies, as the program runs
// them (the test hook is in this process).
struct InProcess {
    std::shared_ptr<tervix::app::AppHooks> hooks = std::make_shared<tervix::app::AppHooks>();
    explicit InProcess(const World& world) {
        hooks->app_data_dir = [data = world.data] { return std::optional(data); };
        hooks->catalog = std::make_shared<tervix::app::CatalogState>();
        hooks->session = std::make_shared<tervix::app::SessionState>();
    }
    std::uint64_t queued() const { return tervix::app::queued_catalog_generation(*hooks); }
};

TEST(TrashFaults, APlaceTakenJustBeforePutBackKeepsBothFiles) {
    World world;
    ASSERT_EQ(world.ids.size(), static_cast<std::size_t>(kPhotos));
    InProcess app(world);
    const std::string id = world.ids[1];
    const fs::path home = world.f / "p01.jpg";
    ASSERT_EQ(tervix::app::move_images_to_trash_body(*app.hooks, app.queued(), {id}).moved, 1u);
    tervix::app::set_put_back_hook(&make_file_now);
    const auto back = tervix::app::restore_images_from_trash_body(*app.hooks, app.queued(), {id});
    tervix::app::set_put_back_hook(nullptr);
    EXPECT_EQ(back.moved, 0u);
    ASSERT_EQ(back.failed.size(), 1u);
    EXPECT_NE(back.failed[0].find(" could not go back to " + home.string() + ": File exists. "),
              std::string::npos)
        << back.failed[0];
    EXPECT_EQ(ts::fixture_text(home), "made at the last moment");
    EXPECT_EQ(world.trashed_count(), "1");
    world.expect_sound();
}

TEST(TrashFaults, AFileGoneBetweenTheWalkAndTheRelinkStaysMissing) {
    World world;
    ASSERT_EQ(world.ids.size(), static_cast<std::size_t>(kPhotos));
    const fs::path t = world.dir / "T";
    fs::create_directories(t);
    fs::rename(world.f / "p05.jpg", t / "p05.jpg");
    auto index = tervix::app::build_file_index(t);
    ASSERT_TRUE(index);
    fs::remove(t / "p05.jpg");
    const std::string before = ts::catalog_rows(world.catalog);
    auto cat = tervix::catalog::Catalog::open(world.catalog);
    ASSERT_TRUE(cat.has_value());
    tervix::app::RelinkedEntries relinked;
    auto counts = tervix::app::relink_missing_in_folder(*cat, relinked, {world.ids[5]}, *index);
    ASSERT_TRUE(counts);
    EXPECT_EQ(counts->still_missing, 1u);
    EXPECT_EQ(counts->relinked, 0u);
    EXPECT_EQ(ts::catalog_state_is(world.catalog, before, before), "before");
    EXPECT_EQ(ts::catalog_integrity(world.catalog), "ok");
}

}  // namespace
