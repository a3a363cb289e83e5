/*
 * Picks a photograph's manifest entry, and turns a trashed row's path and id into its place of
 * origin.
 */
#include "app/lib/library/trash_lookup.h"

#include <filesystem>

#include "catalog/path_text.h"

namespace tervix::app {

std::optional<std::size_t> find_trash_entry(std::span<const TrashEntry> entries,
                                            std::string_view file, std::string_view image_id) {
    // An id trashed twice under two file names is told apart by file.
    return newest_trash_entry(
        entries, [&](const TrashEntry& e) { return e.file == file && e.image_id == image_id; });
}

std::string trashed_row_origin(const catalog::CatalogImage& row) {
    return catalog::path_text(trash_origin_of(std::filesystem::path(row.path), row.id));
}

}  // namespace tervix::app
