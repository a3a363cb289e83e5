/*
 * Answers questions about folder paths, some from their text alone and some by asking the disk.
 * missing_paths uses a folder listing already made where it can and a stat elsewhere, and
 * find_path_resolving_to resolves candidates on disk. strip_verbatim_prefix and find_folder_within
 * work on text only. The functions are independent and share no state.
 */
#include "app/lib/library/path_matching.h"

#include <sys/stat.h>

#include <system_error>

#include "base/text.h"
#include "catalog/path_text.h"

namespace tervix::app {

namespace fs = std::filesystem;

namespace {

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

std::string_view trim_trailing_separators(std::string_view text) {
    while (!text.empty() && is_separator(text.back())) text.remove_suffix(1);
    return text;
}

// Whether reading the path's metadata, links followed, succeeds.
bool metadata_readable(const fs::path& path) {
    struct stat st {};
    // Any failure counts as unreadable, a folder that may not be searched as much as an absent
    // file.
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

// `listed_names` must hold keys made by the same `name_key`, or files that are present are
// reported missing.
std::vector<std::string> missing_paths(std::vector<PathQuery> queries,
                                       const fs::path& listed_folder,
                                       const std::unordered_set<std::string>& listed_names,
                                       const FileNameKey& name_key) {
    std::vector<std::string> missing;
    for (PathQuery& query : queries) {
        const fs::path& path = query.path;
        bool is_missing;
        // has_filename keeps "a/b/" out of the listing test: its parent is "a/b" but its file name
        // is empty, so it is looked up on disk.
        if (path.has_parent_path() && path.has_filename() && path.parent_path() == listed_folder)
            is_missing = !listed_names.contains(name_key(catalog::path_text(path.filename())));
        else
            is_missing = !metadata_readable(path);
        if (is_missing) missing.push_back(std::move(query.text));
    }
    return missing;
}

std::string strip_verbatim_prefix(std::string path) {
    constexpr std::string_view kUnc = "\\\\?\\UNC\\";
    constexpr std::string_view kVerbatim = "\\\\?\\";
    constexpr std::size_t kMostUnits = 259;
    // The unit count below dereferences each decoded point unchecked, which needs valid UTF-8.
    if (!base::is_valid_utf8(path)) return path;
    const std::string_view text = path;
    std::string candidate;
    if (text.starts_with(kUnc)) {
        candidate = "\\\\" + std::string(text.substr(kUnc.size()));
    } else if (text.size() >= 7 && text.starts_with(kVerbatim) &&
               is_ascii_letter(text[4]) && text[5] == ':' && text[6] == '\\') {
        candidate = std::string(text.substr(kVerbatim.size()));
    } else {
        return path;
    }
    std::size_t units = 0;
    for (std::size_t at = 0; at < candidate.size();) {
        const auto point = base::decode_utf8_at(candidate, at);
        // A code point from U+10000 up takes a surrogate pair, so two units.
        units += point->value >= 0x10000 ? 2 : 1;
        at += point->length;
    }
    if (units > kMostUnits) return path;
    std::string_view rest = candidate;
    while (!rest.empty()) {
        const std::size_t cut = rest.find('\\');
        const std::string_view part = rest.substr(0, cut);
        // Empty parts, such as those before a server name, pass. For "\\?\C:\a.\b" the part "a."
        // ends the search and the prefix stays.
        if (!part.empty() && (part.back() == ' ' || (part.back() == '.' && part != "." && part != "..")))
            return path;
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 1);
    }
    return candidate;
}

std::optional<std::string> find_path_resolving_to(std::vector<std::string> paths,
                                                  const fs::path& target) {
    for (std::string& text : paths) {
        std::error_code ec;
        // With the error code a path that cannot be resolved is skipped instead of throwing.
        // `target` is not resolved here, so it must already be canonical.
        const fs::path resolved = fs::canonical(fs::path(text), ec);
        if (!ec && resolved == target) return std::move(text);
    }
    return std::nullopt;
}

// Pass `folder` and `excluded` without trailing separators, since only the remembered paths are
// trimmed. For folder "/a", "/a/b" is within because a separator follows at index 2; "/ab" has "b"
// there and is not.
std::optional<catalog::FolderSummary> find_folder_within(
    const std::vector<catalog::FolderSummary>& remembered, std::string_view folder,
    std::string_view excluded) {
    for (const catalog::FolderSummary& candidate : remembered) {
        if (candidate.image_count <= 0) continue;
        const std::string_view path = trim_trailing_separators(candidate.path);
        const bool within =
            path == folder || (path.size() > folder.size() && path.starts_with(folder) &&
                               is_separator(path[folder.size()]));
        if (!within || path == excluded) continue;
        // The copy keeps the path as remembered, trailing separators included.
        return candidate;
    }
    return std::nullopt;
}

}  // namespace tervix::app
