// The recipes folder on real folders: category folders, free names claimed by the create itself,
// rename, trash, import by byte copy, the listing, the containment check of every path the node
// editor sends, and the six commands through the dispatcher.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>

#include "app/fake_shell.h"
#include "app/lib/recipes/recipe_folder.h"
#include "app/lib/recipes/recipe_write.h"
#include "app/shell/dialogs.h"
#include "base/json.h"
#include "base/json_write.h"
#include "support/temp_dir.h"

namespace {

namespace app = tervix::app;
namespace fs = std::filesystem;
namespace json = tervix::json;
using tervix::app::testing::answer_text;
using tervix::app::testing::FakeShell;
using tervix::test_support::TempDir;

// Binary, so comparisons see the exact bytes. A missing file reads as an empty string.
std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Creates the parent folders first, so a test can place a file at any depth in one call. The
// unnamed stream closes at the end of its statement, and the bytes are there for the next line to
// read.
void write_file(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

std::string fixture(const std::string& name) {
    return read_file(fs::path(TERVIX_TESTDATA_DIR) / "app" / "recipes" / name);
}

// A recipe text named `name` (with a comment, which a write drops and an import keeps).
std::string recipe_text(std::string_view name, std::string_view category = "") {
    std::string text = fmt::format("# hand-written\ntervix_recipe: 1\nname: {}\n", name);
    if (!category.empty()) text += fmt::format("category: {}\n", category);
    return text + "nodes:\n  blur:\n    type: tervix.blur\noutput: blur\n";
}

// The same recipe as recipe_text gives, but as the JSON document a save takes. The name is pasted
// in without escaping, so it must not hold quotes or backslashes; value() throws if the text does
// not parse.
json::JsonValue recipe_doc(std::string_view name) {
    return json::parse_json_value(
               fmt::format(
                   R"({{"name":"{}","output":"blur","nodes":[{{"id":"blur","type":"tervix.blur"}}]}})",
                   name))
        .value();
}

// Every file below the folder (relative, generic form), to show that a refusal touched nothing.
std::set<std::string> tree_of(const fs::path& folder) {
    // Holds names alone, folders and links included, not contents. A test that must show unchanged
    // bytes has to compare those separately.
    std::set<std::string> files;
    std::error_code ec;
    // The error_code forms end the walk where the throwing ones would raise, so a folder that does
    // not exist gives an empty set.
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        files.insert(fs::relative(it->path(), folder).generic_string());
    }
    return files;
}

// A category is split at `/`, each part is trimmed, and empty, `.` and `..` parts are dropped,
// which keeps the result below the root. Characters such as `:`, `?` and the backslash become `_`.
TEST(RecipeFolder, CategoriesFileUnderSanitizedFolders) {
    const fs::path root = "/r";
    // `../Portrait` gives Portrait, as the climbing part is dropped and not followed. When nothing
    // is left, as with `/` or ` . `, the folder is Personal.
    const struct {
        const char* category;
        fs::path folder;
    } cases[] = {
        {"Portrait / Skin /", root / "Portrait" / "Skin"},
        {"../Portrait", root / "Portrait"},
        {"", root / "Personal"},
        {"/", root / "Personal"},
        {" . ", root / "Personal"},
        {"..", root / "Personal"},
        {"a\\b", root / "a_b"},
        {"Café:Night", root / "Café_Night"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app::recipe_category_folder(root, c.category), c.folder) << c.category;
    }
    using Names = std::vector<std::string>;
    // The splitter by itself has no fallback: `///` gives an empty list here, and it is
    // recipe_category_folder that turns an empty result into Personal.
    EXPECT_EQ(app::collect_recipe_folder_segments("Portraits / Studio"),
              (Names{"Portraits", "Studio"}));
    EXPECT_EQ(app::collect_recipe_folder_segments("a/./b"), (Names{"a", "b"}));
    EXPECT_EQ(app::collect_recipe_folder_segments("Why? Not:"), (Names{"Why_ Not_"}));
    EXPECT_TRUE(app::collect_recipe_folder_segments("///").empty());
    // A recipe name is one file name, so its slash is replaced where a category's would split:
    // `Glow/Soft` becomes `Glow_Soft`. A blank name falls back to `Recipe`.
    EXPECT_EQ(app::recipe_file_stem("Glow/Soft"), "Glow_Soft");
    EXPECT_EQ(app::recipe_file_stem("  Glow  "), "Glow");
    EXPECT_EQ(app::recipe_file_stem("   "), "Recipe");
}

TEST(RecipeFolder, SavesNeverReplaceAFileAndTakeTheNextFreeName) {
    const TempDir dir("recipes-save");
    const fs::path folder = dir / "recipes";
    auto first = app::save_recipe(folder, "Portrait", recipe_doc("Glow"));
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_EQ(*first, (folder / "Portrait" / "Glow.tervixrecipe").string());
    // Kept to show after the second save that the first file was left as it was.
    const std::string first_text = read_file(*first);
    EXPECT_TRUE(first_text.starts_with(app::kRecipeFileHeader));

    // A folder standing under the next name counts as taken.
    fs::create_directories(folder / "Portrait" / "Glow 2.tervixrecipe");
    auto second = app::save_recipe(folder, "Portrait", recipe_doc("Glow"));
    ASSERT_TRUE(second.has_value()) << second.error();
    // Glow is taken by the first save and `Glow 2` by the folder, so the count goes on to 3.
    // Numbering starts at 2, as the plain name counts as the first.
    EXPECT_EQ(*second, (folder / "Portrait" / "Glow 3.tervixrecipe").string());
    EXPECT_EQ(read_file(*first), first_text);

    // A save reads its own text back before it keeps anything. An empty node list can be written
    // but not read again, so the save is refused with the line where reading failed.
    auto refused = app::save_recipe(
        folder, "", json::parse_json_value(R"({"name":"G","output":"b","nodes":[]})").value());
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().starts_with("Tervix wrote a recipe it cannot read back (line "))
        << refused.error();
    EXPECT_TRUE(refused.error().ends_with("); nothing was saved"));
    // The refusal leaves no trace, not even the category folder that the empty category would have
    // chosen.
    EXPECT_FALSE(fs::exists(folder / "Personal"));
}

// Eight threads ask for the same name at once. If finding a free name and creating the file were
// two separate steps, two threads could both pick `Glow 2`, and the set below would hold fewer
// than eight paths.
TEST(RecipeFolder, SavesAtTheSameTimeEachGetAFileOfTheirOwn) {
    const TempDir dir("recipes-race");
    const fs::path folder = dir / "recipes";
    constexpr int kSavers = 8;
    // Sized before the threads start, so each one writes to its own element and the vector does
    // not move under them.
    std::vector<std::string> paths(kSavers);
    std::vector<std::thread> savers;
    for (int i = 0; i < kSavers; ++i) {
        // The index is captured by value because the loop goes on changing its own; the rest is
        // shared by reference and outlives the threads, which are joined below.
        savers.emplace_back([&, i] {
            auto saved = app::save_recipe(folder, "Personal", recipe_doc("Glow"));
            // A failure is stored as text for the main thread to judge. It would lack the
            // extension and so be caught, and printed, by the check after the join.
            paths[i] = saved ? *saved : "ERR " + saved.error();
        });
    }
    // The paths may be read only after every join; before that a thread might still be writing its
    // element.
    for (auto& saver : savers) saver.join();
    const std::set<std::string> distinct(paths.begin(), paths.end());
    EXPECT_EQ(distinct.size(), std::size_t{kSavers});
    for (const std::string& path : paths) EXPECT_TRUE(path.ends_with(".tervixrecipe")) << path;
    // Counts the files on disk as well, since distinct answers alone would not show that each file
    // is there.
    EXPECT_EQ(app::list_recipes(folder).size(), std::size_t{kSavers});
}

TEST(RecipeFolder, PathsFromOutsideTheFolderAreNotRecipeFiles) {
    const TempDir dir("recipes-paths");
    const fs::path folder = dir / "recipes";
    // The one valid recipe in the setup. The files around it each break one condition: extension
    // in capitals, wrong extension, link to the outside, or a folder in place of a file.
    write_file(folder / "Personal" / "Glow.tervixrecipe", recipe_text("Glow"));
    write_file(folder / "Personal" / "Loud.TERVIXRECIPE", recipe_text("Loud"));
    write_file(folder / "Personal" / "Note.yaml", recipe_text("Note"));
    write_file(dir / "outside.tervixrecipe", recipe_text("Outside"));
    fs::create_symlink(dir / "outside.tervixrecipe", folder / "Personal" / "Link.tervixrecipe");
    fs::create_directories(folder / "Personal" / "Dir.tervixrecipe");
    // Taken after the setup and before the first refused call, so any difference later is the work
    // of those calls.
    const std::set<std::string> before = tree_of(dir.path());
    const std::string outside_text = read_file(dir / "outside.tervixrecipe");

    // Paths from elsewhere, one that climbs out through `..`, one inside whose link target is
    // outside, wrong or differently cased extensions, a missing file, a folder, the recipes folder
    // itself and an empty path. A plain prefix test on the text would let the `..` path and the
    // link through.
    const std::string refused[] = {
        "/etc/passwd",
        "../x.tervixrecipe",
        (folder / ".." / "outside.tervixrecipe").string(),
        (folder / "Personal" / "Link.tervixrecipe").string(),
        (folder / "Personal" / "Loud.TERVIXRECIPE").string(),
        (folder / "Personal" / "Note.yaml").string(),
        (folder / "Personal" / "Gone.tervixrecipe").string(),
        (folder / "Personal" / "Dir.tervixrecipe").string(),
        folder.string(),
        "",
    };
    // Rename and trash must give the same answer for every path, so the message does not tell a
    // missing file from a forbidden one.
    for (const std::string& path : refused) {
        auto renamed = app::rename_recipe(folder, path, "Taken");
        ASSERT_FALSE(renamed.has_value()) << path;
        EXPECT_EQ(renamed.error(), "not a recipe file") << path;
        auto trashed = app::trash_recipe(folder, path);
        ASSERT_FALSE(trashed.has_value()) << path;
        EXPECT_EQ(trashed.error(), "not a recipe file") << path;
    }
    // The names show that nothing was moved, added or removed; the next line covers the contents
    // of the file the link points to.
    EXPECT_EQ(tree_of(dir.path()), before);
    EXPECT_EQ(read_file(dir / "outside.tervixrecipe"), outside_text);

    // The same file by a roundabout spelling is one of the folder's.
    auto resolved = app::resolve_recipe_path(
        folder, folder / "Personal" / ".." / "Personal" / "Glow.tervixrecipe");
    ASSERT_TRUE(resolved.has_value());
    // The answer is the direct path without the `..`, so later steps work with one spelling of the
    // file.
    EXPECT_EQ(*resolved, folder / "Personal" / "Glow.tervixrecipe");
}

TEST(RecipeFolder, RenameRewritesTheFileUnderTheNewNameInItsFolder) {
    const TempDir dir("recipes-rename");
    const fs::path folder = dir / "recipes";
    const fs::path glow = folder / "Portrait" / "Glow.tervixrecipe";
    write_file(glow, recipe_text("Glow"));
    // Occupies the name that the second rename asks for.
    write_file(folder / "Portrait" / "Soft.tervixrecipe", recipe_text("Soft"));

    // The same stem: the file stays where it is, written anew without its comment.
    auto same = app::rename_recipe(folder, glow, " Glow ");
    ASSERT_TRUE(same.has_value()) << same.error();
    // ` Glow ` trims to the stem the file already has. Its own file must not count as a taken
    // name, or the result would be `Glow 2`.
    EXPECT_EQ(*same, glow.string());
    EXPECT_TRUE(read_file(glow).starts_with(app::kRecipeFileHeader));
    // The comment is lost because a rename parses the recipe and writes it again; it does not just
    // move the file.
    EXPECT_EQ(read_file(glow).find("# hand-written"), std::string::npos);

    // Another file holds Soft, so this one becomes `Soft 2.tervixrecipe`, and the old path must be
    // gone afterwards.
    auto soft = app::rename_recipe(folder, glow, "Soft");
    ASSERT_TRUE(soft.has_value()) << soft.error();
    EXPECT_EQ(*soft, (folder / "Portrait" / "Soft 2.tervixrecipe").string());
    EXPECT_FALSE(fs::exists(glow));
    EXPECT_EQ(read_file(folder / "Portrait" / "Soft.tervixrecipe"), recipe_text("Soft"));
    auto reread = app::read_recipe(read_file(*soft));
    ASSERT_TRUE(reread.has_value());
    // The number belongs to the file name alone: inside `Soft 2.tervixrecipe` the recipe is still
    // called Soft, as the user asked.
    EXPECT_EQ(*reread->doc.find("name")->if_string(), "Soft");

    // A rename refuses a blank name, where recipe_file_stem would have fallen back to `Recipe`.
    auto blank = app::rename_recipe(folder, *soft, "  ");
    ASSERT_FALSE(blank.has_value());
    EXPECT_EQ(blank.error(), "a recipe needs a name");

    // Has no nodes, so it cannot be parsed. As a rename must rewrite the text, it fails with the
    // parser's message and the file stays under its old name.
    write_file(folder / "Bad.tervixrecipe", "tervix_recipe: 1\nname: Bad\n");
    auto bad = app::rename_recipe(folder, folder / "Bad.tervixrecipe", "Good");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(), "line 1: the recipe needs `nodes:`, the nodes inside the group");
    EXPECT_TRUE(fs::exists(folder / "Bad.tervixrecipe"));
}

// A write that the file system refuses names the recipe file it was to become (never the
// temporary beside it); a move it refuses says why alone. A name the file system cannot even
// examine is not taken: it is tried, and its refusal is the answer.
TEST(RecipeFolder, FileSystemRefusalsNameTheRecipeFileOrGiveTheReasonAlone) {
    const TempDir dir("recipes-refused");
    const fs::path folder = dir / "recipes";
    // The Linux text for error 36 (ENAMETOOLONG), followed by the number in the form these
    // functions report it.
    constexpr std::string_view kTooLong = "File name too long (os error 36)";
    // 240 letters fit a file name with the extension, not the temporary's longer name; 250 fit
    // neither.
    for (const std::size_t letters : {240u, 250u}) {
        // The usual Linux limit is 255 bytes for a name, and `.tervixrecipe` adds 13. So 240
        // letters make 253, which fits until a temporary suffix of three or more characters is
        // added, while 250 make 263, which is too long by itself.
        const std::string name(letters, 'G');
        auto saved = app::save_recipe(folder, "Portrait", recipe_doc(name));
        ASSERT_FALSE(saved.has_value()) << letters;
        const fs::path target = folder / "Portrait" / (name + ".tervixrecipe");
        // Both lengths must give the same message with the final path, whichever of the two names
        // the file system turned down.
        EXPECT_EQ(saved.error(), fmt::format("{}: {}", target.string(), kTooLong)) << letters;

        // The picked file has a short name and reads without trouble; the long name is in its
        // text, so the failure comes from the target in the recipes folder.
        const fs::path elsewhere = dir / "elsewhere" / "Glow.tervixrecipe";
        write_file(elsewhere, recipe_text(name));
        const app::RecipeImportReport report =
            app::import_recipes(folder, std::vector<fs::path>{elsewhere});
        EXPECT_TRUE(report.imported.empty());
        ASSERT_EQ(report.failed.size(), 1u);
        // The second item of a failed entry is the reason. It names the target under Personal,
        // since the recipe has no category, and not the picked file.
        EXPECT_EQ(report.failed[0][1],
                  fmt::format("{}: {}", (folder / "Personal" / (name + ".tervixrecipe")).string(),
                              kTooLong));
    }

    const fs::path glow = folder / "Glow.tervixrecipe";
    write_file(glow, recipe_text("Glow"));
    auto renamed = app::rename_recipe(folder, glow, std::string(250, 'S'));
    ASSERT_FALSE(renamed.has_value());
    // Here the message has no path in front, unlike the save and the import above.
    EXPECT_EQ(renamed.error(), kTooLong);
    // The text still has its hand-written comment, so the failed rename did not leave a rewritten
    // file behind.
    EXPECT_EQ(read_file(glow), recipe_text("Glow"));
}

TEST(RecipeFolder, TrashMirrorsTheCategoryAndNeverReplacesWhatIsThere) {
    const TempDir dir("recipes-trash");
    const fs::path folder = dir / "recipes";
    // An empty category files under Personal, so these two become Glow and `Glow 2` there.
    auto one = app::save_recipe(folder, "", recipe_doc("Glow"));
    auto two = app::save_recipe(folder, "", recipe_doc("Glow"));
    ASSERT_TRUE(one && two);
    // Read before the move, because the path no longer leads to the file afterwards.
    const std::string two_text = read_file(*two);
    auto first = app::trash_recipe(folder, *one);
    auto second = app::trash_recipe(folder, *two);
    ASSERT_TRUE(first.has_value()) << first.error();
    ASSERT_TRUE(second.has_value()) << second.error();
    // The trash repeats the path below the recipes folder, here Personal, so a trashed file still
    // shows which category it came from.
    EXPECT_EQ(*first, (folder / ".trash" / "Personal" / "Glow.tervixrecipe").string());
    EXPECT_EQ(*second, (folder / ".trash" / "Personal" / "Glow 2.tervixrecipe").string());
    EXPECT_EQ(read_file(*second), two_text);
    // The trash lies inside the recipes folder, so the listing has to leave it out on purpose.
    EXPECT_TRUE(app::list_recipes(folder).empty());

    // A file directly in the recipes folder has no category, and goes directly into the trash
    // folder too.
    write_file(folder / "Top.tervixrecipe", recipe_text("Top"));
    auto top = app::trash_recipe(folder, folder / "Top.tervixrecipe");
    ASSERT_TRUE(top.has_value());
    EXPECT_EQ(*top, (folder / ".trash" / "Top.tervixrecipe").string());
}

// Five picked files, two good and three bad, mixed in order. A bad one becomes an entry in the
// report and does not stop those after it.
TEST(RecipeFolder, ImportCopiesEachReadableFileByteForByte) {
    const TempDir dir("recipes-import");
    const fs::path folder = dir / "recipes";
    const fs::path picked = dir / "picked";
    write_file(picked / "glow.tervixrecipe", fixture("glow.tervixrecipe"));
    write_file(picked / "broken.yaml", "tervix_recipe: 1\nname: [\n");
    write_file(picked / "plain.yml", recipe_text("Plain"));
    // The byte E9 is é in Latin-1; alone before a line break it is not valid UTF-8, so the file is
    // refused as text before its recipe fields matter.
    write_file(picked / "latin1.tervixrecipe", "name: caf\xe9\n");
    // Takes the name the first import wants, which forces the `Glow 2` below.
    write_file(folder / "Portrait" / "Glow.tervixrecipe", recipe_text("Glow", "Portrait"));
    const std::vector<fs::path> files = {picked / "glow.tervixrecipe", picked / "broken.yaml",
                                         picked / "plain.yml", picked / "latin1.tervixrecipe",
                                         picked / "missing.tervixrecipe"};
    const app::RecipeImportReport report = app::import_recipes(folder, files);
    ASSERT_EQ(report.imported.size(), 2u);
    // Folder and stem come from the recipe's own category and name, so glow.tervixrecipe is filed
    // as Portrait/`Glow 2`. plain.yml has no category and becomes Personal/Plain with the recipe
    // extension.
    EXPECT_EQ(report.imported[0], (folder / "Portrait" / "Glow 2.tervixrecipe").string());
    EXPECT_EQ(report.imported[1], (folder / "Personal" / "Plain.tervixrecipe").string());
    // The copy keeps the source bytes even though its file name got a number. The second one still
    // has the comment that a parse and rewrite would have dropped.
    EXPECT_EQ(read_file(report.imported[0]), fixture("glow.tervixrecipe"));
    EXPECT_EQ(read_file(report.imported[1]), recipe_text("Plain"));
    ASSERT_EQ(report.failed.size(), 3u);
    // Each failure is a pair of the bare file name, without its folder, and the reason. The order
    // follows the picked files with the good ones left out.
    EXPECT_EQ(report.failed[0][0], "broken.yaml");
    EXPECT_TRUE(report.failed[0][1].starts_with("line ")) << report.failed[0][1];
    EXPECT_EQ(report.failed[1][0], "latin1.tervixrecipe");
    EXPECT_EQ(report.failed[1][1], "the file is not UTF-8 text");
    EXPECT_EQ(report.failed[2][0], "missing.tervixrecipe");
    EXPECT_EQ(report.failed[2][1], "No such file or directory (os error 2)");
}

TEST(RecipeFolder, TheListingIsSortedAndShowsEachFileParsedOrItsError) {
    const TempDir dir("recipes-list");
    const fs::path folder = dir / "recipes";
    // A recipes folder that does not exist yet is an empty list, not an error.
    EXPECT_TRUE(app::list_recipes(folder).empty());
    write_file(folder / "Portrait" / "b.tervixrecipe", recipe_text("b"));
    // Differs from the file above by case alone, so this test needs a file system that tells `b`
    // from `B`.
    write_file(folder / "Portrait" / "B.tervixrecipe", recipe_text("B"));
    write_file(folder / "Personal" / "Glow.tervixrecipe", recipe_text("Glow"));
    // Unparsable files still belong in the listing: this one has an unclosed list and the next is
    // not UTF-8, and both must appear with an error.
    write_file(folder / "Top.tervixrecipe", "tervix_recipe: 1\nname: Top\nnodes: [\n");
    write_file(folder / "Personal" / "Latin.tervixrecipe", "name: caf\xe9\n");
    // This file and the next three must stay out of the listing: a hidden file, one in the trash,
    // one with another extension, and a temporary whose name contains the recipe extension but
    // does not end in it.
    write_file(folder / "Personal" / ".hidden.tervixrecipe", recipe_text("Hidden"));
    write_file(folder / ".trash" / "Personal" / "Old.tervixrecipe", recipe_text("Old"));
    write_file(folder / "Personal" / "notes.txt", "not a recipe");
    write_file(folder / "Personal" / "Glow.tervixrecipe.123-4-5.tmp", recipe_text("Temp"));
    // A link back up the tree is walked once.
    fs::create_directory_symlink(folder, folder / "Portrait" / "loop");

    const std::vector<app::RecipeFileEntry> entries = app::list_recipes(folder);
    std::vector<std::string> order;
    // Joins category and stem into one string, so a mismatch prints the whole order at once. A
    // file at the top has an empty category, hence `|Top`, which sorts first.
    for (const auto& e : entries) order.push_back(e.category + "|" + e.file);
    const std::vector<std::string> expected = {"|Top", "Personal|Glow", "Personal|Latin",
                                               "Portrait|B", "Portrait|b"};
    // Capitals come before small letters, so B stands before b. Nothing appears twice, which a
    // followed loop link would cause.
    EXPECT_EQ(order, expected);
    ASSERT_EQ(entries.size(), expected.size());
    // An entry carries either a parsed recipe or an error; Top shows the second case and Glow
    // below the first.
    EXPECT_FALSE(entries[0].parsed);
    ASSERT_TRUE(entries[0].error);
    EXPECT_TRUE(entries[0].error->starts_with("line ")) << *entries[0].error;
    ASSERT_TRUE(entries[1].parsed);
    EXPECT_FALSE(entries[1].error);
    EXPECT_EQ(entries[2].error, "the file is not UTF-8 text");
    EXPECT_EQ(entries[1].path, (folder / "Personal" / "Glow.tervixrecipe").string());

    // One entry is enough to fix the JSON form, so the span is cut down to Glow at index 1.
    const std::string listed = app::recipe_list_json(std::span(entries).subspan(1, 1));
    // Keys are written in sorted order, not file order: tervix_recipe is last though the file has
    // it first. The line numbers count from 1 and include the comment, which puts `name` on 3 and
    // `nodes.blur.type` on 6. The absent error is written as null.
    EXPECT_EQ(
        listed,
        fmt::format(
            R"([{{"path":{},"category":"Personal","file":"Glow","parsed":{{"doc":)"
            R"({{"name":"Glow","nodes":[{{"id":"blur","type":"tervix.blur"}}],"output":"blur","tervix_recipe":1}},)"
            R"("lines":{{"name":3,"nodes":4,"nodes.blur":5,"nodes.blur.type":6,"output":7,"tervix_recipe":2}}}},"error":null}}])",
            json::json_string_literal(entries[1].path)));
}

// ---- the commands ----

struct RecipeShell {
    // Must stay the first member: the paths below are built from it in declaration order, and it
    // is destroyed last, after the shell and the dialogs.
    TempDir dir{"recipes-commands"};
    fs::path data = dir / "data";
    fs::path recipes = data / "recipes";
    FakeShell shell;
    tervix::shell::ScriptedDialogs dialogs;
    // Points the data folder at the temporary one and replaces both file pickers with scripted
    // answers, so the commands run without a window or the user's own files.
    RecipeShell() {
        // The hook holds its own copy of the path. The folder need not exist yet; the first
        // listing in the next test runs without it.
        shell.hooks().app_data_dir = [d = data] { return std::optional<fs::path>(d); };
        shell.hooks().pick_path = dialogs.ops();
        shell.hooks().pick_paths = dialogs.many_ops();
    }
    // Sends one command, waits for its answer and turns it into text. A success is the JSON result
    // and a refusal is `ERR ` with the message, so a test compares plain strings either way.
    std::string call(const std::string& command, const std::string& args = "{}") {
        return answer_text(FakeShell::wait(shell.invoke(command, args)));
    }
};

// Commands take and return paths as JSON strings, so this serves for building arguments and for
// expected answers.
std::string quoted(const fs::path& path) {
    return json::json_string_literal(path.string());
}

TEST(RecipeFolder, TheCommandsWorkTheFolderFromTheNodeEditor) {
    RecipeShell t;
    EXPECT_EQ(t.call("recipe_list"), "[]");

    const fs::path picked = t.dir / "Glow.tervixrecipe";
    write_file(picked, fixture("glow.tervixrecipe"));
    // The answer is queued before the command starts, because the command takes it as soon as it
    // opens its dialog.
    t.dialogs.push(std::optional<std::string>(picked.string()));
    const fs::path imported = t.recipes / "Portrait" / "Glow.tervixrecipe";
    EXPECT_EQ(t.call("recipe_import"),
              fmt::format(R"({{"imported":[{}],"failed":[]}})", quoted(imported)));
    EXPECT_EQ(read_file(imported), fixture("glow.tervixrecipe"));
    // The scripted dialogs also record what they were asked, which shows that the import opened a
    // single picker for several files with these filters.
    const auto requests = t.dialogs.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].kind, tervix::shell::DialogKind::OpenFiles);
    ASSERT_EQ(requests[0].filters.size(), 1u);
    EXPECT_EQ(requests[0].filters[0].name, "Tervix recipe");
    EXPECT_EQ(requests[0].filters[0].extensions,
              (std::vector<std::string>{"tervixrecipe", "yaml", "yml"}));

    const std::string listed = t.call("recipe_list");
    // The start is enough here: path, category, stem and the first key of the document. The rest
    // depends on the fixture's contents.
    EXPECT_TRUE(listed.starts_with(fmt::format(
        R"([{{"path":{},"category":"Portrait","file":"Glow","parsed":{{"doc":{{"category":"Portrait",)",
        quoted(imported))))
        << listed;

    // The containment check again, this time through the command layer, where a refusal must
    // arrive as an error answer.
    for (const char* path : {"/etc/passwd", "../x.tervixrecipe"}) {
        EXPECT_EQ(t.call("recipe_rename", fmt::format(R"({{"path":"{}","name":"x"}})", path)),
                  "ERR not a recipe file");
        EXPECT_EQ(t.call("recipe_trash", fmt::format(R"({{"path":"{}"}})", path)),
                  "ERR not a recipe file");
    }

    const std::string doc = json::to_json_text(recipe_doc("Glow"));
    // Passes the document as a JSON object. The call after this one passes it as a string holding
    // the same JSON, and both forms must save the same recipe; the second gets `Glow 2`.
    const std::string save = fmt::format(R"({{"category":"Personal","doc":{}}})", doc);
    EXPECT_EQ(t.call("recipe_save", save), quoted(t.recipes / "Personal" / "Glow.tervixrecipe"));
    // The node editor's wrapper sends the document as JSON text.
    EXPECT_EQ(t.call("recipe_save", fmt::format(R"({{"category":"Personal","doc":{}}})",
                                                json::json_string_literal(doc))),
              quoted(t.recipes / "Personal" / "Glow 2.tervixrecipe"));

    // Removes the second save; Glow stays for the rename that follows.
    EXPECT_EQ(
        t.call("recipe_trash", fmt::format(R"({{"path":{}}})",
                                           quoted(t.recipes / "Personal" / "Glow 2.tervixrecipe"))),
        quoted(t.recipes / ".trash" / "Personal" / "Glow 2.tervixrecipe"));
    EXPECT_EQ(
        t.call("recipe_rename", fmt::format(R"({{"path":{},"name":"Bright"}})",
                                            quoted(t.recipes / "Personal" / "Glow.tervixrecipe"))),
        quoted(t.recipes / "Personal" / "Bright.tervixrecipe"));
    // Checked by what is present and absent: the new name is listed, while the trash folder and
    // the trashed recipe are not.
    const std::string after = t.call("recipe_list");
    EXPECT_NE(after.find("\"file\":\"Bright\""), std::string::npos) << after;
    EXPECT_EQ(after.find(".trash"), std::string::npos) << after;
    EXPECT_EQ(after.find("Glow 2"), std::string::npos) << after;
}

TEST(RecipeFolder, ExportAndImportDialogsAnswerCancelsAndRefusals) {
    RecipeShell t;
    const std::string doc = json::to_json_text(recipe_doc("Glow"));

    // An empty optional in the queue stands for a dialog the user cancelled.
    t.dialogs.push(std::optional<std::string>());
    // A cancelled export answers null even though this document, with a blank name and no nodes,
    // could not have been exported.
    EXPECT_EQ(t.call("recipe_export", R"({"doc":{"name":"  "},"name":"Glow/Soft"})"), "null");
    t.dialogs.push(std::optional<std::string>());
    // A cancelled import answers a report with two empty lists, so the caller can read the same
    // fields as after a real one.
    EXPECT_EQ(t.call("recipe_import"), R"({"imported":[],"failed":[]})");

    const fs::path target = t.dir / "out" / "Mine.tervixrecipe";
    // An existing file at the export target, to show first that a refused export leaves it alone
    // and then that a good one replaces it.
    write_file(target, "old");
    t.dialogs.push(std::optional<std::string>(target.string()));
    EXPECT_EQ(
        t.call("recipe_export", R"({"doc":{"name":"G","output":"b","nodes":[]},"name":"  "})"),
        "ERR Tervix wrote a recipe it cannot read back (line 10: nodes should list each node "
        "by a short name, then its fields); nothing was exported");
    EXPECT_EQ(read_file(target), "old");
    // A dialog may answer with a file URL; the command must turn it into the local path, which is
    // also what it returns.
    t.dialogs.push(std::optional<std::string>("file://" + target.string()));
    EXPECT_EQ(t.call("recipe_export", fmt::format(R"({{"doc":{},"name":"Glow"}})", doc)),
              quoted(target));
    // Unlike a save into the recipes folder, an export writes to exactly the picked path and
    // replaces the old text there.
    EXPECT_EQ(read_file(target), app::write_recipe(recipe_doc("Glow")).value());

    const auto requests = t.dialogs.requests();
    // Cancelled export, cancelled import, refused export and finished export: four requests. The
    // refused one counts too, as its dialog had already been answered when the recipe was turned
    // down.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].kind, tervix::shell::DialogKind::SaveFile);
    // The suggested name follows the same rule as recipe_file_stem: the slash in `Glow/Soft`
    // becomes `_`, and the blank name of the third request becomes Recipe.
    EXPECT_EQ(requests[0].default_path, "Glow_Soft.tervixrecipe");
    EXPECT_EQ(requests[2].default_path, "Recipe.tervixrecipe");
    EXPECT_EQ(requests[0].filters[0].extensions, (std::vector<std::string>{"tervixrecipe"}));

    // A picked URL that is no local path is one failure; the import goes on to answer.
    t.dialogs.push(std::optional<std::string>("https://example.com/a.tervixrecipe"));
    const std::string report = t.call("recipe_import");
    EXPECT_TRUE(report.starts_with(R"({"imported":[],"failed":[["<file>",)")) << report;

    // Without an application-data folder the folder commands fail with the resolver's text; a
    // cancelled import still answers its empty report.
    FakeShell homeless;
    tervix::shell::ScriptedDialogs homeless_dialogs;
    // An empty optional is how the hook says that there is no application-data folder.
    homeless.hooks().app_data_dir = [] { return std::optional<fs::path>(); };
    homeless.hooks().pick_path = homeless_dialogs.ops();
    homeless.hooks().pick_paths = homeless_dialogs.many_ops();
    homeless_dialogs.push(std::optional<std::string>());
    // The cancel is answered before the folder is needed; otherwise this would give the same error
    // as the listing below.
    EXPECT_EQ(answer_text(FakeShell::wait(homeless.invoke("recipe_import"))),
              R"({"imported":[],"failed":[]})");
    EXPECT_EQ(answer_text(FakeShell::wait(homeless.invoke("recipe_list"))),
              "ERR the application-data folder is unknown");

    // An argument of the wrong type ends the command before any dialog or file.
    EXPECT_EQ(t.call("recipe_trash", R"({"path":7})").substr(0, 4), "ERR ");
    EXPECT_EQ(t.call("recipe_export", R"({"doc":{},"name":3})").substr(0, 4), "ERR ");
    // The category is missing altogether here, and that ends the command in the same way as a
    // wrong type.
    EXPECT_EQ(t.call("recipe_save", R"({"doc":{}})").substr(0, 4), "ERR ");
    // The four from above and the import of the web address. The three calls with bad arguments
    // added none, and the homeless shell has its own dialogs.
    EXPECT_EQ(t.dialogs.requests().size(), 5u);
    // Nothing in this test has created the recipes folder: the exports went elsewhere, and the
    // cancelled and failed imports and the rejected save left it unmade.
    EXPECT_FALSE(fs::exists(t.recipes));
}

}  // namespace
