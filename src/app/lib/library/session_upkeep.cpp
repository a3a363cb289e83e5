/*
 * Keeps the stored session and the remembered photograph ids in step with folders that are renamed
 * or must be forgotten. A rename relocates the folder in the catalog, then rewrites the same path
 * prefix in the window-wide keys, the per-root records and the flushed ids, within one transaction
 * when entered through catalog_follow_folder_rename. Forgetting a folder corrects the window-wide
 * keys before the per-root records, because last_session_location, which it asks about each
 * remaining root, can fall back to those keys.
 */
#include "app/lib/library/session_upkeep.h"

#include <map>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "app/lib/catalog/catalog_files.h"
#include "app/lib/catalog/catalog_steps.h"
#include "app/lib/library/session_listing.h"
#include "base/json.h"
#include "base/json_write.h"
#include "catalog/image_keys.h"
#include "catalog/path_text.h"

namespace tervix::app {

namespace fs = std::filesystem;

namespace {

// A per-root record larger than this is not read (it counts as null); the UI writes two paths.
constexpr std::size_t kMaxSessionRecordBytes = 64 * 1024;

// Two paths that each lie at or under the other are the same path, so equality follows the rules
// of path_at_or_under instead of a plain text comparison.
bool same_path(std::string_view a, std::string_view b) {
    return catalog::path_at_or_under(a, b) && catalog::path_at_or_under(b, a);
}

// "is" with `exact`, else "lies in".
bool leaves_with(std::string_view path, std::string_view folder, bool exact) {
    return exact ? same_path(path, folder) : catalog::path_at_or_under(path, folder);
}

// Rewrites one window-wide key when its value lies under `from`.
catalog::CatalogResult<> rebase_meta_value(catalog::Catalog& catalog, std::string_view key,
                                           std::string_view from, std::string_view to) {
    auto value = catalog.get_meta(key);
    if (!value) return std::unexpected(std::move(value.error()));
    // An absent key stays absent, and a value outside the renamed folder is not written again.
    if (!*value) return {};
    auto moved = catalog::rebase_path(**value, from, to);
    if (!moved) return {};
    return catalog.set_meta(key, *moved);
}

// The stored per-root value as JSON: null when it is too large or does not parse.
json::JsonValue session_record_value(std::string_view text) {
    // The size is tested before parsing, so an oversized value costs no parse.
    if (text.size() > kMaxSessionRecordBytes) return {};
    auto value = json::parse_json_value(text);
    return value ? std::move(*value) : json::JsonValue{};
}

// Every per-root record is written back as compact JSON (one that does not parse as the text
// null), its "active_folder" moved when it lies under `from`, and under the moved root's key
// when the root itself lies under `from`.
catalog::CatalogResult<> rebase_session_records(catalog::Catalog& catalog, std::string_view from,
                                                std::string_view to) {
    // The list of keys is fetched once, before the loop deletes and writes records; each value is
    // read when its turn comes.
    auto keys = catalog.meta_keys(kSessionRecordPrefix);
    if (!keys) return std::unexpected(std::move(keys.error()));
    for (const std::string& key : *keys) {
        // The root is recovered from the key itself: "session:/photos" gives "/photos". It is a
        // view into key, which outlives its use below.
        const std::string_view root = std::string_view(key).substr(kSessionRecordPrefix.size());
        auto stored = catalog.get_meta(key);
        if (!stored) return std::unexpected(std::move(stored.error()));
        if (!*stored) continue;
        json::JsonValue record = session_record_value(**stored);
        // A record that became null has no members, so it skips this step and is still written
        // back below.
        if (auto* members = std::get_if<json::JsonValue::Object>(&record.data)) {
            for (auto& [name, member] : *members) {
                if (name != "active_folder") continue;
                if (auto* folder = std::get_if<std::string>(&member.data)) {
                    // With from "/a" and to "/b", a folder "/a/x" becomes "/b/x"; one outside "/a"
                    // gives no result and keeps its text. The other members, "active_image" among
                    // them, are not touched.
                    if (auto moved = catalog::rebase_path(*folder, from, to)) *folder = *moved;
                }
                break;
            }
        }
        const std::string value = json::to_json_text(record);
        // The old key is deleted before the new one is set. In the other order, a root whose new
        // key equals its old one would lose its record. A record already stored under the new key
        // is replaced by the moved one.
        if (auto moved_root = catalog::rebase_path(root, from, to)) {
            // The record follows its root, so that reopening the renamed tree finds it.
            if (auto r = catalog.delete_meta(key); !r) return r;
            const std::string new_key = session_record_key(*moved_root);
            if (auto r = catalog.set_meta(new_key, value); !r) return r;
        } else if (auto r = catalog.set_meta(key, value); !r) {
            return r;
        }
    }
    return {};
}

catalog::CatalogResult<> rebase_flushed_ids(catalog::Catalog& catalog, std::string_view from,
                                            std::string_view to) {
    auto ids = load_flushed_ids(catalog);
    if (!ids) return std::unexpected(std::move(ids.error()));
    std::map<std::string, std::string> moved;
    bool changed = false;
    for (auto& [path, id] : *ids) {
        // Moved entries are assigned and the others are emplaced, so a moved entry wins whichever
        // comes first. Renaming "/a" to "/b" with "/a/1.jpg" as X and "/b/1.jpg" as Y leaves
        // "/b/1.jpg" as X.
        if (auto rebased = catalog::rebase_path(path, from, to)) {
            moved[*rebased] = std::move(id);
            changed = true;
        } else {
            moved.emplace(path, std::move(id));
        }
    }
    // When no path lay under the renamed folder, the stored map is left unwritten.
    if (!changed) return {};
    return store_flushed_ids(catalog, moved);
}

}  // namespace

// Opens no transaction of its own and stops at the first error with earlier writes already issued,
// so a caller that needs all or nothing must wrap it. The pair returned is the one relocate_folder
// gave.
catalog::CatalogResult<std::pair<std::int64_t, std::int64_t>> folder_rename_catalog_step(
    catalog::Catalog& catalog, const fs::path& from, const fs::path& to) {
    auto moved = catalog.relocate_folder(from, to);
    if (!moved) return std::unexpected(std::move(moved.error()));
    const std::string old_text = catalog::path_text(from);
    const std::string new_text = catalog::path_text(to);
    for (std::string_view key :
         {std::string_view("tree_root"), std::string_view("active_folder")}) {
        if (auto r = rebase_meta_value(catalog, key, old_text, new_text); !r)
            return std::unexpected(std::move(r.error()));
    }
    if (auto r = rebase_session_records(catalog, old_text, new_text); !r)
        return std::unexpected(std::move(r.error()));
    if (auto r = rebase_flushed_ids(catalog, old_text, new_text); !r)
        return std::unexpected(std::move(r.error()));
    return *moved;
}

std::expected<std::pair<std::int64_t, std::int64_t>, std::string> catalog_follow_folder_rename(
    catalog::Catalog& catalog, const fs::path& from, const fs::path& to) {
    using Answer = std::expected<std::pair<std::int64_t, std::int64_t>, std::string>;
    // The rename touches several tables' worth of state through separate calls, so they share one
    // transaction. A failed step is returned from the lambda as an error, which is how the helper
    // learns of it.
    return in_catalog_transaction_text(catalog.connection(), [&](sqlite3*) -> Answer {
        auto moved = folder_rename_catalog_step(catalog, from, to);
        if (!moved) return std::unexpected(db_error_to_string(std::move(moved.error())));
        return *moved;
    });
}

// Records path to id for the folder's photographs, adding to the flushed ids already stored and
// replacing an entry with the same path.
catalog::CatalogResult<> remember_folder_image_ids(catalog::Catalog& catalog,
                                                   const fs::path& folder, bool only) {
    auto ids = load_flushed_ids(catalog);
    if (!ids) return std::unexpected(std::move(ids.error()));
    auto images = catalog.folder_image_paths(folder, only);
    if (!images) return std::unexpected(std::move(images.error()));
    bool put = false;
    for (auto& [id, path] : *images) {
        // An id equal to the key computed from the path can be computed again at any time, so only
        // ids that differ are worth storing.
        if (id == catalog::image_key_for_path(fs::path(path))) continue;
        (*ids)[std::move(path)] = std::move(id);
        put = true;
    }
    if (!put) return {};
    return store_flushed_ids(catalog, *ids);
}

// Each error is turned into text by the local helper. Writes are issued one by one, and the first
// failure returns without undoing the earlier ones.
std::expected<void, std::string> forget_folder_in_ui_session(catalog::Catalog& catalog,
                                                             const fs::path& folder,
                                                             bool drop_root_records, bool exact) {
    const std::string target = catalog::path_text(folder);
    auto fail = [](catalog::CatalogError error) {
        return std::unexpected(db_error_to_string(std::move(error)));
    };
    auto root = catalog.get_meta("tree_root");
    if (!root) return fail(std::move(root.error()));
    auto active = catalog.get_meta("active_folder");
    if (!active) return fail(std::move(active.error()));
    if (*root) {
        // When the tree root itself goes, the whole window-wide session goes with it. When only
        // the active folder goes, the tree stays open at its root, and the photograph is dropped
        // because it belonged to the folder left behind.
        if (leaves_with(**root, target, exact)) {
            for (std::string_view key : {"tree_root", "active_folder", "active_image"}) {
                if (auto r = catalog.delete_meta(key); !r) return fail(std::move(r.error()));
            }
        } else if (*active && leaves_with(**active, target, exact)) {
            if (auto r = catalog.set_meta("active_folder", **root); !r)
                return fail(std::move(r.error()));
            if (auto r = catalog.delete_meta("active_image"); !r) return fail(std::move(r.error()));
        }
    }
    auto keys = catalog.meta_keys(kSessionRecordPrefix);
    if (!keys) return fail(std::move(keys.error()));
    for (const std::string& key : *keys) {
        const std::string_view record_root =
            std::string_view(key).substr(kSessionRecordPrefix.size());
        if (leaves_with(record_root, target, exact)) {
            if (drop_root_records) {
                if (auto r = catalog.delete_meta(key); !r) return fail(std::move(r.error()));
            }
            // A record whose own root is the target needs no new place to reopen: it was either
            // deleted just above or is kept as it was.
            continue;
        }
        auto location = last_session_location(catalog, record_root);
        if (!location) return fail(std::move(location.error()));
        // The place tested is the one reopening would give, fallbacks included, so a root can get
        // a fresh record here even when its old one was unreadable. With target "/p/a", the record
        // of "/p" pointing at "/p/a/x" is reset to "/p" without a photograph; with exact set,
        // "/p/a/x" is not the target and the record stays.
        if (*location && leaves_with((*location)->active_folder, target, exact)) {
            if (auto r = catalog.set_meta(key, session_record_text(record_root, "")); !r)
                return fail(std::move(r.error()));
        }
    }
    return {};
}

}  // namespace tervix::app
