// The folder panel's menu through the real program (browser mode, a fresh HOME, the tervix-ipc
// client) on real JPEG files: subtree counts, hiding and opening again, a rename that keeps ids,
// flushing and the ids coming back, the hidden lists, new folders, and collections with their
// undoable delete surviving a restart. No photograph's bytes change along the way.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/json_from.h"
#include "support/nlohmann.h"
#include "support/program_page.h"
#include "support/run_shell.h"
#include "support/sqlite_file.h"
#include "support/temp_dir.h"
#include "tervix-ipc/client.h"

namespace folder_menu_e2e_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tervix::ipc::PageClient;
using tervix::test_support::JsonPieces;
using tervix::test_support::RunningProgram;
using tervix::test_support::TempDir;
using namespace std::chrono_literals;

// Takes the home as an argument so that a test can start the program twice on the same one. The
// collections test does that to read back what its first run stored.
RunningProgram start(const fs::path& home) {
    return tervix::test_support::start_program(TERVIX_EXE, home);
}

// The answer to `command` with the arguments `args`: JSON text with `pieces` put in.
std::string call(PageClient& page, std::string_view command, std::string_view args = "{}",
                 JsonPieces pieces = {}) {
    // The pieces go in as JSON values, so a `$v` in `args` stands without quotes and a path needs
    // no escaping by the caller. A refusal is not an exception here: it comes back as text
    // beginning with "ERR", which is why the tests compare or check the prefix.
    return tervix::test_support::call(page, command,
                                      tervix::test_support::json_text_from(args, pieces),
                                      tervix::test_support::kHangLimit);
}

// sha256sum prints the 64 hex digits first and the file name after them, so the cut keeps the
// digest alone. The path stands between single quotes in the shell command and must therefore hold
// none itself.
std::string sha256_of(const fs::path& file) {
    auto out = tervix::test_support::run_shell(fmt::format("sha256sum '{}'", file.string()));
    return out.output.substr(0, 64);
}

// name -> id of an answer holding photographs ("images" of a listing, or the array itself).
std::map<std::string, std::string> ids_of(const std::string& answer) {
    std::map<std::string, std::string> out;
    // Parsing runs with exceptions off. An "ERR ..." answer becomes a discarded value, which is
    // neither object nor array, so the caller gets an empty map and its own check fails instead of
    // the parser throwing.
    const json value = json::parse(answer, nullptr, false);
    const json& images = value.is_object() ? value["images"] : value;
    if (!images.is_array()) return out;
    // A name that came twice would keep the last id. The fixture gives its four photographs
    // different names across the folders, so a name is enough as a key.
    for (const json& image : images) out[image["name"]] = image["id"];
    return out;
}

// The members build on one another in the order they are declared: `dir` must come first because
// the paths are made from it, and being first it is also destroyed last. Each test makes its own,
// so no catalog is carried from one test to the next.
struct Folders {
    TempDir dir{"folder-menu-e2e"};
    fs::path home = dir / "home";
    fs::path f = dir / "F";
    fs::path trip = f / "trip";
    fs::path sub = trip / "sub";
    fs::path other = f / "other";
    fs::path catalog = home / "data" / "com.zorvane.tervix" / "catalog.sqlite";
    // Digest of each photograph by the path it was first copied to. The entries are not updated by
    // a rename, so whoever compares later has to work out the present path.
    std::map<fs::path, std::string> sums;

    Folders() {
        const fs::path data = fs::path(TERVIX_TEST_DATA) / "orientation";
        // Two photographs sit directly in trip, one in trip/sub and one in other. The numbers
        // expected below follow from this: trip alone has 2 images in 1 folder, its whole subtree
        // 3 images in 2 folders.
        const std::pair<fs::path, const char*> files[] = {{trip / "a.jpg", "jpg_o1.jpg"},
                                                          {trip / "b.jpg", "jpg_o2.jpg"},
                                                          {sub / "c.jpg", "jpg_o3.jpg"},
                                                          {other / "d.jpg", "jpg_o4.jpg"}};
        for (const auto& [to, from] : files) {
            fs::create_directories(to.parent_path());
            fs::copy_file(data / from, to);
            // Taken from the copy, before the program has started, so it is the state to which the
            // files are compared at the end.
            sums[to] = sha256_of(to);
        }
    }
    // Reads the catalog file directly instead of asking the program, to show what is really stored
    // and not what a command answers.
    std::string query(const std::string& sql) const {
        return tervix::test_support::sqlite_query_text(catalog, sql);
    }
};

TEST(FolderMenuEndToEnd, CountsHideRenameFlushAndCreateKeepIdsAndNeverTouchAFile) {
    Folders w;
    auto running = start(w.home);
    ASSERT_TRUE(running.page);
    PageClient& page = *running.page;
    const std::string t = w.trip.string();
    // Opens each of the three by its own path, so the counts below do not depend on whether
    // opening trip also takes in its sub-folder.
    for (const fs::path& folder : {w.trip, w.sub, w.other}) {
        ASSERT_FALSE(call(page, "open_folder", R"({"path": $v})", {{"v", folder.string()}})
                         .starts_with("ERR"));
    }
    // The id is kept from before the rename and the flush, as the later steps compare with it. A
    // name that is not in the map yields an empty string, hence the check that follows.
    const std::string c_id =
        ids_of(call(page, "catalog_folder_images", R"({"path": $v})", {{"v", w.sub}}))["c.jpg"];
    ASSERT_FALSE(c_id.empty());

    struct CountCase {
        const char* args;
        std::string path;
        std::string expected;
    };
    // Without `only`, or with null, the whole subtree is counted; with true just the folder
    // itself. The last row asks for ".../tri", which is the beginning of ".../trip" but no folder:
    // zeros show that paths are matched by whole names, not by leading text.
    const CountCase counts[] = {
        {R"({"path": $path})", t, R"({"folders":2,"images":3,"trashed":0})"},
        {R"({"only": true, "path": $path})", t, R"({"folders":1,"images":2,"trashed":0})"},
        {R"({"only": null, "path": $path})", t, R"({"folders":2,"images":3,"trashed":0})"},
        {R"({"path": $path})", w.f.string() + "/tri", R"({"folders":0,"images":0,"trashed":0})"},
    };
    for (const CountCase& c : counts) {
        EXPECT_EQ(call(page, "folder_subtree_counts", c.args, {{"path", c.path}}), c.expected)
            << c.args << " " << c.path;
    }
    EXPECT_TRUE(
        call(page, "folder_subtree_counts", R"({"path": 3})").starts_with("ERR invalid args"));

    // The answer is the number of folders hidden, 2 for trip and the sub-folder under it.
    EXPECT_EQ(call(page, "hide_folder", R"({"path": $v})", {{"v", t}}), "2");
    EXPECT_EQ(call(page, "hidden_folder_paths"),
              tervix::test_support::json_text_from("[$t,$sub]", {{"t", t}, {"sub", w.sub}}));
    // Three of the four photographs lie under the hidden trip, so d.jpg in the other folder is
    // what remains in the listing.
    EXPECT_EQ(ids_of(call(page, "catalog_images")).size(), 1u);
    EXPECT_TRUE(ids_of(call(page, "catalog_images")).contains("d.jpg"));
    // Opening a hidden folder shows that folder again but not the ones below it: sub stays on the
    // list and is still hidden when it is renamed next.
    ASSERT_FALSE(call(page, "open_folder", R"({"path": $v})", {{"v", t}}).starts_with("ERR"));
    EXPECT_EQ(call(page, "hidden_folder_paths"),
              tervix::test_support::json_text_from("[$sub]", {{"sub", w.sub}}));

    const fs::path renamed = w.trip / "sub 2023";
    EXPECT_EQ(
        call(page, "rename_folder", R"({"path": $path, "name": "sub 2023"})", {{"path", w.sub}}),
        tervix::test_support::json_text_from(R"({"path":$path,"problems":[]})",
                                             {{"path", renamed}}));
    // The photograph is listed under the new path with the id it had before, so the row was moved
    // and not made anew.
    EXPECT_EQ(
        ids_of(call(page, "catalog_folder_images", R"({"path": $v})", {{"v", renamed}}))["c.jpg"],
        c_id);
    // The session's listed path moved with the folder: the photograph's metadata is read there.
    const std::string meta = call(page, "image_metadata", R"({"imageId": $v})", {{"v", c_id}});
    EXPECT_NE(meta, "null");
    EXPECT_FALSE(meta.starts_with("ERR")) << meta;

    // Flushing takes the folder and its photograph out of the catalog and leaves the file where it
    // is, which is what makes opening it again possible.
    EXPECT_EQ(call(page, "flush_folder", R"({"path": $v})", {{"v", renamed}}),
              R"({"folders":1,"images":1,"trashed":0})");
    // Shows that the row is really gone first. Without this, the id coming back in the next check
    // could just be the old row that was never removed.
    EXPECT_EQ(w.query("SELECT count(*) FROM images WHERE id = '" + c_id + "'"), "0");
    EXPECT_EQ(ids_of(call(page, "open_folder", R"({"path": $v})", {{"v", renamed}}))["c.jpg"],
              c_id);

    // This folder is not opened again afterwards, so its rows must stay away while d.jpg itself is
    // still compared at the end.
    EXPECT_EQ(call(page, "flush_folder", R"({"path": $v})", {{"v", w.other}}),
              R"({"folders":1,"images":1,"trashed":0})");
    EXPECT_EQ(w.query("SELECT count(*) FROM folders WHERE path = '" + w.other.string() + "'"), "0");
    EXPECT_EQ(w.query("SELECT count(*) FROM images WHERE path LIKE '%/d.jpg'"), "0");

    // The spaces around the name are dropped: " Selects " makes the folder "Selects", and the
    // answer is its full path as a JSON string.
    EXPECT_EQ(call(page, "create_folder", R"({"parent": $parent, "name": " Selects "})",
                   {{"parent", w.f}}),
              tervix::test_support::JsonPiece(w.f / "Selects").text);
    EXPECT_TRUE(fs::is_directory(w.f / "Selects"));
    EXPECT_EQ(
        call(page, "create_folder", R"({"parent": $parent, "name": "a:b"})", {{"parent", w.f}}),
        "ERR A folder name cannot contain ':'.");
    // Folders were hidden in this test but no single photograph was, so the commands about hidden
    // photographs have nothing to recover, count or list.
    EXPECT_EQ(call(page, "recover_hidden", R"({"path": $v})", {{"v", t}}), "0");
    EXPECT_EQ(call(page, "hidden_in_folder", R"({"path": $v})", {{"v", t}}), "0");
    EXPECT_EQ(call(page, "folders_with_hidden"), "[]");
    tervix::test_support::quit_program(running);

    // c.jpg was recorded as trip/sub/c.jpg and now lies in "trip/sub 2023", so its path is
    // translated before reading. The others are where they were copied, the flushed d.jpg
    // included.
    for (const auto& [file, sum] : w.sums) {
        const fs::path now = file.parent_path() == w.sub ? renamed / file.filename() : file;
        EXPECT_EQ(sha256_of(now), sum) << now;
    }
}

TEST(FolderMenuEndToEnd, CollectionsWithAnUndoableDeleteAndAListingThatSurvivesARestart) {
    Folders w;
    // Declared outside the first run's block because the second run looks up d.jpg by the id it
    // was given in the first.
    std::map<std::string, std::string> ids;
    {
        auto running = start(w.home);
        ASSERT_TRUE(running.page);
        PageClient& page = *running.page;
        for (const fs::path& folder : {w.trip, w.other}) {
            for (auto& [name, id] :
                 ids_of(call(page, "open_folder", R"({"path": $v})", {{"v", folder}})))
                ids[name] = id;
        }
        EXPECT_EQ(call(page, "create_collection", R"({"name": "Trip"})"), "1");
        EXPECT_EQ(call(page, "create_collection", R"({"name": "Trip"})"),
                  "ERR a collection named 'Trip' already exists");
        // An empty name is accepted, and the id is 2: the refused duplicate before it used up no
        // number.
        EXPECT_EQ(call(page, "create_collection", R"({"name": ""})"), "2");
        // Each answers the memberships it made: none for a photograph that was a member.
        for (const auto& [name, made] : std::vector<std::pair<const char*, const char*>>{
                 {"d.jpg", "1"}, {"a.jpg", "1"}, {"a.jpg", "0"}}) {
            EXPECT_EQ(call(page, "add_to_collection", R"({"collectionId": 1, "imageId": $imageId})",
                           {{"imageId", ids[name]}}),
                      made)
                << name;
        }
        // The refusal comes from the database's foreign key, not from a check of the id
        // beforehand. The comparison stops at the prefix, so the rest of the message is free to
        // differ.
        EXPECT_TRUE(call(page, "add_to_collection", R"({"collectionId": 1, "imageId": "img_none"})")
                        .starts_with("ERR database error: FOREIGN KEY"));
        // The ordered variant keeps the keys as they were sent, so the dump can be compared with a
        // literal; plain json would sort them. Trip has id 1 but comes second, after the
        // collection with the empty name, and its count is 2 because the repeated a.jpg added
        // nothing.
        const auto listed = nlohmann::ordered_json::parse(call(page, "list_collections"));
        EXPECT_EQ(listed[1].dump(), R"({"id":1,"name":"Trip","count":2,"has_look":false})");

        // The record lists its members sorted by id, not in the order they were added (d.jpg went
        // in first), so the expected list is sorted too.
        std::vector<std::string> members = {ids["a.jpg"], ids["d.jpg"]};
        std::ranges::sort(members);
        const std::string record = call(page, "delete_collection", R"({"collectionId": 1})");
        EXPECT_EQ(record, fmt::format(R"({{"id":1,"name":"Trip","graph_id":null,"members":{}}})",
                                      json(members).dump()));
        EXPECT_EQ(call(page, "delete_collection", R"({"collectionId": 1})"),
                  "ERR collection '1' not found");
        // The record goes back just as the delete answered it. Id 1 is still free, so the
        // collection gets its old number again.
        EXPECT_EQ(
            call(page, "restore_collection", R"({"collection": $v})", {{"v", json::parse(record)}}),
            "1");
        EXPECT_TRUE(call(page, "restore_collection", R"({"collection": {"id": 1}})")
                        .starts_with("ERR invalid args `collection`"));

        // 1, 2, 3: delete 3, create another (it gets 3), then restore the deleted one (4).
        EXPECT_EQ(call(page, "create_collection", R"({"name": "Three"})"), "3");
        const std::string three = call(page, "delete_collection", R"({"collectionId": 3})");
        EXPECT_EQ(call(page, "create_collection", R"({"name": "New"})"), "3");
        EXPECT_EQ(
            call(page, "restore_collection", R"({"collection": $v})", {{"v", json::parse(three)}}),
            "4");
        EXPECT_EQ(call(page, "rename_collection", R"({"collectionId": 4, "name": "Trip"})"),
                  "ERR a collection named 'Trip' already exists");
        // Taking out a photograph that is not a member is not an error, unlike deleting a
        // collection that is not there.
        EXPECT_EQ(call(page, "remove_from_collection", R"({"collectionId": 4, "imageId": "x"})"),
                  "null");
        // The first process has to end before the second is started on the same home, so that what
        // follows is read from disk and not from a running program.
        tervix::test_support::quit_program(running);
    }
    auto running = start(w.home);
    ASSERT_TRUE(running.page);
    PageClient& page = *running.page;
    const std::string rows = call(page, "load_collection", R"({"collectionId": 1})");
    const json loaded = json::parse(rows, nullptr, false);
    // Prints the raw answer on failure, as an "ERR" text would otherwise show up just as a value
    // that is not an array.
    ASSERT_TRUE(loaded.is_array()) << rows;
    ASSERT_EQ(loaded.size(), 2u);
    // The members come back as a.jpg, then d.jpg, although d.jpg was added first.
    EXPECT_EQ(loaded[0]["name"], "a.jpg");
    EXPECT_EQ(loaded[1]["name"], "d.jpg");
    EXPECT_EQ(loaded[1]["missing"], false);
    // No folder was opened in this run: d is found through the pairs the collection entered.
    const std::string meta =
        call(page, "image_metadata", R"({"imageId": $v})", {{"v", ids["d.jpg"]}});
    EXPECT_NE(meta, "null");
    EXPECT_FALSE(meta.starts_with("ERR")) << meta;
    // An unknown collection loads as an empty list, while deleting one answers with an error.
    EXPECT_EQ(call(page, "load_collection", R"({"collectionId": 99})"), "[]");
    tervix::test_support::quit_program(running);
}

}  // namespace
}  // namespace folder_menu_e2e_test
