// Folder path matching: which of many paths are missing on disk, which catalog folder path is a
// given folder on disk, and which remembered folder lies within another one. Both "\" and "/"
// count as separators wherever a path text is trimmed or tested here.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "catalog/records.h"

namespace tervix::app {

// A path as the command was given it (answered unchanged when missing) and parsed.
struct PathQuery {
    std::string text;
    std::filesystem::path path;
};

// The comparison key of a file name inside a listed folder: normalize_path_key with the
// command's two flags (Unicode normalisation, lower-casing) bound.
using FileNameKey = std::function<std::string(std::string_view name)>;

// The texts of the queries whose paths are missing, in query order. A query whose parent is
// `listed_folder` (component by component) is missing exactly when the key of its file name is
// not in `listed_names` (no file-system call); any other query is missing exactly when its
// metadata cannot be read, links followed (a broken link is missing).
std::vector<std::string> missing_paths(std::vector<PathQuery> queries,
                                       const std::filesystem::path& listed_folder,
                                       const std::unordered_set<std::string>& listed_names,
                                       const FileNameKey& name_key);

// The first text of `paths` that, resolved on disk to its final absolute form (links followed),
// equals `target` component by component; a text that does not resolve is passed over. The text
// is moved out of the consumed list.
std::optional<std::string> find_path_resolving_to(std::vector<std::string> paths,
                                                  const std::filesystem::path& target);

// The ordinary form of a canonical path in the system's verbatim form: "\\?\UNC\server\share"
// becomes "\\server\share", "\\?\C:\x" becomes "C:\x". Any other text, one that is not UTF-8,
// and a candidate that the ordinary form cannot name (more than 259 UTF-16 units, or a component
// ending in a space, or in a full stop other than "." and "..") come back unchanged. POSIX paths
// never carry the prefix and are returned as they are.
std::string strip_verbatim_prefix(std::string path);

// The first remembered folder with a positive count whose path, trailing separators trimmed,
// equals `folder` or continues it after a separator, and is not `excluded`; texts compare byte
// for byte.
std::optional<catalog::FolderSummary> find_folder_within(
    const std::vector<catalog::FolderSummary>& remembered, std::string_view folder,
    std::string_view excluded);

}  // namespace tervix::app
