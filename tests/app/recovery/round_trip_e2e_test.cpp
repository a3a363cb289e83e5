// A recovery bundle's whole road through the real program: edits saved from the UI, the bundle
// written by create_recovery_bundle, restored by "tervix recovery restore" into the empty
// application-data folder of a fresh home, and the program started there reading the saved edit
// and finding its baked raster; a restore stopped half way, refused until it is run again.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <fmt/core.h>

#include "recovery/bundle_fixtures.h"
#include "support/nlohmann.h"
#include "support/program_page.h"
#include "support/run_shell.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "tervix-ipc/client.h"

namespace {

namespace fs = std::filesystem;
namespace ts = tervix::test_support;
using nlohmann::json;
using namespace std::chrono_literals;

// Takes an edit through the real program from save to bundle to restore to a second start, and
// checks what a half-finished restore does to the program. Calls to the running program go through
// its page and answer with text, where a leading "ERR" marks a failure; restores go through the
// shell. Each program is quit before its folder is changed or another one is started. The two
// homes share no folder, so whatever the second program finds has come through the bundle.
TEST(RecoveryRoundTrip, ABundleMadeFromTheProgramRestoresAWorkingAppDataFolder) {
    ts::BundleWorld world("home/data/com.zorvane.tervix");
    const fs::path home = world.dir / "home";
    // The edit points at a baked raster by its id. The same id is looked for twice after the
    // restore, as a file name and inside the loaded edit.
    const std::string saved = ts::graph_text(ts::baked_mask_node(ts::kBakedId));
    {
        auto running = ts::start_program(TERVIX_EXE, home);
        ASSERT_TRUE(running.page);
        // The edit travels as text inside the JSON arguments. It is saved before the bundle is
        // made, as the bundle is what has to carry it.
        const json save = {
            {"imageId", "img_2"}, {"data", saved}, {"revision", 1}, {"edited", true}};
        EXPECT_FALSE(ts::call(*running.page, "save_ui_graph", save.dump(), ts::kHangLimit)
                         .starts_with("ERR"));
        // world.data is the running program's own application-data folder, so this bundle would
        // lie inside the very folder it is meant to save.
        const std::string inside =
            ts::call(*running.page, "create_recovery_bundle",
                     json{{"dest", world.data / "B"}}.dump(), ts::kHangLimit);
        EXPECT_EQ(inside, "ERR Choose a recovery destination outside app data");
        const std::string answer = ts::call(*running.page, "create_recovery_bundle",
                                            json{{"dest", world.out / "B"}}.dump(), ts::kHangLimit);
        ASSERT_FALSE(answer.starts_with("ERR")) << answer;
        const json summary = json::parse(answer);
        EXPECT_EQ(summary["complete"], true) << answer;
        EXPECT_EQ(summary["images"], 3);
        EXPECT_EQ(summary["graphs"], 3);
        EXPECT_EQ(summary["required_inputs"], 1);
        // The same destination once more: it is refused because the first bundle is there.
        const std::string again = ts::call(*running.page, "create_recovery_bundle",
                                           json{{"dest", world.out / "B"}}.dump(), ts::kHangLimit);
        EXPECT_EQ(again,
                  "ERR already exists; choose a new bundle name: " + (world.out / "B").string());
        // Coming after the refused second attempt, this also shows that the first bundle was left
        // whole.
        const std::string verified =
            ts::call(*running.page, "verify_recovery_bundle",
                     json{{"path", world.out / "B"}}.dump(), ts::kHangLimit);
        EXPECT_EQ(json::parse(verified)["complete"], true) << verified;
        ts::quit_program(running);
    }

    const fs::path fresh = world.dir / "fresh";
    // The same place below the home as in the first world, which is where a program started on
    // `fresh` looks for its data.
    const fs::path target = fresh / "data" / "com.zorvane.tervix";
    // Restore is given a folder that exists and is empty.
    fs::create_directories(target);
    const auto restored = ts::run_shell(fmt::format("'{}' recovery restore '{}' '{}'", TERVIX_EXE,
                                                    (world.out / "B").string(), target.string()));
    ASSERT_EQ(restored.code, 0) << restored.output;
    // The file name is the id in sixteen hex digits: 0xff becomes 00000000000000ff.
    EXPECT_TRUE(fs::exists(target / "vision" / "smartinputs" / "00000000000000ff.png"));

    auto running = ts::start_program(TERVIX_EXE, fresh);
    ASSERT_TRUE(running.page);
    const std::string loaded =
        ts::call(*running.page, "load_ui_graph", json{{"imageId", "img_2"}}.dump(), ts::kHangLimit);
    // A failure prints the first 300 characters, enough to see the status without the whole edit.
    EXPECT_TRUE(loaded.starts_with(R"({"status":"ready")")) << loaded.substr(0, 300);
    EXPECT_NE(loaded.find("baked:00000000000000ff"), std::string::npos) << loaded.substr(0, 300);
    ts::quit_program(running);
}

// A restore killed with half the files copied leaves its folder marked unfinished: the program
// started on it refuses its catalog with the way to retry, and once the folder is emptied and the
// restore run again, the program opens it.
TEST(RecoveryRoundTrip, ARestoreStoppedHalfWayIsRefusedUntilItIsRunAgain) {
    ts::BundleWorld world;
    const fs::path bundle = world.out / "B";
    ASSERT_TRUE(world.create(bundle));
    const fs::path fresh = world.dir / "fresh";
    const fs::path target = fresh / "data" / "com.zorvane.tervix";
    fs::create_directories(target);
    // Used twice, with the variable in front for the killed run and as it stands for the retry.
    // Standard error is joined to the output so that a failing check can show it.
    const std::string restore = fmt::format("'{}' recovery restore '{}' '{}' 2>&1", TERVIX_EXE,
                                            bundle.string(), target.string());
    const auto killed = ts::run_shell("TERVIX_TEST_KILL_AT=restore-copied " + restore);
    ASSERT_NE(killed.code, 0) << killed.output;
    ASSERT_TRUE(fs::exists(target / "catalog.sqlite"));
    // This file is what tells a half-filled folder from a finished one; a restore that reaches its
    // end leaves none, as checked further down.
    ASSERT_TRUE(fs::exists(target / "restore-unfinished.txt"));

    // The program is started without being told of the bundle, so the bundle's path in this text
    // has to come from what the killed restore left in the folder. That path has its links
    // resolved, while the target is written as it was given.
    const std::string refusal = fmt::format(
        "ERR {0} holds a recovery restore that did not finish, so its catalog and edits are "
        "incomplete. Empty that folder, then run the restore again: tervix recovery restore "
        "\"{1}\" \"{0}\"",
        target.string(), fs::canonical(bundle).string());
    {
        // The program itself still starts and shows its page; it is the calls needing the catalog
        // that answer with the refusal.
        auto running = ts::start_program(TERVIX_EXE, fresh);
        ASSERT_TRUE(running.page);
        EXPECT_EQ(ts::call(*running.page, "catalog_summary", "{}", ts::kHangLimit), refusal);
        // Opening photographs is refused with the same text, so no new work starts on an
        // incomplete catalog.
        EXPECT_EQ(ts::call(*running.page, "open_folder", json{{"path", world.photos}}.dump(),
                           ts::kHangLimit),
                  refusal);
        ts::quit_program(running);
    }

    // Does what the refusal asks: the folder is emptied but has to exist for the restore.
    fs::remove_all(target);
    fs::create_directories(target);
    const auto restored = ts::run_shell(restore);
    ASSERT_EQ(restored.code, 0) << restored.output;
    EXPECT_FALSE(fs::exists(target / "restore-unfinished.txt"));
    auto running = ts::start_program(TERVIX_EXE, fresh);
    ASSERT_TRUE(running.page);
    // The call that gave the refusal before now has to answer.
    const std::string summary = ts::call(*running.page, "catalog_summary", "{}", ts::kHangLimit);
    EXPECT_FALSE(summary.starts_with("ERR")) << summary;
    ts::quit_program(running);
}

}  // namespace
