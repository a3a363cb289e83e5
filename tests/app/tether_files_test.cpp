// The file steps of tethered shooting on real folders and a real catalog: capture names, placing
// a capture without writing over a file, the folder watch and the import of new captures.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/lib/catalog/catalog_access.h"
#include "app/lib/catalog/catalog_state.h"
#include "app/lib/library/folder_listing.h"
#include "app/lib/library/session.h"
#include "app/lib/tether/tether_files.h"
#include "catalog/catalog.h"
#include "support/temp_dir.h"
#include "user_files_fixtures.h"

namespace {

namespace fs = std::filesystem;
namespace app = tervix::app;
namespace catalog = tervix::catalog;
using tervix::test_support::FileStepApp;
using tervix::test_support::fixture_text;
using tervix::test_support::names_in;
using tervix::test_support::TempDir;
using tervix::test_support::TempStorage;
using tervix::test_support::write_fixture;

// ---- names ----

TEST(TetherFiles, FileNamesOfThePlacedPaths) {
    // Seven paths give four names, in input order. "..", the root and the empty path have no file
    // name and drop out. A trailing slash is ignored, so "/cam/sub/" gives "sub", where the
    // standard filename() would be empty. The byte 0xff is not valid UTF-8 and still passes
    // through unchanged.
    const std::vector<fs::path> paths = {"/cam/DSC_0001.NEF", "/cam/..",     "/", "b.jpg",
                                         "/cam/sub/",         "/x/\xff.jpg", ""};
    EXPECT_EQ(app::tethered_file_names(paths),
              (std::vector<fs::path>{"DSC_0001.NEF", "b.jpg", "sub", "\xff.jpg"}));
    EXPECT_TRUE(app::tethered_file_names({}).empty());
}

// A pattern that is empty or all spaces keeps the source name whole. Otherwise the tokens are
// filled in and the source's extension is put at the end, if it has one.
TEST(CaptureName, PatternTokensAndTheSourceExtension) {
    struct Case {
        const char* pattern;
        const char* source;
        std::uint32_t seq;
        const char* expected;
    };
    // {seq} is padded to four digits and not cut when longer: 7 gives 0007, 12345 stays 12345.
    // {name} goes in before {seq} is filled, so "a{seq}" with 3 becomes "a0003". ".hidden" counts
    // as a stem without an extension, and a source without a file name gives "frame".
    const Case cases[] = {
        {"   ", "/cam/IMG_0001.CR3", 7, "IMG_0001.CR3"},
        {"", "/cam/IMG_0001.CR3", 7, "IMG_0001.CR3"},
        {"{date}-{seq}", "/cam/IMG_0001.CR3", 7, "20261219-0007.CR3"},
        {"{date}_{seq}", "/cam/noext", 12345, "20261219_12345"},
        {"{name}_{seq}", "/cam/a{seq}.jpg", 3, "a0003_0003.jpg"},  // {seq} after {name}
        {" {name}", "/cam/x.nef", 1, " x.nef"},
        {"{name}", "/cam/.hidden", 1, ".hidden"},
        {"shot-{seq}", "/", 99, "shot-0099"},
        {"{name}", "/", 1, "frame"},
        {"{seq}{seq}", "/cam/a.tif", 0, "00000000.tif"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(app::capture_file_name(c.pattern, c.source, c.seq, "20261219"), c.expected)
            << c.pattern << " " << c.source;
    }
}

// ---- placement ----

TEST(CapturePlacement, PatternNameThenCameraNameThenWhereItIs) {
    const TempDir dir("capture-place");
    const fs::path dest = dir / "dest" / "shoot";
    // The sequence number and date are fixed, so each call asks for the same name, 20261219_0007.
    // That makes the calls below step through the fallbacks in order.
    const auto place = [&](const fs::path& source) {
        return app::place_captured_file(source, dest, "{date}_{seq}", 7, "20261219");
    };
    write_fixture(dir / "in" / "IMG_1.CR3", "first");
    auto first = place(dir / "in" / "IMG_1.CR3");
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(*first, dest / "20261219_0007.CR3");
    EXPECT_EQ(fixture_text(*first), "first");
    EXPECT_FALSE(fs::exists(dir / "in" / "IMG_1.CR3"));

    write_fixture(dir / "in" / "IMG_1.CR3", "second");  // the pattern's name is taken now
    auto second = place(dir / "in" / "IMG_1.CR3");
    ASSERT_TRUE(second) << second.error();
    // With the pattern's name occupied, the file moves into the destination under the name the
    // camera gave it; the first capture is not overwritten.
    EXPECT_EQ(*second, dest / "IMG_1.CR3");
    EXPECT_EQ(fixture_text(*second), "second");

    write_fixture(dir / "in" / "IMG_1.CR3", "third");  // both names are taken
    auto third = place(dir / "in" / "IMG_1.CR3");
    ASSERT_TRUE(third) << third.error();
    // With both names occupied the call still succeeds and returns the source path itself. A
    // caller must therefore use the returned path and not assume that the file is now in the
    // destination.
    EXPECT_EQ(*third, dir / "in" / "IMG_1.CR3");
    EXPECT_EQ(fixture_text(*third), "third");
    EXPECT_EQ(fixture_text(dest / "20261219_0007.CR3"), "first");
    EXPECT_EQ(fixture_text(dest / "IMG_1.CR3"), "second");

    // A dangling link holds its name too.
    fs::create_symlink(dir / "nowhere", dest / "20261219_0008.CR3");
    // Sequence 8 points at the dangling link made above. fs::exists follows links and would report
    // that name as free, so placement has to notice the link itself before it settles for
    // IMG_2.CR3.
    write_fixture(dir / "in" / "IMG_2.CR3", "fourth");
    auto linked =
        app::place_captured_file(dir / "in" / "IMG_2.CR3", dest, "{date}_{seq}", 8, "20261219");
    ASSERT_TRUE(linked);
    EXPECT_EQ(*linked, dest / "IMG_2.CR3");
}

TEST(CapturePlacement, NoDestinationLeavesTheFileAndAPatternCannotLeaveTheFolder) {
    const TempDir dir("capture-stay");
    write_fixture(dir / "in" / "a.jpg", "x");
    // Without a destination the pattern is not applied either: the file keeps its name and place,
    // and the call reports success.
    auto stays = app::place_captured_file(dir / "in" / "a.jpg", std::nullopt, "{seq}", 1, "d");
    ASSERT_TRUE(stays);
    EXPECT_EQ(*stays, dir / "in" / "a.jpg");
    // Slashes in the pattern become underscores, so "../../{name}" for a.jpg turns into the single
    // file name ".._.._a.jpg" and stays inside the destination.
    auto inside =
        app::place_captured_file(dir / "in" / "a.jpg", dir / "dest", "../../{name}", 1, "d");
    ASSERT_TRUE(inside) << inside.error();
    EXPECT_EQ(*inside, dir / "dest" / ".._.._a.jpg");
    // A regular file stands where a parent folder is needed, so the destination cannot be created.
    // That is an error, unlike a taken name, and the source must survive it.
    write_fixture(dir / "blocker", "a file where the folder should be");
    write_fixture(dir / "in" / "b.jpg", "x");
    auto refused =
        app::place_captured_file(dir / "in" / "b.jpg", dir / "blocker" / "sub", "", 1, "d");
    EXPECT_FALSE(refused);
    EXPECT_TRUE(fs::exists(dir / "in" / "b.jpg"));
}

TEST(CapturePlacement, AMoveAcrossVolumesCopiesChecksAndDeletesTheSource) {
    // One folder is on disk and one in memory, to get two volumes: a plain rename cannot cross
    // from one to the other, so the bytes have to be copied.
    const TempDir disk("capture-disk", TempStorage::Disk);
    const TempDir memory("capture-memory", TempStorage::Memory);
    struct stat a {
    }, b{};
    ASSERT_EQ(::stat(disk.path().c_str(), &a), 0);
    ASSERT_EQ(::stat(memory.path().c_str(), &b), 0);
    // Equal device numbers mean that a rename would work and the copying path would not run, so
    // the test is skipped instead of passing without showing anything.
    if (a.st_dev == b.st_dev) GTEST_SKIP() << "the temporary folders share one volume";
    const std::string bytes(300000, 'r');
    write_fixture(memory / "IMG_9.NEF", bytes);
    auto placed =
        app::place_captured_file(memory / "IMG_9.NEF", disk / "dest", "{seq}", 9, "20261219");
    ASSERT_TRUE(placed) << placed.error();
    EXPECT_EQ(*placed, disk / "dest" / "0009.NEF");
    EXPECT_EQ(fixture_text(*placed), bytes);
    EXPECT_FALSE(fs::exists(memory / "IMG_9.NEF"));
    // Exactly one name in the destination shows that the copy left no partial or temporary file
    // beside the result.
    EXPECT_EQ(names_in(disk / "dest"), std::vector<std::string>{"0009.NEF"});
}

// ---- the watch ----

TEST(TetherWatch, HandsAFileOnOnceAfterTwoLooksAtTheSameSize) {
    const TempDir dir("tether-watch");
    const fs::path f = dir / "watched";
    write_fixture(f / "old.jpg", "there before");
    app::TetherWatch watch;
    // A watch that was not started has no folder to list. Polling it is a success with no files,
    // not an error.
    auto idle = app::poll_tether_watch(watch);
    ASSERT_TRUE(idle);
    EXPECT_TRUE(idle->empty());
    ASSERT_TRUE(app::start_tether_watch(watch, f));

    // The stream stays open across the first poll, as with a file still being written. The flush
    // puts the first 1000 bytes on disk, so that the listing sees a size that later grows to 2000.
    std::ofstream half(f / "new.jpg", std::ios::binary);
    half << std::string(1000, 'a') << std::flush;
    write_fixture(f / "empty.jpg", "");
    write_fixture(f / "notes.txt", "not an image");
    write_fixture(f / "._new.jpg", "resource fork");
    EXPECT_TRUE(app::poll_tether_watch(watch)->empty());  // first look: noted
    half << std::string(1000, 'b') << std::flush;         // the second half
    half.close();
    EXPECT_TRUE(app::poll_tether_watch(watch)->empty());  // the size changed
    // old.jpg was there when the watch started, so it counts as seen, and its new size does not
    // make it a capture.
    write_fixture(f / "old.jpg", "there before, and it grew");
    // Third look: new.jpg has 2000 bytes for the second time and is ready. empty.jpg has had an
    // unchanged size too, but a size of zero does not count, and the text file and the "._" file
    // are passed over.
    auto ready = app::poll_tether_watch(watch);
    ASSERT_TRUE(ready);
    EXPECT_EQ(*ready, std::vector<fs::path>{f / "new.jpg"});
    EXPECT_TRUE(app::poll_tether_watch(watch)->empty());  // handed on once
    EXPECT_TRUE(app::poll_tether_watch(watch)->empty());  // the empty file waits for content

    // b.jpg is written before a.jpg, yet the result below is ordered by name. empty.jpg starts its
    // two looks now, because its size has just changed from zero.
    write_fixture(f / "b.jpg", "bb");
    write_fixture(f / "a.jpg", "aa");
    write_fixture(f / "empty.jpg", "now it has content");
    EXPECT_TRUE(app::poll_tether_watch(watch)->empty());
    EXPECT_EQ(*app::poll_tether_watch(watch),
              (std::vector<fs::path>{f / "a.jpg", f / "b.jpg", f / "empty.jpg"}));

    app::stop_tether_watch(watch);
    EXPECT_FALSE(watch.folder);
    EXPECT_TRUE(watch.seen.empty());
    ASSERT_TRUE(app::start_tether_watch(watch, f));  // everything there counts as present
    EXPECT_TRUE(app::poll_tether_watch(watch)->empty());
    EXPECT_TRUE(app::poll_tether_watch(watch)->empty());
}

TEST(TetherWatch, AFileThatGoesAwayLeavesNoSizeRecord) {
    const TempDir dir("tether-watch-gone");
    const fs::path f = dir / "watched";
    fs::create_directories(f);
    app::TetherWatch watch;
    ASSERT_TRUE(app::start_tether_watch(watch, f));
    // Each of these files is looked at once, which leaves one size record per file in pending. The
    // records must go when the files do, or a long session would gather them without end.
    for (int i = 0; i < 50; ++i) write_fixture(f / ("tmp_" + std::to_string(i) + ".jpg"), "x");
    EXPECT_TRUE(app::poll_tether_watch(watch)->empty());
    EXPECT_EQ(watch.pending.size(), 50u);
    for (int i = 0; i < 50; ++i) fs::remove(f / ("tmp_" + std::to_string(i) + ".jpg"));
    EXPECT_TRUE(app::poll_tether_watch(watch)->empty());
    EXPECT_TRUE(watch.pending.empty());
    // A file that comes back starts over: two equal looks again.
    write_fixture(f / "tmp_1.jpg", "back");
    EXPECT_TRUE(app::poll_tether_watch(watch)->empty());
    EXPECT_EQ(*app::poll_tether_watch(watch), std::vector<fs::path>{f / "tmp_1.jpg"});
}

TEST(TetherWatch, AFolderThatCannotBeListedLeavesTheWatchAsItWas) {
    const TempDir dir("tether-watch-gone");
    write_fixture(dir / "w" / "a.jpg", "a");
    app::TetherWatch watch;
    ASSERT_TRUE(app::start_tether_watch(watch, dir / "w"));
    // The new folder has to be listed before the watch is changed: a failed start keeps the old
    // folder and its one seen file.
    EXPECT_FALSE(app::start_tether_watch(watch, dir / "missing"));
    EXPECT_EQ(watch.folder, dir / "w");
    EXPECT_EQ(watch.seen.size(), 1u);
    // The watched path no longer exists. The poll reports an error and keeps the seen names; if it
    // dropped them, a.jpg would look like a new capture once the folder came back.
    fs::rename(dir / "w", dir / "moved");
    auto failed = app::poll_tether_watch(watch);
    ASSERT_FALSE(failed);
    EXPECT_FALSE(failed.error().empty());
    EXPECT_EQ(watch.seen.size(), 1u);
}

// ---- the import ----

TEST(TetheredImport, CapturesInTwoFoldersAreImportedOrderedByNameAndJoinTheCollection) {
    const TempDir dir("tether-import", TempStorage::Memory);
    FileStepApp t(dir / "data");
    const fs::path one = dir / "one";
    const fs::path two = dir / "two";
    for (const char* name : {"b.jpg", "old.jpg", "notes.txt", "._d.jpg"}) {
        write_fixture(one / name, "x");
    }
    write_fixture(two / "a.jpg", "x");
    write_fixture(two / "c.jpg", "x");
    auto collection = t.with([](catalog::Catalog& c) { return c.create_collection("Shoot"); });
    ASSERT_TRUE(collection) << collection.error();
    // The folder is entered in the catalog first, so that there is an entry to hide. An error from
    // either step comes back through the same result.
    auto hidden = t.with([&](catalog::Catalog& c) -> catalog::CatalogResult<std::int64_t> {
        if (auto id = c.upsert_folder(two); !id) return id;
        return c.hide_folder(two);
    });
    ASSERT_TRUE(hidden) << hidden.error();

    // Three of these six are importable. The text file, the "._" file and the missing file are
    // dropped without failing the rest, and the doubled slash must lead to the same folder as the
    // plain path.
    const std::vector<fs::path> files = {
        one / "b.jpg",     two / "c.jpg",   fs::path(two.string() + "//a.jpg"),
        one / "notes.txt", one / "._d.jpg", one / "gone.jpg"};
    auto rows = app::import_tethered_files(*t.hooks, t.generation(), files, *collection);
    ASSERT_TRUE(rows) << rows.error();
    std::vector<std::string> seen;
    for (const app::CaptureRow& row : *rows) seen.push_back(row.folder + "|" + row.name);
    // The order is by file name across folders, so the rows alternate between the two folders: a,
    // b, c. The folder of a.jpg is reported without the doubled slash.
    EXPECT_EQ(seen, (std::vector<std::string>{two.string() + "|a.jpg", one.string() + "|b.jpg",
                                              two.string() + "|c.jpg"}));
    auto counts = t.with([](catalog::Catalog& c) { return c.counts(); });
    ASSERT_TRUE(counts);
    EXPECT_EQ(counts->images, 4);  // every image file of both folders, not only the new ones
    EXPECT_EQ(counts->folders, 2);
    auto members = t.with([&](catalog::Catalog& c) { return c.list_collections(); });
    ASSERT_TRUE(members);
    ASSERT_EQ(members->size(), 1u);
    // old.jpg is catalogued along with its folder, but it was not among the given files, so it
    // does not join the collection: four images, three members.
    EXPECT_EQ((*members)[0].image_count, 3);
    auto still_hidden = t.with([&](catalog::Catalog& c) { return c.hidden_folders(); });
    ASSERT_TRUE(still_hidden);
    EXPECT_TRUE(still_hidden->empty());  // the hidden folder that received captures is shown
    // The session knows where the new photographs' files are.
    const auto where = app::photo_source_path(*t.hooks, (*rows)[0].id);
    ASSERT_TRUE(where);
    EXPECT_EQ(fs::path(where->path), two / "a.jpg");
    // Importing again keeps the memberships and does not fail.
    auto again = app::import_tethered_files(*t.hooks, t.generation(), files, *collection);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->size(), 3u);
}

TEST(TetheredImport, WorkQueuedBeforeACatalogSwitchWritesNothing) {
    const TempDir dir("tether-import-switch", TempStorage::Memory);
    FileStepApp t(dir / "data");
    write_fixture(dir / "f" / "a.jpg", "x");
    // The generation is taken before the switch and is out of date after it, as for a job that
    // waited in a queue meanwhile.
    const std::uint64_t queued = t.generation();
    t.advance_generation();
    const std::vector<fs::path> files = {dir / "f" / "a.jpg"};
    auto refused = app::import_tethered_files(*t.hooks, queued, files, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the catalog changed while this was queued; run it again");
    // The refusal comes before a catalog file is created. This check has to stand ahead of the
    // t.with call below, which needs a catalog to work on.
    EXPECT_FALSE(fs::exists(dir / "data" / "catalog.sqlite"));
    auto counts = t.with([](catalog::Catalog& c) { return c.counts(); });
    ASSERT_TRUE(counts);
    EXPECT_EQ(counts->images, 0);
    // An empty list under the current generation is a success with no rows, so a caller need not
    // test for it first.
    auto none = app::import_tethered_files(*t.hooks, t.generation(), {}, std::nullopt);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

}  // namespace
