// Catalog files through the real program (browser mode, a fresh HOME, driven with the tervix-ipc
// client): a move cancelled at its first progress report, a command queued against the catalog a
// move switches away from, the recent list, the pickers through the page's dialog and reveal
// through a recording opener.
#include "app/catalog_files_e2e_fixture.h"
#include "support/wait.h"

namespace catalog_files_queue_e2e_test {
namespace {

using namespace tervix::catalog_files_e2e;

TEST(CatalogFilesEndToEnd, CancelAndASwitchWhileQueuedLeaveThePointerAndRefuseTheQueuedWork) {
    const TempDir home("catalog-e2e-cancel-home");
    const TempDir work("catalog-e2e-cancel");
    const fs::path data = data_folder(home.path());
    const fs::path c = work / "c.sqlite";
    make_catalog(c, 20000, 2000);
    fs::create_directories(data);
    { std::ofstream(data / "active-catalog.txt") << c.string(); }
    fs::create_directories(work / "photos");
    // Each move holds after its first progress report until it is cancelled or a command queued
    // against the catalog waits for the lock, so both orders below hold however fast the copy is.
    auto running = start_program(home.path(), {{"TERVIX_TEST_HOLD_AT", "move-copying"}});
    ASSERT_TRUE(running.page);
    PageClient& page = *running.page;
    ASSERT_TRUE(json::accept(call(page, "catalog_info")));

    // Cancelled at its first progress report: nothing switched.
    auto sent = page.send("move_catalog", json{{"dest", (work / "x.sqlite").string()}}.dump());
    ASSERT_TRUE(sent);
    auto progress = page.wait_event("tervix:progress", tervix::test_support::kHangLimit);
    ASSERT_TRUE(progress) << progress.error();
    const std::string token = json::parse(progress->payload)["id"];
    EXPECT_EQ(call(page, "cancel_operation", {{"id", token}}), "null");
    auto canceled = page.wait_answer(*sent, tervix::test_support::kHangLimit);
    ASSERT_TRUE(canceled);
    ASSERT_FALSE(canceled->ok) << canceled->json;
    EXPECT_TRUE(canceled->error.starts_with("canceled; ")) << canceled->error;
    EXPECT_EQ(read_all(data / "active-catalog.txt"), c.string());

    // A folder opened while a move holds the lock was queued against the old catalog.
    sent = page.send("move_catalog", json{{"dest", (work / "y.sqlite").string()}}.dump());
    ASSERT_TRUE(sent);
    ASSERT_TRUE(page.wait_event("tervix:progress", tervix::test_support::kHangLimit));
    const std::string queued = call(page, "open_folder", {{"path", (work / "photos").string()}});
    auto done = page.wait_answer(*sent, tervix::test_support::kHangLimit);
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
    auto dialog = page.wait_dialog(tervix::test_support::kHangLimit);
    ASSERT_TRUE(dialog) << dialog.error();
    EXPECT_EQ(dialog->kind, "open_file");
    ASSERT_TRUE(page.answer_dialog(dialog->id, std::string_view("/picked/c.sqlite")));
    auto picked = page.wait_answer(*sent, tervix::test_support::kHangLimit);
    ASSERT_TRUE(picked && picked->ok);
    EXPECT_EQ(picked->json, "\"/picked/c.sqlite\"");
    sent = page.send("pick_catalog_destination", json{{"suggested", "new.sqlite"}}.dump());
    ASSERT_TRUE(sent);
    dialog = page.wait_dialog(tervix::test_support::kHangLimit);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->kind, "save_file");
    ASSERT_TRUE(page.answer_dialog(dialog->id, std::nullopt));
    picked = page.wait_answer(*sent, tervix::test_support::kHangLimit);
    ASSERT_TRUE(picked && picked->ok);
    EXPECT_EQ(picked->json, "null");
    // A file URL (the page's own prompt may answer one) is turned into its path.
    sent = page.send("pick_catalog_destination", json{{"suggested", ""}}.dump());
    ASSERT_TRUE(sent);
    dialog = page.wait_dialog(tervix::test_support::kHangLimit);
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(page.answer_dialog(dialog->id, std::string_view("file:///picked/d%20e.sqlite")));
    picked = page.wait_answer(*sent, tervix::test_support::kHangLimit);
    ASSERT_TRUE(picked && picked->ok);
    EXPECT_EQ(picked->json, "\"/picked/d e.sqlite\"");

    // Reveal: the catalog's folder, and the model store's "models" folder (created).
    EXPECT_EQ(call(page, "reveal_catalog"), "null");
    EXPECT_EQ(call(page, "reveal_models"), "null");
    EXPECT_TRUE(fs::is_directory(data / "vision" / "models"));
    // The openers run on their own.
    std::string opened;
    (void)tervix::test_support::wait_until(
        [&] {
            opened = read_all(work / "opened.txt");
            return std::count(opened.begin(), opened.end(), '\n') >= 2;
        },
        tervix::test_support::kHangLimit, 20ms);
    EXPECT_EQ(opened,
              (work / "real").string() + "\n" + (data / "vision" / "models").string() + "\n");
    quit_program(running);
}

}  // namespace
}  // namespace catalog_files_queue_e2e_test
