// Moving the model store between real folders: every model is copied and verified before any old
// copy goes; links are not followed; a file that changes while it is copied stops the move with
// both copies on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "app/lib/vision/model_store_move.h"
#include "base/fs.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace app = tervix::app;
using tervix::test_support::TempDir;

// Builds small model stores in temporary folders, moves or copies them, and compares both sides on
// disk. Store lays out the starting state, and move_model_store answers with the moved ids and a
// byte total, or with an error text. Its optional callback receives the path of a source file
// during the copy, which lets one test change that file midway. write_file creates missing parent
// folders and replaces an existing file, so it serves both for the layout and for that change.
void write_file(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Three installed models, one holding a link to a file outside the store.
struct Store {
    // Must stay the first member: current and target are built from it, and members are
    // initialised in the order they are declared.
    TempDir dir{"tervix-models"};
    fs::path current = dir / "store";
    fs::path target = dir / "new store";
    Store() {
        write_file(app::model_dir(current, "mobile_sam") / "encoder.onnx",
                   std::string(300'000, 'e'));
        write_file(app::model_dir(current, "mobile_sam") / "decoder.onnx", std::string(1000, 'd'));
        write_file(app::model_dir(current, "lama") / "lama.onnx", std::string(5000, 'l'));
        write_file(app::model_dir(current, "florence_2_base") / "tok" / "vocab.json", "{}");
        // 777 bytes that belong to no model: following the link would raise the total from 306,002
        // to 306,779.
        write_file(dir / "outside.bin", std::string(777, 'o'));
        fs::create_symlink(dir / "outside.bin", app::model_dir(current, "lama") / "linked.bin");
        write_file(current / "installed.json", "{}");
    }
};

TEST(ModelStoreMove, CopiesVerifiesThenRemovesTheOldCopies) {
    Store s;
    auto report = app::move_model_store(s.current, s.target);
    ASSERT_TRUE(report) << report.error();
    // The order counts too, and it is not alphabetical, so ids taken from a sorted folder listing
    // would fail here.
    EXPECT_EQ(report->moved, (std::vector<std::string>{"mobile_sam", "lama", "florence_2_base"}));
    // The last 2 bytes are the "{}" of vocab.json. The installed.json in the store's root is not
    // counted.
    EXPECT_EQ(report->bytes, 300'000u + 1000u + 5000u + 2u);
    for (const char* id : {"mobile_sam", "lama", "florence_2_base"}) {
        EXPECT_FALSE(fs::exists(app::model_dir(s.current, id))) << id;
    }
    // A missing file must compare as different, not as equal. The old encoder is gone by now, so
    // the new one is checked by its size instead.
    EXPECT_TRUE(
        tervix::base::same_file_bytes(app::model_dir(s.target, "mobile_sam") / "encoder.onnx",
                                      s.dir / "store-check-missing") == false);
    EXPECT_EQ(fs::file_size(app::model_dir(s.target, "mobile_sam") / "encoder.onnx"), 300'000u);
    EXPECT_TRUE(fs::exists(app::model_dir(s.target, "florence_2_base") / "tok" / "vocab.json"));
    // symlink_status looks at the link itself, so even a copied link that leads nowhere would be
    // noticed.
    EXPECT_FALSE(fs::exists(fs::symlink_status(app::model_dir(s.target, "lama") / "linked.bin")));
    EXPECT_TRUE(fs::exists(s.dir / "outside.bin"));         // the link's target is not touched
    EXPECT_TRUE(fs::exists(s.current / "installed.json"));  // only model folders move
}

TEST(ModelStoreMove, AFileChangedWhileCopiedStopsTheMoveAndRemovesNothing) {
    Store s;
    const fs::path changing = app::model_dir(s.current, "lama") / "lama.onnx";
    // The new content is also 5,000 bytes long, so comparing sizes would miss the change and only
    // comparing bytes finds it.
    auto report = app::move_model_store(s.current, s.target, [&](const fs::path& source) {
        if (source == changing) write_file(source, std::string(5000, 'X'));
    });
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error(),
              fmt::format("the move failed partway (copied bytes differ: {}); both copies are on "
                          "disk: {} and {}",
                          changing.native(), s.current.native(), s.target.native()));
    // Models copied before the failure keep their old folders too, since nothing is removed until
    // the whole copy has been verified.
    for (const char* id : {"mobile_sam", "lama", "florence_2_base"}) {
        EXPECT_TRUE(fs::is_directory(app::model_dir(s.current, id))) << id;
    }
    EXPECT_EQ(fs::file_size(app::model_dir(s.current, "mobile_sam") / "encoder.onnx"), 300'000u);
}

TEST(ModelStoreMove, RefusesTheCurrentRootOrAFolderInsideItBeforeCopying) {
    Store s;
    fs::create_directory_symlink(s.current, s.dir / "alias");
    // Some of these paths do not look like the store: one goes through the "alias" link, another
    // leaves by ".." and comes back. Comparing path texts alone would let them pass.
    for (const fs::path& target :
         {s.current, fs::path(s.current.native() + "/"), s.current / "sub",
          s.current / "models" / "lama", s.dir / "alias" / "x", s.current / ".." / "store" / "y"}) {
        auto report = app::move_model_store(s.current, target);
        ASSERT_FALSE(report) << target;
        EXPECT_EQ(report.error(), "the new location is the current one, or inside it") << target;
    }
    // A target whose model folder is a link into the current store.
    fs::create_directories(s.target / "models");
    // The target itself lies outside the store, but its lama folder leads back in, so copying lama
    // would write the file onto itself.
    fs::create_directory_symlink(app::model_dir(s.current, "lama"),
                                 app::model_dir(s.target, "lama"));
    auto linked = app::move_model_store(s.current, s.target);
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error(), "the new location is the current one, or inside it");
    // mobile_sam has no such link, yet it was not copied either: the refusal covers the whole
    // move.
    EXPECT_FALSE(fs::exists(app::model_dir(s.target, "mobile_sam")));
    EXPECT_FALSE(fs::exists(s.current / "sub"));
    EXPECT_EQ(fs::file_size(app::model_dir(s.current, "lama") / "lama.onnx"), 5000u);
}

TEST(ModelStoreMove, AStoreWithoutModelsMovesNothing) {
    TempDir dir("tervix-models-empty");
    // Neither folder was created, so a store root that does not exist counts as having no models
    // and is no error.
    auto report = app::move_model_store(dir / "empty", dir / "next");
    ASSERT_TRUE(report) << report.error();
    EXPECT_TRUE(report->moved.empty());
    EXPECT_EQ(report->bytes, 0u);
}

TEST(CopyTreeVerified, CopiesNestedFoldersAndOverwritesAnOlderCopy) {
    TempDir dir("tervix-copy-tree");
    write_file(dir / "src" / "a" / "b" / "c" / "deep.bin", "deep");
    write_file(dir / "src" / "top.bin", "top");
    // 21 bytes against the new 3: without truncation the tail of the old text would stay behind
    // the new one.
    write_file(dir / "dst" / "top.bin", "an older, longer copy");
    auto bytes = app::copy_tree_verified(dir / "src", dir / "dst");
    ASSERT_TRUE(bytes) << bytes.error();
    // 4 bytes of "deep" and 3 of "top"; the overwritten file's old length plays no part.
    EXPECT_EQ(*bytes, 7u);
    EXPECT_TRUE(tervix::base::same_file_bytes(dir / "src" / "top.bin", dir / "dst" / "top.bin"));
    EXPECT_TRUE(tervix::base::same_file_bytes(dir / "src" / "a" / "b" / "c" / "deep.bin",
                                              dir / "dst" / "a" / "b" / "c" / "deep.bin"));
    // Unlike a store without models, a missing source folder is an error here, and its text names
    // the path.
    auto missing = app::copy_tree_verified(dir / "none", dir / "dst2");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("none"), std::string::npos);
}

}  // namespace
