// The catalog's small companions in the application-data folder and the checks around opening a
// catalog: the active-catalog pointer ("active-catalog.txt"), the recent catalogs
// ("recent-catalogs.json", most recent first, at most 40, written atomically), the schema-upgrade
// gate, the rendered-thumbnails marker and the flushed-ids record of the catalog's meta table.
// None of these throws.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/lib/frame/command_call.h"
#include "catalog/catalog.h"

namespace tervix::app {

inline constexpr std::string_view kActiveCatalogFile = "active-catalog.txt";
inline constexpr std::string_view kRecentCatalogsFile = "recent-catalogs.json";
inline constexpr std::string_view kDefaultCatalogFile = "catalog.sqlite";
inline constexpr std::size_t kMaxRecentCatalogs = 40;
// Larger pointer or recent-catalog files are not read (they count as missing).
inline constexpr std::size_t kMaxCatalogCompanionBytes = 1u << 20;
// The meta key and value of the rendered-thumbnails marker.
inline constexpr std::string_view kRenderedThumbnailsKey = "rendered_thumbnails";
inline constexpr std::string_view kRenderedThumbnailsMarker = "highlights-blend";
inline constexpr std::string_view kFlushedIdsKey = "flushed_ids";
inline constexpr std::string_view kUpgradePendingPrefix = "upgrade-pending:";

// ---- paths ----

// The path's canonical form (the file system's fully resolved absolute path), or the path
// unchanged when it cannot be resolved: the form approvals and active-catalog checks compare.
std::filesystem::path canonical_or_same(const std::filesystem::path& path);
// True when anything (a file, a folder, a dangling link) is at the path; links not followed.
bool entry_present(const std::filesystem::path& path);

// ---- the application-data folder ----

// The hooks' folder, else ${XDG_DATA_HOME:-$HOME/.local/share}/com.zorvane.tervix.
std::optional<std::filesystem::path> app_data_folder(const AppHooks& app);
// The same, created with its parents; the failure's text otherwise.
std::expected<std::filesystem::path, std::string> ensure_app_data_folder(const AppHooks& app);

// ---- the active catalog ----

// The trimmed text of "active-catalog.txt" when it names an existing regular file, else the
// folder's "catalog.sqlite". Never fails.
std::filesystem::path read_active_catalog_pointer(const std::filesystem::path& folder);
// The path "active-catalog.txt" names, whether or not a file is there; none without a pointer.
std::optional<std::filesystem::path> pointed_catalog_path(const std::filesystem::path& folder);
// The application-data folder created, then its active catalog.
std::expected<std::filesystem::path, std::string> active_catalog_path(const AppHooks& app);

// ---- recent catalogs (one process-wide lock serialises every read-modify-write) ----

// The entries of a recent-catalogs text: a JSON array of strings; anything else is empty.
std::vector<std::string> parse_recent_catalogs(std::string_view text);
// A flushed-ids text: the string members of a JSON object; anything else is empty.
std::map<std::string, std::string> parse_flushed_ids(std::string_view text);
// The compact JSON texts the two files and the record are written as.
std::string recent_catalogs_text(std::span<const std::string> entries);
std::string flushed_ids_text(const std::map<std::string, std::string>& ids);

// The list; a missing, oversized, unreadable or malformed file is an empty list.
std::vector<std::string> read_recent_catalogs(const std::filesystem::path& folder);
// Writes the compact JSON array atomically (a temporary sibling renamed over the file).
std::expected<void, std::string> write_recent_catalogs(const std::filesystem::path& folder,
                                                       std::span<const std::string> entries);
// Moves the catalog's text to the front (removing equal entries), keeps 40; failures dropped.
void remember_recent_catalog(const std::filesystem::path& folder,
                             const std::filesystem::path& catalog);
// The list read under the lock (as read_recent_catalogs).
std::vector<std::string> read_recent_catalogs_locked(const std::filesystem::path& folder);
// Under the lock: drops every entry equal to `entry` byte for byte and writes the list back (also
// when nothing was dropped); answers the list written. The folder is not created.
std::expected<std::vector<std::string>, std::string> remove_recent_catalog(
    const std::filesystem::path& folder, std::string_view entry);
// Under the lock: writes the empty list ("[]"). The folder is not created.
std::expected<void, std::string> clear_recent_list(const std::filesystem::path& folder);

// ---- the upgrade gate ----

// "upgrade-pending:{"app_version":..,"from":N,"path":..,"to":18}", compact.
std::string upgrade_notice_text(std::int64_t from, const std::filesystem::path& catalog);
// The notice when opening `catalog` would upgrade its schema and its path (canonical form when
// it has one) is not approved; nothing when it is current, approved, or its version cannot be
// read (the opening reports that).
std::optional<std::string> catalog_upgrade_gate(std::span<const std::filesystem::path> approved,
                                                const std::filesystem::path& catalog);

// ---- meta records ----

// Drops the rendered thumbnails once per marker value, then writes the marker; failures dropped
// (the marker stays unwritten when the deletion failed).
void refresh_rendered_thumbnails_marker(catalog::Catalog& catalog);
// The "flushed_ids" map (file path -> catalog id); absent or unreadable is empty.
catalog::CatalogResult<std::map<std::string, std::string>> load_flushed_ids(
    catalog::Catalog& catalog);
// Writes the map as a compact JSON object, keys in ascending byte order.
catalog::CatalogResult<> store_flushed_ids(catalog::Catalog& catalog,
                                           const std::map<std::string, std::string>& ids);

}  // namespace tervix::app
