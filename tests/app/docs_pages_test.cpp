// The user guide on real folders: the page list with titles, the page-path check and where the
// guide's folder is looked for.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/lib/readers/pano_manifest.h"
#include "app/lib/services/docs_pages.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace app = tervix::app;
using tervix::test_support::fixture_text;
using tervix::test_support::TempDir;
using tervix::test_support::write_fixture;

// Joins each page's relative path and title as "file=title" and keeps the order of the list, so
// one comparison covers paths, titles and sorting. A page without a usable heading shows its path
// on both sides.
std::vector<std::string> pages_of(const fs::path& folder) {
    std::vector<app::DocEntry> pages;
    app::list_doc_pages(folder, "", pages);
    std::vector<std::string> out;
    for (const app::DocEntry& page : pages) out.push_back(page.file + "=" + page.title);
    return out;
}

TEST(DocPages, ListsMarkdownPagesWithTheirTitlesInNameOrder) {
    const TempDir dir("docs-list");
    const fs::path d = dir / "guide";
    write_fixture(d / "a.md", "# Alpha\nbody\n");
    write_fixture(d / "sub" / "b.md", "no heading here\n");
    write_fixture(d / "notes.txt", "# Not a page\n");
    // The title is the first line with one hash followed by a space. "#NoSpace" and the two-hash
    // line are passed over, the spaces and carriage return around "Gamma" are trimmed, and "#
    // Later" comes too late to count.
    write_fixture(d / "c.md", "#NoSpace\n## Two hashes\r\n#  Gamma  \r\n# Later\n");
    // A heading with nothing after it still counts: the title is empty and the path does not stand
    // in, which gives "e.md=".
    write_fixture(d / "e.md", "intro\n# \n");
    write_fixture(d / "B.md", "# Upper\n");
    write_fixture(d / "d.MD", "# Upper-case extension\n");
    write_fixture(d / "latin.md", "# \xe9t\xe9\n");       // not UTF-8: the path stands in
    write_fixture(d / "sub.md", "# Beside the folder\n");  // '.' sorts before '/'
    // Paths sort by byte value: '-' (2D), '.' (2E), '/' (2F). That yields "sub-a.md", "sub.md",
    // "sub/b.md", and upper-case "B.md" comes before "a.md".
    write_fixture(d / "sub-a.md", "# Dash\n");
    // The link points back at the guide's top. A walk that followed it without remembering visited
    // folders would list the pages again under "sub/loop/" and go round in circles.
    fs::create_directory_symlink(d, d / "sub" / "loop");  // walked once
    EXPECT_EQ(pages_of(d),
              (std::vector<std::string>{"B.md=Upper", "a.md=Alpha", "c.md=Gamma",
                                        "e.md=", "latin.md=latin.md", "sub-a.md=Dash",
                                        "sub.md=Beside the folder", "sub/b.md=sub/b.md"}));
    // A folder that does not exist gives an empty list, not a failure.
    EXPECT_TRUE(pages_of(dir / "none").empty());
}

TEST(DocPages, TheIssueFolderListsTwoPages) {
    const TempDir dir("docs-two");
    write_fixture(dir / "a.md", "# Alpha\n");
    write_fixture(dir / "sub" / "b.md", "text\n");
    write_fixture(dir / "notes.txt", "x");
    EXPECT_EQ(pages_of(dir.path()), (std::vector<std::string>{"a.md=Alpha", "sub/b.md=sub/b.md"}));
}

TEST(DocPages, OnlyPlainRelativePagePathsAreSafe) {
    struct Case {
        const char* path;
        bool safe;
    };
    // The check works on the text alone. "guide/../a.md" would stay inside the guide if resolved,
    // yet any ".." or "." component is refused, as are empty components, backslashes and colons.
    // The ending must be exactly ".md", so ".md" alone passes while "md" and "a.MD" do not.
    const Case cases[] = {
        {"guide/a.md", true},
        {"a.md", true},
        {"x.md", true},
        {".md", true},
        {"md", false},
        {"a.txt", false},
        {"../a.md", false},
        {"guide/../a.md", false},
        {"./a.md", false},
        {"guide/./a.md", false},
        {"guide//a.md", false},
        {"guide\\a.md", false},
        {"/etc/a.md", false},
        {"guide/", false},
        {"", false},
        {"C:x.md", false},
        {"guide/a:b.md", false},
        {"a.MD", false},
    };
    for (const Case& c : cases) EXPECT_EQ(app::is_safe_doc_path(c.path), c.safe) << c.path;
}

TEST(DocPages, OnlyPicturesOnPlainRelativePathsAreSafeAssets) {
    struct Case {
        const char* path;
        bool safe;
    };
    // The path rules match those for pages, but the extension is compared without regard to case.
    // "a.png/" fails although it contains a picture name, because the path ends in a slash.
    const Case cases[] = {
        {"img/shot.png", true}, {"a.PNG", true},       {"a.svg", true},   {"a.jpg", true},
        {"a.JPEG", true},       {"a.webp", true},      {".png", true},    {"a.gif", false},
        {"a.md", false},        {"png", false},        {"", false},       {"../a.png", false},
        {"img//a.png", false},  {"img\\a.png", false}, {"/a.png", false}, {"C:a.png", false},
        {"img/./a.png", false}, {"a.png/", false},
    };
    for (const Case& c : cases) EXPECT_EQ(app::is_safe_doc_asset_path(c.path), c.safe) << c.path;
}

TEST(DocsFolder, TheResourceFolderComesFirstThenEightFoldersFromTheExecutableUp) {
    // The executable lies nine folders deep, one more than the search climbs: it tries "i" up to
    // "b" and stops before "/a". The resource folder adds two places ahead of these.
    const auto candidates =
        app::docs_folder_candidates(fs::path("/r"), fs::path("/a/b/c/d/e/f/g/h/i/app"));
    std::vector<std::string> texts;
    for (const fs::path& c : candidates) texts.push_back(c.string());
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "/r/docs/user-guide", "/r/docs/user-guide/user-guide",
                         "/a/b/c/d/e/f/g/h/i/docs/user-guide", "/a/b/c/d/e/f/g/h/docs/user-guide",
                         "/a/b/c/d/e/f/g/docs/user-guide", "/a/b/c/d/e/f/docs/user-guide",
                         "/a/b/c/d/e/docs/user-guide", "/a/b/c/d/docs/user-guide",
                         "/a/b/c/docs/user-guide", "/a/b/docs/user-guide"}));
    // A shallow executable ends the climb at the root: "/x" and "/" give two candidates, with no
    // repeats of the root to fill up eight.
    const auto shallow = app::docs_folder_candidates(std::nullopt, fs::path("/x/app"));
    ASSERT_EQ(shallow.size(), 2u);
    EXPECT_EQ(shallow[1], fs::path("/docs/user-guide"));
    EXPECT_TRUE(app::docs_folder_candidates(std::nullopt, std::nullopt).empty());
}

TEST(DocsFolder, AFolderWithoutAReadmeFileIsPassedOver) {
    const TempDir dir("docs-find");
    const fs::path resource = dir / "share";
    fs::create_directories(resource / "docs" / "user-guide");  // no README.md
    // A folder named README.md makes the second candidate fail too, so the search must go on to
    // the executable's parents. It finds nothing under "prefix/bin" and succeeds one level up,
    // under "prefix".
    fs::create_directories(resource / "docs" / "user-guide" / "user-guide" /
                           "README.md");  // a folder
    const fs::path exe = dir / "prefix" / "bin" / "tervix";
    write_fixture(dir / "prefix" / "docs" / "user-guide" / "README.md", "# Guide\n");
    EXPECT_EQ(app::find_docs_folder(resource, exe), dir / "prefix" / "docs" / "user-guide");
    // Once the first candidate has a readme it wins, although the guide under "prefix" is still
    // there.
    write_fixture(resource / "docs" / "user-guide" / "README.md", "# Guide\n");
    EXPECT_EQ(app::find_docs_folder(resource, exe), resource / "docs" / "user-guide");
    EXPECT_EQ(app::find_docs_folder(std::nullopt, dir / "elsewhere" / "tervix"), std::nullopt);
    EXPECT_FALSE(app::docs_folder_if_readme(dir / "none"));
    // Only a regular file named README.md makes a guide folder: not a pipe of that name.
    fs::create_directories(dir / "pipe");
    // Opening a pipe for reading waits for a writer, so the check has to look at the file's type;
    // trying to open it could hang.
    ASSERT_EQ(::mkfifo((dir / "pipe" / "README.md").c_str(), 0600), 0);
    EXPECT_FALSE(app::docs_folder_if_readme(dir / "pipe"));
}

// ---- panorama recipes ----

TEST(PanoramaRecipe, IsWrittenUnderItsHeaderAndReadsBackAsTheSameRecord) {
    const TempDir dir("pano-recipe");
    app::PanoManifest manifest;
    manifest.surface = "cylindrical";
    manifest.bands = 6;
    manifest.straighten = false;
    // Written bare, some of these names could be read back as something else: "true" as a boolean,
    // "a: b.tif" as a key with a value. They must come back as the same strings in the same order.
    manifest.members = {"IMG_1.CR3", "two words.jpg", "true", "a: b.tif"};
    const fs::path file = dir / "Pano.tervixpano";
    // This call also writes the file at the given path, which the next line reads.
    ASSERT_TRUE(app::panorama_recipe_text(file, manifest));
    const std::string text = fixture_text(file);
    // The length is pinned because the check below cuts the text at 134 to show that the version
    // line follows the header directly.
    EXPECT_EQ(app::kPanoramaRecipeHeader.size(), 134u);
    ASSERT_TRUE(text.starts_with(app::kPanoramaRecipeHeader)) << text;
    EXPECT_TRUE(text.substr(134).starts_with("version: 1\n")) << text;
    auto back = app::load_pano_manifest_file(file);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->surface, "cylindrical");
    EXPECT_EQ(back->bands, 6u);
    EXPECT_FALSE(back->straighten);
    // This field was never set above, so it shows that a default survives the round trip, next to
    // `straighten`, which was changed.
    EXPECT_TRUE(back->gain_compensation);
    EXPECT_EQ(back->members, manifest.members);
}

}  // namespace
