// Folder counts, hiding and flushing on a real catalog file: the scope is a component-wise
// prefix, hiding keeps every record, flushing forgets rows but remembers ids that do not follow
// from their paths, and a statement refused inside either transaction leaves every row, the
// remembered ids and the saved session as they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/lib/library/folder_contents.h"
#include "catalog/image_keys.h"
#include "support/sqlite_file.h"
#include "upkeep_fixtures.h"

namespace {

namespace fs = std::filesystem;
namespace app = tervix::app;
using tervix::upkeep_test::CatalogRoom;

// /P with a, b (trashed); /P/2024 with c (hidden photograph); the siblings "/P 2024" and /P2,
// which are not below /P.
struct Library {
    // Members are initialised in the order they are declared, so the room has to come first: the
    // paths and ids below are made from its folder and catalog.
    CatalogRoom room;
    fs::path p = room.dir / "P";
    std::string a = room.add_photo(p / "a.jpg");
    std::string b = room.add_photo(p / "b.jpg");
    std::string c = room.add_photo(p / "2024" / "c.jpg");
    std::string d = room.add_photo(room.dir / "P 2024" / "d.jpg");
    std::string e = room.add_photo(room.dir / "P2" / "e.jpg");

    // The catalog call trashes b, while plain SQL hides c alone. The folder 2024 itself stays
    // visible, so tests that count hidden folders start from zero.
    Library() {
        EXPECT_TRUE(room.catalog.set_trashed(b, true).has_value());
        exec("UPDATE images SET hidden = 1 WHERE id = '" + c + "'");
    }
    // sqlite_exec answers with an empty text on success, and anything else is shown as the failure
    // together with the statement.
    void exec(const std::string& sql) {
        EXPECT_EQ(tervix::test_support::sqlite_exec(room.file, sql), "") << sql;
    }
    std::string query(const std::string& sql) { return room.query(sql); }
    std::string meta(const std::string& key) {
        return query("SELECT coalesce((SELECT value FROM meta WHERE key = '" + key +
                     "'), '<none>')");
    }
};

struct CountCase {
    std::string path;  // below the temporary folder
    // True counts the named folder alone, false also everything below it.
    bool only;
    app::FolderCounts expected;
};

// For P the tree holds P and P/2024, which gives 2 folders, a and c as 2 images, and b as 1
// trashed, counted apart. A trailing slash or a "." component does not change the answer, and the
// unknown folder Q gives zeros instead of an error. From the temporary folder the siblings join
// in: 4 folders, and a, c, d and e as images.
TEST(FolderSubtreeCounts, CoverTheComponentWiseTreeOrExactlyTheFolder) {
    Library lib;
    const std::vector<CountCase> cases = {
        {"P", false, {2, 2, 1}},  // a and c (hidden photographs count), b trashed
        {"P", true, {1, 1, 1}},      {"P/", false, {2, 2, 1}}, {"P/./2024", false, {1, 1, 0}},
        {"P/2024", true, {1, 1, 0}}, {"Q", false, {0, 0, 0}},  {"Q", true, {0, 0, 0}},
        {"", false, {4, 4, 1}},  // the temporary folder itself: every folder lies below it
    };
    for (const CountCase& c : cases) {
        const fs::path path = c.path.empty() ? lib.room.dir.path() : lib.room.dir / c.path;
        auto counts = app::folder_subtree_counts(lib.room.catalog, path, c.only);
        ASSERT_TRUE(counts.has_value()) << c.path;
        EXPECT_EQ(counts->folders, c.expected.folders) << c.path << " only " << c.only;
        EXPECT_EQ(counts->images, c.expected.images) << c.path << " only " << c.only;
        EXPECT_EQ(counts->trashed, c.expected.trashed) << c.path << " only " << c.only;
    }
}

TEST(HideFolder, HidesTheTreeKeepsEveryRecordAndPrunesTheSessionButNotItsRootRecords) {
    Library lib;
    const std::string p = lib.p.string();
    ASSERT_TRUE(lib.room.catalog.set_rating(lib.a, 4).has_value());
    // Both records point below the hidden folder, not at it, so pruning has to cover the whole
    // tree. The session record keyed by the folder's path is the one that must survive.
    ASSERT_TRUE(lib.room.catalog.set_meta("tree_root", p + "/2024").has_value());
    ASSERT_TRUE(lib.room.catalog.set_meta("active_folder", p + "/2024").has_value());
    ASSERT_TRUE(lib.room.catalog.set_meta("session:" + p, "{}").has_value());

    auto hidden = app::hide_catalog_folder(lib.room.catalog, lib.p);
    ASSERT_TRUE(hidden.has_value()) << hidden.error();
    // The answer counts folders, here P and P/2024, not photographs.
    EXPECT_EQ(*hidden, 2u);
    EXPECT_EQ(lib.query("SELECT group_concat(path, '|') FROM (SELECT path FROM folders WHERE "
                        "hidden = 1 ORDER BY path)"),
              p + "|" + p + "/2024");
    EXPECT_EQ(lib.query("SELECT count(*) FROM images"), "5");
    EXPECT_EQ(lib.query("SELECT rating FROM images WHERE id = '" + lib.a + "'"), "4");
    EXPECT_EQ(lib.meta("tree_root"), "<none>");
    EXPECT_EQ(lib.meta("active_folder"), "<none>");
    EXPECT_EQ(lib.meta("session:" + p), "{}");

    // Again: the same answer, nothing new.
    EXPECT_EQ(app::hide_catalog_folder(lib.room.catalog, lib.p).value_or(0), 2u);
    // A path the catalog does not hold is remembered, hidden.
    EXPECT_EQ(app::hide_catalog_folder(lib.room.catalog, lib.room.dir / "elsewhere").value_or(0),
              1u);
    EXPECT_EQ(lib.query("SELECT hidden FROM folders WHERE path = '" +
                        (lib.room.dir / "elsewhere").string() + "'"),
              "1");
}

// Hiding must be all or nothing, both for a folder the catalog has never seen and for one it
// already holds.
TEST(HideFolder, ARefusedStatementLeavesFoldersAndSessionAsTheyWere) {
    Library lib;
    const std::string p = lib.p.string();
    ASSERT_TRUE(lib.room.catalog.set_meta("tree_root", p).has_value());
    // RAISE(ABORT) undoes the refused statement but leaves the transaction open, so earlier
    // changes disappear only if the code under test rolls back.
    lib.exec(
        "CREATE TRIGGER refuse BEFORE UPDATE OF hidden ON folders BEGIN SELECT RAISE(ABORT, "
        "'refused'); END");
    const fs::path unknown = lib.room.dir / "unknown";
    auto hidden = app::hide_catalog_folder(lib.room.catalog, unknown);
    ASSERT_FALSE(hidden.has_value());
    EXPECT_EQ(hidden.error(), "database error: refused");
    // A row trigger fires only when the update matches a row, so the refusal above shows that the
    // unknown folder had already been inserted. The count of 0 shows that this insert was undone
    // too.
    EXPECT_EQ(lib.query("SELECT count(*) FROM folders WHERE path = '" + unknown.string() + "'"),
              "0");
    EXPECT_FALSE(app::hide_catalog_folder(lib.room.catalog, lib.p).has_value());
    EXPECT_EQ(lib.meta("tree_root"), p);
    EXPECT_EQ(lib.query("SELECT count(*) FROM folders WHERE hidden = 1"), "0");
}

TEST(FlushFolder, ForgetsTheTreeRemembersMovedIdsAndDropsItsSessionRecords) {
    Library lib;
    const std::string p = lib.p.string();
    auto& catalog = lib.room.catalog;
    // a was relinked from elsewhere: its id no longer follows from its path.
    const std::string moved_id = "img_0000000000aa";
    // This has to come before the keyword and the collection membership are added, since both are
    // attached to the new id.
    lib.exec("UPDATE images SET id = '" + moved_id + "' WHERE id = '" + lib.a + "'");
    ASSERT_TRUE(catalog.set_keywords(moved_id, {"sea"}).has_value());
    auto collection = catalog.create_collection("Trip");
    ASSERT_TRUE(collection.has_value());
    ASSERT_TRUE(catalog.add_to_collection(*collection, moved_id).has_value());
    // d lies outside the flushed tree, so its membership shows that the collection loses only the
    // flushed photographs.
    ASSERT_TRUE(catalog.add_to_collection(*collection, lib.d).has_value());
    ASSERT_TRUE(catalog.set_meta("tree_root", p).has_value());
    ASSERT_TRUE(catalog.set_meta("session:" + p + "/2024", R"({"active_folder":"x"})").has_value());

    // The counts must be read before the flush, because afterwards the rows they describe are
    // gone.
    auto counts = app::folder_subtree_counts(catalog, lib.p, false);
    auto flushed = app::flush_catalog_folder(catalog, lib.p, false);
    ASSERT_TRUE(flushed.has_value()) << flushed.error();
    EXPECT_EQ(flushed->folders, counts->folders);
    EXPECT_EQ(flushed->trashed, counts->trashed);
    // The two results count differently: a flush includes trashed photographs in images, the
    // subtree count leaves them out. Here that is 2 + 1 = 3.
    EXPECT_EQ(flushed->images, counts->images + counts->trashed);

    // Of the 5 photographs a, b and c are gone, and of the 4 folders only "P 2024" and P2 remain,
    // although their names begin like P.
    EXPECT_EQ(lib.query("SELECT count(*) FROM images"), "2");
    EXPECT_EQ(
        lib.query("SELECT count(*) FROM images WHERE id IN ('" + lib.d + "', '" + lib.e + "')"),
        "2");
    EXPECT_EQ(lib.query("SELECT count(*) FROM folders"), "2");
    EXPECT_EQ(lib.query("SELECT count(*) FROM keywords"), "0");
    EXPECT_EQ(lib.query("SELECT group_concat(image_id) FROM collection_members"), lib.d);
    // Only the photograph whose id is not its path's key is remembered.
    EXPECT_EQ(lib.meta("flushed_ids"), R"({")" + p + R"(/a.jpg":")" + moved_id + R"("})");
    EXPECT_EQ(lib.meta("tree_root"), "<none>");
    // Unlike hiding, flushing also drops the session records kept under paths in the tree.
    EXPECT_EQ(lib.meta("session:" + p + "/2024"), "<none>");
}

// With only set, P goes with a and the trashed b, hence 2 images of which 1 was trashed. P/2024
// and c stay.
TEST(FlushFolder, OnlyLeavesTheFoldersBelowWithAllTheirRows) {
    Library lib;
    auto flushed = app::flush_catalog_folder(lib.room.catalog, lib.p, true);
    ASSERT_TRUE(flushed.has_value());
    EXPECT_EQ(flushed->folders, 1u);
    EXPECT_EQ(flushed->images, 2);
    EXPECT_EQ(flushed->trashed, 1);
    EXPECT_EQ(lib.query("SELECT count(*) FROM images WHERE id = '" + lib.c + "'"), "1");
    EXPECT_EQ(lib.meta("flushed_ids"), "<none>");  // every id followed from its path
}

TEST(FlushFolder, ARefusedDeletionRollsBackRowsRememberedIdsAndSession) {
    Library lib;
    const std::string p = lib.p.string();
    // With this id a completed flush would have remembered a, so finding no flushed_ids at the end
    // means something.
    lib.exec("UPDATE images SET id = 'img_0000000000aa' WHERE id = '" + lib.a + "'");
    ASSERT_TRUE(lib.room.catalog.set_meta("tree_root", p).has_value());
    // The refusal hits the folder rows, so image rows deleted earlier in the same transaction must
    // come back as well.
    lib.exec(
        "CREATE TRIGGER refuse BEFORE DELETE ON folders BEGIN SELECT RAISE(ABORT, 'refused'); "
        "END");
    // Read after the id was changed, so the comparison also covers the altered id.
    const std::string before = lib.query("SELECT group_concat(id) FROM images");
    auto flushed = app::flush_catalog_folder(lib.room.catalog, lib.p, false);
    ASSERT_FALSE(flushed.has_value());
    EXPECT_EQ(flushed.error(), "database error: refused");
    EXPECT_EQ(lib.query("SELECT group_concat(id) FROM images"), before);
    EXPECT_EQ(lib.meta("flushed_ids"), "<none>");
    EXPECT_EQ(lib.meta("tree_root"), p);
}

// In byte order "B" (0x42) comes before "_" (0x5F) and "a" (0x61), where an order ignoring case
// would put a before B.
TEST(HiddenLists, HiddenFoldersSortByBytesAndRecoverUnhidesOneFolderOnly) {
    Library lib;
    auto& catalog = lib.room.catalog;
    for (const char* name : {"a", "B", "_"}) {
        ASSERT_TRUE(app::hide_catalog_folder(catalog, lib.room.dir / name).has_value());
    }
    const std::string base = lib.room.dir.path().string();
    EXPECT_EQ(app::hidden_folder_path_list(catalog).value(),
              (std::vector<std::string>{base + "/B", base + "/_", base + "/a"}));

    lib.exec("UPDATE images SET hidden = 1 WHERE id = '" + lib.a + "'");
    EXPECT_EQ(catalog.hidden_count_under_path(lib.p).value(), 1);  // not the sub-folder's c
    // The answer is the number of photographs changed, so a second call finds nothing left and
    // gives 0.
    EXPECT_EQ(catalog.unhide_folder_images(lib.p).value(), 1);
    EXPECT_EQ(catalog.unhide_folder_images(lib.p).value(), 0);
    // c was hidden when the library was set up and lies in P/2024, so unhiding P must not reach
    // it.
    EXPECT_EQ(lib.query("SELECT hidden FROM images WHERE id = '" + lib.c + "'"), "1");
}

}  // namespace
