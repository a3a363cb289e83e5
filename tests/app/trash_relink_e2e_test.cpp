// The trash and relinking through the real program (browser mode, a fresh HOME, driven with the
// tervix-ipc client) on real JPEG files: move to the trash with a report per photograph, the trash
// listings, a numbered name in the trash, Put Back that never replaces a file, a photograph moved
// outside the program found again one by one and by a search with progress, ambiguity and a
// cancel that keeps what was done, forgetting only what is really gone, the trashed photographs
// whose files are gone, reveal through a recording opener and both pickers through the page.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "catalog/catalog.h"
#include "support/fault_run.h"
#include "support/json_from.h"
#include "support/nlohmann.h"
#include "support/program_page.h"
#include "support/sqlite_file.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "tervix-ipc/client.h"

namespace {

namespace fs = std::filesystem;
namespace ts = tervix::test_support;
using nlohmann::json;
using tervix::ipc::PageClient;
using ts::json_from;
using namespace std::chrono_literals;

std::string call(PageClient& page, std::string_view command, const json& args = json::object()) {
    return ts::call(page, command, args.dump(), ts::kHangLimit);
}

json call_json(PageClient& page, std::string_view command, const json& args = json::object()) {
    const std::string answer = call(page, command, args);
    json value = json::parse(answer, nullptr, false);
    EXPECT_FALSE(value.is_discarded()) << command << ": " << answer;
    return value;
}

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string sha(const fs::path& file) {
    return ts::photo_sums({file}).begin()->second;
}

// A home whose catalog holds `extra` photographs of "/photos" (never on disk) before the program
// first runs, F/{a,b,c}.jpg from the orientation samples, an empty G, and a recording opener; the
// program runs with `env` besides.
struct Library {
    ts::TempDir home{"trash-e2e-home"};
    ts::TempDir work{"trash-e2e"};
    fs::path data = home.path() / "data" / "com.zorvane.tervix";
    fs::path catalog = data / "catalog.sqlite";
    fs::path f = work / "F";
    fs::path g = work / "G";
    fs::path trash = f / ".trash";
    fs::path opened = work / "opened.txt";
    fs::path samples = fs::path(TERVIX_TEST_DATA) / "orientation";
    std::map<std::string, std::string> ids;  // file name -> id
    ts::RunningProgram running;

    explicit Library(int extra, std::vector<std::pair<std::string, std::string>> env = {}) {
        fs::create_directories(data);
        {
            auto made = tervix::catalog::Catalog::open(catalog);
            EXPECT_TRUE(made.has_value());
        }
        if (extra > 0) {
            EXPECT_EQ(ts::sqlite_exec(catalog, ts::catalog_fill_sql(extra, 0, 0)), "");
        }
        fs::create_directories(f);
        fs::create_directories(g);
        fs::copy_file(samples / "jpg_o1.jpg", f / "a.jpg");
        fs::copy_file(samples / "jpg_o2.jpg", f / "b.jpg");
        fs::copy_file(samples / "jpg_o3.jpg", f / "c.jpg");
        const fs::path stub = work / "bin" / "xdg-open";
        fs::create_directories(stub.parent_path());
        std::ofstream(stub) << "#!/bin/sh\nprintf '%s\\n' \"$@\" >> " << opened << "\n";
        fs::permissions(stub, fs::perms::owner_all);
        const char* path = std::getenv("PATH");
        env.emplace_back("PATH", stub.parent_path().string() + ":" + (path ? path : "/usr/bin"));
        running = ts::start_program(TERVIX_EXE, home.path(), std::move(env));
    }
    ~Library() {
        if (running.page) ts::quit_program(running);
    }
    PageClient& page() { return *running.page; }

    void open(const fs::path& folder) {
        const json listing = call_json(page(), "open_folder",
                                       json_from(R"({"path": $p})", {{"p", folder.string()}}));
        for (const json& image : listing["images"]) ids[image["name"]] = image["id"];
    }
    std::string row(const std::string& id, const std::string& columns = "trashed || ' ' || path") {
        return ts::sqlite_query_text(
            catalog, fmt::format("SELECT {} FROM images WHERE id = '{}'", columns, id));
    }
};

TEST(TrashRelinkEndToEnd, MoveListPutBackAndANumberedNameInTheTrash) {
    Library lib(0);
    ASSERT_TRUE(lib.running.page);
    lib.open(lib.f);
    const std::string a = lib.ids["a.jpg"], b = lib.ids["b.jpg"], c = lib.ids["c.jpg"];
    const std::string sum_a = sha(lib.f / "a.jpg");
    const std::string sum_b = sha(lib.f / "b.jpg");
    const auto size_a = fs::file_size(lib.f / "a.jpg"), size_b = fs::file_size(lib.f / "b.jpg");

    EXPECT_EQ(
        call(lib.page(), "move_images_to_trash",
             json_from(R"({"imageIds": [$a, $b, "img_000000000000"]})", {{"a", a}, {"b", b}})),
        ts::json_text_from(R"({"moved":2,"moved_ids":[$a,$b],)"
                           R"("failed":["image 'img_000000000000' not found in catalog"],)"
                           R"("index_pending":[]})",
                           {{"a", a}, {"b", b}}));
    EXPECT_EQ(sha(lib.trash / "a.jpg"), sum_a);
    EXPECT_EQ(sha(lib.trash / "b.jpg"), sum_b);
    const json manifest = json::parse(read_all(lib.trash / "manifest.json"));
    ASSERT_EQ(manifest["items"].size(), 2u);
    for (const json& item : manifest["items"]) EXPECT_FALSE(item.value("pending", false));
    EXPECT_EQ(lib.row(a), "1 " + (lib.f / "a.jpg").string());
    EXPECT_EQ(lib.row(b), "1 " + (lib.f / "b.jpg").string());

    EXPECT_EQ(call_json(lib.page(), "trashed_images").size(), 2u);
    EXPECT_EQ(call(lib.page(), "folders_with_trash"),
              ts::json_text_from("[$f]", {{"f", lib.f.string()}}));
    EXPECT_EQ(
        call(lib.page(), "trash_in_folder", json_from(R"({"path": $f})", {{"f", lib.f.string()}})),
        ts::json_text_from(R"({"count":2,"bytes":$bytes})",
                           {{"bytes", std::uint64_t{size_a + size_b}}}));

    // A new a.jpg in F, trashed too, goes in under a numbered name.
    fs::copy_file(lib.samples / "jpg_o4.jpg", lib.f / "a.jpg");
    lib.ids.clear();
    lib.open(lib.f);
    const std::string second_a = lib.ids["a.jpg"];
    ASSERT_NE(second_a, a);
    EXPECT_EQ(call_json(lib.page(), "move_images_to_trash",
                        json_from(R"({"imageIds": [$a]})", {{"a", second_a}}))["moved"],
              1);
    EXPECT_EQ(sha(lib.trash / "a (2).jpg"), sha(lib.samples / "jpg_o4.jpg"));

    // Put Back with a new file at b's place: a goes home byte for byte, b and the new file stay.
    fs::copy_file(lib.samples / "jpg_o4.jpg", lib.f / "b.jpg");
    const json back = call_json(lib.page(), "restore_images_from_trash",
                                json_from(R"({"imageIds": [$a, $b]})", {{"a", a}, {"b", b}}));
    EXPECT_EQ(back["moved"], 1);
    EXPECT_EQ(back["moved_ids"].dump(), ts::json_text_from("[$a]", {{"a", a}}));
    EXPECT_EQ(back["failed"].dump(),
              ts::json_text_from(
                  "[$text]",
                  {{"text", fmt::format("{} already exists. Move it aside first, or take the file "
                                        "out of {} yourself.",
                                        (lib.f / "b.jpg").string(), lib.trash.string())}}));
    EXPECT_EQ(sha(lib.f / "a.jpg"), sum_a);
    EXPECT_EQ(sha(lib.trash / "b.jpg"), sum_b);
    EXPECT_EQ(sha(lib.f / "b.jpg"), sha(lib.samples / "jpg_o4.jpg"));
    EXPECT_EQ(lib.row(a), "0 " + (lib.f / "a.jpg").string());

    // The trashed photographs whose files are gone: only after the user deletes one by hand.
    EXPECT_EQ(call(lib.page(), "missing_trashed_photos"),
              R"({"ids":[],"paths":[],"skipped":0,"skipped_volumes":[]})");
    fs::remove(lib.trash / "a (2).jpg");
    const json gone = call_json(lib.page(), "missing_trashed_photos");
    EXPECT_EQ(gone["ids"].dump(), ts::json_text_from("[$a]", {{"a", second_a}}));
    EXPECT_EQ(
        call(lib.page(), "forget_missing_trashed_photos",
             json_from(R"({"imageIds": [$a, $b, $c]})", {{"a", second_a}, {"b", b}, {"c", c}})),
        "1");
    EXPECT_EQ(lib.row(second_a, "count(*)"), "0");
    EXPECT_EQ(lib.row(b, "count(*)"), "1");

    // Reveal: the trash folder through the desktop opener; a folder without one refuses.
    EXPECT_EQ(
        call(lib.page(), "reveal_trash", json_from(R"({"path": $f})", {{"f", lib.f.string()}})),
        "null");
    EXPECT_EQ(
        call(lib.page(), "reveal_trash", json_from(R"({"path": $g})", {{"g", lib.g.string()}})),
        fmt::format("ERR there is no trash beside {} any more", lib.g.string()));
    // The opener runs on its own.
    std::string opened;
    (void)ts::wait_until(
        [&] {
            opened = read_all(lib.opened);
            return !opened.empty();
        },
        ts::kHangLimit, 20ms);
    EXPECT_EQ(opened, lib.trash.string() + "\n");
}

TEST(TrashRelinkEndToEnd, MovedOutsideFoundAgainOneByOneAndBySearchAndForgottenWhenGone) {
    constexpr int kExtra = 1000;  // photographs of "/photos", for a pass a cancel meets
    // A relink with more to check waits after its first photograph until it is cancelled.
    Library lib(kExtra, {{"TERVIX_TEST_HOLD_AT", "relink-after-first"}});
    ASSERT_TRUE(lib.running.page);
    PageClient& page = lib.page();
    lib.open(lib.f);
    const std::string a = lib.ids["a.jpg"], c = lib.ids["c.jpg"];

    // c moved to G outside the program: missing, then relinked by hand.
    fs::rename(lib.f / "c.jpg", lib.g / "c.jpg");
    const json missing = call_json(page, "missing_images");
    ASSERT_EQ(missing.size(), 1u) << missing.dump();
    EXPECT_EQ(missing[0]["id"], c);
    EXPECT_EQ(call(page, "relink_image",
                   json_from(R"({"imageId": $c, "newPath": $to})",
                             {{"c", c}, {"to", (lib.g / "c.jpg").string()}})),
              R"({"relinked":1,"still_missing":0,"taken":0,"ambiguous":0})");
    EXPECT_EQ(lib.row(c, "path"), (lib.g / "c.jpg").string());

    // Moved again, into T/x: a search finds it, with "relink" progress.
    const fs::path t = lib.work / "T";
    fs::create_directories(t / "x");
    fs::rename(lib.g / "c.jpg", t / "x" / "c.jpg");
    EXPECT_EQ(
        call(page, "relink_folder",
             json_from(R"({"imageIds": [$c], "root": $root})", {{"c", c}, {"root", t.string()}})),
        R"({"relinked":1,"still_missing":0,"taken":0,"ambiguous":0})");
    auto event = page.wait_event("tervix:progress", ts::kHangLimit);
    ASSERT_TRUE(event) << event.error();
    const json first = json::parse(event->payload);
    EXPECT_EQ(first["op"], "relink");
    EXPECT_EQ(first["message"], "Looking through the folder");
    EXPECT_TRUE(first["id"].get<std::string>().starts_with("relink-"));
    EXPECT_EQ(lib.row(c, "path"), (t / "x" / "c.jpg").string());

    // Two files of its name: ambiguous, left as it was.
    const fs::path two = lib.work / "Two";
    fs::create_directories(two / "p");
    fs::create_directories(two / "q");
    fs::rename(t / "x" / "c.jpg", two / "p" / "c.jpg");
    fs::copy_file(two / "p" / "c.jpg", two / "q" / "c.jpg");
    EXPECT_EQ(
        call(page, "relink_folder",
             json_from(R"({"imageIds": [$c], "root": $root})", {{"c", c}, {"root", two.string()}})),
        R"({"relinked":0,"still_missing":0,"taken":0,"ambiguous":1})");
    fs::remove(two / "q" / "c.jpg");

    // A long search cancelled with the token of its events once c (first) is relinked: c stays
    // relinked.
    std::string ids = ts::JsonPiece(c).text;
    for (int k = 0; k < kExtra; ++k) ids += fmt::format(R"(,"img_{:06d}")", k);
    auto sent = page.send(
        "relink_folder",
        ts::json_text_from(R"({"imageIds": [$ids], "root": $root})",
                           {{"ids", ts::JsonPiece::verbatim(ids)}, {"root", two.string()}}));
    ASSERT_TRUE(sent);
    // Its first report (earlier searches' reports may still be on their way).
    json seen;
    while (seen.is_null()) {
        auto looking = page.wait_event("tervix:progress", ts::kHangLimit);
        ASSERT_TRUE(looking) << looking.error();
        const json report = json::parse(looking->payload);
        if (report["total"] == kExtra + 1) seen = report;
    }
    EXPECT_EQ(seen["message"], "Looking through the folder");
    const std::string relinked_path = (two / "p" / "c.jpg").string();
    EXPECT_TRUE(
        ts::wait_until([&] { return lib.row(c, "path") == relinked_path; }, ts::kHangLimit, 20ms));
    EXPECT_EQ(call(page, "cancel_operation", json_from(R"({"id": $id})", {{"id", seen["id"]}})),
              "null");
    auto answer = page.wait_answer(*sent, ts::kHangLimit);
    ASSERT_TRUE(answer);
    ASSERT_FALSE(answer->ok) << "the search ended before the cancel: " << answer->json;
    const std::string tail =
        fmt::format(" of {} photographs were checked and the 1 already relinked stand", kExtra + 1);
    EXPECT_TRUE(answer->error.starts_with("canceled; ")) << answer->error;
    EXPECT_TRUE(answer->error.ends_with(tail)) << answer->error;
    EXPECT_EQ(lib.row(c, "path"), (two / "p" / "c.jpg").string());

    // Forgetting: only the really missing. a deleted; c present; the "/photos" ones unreachable.
    fs::remove(lib.f / "a.jpg");
    EXPECT_EQ(call(page, "forget_missing_photos",
                   json_from(R"({"imageIds": [$a, $c, "img_000001"]})", {{"a", a}, {"c", c}})),
              ts::json_text_from("[$a]", {{"a", a}}));
    EXPECT_EQ(lib.row(a, "count(*)"), "0");
    EXPECT_EQ(lib.row("img_000001", "count(*)"), "1");
    EXPECT_EQ(
        call(page, "folders_missing", json_from(R"({"paths": [$f]})", {{"f", lib.f.string()}})),
        "[]");
}

TEST(TrashRelinkEndToEnd, BothPickersAskThroughThePage) {
    Library lib(0);
    ASSERT_TRUE(lib.running.page);
    PageClient& page = lib.page();
    lib.open(lib.f);
    auto sent = page.send("pick_relink_target",
                          ts::json_text_from(R"({"imageId": $b})", {{"b", lib.ids["b.jpg"]}}));
    ASSERT_TRUE(sent);
    auto dialog = page.wait_dialog(ts::kHangLimit);
    ASSERT_TRUE(dialog) << dialog.error();
    EXPECT_EQ(dialog->kind, "open_file");
    EXPECT_EQ(dialog->title, "Find b.jpg");
    ASSERT_TRUE(page.answer_dialog(dialog->id, std::string_view("/picked/b.jpg")));
    auto picked = page.wait_answer(*sent, ts::kHangLimit);
    ASSERT_TRUE(picked && picked->ok);
    EXPECT_EQ(picked->json, "\"/picked/b.jpg\"");

    sent = page.send("pick_relink_folder", "{}");
    ASSERT_TRUE(sent);
    dialog = page.wait_dialog(ts::kHangLimit);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->kind, "open_folder");
    EXPECT_EQ(dialog->title, "Find the folder the photographs moved to");
    ASSERT_TRUE(page.answer_dialog(dialog->id, std::nullopt));
    picked = page.wait_answer(*sent, ts::kHangLimit);
    ASSERT_TRUE(picked && picked->ok);
    EXPECT_EQ(picked->json, "null");
}

}  // namespace
