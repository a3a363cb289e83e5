// Folder names, renames and creation on real folders with a real catalog: the directory, every
// folder and photograph row of the tree, the saved session and the trash manifests of the tree
// move together; a catalog step that fails renames the directory back; a process killed between
// the disk rename and the catalog commit is finished at the next opening.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "app/lib/catalog/catalog_access.h"
#include "app/lib/catalog/catalog_state.h"
#include "app/lib/frame/kill_points.h"
#include "app/lib/library/folder_upkeep.h"
#include "app/lib/library/session.h"
#include "app/lib/library/session_listing.h"
#include "app/lib/library/trash.h"
#include "upkeep_fixtures.h"

namespace {

namespace fs = std::filesystem;
namespace app = tervix::app;
namespace catalog = tervix::catalog;
using tervix::upkeep_test::CatalogRoom;
using tervix::upkeep_test::write_file;

// ---- names ----

struct NameCase {
    // Given to the check as it stands, spaces and control characters included.
    std::string name;
    std::string expected;  // the trimmed name, or the refusal
    bool accepted;
};

// Trimming happens before the rules, so " .. " is judged as "..". The message for an empty name
// also covers "." and "..", and the one for a leading dot is left for names such as ".hidden".
TEST(FolderName, IsTrimmedAndRefusedWithTheRuleItBreaks) {
    // With several bad characters the first is named: "a*b?c" reports '*'. Control characters
    // appear escaped, and the bytes c2 85 are reported as the one character U+0085, so the check
    // works on decoded text. The NUL row needs its explicit length, or the string would end after
    // "a". The z after \x01 is no hex digit; a letter such as b would be read as part of the
    // escape.
    const std::vector<NameCase> cases = {
        {"  trip 2023  ", "trip 2023", true},
        {"\xc2\xa0trip\xe3\x80\x80", "trip", true},  // no-break and ideographic spaces
        {"caf\xc3\xa9", "caf\xc3\xa9", true},
        {"", "Give the folder a name.", false},
        {"   ", "Give the folder a name.", false},
        {".", "Give the folder a name.", false},
        {"..", "Give the folder a name.", false},
        {" .. ", "Give the folder a name.", false},
        {"a/b", "A folder name cannot contain '/'.", false},
        {"a\\b", "A folder name cannot contain '\\\\'.", false},
        {".a/b", "A folder name cannot contain '/'.", false},  // characters before dots
        {"../up", "A folder name cannot contain '/'.", false},
        {"a:b", "A folder name cannot contain ':'.", false},
        {"a\"b", "A folder name cannot contain '\"'.", false},
        {"a*b?c", "A folder name cannot contain '*'.", false},
        {"a<b", "A folder name cannot contain '<'.", false},
        {"a|b", "A folder name cannot contain '|'.", false},
        {std::string("a\0b", 3), "A folder name cannot contain '\\0'.", false},
        {"a\tb", "A folder name cannot contain '\\t'.", false},
        {"a\nb", "A folder name cannot contain '\\n'.", false},
        {"a\rb", "A folder name cannot contain '\\r'.", false},
        {"a\x01z", "A folder name cannot contain '\\u{1}'.", false},
        {"a\x7f", "A folder name cannot contain '\\u{7f}'.", false},
        {"a\xc2\x85z", "A folder name cannot contain '\\u{85}'.", false},
        {".hidden", "A folder name starting with a dot would be hidden.", false},
        {"end.", "A folder name cannot end with a dot.", false},
    };
    for (const NameCase& c : cases) {
        auto checked = app::check_folder_name(c.name);
        // Has to stop the test on a mismatch, because the next line reads either the value or the
        // error and the one that is not held must not be touched.
        ASSERT_EQ(checked.has_value(), c.accepted) << c.name;
        EXPECT_EQ(c.accepted ? *checked : checked.error(), c.expected) << c.name;
    }
}

// ---- renames ----

// photos/trip with a sub-folder day1 (which has a trash manifest), and the sibling photos/tripod
// whose name begins like it.
struct TripTree {
    // Comes first because the paths below are made from its directory, and its catalog has to
    // exist before the constructor adds photographs.
    CatalogRoom room;
    fs::path photos = room.dir / "photos";
    fs::path trip = photos / "trip";
    fs::path renamed = photos / "trip 2023";
    // In the order a.jpg, b.jpg, day1/c.jpg. The tests use them to show that the rows kept their
    // ids.
    std::vector<std::string> trip_ids;
    std::string tripod_id;

    TripTree() {
        for (const char* name : {"a.jpg", "b.jpg", "day1/c.jpg"}) {
            // The file is written before its row is added, so each photograph in the catalog is
            // also on disk.
            write_file(trip / name);
            trip_ids.push_back(room.add_photo(trip / name));
        }
        // "tripod" starts with the text "trip" but is another folder. A rename that matched by
        // leading text alone would drag this photograph along.
        write_file(photos / "tripod" / "d.jpg");
        tripod_id = room.add_photo(photos / "tripod" / "d.jpg");
        // Two entries for two outcomes: x.jpg came from inside the tree, so its original path has
        // to follow a rename, while y.jpg came from elsewhere and must keep its path.
        app::trash::Manifest manifest;
        manifest.items.push_back({"x.jpg", text(trip / "day1" / "x.jpg"), "img_x", 10, false});
        manifest.items.push_back({"y.jpg", "/elsewhere/y.jpg", "img_y", 11, false});
        write_file(trip / "day1" / ".trash" / "x.jpg");
        // An EXPECT and not an ASSERT, since the fatal kind returns from the function and cannot
        // be used in a constructor.
        EXPECT_TRUE(app::write_trash_manifest(trip / "day1" / ".trash", manifest));
    }

    static std::string text(const fs::path& path) { return catalog::path_text(path); }

    // Counts the folder's own row and those below it. The slash before the percent sign keeps
    // neighbours out: "photos/trip/%" does not match "photos/tripod/d.jpg".
    std::string count_under(const fs::path& folder, const char* table) const {
        return room.query(
            fmt::format("SELECT COUNT(*) FROM {} WHERE path = '{}' OR path LIKE '{}/%'", table,
                        text(folder), text(folder)));
    }
};

TEST(FolderRename, MovesTheDirectoryEveryRowBelowItTheSessionAndTheTrashManifests) {
    TripTree tree;
    catalog::Catalog& cat = tree.room.catalog;
    // Two sessions are stored, the first with photos as its root and the second with trip. Each
    // leaves a record under "session:" and its root, and the tree root and active folder hold the
    // later one. This covers both cases: a record whose key stays while its content moves, and one
    // where the key moves as well.
    ASSERT_TRUE(app::store_ui_session(cat, TripTree::text(tree.photos),
                                      TripTree::text(tree.trip / "day1"), "img_a"));
    ASSERT_TRUE(app::store_ui_session(cat, TripTree::text(tree.trip),
                                      TripTree::text(tree.trip / "day1"), "img_a"));
    // Fixes the state before the rename: three photographs and the two folders trip and day1.
    // Without it, the zeros expected afterwards could come from a tree that was never filled.
    ASSERT_EQ(tree.count_under(tree.trip, "images"), "3");
    ASSERT_EQ(tree.count_under(tree.trip, "folders"), "2");

    auto renamed = app::rename_catalog_folder(cat, tree.trip, "  trip 2023 ");
    ASSERT_TRUE(renamed) << renamed.error();
    EXPECT_EQ(renamed->new_path, tree.renamed);
    EXPECT_TRUE(renamed->warnings.empty());

    EXPECT_FALSE(fs::exists(tree.trip));
    EXPECT_TRUE(fs::exists(tree.renamed / "day1" / "c.jpg"));
    EXPECT_EQ(tree.count_under(tree.trip, "images"), "0");
    EXPECT_EQ(tree.count_under(tree.trip, "folders"), "0");
    EXPECT_EQ(tree.count_under(tree.renamed, "images"), "3");
    EXPECT_EQ(tree.count_under(tree.renamed, "folders"), "2");
    // The neighbour with the similar name still has its photograph under its old path.
    EXPECT_EQ(tree.count_under(tree.photos / "tripod", "images"), "1");
    for (const std::string& id : tree.trip_ids) {  // same ids: edits filed under them still match
        auto row = cat.image_by_id(id);
        ASSERT_TRUE(row) << id;
        // The slash is part of the prefix, so a path that merely starts with the same letters
        // would not pass.
        EXPECT_TRUE(row->path.starts_with(TripTree::text(tree.renamed) + "/")) << row->path;
    }
    // Looks through all photographs for one without a folder row, or one whose path does not begin
    // with its folder's path. It would catch a rename that moved one of the two tables and not the
    // other.
    EXPECT_EQ(tree.room.query("SELECT COUNT(*) FROM images i LEFT JOIN folders f ON f.id = "
                              "i.folder_id WHERE f.id IS NULL OR substr(i.path, 1, length(f.path)) "
                              "<> f.path"),
              "0");
    // A rename in progress is noted under this key for the next opening to finish. Once it has
    // succeeded, no note may be left.
    EXPECT_EQ(tree.room.query("SELECT COUNT(*) FROM meta WHERE key LIKE 'pending_folder_rename:%'"),
              "0");

    EXPECT_EQ(cat.get_meta("tree_root").value(), TripTree::text(tree.renamed));
    EXPECT_EQ(cat.get_meta("active_folder").value(), TripTree::text(tree.renamed / "day1"));
    // get_meta answers a result that holds an optional. value() opens the result, and false then
    // means that the key is not there: the record has left its old name and was not just copied.
    EXPECT_FALSE(cat.get_meta("session:" + TripTree::text(tree.trip)).value());
    const std::string moved_record =
        app::session_record_text(TripTree::text(tree.renamed / "day1"), "img_a");
    EXPECT_EQ(cat.get_meta("session:" + TripTree::text(tree.renamed)).value(), moved_record);
    // The key still names photos, which was not renamed, but the folder stored inside the record
    // lay below trip and had to be rewritten.
    EXPECT_EQ(cat.get_meta("session:" + TripTree::text(tree.photos)).value(), moved_record);

    const app::trash::Manifest manifest =
        app::read_trash_manifest_or_empty(tree.renamed / "day1" / ".trash");
    ASSERT_EQ(manifest.items.size(), 2u);
    // x.jpg now points into the renamed folder and y.jpg still to /elsewhere, so entries are
    // changed by where they came from and not all alike.
    for (const app::TrashEntry& entry : manifest.items) {
        EXPECT_EQ(entry.original, entry.file == "x.jpg"
                                      ? TripTree::text(tree.renamed / "day1" / "x.jpg")
                                      : std::string("/elsewhere/y.jpg"));
    }
}

struct RefusalCase {
    const char* label;
    // Functions and not values, because each case builds its own tree in a new directory and the
    // paths are not known before that. The same holds for the expected message, which may quote a
    // path.
    fs::path (*folder)(const TripTree&);
    std::string name;
    std::string (*expected)(const TripTree&);
};

TEST(FolderRename, RefusalsChangeNothingOnDiskOrInTheCatalog) {
    // The cases separate what is on disk from what is in the catalog: "tripod" exists as a
    // directory, "gone" just as a folder row. "alias" is a link to the very folder being renamed,
    // and it must count as a name already taken, not as a rename to the same name.
    const std::vector<RefusalCase> cases = {
        {"existing sibling", [](const TripTree& t) { return t.trip; }, "tripod",
         [](const TripTree&) { return std::string("tripod is already there."); }},
        {"catalog has the target", [](const TripTree& t) { return t.trip; }, "gone",
         [](const TripTree& t) {
             return fmt::format("The catalog still has records for {}. Flush that folder first.",
                                TripTree::text(t.photos / "gone"));
         }},
        {"folder not there", [](const TripTree& t) { return t.photos / "none"; }, "x",
         [](const TripTree& t) {
             return fmt::format("{} is not there", TripTree::text(t.photos / "none"));
         }},
        {"a drive's top folder", [](const TripTree&) { return fs::path("/"); }, "x",
         [](const TripTree&) {
             return std::string("A drive's own top folder cannot be renamed here.");
         }},
        {"a link beside it that leads to it", [](const TripTree& t) { return t.trip; }, "alias",
         [](const TripTree&) { return std::string("alias is already there."); }},
        {"a bad name", [](const TripTree& t) { return t.trip; }, "a/b",
         [](const TripTree&) { return std::string("A folder name cannot contain '/'."); }},
        {"a name climbing out", [](const TripTree& t) { return t.trip; }, "..",
         [](const TripTree&) { return std::string("Give the folder a name."); }},
    };
    for (const RefusalCase& c : cases) {
        // A new tree for each case, so that a change made by one refusal could not affect the
        // cases after it.
        TripTree tree;
        // A folder row without a directory. Renaming to this name would be possible on disk but
        // would collide with the records.
        ASSERT_TRUE(tree.room.catalog.upsert_folder(tree.photos / "gone"));
        fs::create_directory_symlink(tree.trip, tree.photos / "alias");
        auto renamed = app::rename_catalog_folder(tree.room.catalog, c.folder(tree), c.name);
        ASSERT_FALSE(renamed) << c.label;
        EXPECT_EQ(renamed.error(), c.expected(tree)) << c.label;
        // The checks from here on are the same for each case: the directory, the link, the
        // photograph rows and the absence of a pending note show that the refusal had no effect.
        EXPECT_TRUE(fs::is_directory(tree.trip)) << c.label;
        EXPECT_TRUE(fs::is_symlink(tree.photos / "alias")) << c.label;
        EXPECT_EQ(tree.count_under(tree.trip, "images"), "3") << c.label;
        EXPECT_EQ(tree.room.query("SELECT COUNT(*) FROM meta WHERE key LIKE 'pending%'"), "0")
            << c.label;
    }
}

TEST(FolderRename, ToTheSameNameDoesNothing) {
    TripTree tree;
    // Appending an empty name gives the path a trailing slash, so its last part is empty. It must
    // still be understood as trip, and the path answered has no slash at the end.
    auto renamed = app::rename_catalog_folder(tree.room.catalog, tree.trip / "", "trip");
    ASSERT_TRUE(renamed) << renamed.error();
    EXPECT_EQ(renamed->new_path, tree.trip);
    EXPECT_TRUE(renamed->warnings.empty());
    EXPECT_EQ(tree.count_under(tree.trip, "images"), "3");
}

TEST(FolderRename, ACatalogStepThatFailsRenamesTheDirectoryBack) {
    TripTree tree;
    // A real refusal from the database: a trigger on the folder rows, made from outside.
    ASSERT_EQ(tervix::test_support::sqlite_exec(
                  tree.room.file,
                  "CREATE TRIGGER no_moves BEFORE UPDATE OF path ON folders "
                  "BEGIN SELECT RAISE(ABORT, 'folders are frozen'); END"),
              "");
    // The trigger refuses the update of the folder rows, so this gets through the disk step and
    // then fails in the catalog.
    auto renamed = app::rename_catalog_folder(tree.room.catalog, tree.trip, "trip 2023");
    ASSERT_FALSE(renamed);
    EXPECT_TRUE(renamed.error().starts_with(
        "The catalog could not follow the rename, so the folder keeps its name: "))
        << renamed.error();
    // The database's own message is passed on after the fixed sentence, so the user sees the
    // cause.
    EXPECT_NE(renamed.error().find("folders are frozen"), std::string::npos) << renamed.error();
    EXPECT_TRUE(fs::is_directory(tree.trip / "day1"));
    EXPECT_FALSE(fs::exists(tree.renamed));
    EXPECT_EQ(tree.count_under(tree.trip, "images"), "3");
    // The pending note has to go as well, as the directory is back and there is nothing left to
    // finish.
    EXPECT_EQ(tree.room.query("SELECT COUNT(*) FROM meta WHERE key LIKE 'pending%'"), "0");
    // The manifest names the old path, which is where the folder is again.
    EXPECT_EQ(app::read_trash_manifest_or_empty(tree.trip / "day1" / ".trash").items[0].original,
              TripTree::text(tree.trip / "day1" / "x.jpg"));
}

TEST(FolderRename, AManifestThatCannotBeWrittenIsAWarningNotAFailure) {
    TripTree tree;
    // The good copy's name taken by a folder: the manifest write cannot keep its previous copy.
    const fs::path trash = tree.trip / "day1" / ".trash";
    // The file is replaced by a folder of the same name with another one inside. Not being empty,
    // it cannot be cleared by a plain remove, so the write of the manifest is sure to fail.
    fs::remove(trash / "manifest.json.good");
    fs::create_directories(trash / "manifest.json.good" / "blocker");
    auto renamed = app::rename_catalog_folder(tree.room.catalog, tree.trip, "trip 2023");
    ASSERT_TRUE(renamed) << renamed.error();
    // By the time the manifest is written the directory has moved, so the warning names the trash
    // folder under its new path. The rename still counts as done, and the photograph rows have
    // followed.
    ASSERT_EQ(renamed->warnings.size(), 1u);
    EXPECT_TRUE(
        renamed->warnings[0].starts_with(TripTree::text(tree.renamed / "day1" / ".trash") + ": "))
        << renamed->warnings[0];
    EXPECT_EQ(tree.count_under(tree.renamed, "images"), "3");
}

// ---- a rename killed between the disk and the catalog ----

constexpr const char* kChildCatalog = "TERVIX_UPKEEP_CHILD_CATALOG";
// Both variables must be set for the process to act as the child. In an ordinary run they are
// missing and the tests go on as usual.
constexpr const char* kChildFolder = "TERVIX_UPKEEP_CHILD_FOLDER";

// The child process of the test below: started with the catalog and the folder in its
// environment, it renames before any test runs and is killed at the kill point.
const bool kRenamingChild = [] {
    // As a constant at namespace scope this runs before main, so in the child no test is reached
    // at all.
    const char* file = std::getenv(kChildCatalog);
    const char* folder = std::getenv(kChildFolder);
    if (file == nullptr || folder == nullptr) return false;
    catalog::Catalog cat = CatalogRoom::open_catalog(file);
    (void)app::rename_catalog_folder(cat, folder, "trip 2023");
    // Ends with a status of its own, so that the parent can tell a rename that ran through from
    // one that was killed, and without running destructors or any test.
    std::_Exit(4);  // the kill point did not end the process
}();

TEST(FolderRenameKilled, IsFinishedAtTheNextOpeningWithTheSameIds) {
    // The function above either answers false or ends the process, so a test that gets here is
    // running in the parent.
    ASSERT_FALSE(kRenamingChild);
    TripTree tree;
    const fs::path file = tree.room.file;
    // Kept from before the kill, to show that the repair moves the same rows.
    std::vector<std::string> ids = tree.trip_ids;
    {
        // The child writes through its own connection; this one stays idle meanwhile.
        const pid_t child = ::fork();
        // The child replaces itself with a new copy of this program at once, so it does not go on
        // with the catalog connection that was open at the fork.
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::setenv(kChildCatalog, file.c_str(), 1);
            ::setenv(kChildFolder, tree.trip.c_str(), 1);
            ::setenv(app::kKillAtVariable, std::string(app::kKillRenameFolderMoved).c_str(), 1);
            // Just a program name and no test options; what the child is to do comes from its
            // environment. /proc/self/exe leads to the running test program itself.
            const char* argv[] = {"test", nullptr};
            ::execv("/proc/self/exe", const_cast<char* const*>(argv));
            // execv returns only if it failed. Status 5 means that the child never started, 4 from
            // the function above that it was not killed.
            std::_Exit(5);
        }
        int status = 0;
        // Waits until the child is gone, so the disk and the catalog are looked at in their final
        // state.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A normal exit is a failure here: the child has to die by the signal in the middle of the
        // rename, as otherwise the test would prove nothing about an interrupted one.
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
        ASSERT_EQ(WTERMSIG(status), SIGKILL);
    }
    // Killed after the disk rename: the directory moved, the rows did not, the record says so.
    EXPECT_FALSE(fs::exists(tree.trip));
    EXPECT_TRUE(fs::is_directory(tree.renamed / "day1"));
    // Directory and rows disagree at this point, which is the state the next opening has to
    // repair.
    EXPECT_EQ(tree.count_under(tree.trip, "images"), "3");
    EXPECT_EQ(tree.room.query("SELECT COUNT(*) FROM meta WHERE key LIKE 'pending_folder_rename:%'"),
              "1");

    // The next start: the application's first catalog operation opens the catalog.
    auto hooks = std::make_shared<app::AppHooks>();
    // Points the program's data directory at the test's own, so the first operation opens the
    // catalog the child left behind. The path is copied into the function.
    hooks->app_data_dir = [folder = tree.room.dir.path()] { return std::optional(folder); };
    hooks->catalog = std::make_shared<app::CatalogState>();
    hooks->catalog->open_repair = &app::finish_pending_folder_rename;  // as start-up sets it
    hooks->session = std::make_shared<app::SessionState>();
    // The operation itself just reads the counts. What matters is that it is the first one,
    // because opening the catalog runs the repair before the function is called.
    auto counted = app::with_catalog(*hooks, [](catalog::Catalog& c) { return c.counts(); });
    ASSERT_TRUE(counted) << counted.error();
    // Three photographs in the renamed folder and one in tripod: none was lost or doubled.
    EXPECT_EQ(counted->images, 4);

    EXPECT_EQ(tree.count_under(tree.trip, "images"), "0");
    EXPECT_EQ(tree.count_under(tree.trip, "folders"), "0");
    EXPECT_EQ(tree.count_under(tree.renamed, "images"), "3");
    EXPECT_EQ(tree.count_under(tree.renamed, "folders"), "2");
    EXPECT_EQ(tree.room.query("SELECT COUNT(*) FROM images i LEFT JOIN folders f ON f.id = "
                              "i.folder_id WHERE f.id IS NULL"),
              "0");
    EXPECT_EQ(tree.room.query("SELECT COUNT(*) FROM meta WHERE key LIKE 'pending%'"), "0");
    // The first part of each path is cut out in the database. For "/x/trip 2023" with 12
    // characters that is 13, so the slash behind the folder name is compared too. size() counts
    // bytes and substr characters, which agree while the path is plain ASCII.
    for (const std::string& id : ids) {
        EXPECT_EQ(
            tree.room.query(fmt::format("SELECT substr(path, 1, {}) FROM images WHERE id = '{}'",
                                        TripTree::text(tree.renamed).size() + 1, id)),
            TripTree::text(tree.renamed) + "/")
            << id;
    }
    // The repair also does the work on the trash manifests that the killed process did not reach.
    // Item 0 is x.jpg, the entry from inside the tree.
    EXPECT_EQ(app::read_trash_manifest_or_empty(tree.renamed / "day1" / ".trash").items[0].original,
              TripTree::text(tree.renamed / "day1" / "x.jpg"));
}

TEST(FolderRenamePending, AtTheOldPathIsDroppedAndWithNeitherPathWaits) {
    TripTree tree;
    catalog::Catalog& cat = tree.room.catalog;
    // The key ends in the old path, and the record holds both paths, so the repair can look on
    // disk which of the two is there.
    const std::string key = "pending_folder_rename:" + TripTree::text(tree.trip);
    const std::string record = fmt::format(R"({{"from":"{}","to":"{}"}})",
                                           TripTree::text(tree.trip), TripTree::text(tree.renamed));
    // Never moved (killed before the disk step): the records are right, the record goes.
    ASSERT_TRUE(cat.set_meta(key, record));
    // An empty answer means that there was nothing to warn about. The directory is still at its
    // old path, so the rows are left as they are.
    EXPECT_TRUE(app::finish_pending_folder_rename(cat).empty());
    EXPECT_FALSE(cat.get_meta(key).value());
    EXPECT_EQ(tree.count_under(tree.trip, "images"), "3");
    // Neither there (the drive is away): the record waits for a later opening.
    const std::string away = "pending_folder_rename:/mnt/absent-drive/trip";
    ASSERT_TRUE(
        cat.set_meta(away, R"({"from":"/mnt/absent-drive/trip","to":"/mnt/absent-drive/t2"})"));
    // Nothing can be decided while neither path exists. Dropping the note now would leave the rows
    // at the old path if the drive came back with the folder renamed.
    EXPECT_TRUE(app::finish_pending_folder_rename(cat).empty());
    EXPECT_TRUE(cat.get_meta(away).value());
    // A record this program did not write is dropped with a warning.
    ASSERT_TRUE(cat.delete_meta(away));
    // Broken JSON, so no paths can be read from it. Dropping it keeps the same warning from
    // returning at each opening.
    ASSERT_TRUE(cat.set_meta("pending_folder_rename:x", "[1,2"));
    EXPECT_EQ(app::finish_pending_folder_rename(cat).size(), 1u);
    EXPECT_FALSE(cat.get_meta("pending_folder_rename:x").value());
}

// ---- creation ----

TEST(FolderCreate, MakesOneLevelAndRefusesWhatIsThere) {
    tervix::test_support::TempDir dir("tervix-create");
    auto made = app::create_folder_in(dir.path(), "  new shoot ");
    ASSERT_TRUE(made) << made.error();
    // The name is trimmed before the folder is made, and the answer is the full path.
    EXPECT_EQ(*made, dir / "new shoot");
    EXPECT_TRUE(fs::is_directory(*made));

    // The existing folder is not handed back as a success: asking twice for the same name is
    // refused.
    auto again = app::create_folder_in(dir.path(), "new shoot");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "new shoot is already there.");

    // A plain file takes the name just as a folder does.
    write_file(dir / "a file");
    auto over_file = app::create_folder_in(dir.path(), "a file");
    ASSERT_FALSE(over_file);
    EXPECT_EQ(over_file.error(), "a file is already there.");

    const fs::path gone = dir / "deleted meanwhile";
    // One level is made and no more. The missing parent is an error, and the check below shows
    // that it was not created on the way.
    auto orphan = app::create_folder_in(gone, "x");
    ASSERT_FALSE(orphan);
    EXPECT_EQ(orphan.error(), catalog::path_text(gone) + " is not there");
    EXPECT_FALSE(fs::exists(gone));

    // The slash is refused by the name rules before anything is made. Had it been accepted, the
    // folder would have appeared beside the temporary directory, which is where the last check
    // looks.
    auto bad = app::create_folder_in(dir.path(), "../escape");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "A folder name cannot contain '/'.");
    EXPECT_FALSE(fs::exists(dir.path().parent_path() / "escape"));
}

}  // namespace
