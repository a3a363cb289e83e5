// What a folder's rename or departure changes in the catalog's meta records beside its rows: the
// saved UI session (window-wide keys and per-root records) and the remembered ids of photographs
// whose id no longer follows from their path ("flushed_ids"). Each runs on the open catalog with
// the catalog lock held by its caller, inside the caller's transaction when it has one, and never
// throws. Paths compare by components (catalog/path_text.h).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <utility>

#include "catalog/catalog.h"

namespace tervix::app {

// ---- a folder renamed on disk ----

// Moves the records of the folder tree from `from` to `to` (Catalog::relocate_folder), then the
// saved-session paths under `from` ("tree_root", "active_folder", each per-root record's active
// folder, and the key of a record whose root lies in the tree) and the remembered ids of files
// under `from`. Answers (folders moved, photographs moved). Run it inside a transaction.
catalog::CatalogResult<std::pair<std::int64_t, std::int64_t>> folder_rename_catalog_step(
    catalog::Catalog& catalog, const std::filesystem::path& from, const std::filesystem::path& to);

// The same inside one catalog transaction of its own (joining the caller's when one is open); the
// error is its sentence and a transaction begun here is rolled back.
std::expected<std::pair<std::int64_t, std::int64_t>, std::string> catalog_follow_folder_rename(
    catalog::Catalog& catalog, const std::filesystem::path& from, const std::filesystem::path& to);

// ---- a folder leaving the library ----

// Writes path -> id into "flushed_ids" for every photograph of the folder scope (`only`: exactly
// the folder) whose id is not the image key of its path; nothing is written when there is none.
catalog::CatalogResult<> remember_folder_image_ids(catalog::Catalog& catalog,
                                                   const std::filesystem::path& folder, bool only);

// Prunes the saved session of a folder that leaves the library: window-wide keys whose tree root
// is (lies in) the folder are deleted, an active folder in it falls back to the tree root; a
// per-root record whose root is (lies in) the folder is deleted when `drop_root_records`, and one
// whose active folder is (lies in) it points at its own root again. `exact`: "is" everywhere.
std::expected<void, std::string> forget_folder_in_ui_session(catalog::Catalog& catalog,
                                                             const std::filesystem::path& folder,
                                                             bool drop_root_records, bool exact);

}  // namespace tervix::app
