/*
 * Runs the file helpers on real files and checks that a refused or failed operation leaves both
 * the existing data and the folder's contents as they were. The fixture gives every test a
 * temporary folder of its own; inputs are mostly laid down with a plain stream, and results are
 * judged by the errno code and path of the error, by the bytes read back, and by the number of
 * entries, which would show a leftover sibling file. Moves onto free and occupied names run from
 * one table of cases, each as a separate test.
 */
#include "base/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>

#include "support/temp_dir.h"

namespace fs = std::filesystem;
namespace base = tervix::base;

namespace {

class FsTest : public ::testing::Test {
protected:
    // Some tests take the write permission away; give it back so the folder can be removed.
    void TearDown() override { ::chmod(dir.c_str(), 0700); }
    // Writes with a plain stream, so that setting up a case does not rest on the write helpers
    // being tested. An existing file is replaced.
    void put(const fs::path& p, const std::string& bytes) {
        std::ofstream(p, std::ios::binary) << bytes;
    }
    // Takes the value without looking at the error, so it is meant for files that must be readable
    // at that point.
    std::string get(const fs::path& p) { return base::read_file(p).value(); }
    // Counts direct children only: a folder with files in it is one entry.
    size_t entries() {
        return std::distance(fs::directory_iterator(dir), fs::directory_iterator());
    }
    // Must stay above `dir`, which is initialised from it. TearDown runs before the fixture's
    // members are destroyed, so the permission is back before the folder goes.
    tervix::test_support::TempDir temp{"tervix-fs"};
    fs::path dir = temp.path();
};

TEST_F(FsTest, AtomicWriteCreatesAndReplacesLeavingNoSibling) {
    fs::path f = dir / "a.json";
    ASSERT_TRUE(base::write_file_atomic(f, "one"));
    EXPECT_EQ(get(f), "one");
    // The sizes go 3, 3,000,000 and 0, so a shorter write that left the tail of a longer one would
    // be seen.
    ASSERT_TRUE(base::write_file_atomic(f, std::string(3'000'000, 'x')));
    EXPECT_EQ(get(f).size(), 3'000'000u);
    ASSERT_TRUE(base::write_file_atomic(f, ""));
    EXPECT_EQ(get(f), "");
    EXPECT_EQ(entries(), 1u);
}

TEST_F(FsTest, AtomicWriteFailureKeepsTargetAndLeavesNoSibling) {
    // Renaming a file over a folder fails on every file system, whoever runs the test.
    fs::path f = dir / "a.json";
    fs::create_directory(f);
    put(f / "inside", "old");
    auto r = base::write_file_atomic(f, "new");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, EISDIR);
    // The error has to name the target the caller asked for, not a temporary sibling.
    EXPECT_EQ(r.error().path, f.string());
    EXPECT_EQ(get(f / "inside"), "old");
    // The one entry is the folder `a.json` itself, so the failed write left nothing beside it.
    EXPECT_EQ(entries(), 1u);
    EXPECT_EQ(base::write_file_atomic(dir / "missing" / "a.json", "x").error().code, ENOENT);
}

TEST_F(FsTest, WriteNewRefusesAnExistingName) {
    fs::path f = dir / "a.txt";
    ASSERT_TRUE(base::write_file_new(f, "first"));
    auto r = base::write_file_new(f, "second");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, EEXIST);
    EXPECT_EQ(get(f), "first");
    EXPECT_EQ(entries(), 1u);
}

// Every kind of occupied target must survive a move onto it, including the empty folder that a
// plain POSIX rename() would silently replace.
struct MoveCase {
    const char* name;
    bool source_is_folder;
    // What stands at the destination before the move.
    enum { kNone, kFile, kEmptyFolder, kFullFolder } target;
    bool moves;
};

class MoveNoReplace : public FsTest, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(MoveNoReplace, MovesOnlyOntoFreeNames) {
    const MoveCase& c = GetParam();
    fs::path from = dir / "src", to = dir / "dst";
    // A folder is moved with a file inside, so that there are bytes to look for on whichever side
    // it ends up.
    if (c.source_is_folder) {
        fs::create_directory(from);
        put(from / "inner.jpg", "photo");
    } else {
        put(from, "photo");
    }
    switch (c.target) {
        case MoveCase::kNone:
            break;
        case MoveCase::kFile:
            put(to, "other");
            break;
        case MoveCase::kEmptyFolder:
            fs::create_directory(to);
            break;
        case MoveCase::kFullFolder:
            fs::create_directory(to);
            put(to / "keep", "k");
            break;
    }
    auto r = base::move_no_replace(from, to);
    EXPECT_EQ(bool(r), c.moves);
    if (c.moves) {
        EXPECT_FALSE(fs::exists(from));
        EXPECT_EQ(get(c.source_is_folder ? to / "inner.jpg" : to), "photo");
    } else {
        // A refusal names the destination, since that is the name in the way; a missing source is
        // reported under its own path, as a later test checks.
        EXPECT_EQ(r.error().code, EEXIST);
        EXPECT_EQ(r.error().path, to.string());
        EXPECT_EQ(get(c.source_is_folder ? from / "inner.jpg" : from), "photo");
        // An empty folder has no bytes to compare, so only the file and the full folder are read
        // back.
        if (c.target == MoveCase::kFile) {
            EXPECT_EQ(get(to), "other");
        }
        if (c.target == MoveCase::kFullFolder) {
            EXPECT_EQ(get(to / "keep"), "k");
        }
    }
}

// The last argument turns each case's name into part of the test's name, so names must be unique
// and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Targets, MoveNoReplace,
    ::testing::Values(MoveCase{"FileToFree", false, MoveCase::kNone, true},
                      MoveCase{"FileOntoFile", false, MoveCase::kFile, false},
                      MoveCase{"FileOntoEmptyFolder", false, MoveCase::kEmptyFolder, false},
                      MoveCase{"FolderToFree", true, MoveCase::kNone, true},
                      MoveCase{"FolderOntoEmptyFolder", true, MoveCase::kEmptyFolder, false},
                      MoveCase{"FolderOntoFullFolder", true, MoveCase::kFullFolder, false},
                      MoveCase{"FolderOntoFile", true, MoveCase::kFile, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FsTest, MoveOfMissingSourceNamesTheSource) {
    auto r = base::move_no_replace(dir / "nope", dir / "dst");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, ENOENT);
    EXPECT_EQ(r.error().text(), (dir / "nope").string() + ": No such file or directory");
}

TEST_F(FsTest, CopyNeverOverwrites) {
    put(dir / "a", std::string(2'500'000, 'p'));
    ASSERT_TRUE(base::copy_no_overwrite(dir / "a", dir / "b"));
    EXPECT_TRUE(base::same_file_bytes(dir / "a", dir / "b"));
    put(dir / "c", "keep");
    auto r = base::copy_no_overwrite(dir / "a", dir / "c");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, EEXIST);
    EXPECT_EQ(get(dir / "c"), "keep");
    // These are `a`, `b` and `c`: the refused copy left no partial file behind.
    EXPECT_EQ(entries(), 3u);
}

TEST_F(FsTest, CopyOfMissingOrFolderSourceFails) {
    EXPECT_EQ(base::copy_no_overwrite(dir / "none", dir / "b").error().code, ENOENT);
    fs::create_directory(dir / "sub");
    // Only the refusal is checked here, not its code; the next line makes sure that no destination
    // was created first.
    EXPECT_FALSE(base::copy_no_overwrite(dir / "sub", dir / "b"));
    EXPECT_FALSE(fs::exists(dir / "b"));
}

TEST_F(FsTest, SiblingTempNamesAreUniqueAndShaped) {
    fs::path a = base::sibling_temp_path(dir / "manifest.json", "broken");
    fs::path b = base::sibling_temp_path(dir / "manifest.json", "broken");
    EXPECT_NE(a, b);
    EXPECT_EQ(a.parent_path(), dir);
    std::string name = a.filename().string();
    // With process id 42 a name could be "manifest.json.42-17-3.broken". The middle is then
    // "17-3": digits with exactly one dash, left after cutting the prefix and the 7 characters of
    // ".broken".
    std::string prefix = "manifest.json." + std::to_string(::getpid()) + "-";
    EXPECT_EQ(name.rfind(prefix, 0), 0u) << name;
    EXPECT_TRUE(name.ends_with(".broken")) << name;
    std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - 7);
    EXPECT_EQ(middle.find_first_not_of("0123456789-"), std::string::npos) << name;
    EXPECT_EQ(std::count(middle.begin(), middle.end(), '-'), 1) << name;
}

TEST_F(FsTest, ReadFileErrors) {
    EXPECT_EQ(base::read_file(dir / "none").error().code, ENOENT);
    EXPECT_EQ(base::read_file(dir).error().code, EISDIR);
}

}  // namespace

namespace {

TEST_F(FsTest, PreserveDamagedCopyPreservesBytesAndReusesAnIdenticalCopy) {
    fs::path m = dir / "manifest.json";
    put(m, "{not json");
    auto first = base::preserve_damaged_copy(m);
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_EQ(get(m), "{not json");
    EXPECT_EQ(get(*first), "{not json");
    EXPECT_TRUE(first->filename().string().starts_with("manifest.json."));
    // The same bytes must give back the path of the copy already made, so repeated calls on one
    // damaged file do not pile up copies.
    auto again = base::preserve_damaged_copy(m);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *first);
    EXPECT_EQ(entries(), 2u);
    put(m, "{other");
    auto third = base::preserve_damaged_copy(m);
    ASSERT_TRUE(third);
    EXPECT_NE(*third, *first);
    // The manifest and two copies: changed bytes get a copy of their own and the earlier one
    // stays.
    EXPECT_EQ(entries(), 3u);
    EXPECT_EQ(base::preserve_damaged_copy(dir / "none").error().code, ENOENT);
}

}  // namespace
