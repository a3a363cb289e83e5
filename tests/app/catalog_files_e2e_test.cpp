// Catalog files through the real program (browser mode, a fresh HOME, driven with the tervix-ipc
// client; sqlite3 to inspect the files): create, open with the upgrade gate and its snapshot,
// move with progress, restore (a cancelled move, a queued command refused after a switch, the
// recent list, the pickers and reveal: catalog_files_queue_e2e_test.cpp).
#include "app/catalog_files_e2e_fixture.h"
#include "support/wait.h"

namespace catalog_files_e2e_test {
namespace {

using namespace tervix::catalog_files_e2e;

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
    auto progress = gate.wait_event("tervix:progress", tervix::test_support::kHangLimit);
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

// ---- kills ----

// Another program's database, or a catalog cut short, as the last-used catalog or as the one in
// the application-data folder: the program starts, writes nothing into it, says why once on its
// console, and every catalog call answers the same refusal.
TEST(CatalogFilesEndToEnd, AForeignOrCutShortFileIsNotOpenedAsTheCatalogAtStart) {
    struct Case {
        const char* name;
        bool pointed;    // named by active-catalog.txt, else the application-data catalog
        bool truncated;  // a catalog cut short, else a browser history
    };
    const Case cases[] = {{"history, last used", true, false},
                          {"history, application data", false, false},
                          {"cut short, last used", true, true},
                          {"cut short, application data", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir home("catalog-foreign-home");
        const TempDir work("catalog-foreign");
        const fs::path data = data_folder(home.path());
        fs::create_directories(data);
        const fs::path file = c.pointed ? work / "places.sqlite" : data / "catalog.sqlite";
        if (c.truncated) {
            make_catalog(file, 3000);
            fs::resize_file(file, fs::file_size(file) / 2);
        } else {
            ASSERT_EQ(tervix::test_support::sqlite_exec(
                          file,
                          "CREATE TABLE moz_places (id INTEGER PRIMARY KEY, url TEXT); INSERT INTO "
                          "moz_places (url) VALUES ('https://example.org/')"),
                      "");
        }
        if (c.pointed) std::ofstream(data / "active-catalog.txt") << file.string();
        const std::string bytes = read_all(file);
        const std::vector<std::string> beside = names_in(file.parent_path());

        auto running = start_program(home.path());
        ASSERT_TRUE(running.page);
        const std::string info = call(*running.page, "catalog_info");
        const std::string folders = call(*running.page, "list_folders");
        quit_program(running);
        const std::string said =
            c.truncated ? "The catalog file " + file.string() + " is cut short"
                        : "'" + file.string() + "' is not a Tervix catalog, so Tervix did not open "
                                                "it and wrote nothing into it";
        EXPECT_TRUE(error_of(info).starts_with(said)) << info;
        EXPECT_TRUE(error_of(folders).starts_with(said)) << folders;
        EXPECT_TRUE(read_all(file) == bytes);
        for (const std::string& name : names_in(file.parent_path())) {
            if (!name.starts_with(file.filename().string())) continue;
            EXPECT_NE(std::find(beside.begin(), beside.end(), name), beside.end()) << name;
        }
        const std::string console = read_all(data / "tervix-console.log");
        std::size_t times = 0;
        for (std::size_t at = console.find(said); at != std::string::npos;
             at = console.find(said, at + 1)) {
            ++times;
        }
        EXPECT_EQ(times, 1u) << console;
    }
}

// A catalog cut short at start offers its copies: recovery_copies names the recovery bundle the
// program wrote into the home folder and the copy taken before an update beside the catalog,
// newest first, and restoring the newest through restore_catalog brings its photographs back.
// Another program's database has no copies to offer.
TEST(CatalogFilesEndToEnd, ACatalogCutShortAtStartOffersItsBackupsAndBundles) {
    const TempDir home("catalog-copies-home");
    const fs::path data = data_folder(home.path());
    fs::create_directories(data);
    const fs::path file = data / "catalog.sqlite";
    make_catalog(file, 3000);
    const fs::path before = data / "catalog.sqlite.before-26.7.0.sqlite";
    ASSERT_TRUE(tervix::catalog::backup_catalog_file(file, before, false));
    fs::last_write_time(before, fs::file_time_type::clock::now() - std::chrono::hours(1));
    const fs::path bundle = home.path() / "tervix-edits.tervix-recovery";
    {
        auto running = start_program(home.path());
        ASSERT_TRUE(running.page);
        ASSERT_TRUE(json::accept(
            call(*running.page, "create_recovery_bundle", {{"dest", bundle.string()}})));
        quit_program(running);
    }
    fs::resize_file(file, fs::file_size(file) / 2);

    auto running = start_program(home.path());
    ASSERT_TRUE(running.page);
    PageClient& page = *running.page;
    const json copies = json::parse(call(page, "recovery_copies"), nullptr, false);
    ASSERT_TRUE(copies.is_array()) << copies.dump();
    ASSERT_EQ(copies.size(), 2u) << copies.dump();
    EXPECT_EQ(copies[0]["kind"], "bundle");
    EXPECT_EQ(copies[0]["name"], "tervix-edits.tervix-recovery");
    EXPECT_EQ(copies[0]["path"], (bundle / "catalog.sqlite").string());
    EXPECT_EQ(copies[1]["kind"], "backup");
    EXPECT_EQ(copies[1]["path"], before.string());
    EXPECT_GT(copies[0]["modified"].get<long long>(), copies[1]["modified"].get<long long>());

    const json restored =
        json::parse(call(page, "restore_catalog", {{"source", copies[0]["path"]}}), nullptr, false);
    ASSERT_TRUE(restored.is_object()) << restored.dump();
    EXPECT_EQ(restored["images"], 3000);
    const json info = json::parse(call(page, "catalog_info"), nullptr, false);
    ASSERT_TRUE(info.is_object()) << info.dump();
    EXPECT_EQ(info["images"], 3000);

    // Another program's database as the catalog: nothing to offer.
    ASSERT_EQ(tervix::test_support::sqlite_exec(data / "places.sqlite",
                                                "CREATE TABLE moz_places (id INTEGER PRIMARY KEY)"),
              "");
    quit_program(running);
    std::ofstream(data / "active-catalog.txt") << (data / "places.sqlite").string();
    auto foreign = start_program(home.path());
    ASSERT_TRUE(foreign.page);
    EXPECT_EQ(call(*foreign.page, "recovery_copies"), "[]");
    quit_program(foreign);
}

}  // namespace
}  // namespace catalog_files_e2e_test
