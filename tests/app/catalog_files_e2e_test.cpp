// Catalog files through the real program (browser mode, a fresh HOME, driven with the tervix-ipc
// client; sqlite3 to inspect the files): create, open with the upgrade gate and its snapshot,
// move with progress and cancel, restore, a queued command refused after a switch, the recent
// list, the pickers through the page's dialog, reveal through a recording opener, and kills at
// every named step of create, move, restore and approve (and at random moments of a move and a
// restore) after which the next start finds an intact catalog and every file kept.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "catalog/catalog.h"
#include "support/program_page.h"
#include "support/sqlite_file.h"
#include "support/temp_dir.h"
#include "tervix-ipc/client.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tervix::ipc::PageClient;
using tervix::test_support::names_in;
using tervix::test_support::quit_program;
using tervix::test_support::RunningProgram;
using tervix::test_support::TempDir;
using namespace std::chrono_literals;

using Env = std::vector<std::pair<std::string, std::string>>;

RunningProgram start_program(const fs::path& home, Env env = {}) {
    return tervix::test_support::start_program(TERVIX_EXE, home, std::move(env));
}

std::string call(PageClient& page, std::string_view command, const json& args = json::object()) {
    return tervix::test_support::call(page, command, args.dump(), 60s);
}

fs::path data_folder(const fs::path& home) {
    return home / "data" / "com.zorvane.tervix";
}

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A closed catalog with `images` photographs in one folder and `thumb_kib` KiB of thumbnail data
// on each of the first `thumbs` of them.
void make_catalog(const fs::path& file, int images, int thumbs = 0, int thumb_kib = 30) {
    fs::create_directories(file.parent_path());
    {
        auto opened = tervix::catalog::Catalog::open(file);
        ASSERT_TRUE(opened);
    }
    ASSERT_EQ(tervix::test_support::sqlite_exec(
                  file, tervix::test_support::catalog_fill_sql(images, thumbs, thumb_kib * 1024)),
              "");
}

std::string rows_signature(const fs::path& file) {
    return tervix::test_support::sqlite_query_text(
        file, "SELECT count(*) || ':' || total(rating) FROM images");
}

std::string error_of(const std::string& answer) {
    return answer.starts_with("ERR ") ? answer.substr(4) : "<not an error: " + answer + ">";
}

TEST(CatalogFilesEndToEnd, CreateOpenWithTheUpgradeGateMoveAndRestore) {
    const TempDir home("catalog-e2e-home");
    const TempDir work("catalog-e2e-files");
    const fs::path data = data_folder(home.path());
    const fs::path c = work / "D" / "c.sqlite";
    fs::create_directories(c.parent_path());

    auto running = start_program(home.path());
    ASSERT_TRUE(running.page);
    PageClient& page = *running.page;

    // Create: zero counts, the whole file irreplaceable, pointer and recent list name it.
    const std::string created = call(page, "create_catalog", {{"path", c.string()}});
    const auto info = json::parse(created, nullptr, false);
    ASSERT_TRUE(info.is_object()) << created;
    EXPECT_EQ(info["path"], c.string());
    for (const char* key : {"images", "folders", "collections", "hidden", "thumbnails"}) {
        EXPECT_EQ(info[key], 0) << key;
    }
    const long long bytes =
        std::stoll(tervix::test_support::sqlite_query_text(c, "PRAGMA page_size")) *
        std::stoll(tervix::test_support::sqlite_query_text(c, "PRAGMA page_count"));
    EXPECT_EQ(info["total_bytes"], bytes);
    EXPECT_EQ(info["irreplaceable_bytes"], bytes);
    EXPECT_EQ(read_all(data / "active-catalog.txt"), c.string());
    EXPECT_EQ(json::parse(read_all(data / "recent-catalogs.json"))[0], c.string());
    EXPECT_EQ(error_of(call(page, "create_catalog", {{"path", c.string()}})),
              c.string() + ": File exists; choose a new catalog name");
    { std::ofstream(work / "D" / "e.sqlite"); }
    ASSERT_TRUE(
        json::accept(call(page, "create_catalog", {{"path", (work / "D" / "e.sqlite").string()}})));
    bool failed_kept = false;
    for (const auto& name : names_in(work / "D")) {
        if (name.starts_with("e.sqlite.failed-")) failed_kept = true;
    }
    EXPECT_TRUE(failed_kept);

    // Settings live in their catalog: e's text is not c's, and comes back byte for byte.
    const std::string text = "not JSON: \"quoted\", \xC3\xBC and a\nnew line";
    EXPECT_EQ(call(page, "load_ui_settings"), "\"{}\"");
    EXPECT_EQ(call(page, "save_ui_settings", {{"json", text}}), "null");
    EXPECT_EQ(call(page, "load_ui_settings"), json(text).dump());
    ASSERT_TRUE(json::accept(call(page, "open_catalog", {{"path", c.string()}})));
    EXPECT_EQ(call(page, "load_ui_settings"), "\"{}\"");
    EXPECT_EQ(call(page, "load_export_presets"), "\"[]\"");
    ASSERT_TRUE(
        json::accept(call(page, "open_catalog", {{"path", (work / "D" / "e.sqlite").string()}})));
    EXPECT_EQ(call(page, "load_ui_settings"), json(text).dump());
    quit_program(running);

    // The catalog taken back to schema 17, with rows.
    ASSERT_EQ(
        tervix::test_support::sqlite_exec(
            c,
            "INSERT INTO folders(id, path) VALUES (1, '/p');"
            "INSERT INTO images(id, path, file_name, extension, folder_id, rating, added_at) "
            "VALUES ('img_1', '/p/a.jpg', 'a.jpg', 'jpg', 1, 4, 1), "
            "('img_2', '/p/b.jpg', 'b.jpg', 'jpg', 1, 2, 1);"
            "DROP TABLE decoded_dims; PRAGMA user_version=17; PRAGMA wal_checkpoint(TRUNCATE);"),
        "");
    const std::string old_bytes = read_all(c);
    running = start_program(home.path());
    ASSERT_TRUE(running.page);
    PageClient& again = *running.page;
    EXPECT_EQ(error_of(call(again, "open_catalog", {{"path", c.string()}})),
              fmt::format("upgrade-pending:{{\"app_version\":\"26.7.0\",\"from\":17,\"path\":{},"
                          "\"to\":18}}",
                          json(c.string()).dump()));
    EXPECT_EQ(read_all(c), old_bytes);
    EXPECT_EQ(read_all(data / "active-catalog.txt"), (work / "D" / "e.sqlite").string());

    // Make c.sqlite the active catalog (the pointer), then ask the gate.
    quit_program(running);
    { std::ofstream(data / "active-catalog.txt", std::ios::trunc) << c.string(); }
    running = start_program(home.path());
    ASSERT_TRUE(running.page);
    PageClient& gate = *running.page;
    EXPECT_EQ(call(gate, "catalog_upgrade_check"),
              fmt::format("{{\"path\":{},\"from\":17,\"to\":18,\"app_version\":\"26.7.0\"}}",
                          json(c.string()).dump()));
    const std::string approved =
        call(gate, "catalog_upgrade_approve", {{"path", c.string()}, {"backup", true}});
    const auto backup = json::parse(approved, nullptr, false);
    ASSERT_TRUE(backup.is_object()) << approved;
    const fs::path snapshot = work / "D" / "c.sqlite.before-26.7.0.sqlite";
    EXPECT_EQ(backup["path"], snapshot.string());
    EXPECT_EQ(backup["images"], 2);
    EXPECT_EQ(backup["folders"], 1);
    EXPECT_EQ(tervix::test_support::sqlite_query_text(snapshot, "PRAGMA user_version"), "17");
    EXPECT_EQ(tervix::test_support::sqlite_query_text(c, "PRAGMA user_version"), "18");
    EXPECT_EQ(rows_signature(c), rows_signature(snapshot));
    EXPECT_EQ(call(gate, "catalog_upgrade_check"), "null");
    EXPECT_EQ(call(gate, "set_catalog_upgrade_policy", {{"alwaysBackup", true}}), "null");
    EXPECT_EQ(read_all(data / "catalog-upgrade-policy.json"), "{\"always_backup\":true}");
    EXPECT_EQ(call(gate, "catalog_upgrade_policy"), "true");
    const std::string console = read_all(data / "tervix-console.log");
    EXPECT_NE(console.find("boot: catalog update check answered Ok(Some((17, 18))) in "),
              std::string::npos);
    EXPECT_NE(console.find("boot: catalog update backed up and approved in "), std::string::npos);

    // Move: progress events, the old file kept as ".moved-<s>", an intact copy.
    const fs::path moved_to = work / "M" / "c2.sqlite";
    const std::string moved = call(gate, "move_catalog", {{"dest", moved_to.string()}});
    ASSERT_TRUE(json::accept(moved)) << moved;
    EXPECT_EQ(json::parse(moved)["path"], moved_to.string());
    auto progress = gate.wait_event("tervix:progress", 5s);
    ASSERT_TRUE(progress) << progress.error();
    const auto payload = json::parse(progress->payload);
    EXPECT_EQ(payload["op"], "move");
    EXPECT_TRUE(payload["id"].get<std::string>().starts_with("move-"));
    EXPECT_EQ(tervix::test_support::sqlite_query_text(moved_to, "PRAGMA integrity_check"), "ok");
    bool old_kept = false;
    for (const auto& name : names_in(work / "D")) {
        if (name.starts_with("c.sqlite.moved-")) {
            old_kept = true;
            EXPECT_EQ(rows_signature(work / "D" / name), rows_signature(moved_to));
        }
    }
    EXPECT_TRUE(old_kept);
    EXPECT_EQ(error_of(call(gate, "move_catalog", {{"dest", snapshot.string()}})),
              snapshot.string() + " already exists; a backup never writes over a file");

    // Restore from the snapshot: the previous file kept as ".replaced-<s>".
    const std::string restored = call(gate, "restore_catalog", {{"source", snapshot.string()}});
    const auto restore = json::parse(restored, nullptr, false);
    ASSERT_TRUE(restore.is_object()) << restored;
    EXPECT_TRUE(
        restore["replaced"].get<std::string>().starts_with(moved_to.string() + ".replaced-"));
    EXPECT_EQ(restore["schema"], 17);
    EXPECT_EQ(restore["current_schema"], 18);
    EXPECT_EQ(error_of(call(gate, "restore_catalog", {{"source", moved_to.string()}})),
              "That is the catalog itself; choose a copy to restore.");
    // The restored copy is at 17 again, and its approval was withdrawn: it waits at the gate.
    EXPECT_TRUE(error_of(call(gate, "catalog_info")).starts_with("upgrade-pending:{"));
    quit_program(running);
}

TEST(CatalogFilesEndToEnd, CancelAndASwitchWhileQueuedLeaveThePointerAndRefuseTheQueuedWork) {
    const TempDir home("catalog-e2e-cancel-home");
    const TempDir work("catalog-e2e-cancel");
    const fs::path data = data_folder(home.path());
    const fs::path c = work / "c.sqlite";
    make_catalog(c, 20000, 2000);
    fs::create_directories(data);
    { std::ofstream(data / "active-catalog.txt") << c.string(); }
    fs::create_directories(work / "photos");
    auto running = start_program(home.path());
    ASSERT_TRUE(running.page);
    PageClient& page = *running.page;
    ASSERT_TRUE(json::accept(call(page, "catalog_info")));

    // Cancelled at its first progress report: nothing switched.
    auto sent = page.send("move_catalog", json{{"dest", (work / "x.sqlite").string()}}.dump());
    ASSERT_TRUE(sent);
    auto progress = page.wait_event("tervix:progress", 20s);
    ASSERT_TRUE(progress) << progress.error();
    const std::string token = json::parse(progress->payload)["id"];
    EXPECT_EQ(call(page, "cancel_operation", {{"id", token}}), "null");
    auto canceled = page.wait_answer(*sent, 60s);
    ASSERT_TRUE(canceled);
    ASSERT_FALSE(canceled->ok) << canceled->json;
    EXPECT_TRUE(canceled->error.starts_with("canceled; ")) << canceled->error;
    EXPECT_EQ(read_all(data / "active-catalog.txt"), c.string());

    // A folder opened while a move holds the lock was queued against the old catalog.
    sent = page.send("move_catalog", json{{"dest", (work / "y.sqlite").string()}}.dump());
    ASSERT_TRUE(sent);
    ASSERT_TRUE(page.wait_event("tervix:progress", 20s));
    const std::string queued = call(page, "open_folder", {{"path", (work / "photos").string()}});
    auto done = page.wait_answer(*sent, 60s);
    ASSERT_TRUE(done && done->ok) << (done ? done->error : done.error());
    EXPECT_EQ(error_of(queued), "the catalog changed while this was queued; run it again");
    EXPECT_EQ(read_all(data / "active-catalog.txt"), (work / "y.sqlite").string());
    quit_program(running);
}

TEST(CatalogFilesEndToEnd, RecentListPickersAndRevealThroughTheProgram) {
    const TempDir home("catalog-e2e-recent-home");
    const TempDir work("catalog-e2e-recent");
    const fs::path data = data_folder(home.path());
    fs::create_directories(data);
    make_catalog(work / "real" / "c.sqlite", 1);
    fs::create_directory_symlink(work / "real", work / "alias");
    { std::ofstream(data / "active-catalog.txt") << (work / "real" / "c.sqlite").string(); }
    json entries = json::array({(work / "alias" / "c.sqlite").string()});
    for (int k = 1; k < 25; ++k) entries.push_back(fmt::format("/nowhere/{}.sqlite", k));
    { std::ofstream(data / "recent-catalogs.json") << entries.dump(); }
    // A recording opener first on the PATH.
    const fs::path stub = work / "bin" / "xdg-open";
    fs::create_directories(stub.parent_path());
    {
        std::ofstream(stub) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> " << (work / "opened.txt")
                            << "\n";
    }
    fs::permissions(stub, fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    auto running = start_program(
        home.path(), {{"PATH", stub.parent_path().string() + ":" + (path ? path : "/usr/bin")}});
    ASSERT_TRUE(running.page);
    PageClient& page = *running.page;

    EXPECT_EQ(json::parse(call(page, "recent_catalogs")).size(), 10u);
    EXPECT_EQ(json::parse(call(page, "recent_catalogs", {{"all", true}})).size(), 25u);
    const auto checked = json::parse(call(page, "recent_catalogs", {{"checkAvailability", true}}));
    EXPECT_EQ(checked[0]["active"], true) << checked.dump();
    EXPECT_EQ(checked[0]["exists"], true);
    EXPECT_EQ(checked[1]["exists"], false);
    EXPECT_EQ(
        json::parse(call(page, "forget_recent_catalog", {{"path", "/nowhere/1.sqlite"}})).size(),
        24u);
    EXPECT_EQ(call(page, "clear_recent_catalogs"), "[]");
    EXPECT_EQ(read_all(data / "recent-catalogs.json"), "[]");

    // Pickers: the page's dialog; an answer is the path, a cancel null.
    auto sent = page.send("pick_catalog_file", "{}");
    ASSERT_TRUE(sent);
    auto dialog = page.wait_dialog(10s);
    ASSERT_TRUE(dialog) << dialog.error();
    EXPECT_EQ(dialog->kind, "open_file");
    ASSERT_TRUE(page.answer_dialog(dialog->id, std::string_view("/picked/c.sqlite")));
    auto picked = page.wait_answer(*sent, 10s);
    ASSERT_TRUE(picked && picked->ok);
    EXPECT_EQ(picked->json, "\"/picked/c.sqlite\"");
    sent = page.send("pick_catalog_destination", json{{"suggested", "new.sqlite"}}.dump());
    ASSERT_TRUE(sent);
    dialog = page.wait_dialog(10s);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->kind, "save_file");
    ASSERT_TRUE(page.answer_dialog(dialog->id, std::nullopt));
    picked = page.wait_answer(*sent, 10s);
    ASSERT_TRUE(picked && picked->ok);
    EXPECT_EQ(picked->json, "null");

    // Reveal: the catalog's folder, and the model store's "models" folder (created).
    EXPECT_EQ(call(page, "reveal_catalog"), "null");
    EXPECT_EQ(call(page, "reveal_models"), "null");
    EXPECT_TRUE(fs::is_directory(data / "vision" / "models"));
    std::string opened;
    for (int k = 0; k < 100; ++k) {
        opened = read_all(work / "opened.txt");
        if (std::count(opened.begin(), opened.end(), '\n') >= 2) break;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(opened,
              (work / "real").string() + "\n" + (data / "vision" / "models").string() + "\n");
    quit_program(running);
}

// ---- kills ----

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
        auto report = running.program->wait_exit(20s);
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
        EXPECT_FALSE(fs::exists(work / "c.sqlite.restoring"));
    }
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
