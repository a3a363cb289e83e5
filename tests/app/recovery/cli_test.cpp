// The "recovery" console mode of the real program: usage and exit codes, the summary on standard
// output and failures on standard error (scripts tell them apart by an empty standard output),
// and a restore killed half way, which leaves a target the next restore refuses as not empty.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include <fmt/core.h>

#include "bundle_fixtures.h"
#include "support/run_shell.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace ts = tervix::test_support;

// Runs the built program through a shell, as a script would, and checks what comes back. Each test
// hands its words to recovery(), which sends the two streams to files in a scratch folder and
// returns their text with the exit code in a CliRun. In these tests 0 means a complete bundle or a
// finished restore, 1 an incomplete bundle or a refusal, and 2 a wrong form of the command. The
// restore tests share RestoreRoom, whose bundle and target stay the same between calls, so a
// second restore meets whatever the first one left behind.
struct CliRun {
    int code = -1;
    std::string out;
    std::string err;
};

// The program with `words` after "recovery"; its two streams kept apart.
CliRun recovery(const std::string& words, const fs::path& scratch, const std::string& env = "") {
    const fs::path out = scratch / "stdout";
    const fs::path err = scratch / "stderr";
    // The words go in unquoted, so the shell splits them into arguments: "verify /x /y" arrives as
    // three, "" as none. Assignments in `env` stand before the program and so hold for this one
    // run.
    const auto shell = ts::run_shell(fmt::format("{} '{}' recovery {} >'{}' 2>'{}'", env,
                                                 TERVIX_EXE, words, out.string(), err.string()));
    // The files are read into strings before returning, because the next run with the same scratch
    // folder overwrites them.
    return {shell.code, ts::fixture_text(out), ts::fixture_text(err)};
}

// Keeps a path with spaces in it one argument, since recovery() leaves the splitting to the shell.
std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

TEST(RecoveryCli, UsageForEveryOtherFormExitsTwo) {
    ts::TempDir scratch("recovery-cli");
    // The forms miss in different ways: no verb, a capital letter, a path too few, a path too
    // many, an unknown verb.
    for (const char* words : {"", "Verify /x", "verify", "verify /x /y", "restore /x",
                              "restore /x /y /z", "check /x"}) {
        const CliRun run = recovery(words, scratch.path());
        EXPECT_EQ(run.code, 2) << words;
        EXPECT_EQ(run.out, "") << words;
        EXPECT_EQ(run.err,
                  "Usage: tervix-desktop recovery verify BUNDLE | recovery restore BUNDLE "
                  "EMPTY_APP_DATA\n")
            << words;
    }
}

TEST(RecoveryCli, VerifyPrintsTheSummaryAndExitsByCompleteness) {
    ts::BundleWorld world;
    const fs::path bundle = world.out / "B";
    ASSERT_TRUE(world.create(bundle));
    ts::TempDir scratch("recovery-cli");

    const CliRun good = recovery("verify " + quoted(bundle), scratch.path());
    EXPECT_EQ(good.code, 0) << good.err;
    EXPECT_EQ(good.err, "");
    // The beginning and the end are compared as exact text, which fixes field order and
    // indentation there; the counts between them are left open.
    EXPECT_TRUE(good.out.starts_with("{\n  \"path\": \"" + bundle.string() +
                                     "\",\n  "
                                     "\"complete\": true,\n  \"images\": 3,\n"))
        << good.out;
    EXPECT_TRUE(
        good.out.ends_with("  \"problems\": [],\n  \"notes\": [],\n  "
                           "\"missing_originals\": []\n}\n"))
        << good.out;

    // An unlisted file makes the bundle incomplete but is no failure of the command: the code is 1
    // and the summary still goes to standard output, unlike the link below.
    ts::write_fixture(bundle / "graphs" / "stray.json", "{}");
    const CliRun stray = recovery("verify " + quoted(bundle), scratch.path());
    EXPECT_EQ(stray.code, 1);
    EXPECT_NE(stray.out.find("The bundle holds 1 file its manifest does not list: "
                             "graphs/stray.json."),
              std::string::npos)
        << stray.out;
    // Taken away again so that the next refusal can come from the link alone.
    fs::remove(bundle / "graphs" / "stray.json");

    ASSERT_EQ(::symlink("/etc/passwd", (bundle / "presets" / "p").c_str()), 0);
    const CliRun linked = recovery("verify " + quoted(bundle), scratch.path());
    EXPECT_EQ(linked.code, 1);
    EXPECT_EQ(linked.out, "");
    EXPECT_EQ(linked.err, "recovery refuses links and special files: " +
                              (bundle / "presets" / "p").string() + "\n");
    fs::remove(bundle / "presets" / "p");

    // The contents are those that verified with code 0 above, so the name ending in ".partial" is
    // what brings this refusal.
    fs::rename(bundle, world.out / "B.partial");
    const CliRun staging = recovery("verify " + quoted(world.out / "B.partial"), scratch.path());
    EXPECT_EQ(staging.code, 1);
    EXPECT_EQ(staging.err, "Unfinished recovery staging directory\n");
}

// A bundle of the world at out/B, the empty folder E and the words restoring one into the other.
struct RestoreRoom {
    ts::BundleWorld world;
    // Both paths are built from `world`, which therefore has to be declared before them.
    fs::path bundle = world.out / "B";
    fs::path target = world.dir / "E";
    ts::TempDir scratch{"recovery-cli"};
    RestoreRoom() {
        // A constructor cannot use the ASSERT macros, which return from the function; an exception
        // fails the test instead.
        if (!world.create(bundle)) throw std::runtime_error("bundle");
        fs::create_directories(target);
    }
    CliRun restore(const std::string& env = "") const {
        return recovery(fmt::format("restore {} {}", quoted(bundle), quoted(target)),
                        scratch.path(), env);
    }
};

TEST(RecoveryCli, RestoreFillsAnEmptyFolderAndRefusesAFilledOne) {
    const RestoreRoom room;
    const fs::path& target = room.target;
    const CliRun restored = room.restore();
    EXPECT_EQ(restored.code, 0) << restored.err;
    // The summary gives the path with links resolved, so the expected text is made canonical too,
    // in case the temporary folder is reached through a link.
    EXPECT_TRUE(restored.out.starts_with("{\n  \"path\": \"" + fs::canonical(target).string()))
        << restored.out;
    EXPECT_TRUE(fs::exists(target / "vision" / "smartinputs" / "00000000000000ff.png"));
    const CliRun again = room.restore();
    EXPECT_EQ(again.code, 1);
    EXPECT_EQ(again.out, "");
    EXPECT_EQ(again.err, "Restore requires an empty app-data directory\n");
}

TEST(RecoveryFaults, KilledWithHalfTheFilesCopiedLeavesATargetTheNextRestoreRefuses) {
    const RestoreRoom room;
    const fs::path& target = room.target;
    const CliRun killed = room.restore("TERVIX_TEST_KILL_AT=restore-copied");
    // Just "not zero" is asked, because the number reported for a killed process is up to the
    // shell.
    EXPECT_NE(killed.code, 0);
    EXPECT_EQ(killed.out, "");
    // Partly filled: the first half of the five entries, nothing of the second.
    EXPECT_TRUE(fs::exists(target / "catalog.sqlite"));
    EXPECT_TRUE(fs::exists(target / "graphs" / "img_0.json"));
    EXPECT_FALSE(fs::exists(target / "presets"));
    EXPECT_FALSE(fs::exists(target / "vision"));
    // Run without the variable, so it is the half-filled folder that causes the refusal.
    const CliRun again = room.restore();
    EXPECT_EQ(again.code, 1);
    EXPECT_EQ(again.err, "Restore requires an empty app-data directory\n");
    // The bundle itself is untouched and still verifies.
    EXPECT_EQ(recovery("verify " + quoted(room.bundle), room.scratch.path()).code, 0);
}

}  // namespace
