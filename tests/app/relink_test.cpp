// Relinking on real folder trees and a real catalog: the file index (dot entries skipped, a link
// back into the tree read once), lookups, and relinks that never remove an entry carrying the
// user's work; cancelling keeps what was done.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/lib/library/relink.h"
#include "catalog/transaction.h"
#include "upkeep_fixtures.h"

namespace {

namespace fs = std::filesystem;
namespace app = tervix::app;
namespace catalog = tervix::catalog;
using tervix::upkeep_test::CatalogRoom;
using tervix::upkeep_test::text;
using tervix::upkeep_test::write_file;

// Whether the catalog's connection enforces foreign keys, and the rows that break one.
bool enforces_foreign_keys(catalog::Catalog& cat) {
    // Starts at a value that is neither on nor off, so if the query below writes nothing the
    // function answers false rather than claiming the keys are enforced.
    int enforced = -1;
    // Passing -1 as the new setting changes nothing; SQLite only writes the current state, 0 or 1,
    // into the variable.
    sqlite3_db_config(cat.connection(), SQLITE_DBCONFIG_ENABLE_FKEY, -1, &enforced);
    return enforced == 1;
}
int foreign_key_faults(catalog::Catalog& cat) {
    int faults = 0;
    sqlite3_exec(
        cat.connection(), "PRAGMA foreign_key_check",
        [](void* n, int, char**, char**) {
            // Runs once per result row. Returning 0 lets sqlite3_exec carry on; any other value
            // would stop it and cut the count short.
            ++*static_cast<int*>(n);
            return 0;
        },
        &faults, nullptr);
    return faults;
}

// root/{a,b,c}: moved.jpg once (in b), dup.jpg twice (a and c), a dot file, a dot folder, and a
// link from c back to the root.
struct Tree {
    // Must stay the first member: the two paths below are initialised from room.dir, and members
    // are built in declaration order.
    CatalogRoom room;
    // The constructor writes nothing here, so an entry added under this folder counts as missing.
    fs::path old_home = room.dir / "old";  // where the catalog thinks the photographs are
    fs::path root = room.dir / "new";

    // The single-copy files sit in different folders on purpose: "taken" and "free" get rival
    // catalog entries at their found paths in the tests below, while "moved" has a clear way.
    Tree() {
        write_file(root / "b" / "moved.jpg");
        write_file(root / "a" / "dup.jpg");
        write_file(root / "c" / "dup.jpg");
        write_file(root / "a" / ".dot.jpg");
        write_file(root / ".cache" / "inside.jpg");
        write_file(root / "c" / "deep" / "taken.jpg");
        write_file(root / "b" / "free.jpg");
        // Comes after the writes because c must already exist to hold the link. Followed blindly,
        // it would lead back through the whole tree without end.
        fs::create_directory_symlink(root, root / "c" / "loop");
        // A second way into a that is not a loop: counted again, it would raise dup.jpg from two
        // places to three.
        fs::create_directory_symlink(root / "a", root / "b" / "to-a");
    }
};

TEST(FileIndex, SkipsDotEntriesAndReadsEachFolderOnceThroughLinks) {
    Tree tree;
    auto index = app::build_file_index(tree.root);
    ASSERT_TRUE(index);
    std::vector<std::string> names;
    // Sums the places of each name, which must equal the index's own file total: moved 1, dup 2,
    // free 1 and taken 1 make 5.
    std::uint64_t paths = 0;
    for (const auto& [name, entry] : index->by_name) {
        names.push_back(name);
        paths += entry.count;
    }
    EXPECT_EQ(index->files, paths);
    // Sorted so that the comparison does not depend on the order in which by_name hands out its
    // entries.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"dup.jpg", "free.jpg", "moved.jpg", "taken.jpg"}));
    EXPECT_EQ(paths, 5u);  // the loop and the second way into "a" add nothing

    struct LookupCase {
        std::string name;
        app::FileLookup::Kind kind;
        fs::path path;
    };
    // An ambiguous name comes back with an empty path, just like one not found, so a caller has to
    // look at the kind. inside.jpg has a plain name and is left out only because its folder starts
    // with a dot.
    const std::vector<LookupCase> cases = {
        {"moved.jpg", app::FileLookup::Kind::Found, tree.root / "b" / "moved.jpg"},
        {"dup.jpg", app::FileLookup::Kind::Ambiguous, {}},
        {".dot.jpg", app::FileLookup::Kind::NotFound, {}},
        {"inside.jpg", app::FileLookup::Kind::NotFound, {}},
        {"MOVED.JPG", app::FileLookup::Kind::NotFound, {}},  // names compare byte for byte
    };
    for (const LookupCase& c : cases) {
        const app::FileLookup found = app::find_file_by_name(*index, c.name);
        EXPECT_EQ(found.kind, c.kind) << c.name;
        EXPECT_EQ(found.path, c.path) << c.name;
    }
}

// Many folders, read by several walkers at once: every file once, each name at its own folder,
// links back into the tree read no folder twice.
TEST(FileIndex, AWideAndDeepTreeIsIndexedOnceWhateverTheWalkersOrder) {
    CatalogRoom room;
    const fs::path root = room.dir / "wide";
    std::size_t files = 0;
    // Each of the 30 x 6 = 180 pairs adds two files, one with a name of its own in "deeper" and
    // one called same.jpg a level above, so 360 files in all.
    for (int top = 0; top < 30; ++top) {
        for (int sub = 0; sub < 6; ++sub) {
            const fs::path folder =
                root / ("t" + std::to_string(top)) / ("s" + std::to_string(sub)) / "deeper";
            write_file(folder / (std::to_string(top) + "-" + std::to_string(sub) + ".jpg"));
            write_file(folder.parent_path() / "same.jpg");
            files += 2;
        }
        // One link per top folder leads back to the root, so 30 links offer the walkers a way to
        // read folders a second time.
        fs::create_directory_symlink(root, root / ("t" + std::to_string(top)) / "up");
    }
    auto index = app::build_file_index(root);
    ASSERT_TRUE(index);
    EXPECT_EQ(index->files, files);
    // 180 names that occur once, plus the shared same.jpg.
    EXPECT_EQ(index->by_name.size(), 30u * 6u + 1u);
    // The root, 30 "t" folders, 180 "s" folders and 180 "deeper" folders make 391. Folders without
    // files directly in them count too, and the "up" links add none.
    EXPECT_EQ(index->folders.size(), 1u + 30u + 30u * 6u * 2u);
    EXPECT_EQ(app::find_file_by_name(*index, "same.jpg").kind, app::FileLookup::Kind::Ambiguous);
    const app::FileLookup one = app::find_file_by_name(*index, "17-4.jpg");
    ASSERT_EQ(one.kind, app::FileLookup::Kind::Found);
    EXPECT_EQ(one.path, root / "t17" / "s4" / "deeper" / "17-4.jpg");
    // An answer carries the folder as a position in index->folders, where each path is kept as
    // text with a closing slash.
    EXPECT_EQ(index->folders[one.folder], text(root / "t17" / "s4" / "deeper") + "/");
}

TEST(FileIndex, ACancelAnswersNothing) {
    Tree tree;
    int asked = 0;
    // The first two questions are answered no and the third yes, so the walk is stopped after it
    // has begun. The result is then empty altogether, not a partial index that would make files
    // look absent.
    EXPECT_FALSE(app::build_file_index(tree.root, [&] { return ++asked > 2; }));
    // A folder that does not exist is no failure: value() would throw if there were no index, and
    // the index that comes back simply has no names.
    EXPECT_FALSE(app::build_file_index(tree.room.dir / "no such folder").value().by_name.size());
}

// Each id stands for one outcome, and the tallies, the returned entries and the catalog rows are
// then checked against each other.
TEST(RelinkFolder, FindsMovedPhotographsAndLeavesAmbiguousTakenAndDotNamesAlone) {
    Tree tree;
    catalog::Catalog& cat = tree.room.catalog;
    const std::string moved = tree.room.add_photo(tree.old_home / "moved.jpg");
    const std::string dup = tree.room.add_photo(tree.old_home / "dup.jpg");
    const std::string dot = tree.room.add_photo(tree.old_home / ".dot.jpg");
    const std::string gone = tree.room.add_photo(tree.old_home / "gone.jpg");
    const std::string taken = tree.room.add_photo(tree.old_home / "taken.jpg");
    const std::string free_one = tree.room.add_photo(tree.old_home / "free.jpg");
    write_file(tree.room.dir / "here" / "present.jpg");
    const std::string present = tree.room.add_photo(tree.room.dir / "here" / "present.jpg");
    // The found paths of "taken" and "free" already belong to other entries: one rated, one bare.
    const std::string rated = tree.room.add_photo(tree.root / "c" / "deep" / "taken.jpg");
    // The rating is what makes this entry count as carrying work. Without it, the entry would give
    // way to "taken" as the bare one below does to "free".
    ASSERT_TRUE(cat.set_rating(rated, 4));
    const std::string bare = tree.room.add_photo(tree.root / "b" / "free.jpg");

    auto index = app::build_file_index(tree.root);
    ASSERT_TRUE(index);
    app::RelinkedEntries relinked;
    std::vector<std::size_t> steps;
    const std::vector<std::string> ids = {moved, dup,      dot,     gone,
                                          taken, free_one, present, "img_unknown"};
    // The fifth argument is the cancel question, left empty here so that the pass runs to its end.
    auto counts = app::relink_missing_in_folder(cat, relinked, ids, *index, {},
                                                [&](std::size_t done, std::size_t total) {
                                                    EXPECT_EQ(total, ids.size());
                                                    steps.push_back(done);
                                                });
    ASSERT_TRUE(counts) << counts.error();
    // Relinked are moved and free; still missing are .dot.jpg and gone, since the index holds
    // neither name; taken and dup make one each. The present photograph and the unknown id enter
    // no tally, so the counts add up to 6 of 8 ids.
    EXPECT_EQ(*counts,
              (app::RelinkCounts{.relinked = 2, .still_missing = 2, .taken = 1, .ambiguous = 1}));
    // Progress moves on by one for each id, whatever became of it, so it reaches the total even
    // when most rows stay put.
    EXPECT_EQ(steps, (std::vector<std::size_t>{1, 2, 3, 4, 5, 6, 7, 8}));

    // Both relinked photographs land in b, so one folder id serves for both comparisons. The outer
    // value() is the query's success, the inner optional says whether the folder has a row.
    const auto folder_b = cat.folder_id_by_path(tree.root / "b").value();
    ASSERT_TRUE(folder_b);
    EXPECT_EQ(relinked.size(), 2u);
    EXPECT_EQ(relinked.at(moved),
              (app::RelinkedEntry{text(tree.root / "b" / "moved.jpg"), *folder_b}));
    EXPECT_EQ(relinked.at(free_one),
              (app::RelinkedEntry{text(tree.root / "b" / "free.jpg"), *folder_b}));
    EXPECT_EQ(cat.image_by_id(moved)->path, text(tree.root / "b" / "moved.jpg"));
    EXPECT_EQ(cat.image_by_id(moved)->folder_id, *folder_b);
    // The bare entry made room; the rated one and its would-be replacement are untouched.
    EXPECT_FALSE(cat.image_exists(bare).value());
    EXPECT_EQ(cat.image_by_id(rated)->rating, 4);
    // A blocked photograph keeps its old path even though its file was found, so the user can
    // still settle the conflict.
    EXPECT_EQ(cat.image_by_id(taken)->path, text(tree.old_home / "taken.jpg"));
    EXPECT_EQ(cat.image_by_id(dup)->path, text(tree.old_home / "dup.jpg"));
    EXPECT_EQ(cat.image_by_id(dot)->path, text(tree.old_home / ".dot.jpg"));
    EXPECT_EQ(cat.image_by_id(present)->path, text(tree.room.dir / "here" / "present.jpg"));
}

// The search's own order: rows read, files checked with no catalog at hand, then the writes.
// The outcomes are the pass's without checks; a row moved on between the check and the write is
// checked afresh, not moved from where it no longer is.
TEST(RelinkFolder, ChecksMadeBeforeThePassRelinkTheSameAndARowMovedSinceIsCheckedAfresh) {
    Tree tree;
    catalog::Catalog& cat = tree.room.catalog;
    const std::string moved = tree.room.add_photo(tree.old_home / "moved.jpg");
    const std::string dup = tree.room.add_photo(tree.old_home / "dup.jpg");
    const std::string gone = tree.room.add_photo(tree.old_home / "gone.jpg");
    const std::string taken = tree.room.add_photo(tree.old_home / "taken.jpg");
    const std::string free_one = tree.room.add_photo(tree.old_home / "free.jpg");
    const std::string rated = tree.room.add_photo(tree.root / "c" / "deep" / "taken.jpg");
    ASSERT_TRUE(cat.set_rating(rated, 4));
    const std::string bare = tree.room.add_photo(tree.root / "b" / "free.jpg");
    // Gives "back" one clear match in the tree, so its early check finds a file and offers a move
    // that will be out of date by the time the pass runs.
    write_file(tree.root / "b" / "back.jpg");
    const std::string back = tree.room.add_photo(tree.old_home / "back.jpg");
    const std::vector<std::string> ids = {moved, dup, gone, taken, free_one, back, "img_unknown"};

    auto index = app::build_file_index(tree.root);
    ASSERT_TRUE(index);
    // The order matters: the rows are read from the catalog first, then marked by looking at the
    // disk, and only marked rows are handed on to be looked up in the index.
    std::vector<app::RelinkCheck> checks = app::read_relink_rows(cat, ids);
    app::mark_missing_rows(checks);
    EXPECT_EQ(checks[0].kind, app::RelinkCheck::Kind::Missing);
    // An id without a row keeps its place in the list, so positions in the checks always match
    // positions in ids.
    EXPECT_EQ(checks[6].kind, app::RelinkCheck::Kind::NotInCatalog);
    app::RelinkChecks checked(std::move(checks), *index);
    // Asking here fetches the answer for "back" while its row still has the old path. The move
    // that follows makes exactly this answer stale.
    EXPECT_EQ(checked[5].kind, app::RelinkCheck::Kind::Found);
    // Before the writes, "back" is found where it was first looked for.
    write_file(tree.room.dir / "here" / "back.jpg");
    // The new place has a real file, so a fresh check sees the photograph as present and leaves it
    // out of every tally.
    ASSERT_TRUE(cat.move_image(back, tree.room.dir / "here" / "back.jpg", std::nullopt));

    app::RelinkedEntries relinked;
    std::vector<std::size_t> steps;
    auto counts = app::relink_missing_in_folder(
        cat, relinked, ids, *index, {},
        [&](std::size_t done, std::size_t) { steps.push_back(done); }, {}, &checked);
    ASSERT_TRUE(counts) << counts.error();
    // moved and free are relinked, gone is missing, taken is blocked and dup is ambiguous. "back"
    // and the unknown id count nowhere, which leaves 5 of 7.
    EXPECT_EQ(*counts,
              (app::RelinkCounts{.relinked = 2, .still_missing = 1, .taken = 1, .ambiguous = 1}));
    EXPECT_EQ(steps, (std::vector<std::size_t>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(relinked.size(), 2u);
    EXPECT_EQ(cat.image_by_id(moved)->path, text(tree.root / "b" / "moved.jpg"));
    EXPECT_EQ(cat.image_by_id(free_one)->path, text(tree.root / "b" / "free.jpg"));
    EXPECT_FALSE(cat.image_exists(bare).value());
    EXPECT_EQ(cat.image_by_id(taken)->path, text(tree.old_home / "taken.jpg"));
    EXPECT_EQ(cat.image_by_id(rated)->rating, 4);
    // Had the pass trusted the early check, this path would now be the copy in root/b.
    EXPECT_EQ(cat.image_by_id(back)->path, text(tree.room.dir / "here" / "back.jpg"));
    // The guarded moves went without the connection's foreign-key checks, the rest with them:
    // they are back on, and every reference holds.
    EXPECT_TRUE(enforces_foreign_keys(cat));
    EXPECT_EQ(foreign_key_faults(cat), 0);
}

// More rows than a few shares of checks: each row's check is the one made row by row, whatever
// order the rows are asked for in, and the pass over them relinks what the checks found. Checks
// given up unread end without waiting for rows no one asks for.
TEST(RelinkFolder, ChecksOfManySharesMatchTheRowByRowOnesInAnyOrder) {
    using Kind = app::RelinkCheck::Kind;
    CatalogRoom room;
    const fs::path root = room.dir / "new";
    // Row k: found once, found twice, not in the tree, or still at its place, by k % 4.
    const std::vector<Kind> by_case = {Kind::Found, Kind::Ambiguous, Kind::NotFound, Kind::Present};
    // A multiple of 4, so each of the four cases gets exactly 275 rows.
    constexpr int kRows = 1100;
    std::vector<std::string> ids;
    for (int k = 0; k < kRows; ++k) {
        const std::string name = "p" + std::to_string(k) + ".jpg";
        // Spreads the files over seven folders: row 8 goes to folder 1, since 8 % 7 = 1.
        if (k % 4 == 0) write_file(root / std::to_string(k % 7) / name);
        // The same name in two folders makes the lookup ambiguous, whatever else the tree holds.
        if (k % 4 == 1) {
            write_file(root / "x" / name);
            write_file(root / "y" / name);
        }
        // Only the rows with k % 4 == 3 get a file at the path the catalog knows; the others point
        // into "old", where nothing is written.
        const fs::path home = k % 4 == 3 ? room.dir / "here" / name : room.dir / "old" / name;
        if (k % 4 == 3) write_file(home);
        ids.push_back(room.add_photo(home));
    }
    ids.push_back("img_unknown");
    auto index = app::build_file_index(root);
    ASSERT_TRUE(index);

    std::vector<app::RelinkCheck> rows = app::read_relink_rows(room.catalog, ids);
    app::mark_missing_rows(rows);
    ASSERT_EQ(rows.size(), ids.size());
    app::RelinkChecks checked(std::move(rows), *index);
    ASSERT_EQ(checked.size(), ids.size());
    // Asks for the very last position first, and the loop below then runs backwards, so answers
    // cannot depend on being fetched from the front.
    EXPECT_EQ(checked[kRows].kind, Kind::NotInCatalog);
    for (int k = kRows - 1; k >= 0; --k) {
        const app::RelinkCheck& check = checked[static_cast<std::size_t>(k)];
        const Kind want = by_case[static_cast<std::size_t>(k % 4)];
        EXPECT_EQ(check.kind, want) << k;
        if (want == Kind::Found) {
            const std::string name = "p" + std::to_string(k) + ".jpg";
            EXPECT_EQ(check.found, root / std::to_string(k % 7) / name) << k;
            // The folder position must agree with the found path, since both describe the same
            // place in the index.
            EXPECT_EQ(index->folders[check.folder], text(root / std::to_string(k % 7)) + "/");
        }
    }
    app::RelinkedEntries relinked;
    // Cancel, progress and the argument after them stay empty. The checks go in by pointer and
    // have all been asked for by now.
    auto counts =
        app::relink_missing_in_folder(room.catalog, relinked, ids, *index, {}, {}, {}, &checked);
    ASSERT_TRUE(counts) << counts.error();
    // 1100 / 4 = 275. The quarter still at its place and the unknown id are counted nowhere.
    const std::uint64_t quarter = kRows / 4;
    EXPECT_EQ(
        *counts,
        (app::RelinkCounts{
            .relinked = quarter, .still_missing = quarter, .taken = 0, .ambiguous = quarter}));
    EXPECT_EQ(relinked.size(), quarter);
    // Row 8 belongs to the found case and has moved to folder 1; row 9 is ambiguous and keeps its
    // old path.
    EXPECT_EQ(room.catalog.image_by_id(ids[8])->path, text(root / "1" / "p8.jpg"));
    EXPECT_EQ(room.catalog.image_by_id(ids[9])->path, text(room.dir / "old" / "p9.jpg"));
    EXPECT_TRUE(enforces_foreign_keys(room.catalog));
    EXPECT_EQ(foreign_key_faults(room.catalog), 0);

    // Read inside a transaction of the caller's, the rows are the same; checks never asked for
    // are given up.
    std::vector<app::RelinkCheck> again;
    // The rows leave through the captured vector; the 0 returned only tells the transaction that
    // its body succeeded.
    auto read = catalog::in_catalog_transaction(
        room.catalog.connection(), [&](sqlite3*) -> catalog::CatalogResult<int> {
            again = app::read_relink_rows(room.catalog, ids);
            return 0;
        });
    ASSERT_TRUE(read);
    ASSERT_EQ(again.size(), ids.size());
    // The path is the one written by the pass above, so these are rows read anew and not the
    // earlier ones.
    EXPECT_EQ(again[8].path, text(root / "1" / "p8.jpg"));
    EXPECT_EQ(again[9].name, "p9.jpg");
    { app::RelinkChecks unread(std::move(again), *index); }

    // A pass over checked rows cancelled in its second group: foreign keys are enforced again.
    fs::create_directories(root / "z");
    // Steps through the 275 rows just relinked and moves their files into one folder, so they are
    // missing again but each name still has a single match.
    for (int k = 0; k < kRows; k += 4) {
        const std::string name = "p" + std::to_string(k) + ".jpg";
        fs::rename(root / std::to_string(k % 7) / name, root / "z" / name);
    }
    // Read after the renames, so that the files' new absence is what gets marked.
    std::vector<app::RelinkCheck> moved_on = app::read_relink_rows(room.catalog, ids);
    app::mark_missing_rows(moved_on);
    // The first index still lists the former folders; only a new one can lead to z.
    auto reindex = app::build_file_index(root);
    ASSERT_TRUE(reindex);
    app::RelinkChecks recheck(std::move(moved_on), *reindex);
    int asked = 0;
    // The question is asked once per row, so the 301st answer stops the pass with rows 0 to 299
    // checked. Every fourth of those is a found one, which gives the 75 in the message, out of
    // 1100 rows and the unknown id.
    auto canceled = app::relink_missing_in_folder(
        room.catalog, relinked, ids, *reindex, [&] { return ++asked > 300; }, {}, {}, &recheck);
    ASSERT_FALSE(canceled);
    EXPECT_EQ(canceled.error(),
              "canceled; 300 of 1101 photographs were checked and the 75 already relinked stand");
    // Row 8 was among the first 300, so its move was kept although the call as a whole reports an
    // error.
    EXPECT_EQ(room.catalog.image_by_id(ids[8])->path, text(root / "z" / "p8.jpg"));
    // The early way out must switch enforcement on again just as the normal end does, or later
    // writes on this connection would go unchecked.
    EXPECT_TRUE(enforces_foreign_keys(room.catalog));
    EXPECT_EQ(foreign_key_faults(room.catalog), 0);
}

TEST(RelinkFolder, ACancelKeepsWhatWasRelinkedAndSaysSo) {
    CatalogRoom room;
    const fs::path root = room.dir / "found";
    std::vector<std::string> ids;
    for (int k = 0; k < 10; ++k) {
        const std::string name = "p" + std::to_string(k) + ".jpg";
        if (k == 0 || k == 2) write_file(root / name);  // two of the first three are found
        ids.push_back(room.add_photo(room.dir / "old" / name));
    }
    auto index = app::build_file_index(root);
    ASSERT_TRUE(index);
    app::RelinkedEntries relinked;
    int checks = 0;
    // Three questions are answered no and the fourth yes, so rows 0, 1 and 2 are checked, and of
    // these 0 and 2 have a file.
    auto counts = app::relink_missing_in_folder(room.catalog, relinked, ids, *index,
                                                [&] { return ++checks > 3; });
    ASSERT_FALSE(counts);
    EXPECT_EQ(counts.error(),
              "canceled; 3 of 10 photographs were checked and the 2 already relinked stand");
    // The relinked entries are handed over through the argument, not the result, so a caller can
    // still update those photographs after a cancel.
    EXPECT_EQ(relinked.size(), 2u);
    EXPECT_EQ(room.catalog.image_by_id(ids[2])->path, text(root / "p2.jpg"));
}

TEST(RelinkOne, PointsThePhotographAtThePickedFileAndBringsItsFolderMates) {
    CatalogRoom room;
    const fs::path old_folder = room.dir / "card";
    const fs::path picked_folder = room.dir / "archive";
    const std::string first = room.add_photo(old_folder / "1.jpg");
    const std::string mate = room.add_photo(old_folder / "2.jpg");
    const std::string lost = room.add_photo(old_folder / "3.jpg");
    // This folder mate still has its file, so it must stay where it is even though the others
    // move.
    write_file(old_folder / "4.jpg");
    const std::string stays = room.add_photo(old_folder / "4.jpg");
    // The picked file has another name than the entry, so only the user's choice can connect them.
    // The mate is matched by its own name in the picked file's folder.
    write_file(picked_folder / "renamed-1.jpg");
    write_file(picked_folder / "2.jpg");

    app::RelinkedEntries relinked;
    auto counts =
        app::relink_one_image(room.catalog, relinked, first, picked_folder / "renamed-1.jpg");
    ASSERT_TRUE(counts) << counts.error();
    // The picked photograph and 2.jpg are relinked, 3.jpg has no counterpart in the new folder,
    // and 4.jpg was never missing and is not counted.
    EXPECT_EQ(*counts,
              (app::RelinkCounts{.relinked = 2, .still_missing = 1, .taken = 0, .ambiguous = 0}));
    EXPECT_EQ(room.catalog.image_by_id(first)->path, text(picked_folder / "renamed-1.jpg"));
    // The stored file name has to follow the path, as the picked file is called something else.
    EXPECT_EQ(room.catalog.image_by_id(first)->file_name, "renamed-1.jpg");
    EXPECT_EQ(room.catalog.image_by_id(mate)->path, text(picked_folder / "2.jpg"));
    EXPECT_EQ(room.catalog.image_by_id(lost)->path, text(old_folder / "3.jpg"));
    EXPECT_EQ(room.catalog.image_by_id(stays)->path, text(old_folder / "4.jpg"));
    EXPECT_EQ(relinked.size(), 2u);
}

TEST(RelinkOne, RefusesWhatIsNotAFileAndLeavesAnEntryWithWorkAlone) {
    CatalogRoom room;
    const std::string id = room.add_photo(room.dir / "old" / "a.jpg");
    write_file(room.dir / "new" / "a.jpg");
    const std::string holder = room.add_photo(room.dir / "new" / "a.jpg");
    // A keyword alone is enough to count as work, so this entry may not be removed to make room.
    ASSERT_TRUE(room.catalog.set_keywords(holder, {"family"}));
    app::RelinkedEntries relinked;

    // A folder is passed where a file is wanted; it is refused before anything changes.
    auto not_file = app::relink_one_image(room.catalog, relinked, id, room.dir / "new");
    ASSERT_FALSE(not_file);
    EXPECT_EQ(not_file.error(), text(room.dir / "new") + " is not a file");

    // For the photograph the user picked a file for, a taken path is an error with an explanation,
    // while the folder pass only adds it to a tally.
    auto taken = app::relink_one_image(room.catalog, relinked, id, room.dir / "new" / "a.jpg");
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error(),
              "a.jpg is already in the catalog as another photograph with work of its own "
              "(ratings, flags, keywords, collections, a link or edits, or it is hidden or in the "
              "trash), so this one was left as it was. Remove the one you don't want from the "
              "catalog, then relink.");
    EXPECT_EQ(room.catalog.image_by_id(id)->path, text(room.dir / "old" / "a.jpg"));
    EXPECT_EQ(room.catalog.keywords_of(holder).value(), std::vector<std::string>{"family"});
    // None of the refusals so far may report an entry as relinked, or a caller would show a path
    // the catalog does not have.
    EXPECT_TRUE(relinked.empty());

    auto unknown =
        app::relink_one_image(room.catalog, relinked, "img_nothing", room.dir / "new" / "a.jpg");
    ASSERT_FALSE(unknown);
}

}  // namespace
