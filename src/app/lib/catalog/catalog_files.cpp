/*
 * Keeps the pointer to the active catalog and the list of recent ones in two small files, decides
 * whether opening a catalog needs the user's approval first, and reads and writes two records of
 * the catalog's meta table. Both files are read through one size-limited helper, and whatever
 * cannot be read or parsed becomes an empty or default answer instead of an error. The recent list
 * is changed by reading it whole, editing it in memory and writing it back under one mutex.
 * read_recent_catalogs and write_recent_catalogs do not take that mutex, so code that changes the
 * list must already hold it.
 */
#include "app/lib/catalog/catalog_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <system_error>

#include <fmt/core.h>

#include "app/lib/frame/app_paths.h"
#include "app/lib/frame/program_info.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/json_write.h"
#include "base/text.h"
#include "base/version.h"
#include "catalog/path_text.h"

namespace tervix::app {
namespace fs = std::filesystem;

namespace {

// Made on first use, which the language keeps free of races. The mutex is not recursive: a
// function that holds it must call read_recent_catalogs and not the "_locked" form.
std::mutex& recent_catalogs_lock() {
    static std::mutex lock;
    return lock;
}

// The file's bytes when it is a readable regular file no larger than the companion limit.
std::optional<std::string> read_companion_file(const fs::path& path) {
    std::error_code ec;
    const auto size = fs::file_size(path, ec);
    // The size is asked before reading, so an oversized file is not loaded at all. A file of
    // exactly 1048576 bytes is still read, one byte more is not; a missing file or a folder sets
    // the error code.
    if (ec || size > kMaxCatalogCompanionBytes) return std::nullopt;
    auto bytes = base::read_file(path);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

}  // namespace

fs::path canonical_or_same(const fs::path& path) {
    std::error_code ec;
    fs::path canonical = fs::canonical(path, ec);
    // After a failure the canonical value is empty, so the caller's path is returned in its place.
    return ec ? path : canonical;
}

bool entry_present(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::optional<fs::path> app_data_folder(const AppHooks& app) {
    // A hook that is set has the last word: when it answers with no folder, the default is not
    // tried.
    return app.app_data_dir ? app.app_data_dir() : default_app_data_dir();
}

std::expected<fs::path, std::string> ensure_app_data_folder(const AppHooks& app) {
    auto folder = app_data_folder(app);
    if (!folder) return std::unexpected(std::string("the application-data folder is unknown"));
    std::error_code ec;
    // A folder that already exists is no error here, so this can run before each use.
    fs::create_directories(*folder, ec);
    if (ec) return std::unexpected(ec.message());
    return *folder;
}

std::optional<fs::path> pointed_catalog_path(const fs::path& folder) {
    auto bytes = read_companion_file(folder / kActiveCatalogFile);
    if (!bytes || !base::is_valid_utf8(*bytes)) return std::nullopt;
    // The trimmed view points into the bytes just read, so the path is built from it before they
    // go. A file holding "/data/a.sqlite" and a line break names "/data/a.sqlite".
    const std::string_view trimmed = base::trim_white_space(*bytes);
    if (trimmed.empty()) return std::nullopt;
    return fs::path(trimmed);
}

fs::path read_active_catalog_pointer(const fs::path& folder) {
    const fs::path fallback = folder / kDefaultCatalogFile;
    auto named = pointed_catalog_path(folder);
    if (!named) return fallback;
    std::error_code ec;
    // The file must exist now. With its drive unplugged the default catalog is answered, but the
    // pointer file is left unchanged and applies again once the drive is back.
    return fs::is_regular_file(*named, ec) ? *named : fallback;
}

std::expected<fs::path, std::string> active_catalog_path(const AppHooks& app) {
    auto folder = ensure_app_data_folder(app);
    if (!folder) return std::unexpected(std::move(folder.error()));
    return read_active_catalog_pointer(*folder);
}

std::vector<std::string> parse_recent_catalogs(std::string_view text) {
    std::vector<std::string> entries;
    if (text.size() > kMaxCatalogCompanionBytes) return entries;
    auto value = json::parse_json_value(text);
    if (!value) return entries;
    const auto* array = value->if_array();
    if (array == nullptr) return entries;
    for (const json::JsonValue& item : *array) {
        const std::string* entry = item.if_string();
        // One entry that is not a string voids the whole list: ["a", 1] gives nothing, not "a"
        // alone.
        if (entry == nullptr) return {};
        entries.push_back(*entry);
    }
    return entries;
}

std::map<std::string, std::string> parse_flushed_ids(std::string_view text) {
    std::map<std::string, std::string> ids;
    auto value = json::parse_json_value(text);
    if (!value || value->if_object() == nullptr) return ids;
    for (const auto& [key, member] : *value->if_object()) {
        // Here a wrong member is only skipped: {"a":"x","b":2} gives the single pair a, x.
        if (const std::string* id = member.if_string()) ids[key] = *id;
    }
    return ids;
}

std::vector<std::string> read_recent_catalogs(const fs::path& folder) {
    auto bytes = read_companion_file(folder / kRecentCatalogsFile);
    if (!bytes) return {};
    return parse_recent_catalogs(*bytes);
}

std::string recent_catalogs_text(std::span<const std::string> entries) {
    std::string out;
    out.reserve(128);
    out += '[';
    for (std::size_t k = 0; k < entries.size(); ++k) {
        if (k > 0) out += ',';
        json::append_json_string(out, entries[k]);
    }
    out += ']';
    return out;
}

std::string flushed_ids_text(const std::map<std::string, std::string>& ids) {
    std::string out;
    out.reserve(128);
    out += '{';
    bool first = true;
    // The map is walked in key order, so equal maps give equal texts.
    for (const auto& [path, id] : ids) {
        if (!first) out += ',';
        first = false;
        json::append_json_string(out, path);
        out += ':';
        json::append_json_string(out, id);
    }
    out += '}';
    return out;
}

std::expected<void, std::string> write_recent_catalogs(const fs::path& folder,
                                                       std::span<const std::string> entries) {
    const fs::path file = folder / kRecentCatalogsFile;
    auto written = base::write_file_atomic(file, recent_catalogs_text(entries));
    if (!written) return std::unexpected(written.error().text());
    // What writers killed between their temporary and its rename left goes with this write.
    (void)base::remove_stale_temp_siblings(file, "tmp");
    return {};
}

void remember_recent_catalog(const fs::path& folder, const fs::path& catalog) {
    std::lock_guard lock(recent_catalogs_lock());
    std::vector<std::string> entries = read_recent_catalogs(folder);
    const std::string text = catalog::path_text(catalog);
    // Erased before it is inserted, so a catalog appears once. With a, b, c in the list,
    // remembering c gives c, a, b.
    std::erase(entries, text);
    entries.insert(entries.begin(), text);
    // Cut from the end, so a new entry in a full list pushes out the one used longest ago.
    if (entries.size() > kMaxRecentCatalogs) entries.resize(kMaxRecentCatalogs);
    (void)write_recent_catalogs(folder, entries);
}

std::vector<std::string> read_recent_catalogs_locked(const fs::path& folder) {
    std::lock_guard lock(recent_catalogs_lock());
    return read_recent_catalogs(folder);
}

std::expected<std::vector<std::string>, std::string> remove_recent_catalog(const fs::path& folder,
                                                                           std::string_view entry) {
    // Held from the read to the write; otherwise an entry remembered in between would be lost when
    // the older list is written back.
    std::lock_guard lock(recent_catalogs_lock());
    std::vector<std::string> entries = read_recent_catalogs(folder);
    std::erase(entries, entry);
    if (auto written = write_recent_catalogs(folder, entries); !written) {
        return std::unexpected(std::move(written.error()));
    }
    return entries;
}

std::expected<void, std::string> clear_recent_list(const fs::path& folder) {
    std::lock_guard lock(recent_catalogs_lock());
    return write_recent_catalogs(folder, {});
}

std::string upgrade_notice_text(std::int64_t from, const fs::path& catalog) {
    std::string out(kUpgradePendingPrefix);
    out += "{\"app_version\":";
    json::append_json_string(out, base::kProgramVersion);
    out += fmt::format(",\"from\":{},\"path\":", from);
    json::append_json_string(out, catalog::path_text(catalog));
    // In the format text the doubled closing brace after the placeholder stands for the one brace
    // that ends the object.
    out += fmt::format(",\"to\":{}}}", catalog::kCurrentSchemaVersion);
    return out;
}

std::optional<std::string> catalog_upgrade_gate(std::span<const fs::path> approved,
                                                const fs::path& catalog) {
    if (!approved.empty()) {
        // Approvals are kept in canonical form, so a catalog reached through a link still matches.
        // With no approvals the path need not be resolved.
        const fs::path key = canonical_or_same(catalog);
        if (std::ranges::find(approved, key) != approved.end()) return std::nullopt;
    }
    std::error_code ec;
    if (!fs::exists(catalog, ec)) return std::nullopt;  // a new catalog is created current
    auto version = catalog::catalog_schema_version(catalog);
    if (!version || version->version == catalog::kCurrentSchemaVersion) return std::nullopt;
    // Only versions from 1 up to one below the current ask for approval. With 18 as the current
    // version, 17 gives a notice while 19 and 0 pass through and are left to the opening.
    if (version->version > catalog::kCurrentSchemaVersion || version->version < 1) {
        return std::nullopt;
    }
    return upgrade_notice_text(version->version, catalog);
}

void refresh_rendered_thumbnails_marker(catalog::Catalog& catalog) {
    auto marker = catalog.get_meta(kRenderedThumbnailsKey);
    // Three steps: the read worked, the key is there, and its text is the current marker.
    if (marker && *marker && **marker == kRenderedThumbnailsMarker) return;
    if (!catalog.delete_thumbnails_of_kind()) return;
    (void)catalog.set_meta(kRenderedThumbnailsKey, kRenderedThumbnailsMarker);
}

catalog::CatalogResult<std::map<std::string, std::string>> load_flushed_ids(
    catalog::Catalog& catalog) {
    auto stored = catalog.get_meta(kFlushedIdsKey);
    // A failed read is handed on as an error and so differs from an absent record. A caller that
    // took it for an empty map could overwrite ids that are still stored.
    if (!stored) return std::unexpected(std::move(stored.error()));
    if (!*stored) return std::map<std::string, std::string>();
    return parse_flushed_ids(**stored);
}

catalog::CatalogResult<> store_flushed_ids(catalog::Catalog& catalog,
                                           const std::map<std::string, std::string>& ids) {
    return catalog.set_meta(kFlushedIdsKey, flushed_ids_text(ids));
}

}  // namespace tervix::app
