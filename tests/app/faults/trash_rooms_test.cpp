// The trash and relinking in rooms the fault harness makes and at moments a hook makes: the photo
// folder on a full disk (the index cannot be written) or read-only, a Put Back whose place is
// taken at the last moment, and a file that goes between a search's walk and its relink. After
// each, every photograph is found exactly once with its bytes and the catalog passes its integrity
// check.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/dispatcher.h"
#include "app/lib/catalog/catalog_access.h"
#include "app/lib/catalog/catalog_state.h"
#include "app/lib/library/relink.h"
#include "app/lib/library/session.h"
#include "app/lib/library/trash_commands.h"
#include "catalog/catalog.h"
#include "support/fault_run.h"
#include "support/nlohmann.h"
#include "support/sqlite_file.h"
#include "support/temp_dir.h"
#include "tervix-ipc/client.h"
#include "trash_world.h"

namespace {

namespace fs = std::filesystem;
namespace ts = tervix::test_support;
using nlohmann::json;
using trash_faults::call;
using trash_faults::ids_args;
using trash_faults::kPhotos;
using trash_faults::World;

// ---- rooms of a private mount namespace ----

TEST(TrashFaults, APhotoFolderOnAFullDiskMovesNothingAndKeepsItsIndex) {
    if (auto why = ts::mount_namespace_unavailable()) GTEST_SKIP() << *why;
    World world;
    ASSERT_EQ(world.ids.size(), static_cast<std::size_t>(kPhotos));
    // One photograph in the trash already: the index exists and must stay readable.
    const json first =
        json::parse(world.run("move_images_to_trash", ids_args({world.ids[0]})), nullptr, false);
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
    const json answer =
        json::parse(call(*running.page, "move_images_to_trash", ids_args(rest)), nullptr, false);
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
        call(*running.page, "move_images_to_trash", ids_args(world.ids)), nullptr, false);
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
