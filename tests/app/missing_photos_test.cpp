// Missing photographs on real folders: one listing per folder, names compared as the file system
// compares them, and folders that cannot be reached (a drive away) reported apart, never as
// missing; forgetting removes only photographs whose folder and drive are there.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "app/lib/library/missing_photos.h"
#include "upkeep_fixtures.h"

namespace {

namespace fs = std::filesystem;
namespace app = tervix::app;
namespace catalog = tervix::catalog;
using tervix::upkeep_test::CatalogRoom;
using tervix::upkeep_test::text;
using tervix::upkeep_test::write_file;

// Builds small photo folders on disk, removes or leaves out some files, and checks which
// photographs the library calls missing and which folders it sets apart as unreadable. The first
// three tests pass grouped id and path pairs to missing_photos_in_folders; the next two pass
// catalog rows to missing_in_present_folders, which answers with pointers into those rows. The
// last one runs forget_missing_images on a catalog and looks at what is left in it. In all three
// calls a folder that can't be listed must keep its photographs out of the missing ones.
TEST(MissingInFolders, FindsTheDeletedOnesAndReportsAnUnreachableFolderApart) {
    tervix::test_support::TempDir dir("tervix-missing", tervix::test_support::TempStorage::Memory);
    std::vector<app::FolderPhotos> groups;
    std::set<std::string> deleted;
    for (int f = 0; f < 10; ++f) {
        app::FolderPhotos group;
        // Folder 9 lies on a drive that is not attached: its parent is not there at all.
        group.folder = f == 9 ? text(dir / "unplugged-drive" / "shoot")
                              : text(dir / fmt::format("folder{}", f));
        // Photographs are added in the order of k, so photos[k] is number k when files are removed
        // below; anything extra must be appended after these.
        for (int k = 0; k < 100; ++k) {
            const fs::path photo = fs::path(group.folder) / fmt::format("IMG_{:04}.CR3", k);
            const std::string id = fmt::format("img_{}_{}", f, k);
            // Folder 9 gets its 100 entries but no files, as writing one would bring the absent
            // folder into being.
            if (f != 9) write_file(photo, "raw");
            group.photos.emplace_back(id, text(photo));
        }
        groups.push_back(std::move(group));
    }
    // Pairs of folder and photograph number: seven files from five folders, with two each from
    // folders 0 and 5.
    const std::vector<std::pair<int, int>> removed = {{0, 3},  {0, 50}, {2, 0}, {4, 99},
                                                      {5, 17}, {5, 18}, {8, 42}};
    for (auto [f, k] : removed) {
        fs::remove(groups[f].photos[k].second);
        deleted.insert(groups[f].photos[k].first);
    }
    // A photograph entered under another folder than its group's is checked on its own.
    write_file(dir / "elsewhere" / "x.jpg");
    groups[1].photos.emplace_back("img_elsewhere", text(dir / "elsewhere" / "x.jpg"));
    groups[1].photos.emplace_back("img_elsewhere_gone", text(dir / "elsewhere" / "y.jpg"));
    deleted.insert("img_elsewhere_gone");

    // Eight ids are expected: the seven removed files and the one gone from "elsewhere".
    const app::MissingPhotos report = app::missing_photos_in_folders(groups);
    std::set<std::string> found;
    for (const app::FolderMissing& folder : report.missing) {
        EXPECT_FALSE(folder.ids.empty());
        found.insert(folder.ids.begin(), folder.ids.end());
    }
    EXPECT_EQ(found, deleted);
    // Folders 0, 2, 4, 5 and 8 lost files and folder 1 has the stray entry, which makes six;
    // folders with nothing missing get no entry.
    ASSERT_EQ(report.missing.size(), 6u);
    EXPECT_EQ(report.missing[0],
              (app::FolderMissing{text(dir / "folder0"), {"img_0_3", "img_0_50"}}));
    // The stray photograph is reported under the group it was entered in, not under the folder in
    // its path.
    EXPECT_EQ(report.missing[1],
              (app::FolderMissing{text(dir / "folder1"), {"img_elsewhere_gone"}}));
    // The folder is named once, although 100 photographs were listed in it.
    EXPECT_EQ(report.unreadable, std::vector<std::string>{text(dir / "unplugged-drive" / "shoot")});
}

TEST(MissingInFolders, ComparesNamesAsThisFileSystemDoes) {
    tervix::test_support::TempDir dir("tervix-missing-names");
    const fs::path folder = dir / "shoot";
    write_file(folder / "IMG_1.JPG");
    write_file(folder / "a.jpg");
    write_file(folder / "A.JPG");            // both spellings listed: letter case is told apart
    write_file(folder / "caf\xc3\xa9.jpg");  // stored composed
    // The composed name holds é as one character (bytes c3 a9), the decomposed one as a plain e
    // followed by a combining accent (cc 81). Both look the same on screen, but only the first is
    // on disk. The "//./" path still leads to IMG_1.JPG, so it must not count as missing, while
    // "//gone.jpg" must.
    const std::vector<std::pair<std::string, std::string>> photos = {
        {"lower", text(folder / "img_1.jpg")},
        {"exact", text(folder / "IMG_1.JPG")},
        {"decomposed", text(folder / "cafe\xcc\x81.jpg")},
        {"composed", text(folder / "caf\xc3\xa9.jpg")},
        {"another spelling", text(folder) + "//./IMG_1.JPG"},
        {"another spelling, gone", text(folder) + "//gone.jpg"},
    };
    // The group's folder ends in a slash that the photographs' paths don't repeat in the same
    // form; the names must still be matched.
    const app::MissingPhotos report =
        app::missing_photos_in_folders({app::FolderPhotos{text(folder) + "/", photos}});
    ASSERT_EQ(report.missing.size(), 1u);
    // This file system distinguishes letter case and Unicode forms.
    EXPECT_EQ(report.missing[0].ids,
              (std::vector<std::string>{"lower", "decomposed", "another spelling, gone"}));
    EXPECT_TRUE(report.unreadable.empty());
}

TEST(MissingInFolders, AnEmptyGroupAndADeletedFolderGiveNoMissingPhotographs) {
    tervix::test_support::TempDir dir("tervix-missing-skip");
    // Neither folder is created. The one without photographs is not even reported as unreadable;
    // the other is, though its parent exists, and its photograph is not called missing.
    const std::vector<app::FolderPhotos> groups = {
        {text(dir / "empty"), {}},
        {text(dir / "deleted"), {{"img_a", text(dir / "deleted" / "a.jpg")}}},
    };
    const app::MissingPhotos report = app::missing_photos_in_folders(groups);
    EXPECT_TRUE(report.missing.empty());
    EXPECT_EQ(report.unreadable, std::vector<std::string>{text(dir / "deleted")});
}

TEST(MissingInPresentFolders, KeepsADeletedFileAndDropsAnUnreachableFolder) {
    tervix::test_support::TempDir dir("tervix-missing-rows");
    write_file(dir / "here" / "kept.jpg");
    std::vector<catalog::CatalogImage> rows(3);
    rows[0].id = "present";
    rows[0].path = text(dir / "here" / "kept.jpg");
    rows[1].id = "deleted";
    rows[1].path = text(dir / "here" / "gone.jpg");
    rows[2].id = "away";
    rows[2].path = text(dir / "drive-away" / "x.jpg");
    const auto missing = app::missing_in_present_folders(rows);
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0]->id, "deleted");

    // The memo is shared by the calls below. A readable folder gives an empty answer even when the
    // file asked about is gone, since only the folder matters here.
    app::UnreadableFolderMemo memo;
    EXPECT_EQ(app::parent_folder_unreadable(memo, dir / "drive-away" / "x.jpg"),
              dir / "drive-away");
    EXPECT_FALSE(app::parent_folder_unreadable(memo, dir / "here" / "gone.jpg"));
    EXPECT_FALSE(app::parent_folder_unreadable(memo, fs::path("/")));
    // Three calls leave two entries: the root path adds none.
    EXPECT_EQ(memo.size(), 2u);
}

TEST(MissingInPresentFolders, AThousandGoneFromOneFolderAndOneOnAnUnpluggedDrive) {
    tervix::test_support::TempDir dir("tervix-missing-many");
    // This file also makes the folder exist; without it the 1000 photographs would belong to an
    // unreachable folder and none would be returned.
    write_file(dir / "shoot" / "kept.jpg");
    std::vector<catalog::CatalogImage> rows(1002);
    for (std::size_t i = 0; i < 1000; ++i) {
        rows[i].id = "img_" + std::to_string(i);
        rows[i].path = text(dir / "shoot" / ("gone_" + std::to_string(i) + ".jpg"));
    }
    rows[1000].id = "unplugged";
    rows[1000].path = "/media/tervix-test-drive-not-plugged-in/DCIM/a.jpg";
    rows[1001].id = "kept";
    rows[1001].path = text(dir / "shoot" / "kept.jpg");
    const auto missing = app::missing_in_present_folders(rows);
    ASSERT_EQ(missing.size(), 1000u);
    // Compares addresses, not ids: the result points into rows, in row order, so rows must outlive
    // it and must not be resized while it is used.
    for (std::size_t i = 0; i < missing.size(); ++i) EXPECT_EQ(missing[i], &rows[i]);
}

TEST(ForgetMissing, RemovesOnlyPhotographsMissingFromReachableFolders) {
    CatalogRoom room;
    write_file(room.dir / "here" / "kept.jpg");
    const std::string kept = room.add_photo(room.dir / "here" / "kept.jpg");
    // In the catalog only: no file is written, but its folder exists because of kept.jpg, so this
    // is the one photograph that may be forgotten.
    const std::string gone = room.add_photo(room.dir / "here" / "gone.jpg");
    ASSERT_TRUE(room.catalog.set_keywords(gone, {"lost"}));
    const std::string offline = room.add_photo("/mnt/tervix-absent-drive/shoot/x.jpg");
    // The rating lets the check below show that the offline photograph keeps its data, not just
    // its row.
    ASSERT_TRUE(room.catalog.set_rating(offline, 5));
    const std::string unreachable = room.add_photo(room.dir / "not-listable" / "y.jpg");

    // An id the catalog doesn't know is passed over without failing the call, and is not among the
    // ids returned.
    auto forgotten =
        app::forget_missing_images(room.catalog, {"img_unknown", kept, gone, offline, unreachable});
    ASSERT_TRUE(forgotten) << forgotten.error();
    EXPECT_EQ(*forgotten, std::vector<std::string>{gone});
    EXPECT_FALSE(room.catalog.image_exists(gone).value());
    // The keyword set above must go together with its photograph.
    EXPECT_EQ(room.query(fmt::format("SELECT COUNT(*) FROM keywords WHERE image_id = '{}'", gone)),
              "0");
    EXPECT_TRUE(room.catalog.image_exists(kept).value());
    EXPECT_EQ(room.catalog.image_by_id(offline)->rating, 5);
    EXPECT_TRUE(room.catalog.image_exists(unreachable).value());

    // Having nothing to forget is a success with an empty list, not an error.
    auto nothing = app::forget_missing_images(room.catalog, {offline});
    ASSERT_TRUE(nothing);
    EXPECT_TRUE(nothing->empty());
}

}  // namespace
