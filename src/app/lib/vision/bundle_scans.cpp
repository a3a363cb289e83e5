/*
 * Lists the files of a folder tree as sorted relative paths, and gathers the smart-mask ids that
 * saved graphs and presets refer to. The two collectors differ only in where their paths come
 * from: one filters a ready list of bundle entries, the other walks two app-data folders through
 * the lister. Both then hand relative paths and their base folder to the same scan, which
 * resolves, reads and parses one document after another. The first failure ends the work, so a
 * returned set covers every listed document that could be parsed.
 */
#include "app/lib/vision/bundle_scans.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fmt/core.h>

#include "app/lib/catalog/bundle_files.h"
#include "app/lib/frame/names.h"
#include "app/lib/presets/preset_files.h"
#include "app/lib/preview/full_matte_files.h"
#include "app/lib/readers/smart_rasters.h"
#include "base/text.h"

namespace tervix::app::recovery {

namespace fs = std::filesystem;

namespace {

// The length test comes first because std::equal is given no end for b and would read past a
// shorter one. Only A to Z are folded, independent of the locale.
bool equals_ascii_folded(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) {
                   return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
               };
               return lower(x) == lower(y);
           });
}

}  // namespace

bool is_clutter_name(std::string_view name) {
    if (!base::is_valid_utf8(name)) return false;
    static constexpr std::string_view kExact[] = {
        "Icon\r",
        ".Trashes",
        ".DS_Store",
        ".fseventsd",
        ".Spotlight-V100",
        ".TemporaryItems",
        ".DocumentRevisions-V100",
    };
    // These names must match byte for byte: ".ds_store" is not clutter, and "Icon" counts only
    // with its trailing carriage return.
    if (std::ranges::find(kExact, name) != std::end(kExact)) return true;
    if (equals_ascii_folded(name, "thumbs.db") || equals_ascii_folded(name, "desktop.ini")) {
        return true;
    }
    return name.size() >= 2 && name.starts_with("._");
}

std::expected<void, std::string> list_bundle_files(const fs::path& root, const fs::path& folder,
                                                   std::vector<std::string>& files) {
    // Folders still to be read wait in this list instead of on the call stack, so deep nesting
    // costs no recursion. The order of visits does not matter because the list is sorted at the
    // end.
    std::vector<fs::path> pending{folder};
    while (!pending.empty()) {
        const fs::path current = std::move(pending.back());
        pending.pop_back();
        std::error_code ec;
        fs::directory_iterator walk(current, ec);
        for (; !ec && walk != fs::directory_iterator(); walk.increment(ec)) {
            const fs::path& entry = walk->path();
            // The name is tested before the file type, so a clutter folder is skipped with all its
            // contents and a clutter-named link does not fail the listing.
            if (is_clutter_name(entry.filename().native())) continue;
            struct stat st {};
            // lstat describes a link itself, not its target. A link to a folder therefore never
            // reaches the pending list, and the walk can neither leave the tree nor run in
            // circles.
            if (::lstat(entry.c_str(), &st) != 0)
                return std::unexpected(system_error(errno, entry));
            if (S_ISDIR(st.st_mode)) {
                pending.push_back(entry);
                continue;
            }
            if (!S_ISREG(st.st_mode)) return std::unexpected(path_error(kLinksRefusedText, entry));
            // The comparison is purely textual, so root and folder must be spelled with the same
            // prefix: root "/d" and entry "/d/graphs/a.json" give "graphs/a.json".
            const fs::path relative = entry.lexically_relative(root);
            const std::string& text = relative.native();
            if (relative.empty() || text.starts_with("..")) {
                return std::unexpected(path_error("prefix not found", entry));
            }
            if (!base::is_valid_utf8(text)) {
                return std::unexpected(std::string("non UTF-8 bundle path"));
            }
            files.push_back(text);
        }
        // A failure to open the folder and a failure to step to its next entry both end the loop
        // through ec and are reported here.
        if (ec) return std::unexpected(system_error(ec.value(), current));
    }
    std::ranges::stable_sort(files);
    return {};
}

std::optional<json::JsonValue> read_edit_document(std::string_view name, std::string_view bytes) {
    // JSON is tried whatever the name says, so a preset file that holds JSON is read without the
    // preset text reader.
    if (auto value = json::parse_json_value(bytes)) return std::move(*value);
    if (!name.ends_with(fmt::format(".{}", kPresetExtension)) || !base::is_valid_utf8(bytes)) {
        return std::nullopt;
    }
    auto value = yaml_text_to_json(bytes);
    if (!value) return std::nullopt;
    return std::move(*value);
}

namespace {

// The smart-mask ids the saved edit files at `paths` (relative to `base`) refer to. A file that
// cannot be read fails with the reason alone; one that holds no edit document is passed over.
std::expected<std::set<std::uint64_t>, std::string> scan_saved_edits(
    const fs::path& base, std::span<const std::string> paths) {
    std::set<std::uint64_t> ids;
    for (const std::string& path : paths) {
        auto resolved = check_bundle_path(base, path);
        if (!resolved) return std::unexpected(std::move(resolved.error()));
        auto bytes = read_bundle_file(*resolved, kMaxEditDocumentBytes);
        if (!bytes) return std::unexpected(error_reason(std::move(bytes.error()), *resolved));
        auto document = read_edit_document(path, *bytes);
        // A file that is no edit document adds no ids and is no error, whereas a bad reference
        // inside a readable document fails the whole scan.
        if (!document) continue;
        if (auto added = collect_smart_ids(*document, ids); !added) {
            return std::unexpected(fmt::format("{}: {}", path, added.error()));
        }
    }
    return ids;
}

}  // namespace

std::expected<std::set<std::uint64_t>, std::string> collect_bundle_mask_ids(
    const fs::path& bundle, std::span<const Entry> files) {
    std::vector<std::string> paths;
    for (const Entry& entry : files) {
        if (entry.path.starts_with("graphs/") || entry.path.starts_with("presets/")) {
            paths.push_back(entry.path);
        }
    }
    return scan_saved_edits(bundle, paths);
}

std::expected<std::set<std::uint64_t>, std::string> collect_app_data_mask_ids(
    const fs::path& app_data) {
    std::vector<std::string> files;
    for (const std::string_view name : {kGraphsFolder, kPresetsFolder}) {
        const fs::path folder = app_data / std::string(name);
        struct stat st {};
        // A folder that is not there (or cannot be reached at all) holds no references.
        if (::stat(folder.c_str(), &st) != 0) continue;
        // The stat above followed links; this second call replaces its answer with the folder
        // entry itself, so a link to an existing folder is seen and refused. A dangling link was
        // already passed over as missing.
        if (::lstat(folder.c_str(), &st) != 0) return std::unexpected(system_error(errno, folder));
        if (S_ISLNK(st.st_mode)) {
            return std::unexpected(path_error("refusing a linked app-data folder", folder));
        }
        // Paths are taken relative to app_data, not to the folder, so they keep their "graphs/" or
        // "presets/" start and resolve against app_data in the scan.
        if (auto listing = list_bundle_files(app_data, folder, files); !listing) {
            return std::unexpected(std::move(listing.error()));
        }
    }
    return scan_saved_edits(app_data, files);
}

std::string bundle_mask_path(std::uint64_t id) {
    // Id 255 gives "vision/smartmasks/00000000000000ff.png".
    return fmt::format("{}{}.png", kMasksPrefix, hex16(id));
}

std::string bundle_full_res_mask_path(std::uint64_t id) {
    return bundle_mask_path(full_matte_raster_hash(id));
}

}  // namespace tervix::app::recovery
