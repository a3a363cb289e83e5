// New panoramas and stacks registered on a real catalog: the free name beside the frames (files
// on disk and photographs the catalog still lists both take a name), the document's exact text,
// the folder made visible, the file kept when the insert fails, and a file that takes the chosen
// name meanwhile left alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/lib/library/document_registration.h"
#include "app/lib/readers/pano_manifest.h"
#include "app/lib/readers/stack_manifest.h"
#include "catalog/image_keys.h"
#include "catalog/path_text.h"
#include "upkeep_fixtures.h"

namespace tervix::app {
namespace {

namespace fs = std::filesystem;
using upkeep_test::CatalogRoom;
using upkeep_test::write_file;

// The base is built first, so its `dir` is ready when `shots` is formed. The two frames exist on
// disk only: nothing here enters them in the catalog, so the images table starts without rows for
// them.
struct Room : CatalogRoom {
    fs::path shots = dir / "shots";
    Room() {
        write_file(shots / "a.jpg");
        write_file(shots / "b.jpg");
    }
    // Members are bare file names and the folder is passed separately, so the document written
    // beside the frames lists them without a path.
    DocumentFrames frames(std::string stem = "sunset") const {
        return {{"a.jpg", "b.jpg"}, shots, std::move(stem)};
    }
    // The path goes through `path_text`, the form the catalog's own text uses, so that the
    // comparison can match. The count comes back as text, which is why tests compare it with "1".
    std::string count_at(const fs::path& path) {
        return query("SELECT COUNT(*) FROM images WHERE path = '" + catalog::path_text(path) + "'");
    }
};

TEST(DocumentRegistration, APanoramaTakesTheFirstFreeName) {
    // Numbering starts at 2, and a name must be free in both places. With "sunset.pano" on disk
    // and "sunset_2.pano" only in the catalog, the result is "sunset_3.pano".
    struct Case {
        std::vector<std::string> on_disk;
        std::vector<std::string> in_catalog;  // photographs whose files are gone
        std::string expected;
    } cases[] = {
        {{}, {}, "sunset.pano"},
        {{"sunset.pano"}, {}, "sunset_2.pano"},
        {{"sunset.pano", "sunset_2.pano"}, {}, "sunset_3.pano"},
        {{}, {"sunset.pano"}, "sunset_2.pano"},
        {{"sunset.pano"}, {"sunset_2.pano"}, "sunset_3.pano"},
        {{"sunset.stack", "sunset_2"}, {}, "sunset.pano"},  // other names do not count
    };
    for (const Case& c : cases) {
        // Each case gets its own folder and catalog, so a document made by one case cannot take a
        // name in the next.
        Room room;
        for (const std::string& name : c.on_disk) write_file(room.shots / name, "theirs");
        for (const std::string& name : c.in_catalog) {
            room.add_photo(room.shots / name);
            // With the file gone, only the catalog's row still holds the name, which a check of
            // the disk alone would miss.
            fs::remove(room.shots / name);
        }
        auto made = register_pano_document(room.catalog, room.frames());
        ASSERT_TRUE(made.has_value()) << made.error();
        EXPECT_EQ(made->path, room.shots / c.expected);
        // The id follows from the path, so it can be computed again here without asking the
        // catalog.
        EXPECT_EQ(made->image_id, catalog::image_key_for_path(made->path));
        EXPECT_EQ(made->row.id, made->image_id);
        EXPECT_EQ(made->row.name, c.expected);
        EXPECT_FALSE(made->row.missing);
        EXPECT_EQ(room.count_at(made->path), "1");
        // Files that already held a name must keep their content; the new document may not
        // overwrite them.
        for (const std::string& name : c.on_disk) {
            EXPECT_EQ(test_support::fixture_text(room.shots / name), "theirs") << name;
        }
    }
}

TEST(DocumentRegistration, ThePanoramaRecipeIsAlwaysTheDefaultOne) {
    Room room;
    auto made = register_pano_document(room.catalog, room.frames());
    ASSERT_TRUE(made.has_value()) << made.error();
    const std::string text = test_support::fixture_text(made->path);
    EXPECT_TRUE(text.starts_with(kPanoramaRecipeHeader)) << text;
    // This ties the file to the shared builder byte for byte. The values checked below are written
    // out, so a changed default in `new_pano_manifest` is noticed even though both sides of this
    // comparison would change together.
    EXPECT_EQ(text, panorama_recipe_file_text(new_pano_manifest({"a.jpg", "b.jpg"})));
    auto back = load_pano_manifest_file(made->path);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(back->version, 1u);
    EXPECT_EQ(back->surface, "auto");
    EXPECT_EQ(back->bands, 4u);
    EXPECT_TRUE(back->gain_compensation && back->straighten && back->lens_correction &&
                back->auto_crop);
    EXPECT_EQ(back->members, (std::vector<std::string>{"a.jpg", "b.jpg"}));
}

TEST(DocumentRegistration, AStackKeepsItsModeAndAlignsUnlessMaxOrMin) {
    struct Case {
        std::string mode;
        bool align;
    } cases[] = {{"max", false}, {"min", false}, {"median", true}, {"Max", true}, {"", true}};
    for (const Case& c : cases) {
        Room room;
        EXPECT_EQ(stack_mode_aligns(c.mode), c.align) << c.mode;
        // The align flag is a separate argument, worked out by the caller from the mode; reading
        // the file back shows that both reached the manifest.
        auto made = register_stack_document(room.catalog, c.mode, room.frames("night"),
                                            stack_mode_aligns(c.mode));
        ASSERT_TRUE(made.has_value()) << made.error();
        EXPECT_EQ(made->path, room.shots / "night.stack");
        EXPECT_TRUE(test_support::fixture_text(made->path).starts_with(kStackManifestHeader));
        auto back = read_stack_manifest(made->path);
        ASSERT_TRUE(back.has_value()) << back.error();
        EXPECT_EQ(back->mode, c.mode);
        EXPECT_EQ(back->align, c.align) << c.mode;
        EXPECT_EQ(back->members, (std::vector<std::string>{"a.jpg", "b.jpg"}));
        EXPECT_EQ(room.count_at(made->path), "1");
    }
}

TEST(DocumentRegistration, AHiddenFolderBecomesVisible) {
    Room room;
    ASSERT_TRUE(room.catalog.hide_folder(room.shots).has_value());
    const std::string where = "WHERE path = '" + catalog::path_text(room.shots) + "'";
    // The folder must really be hidden at this point, or the "0" found after registration would
    // prove nothing.
    ASSERT_EQ(room.query("SELECT hidden FROM folders " + where), "1");
    auto made = register_pano_document(room.catalog, room.frames());
    ASSERT_TRUE(made.has_value()) << made.error();
    EXPECT_EQ(room.query("SELECT hidden FROM folders " + where), "0");
    // SQLite answers a comparison with 1 or 0, so "1" means the new image belongs to this same
    // folder row and not to a second one made for the path.
    EXPECT_EQ(room.query("SELECT folder_id = (SELECT id FROM folders " + where +
                         ") FROM images WHERE id = '" + made->image_id + "'"),
              "1");
}

TEST(DocumentRegistration, AFailedInsertLeavesTheDocumentOnDisk) {
    Room room;
    // The trigger makes each insert into images fail with a known text while other tables stay
    // writable. The empty result means the statement itself ran without error.
    ASSERT_EQ(test_support::sqlite_exec(room.file,
                                        "CREATE TRIGGER refuse BEFORE INSERT ON images BEGIN "
                                        "SELECT RAISE(ABORT, 'images are read-only'); END;"),
              "");
    auto made = register_pano_document(room.catalog, room.frames());
    ASSERT_FALSE(made.has_value());
    EXPECT_NE(made.error().find("images are read-only"), std::string::npos) << made.error();
    // The document is written before its row is inserted, and a failed insert does not delete it.
    // The folder's row stays as well, while images remains empty.
    EXPECT_TRUE(fs::is_regular_file(room.shots / "sunset.pano"));
    EXPECT_EQ(room.query("SELECT COUNT(*) FROM images"), "0");
    EXPECT_EQ(room.query("SELECT COUNT(*) FROM folders WHERE path = '" +
                         catalog::path_text(room.shots) + "'"),
              "1");
}

TEST(DocumentRegistration, AFileWrittenAfterTheChoiceIsKeptAndTheNextNameTaken) {
    test_support::TempDir dir("tervix-sibling");
    int asked = 0;
    // The check answers "free" for the first name and, in that moment, another program writes
    // a file under it.
    const SiblingPathHeld racing = [&](const fs::path& path) {
        if (asked++ == 0) write_file(path, "written meanwhile");
        return false;
    };
    // The first name passes the check but exists by the time it is written. Creation must
    // therefore fail on an existing file and move on to the next number; opening it for
    // overwriting would destroy the other program's text.
    auto path = write_new_sibling(dir.path(), "sunset", "pano", "recipe", racing);
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_EQ(*path, dir / "sunset_2.pano");
    EXPECT_EQ(test_support::fixture_text(dir / "sunset.pano"), "written meanwhile");
    EXPECT_EQ(test_support::fixture_text(dir / "sunset_2.pano"), "recipe");
}

TEST(DocumentRegistration, FreeNamesCountLinksAndAnswerWriteFailures) {
    test_support::TempDir dir("tervix-sibling");
    // A plain existence test follows the link and reports nothing there, so the search has to look
    // at the link itself.
    fs::create_symlink(dir / "nowhere", dir / "x.stack");  // dangling, still a name in use
    fs::create_directory(dir / "x_2.stack");
    // The empty callback leaves only the disk to consult: the link holds "x.stack" and the folder
    // "x_2.stack", so the third name is free. Below, the callback claims that one as well and the
    // answer moves to "x_4.stack".
    EXPECT_EQ(free_sibling_name(dir.path(), "x", "stack", {}), dir / "x_3.stack");
    EXPECT_EQ(free_sibling_name(dir.path(), "x", "stack",
                                [&](const fs::path& p) { return p == dir / "x_3.stack"; }),
              dir / "x_4.stack");
    // A missing folder is a different failure from a taken name. It has to end the attempt with
    // the system's reason, since no higher number could succeed.
    auto failed = write_new_sibling(dir / "no-folder", "x", "pano", "recipe", {});
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace tervix::app
