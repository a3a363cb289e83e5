// Recovery bundles under faults, through the real program and the fault harness: killed once the
// staging folder is complete but before it takes the bundle's name (the next start removes it), a
// destination on a full disk and a read-only destination folder; and, in process, an original
// appended to while it is hashed. After each, the live catalog passes its integrity check with its
// rows unchanged and the saved graphs hold their bytes; no bundle ever stands under its final name
// half made.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "app/recovery/verify.h"
#include "catalog/catalog.h"
#include "recovery/bundle_fixtures.h"
#include "support/fault_run.h"
#include "support/nlohmann.h"
#include "support/sqlite_file.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "tervix-ipc/client.h"

namespace {

namespace fs = std::filesystem;
namespace ts = tervix::test_support;
using nlohmann::json;
using namespace std::chrono_literals;

std::string call(tervix::ipc::PageClient& page, std::string_view command,
                 const json& args = json::object()) {
    return ts::call(page, command, args.dump(), ts::kHangLimit);
}

// A catalog of 200 photographs as the active catalog of `home`, two saved graphs, and the
// destination folder D.
struct World {
    ts::TempDir dir{"recovery-faults"};
    fs::path home = dir / "home";
    fs::path data = home / "data" / "com.zorvane.tervix";
    fs::path catalog = data / "catalog.sqlite";
    fs::path d = dir / "D";

    World() {
        fs::create_directories(data);
        fs::create_directories(d);
        EXPECT_TRUE(tervix::catalog::Catalog::open(catalog));
        EXPECT_EQ(ts::sqlite_exec(catalog, ts::catalog_fill_sql(200, 20, 8 * 1024)), "");
        ts::write_fixture(data / "graphs" / "img_000001.json",
                          ts::graph_text(R"({"id":"e","type":"tervix.exposure","params":{}})"));
        ts::write_fixture(data / "graphs" / "img_000002.json", ts::graph_text(""));
    }
    std::string graphs() const {
        return ts::fixture_text(data / "graphs" / "img_000001.json") + "|" +
               ts::fixture_text(data / "graphs" / "img_000002.json");
    }
    void expect_sound(const std::string& rows, const std::string& graphs_before) const {
        EXPECT_EQ(ts::catalog_integrity(catalog), "ok");
        EXPECT_EQ(ts::catalog_rows(catalog), rows);
        EXPECT_EQ(graphs(), graphs_before);
    }
};

TEST(RecoveryFaults, KilledBeforeTheStagingFolderIsNamedLeavesNoBundle) {
    World world;
    const std::string rows = ts::catalog_rows(world.catalog);
    const std::string graphs = world.graphs();
    ts::FaultPlan plan;
    plan.kill_at = "bundle-staged";
    auto running = ts::start_under(plan, TERVIX_EXE, world.home);
    ASSERT_TRUE(running.page);
    const std::string answer =
        call(*running.page, "create_recovery_bundle", {{"dest", world.d / "B"}});
    EXPECT_EQ(ts::expect_killed(running, answer), "");
    world.expect_sound(rows, graphs);
    const std::vector<std::string> left = ts::names_in(world.d);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left[0].starts_with("B.") && left[0].ends_with(".partial")) << left[0];
    // The staging folder is complete, but never a bundle.
    EXPECT_TRUE(fs::exists(world.d / left[0] / "manifest.json"));
    EXPECT_EQ(tervix::app::recovery::verify_recovery_bundle_impl(world.d / left[0]).error(),
              "Unfinished recovery staging directory");

    // The next start removes the staging folder; a bundle of the same name is then made.
    running = ts::start_program(TERVIX_EXE, world.home);
    ASSERT_TRUE(running.page);
    EXPECT_TRUE(ts::names_in(world.d).empty());
    const std::string made =
        call(*running.page, "create_recovery_bundle", {{"dest", world.d / "B"}});
    EXPECT_FALSE(made.starts_with("ERR")) << made;
    ts::quit_program(running);
    EXPECT_EQ(ts::names_in(world.d), std::vector<std::string>{"B"});
    world.expect_sound(rows, graphs);
}

TEST(RecoveryFaults, ADestinationOnAFullDiskFailsNamingTheStagingFolder) {
    if (auto why = ts::mount_namespace_unavailable()) GTEST_SKIP() << *why;
    World world;
    const std::string rows = ts::catalog_rows(world.catalog);
    const std::string graphs = world.graphs();
    ts::FaultPlan plan;
    plan.room = ts::FaultRoom::FullCatalogDisk;
    plan.folder = world.d;
    plan.tmpfs_bytes = 8 * 1024 * 1024;
    plan.free_bytes = 16 * 1024;
    auto running = ts::start_under(plan, TERVIX_EXE, world.home);
    ASSERT_TRUE(running.page);
    const std::string answer =
        call(*running.page, "create_recovery_bundle", {{"dest", world.d / "B"}});
    ts::quit_program(running);
    EXPECT_TRUE(answer.starts_with("ERR ")) << answer;
    EXPECT_NE(
        answer.find(". The unfinished staging folder is left at " + (world.d / "B.").string()),
        std::string::npos)
        << answer;
    EXPECT_TRUE(answer.ends_with(".partial")) << answer;
    world.expect_sound(rows, graphs);
    for (const std::string& name : ts::names_in(world.d)) {
        EXPECT_TRUE(name.ends_with(".partial")) << name;
    }
    // The next start removes the staging folder the failure left.
    running = ts::start_program(TERVIX_EXE, world.home);
    ASSERT_TRUE(running.page);
    ts::quit_program(running);
    EXPECT_TRUE(ts::names_in(world.d).empty());
}

TEST(RecoveryFaults, AReadOnlyDestinationFolderFailsWithTheSystemsText) {
    if (auto why = ts::mount_namespace_unavailable()) GTEST_SKIP() << *why;
    World world;
    const std::string rows = ts::catalog_rows(world.catalog);
    const std::string graphs = world.graphs();
    ts::FaultPlan plan;
    plan.room = ts::FaultRoom::ReadOnlyFolder;
    plan.folder = world.d;
    auto running = ts::start_under(plan, TERVIX_EXE, world.home);
    ASSERT_TRUE(running.page);
    const std::string answer =
        call(*running.page, "create_recovery_bundle", {{"dest", world.d / "B"}});
    ts::quit_program(running);
    EXPECT_TRUE(answer.starts_with("ERR Read-only file system: " + (world.d / "B.").string()))
        << answer;
    EXPECT_TRUE(ts::names_in(world.d).empty());
    world.expect_sound(rows, graphs);
}

TEST(RecoveryFaults, AnOriginalAppendedToWhileItIsHashedIsRecordedWithAnError) {
    ts::BundleWorld world;
    const fs::path growing = world.originals[1];
    std::expected<tervix::app::RecoverySummary, std::string> made;
    {
        ts::GrowingFile appended(growing);
        made = world.create(world.out / "B");
    }
    ASSERT_TRUE(made) << made.error();
    EXPECT_FALSE(made->complete);
    auto manifest = tervix::app::recovery::read_bundle_manifest(world.out / "B");
    ASSERT_TRUE(manifest) << manifest.error();
    bool seen = false;
    for (const auto& asset : manifest->assets) {
        if (asset.path != growing.string()) continue;
        seen = true;
        EXPECT_FALSE(asset.sha256);
        EXPECT_FALSE(asset.bytes);
        EXPECT_EQ(asset.error, "changed while checksumming; try again once it finishes writing: " +
                                   growing.string());
    }
    EXPECT_TRUE(seen);
    EXPECT_EQ(ts::catalog_integrity(world.catalog), "ok");
}

}  // namespace
