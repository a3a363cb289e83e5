// Folders, path comparison by components, and the folder scanners.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "catalog/catalog.h"
#include "catalog/path_text.h"
#include "catalog/scan.h"
#include "catalog_fixture.h"

namespace tervix::catalog::testing {
namespace {

struct UnderCase {
    const char* path;
    const char* base;
    bool under;
};

TEST(PathComponents, AtOrUnderComparesComponents) {
    UnderCase cases[] = {
        {"C:\\Photos\\Trip", "c:/Photos/", true},
        {"C:\\Photos\\Trip", "C:\\photos", false},
        {"C:\\Photos", "C:\\Photos", true},
        {"C:\\Photos2\\a.jpg", "C:\\Photos", false},
        {"C:\\Photos\\\\Trip\\.\\x", "C:\\Photos\\Trip", true},
        {"D:\\Photos", "C:\\Photos", false},
        {"\\\\nas\\share\\pics\\a.jpg", "\\\\nas\\share", true},
        {"\\\\nas\\share\\pics", "\\\\nas\\other", false},
        {"\\\\?\\C:\\x\\y", "\\\\?\\C:\\x", true},
        {"/home/ana/Photos/Trip", "/home/ana/Photos/", true},
        {"/home/ana/Photos//Trip/./a", "/home/ana/Photos/Trip", true},
        {"/home/ana/Photos", "/home/ana/photos", false},
        {"/home/ana/Photos 2", "/home/ana/Photos", false},
        {"/home/ana/Photos/..", "/home/ana/Photos", true},
        {"/home/ana/a\\b", "/home/ana/a", false},  // a backslash is part of a POSIX name
        {"relative/x", "/relative", false},
        {"./x", "./", true},
    };
    for (const UnderCase& c : cases)
        EXPECT_EQ(path_at_or_under(c.path, c.base), c.under) << c.path << " | " << c.base;
}

TEST(PathComponents, Rebase) {
    struct Case {
        const char* path;
        const char* base;
        const char* onto;
        std::optional<std::string> result;
    } cases[] = {
        {"E:\\Old\\a.jpg", "E:\\Old", "F:\\New", "F:\\New\\a.jpg"},
        {"E:\\Old\\Sub\\b.jpg", "E:\\Old", "F:\\New\\", "F:\\New\\Sub\\b.jpg"},
        {"E:\\Old", "E:\\Old", "F:\\New", "F:\\New"},
        {"E:\\Older\\b.jpg", "E:\\Old", "F:\\New", std::nullopt},
        {"/mnt/old/sub/a.jpg", "/mnt/old", "/srv/new", "/srv/new/sub/a.jpg"},
        {"/mnt/old/a.jpg", "/mnt/old/", "/srv/new/", "/srv/new/a.jpg"},
        {"/mnt/older/a.jpg", "/mnt/old", "/srv/new", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(rebase_path(c.path, c.base, c.onto), c.result) << c.path;
}

// The file name is the last component when it is a name, whatever the form: the quick reading of
// a POSIX path's end answers what splitting the whole path answers.
TEST(PathComponents, FileNameIsTheLastNameComponent) {
    struct NameCase {
        const char* path;
        const char* name;
    };
    const NameCase cases[] = {
        {"/a/b/c.jpg", "c.jpg"},
        {"c.jpg", "c.jpg"},
        {"/a//b.jpg", "b.jpg"},
        {"/a/b/", "b"},
        {"/a/b/.", "b"},
        {"/a/b/..", ""},
        {"..", ""},
        {".", ""},
        {"/", ""},
        {"", ""},
        {"./x", "x"},
        {"a\\b.jpg", "a\\b.jpg"},  // a backslash is part of a POSIX name
        {"C:\\photos\\x.jpg", "x.jpg"},
        {"C:/photos/y.JPG", "y.JPG"},
        {"C:", ""},
        {"\\\\server\\share\\z.png", "z.png"},
        {"\\\\?\\C:\\dir\\v.jpg", "v.jpg"},
        {"\\\\?\\C:\\dir/w.jpg", "dir/w.jpg"},  // only backslashes separate a verbatim path
    };
    for (const NameCase& c : cases) {
        EXPECT_EQ(file_name_of(c.path), c.name) << c.path;
        const std::vector<PathComponent> parts = path_components(c.path);
        const std::string last = !parts.empty() && parts.back().kind == PathComponent::Kind::Name
                                     ? parts.back().text
                                     : std::string();
        EXPECT_EQ(file_name_of(c.path), last) << c.path;
    }
}

TEST(PathText, InvalidUtf8BecomesReplacementCharacter) {
    EXPECT_EQ(path_text(fs::path("/a/caf\xc3\xa9")), "/a/caf\xc3\xa9");
    EXPECT_EQ(path_text(fs::path("/a/b\xff"
                                 "c")),
              "/a/b\xef\xbf\xbd"
              "c");
    EXPECT_EQ(path_text(fs::path("/a/\xed\xa0\x80")), "/a/\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
}

TEST_F(CatalogTest, UpsertUnhidesOnlyTheFolderItself) {
    Catalog c = open_new();
    int64_t id = ok(c.upsert_folder("/a"));
    ok(c.upsert_folder("/a/b"));
    EXPECT_EQ(ok(c.hide_folder("/a")), 2);
    EXPECT_EQ(ok(c.upsert_folder("/a")), id);
    EXPECT_EQ(ok(c.hidden_folders()), std::set<std::string>{"/a/b"});
    EXPECT_EQ(ok(c.folder_id_by_path("/a/")), std::nullopt);  // exact text
}

TEST_F(CatalogTest, HideFolderTreeByComponents) {
    Catalog c = open_new();
    for (const char* p : {"D:\\Shots", "D:\\Shots\\2024", "D:\\Shots 2"}) ok(c.upsert_folder(p));
    EXPECT_EQ(ok(c.hide_folder("D:\\Shots")), 2);
    EXPECT_EQ(ok(c.hidden_folders()), (std::set<std::string>{"D:\\Shots", "D:\\Shots\\2024"}));
    EXPECT_EQ(ok(c.hide_folder("/never/seen")), 1);
    EXPECT_TRUE(ok(c.hidden_folders()).contains("/never/seen"));
}

TEST_F(CatalogTest, RecentAndPickedFolders) {
    Catalog c = open_new();
    int64_t a = ok(c.upsert_folder("/a")), b = ok(c.upsert_folder("/b"));
    ok(c.upsert_folder("/c"));
    ok(c.insert_image("img_1", "/a/1.jpg", a));
    ok(c.insert_image("img_2", "/a/2.jpg", a));
    ok(c.set_trashed("img_2", true));
    EXPECT_EQ(ok(c.set_folder_last_opened(a)), 1);
    EXPECT_EQ(ok(c.set_folder_last_opened(999)), 0);
    EXPECT_EQ(ok(c.set_folder_picked_at(b)), 1);
    auto recent = ok(c.recent_folders());
    ASSERT_EQ(recent.size(), 3u);
    EXPECT_EQ(recent[0].path, "/a");
    EXPECT_EQ(recent[0].image_count, 1);
    EXPECT_GT(recent[0].last_opened, 0);
    EXPECT_EQ(recent[1].path, "/b");
    EXPECT_EQ(recent[2].path, "/c");
    auto picked = ok(c.picked_folders(10));
    ASSERT_EQ(picked.size(), 1u);
    EXPECT_EQ(picked[0].id, b);
    EXPECT_EQ(picked[0].last_opened, 0);
    EXPECT_TRUE(ok(c.picked_folders(0)).empty());
    ok(c.hide_folder("/a"));
    EXPECT_EQ(ok(c.recent_folders()).size(), 2u);
}

TEST_F(CatalogTest, RemoveFolderTakesPhotographsAndTheirRows) {
    for (bool only : {false, true}) {
        Catalog c = open_new(only ? "only.sqlite" : "tree.sqlite");
        int64_t coll = ok(c.create_collection("C"));
        const char* folders[] = {"/r", "/r/s1", "/r/s2"};
        int n = 0;
        for (const char* f : folders) {
            int64_t id = ok(c.upsert_folder(f));
            std::string img = "img_" + std::to_string(++n);
            ok(c.insert_image(img, std::string(f) + "/x.jpg", id));
            ok(c.set_keywords(img, {"k"}));
            ok(c.put_exif(img, {}, 1));
            ok(c.put_thumbnail(img, true, {1}));
            ok(c.add_to_collection(coll, img));
            ok(c.put_decoded_dims(img, "full", 1, 1));
        }
        auto removed = ok(c.remove_folder("/r", only));
        using Pair = std::pair<int64_t, int64_t>;
        EXPECT_EQ(removed, only ? Pair(1, 1) : Pair(3, 3));
        EXPECT_EQ(ok(c.list_folders()).size(), only ? 2u : 0u);
        EXPECT_EQ(ok(c.counts()).images, only ? 2 : 0);
        EXPECT_EQ(ok(c.all_keywords()).size(), only ? 1u : 0u);
        EXPECT_EQ(ok(c.remove_folder("/nowhere", false)), (std::pair<int64_t, int64_t>(0, 0)));
    }
}

TEST_F(CatalogTest, RelocateFolderRewritesPathsUnderItOnly) {
    Catalog c = open_new();
    int64_t old_id = ok(c.upsert_folder("E:\\Old"));
    ok(c.upsert_folder("E:\\Old\\Sub"));
    ok(c.upsert_folder("E:\\Older"));
    ok(c.insert_image("img_a", "E:\\Old\\a.jpg", old_id));
    ok(c.insert_image("img_s", "E:\\Old\\Sub\\s.jpg", std::nullopt));
    ok(c.insert_image("img_b", "E:\\Older\\b.jpg", std::nullopt));
    EXPECT_EQ(ok(c.relocate_folder("E:\\Old", "F:\\New")), (std::pair<int64_t, int64_t>(2, 2)));
    EXPECT_EQ(ok(c.image_by_id("img_a")).path, "F:\\New\\a.jpg");
    EXPECT_EQ(ok(c.image_by_id("img_a")).folder_id, std::optional<int64_t>(old_id));
    EXPECT_EQ(ok(c.image_by_id("img_s")).path, "F:\\New\\Sub\\s.jpg");
    EXPECT_EQ(ok(c.image_by_id("img_b")).path, "E:\\Older\\b.jpg");
    EXPECT_EQ(ok(c.folder_id_by_path("F:\\New")), std::optional<int64_t>(old_id));
    EXPECT_TRUE(ok(c.folder_id_by_path("F:\\New\\Sub")));

    // POSIX paths; a move onto a path already taken rolls back as a whole.
    int64_t m = ok(c.upsert_folder("/mnt/card/DCIM"));
    ok(c.insert_image("img_m", "/mnt/card/DCIM/m.jpg", m));
    ok(c.upsert_folder("/srv/photos/DCIM"));
    auto clash = c.relocate_folder("/mnt/card", "/srv/photos");
    EXPECT_EQ(clash.error().message(), "database error: UNIQUE constraint failed: folders.path");
    EXPECT_EQ(ok(c.image_by_id("img_m")).path, "/mnt/card/DCIM/m.jpg");
    EXPECT_EQ(ok(c.relocate_folder("/mnt/card", "/srv/card")), (std::pair<int64_t, int64_t>(1, 1)));
    EXPECT_EQ(ok(c.image_by_id("img_m")).path, "/srv/card/DCIM/m.jpg");
}

TEST_F(CatalogTest, SameNameFoldersEscapeLikeWildcards) {
    Catalog c = open_new();
    for (const char* p :
         {"C:\\Pics\\100_DEV", "X:\\100XDEV", "X:\\Backup\\100_dev", "c:\\pics\\100_dev",
          "/media/ana/card/100_DEV", "/media/ana/card/100%DEV"})
        ok(c.upsert_folder(p));
    auto found = ok(c.same_name_folder_paths("C:\\Pics\\100_DEV"));
    std::set<std::string> got(found.begin(), found.end());
    EXPECT_EQ(got, (std::set<std::string>{"X:\\Backup\\100_dev", "c:\\pics\\100_dev",
                                          "/media/ana/card/100_DEV"}));
}

TEST_F(CatalogTest, FolderCounts) {
    Catalog c = open_new();
    int64_t a = ok(c.upsert_folder("/a")), s = ok(c.upsert_folder("/a/s"));
    ok(c.insert_image("img_1", "/a/1", a));
    ok(c.insert_image("img_2", "/a/2", a));
    ok(c.insert_image("img_3", "/a/s/3", s));
    ok(c.set_trashed("img_2", true));
    ok(c.mark_edited("img_3"));
    RawDb raw(dir / "catalog.sqlite");
    raw.exec("UPDATE images SET hidden = 1 WHERE id IN ('img_1', 'img_3')");
    EXPECT_EQ(ok(c.folder_image_count("/a", false)), (std::pair<int64_t, int64_t>(2, 2)));
    EXPECT_EQ(ok(c.folder_image_count("/a", true)), (std::pair<int64_t, int64_t>(1, 1)));
    EXPECT_EQ(ok(c.folder_image_count("/none", true)), (std::pair<int64_t, int64_t>(0, 0)));
    EXPECT_EQ(ok(c.folder_trashed_count("/a", false)), 1);
    EXPECT_EQ(ok(c.hidden_count_under_path("/a")), 1);
    EXPECT_EQ(ok(c.trashed_count_under_path("/a")), 1);
    EXPECT_EQ(ok(c.folders_with_trashed()), std::vector<std::string>{"/a"});
    EXPECT_EQ(ok(c.folders_with_edited()), std::vector<std::string>{"/a/s"});
    EXPECT_EQ(ok(c.folders_with_hidden()), (std::vector<std::string>{"/a", "/a/s"}));
    EXPECT_EQ(ok(c.unhide_folder_images("/a")), 1);
    EXPECT_EQ(ok(c.folders_with_hidden()), std::vector<std::string>{"/a/s"});
    EXPECT_TRUE(ok(c.hidden_folders()).empty());

    // A trashed mark neither 0 nor 1 (a file written elsewhere) counts as neither.
    ok(c.insert_image("img_4", "/a/4", a));
    raw.exec("UPDATE images SET trashed = 2 WHERE id = 'img_4'");
    EXPECT_EQ(ok(c.folder_image_count("/a", false)), (std::pair<int64_t, int64_t>(2, 2)));
    EXPECT_EQ(ok(c.folder_trashed_count("/a", false)), 1);
}

TEST(SupportedExtensions, CaseBlindExactMatches) {
    struct Case {
        const char* ext;
        bool supported, pano, stack;
    } cases[] = {{"JPG", true, false, false},     {"Jpeg", true, false, false},
                 {"CR3", true, false, false},     {"jpg ", false, false, false},
                 {".jpg", false, false, false},   {"txt", false, false, false},
                 {"PANO", true, true, false},     {"panorama", false, false, false},
                 {"STACK", true, false, true},    {"TervixStack", true, false, true},
                 {"stacks", false, false, false}, {"3FR", true, false, false},
                 {"", false, false, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(is_supported_extension(c.ext), c.supported) << c.ext;
        EXPECT_EQ(is_pano_extension(c.ext), c.pano) << c.ext;
        EXPECT_EQ(is_stack_extension(c.ext), c.stack) << c.ext;
    }
}

class ScanTest : public CatalogTest {
protected:
    void touch(const fs::path& p) { write_bytes(p, "x"); }
    std::vector<std::string> names(const std::vector<fs::path>& paths) {
        std::vector<std::string> out;
        for (const fs::path& p : paths) {
            EXPECT_EQ(p.parent_path(), dir);
            out.push_back(p.filename().string());
        }
        return out;
    }
};

TEST_F(ScanTest, FolderImagesKeepsSupportedRegularFilesInByteOrder) {
    for (const char* n : {"IMG_1.JPG", "._IMG_1.JPG", "notes.txt", "scan.Tiff", "x.tervixstack",
                          ".jpg", "ends.", "a.jpg", "B.png"})
        touch(dir / n);
    fs::create_directory(dir / "folder.jpg");
    fs::create_symlink(dir / "a.jpg", dir / "link.jpg");
    fs::create_symlink(dir / "gone.jpg", dir / "dangling.jpg");
    EXPECT_EQ(names(ok(list_folder_images(dir))),
              (std::vector<std::string>{"B.png", "IMG_1.JPG", "a.jpg", "link.jpg", "scan.Tiff",
                                        "x.tervixstack"}));
}

TEST_F(ScanTest, ChildFoldersSkipHiddenAndSystemFolders) {
    for (const char* n :
         {"2024", "$RECYCLE.BIN", "System Volume Information", ".cache", "Zeta", "alpha"})
        fs::create_directory(dir / n);
    touch(dir / "file.jpg");
    fs::create_symlink(dir / "alpha", dir / "linked");
    fs::create_symlink(dir / "gone", dir / "dangling");
    EXPECT_EQ(names(ok(list_child_folders(dir))),
              (std::vector<std::string>{"2024", "Zeta", "alpha", "linked"}));
}

TEST_F(ScanTest, OneReadingFindsWhatTheTwoScannersFind) {
    // Files, folders and links of both kinds, with names the scanners leave out.
    for (const char* n : {"IMG_1.JPG", "._IMG_1.JPG", "notes.txt", ".jpg", "a.jpg", "B.png"})
        touch(dir / n);
    for (const char* n : {"2024", "$RECYCLE.BIN", ".cache", "folder.jpg", "alpha"})
        fs::create_directory(dir / n);
    fs::create_symlink(dir / "a.jpg", dir / "link.jpg");
    fs::create_symlink(dir / "alpha", dir / "linked");
    fs::create_symlink(dir / "alpha", dir / "linked.jpg");
    fs::create_symlink(dir / "gone.jpg", dir / "dangling.jpg");
    ASSERT_EQ(::mkfifo((dir / "pipe.jpg").c_str(), 0600), 0);
    const FolderEntries both = ok(list_folder_entries(dir));
    EXPECT_EQ(both.images, ok(list_folder_images(dir)));
    EXPECT_EQ(both.folders, ok(list_child_folders(dir)));
    EXPECT_EQ(names(both.images),
              (std::vector<std::string>{"B.png", "IMG_1.JPG", "a.jpg", "link.jpg"}));
    EXPECT_EQ(names(both.folders),
              (std::vector<std::string>{"2024", "alpha", "folder.jpg", "linked", "linked.jpg"}));
    // A folder given with a trailing separator gives the same paths.
    const FolderEntries slash = ok(list_folder_entries(dir.native() + "/"));
    EXPECT_EQ(names(slash.images), names(both.images));
    auto missing = list_folder_entries(dir / "none");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "io error: No such file or directory");
    EXPECT_EQ(missing.error().file, (dir / "none").string());
}

// Pictures the library does not list as photographs are counted, not listed: WebP, GIF and JPEG
// XL files in any letter case, regular files or links to them; other files, folders, hidden
// resource forks and links that lead nowhere are not.
TEST_F(ScanTest, PicturesLeftOutOfTheListingAreCounted) {
    for (const char* n : {"a.webp", "B.GIF", "c.jxl", "d.Webp", "._e.webp", "notes.txt", "f.jpg",
                          "g.avif", ".webp"})
        touch(dir / n);
    fs::create_directory(dir / "folder.gif");
    fs::create_symlink(dir / "a.webp", dir / "link.webp");
    fs::create_symlink(dir / "gone.webp", dir / "dangling.webp");
    const FolderEntries entries = ok(list_folder_entries(dir));
    EXPECT_EQ(names(entries.images), (std::vector<std::string>{"f.jpg"}));
    EXPECT_EQ(entries.unlisted_pictures, 5u);
    fs::create_directory(dir / "empty");
    EXPECT_EQ(ok(list_folder_entries(dir / "empty")).unlisted_pictures, 0u);
}

// A folder whose own path fits the system's path limit while its entries' full paths do not: the
// listing names those entries, their metadata cannot be read, so the scanners leave them out.
TEST_F(ScanTest, EntriesWhoseMetadataCannotBeReadAreLeftOut) {
    constexpr std::size_t kDeep = PATH_MAX - 120;
    struct Level {
        int parent;
        std::string name;
    };
    std::vector<Level> levels;
    int fd = ::open(dir.c_str(), O_DIRECTORY | O_RDONLY);
    ASSERT_GE(fd, 0);
    fs::path deep = dir;
    while (deep.native().size() < kDeep) {
        const std::string part(std::min<std::size_t>(200, kDeep - deep.native().size() - 1), 'd');
        ASSERT_EQ(::mkdirat(fd, part.c_str(), 0700), 0);
        const int next = ::openat(fd, part.c_str(), O_DIRECTORY | O_RDONLY);
        ASSERT_GE(next, 0);
        levels.push_back({fd, part});
        fd = next;
        deep /= part;
    }
    const std::string long_file = std::string(146, 'f') + ".jpg";
    const std::string long_folder(150, 'g');
    for (const std::string& file : {long_file, std::string("a.jpg")}) {
        const int made = ::openat(fd, file.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(made, 0);
        ::close(made);
    }
    ASSERT_EQ(::mkdirat(fd, long_folder.c_str(), 0700), 0);
    ASSERT_EQ(::mkdirat(fd, "b", 0700), 0);
    ASSERT_GE((deep / long_file).native().size(), std::size_t{PATH_MAX});

    EXPECT_EQ(ok(list_folder_images(deep)), std::vector<fs::path>{deep / "a.jpg"});
    EXPECT_EQ(ok(list_child_folders(deep)), std::vector<fs::path>{deep / "b"});
    const FolderEntries both = ok(list_folder_entries(deep));
    EXPECT_EQ(both.images, std::vector<fs::path>{deep / "a.jpg"});
    EXPECT_EQ(both.folders, std::vector<fs::path>{deep / "b"});

    // The tree is taken down here: paths past the limit cannot be removed by name.
    for (const std::string& file : {long_file, std::string("a.jpg")})
        EXPECT_EQ(::unlinkat(fd, file.c_str(), 0), 0);
    for (const char* folder : {long_folder.c_str(), "b"})
        EXPECT_EQ(::unlinkat(fd, folder, AT_REMOVEDIR), 0);
    ::close(fd);
    for (auto level = levels.rbegin(); level != levels.rend(); ++level) {
        EXPECT_EQ(::unlinkat(level->parent, level->name.c_str(), AT_REMOVEDIR), 0);
        ::close(level->parent);
    }
}

TEST_F(ScanTest, EmptyAndMissingFolders) {
    EXPECT_TRUE(ok(list_folder_images(dir)).empty());
    EXPECT_TRUE(ok(list_child_folders(dir)).empty());
    for (auto r : {list_folder_images(dir / "none"), list_child_folders(dir / "none")}) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "io error: No such file or directory");
    }
    touch(dir / "file");
    EXPECT_EQ(list_folder_images(dir / "file").error().kind, CatalogError::Kind::Io);
}

}  // namespace
}  // namespace tervix::catalog::testing
