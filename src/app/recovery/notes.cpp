/*
 * Turns paths and check results into the sentences a user reads about files that are missing,
 * changed or not kept in a bundle, and picks out the paths those sentences concern. The functions
 * share no state, but some look at the disk while they run, so the same input can give another
 * answer once a file or volume comes or goes. The missing list from missing_originals_report has
 * the form same_name_hints takes, and collect_asset_path_states builds the second list it needs.
 */
#include "app/recovery/notes.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include <fmt/core.h>

#include "app/lib/library/trash.h"
#include "base/text.h"
#include "catalog/path_text.h"

namespace tervix::app::recovery {

namespace fs = std::filesystem;

namespace {

// Plain ASCII ranges, so the answer does not depend on the locale; both letter cases count.
bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// lstat looks at the name itself, so a symbolic link whose target is gone still exists here. Any
// lstat failure answers false.
bool exists_no_follow(std::string_view path) {
    struct stat st {};
    return ::lstat(std::string(path).c_str(), &st) == 0;
}

std::string join(std::span<const std::string> items, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += separator;
        out += items[i];
    }
    return out;
}

// Limits the individual hints; the line summing up the rest comes on top, so a caller can receive
// eleven texts.
constexpr std::size_t kMaxHints = 10;
// Limits only the paths spelled out in the sentence; the report's missing list stays complete.
constexpr std::size_t kShownPaths = 3;

}  // namespace

// Judges by the spelling of the path alone and never touches the disk, so it also recognises
// pictures that are gone. "/a/layercopies/0123456789abcdef.tif" qualifies; the same name ending in
// ".TIF", or in another folder, does not.
bool is_layer_copy_picture(std::string_view path) {
    const fs::path p{std::string(path)};
    if (!p.is_absolute()) return false;
    const std::string parent = p.parent_path().filename().native();
    const std::string ext = p.extension().native();
    const std::string stem = p.stem().native();
    if (!base::is_valid_utf8(parent) || parent != "layercopies") return false;
    if (ext != ".tif") return false;
    if (stem.size() != 16 && stem.size() != 64) return false;
    return std::ranges::all_of(stem, is_hex);
}

// Assets with an error count as well, since only the path is tested.
std::uint64_t count_layer_copy_assets(std::span<const Asset> assets) {
    return static_cast<std::uint64_t>(std::ranges::count_if(
        assets, [](const Asset& asset) { return is_layer_copy_picture(asset.path); }));
}

std::string layer_copies_not_kept_note(std::uint64_t count) {
    const bool one = count == 1;
    return fmt::format(
        "{} Layer via Copy or Bake Warp picture{} not in this bundle (Keep baked pictures in "
        "backups is off): read where Tervix keeps {}; a layer whose picture is lost comes back "
        "without it",
        count, one ? " is" : "s are", one ? "it" : "them");
}

std::string layer_copy_missing_note(std::string_view path) {
    return fmt::format(
        "{}: this Layer via Copy or Bake Warp picture is missing and not in the bundle; its layer "
        "comes back pointing at it and shows it as missing",
        path);
}

std::string layer_copy_changed_note(std::string_view path) {
    return fmt::format(
        "{}: this Layer via Copy or Bake Warp picture changed since the bundle was made", path);
}

// The file must lie directly in .trash; one in a subfolder of it answers false.
bool is_vanished_trashed_file(std::string_view path) {
    const fs::path p{std::string(path)};
    return p.parent_path().filename() == ".trash" && !exists_no_follow(path);
}

// The number counts photographs while the folder list is made unique and sorted by the set. Two
// paths in "/p/.trash" give "2 trashed photographs" but name one folder, which is why the two
// plurals are chosen separately.
std::string vanished_trash_note(std::span<const std::string> paths) {
    const std::vector<std::string> parents = collect_parent_folders(paths);
    const std::set<std::string> folders(parents.begin(), parents.end());
    const std::vector<std::string> listed(folders.begin(), folders.end());
    const bool one = paths.size() == 1;
    return fmt::format(
        "{} trashed photograph{} no longer in {} .trash folder{} (removed outside Tervix): {}. {} "
        "edits are in the bundle",
        paths.size(), one ? " is" : "s are", one ? "its" : "their", listed.size() == 1 ? "" : "s",
        join(listed, ", "), one ? "Its" : "Their");
}

// Takes pairs of path and error text. Paths that no longer exist lose their own error and share
// one sentence, placed first; files that exist but failed otherwise keep their error as given, in
// input order.
MissingOriginals missing_originals_report(
    std::span<const std::pair<std::string, std::string>> pairs) {
    MissingOriginals report;
    std::vector<std::string> others;
    for (const auto& [path, error] : pairs) {
        if (!exists_no_follow(path)) {
            report.missing.push_back(path);
        } else {
            others.push_back(error);
        }
    }
    if (!report.missing.empty()) {
        std::map<std::string, bool> roots;  // root text -> offline, each root tried once
        std::set<std::string> unmounted;
        for (const std::string& path : report.missing) {
            auto root = volume_root(fs::path(path));
            // A path without a volume root is still reported as missing; it just adds nothing to
            // the "not mounted" part.
            if (!root) continue;
            const std::string text = catalog::path_text(*root);
            // Many missing files usually share a volume, so the offline test runs only when the
            // root is new to the map.
            auto [at, fresh] = roots.try_emplace(text, false);
            if (fresh) at->second = volume_is_offline(*root);
            if (at->second) unmounted.insert(text);
        }
        const std::vector<std::string> roots_list(unmounted.begin(), unmounted.end());
        const std::string mount =
            roots_list.empty() ? "" : fmt::format(" (not mounted: {})", join(roots_list, ", "));
        const std::size_t n = report.missing.size();
        // The minimum is required because taking more elements than a span holds is undefined.
        // With five missing files, three are shown, followed by ", and 2 more".
        const std::string shown =
            join(std::span(report.missing).first(std::min(n, kShownPaths)), ", ");
        const std::string more =
            n > kShownPaths ? fmt::format(", and {} more", n - kShownPaths) : "";
        const bool one = n == 1;
        report.problems.push_back(fmt::format(
            "{} original file{} missing{}: {}{}. The edits are in the bundle; it restores once {} "
            "back at {} recorded path{}",
            n, one ? " is" : "s are", mount, shown, more, one ? "that file is" : "they are",
            one ? "its" : "their", one ? "" : "s"));
    }
    for (std::string& other : others) report.problems.push_back(std::move(other));
    return report;
}

// Indexes the healthy assets by file name, then looks up each missing path's name there. Names
// must match exactly, including case, and the hint is only a possibility, since equal names do not
// prove equal content.
std::vector<std::string> same_name_hints(std::span<const std::string> missing,
                                         std::span<const std::pair<std::string, bool>> assets) {
    std::map<std::string, std::vector<std::string>> by_name;
    for (const auto& [path, healthy] : assets) {
        if (!healthy) continue;
        const fs::path p{path};
        // A file in .trash is not offered as the place a photograph was moved to.
        if (p.parent_path().filename() == ".trash" || !p.has_filename()) continue;
        by_name[p.filename().native()].push_back(path);
    }
    std::vector<std::string> hints;
    for (const std::string& path : missing) {
        const fs::path p{path};
        if (!p.has_filename()) continue;
        auto found = by_name.find(p.filename().native());
        if (found == by_name.end()) continue;
        std::vector<std::string> others;
        for (const std::string& other : found->second) {
            // The missing path may itself be listed as healthy, and suggesting a move onto itself
            // would be pointless.
            if (other != path) others.push_back(other);
        }
        if (others.empty()) continue;
        hints.push_back(fmt::format(
            "{0} is missing, and a file with the same name is at {1}: if that is this photograph "
            "moved outside Tervix, moving it back to {0} brings its edits back to it",
            path, join(others, " and ")));
    }
    if (hints.size() > kMaxHints) {
        // The surplus is taken before resize changes the size: thirteen hints become ten plus a
        // line saying "3 more".
        const std::size_t dropped = hints.size() - kMaxHints;
        hints.resize(kMaxHints);
        hints.push_back(fmt::format(
            "{} more missing original{} a file with the same name elsewhere in the catalog",
            dropped, dropped == 1 ? " has" : "s have"));
    }
    return hints;
}

// Keeps input order and repeats a folder for each file in it; vanished_trash_note removes the
// duplicates itself.
std::vector<std::string> collect_parent_folders(std::span<const std::string> paths) {
    std::vector<std::string> folders;
    for (const std::string& text : paths) {
        const fs::path path(text);
        // A root is its own parent; an empty path has none.
        if (path.empty() || (path.has_root_path() && !path.has_relative_path())) continue;
        folders.push_back(catalog::path_text(path.parent_path()));
    }
    return folders;
}

// The results are paths inside the bundle, not the places the files were copied from.
std::vector<std::string> collect_bundle_smartmask_paths(std::span<const Entry> entries) {
    std::vector<std::string> paths;
    for (const Entry& entry : entries) {
        if (entry.path.starts_with("vision/smartmasks/")) paths.push_back(entry.path);
    }
    return paths;
}

// The flag is true when the asset has no error, which is what same_name_hints reads as healthy.
std::vector<std::pair<std::string, bool>> collect_asset_path_states(std::span<const Asset> assets) {
    std::vector<std::pair<std::string, bool>> states;
    states.reserve(assets.size());
    for (const Asset& asset : assets) states.emplace_back(asset.path, !asset.error.has_value());
    return states;
}

// Drops every exact match, not just the first; the remaining texts keep their order and their own
// duplicates.
std::vector<std::string> texts_other_than(std::span<const std::string> texts,
                                          std::string_view text) {
    std::vector<std::string> kept;
    for (const std::string& each : texts) {
        if (each != text) kept.push_back(each);
    }
    return kept;
}

}  // namespace tervix::app::recovery
