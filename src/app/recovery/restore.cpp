/*
 * Restoring begins with a full verification of the bundle and goes on only when that reports no
 * problems. Files are copied in manifest order and checksummed again before later steps change the
 * copies: rasters move to another folder, edits are rewritten and catalog images repointed. The
 * order matters, because the manifest's checksums describe the bundle's bytes and no longer fit a
 * rewritten file. One map from each layer picture's old source path to its restored path drives
 * both the edit and the catalog changes, so the two agree.
 */
#include "app/recovery/restore.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include <fmt/core.h>

#include "app/lib/catalog/bundle_files.h"
#include "app/lib/catalog/catalog_steps.h"
#include "app/lib/frame/kill_points.h"
#include "app/lib/presets/preset_files.h"
#include "app/lib/readers/smart_rasters.h"
#include "app/lib/vision/bundle_scans.h"
#include "app/recovery/verify.h"
#include "base/fs.h"
#include "base/json_walk.h"
#include "base/json_write.h"
#include "catalog/catalog.h"
#include "catalog/path_text.h"

namespace tervix::app::recovery {

namespace fs = std::filesystem;

namespace {

std::string join_problems(const std::vector<std::string>& problems) {
    std::string out;
    for (std::size_t i = 0; i < problems.size(); ++i) {
        if (i > 0) out += "; ";
        out += problems[i];
    }
    return out;
}

// Looks at the first member named `group` and swaps its "path" text when the map has that exact
// text as a key. False means the node was left as it was: not an object, no such group, a group
// that is not an object, or a path the map does not know.
bool replace_path(json::JsonValue& node, std::string_view group,
                  const std::map<std::string, std::string>& map) {
    auto* members = std::get_if<json::JsonValue::Object>(&node.data);
    if (members == nullptr) return false;
    for (auto& [key, params] : *members) {
        if (key != group) continue;
        auto* inner = std::get_if<json::JsonValue::Object>(&params.data);
        if (inner == nullptr) return false;
        for (auto& [name, value] : *inner) {
            auto* text = std::get_if<std::string>(&value.data);
            // A "path" that is not a string is passed over, so a malformed node stays as it is
            // instead of failing the restore.
            if (name != "path" || text == nullptr) continue;
            auto found = map.find(*text);
            if (found == map.end()) continue;
            *text = found->second;
            return true;
        }
    }
    return false;
}

// Clears prefs.modelStoreDir of the restored catalog: the folder belonged to the old computer.
std::expected<void, std::string> clear_model_store_pref(const fs::path& snapshot) {
    auto opened = catalog::Catalog::open(snapshot);
    if (!opened) return std::unexpected(db_error_to_string(std::move(opened.error())));
    auto stored = opened->get_meta("ui_settings");
    if (!stored) return std::unexpected(db_error_to_string(std::move(stored.error())));
    // A catalog that never stored UI settings has nothing to clear, which counts as success.
    if (!*stored) return {};
    // The settings are the web UI's own text: one that does not parse has no folder to clear.
    auto value = json::parse_json_value(**stored);
    if (!value) return {};
    auto* members = std::get_if<json::JsonValue::Object>(&value->data);
    if (members == nullptr) return {};
    for (auto& [key, prefs] : *members) {
        if (key != "prefs") continue;
        auto* inner = std::get_if<json::JsonValue::Object>(&prefs.data);
        if (inner == nullptr) return {};
        auto at =
            std::ranges::find_if(*inner, [](const auto& m) { return m.first == "modelStoreDir"; });
        if (at != inner->end()) {
            at->second = json::JsonValue{std::string()};
        } else {
            // Members stay in byte order of their names.
            auto place = std::ranges::find_if(
                *inner, [](const auto& m) { return m.first > std::string_view("modelStoreDir"); });
            // With members "language" and "theme", the first name above "modelStoreDir" is
            // "theme", so the new member goes between them. When no name is greater, `place` is
            // the end and the member is appended.
            inner->emplace(place, "modelStoreDir", json::JsonValue{std::string()});
        }
        if (auto saved = opened->set_meta("ui_settings", json::to_json_text(*value)); !saved) {
            return std::unexpected(db_error_to_string(std::move(saved.error())));
        }
        return {};
    }
    // Settings without a "prefs" member are not written back.
    return {};
}

}  // namespace

// Visits every object in the document, however deeply nested, and edits the matching nodes in
// place. The caller uses the result to decide whether the file has to be written again.
bool rewrite_layer_copy_paths(json::JsonValue& document,
                              const std::map<std::string, std::string>& map) {
    bool changed = false;
    json::for_each_object(document, [&](json::JsonValue& object) {
        const json::JsonValue* type = object.find("type");
        if (type == nullptr || type->if_string() == nullptr ||
            *type->if_string() != "tervix.file") {
            return;
        }
        // The call stands before `|| changed` so that it always runs. The other way round, the
        // first replacement would short-circuit the rest and leave old paths in later nodes.
        changed = replace_path(object, "params", map) || changed;
        changed = replace_path(object, "textParams", map) || changed;
    });
    return changed;
}

std::expected<RecoverySummary, std::string> restore_recovery_bundle_impl(const fs::path& bundle,
                                                                         const fs::path& target) {
    auto report = verify_recovery_bundle_impl(bundle);
    if (!report) return std::unexpected(std::move(report.error()));
    // Notes do not stop a restore, while a single problem does. The target has not been touched at
    // this point.
    if (!report->problems.empty()) {
        return std::unexpected(
            fmt::format("Recovery is incomplete: {}", join_problems(report->problems)));
    }
    struct stat st {};
    // lstat looks at the target itself and does not follow a link, which is what lets the next
    // line recognise a symbolic link. A target that does not exist fails here, so the folder must
    // be created beforehand.
    if (::lstat(target.c_str(), &st) != 0) return std::unexpected(system_error(errno, target));
    if (S_ISLNK(st.st_mode)) return std::unexpected(std::string(kNotEmptyText));
    {
        std::error_code ec;
        // A target that is a regular file fails to open as a directory and returns that error.
        // This check has to come before the marker is written, since the marker would make the
        // folder non-empty.
        fs::directory_iterator listing(target, ec);
        if (ec) return std::unexpected(system_error(ec.value(), target));
        if (listing != fs::directory_iterator()) return std::unexpected(std::string(kNotEmptyText));
    }
    // Marked unfinished before the first copy, unmarked once everything is in place.
    const fs::path marker = target / kUnfinishedRestoreMarker;
    {
        std::error_code ec;
        // When the bundle path cannot be resolved, the marker holds the path as it was given.
        const fs::path named = fs::canonical(bundle, ec);
        if (auto marked =
                base::write_file_atomic(marker, catalog::path_text(ec ? bundle : named) + "\n");
            !marked) {
            return std::unexpected(system_error(marked.error().code, marker));
        }
    }
    // A reference into `report`, which therefore has to stay alive and keep its manifest until the
    // summary is built.
    const Manifest& manifest = report->manifest;
    const std::size_t half = manifest.files.size() / 2;
    for (std::size_t i = 0; i < manifest.files.size(); ++i) {
        const Entry& entry = manifest.files[i];
        // With 5 entries `half` is 2, so this point is reached after two files have been copied
        // and before the third. A manifest with one entry gives 0 and never reaches it.
        if (i == half && i > 0) kill_point(kKillRestoreCopied);
        auto source = check_bundle_path(bundle, entry.path);
        if (!source) return std::unexpected(std::move(source.error()));
        const fs::path copy = target / entry.path;
        if (auto copied = copy_into_bundle(*source, copy); !copied) {
            return std::unexpected(std::move(copied.error()));
        }
        // The sum is taken from the new copy, not the source, so it catches a bad write as well as
        // a bundle that changed after the verification above.
        auto sum = checksum_bundle_file(copy);
        if (!sum) return std::unexpected(std::move(sum.error()));
        if (sum->bytes != entry.bytes || sum->sha256 != entry.sha256) {
            return std::unexpected(fmt::format("{} changed while restoring", entry.path));
        }
    }
    const bool has_masks = std::ranges::any_of(
        manifest.files, [](const Entry& entry) { return entry.path.starts_with(kMasksPrefix); });
    if (has_masks) {
        const fs::path inputs = target / "vision" / kSmartInputsName;
        std::error_code ec;
        fs::create_directories(inputs, ec);
        if (ec) return std::unexpected(system_error(ec.value(), inputs));
        for (const Entry& entry : manifest.files) {
            if (!entry.path.starts_with(kMasksPrefix)) continue;
            const fs::path copied = target / entry.path;
            // An entry path ending in a slash has no last component, and the move below needs one
            // for its destination.
            if (!copied.has_filename()) {
                return std::unexpected(fmt::format("{} has no file name", entry.path));
            }
            // Only the last component is kept, so entries from different subfolders land side by
            // side. Two with the same name must not overwrite each other, hence a move that
            // refuses to replace.
            if (auto moved = base::move_no_replace(copied, inputs / copied.filename()); !moved) {
                return std::unexpected(system_error(moved.error().code, copied));
            }
        }
        if (auto cleared = clear_model_store_pref(target / kCatalogEntry); !cleared) {
            return std::unexpected(std::move(cleared.error()));
        }
    }
    std::error_code ec;
    // The paths written into edits and the catalog below are built from this one, so they are
    // absolute and free of symbolic links however the target was spelled.
    const fs::path canonical = fs::canonical(target, ec);
    if (ec) return std::unexpected(system_error(ec.value(), target));

    std::map<std::string, std::string> layer_copies;
    for (const Entry& entry : manifest.files) {
        if (entry.path.starts_with(kLayerCopiesPrefix)) {
            // Keyed by the path the picture had on the computer that made the bundle, because that
            // is the text the edits and catalog still hold. If two entries share a source, the
            // later one wins.
            layer_copies[entry.source] = catalog::path_text(canonical / entry.path);
        }
    }
    if (!layer_copies.empty()) {
        for (const Entry& entry : manifest.files) {
            if (!entry.path.starts_with("graphs/") && !entry.path.starts_with("presets/")) continue;
            const fs::path file = canonical / entry.path;
            auto bytes = read_bundle_file(file, kMaxEditDocumentBytes);
            if (!bytes) return std::unexpected(std::move(bytes.error()));
            bool as_json = true;
            std::optional<json::JsonValue> value;
            // Plain JSON is tried first and the edit-document reader second. `as_json` remembers
            // which one succeeded, so the file is written back in the form it was read from.
            if (auto parsed = json::parse_json_value(*bytes)) {
                value = std::move(*parsed);
            } else {
                value = read_edit_document(entry.path, *bytes);
                as_json = false;
            }
            // A file that yields no document, or in which no path was replaced, is left byte for
            // byte as it was copied.
            if (!value || !rewrite_layer_copy_paths(*value, layer_copies)) continue;
            const std::string text =
                as_json ? json::to_json_text(*value) : preset_file_text(*value);
            // Replaced whole through a synced temporary: a crash never leaves half an edit.
            if (auto written = base::write_file_atomic(file, text); !written) {
                return std::unexpected(system_error(written.error().code, file));
            }
        }
        const fs::path snapshot = canonical / kCatalogEntry;
        auto verified = catalog::verify_catalog_file(snapshot);
        if (!verified) return std::unexpected(db_error_to_string(std::move(verified.error())));
        auto opened = catalog::Catalog::open(snapshot);
        if (!opened) return std::unexpected(db_error_to_string(std::move(opened.error())));
        // The image list was read before the first move, so changing rows through `opened` does
        // not disturb this loop. Images whose path is not a key of the map keep their old
        // location.
        for (const catalog::VerifiedImage& image : verified->images) {
            auto mapped = layer_copies.find(image.path);
            if (mapped == layer_copies.end()) continue;
            const fs::path new_path{mapped->second};
            if (!new_path.has_parent_path()) {
                return std::unexpected(std::string("Finish input has no folder"));
            }
            // The folder row has to exist first, because the move takes its id.
            auto folder = opened->upsert_folder(new_path.parent_path());
            if (!folder) return std::unexpected(db_error_to_string(std::move(folder.error())));
            if (auto moved = opened->move_image(image.id, new_path, *folder); !moved) {
                return std::unexpected(db_error_to_string(std::move(moved.error())));
            }
        }
    }
    if (auto walked = walk_staging_folders(canonical); !walked) {
        return std::unexpected(std::move(walked.error()));
    }
    // Removed last, so every earlier return leaves the target marked as unfinished. If the removal
    // itself fails, the restore reports an error although the files are in place.
    if (::unlink(marker.c_str()) != 0) return std::unexpected(system_error(errno, marker));
    // The problem list is empty because a report with problems was refused at the start, so this
    // summary is always complete. The notes from verification are passed on.
    return recovery_summary(canonical, manifest, {}, std::move(report->notes), {});
}

}  // namespace tervix::app::recovery
