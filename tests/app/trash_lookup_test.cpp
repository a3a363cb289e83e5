// Trash manifest entry lookup: which entry tells where a trashed file came from, and the listing
// of trashed photographs at their places of origin, on real trash folders.
#include "app/lib/library/trash_lookup.h"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tervix::app {
namespace {

namespace fs = std::filesystem;

// The expected value is an index into the whole entry list, or nullopt when nothing matches, and
// each case looks up "a.jpg" of "i1". Both the file and the image id must match before times are
// compared: in the "another image id never" case the i2 entries at 900 and 999 lose to the i1
// entry at 10, giving index 1.
TEST(FindTrashEntry, TheGreatestTrashedAtWinsTheLaterOnTiesAndOnlyTheSameImage) {
    struct Case {
        const char* what;
        std::vector<TrashEntry> entries;
        std::optional<std::size_t> chosen;
    };
    // The parameters are not in TrashEntry's own order, which is file, original, id, time,
    // pending. File, original and id all accept a string, so swapping two of them would still
    // compile and only upset the cases.
    auto e = [](const char* file, const char* id, std::int64_t at, const char* original) {
        return TrashEntry{file, original, id, at, false};
    };
    const Case cases[] = {
        {"200 after 100", {e("a.jpg", "i1", 100, "/o1"), e("a.jpg", "i1", 200, "/o2")}, 1},
        {"200 before 100", {e("a.jpg", "i1", 200, "/o1"), e("a.jpg", "i1", 100, "/o2")}, 0},
        {"equal: the later", {e("a.jpg", "i1", 50, "/o1"), e("a.jpg", "i1", 50, "/o2")}, 1},
        {"another image id never",
         {e("a.jpg", "i2", 900, "/o1"), e("a.jpg", "i1", 10, "/o2"), e("a.jpg", "i2", 999, "/o3")},
         1},
        {"another file never", {e("b.jpg", "i1", 900, "/o1"), e("a.jpg", "i1", 1, "/o2")}, 1},
        {"passed-over entries before the first match",
         {e("x", "i1", 5, "/o0"), e("a.jpg", "i1", 5, "/o1"), e("a.jpg", "i1", 4, "/o2")},
         1},
        {"no match", {e("a.jpg", "i2", 1, "/o1")}, std::nullopt},
        {"empty manifest", {}, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(find_trash_entry(c.entries, "a.jpg", "i1"), c.chosen) << c.what;
}

// A preferred file name only breaks a tie between equal times. With times 5, 7, 7, preferring "a
// (2).jpg" gives index 1, while preferring "a.jpg" still gives 2, because its 5 is older than
// both.
TEST(NewestTrashEntryPreferring, TheTimeFirstThenAPreferredFileTheLaterOnTies) {
    struct Case {
        const char* what;
        std::vector<TrashEntry> entries;
        std::vector<std::string> preferred;
        std::size_t chosen;
    };
    // The image id is the same throughout because entries are matched here by their original path
    // alone.
    auto e = [](const char* file, const char* original, std::int64_t at) {
        return TrashEntry{file, original, "i1", at, false};
    };
    const std::vector<TrashEntry> five_seven_seven = {
        e("a.jpg", "/o/a.jpg", 5), e("a (2).jpg", "/o/a.jpg", 7), e("a (3).jpg", "/o/a.jpg", 7)};
    const Case cases[] = {
        {"no preference: the later of the two newest", five_seven_seven, {}, 2},
        {"the preferred one of the two newest", five_seven_seven, {"a (2).jpg"}, 1},
        {"both newest preferred: the later", five_seven_seven, {"a (2).jpg", "a (3).jpg"}, 2},
        {"a preferred older entry loses to a newer one", five_seven_seven, {"a.jpg"}, 2},
        {"the starting candidate kept when it is preferred on a tie",
         {e("a.jpg", "/o/a.jpg", 7), e("b.jpg", "/o/a.jpg", 7)},
         {"a.jpg"},
         0},
        {"entries of another original never",
         {e("a.jpg", "/o/a.jpg", 1), e("b.jpg", "/o/b.jpg", 9), e("c.jpg", "/o/A.jpg", 9)},
         {"b.jpg", "c.jpg"},
         0},
        {"a negative time is older than zero",
         {e("a.jpg", "/o/a.jpg", 0), e("b.jpg", "/o/a.jpg", -3)},
         {"b.jpg"},
         0},
    };
    for (const Case& c : cases) {
        // The comparison is exact, so "/o/A.jpg" counts as another original. The same predicate
        // serves both calls below, so the starting candidate and its rivals are chosen by one
        // rule.
        auto same_original = [](const TrashEntry& x) { return x.original == "/o/a.jpg"; };
        const std::span<const TrashEntry> entries(c.entries);
        const auto first = match_trash_entry(entries, same_original);
        // The next call dereferences this index, so a case without a match has to stop the test
        // here.
        ASSERT_TRUE(first.has_value()) << c.what;
        EXPECT_EQ(newest_trash_entry_preferring(entries, same_original,
                                                std::span<const std::string>(c.preferred), *first),
                  c.chosen)
            << c.what;
    }
}

TEST(TrashedRowListing, EachRowIsScannedAtItsPlaceOfOriginInRowOrder) {
    test_support::TempDir temp{"tervix-trash-lookup"};
    const fs::path folder = temp.path() / "F";
    const fs::path trash = folder / ".trash";
    fs::create_directories(trash);
    trash::Manifest manifest;
    // Two entries for one file and image differ in time and origin, so the scanned path shows
    // which was used: 200 beats 100 and gives new-a.jpg.
    manifest.items = {{"a.jpg", "/elsewhere/old-a.jpg", "img_a", 100, false},
                      {"a.jpg", "/elsewhere/new-a.jpg", "img_a", 200, false}};
    // The listing is handed only the rows and the scan function, so the manifest reaches it
    // through the trash folder on disk.
    ASSERT_TRUE(write_trash_manifest(trash, manifest));

    auto row = [](std::string id, fs::path path) {
        catalog::CatalogImage image;
        image.id = std::move(id);
        image.path = path.string();
        return image;
    };
    std::vector<catalog::CatalogImage> rows = {
        row("img_a", trash / "a.jpg"),   // from the manifest, the newest entry
        row("img_b", trash / "b.jpg"),   // no entry: beside the ".trash" folder
        row("img_c", folder / "c.jpg"),  // not in a ".trash" folder: its own path
    };
    std::vector<std::string> scanned;
    // The scan function receives the image with its path already set to the place of origin. It
    // only records that path and opens no file, so none of the photographs has to exist.
    const std::vector<ImageRow> listing =
        trashed_row_listing(rows, [&](const catalog::CatalogImage& image) {
            scanned.push_back(image.path);
            ImageRow r;
            r.id = image.id;
            r.name = image.path;
            return r;
        });
    // For b the folder ".trash" drops out of the path: F/.trash/b.jpg is scanned as F/b.jpg.
    EXPECT_EQ(scanned,
              (std::vector<std::string>{"/elsewhere/new-a.jpg", (folder / "b.jpg").string(),
                                        (folder / "c.jpg").string()}));
    // The size must hold before the listing is indexed below.
    ASSERT_EQ(listing.size(), 3u);
    EXPECT_EQ(listing[1].id, "img_b");
}

}  // namespace
}  // namespace tervix::app
