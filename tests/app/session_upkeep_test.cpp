// The saved UI session and the remembered ids when a folder leaves the library, on a real catalog.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/lib/catalog/catalog_files.h"
#include "app/lib/library/session_listing.h"
#include "app/lib/library/session_upkeep.h"
#include "catalog/transaction.h"
#include "upkeep_fixtures.h"

namespace {

namespace fs = std::filesystem;
namespace app = tervix::app;
namespace catalog = tervix::catalog;
using tervix::upkeep_test::CatalogRoom;

using Meta = std::map<std::string, std::string>;

// Collects the session keys a case can touch into one map, so a single comparison finds both a key
// that should have gone and one that should have stayed. A key with no row gets no entry, which
// differs from an entry holding empty text. A failed read throws from value() and fails the test.
Meta session_meta(catalog::Catalog& cat) {
    Meta out;
    for (const char* key : {"tree_root", "active_folder", "active_image"}) {
        if (auto value = cat.get_meta(key).value()) out[key] = *value;
    }
    const std::vector<std::string> keys = cat.meta_keys("session:").value();
    for (const std::string& key : keys) {
        // The first value() unwraps the result of the read, the second the optional row. The key
        // was listed just above, so a missing row would be an error here and throws.
        out[key] = cat.get_meta(key).value().value();
    }
    return out;
}

// Builds the stored text with the program's own writer, so the cases compare whole records without
// repeating the JSON layout.
std::string record(std::string_view folder, std::string_view image) {
    return app::session_record_text(folder, image);
}

// One pruning run: `before` is written key by key, the folder and the two flags go to the call,
// and `after` is the complete set of session keys expected, not just the changed ones.
struct PruneCase {
    const char* label;
    Meta before;
    std::string folder;
    bool drop_root_records;
    bool exact;
    Meta after;
};

// Two fallbacks are worth tracing. Hiding /S/2024 while /S/2024/day is open sets active_folder
// back to the tree root /S, removes active_image and rewrites the root's record to /S with an
// empty image. With `exact`, the record of root /R that pointed at /S/2024 becomes /R with an
// empty image, while root /Q, pointing at the subfolder /S/2024/y, keeps its record.
TEST(ForgetFolderInSession, PrunesWhatLayInTheFolder) {
    // In the first case the three window-wide keys go but the record session:/S stays as it was,
    // because drop_root_records is false. In the flushing cases it is true, and the records of
    // roots at or below the folder go too, unless `exact` limits that to the folder itself.
    const std::vector<PruneCase> cases = {
        {"hiding the tree root",
         {{"tree_root", "/S"},
          {"active_folder", "/S/2024"},
          {"active_image", "img_a"},
          {"session:/S", record("/S/2024", "img_a")}},
         "/S",
         false,
         false,
         {{"session:/S", record("/S/2024", "img_a")}}},
        {"hiding a folder holding the open folder",
         {{"tree_root", "/S"},
          {"active_folder", "/S/2024/day"},
          {"active_image", "img_a"},
          {"session:/S", record("/S/2024/day", "img_a")}},
         "/S/2024",
         false,
         false,
         {{"tree_root", "/S"}, {"active_folder", "/S"}, {"session:/S", record("/S", "")}}},
        {"no tree root: the window-wide keys stay",
         {{"active_folder", "/S/2024"}, {"active_image", "img_a"}},
         "/S/2024",
         false,
         false,
         {{"active_folder", "/S/2024"}, {"active_image", "img_a"}}},
        {"flushing drops the records of roots inside",
         {{"session:/S/2024", record("/S/2024/x", "i")},
          {"session:/S/2024/y", record("/S/2024/y", "j")},
          {"session:/T", record("/T/a", "k")}},
         "/S/2024",
         true,
         false,
         {{"session:/T", record("/T/a", "k")}}},
        {"flushing only the folder itself",
         {{"session:/S/2024", record("/S/2024", "i")},
          {"session:/S/2024/y", record("/S/2024/y", "j")},
          {"session:/R", record("/S/2024", "k")},
          {"session:/Q", record("/S/2024/y", "m")}},
         "/S/2024",
         true,
         true,
         {{"session:/S/2024/y", record("/S/2024/y", "j")},
          {"session:/R", record("/R", "")},
          {"session:/Q", record("/S/2024/y", "m")}}},
        {"components, not text prefixes",
         {{"tree_root", "/S2024"},
          {"active_folder", "/S2024/a"},
          {"session:/S2024", record("/S2024/a", "i")}},
         "/S",
         true,
         false,
         {{"tree_root", "/S2024"},
          {"active_folder", "/S2024/a"},
          {"session:/S2024", record("/S2024/a", "i")}}},
        {"a trailing separator names the same folder",
         {{"tree_root", "/S/"}, {"active_folder", "/S/a"}},
         "/S",
         false,
         false,
         {}},
    };
    for (const PruneCase& c : cases) {
        // Each case gets its own catalog, so keys left by one case cannot show up in the next
        // one's map.
        CatalogRoom room;
        for (const auto& [key, value] : c.before) ASSERT_TRUE(room.catalog.set_meta(key, value));
        auto pruned =
            app::forget_folder_in_ui_session(room.catalog, c.folder, c.drop_root_records, c.exact);
        ASSERT_TRUE(pruned) << c.label << ": " << pruned.error();
        EXPECT_EQ(session_meta(room.catalog), c.after) << c.label;
    }
}

// The first photograph has the id that belongs to its path, so there is nothing to remember and
// the key is not even created. The second is inserted with an id of its own, and that one is
// recorded.
TEST(RememberFolderIds, RecordsOnlyPhotographsWhoseIdIsNotTheirPathsKey) {
    CatalogRoom room;
    const fs::path folder = room.dir / "shoot";
    room.add_photo(folder / "a.jpg");
    ASSERT_TRUE(app::remember_folder_image_ids(room.catalog, folder, false));
    // value() unwraps the read and throws if it failed; what is tested is the optional inside,
    // which is empty when the key has no row.
    EXPECT_FALSE(room.catalog.get_meta(app::kFlushedIdsKey).value());  // untouched
    ASSERT_TRUE(app::remember_folder_image_ids(room.catalog, room.dir / "empty", false));
    EXPECT_FALSE(room.catalog.get_meta(app::kFlushedIdsKey).value());

    // A relinked photograph keeps the id of its old path.
    const auto folder_id = room.catalog.folder_id_by_path(folder).value();
    ASSERT_TRUE(room.catalog.insert_image("img_000000000001", folder / "b.jpg", folder_id));
    // The list already holds a stale id for b.jpg and an entry from another folder. The call must
    // replace the first and keep the second, so it has to merge into the stored list and not
    // overwrite it.
    ASSERT_TRUE(app::store_flushed_ids(
        room.catalog,
        {{catalog::path_text(folder / "b.jpg"), "img_old"}, {"/other/c.jpg", "img_c"}}));
    ASSERT_TRUE(app::remember_folder_image_ids(room.catalog, folder, true));
    // a.jpg is missing from the expected map although it lies in the same folder, since its id
    // follows from its path.
    EXPECT_EQ(app::load_flushed_ids(room.catalog).value(),
              (std::map<std::string, std::string>{
                  {catalog::path_text(folder / "b.jpg"), "img_000000000001"},
                  {"/other/c.jpg", "img_c"}}));
}

TEST(FolderRenameStep, MovesRememberedIdsAndLeavesOtherPathsAlone) {
    CatalogRoom room;
    room.add_photo(room.dir / "trip" / "a.jpg");
    const std::string trip = catalog::path_text(room.dir / "trip");
    const std::string moved = catalog::path_text(room.dir / "trip 2");
    // The second path lies in a sibling named "trips". It shares the leading text of "trip" but
    // not the folder, so a plain prefix replacement would wrongly turn it into "trip 2s/y.jpg".
    ASSERT_TRUE(app::store_flushed_ids(room.catalog,
                                       {{trip + "/x.jpg", "img_x"}, {trip + "s/y.jpg", "img_y"}}));
    // A tree root outside the renamed folder, to show that the step rewrites session keys by where
    // they point.
    ASSERT_TRUE(room.catalog.set_meta("tree_root", "/elsewhere"));
    auto step =
        app::catalog_follow_folder_rename(room.catalog, room.dir / "trip", room.dir / "trip 2");
    ASSERT_TRUE(step) << step.error();
    EXPECT_EQ(*step, (std::pair<std::int64_t, std::int64_t>{1, 1}));
    EXPECT_EQ(app::load_flushed_ids(room.catalog).value(),
              (std::map<std::string, std::string>{{moved + "/x.jpg", "img_x"},
                                                  {trip + "s/y.jpg", "img_y"}}));
    EXPECT_EQ(room.catalog.get_meta("tree_root").value(), "/elsewhere");
}

// A root record can need a change in its key, in its folder member, or in both, and the five
// records cover these together with texts that cannot be followed. Members come back in name
// order: the record written as active_image, note, active_folder reads back as active_folder,
// active_image, note.
TEST(FolderRenameStep, EveryRootRecordIsWrittenBackWithItsFolderMoved) {
    CatalogRoom room;
    room.add_photo(room.dir / "A" / "a.jpg");
    const std::string a = catalog::path_text(room.dir / "A");
    const std::string b = catalog::path_text(room.dir / "B");
    const std::string top = catalog::path_text(room.dir.path());
    // The second key ends in a separator and its record carries a member, "note", that
    // session_record_text was not asked for. Both must survive the rewrite. The key ending in "B"
    // is a sibling whose name merely starts like A.
    const std::map<std::string, std::string> before = {
        {"session:" + a, app::session_record_text(a + "/x", "img_1")},
        {"session:" + top + "/", R"({"active_image":"img_2","note":7,"active_folder":")" + a +
                                     R"(/y"})"},
        {"session:" + a + "B", app::session_record_text(a + "B/z", "")},
        {"session:/broken", "not json"},
        {"session:/number", R"({"active_folder":5})"},
    };
    for (const auto& [key, value] : before) ASSERT_TRUE(room.catalog.set_meta(key, value));
    ASSERT_TRUE(app::catalog_follow_folder_rename(room.catalog, room.dir / "A", room.dir / "B"));
    // A missing key reads as "(none)", which keeps it apart from a record whose stored text is
    // "null".
    const auto meta = [&](const std::string& key) {
        return room.catalog.get_meta(key).value().value_or("(none)");
    };
    // The root's own record moves to the new root's key.
    EXPECT_EQ(meta("session:" + a), "(none)");
    // The key and the folder inside change together, A/x to B/x, while the image id stays.
    EXPECT_EQ(meta("session:" + b), app::session_record_text(b + "/x", "img_1"));
    // Another root keeps its key; its folder moves and its other members stay.
    EXPECT_EQ(meta("session:" + top + "/"),
              R"({"active_folder":")" + b + R"(/y","active_image":"img_2","note":7})");
    // A name that only begins like the folder is not under it.
    EXPECT_EQ(meta("session:" + a + "B"), app::session_record_text(a + "B/z", ""));
    // A record that is not JSON is written back as null; one without a text folder as it reads.
    EXPECT_EQ(meta("session:/broken"), "null");
    EXPECT_EQ(meta("session:/number"), R"({"active_folder":5})");
}

// SQLite refuses a BEGIN inside an open transaction, so the step must work within the caller's
// one. Its changes then last only if the caller commits.
TEST(FolderRenameStep, JoinsTheCallersTransactionAndGoesBackWithIt) {
    CatalogRoom room;
    room.add_photo(room.dir / "trip" / "a.jpg");
    using Answer = std::expected<int, std::string>;
    auto outer = tervix::catalog::in_catalog_transaction(
        room.catalog.connection(),
        [&](sqlite3*) -> Answer {
            auto step =
                app::catalog_follow_folder_rename(room.catalog, room.dir / "trip", room.dir / "t2");
            // EXPECT is needed here because ASSERT returns without a value, which does not compile
            // in a lambda that returns Answer. The check matters, since a failing step would also
            // leave the catalog unchanged and the test would prove nothing.
            EXPECT_TRUE(step) << step.error();
            // Returning an error makes the transaction roll back, after the step itself has
            // succeeded.
            return std::unexpected(std::string("the caller gave up"));
        },
        [](catalog::CatalogError e) { return e.message(); });
    ASSERT_FALSE(outer);
    // The leading % stands for the temporary folder, whose path differs from run to run. The
    // photograph is back under its old path, and the next query finds no folder row with the new
    // name.
    EXPECT_EQ(room.query("SELECT COUNT(*) FROM images WHERE path LIKE '%/trip/a.jpg'"), "1");
    EXPECT_EQ(room.query("SELECT COUNT(*) FROM folders WHERE path LIKE '%/t2'"), "0");
}

}  // namespace
