// The recipes folder: one recipe file per recipe, in category folders ("Portrait/Skin"; the empty
// category files under "Personal"), thrown-away files below ".trash" in the same category
// folders. Saving, renaming, importing, trashing and listing; every path that comes from the
// node editor is first checked to name a recipe file inside the folder, links and ".." resolved.
//
// A file never replaces another here: the first free name of "Glow", "Glow 2", "Glow 3", ... is
// claimed by the create or move itself (a create that fails when the name exists, retried on the
// next name), so two saves at once never write over each other. Writes are whole or not at all.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/lib/frame/names.h"
#include "app/lib/frame/records/results_library.h"
#include "app/lib/recipes/recipe_read.h"
#include "base/json.h"

namespace tervix::app {

inline constexpr std::string_view kRecipeTrashFolder = ".trash";
inline constexpr std::string_view kRecipeDefaultCategory = "Personal";
inline constexpr std::string_view kNotARecipeFileText = "not a recipe file";

// ---- records ----

// One listed file: its path, category ("Portrait/Skin", empty directly in the folder) and stem,
// and either the parsed recipe or the reader's error text.
struct RecipeFileEntry {
    std::string path;
    std::string category;
    std::string file;
    std::optional<ParsedRecipe> parsed;
    std::optional<std::string> error;
};

// An import's answer: the paths written, and [display name, message] for each refused file.
using RecipeImportReport = ImportFilesResult;

// ---- names ----

// A recipe's file stem: sanitize_file_name trimmed, "Recipe" when nothing is left.
inline std::string recipe_file_stem(std::string_view name) {
    return sanitized_recipe_name(name);
}
// The folder names of a category, in order: each "/"-separated part trimmed, empty, "." and ".."
// parts dropped, the rest through recipe_file_stem.
std::vector<std::string> collect_recipe_folder_segments(std::string_view category);
// The folder a category files under: the recipes folder joined with each of its folder names;
// "Personal" when it has none.
std::filesystem::path recipe_category_folder(const std::filesystem::path& recipes_folder,
                                             std::string_view category);
// The first of "{stem}.tervixrecipe", "{stem} 2.tervixrecipe", ... where nothing stands now.
// Only a hint: the operations below claim their name with the create or move itself.
std::filesystem::path free_recipe_path(const std::filesystem::path& folder, std::string_view stem);
// The path spelled under the recipes folder when `path` names a regular file with the extension
// "tervixrecipe" (exactly) inside it after links and ".." are resolved; else "not a recipe file".
std::expected<std::filesystem::path, std::string> resolve_recipe_path(
    const std::filesystem::path& recipes_folder, const std::filesystem::path& path);

// ---- operations ----

// Stores the document as a new file of the category (the document's own category is not
// consulted) under the first free name of its stem. Answers the path as text; the writer's
// refusal, the read-back refusal ("... nothing was saved") or the write's error text.
std::expected<std::string, std::string> save_recipe(const std::filesystem::path& recipes_folder,
                                                    std::string_view category,
                                                    const json::JsonValue& doc);

// Gives a saved recipe a new name: the file is read, its name replaced, written anew (its
// comments are lost) and moved to the first free name of the new stem in its own folder (kept in
// place when the stem does not change). Answers the path after the rename.
std::expected<std::string, std::string> rename_recipe(const std::filesystem::path& recipes_folder,
                                                      const std::filesystem::path& path,
                                                      std::string_view new_name);

// Copies each file byte for byte (comments kept) into the folder of its recipe's category under
// the first free name of its recipe's stem, after it reads as a recipe. A refused file does not
// stop the others.
RecipeImportReport import_recipes(const std::filesystem::path& recipes_folder,
                                  std::span<const std::filesystem::path> files);

// Moves a recipe file below ".trash" into the folder mirroring its category, under the first
// free name of its stem. Answers the path inside the trash.
std::expected<std::string, std::string> trash_recipe(const std::filesystem::path& recipes_folder,
                                                     const std::filesystem::path& path);

// Every ".tervixrecipe" file of the folder and its sub-folders (links followed, each folder once;
// names starting with "." skipped), read and parsed, sorted by category then stem byte-wise. A
// missing or unreadable folder gives no entries; a file that cannot be read or parsed is an entry
// with its error text.
std::vector<RecipeFileEntry> list_recipes(const std::filesystem::path& recipes_folder);

// ---- answers ----

// The entry as the node editor reads it: {"path","category","file","parsed":{"doc","lines"} or
// null,"error"}.
void append_recipe_file_entry(std::string& out, const RecipeFileEntry& entry);
std::string recipe_list_json(std::span<const RecipeFileEntry> entries);
// {"doc": ..., "lines": {...}}.
std::string parsed_recipe_json(const ParsedRecipe& parsed);

}  // namespace tervix::app
