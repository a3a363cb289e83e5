// Saved edits, ratings, flags and keywords through the real program (browser mode, a fresh HOME,
// driven with the tervix-ipc client), with sqlite3 on the catalog file.
#include "app/library_edits_e2e_fixture.h"

namespace library_edits_e2e_test {
namespace {

using namespace tervix::library_edits_e2e;

// One photograph's edits through two runs of the program. Revisions 100, 101, 103 and 200 are
// accepted in that order, while 50 and 102 are refused for different reasons. Each stage works on
// the document the stage before it left in the graphs folder, so the stages cannot be reordered.
TEST(LibraryEditsEndToEnd, SavedEditsFollowTheRevisionsSurviveDamageAndReset) {
    Library lib;
    fs::create_directories(lib.folder);
    fs::copy_file(kTestData / "ui" / "land_6.jpg", lib.folder / "a.jpg");
    auto running = start_program(lib.home);
    ASSERT_TRUE(running.page);
    PageClient& page = *running.page;
    const std::string id = lib.id_of(call(page, "open_folder", {{"path", lib.folder}}), "a.jpg");
    ASSERT_FALSE(id.empty());
    // The document is named after the photograph's id, which the test reads from the folder
    // listing. Reading the file directly shows what was stored, apart from what the commands
    // answer.
    const fs::path doc = lib.graphs / (id + ".json");

    EXPECT_EQ(call(page, "load_ui_graph", {{"imageId", id}}),
              R"({"status":"absent","revision":0})");
    EXPECT_EQ(
        call(page, "save_ui_graph",
             {{"imageId", id}, {"data", graph_with("A")}, {"edited", true}, {"revision", 100}}),
        "null");
    // The save writes the revision into the graph itself, between "render" and "wires" because the
    // keys are sorted. "edited" does not appear in the document; it goes to the images row, which
    // the next check reads.
    EXPECT_EQ(read_all(doc), R"({"nodes":[{"id":"A","params":{"exposure":0.5},)"
                             R"("type":"tervix.exposure"}],"render":{"kept":true},)"
                             R"("revision":100,"wires":[]})");
    EXPECT_EQ(sql_text(lib.catalog, "SELECT edited FROM images WHERE id = '" + id + "'"), "1");
    EXPECT_EQ(call(page, "edited_folders", json::object()), json::array({lib.folder}).dump());
    // Kept in a variable because the same refusal is expected again after the restart, when the
    // 100 can no longer come from the first run's memory.
    const std::string older = doc.string() + ": revision 50 is older than 100";
    EXPECT_EQ(
        call(page, "save_ui_graph", {{"imageId", id}, {"data", graph_with("A")}, {"revision", 50}}),
        "ERR " + older);
    // One accepted save has no earlier document to keep, and the refused one did not make a copy
    // either, so the ".good" file does not exist yet.
    EXPECT_EQ(call(page, "load_last_good_graph", {{"imageId", id}}),
              "ERR " + doc.string() + ".good: No such file or directory");
    quit_program(running);

    running = start_program(lib.home);
    ASSERT_TRUE(running.page);
    // A new reference, since the earlier one belongs to the run that was quit.
    PageClient& again = *running.page;
    EXPECT_EQ(call(again, "save_ui_graph",
                   {{"imageId", id}, {"data", graph_with("A")}, {"revision", 50}}),
              "ERR " + older);
    // Read before the next save replaces it: revision 101 turns this text into the last good copy,
    // and the check below needs it byte for byte.
    const std::string a_text = read_all(doc);
    EXPECT_EQ(call(again, "save_ui_graph",
                   {{"imageId", id}, {"data", graph_with("B")}, {"revision", 101}}),
              "null");
    EXPECT_EQ(call(again, "load_last_good_graph", {{"imageId", id}}), json(a_text).dump());
    // The document travels as a JSON string inside the answer, not as a nested object, so its text
    // is escaped once more by dump().
    EXPECT_EQ(call(again, "load_ui_graph", {{"imageId", id}}),
              R"({"status":"ready","data":)" + json(read_all(doc)).dump() + "}");

    // Damage: blocked with one broken copy, however often it is loaded; a resolving save mends it.
    std::ofstream(doc, std::ios::binary | std::ios::trunc) << "not json";
    // Parsed and checked field by field because the name of the broken copy is not known here
    // beyond its ending.
    const json blocked = json::parse(call(again, "load_ui_graph", {{"imageId", id}}));
    EXPECT_EQ(blocked["status"], "blocked");
    EXPECT_EQ(blocked["path"], doc.string());
    EXPECT_EQ(blocked["error"], "The saved edits are not a valid graph.");
    EXPECT_TRUE(blocked["broken"].get<std::string>().ends_with(".broken"));
    EXPECT_EQ(blocked["last_good"], true);
    // Comparing the whole answer also compares the path of the broken copy, so a second copy under
    // another name would show.
    EXPECT_EQ(json::parse(call(again, "load_ui_graph", {{"imageId", id}})), blocked);
    // 102 is newer than the stored 101, so the revision is not what stops this save. The damaged
    // document does, until a save carries "resolve".
    EXPECT_EQ(
        call(again, "save_ui_graph",
             {{"imageId", id}, {"data", graph_with("C")}, {"revision", 102}}),
        "ERR " + doc.string() + ": recovery required. The saved edits are not a valid graph.");
    EXPECT_EQ(
        call(again, "save_ui_graph",
             {{"imageId", id}, {"data", graph_with("C")}, {"revision", 103}, {"resolve", true}}),
        "null");
    int broken = 0;
    // Each comparison adds 0 or 1, so this counts the broken copies left after two loads, a
    // refused save and a resolving one.
    for (const auto& entry : fs::directory_iterator(lib.graphs))
        broken += entry.path().filename().string().ends_with(".broken");
    EXPECT_EQ(broken, 1);

    // Reset: the old text back, a marker in place, the old text kept aside, the marks cleared.
    const std::string c_text = read_all(doc);
    // Makes a thumbnail row first; without it the count of 0 after the reset would prove nothing.
    ASSERT_TRUE(call(again, "load_thumbnail", {{"imageId", id}}).starts_with("\"data:image/jpeg"));
    EXPECT_EQ(sql_text(lib.catalog, "SELECT count(*) FROM thumbnails"), "1");
    EXPECT_EQ(call(again, "reset_image_edits", {{"imageId", id}, {"revision", 200}}),
              json(c_text).dump());
    // The reset leaves a document with no nodes in place of the old one, and it carries the
    // reset's own revision.
    EXPECT_EQ(read_all(doc), R"({"nodes":[],"revision":200,"tervixReset":true,"wires":[]})");
    int aside = 0;
    for (const auto& entry : fs::directory_iterator(lib.graphs)) {
        if (entry.path().filename().string().ends_with(".reset")) {
            ++aside;
            EXPECT_EQ(read_all(entry.path()), c_text);
        }
    }
    EXPECT_EQ(aside, 1);
    EXPECT_EQ(sql_text(lib.catalog, "SELECT edited FROM images WHERE id = '" + id + "'"), "0");
    EXPECT_EQ(sql_text(lib.catalog, "SELECT count(*) FROM thumbnails"), "0");
    // Absent as at the start of the test, but with revision 200 instead of 0: the marker still
    // tells how far the revisions had come.
    EXPECT_EQ(call(again, "load_ui_graph", {{"imageId", id}}),
              R"({"status":"absent","revision":200})");
    EXPECT_EQ(call(again, "load_ui_graph", {{"imageId", ""}}),
              "ERR No photograph is open, so there are no edits to read or save.");
    quit_program(running);
}

// Four runs of the program on one home folder. The catalog file is read with sqlite3 between them,
// so a value must have reached the disk and not just the memory of the run that set it.
TEST(LibraryEditsEndToEnd, RatingsFlagsAndKeywordsPersistAcrossARestart) {
    Library lib;
    fs::create_directories(lib.folder);
    fs::copy_file(kTestData / "ui" / "land_1.jpg", lib.folder / "a.jpg");
    auto running = start_program(lib.home);
    ASSERT_TRUE(running.page);
    PageClient& page = *running.page;
    // No catalog open yet: the update opens it first, and is refused for what it asks.
    EXPECT_EQ(call(page, "set_image_rating", {{"imageId", "img_x"}, {"stars", 9}}),
              "ERR rating 9 is out of range (0 to 5)");
    // The flag is a valid one, so the unknown photograph is what gets refused. The rating above
    // named the same unknown photograph, yet its range error came first.
    EXPECT_EQ(call(page, "set_image_flag", {{"imageId", "img_x"}, {"flag", "pick"}}),
              "ERR image 'img_x' not found in catalog");
    EXPECT_TRUE(fs::exists(lib.catalog));
    const std::string id = lib.id_of(call(page, "open_folder", {{"path", lib.folder}}), "a.jpg");
    const std::string row = "FROM images WHERE id = '" + id + "'";

    struct Case {
        const char* command;
        json args;
        std::string answer;
    };
    // The rows run in order on one program, and later ones read what earlier ones wrote. Of the
    // five keywords sent, the blank ones are dropped, " Sea " is trimmed and "sea" counts as its
    // duplicate, which leaves Dune and Sea. Sending the list twice must not double them. An
    // unknown id is an error for a rating or a flag, but a link group passes over it.
    const Case cases[] = {
        {"set_image_rating", {{"imageId", id}, {"stars", 5}}, "null"},
        {"set_image_rating",
         {{"imageId", id}, {"stars", 6}},
         "ERR rating 6 is out of range (0 to 5)"},
        {"set_image_rating",
         {{"imageId", "img_none"}, {"stars", 1}},
         "ERR image 'img_none' not found in catalog"},
        {"set_image_flag", {{"imageId", id}, {"flag", "pick"}}, "null"},
        {"set_image_flag",
         {{"imageId", "img_none"}, {"flag", "pick"}},
         "ERR image 'img_none' not found in catalog"},
        {"set_image_link_group", {{"imageIds", {id, "img_none"}}, {"group", ""}}, "null"},
        {"set_image_keywords",
         {{"imageId", id}, {"keywords", {" Sea ", "sea", "", "  ", "Dune"}}},
         "null"},
        {"set_image_keywords",
         {{"imageId", id}, {"keywords", {" Sea ", "sea", "", "  ", "Dune"}}},
         "null"},
        {"image_keywords", {{"imageId", id}}, R"(["Dune","Sea"])"},
        {"all_keywords", json::object(), R"(["Dune","Sea"])"},
        {"keyword_images", {{"keyword", " SEA "}}, json::array({id}).dump()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(call(page, c.command, c.args), c.answer) << c.command << " " << c.args.dump();
    quit_program(running);

    // Still 5, so the refused rating of 6 changed nothing.
    EXPECT_EQ(sql_text(lib.catalog, "SELECT rating " + row), "5");
    EXPECT_EQ(sql_text(lib.catalog, "SELECT flag " + row), "pick");
    EXPECT_EQ(sql_text(lib.catalog, "SELECT link_group " + row), "");
    EXPECT_EQ(sql_text(lib.catalog, "SELECT count(*) FROM keywords WHERE image_id = '" + id + "'"),
              "2");
    running = start_program(lib.home);
    ASSERT_TRUE(running.page);
    const json meta = json::parse(call(*running.page, "image_metadata", {{"imageId", id}}));
    EXPECT_TRUE(meta.is_null());  // not in an open folder in this run
    call(*running.page, "open_folder", {{"path", lib.folder}});
    const json listed = json::parse(call(*running.page, "image_metadata", {{"imageId", id}}));
    EXPECT_EQ(listed["stars"], 5);
    EXPECT_EQ(listed["flag"], "pick");
    // With a capital P this is not the flag "pick". The command still answers null, but the row
    // then holds "none".
    EXPECT_EQ(call(*running.page, "set_image_flag", {{"imageId", id}, {"flag", "Pick"}}), "null");
    // Read while the program is still running, so the change must be committed by the time the
    // command has answered.
    EXPECT_EQ(sql_text(lib.catalog, "SELECT flag " + row), "none");
    quit_program(running);

    // The first commands of a run, before anything opened the catalog, are written all the same.
    running = start_program(lib.home);
    ASSERT_TRUE(running.page);
    EXPECT_EQ(call(*running.page, "set_image_rating", {{"imageId", id}, {"stars", 2}}), "null");
    EXPECT_EQ(call(*running.page, "set_image_flag", {{"imageId", id}, {"flag", "reject"}}), "null");
    quit_program(running);
    // Another run, so that the link group too is the first command to need the catalog.
    running = start_program(lib.home);
    ASSERT_TRUE(running.page);
    EXPECT_EQ(call(*running.page, "set_image_link_group", {{"imageIds", {id}}, {"group", "g1"}}),
              "null");
    quit_program(running);
    // In SQL a NULL in any of the three columns would make the whole joined text NULL, so this one
    // comparison also shows that none is missing.
    EXPECT_EQ(sql_text(lib.catalog, "SELECT rating || ' ' || flag || ' ' || link_group " + row),
              "2 reject g1");
}

}  // namespace
}  // namespace library_edits_e2e_test
