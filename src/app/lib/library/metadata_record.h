// A photograph's metadata as the inspector shows it: the catalog's cached camera facts (the EXIF
// row), the summary record of one photograph, the inspector's rows, and the two catalog reads the
// sidecar writer needs. Each catalog step takes the catalog lock on its own (opening the catalog
// on first use, no generation check); files are read with no lock held.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/lib/frame/command_call.h"
#include "app/lib/frame/result_writers.h"
#include "catalog/records.h"

namespace tervix::app {

// The bytes of a file that metadata readers look at.
inline constexpr std::uint64_t kMetadataReadLimit = 1048576;
// The version of the rules that fill a catalog EXIF row.
inline constexpr std::int64_t kExifReaderVersion = 1;

// The photograph's catalog row ("image '{}' not found in catalog" for an unknown id).
std::expected<catalog::CatalogImage, std::string> with_catalog_for_source(const AppHooks& app,
                                                                          const std::string& id);
// The photograph's keywords, in the catalog's order.
std::expected<std::vector<std::string>, std::string> with_catalog_for_export(const AppHooks& app,
                                                                             const std::string& id);

// The catalog's EXIF row of the photograph when current (a value set and read by these rules),
// else read from the file's first MiB (nothing for stack and panorama documents) and stored.
std::expected<catalog::ExifSummary, std::string> photo_exif_row(const AppHooks& app,
                                                                const std::string& id,
                                                                const std::filesystem::path& path);

// The summary record of a photograph listed at `path`; the pixel size is probed and stored when
// the catalog does not know it.
std::expected<ImageMetadata, std::string> image_metadata_record(const AppHooks& app,
                                                                const std::string& id,
                                                                const std::filesystem::path& path);

// The records of the (image id, file path) rows, in row order; a row whose record fails is left
// out without a message.
std::vector<ImageMetadata> collect_metadata_records(
    const AppHooks& app, std::span<const std::pair<std::string, std::string>> rows);

// The inspector's rows of the file at `path` (its first MiB): "File Type", "File Modified", then
// the metadata readers' rows. Never fails; what cannot be read gives fewer rows.
std::vector<MetadataField> metadata_fields_of_file(const std::filesystem::path& path);

}  // namespace tervix::app
