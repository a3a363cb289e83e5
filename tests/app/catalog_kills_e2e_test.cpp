// Kills of the real program at every named step of catalog create, move, restore and approve, and
// at random moments of a move and a restore, after which the next start finds an intact catalog
// and every file kept.
#include "app/catalog_files_e2e_fixture.h"
#include "support/wait.h"

namespace catalog_kills_e2e_test {
namespace {

using namespace tervix::catalog_files_e2e;

// After a kill: the next start opens the active catalog, which passes integrity_check and holds
// one of the expected row signatures; the app-data files parse.
void expect_intact_after_restart(const fs::path& home, const std::vector<std::string>& allowed) {
    const fs::path data = data_folder(home);
    auto running = start_program(home);
    ASSERT_TRUE(running.page);
    // Killed between the two renames of a restore, the verified copy has taken the catalog's
    // name at the start: nobody renames files by hand.
    const std::string info = call(*running.page, "catalog_info");
    EXPECT_EQ(info.find("a restore that did not finish left"), std::string::npos) << info;
    const auto parsed = json::parse(info, nullptr, false);
    ASSERT_TRUE(parsed.is_object()) << info;
    quit_program(running);
    const fs::path active = parsed["path"].get<std::string>();
    EXPECT_EQ(tervix::test_support::sqlite_query_text(active, "PRAGMA integrity_check"), "ok")
        << active;
    const std::string signature = rows_signature(active);
    EXPECT_NE(std::find(allowed.begin(), allowed.end(), signature), allowed.end())
        << active << " holds " << signature;
    EXPECT_TRUE(json::accept(read_all(data / "recent-catalogs.json")));
    if (fs::exists(data / "catalog-upgrade-policy.json")) {
        EXPECT_TRUE(json::accept(read_all(data / "catalog-upgrade-policy.json")));
    }
    EXPECT_FALSE(read_all(data / "active-catalog.txt").empty());
}

// The row signatures of every catalog-like file in `folder` (nothing may be lost).
std::vector<std::string> signatures_in(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& name : names_in(folder)) {
        if (name.ends_with("-wal") || name.ends_with("-shm")) continue;
        const std::string signature = rows_signature(folder / name);
        if (signature != "<unreadable>") found.push_back(signature);
    }
    std::sort(found.begin(), found.end());
    return found;
}

struct KillCase {
    std::string step;
    std::string command;
};

TEST(CatalogFilesEndToEnd, AKillAtEveryNamedStepLeavesAnIntactCatalogAndEveryFile) {
    const KillCase cases[] = {
        {"create-empty-file", "create_catalog"},
        {"create-schema", "create_catalog"},
        {"switch-pointer", "create_catalog"},
        {"move-copying", "move_catalog"},
        {"move-verifying", "move_catalog"},
        {"move-copied", "move_catalog"},
        {"move-switched", "move_catalog"},
        {"restore-copied", "restore_catalog"},
        {"restore-set-aside", "restore_catalog"},
        {"approve-snapshot", "catalog_upgrade_approve"},
        {"policy-written", "set_catalog_upgrade_policy"},
    };
    for (const KillCase& kill : cases) {
        SCOPED_TRACE(kill.step);
        const TempDir home("catalog-kill-home");
        const TempDir work("catalog-kill");
        const fs::path data = data_folder(home.path());
        fs::create_directories(data);
        const fs::path c = work / "c.sqlite";
        const fs::path copy = work / "copy.sqlite";
        make_catalog(c, 300, 30, 4);
        make_catalog(copy, 120);
        if (kill.step == "approve-snapshot") {
            ASSERT_EQ(tervix::test_support::sqlite_exec(
                          c, "DROP TABLE decoded_dims; PRAGMA user_version=17"),
                      "");
        }
        { std::ofstream(data / "active-catalog.txt") << c.string(); }
        const std::vector<std::string> before = signatures_in(work.path());
        const std::string old_rows = rows_signature(c);
        const std::string copy_rows = rows_signature(copy);
        json args;
        if (kill.command == "create_catalog") args = {{"path", (work / "n.sqlite").string()}};
        if (kill.command == "move_catalog") args = {{"dest", (work / "m.sqlite").string()}};
        if (kill.command == "restore_catalog") args = {{"source", copy.string()}};
        if (kill.command == "catalog_upgrade_approve") {
            args = {{"path", c.string()}, {"backup", true}};
        }
        if (kill.command == "set_catalog_upgrade_policy") args = {{"alwaysBackup", true}};

        auto running = start_program(home.path(), {{"TERVIX_TEST_KILL_AT", kill.step}});
        ASSERT_TRUE(running.page);
        (void)call(*running.page, kill.command, args);
        auto report = running.program->wait_exit(tervix::test_support::kHangLimit);
        ASSERT_TRUE(report) << "the program did not stop at the step";
        EXPECT_EQ(report->code, 128 + SIGKILL);

        if (kill.step == "approve-snapshot") {
            // The gate still holds the catalog back: approve again, then it opens.
            auto again = start_program(home.path());
            ASSERT_TRUE(again.page);
            ASSERT_TRUE(json::accept(call(*again.page, "catalog_upgrade_approve",
                                          {{"path", c.string()}, {"backup", false}})));
            quit_program(again);
        }
        expect_intact_after_restart(home.path(), {old_rows, copy_rows, "0:0.0"});
        // Every signature there was before is still somewhere in the folder.
        const std::vector<std::string> after = signatures_in(work.path());
        for (const std::string& signature : before) {
            EXPECT_NE(std::find(after.begin(), after.end(), signature), after.end()) << signature;
        }
        // The program's own unfinished copies are gone after the restart.
        EXPECT_FALSE(fs::exists(work / "m.sqlite.partial"));
        EXPECT_FALSE(fs::exists(work / "m.sqlite.moving"));
        EXPECT_FALSE(fs::exists(work / "c.sqlite.restoring"));
    }
}

// Killed while its copy is open for verification, a move leaves nothing under the destination's
// name: the next start removes the unverified copy, and the same move goes through.
TEST(CatalogFilesEndToEnd, AMoveKilledWhileItsCopyIsVerifiedDoesNotBlockTheNextMove) {
    const TempDir home("catalog-kill-verify-home");
    const TempDir work("catalog-kill-verify");
    fs::create_directories(data_folder(home.path()));
    const fs::path c = work / "c.sqlite";
    const fs::path m = work / "m.sqlite";
    make_catalog(c, 300, 30, 4);
    { std::ofstream(data_folder(home.path()) / "active-catalog.txt") << c.string(); }
    const std::string rows = rows_signature(c);

    auto running = start_program(home.path(), {{"TERVIX_TEST_KILL_AT", "move-verifying"}});
    ASSERT_TRUE(running.page);
    (void)call(*running.page, "move_catalog", {{"dest", m.string()}});
    auto report = running.program->wait_exit(tervix::test_support::kHangLimit);
    ASSERT_TRUE(report) << "the program did not stop at the step";
    EXPECT_EQ(report->code, 128 + SIGKILL);
    EXPECT_FALSE(fs::exists(m));

    auto again = start_program(home.path());
    ASSERT_TRUE(again.page);
    for (const std::string& name : names_in(work.path())) {
        EXPECT_FALSE(name.starts_with("m.sqlite")) << name;
    }
    const json moved = json::parse(call(*again.page, "move_catalog", {{"dest", m.string()}}),
                                   nullptr, false);
    quit_program(again);
    ASSERT_TRUE(moved.is_object()) << moved.dump();
    EXPECT_EQ(moved["path"], m.string());
    EXPECT_EQ(rows_signature(m), rows);
    EXPECT_EQ(tervix::test_support::sqlite_query_text(m, "PRAGMA integrity_check"), "ok");
}

// TERVIX_TEST_LARGE_CATALOG=1 runs the same rounds on a 100,000-photograph catalog with 10,000
// thumbnails of 30 KB (about 330 MB) and a wider kill window; the default keeps the suite short.
TEST(CatalogFilesEndToEnd, KillsAtRandomMomentsOfMovesAndRestoresLoseNothing) {
    const char* large_value = std::getenv("TERVIX_TEST_LARGE_CATALOG");
    const bool large = large_value != nullptr && std::string_view(large_value) == "1";
    const int images = large ? 100000 : 20000;
    const int thumbs = large ? 10000 : 1000;
    const unsigned window_ms = large ? 12000 : 1500;
    std::mt19937 random(20261217);
    for (int round = 0; round < 6; ++round) {
        const bool restoring = round % 2 == 1;
        SCOPED_TRACE(fmt::format("round {} ({})", round, restoring ? "restore" : "move"));
        const TempDir home("catalog-random-kill-home");
        const TempDir work("catalog-random-kill");
        const fs::path data = data_folder(home.path());
        fs::create_directories(data);
        const fs::path c = work / "c.sqlite";
        const fs::path copy = work / "copy.sqlite";
        make_catalog(c, images, thumbs);
        if (restoring) make_catalog(copy, images * 3 / 4, thumbs);
        { std::ofstream(data / "active-catalog.txt") << c.string(); }
        const std::vector<std::string> before = signatures_in(work.path());
        const std::string old_rows = rows_signature(c);
        const std::string copy_rows = restoring ? rows_signature(copy) : old_rows;
        auto running = start_program(home.path());
        ASSERT_TRUE(running.page);
        ASSERT_TRUE(json::accept(call(*running.page, "catalog_info")));
        const json args = restoring ? json{{"source", copy.string()}}
                                    : json{{"dest", (work / "m.sqlite").string()}};
        ASSERT_TRUE(
            running.page->send(restoring ? "restore_catalog" : "move_catalog", args.dump()));
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % window_ms));
        running.program->kill();
        running.page.reset();
        expect_intact_after_restart(home.path(), {old_rows, copy_rows});
        const std::vector<std::string> after = signatures_in(work.path());
        for (const std::string& signature : before) {
            EXPECT_NE(std::find(after.begin(), after.end(), signature), after.end()) << signature;
        }
        EXPECT_FALSE(fs::exists(work / "m.sqlite.partial"));
        EXPECT_FALSE(fs::exists(work / "c.sqlite.restoring"));
    }
}

}  // namespace
}  // namespace catalog_kills_e2e_test
