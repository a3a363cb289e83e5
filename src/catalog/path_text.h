#pragma once
// Catalog path text: how file-system paths become the texts the catalog stores, and how those
// texts compare as paths, component by component.
//
// Two forms of path text are understood. The Windows form (a drive prefix such as "C:" or a text
// beginning with two backslashes: UNC shares and the verbatim and device forms) takes both "\" and
// "/" as separators and compares drive letters without regard to case. Every other text is a
// POSIX path, whose only separator is "/" (a backslash is an ordinary character of a name there).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tervix::catalog {

// The path as UTF-8 text; a byte sequence that is not valid UTF-8 becomes U+FFFD.
std::string path_text(const std::filesystem::path& path);

// One component of a path text. Kinds in the order a path can hold them.
struct PathComponent {
    enum class Kind { Prefix, Root, CurDir, ParentDir, Name };
    Kind kind;
    std::string text;  // the prefix text or the name; empty for Root, CurDir and ParentDir
};

// Splits a path text into its components: an optional prefix, an optional root, then the names.
// Empty names (repeated or trailing separators) and "." names (except at the very start) drop out.
std::vector<PathComponent> path_components(std::string_view path);

// True when the path text uses the Windows form (see above).
bool is_windows_form(std::string_view path);

// True when `path` is `base` or lies below it, by components.
bool path_at_or_under(std::string_view path, std::string_view base);

// `path` moved from under `base` to under `onto`; none when `path` is not at or under `base`.
std::optional<std::string> rebase_path(std::string_view path, std::string_view base,
                                       std::string_view onto);

// Orders two path texts by comparing their components (names byte-wise).
bool path_less(std::string_view a, std::string_view b);

// The last component when it is a name, else empty text ("C:\", "/", "a/..").
std::string file_name_of(std::string_view path);

// The characters after the last "." of a file name, ASCII-lower-cased; empty when the name has no
// "." or its only "." is its first character.
std::string extension_of(std::string_view file_name);

}  // namespace tervix::catalog
