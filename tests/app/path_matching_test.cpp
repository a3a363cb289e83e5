// Folder path matching on real folders: missing paths inside and outside a listed folder, paths
// that resolve through links, and remembered folders within a folder.
#include "app/lib/library/path_matching.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

#include "base/text.h"
#include "support/temp_dir.h"

namespace tervix::app {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Exercises the folder path helpers on real files and links, and on plain text where Windows path
// forms are concerned. The fixture lays out a listed folder with one photo, a file outside it and
// a link to nothing. The tests for missing paths pass a listing and a name key along with the
// queries, which shows when the listing decides and when the disk does. The remaining tests feed
// stored paths or literal strings to the function under test and compare the exact text returned.
void touch(const fs::path& path) {
    std::ofstream(path) << "x";
}

// Fills both parts of a query from one path; the answers of missing_paths are compared with the
// text part.
PathQuery query(const fs::path& path) {
    return {path.string(), path};
}

// Repeats a whole unit, so a character of several bytes stays intact; the std::string fill
// constructor repeats a single char. A count of 0 gives empty text.
std::string base_repeat(std::string_view unit, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += unit;
    return out;
}

// The identity key: names that differ in case stay different.
std::string same_name(std::string_view name) {
    return std::string(name);
}

std::string lowered_name(std::string_view name) {
    return base::unicode_lower(name);
}

class PathMatching : public ::testing::Test {
protected:
    // Declared before folder, whose initialiser uses it.
    test_support::TempDir temp{"tervix-paths"};
    fs::path folder = temp.path() / "Listed";
    void SetUp() override {
        fs::create_directories(folder);
        touch(folder / "Photo.JPG");
        touch(temp.path() / "outside.jpg");
        // The target is not created, so the link exists while the file it names does not.
        fs::create_symlink(temp.path() / "nowhere.jpg", temp.path() / "broken.jpg");
    }
};

TEST_F(PathMatching, NamesInTheListedFolderCompareByTheCallersKey) {
    // The listing as the caller made it: one name per entry, through its key.
    const std::vector<std::pair<FileNameKey, Strings>> cases = {
        {same_name, {(folder / "photo.jpg").string()}},  // lower-casing off: a case-only twin
        {lowered_name, {}},                              // lower-casing on: present
    };
    for (const auto& [key, missing] : cases) {
        // The listing goes through the same key as the queries. Lowered, Photo.JPG is stored as
        // photo.jpg and both spellings match; with same_name only the exact spelling does.
        const std::unordered_set<std::string> names = {key("Photo.JPG")};
        EXPECT_EQ(missing_paths({query(folder / "photo.jpg"), query(folder / "Photo.JPG")}, folder,
                                names, key),
                  missing);
    }
    // A name inside the listed folder is judged by the listing alone, even when the file is there.
    EXPECT_EQ(missing_paths({query(folder / "Photo.JPG")}, folder, {}, same_name),
              (Strings{(folder / "Photo.JPG").string()}));
}

TEST_F(PathMatching, PathsOutsideTheListedFolderAskTheFileSystem) {
    // The listing is empty, yet outside.jpg and the folder itself count as present because they
    // are looked up on disk. The broken link counts as missing since its target is gone, and the
    // answers keep the order of the queries.
    const Strings missing =
        missing_paths({query(temp.path() / "outside.jpg"), query(temp.path() / "broken.jpg"),
                       query(temp.path() / "gone.jpg"), query(folder)},
                      folder, {}, same_name);
    EXPECT_EQ(missing, (Strings{(temp.path() / "broken.jpg").string(),
                                (temp.path() / "gone.jpg").string()}));
}

TEST_F(PathMatching, AStoredPathResolvesThroughALinkedFolder) {
    // Made canonical because the temporary folder may itself lie behind a link, and the resolved
    // form is what stored paths are matched against.
    const fs::path real = fs::canonical(folder);
    fs::create_directory_symlink(folder, temp.path() / "link");
    const Strings stored = {(temp.path() / "gone").string(), (temp.path() / "link").string(),
                            real.string()};
    // The path that does not exist is passed over, and the link comes before the real folder, so
    // it is the one found. The answer is the stored text, not the resolved path.
    EXPECT_EQ(find_path_resolving_to(stored, real), (temp.path() / "link").string());
    // Equal text is not enough: a path that cannot be resolved matches nothing.
    EXPECT_EQ(find_path_resolving_to({(temp.path() / "gone").string()}, temp.path() / "gone"),
              std::nullopt);
}

TEST(FolderWithin, TrailingSeparatorsTrimmedAndBothSeparatorsCount) {
    struct Case {
        const char* what;
        std::vector<catalog::FolderSummary> remembered;
        const char* excluded;
        std::optional<std::string> found;
    };
    // Every case looks within D:\Photos. D:\Photos2 shares that prefix but goes on with a 2 where
    // a separator would have to stand. The last number of an entry is its count. The path found
    // keeps its trailing separator, since trimming serves the comparison alone.
    const Case cases[] = {
        {"within, trailing separator",
         {{1, "D:\\Photos2", 0, 5}, {2, "D:\\Photos\\2024\\", 0, 3}},
         "",
         "D:\\Photos\\2024\\"},
        {"the folder itself", {{1, "D:\\Photos\\", 0, 1}}, "", "D:\\Photos\\"},
        {"forward slash", {{1, "D:\\Photos/2024", 0, 1}}, "", "D:\\Photos/2024"},
        {"a count of 0 is passed over", {{1, "D:\\Photos\\", 0, 0}}, "", std::nullopt},
        {"a sibling with a longer name", {{1, "D:\\Photos2", 0, 9}}, "", std::nullopt},
        {"the excluded path after trimming",
         {{1, "D:\\Photos\\a\\/", 0, 2}},
         "D:\\Photos\\a",
         std::nullopt},
        {"first of several",
         {{1, "D:\\Photos\\a", 0, 1}, {2, "D:\\Photos\\b", 0, 1}},
         "",
         "D:\\Photos\\a"},
    };
    for (const Case& c : cases) {
        const auto found = find_folder_within(c.remembered, "D:\\Photos", c.excluded);
        EXPECT_EQ(found ? std::optional(found->path) : std::nullopt, c.found) << c.what;
    }
}

TEST(StripVerbatimPrefix, OrdinaryFormsOnlyWhereTheyNameTheSamePath) {
    // The two cases built from this name lie on either side of the length limit: at 255 units the
    // prefix goes, at 261 it stays. The camera character cases narrow it: 128 of them make 259
    // units and lose the prefix, 129 make 3 + 258 = 261 and keep it.
    const std::string long_name(252, 'a');  // "C:\" and this: 255 units; with "\x.jpg" 261
    const struct {
        std::string given;
        std::string ordinary;
    } cases[] = {
        {R"(\\?\C:\Photos\a.jpg)", R"(C:\Photos\a.jpg)"},
        {R"(\\?\UNC\server\share\x)", R"(\\server\share\x)"},
        {R"(\\?\C:\Photos\name.)", R"(\\?\C:\Photos\name.)"},
        {R"(\\?\C:\Photos\name \x)", R"(\\?\C:\Photos\name \x)"},
        {R"(\\?\C:\Photos\..\x)", R"(C:\Photos\..\x)"},
        {R"(\\?\C:\Photos\.\x)", R"(C:\Photos\.\x)"},
        {R"(\\?\GLOBALROOT\x)", R"(\\?\GLOBALROOT\x)"},
        {R"(\\?\1:\x)", R"(\\?\1:\x)"},
        {"\\\\?\\C:\\" + long_name, "C:\\" + long_name},
        {"\\\\?\\C:\\" + long_name + "\\x.jpg", "\\\\?\\C:\\" + long_name + "\\x.jpg"},
        // Four bytes but two UTF-16 units each: 3 + 2 x 128 = 259 units stays within the limit.
        {"\\\\?\\C:\\" + base_repeat("\xF0\x9F\x93\xB7", 128), "C:\\" + base_repeat("\xF0\x9F\x93\xB7", 128)},
        {"\\\\?\\C:\\" + base_repeat("\xF0\x9F\x93\xB7", 129), "\\\\?\\C:\\" + base_repeat("\xF0\x9F\x93\xB7", 129)},
        {"\\\\?\\C:\\\xff", "\\\\?\\C:\\\xff"},  // not UTF-8
        {"/home/me/Photos", "/home/me/Photos"},
    };
    // Names ending in a dot or a space keep the prefix, because ordinary Windows path handling
    // drops such endings and would reach another name.
    for (const auto& c : cases) EXPECT_EQ(strip_verbatim_prefix(c.given), c.ordinary) << c.given;
}

}  // namespace
}  // namespace tervix::app
