#pragma once
// Row readers shared by the catalog's queries (internal).

#include "catalog/records.h"
#include "catalog/sql.h"

namespace tervix::catalog {

// The twelve image columns, in the order image_from_row reads them.
inline constexpr std::string_view kImageColumns =
    "SELECT id, path, file_name, extension, folder_id, rating, flag, width, height, added_at, "
    "edited, link_group\n";
// The same list aliased to "i", for the listings.
inline constexpr std::string_view kAliasedImageColumns =
    "SELECT i.id, i.path, i.file_name, i.extension, i.folder_id, i.rating, i.flag,\n"
    "    i.width, i.height, i.added_at, i.edited, i.link_group\n";

CatalogResult<CatalogImage> image_from_row(const sql::Stmt& st);

// The ten summary fields from columns first .. first+9.
CatalogResult<ExifSummary> exif_summary_from_row(const sql::Stmt& st, int first);

// Columns 0 and 1 as (image id, path).
CatalogResult<std::pair<std::string, std::string>> id_path_from_row(const sql::Stmt& st);

// A keyword with Unicode white space trimmed at both ends.
std::string trim_keyword(std::string_view keyword);

}  // namespace tervix::catalog
