// The user guide on disk: where its folder is, the list of its pages with their titles, and the
// check of a page path asked for by the interface. The folder is recognised by its "README.md".
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "app/lib/frame/command_call.h"
#include "app/lib/frame/result_writers.h"

namespace tervix::app {

inline constexpr std::string_view kNoDocsFolderText = "no docs directory found";

// The folder when it holds an entry "README.md" that is not a folder (links followed), else none.
std::optional<std::filesystem::path> docs_folder_if_readme(std::filesystem::path folder);

// The folders tried for the user guide, in order: the resource folder R's "docs/user-guide" and
// "docs/user-guide/user-guide", then "docs/user-guide" in the executable's folder and in each
// folder above it, 8 folders in all at most.
std::vector<std::filesystem::path> docs_folder_candidates(
    const std::optional<std::filesystem::path>& resource_folder,
    const std::optional<std::filesystem::path>& executable);
// The first candidate that holds a README.md, or none.
std::optional<std::filesystem::path> find_docs_folder(
    const std::optional<std::filesystem::path>& resource_folder,
    const std::optional<std::filesystem::path>& executable);

// The user guide's folder of the running program, or none (callers answer kNoDocsFolderText).
std::optional<std::filesystem::path> docs_folder_path(const AppHooks& app);

// Appends a page for every ".md" file of the folder and its sub-folders (links followed, each
// folder once), entries in byte order of their names, a folder's pages where the folder sorts.
// `prefix` is the folder's path relative to the guide ("" at the top). The title is the text of
// the first line starting "# ", trimmed; without one (or unreadable) it is the page's path.
// Unreadable folders and entries are left out.
void list_doc_pages(const std::filesystem::path& folder, std::string_view prefix,
                    std::vector<DocEntry>& out);

// True for a relative path that stays inside the guide by its text: no backslash, no leading "/",
// and, split at "/", no empty, "." or ".." segment and none holding ":" (no drive or stream).
bool is_safe_doc_relative_path(std::string_view path);
// True when a requested page may be opened inside the guide: longer than 2 characters, ending in
// ".md" (exactly), and a safe relative path.
bool is_safe_doc_path(std::string_view path);
// True when a requested picture may be read from the guide: ending, in any letter case, in
// ".png", ".svg", ".jpg", ".jpeg" or ".webp", and a safe relative path.
bool is_safe_doc_asset_path(std::string_view path);

}  // namespace tervix::app
