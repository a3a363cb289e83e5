// Folder renames on real folders against the last moment and the trash: a target made after every
// check has passed is refused by the move itself (never replaced, even when it is an empty
// directory) with both folders and the catalog as they were, and a photograph trashed before the
// rename is put back inside the renamed folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "app/lib/library/folder_upkeep.h"
#include "app/lib/library/trash.h"
#include "upkeep_fixtures.h"

namespace {

namespace fs = std::filesystem;
namespace app = tervix::app;
using tervix::upkeep_test::CatalogRoom;
using tervix::upkeep_test::write_file;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void make_target_now(const fs::path& target) {
    fs::create_directory(target);
}

// Sets the rename hook for one test.
struct RenameHook {
    explicit RenameHook(app::FolderRenameHook hook) { app::set_folder_rename_hook(hook); }
    ~RenameHook() { app::set_folder_rename_hook(nullptr); }
};

TEST(FolderRenameRace, ATargetMadeAfterTheChecksIsRefusedAndNothingMoves) {
    CatalogRoom room;
    const fs::path trip = room.dir / "trip";
    const std::string id = room.add_photo(trip / "a.jpg");
    write_file(trip / "a.jpg");
    const RenameHook hook(&make_target_now);

    auto renamed = app::rename_catalog_folder(room.catalog, trip, "later");
    ASSERT_FALSE(renamed.has_value());
    EXPECT_EQ(renamed.error(), "Could not rename " + trip.string() + ": File exists");
    EXPECT_TRUE(fs::exists(trip / "a.jpg"));
    EXPECT_TRUE(fs::is_directory(room.dir / "later"));
    EXPECT_TRUE(fs::is_empty(room.dir / "later"));
    EXPECT_EQ(room.query("SELECT path FROM images WHERE id = '" + id + "'"),
              (trip / "a.jpg").string());
    EXPECT_EQ(room.query("SELECT count(*) FROM meta WHERE key LIKE 'pending_folder_rename:%'"),
              "0");
}

TEST(FolderRenameTrash, APhotographTrashedBeforeTheRenameIsPutBackInsideTheNewFolder) {
    CatalogRoom room;
    const fs::path trip = room.dir / "trip";
    const std::string id = room.add_photo(trip / "a.jpg");
    write_file(trip / "a.jpg", "the photograph");
    ASSERT_TRUE(app::move_to_trash(trip / "a.jpg", id).has_value());

    auto renamed = app::rename_catalog_folder(room.catalog, trip, "trip 2023");
    ASSERT_TRUE(renamed.has_value()) << renamed.error();
    EXPECT_TRUE(renamed->warnings.empty());
    const fs::path moved = room.dir / "trip 2023";
    auto manifest = app::load_trash_manifest(moved / ".trash");
    ASSERT_TRUE(manifest.has_value()) << manifest.error();
    ASSERT_EQ(manifest->items.size(), 1u);
    EXPECT_EQ(manifest->items[0].original, (moved / "a.jpg").string());

    auto back = app::put_back_from_trash(moved / "a.jpg", id);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(back->restored_path, moved / "a.jpg");
    EXPECT_EQ(read_file(moved / "a.jpg"), "the photograph");
}

}  // namespace
