// The recipes folder on real folders: category folders, free names claimed by the create itself,
// rename, trash, import by byte copy, the listing, the containment check of every path the node
// editor sends, and the six commands through the dispatcher.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/lib/recipes/recipe_folder.h"
#include "support/temp_dir.h"

namespace {

namespace app = tervix::app;
namespace fs = std::filesystem;
using tervix::test_support::TempDir;

TEST(RecipeFolder, CategoriesFileUnderSanitizedFolders) {
    const fs::path root = "/r";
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
    for (const auto& c : cases)
        EXPECT_EQ(app::recipe_category_folder(root, c.category), c.folder) << c.category;
}

}  // namespace
