// Writing a recovery bundle: everything goes into a staging folder "<dest>.<pid>-<ns>-<n>.partial"
// beside the destination, which takes the destination's name only when complete and never over
// anything that appeared there meanwhile; a failure leaves the staging folder and names it.
//
// The catalog lock is held only while the snapshot is taken and the two settings are read (the
// keep-baked-pictures flag and the vision folder); every later step reads the snapshot, so the
// bundle is the same while the library stays usable during the long copies and checksums.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/lib/frame/records/json_read.h"
#include "app/lib/frame/records/results_services.h"
#include "catalog/catalog.h"

namespace tervix::app::recovery {

inline constexpr std::string_view kOutsideAppDataText =
    "Choose a recovery destination outside app data";
inline constexpr std::string_view kLinkedAppDataText = "recovery refuses linked app-data folders";

// Runs `body` with the open catalog under the catalog lock; the lock's own failure (a poisoned
// lock, no catalog) is answered as its text.
using CatalogBody = std::function<std::expected<void, std::string>(catalog::Catalog&)>;
using WithCatalog = std::function<std::expected<void, std::string>(const CatalogBody&)>;

// The "ui_settings" preference prefs.keepBakedInBackups; true unless it is a stored false.
bool keep_baked_in_backups(catalog::Catalog& catalog);

// Copies every file of app_data's "graphs" then "presets" (as list_bundle_files lists them) to
// the same relative path under `staging` while holding the graph store's lock, appending one
// entry each (bytes 0, sha256 empty). "graph lock poisoned", "recovery refuses linked app-data
// folders: <folder>", or the listing, path or copy text.
std::expected<void, std::string> copy_app_data_edits(const std::filesystem::path& app_data,
                                                     const std::filesystem::path& staging,
                                                     std::vector<Entry>& files);

// Writes one bundle to `destination` (which must not exist, outside `app_data`) and answers its
// summary, or one error text; from the staging folder on, failures end with ". The unfinished
// staging folder is left at <staging>".
std::expected<RecoverySummary, std::string> create_recovery_bundle_impl(
    const WithCatalog& with_catalog, const std::filesystem::path& live_catalog,
    const std::filesystem::path& app_data, const std::filesystem::path& destination);

}  // namespace tervix::app::recovery
