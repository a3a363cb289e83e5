// Folder listings as the library shows them, and where each listed photograph's file lies.
// Photograph rows for the UI, sub-folder entries, the listing of a folder known only to the
// catalog, the recently picked folders, the session's photograph-path table (filled by listings,
// read when a photograph's file is needed) and the catalog's own spelling of an opened folder.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/lib/frame/command_call.h"
#include "app/lib/frame/result_writers.h"
#include "app/lib/library/folder_sync.h"
#include "app/lib/library/session.h"
#include "catalog/catalog.h"

namespace tervix::app {

// Folders listed in the recently-picked list at most.
inline constexpr std::int64_t kPickedFoldersLimit = 10;

// ---- rows for the UI ----

// The UI row of a catalog photograph: "missing" when its file's metadata cannot be read; the
// rendered flags and the bake's source name from the file and, for documents, their frames.
ImageRow scan_photo_file(const catalog::CatalogImage& row);
// The same with the missing mark already known (the file's metadata is not read again).
ImageRow photo_file_row(const catalog::CatalogImage& row, bool missing);
// The rows scanned and sorted by name bytes (stable).
std::vector<ImageRow> image_rows_by_name(const std::vector<catalog::CatalogImage>& rows);
// The same with each row's missing mark given (`missing` beside `rows`).
std::vector<ImageRow> image_rows_by_name(const std::vector<catalog::CatalogImage>& rows,
                                         const std::vector<bool>& missing);
// The last component of the path as text, or the whole path when it has none ("/").
std::string folder_display_name(const std::filesystem::path& path);
// The sub-folders of a folder as UI entries; "io error: {}" when the folder cannot be read.
std::expected<std::vector<SubfolderRow>, std::string> child_folder_entries(
    const std::filesystem::path& folder);
// Scanned sub-folder paths as UI entries.
std::vector<SubfolderRow> subfolder_rows_of(const std::vector<std::filesystem::path>& children);
// The UI row of a folder summary (its name the last component of its path).
FolderRow folder_row_of(catalog::FolderSummary folder);
// The visible folders ever picked, most recent first, at most 10.
catalog::CatalogResult<std::vector<FolderRow>> picked_folder_rows(catalog::Catalog& catalog);
// The photographs of one collection (trashed, hidden and hidden folders' left out) as UI rows in
// the listing's order (file name, then id), their (id, path) pairs appended to `pairs`.
catalog::CatalogResult<std::vector<ImageRow>> collection_image_rows(catalog::Catalog& catalog,
                                                                    std::int64_t collection_id,
                                                                    ImagePathPairs& pairs);
// The listing of a catalog folder by its exact path (no sub-folders), its photographs' pairs
// appended to `pairs`; none when the catalog has no such folder.
catalog::CatalogResult<std::optional<FolderListing>> listing_from_catalog(
    catalog::Catalog& catalog, const std::filesystem::path& folder, ImagePathPairs& pairs);

// ---- the session's photograph paths ----

// Puts the pairs into the session's path table unless the catalog was switched since `queued`
// (then they are dropped and the call still succeeds); "session lock poisoned" otherwise.
std::expected<void, std::string> store_folder_listing(const AppHooks& app, std::uint64_t queued,
                                                      ImagePathPairs pairs);
// (path, from catalog) of a photograph: the session's table first, then an open catalog (never
// opened here); none on any failure. The two locks are taken one after the other.
std::optional<PhotoPathEntry> photo_source_path(const AppHooks& app, std::string_view id);

// ---- spellings ----

// The catalog's own written form of `folder` when the catalog holds this same directory under
// another written form (letter case, a link); none when it holds exactly this path or no such
// folder. Fails with the lock's and the catalog's texts.
std::expected<std::optional<std::string>, std::string> folder_rows_for_path(
    const AppHooks& app, std::uint64_t queued, const std::filesystem::path& folder);

}  // namespace tervix::app
