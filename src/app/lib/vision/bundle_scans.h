// Read-only scans of recovery bundles and of the application-data folder they are made from: the
// files of a folder tree as bundle paths, the saved edit documents and the smart-mask rasters they
// need, and the names those rasters take inside a bundle. The smart-raster sweep keeps what the
// application-data scan finds. The smart-mask references of one document are read by
// collect_smart_ids (app/lib/readers/smart_rasters.h), the same reader the sweep trusts.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/lib/frame/records/json_read.h"
#include "base/json.h"

namespace tervix::app::recovery {

inline constexpr std::string_view kLinksRefusedText = "recovery refuses links and special files";
inline constexpr std::string_view kGraphsFolder = "graphs";
inline constexpr std::string_view kPresetsFolder = "presets";
inline constexpr std::string_view kMasksPrefix = "vision/smartmasks/";
inline constexpr std::string_view kLayerCopiesPrefix = "vision/layercopies/";
// A saved graph or preset larger than this is not parsed: the bundle road fails on it.
inline constexpr std::uint64_t kMaxEditDocumentBytes = 64u << 20;

// True for the clutter names desktop systems drop into folders (".DS_Store", "Thumbs.db" in any
// case, "._…", …); a name that is not valid UTF-8 is never clutter.
bool is_clutter_name(std::string_view name);

// Appends the path relative to `root` ("/"-joined) of every file under `folder` (the root or a
// folder below it), clutter left out, then sorts the whole list by bytes. A link, FIFO, socket or
// device anywhere fails with "recovery refuses links and special files: <path>"; a name that is
// not UTF-8 with "non UTF-8 bundle path". Iterative.
std::expected<void, std::string> list_bundle_files(const std::filesystem::path& root,
                                                   const std::filesystem::path& folder,
                                                   std::vector<std::string>& files);

// The JSON value of a saved graph or preset: JSON, else preset text for a ".tervixpreset" name;
// none when neither reads (the caller skips the file).
std::optional<json::JsonValue> read_edit_document(std::string_view name, std::string_view bytes);

// The smart-mask ids the bundle's listed "graphs/" and "presets/" files refer to; a failure is
// the check_bundle_path text, the reason a file cannot be read, or "<bundle path>: <reference
// error>".
std::expected<std::set<std::uint64_t>, std::string> collect_bundle_mask_ids(
    const std::filesystem::path& bundle, std::span<const Entry> files);

// The smart-mask ids every saved graph and preset of the app-data folder refers to: the files
// under "graphs" and "presets" as list_bundle_files finds them (a missing folder is skipped), read
// as the bundle's are. A linked "graphs" or "presets" fails with "refusing a linked app-data
// folder: <folder>". The caller holds the graph store's lock.
std::expected<std::set<std::uint64_t>, std::string> collect_app_data_mask_ids(
    const std::filesystem::path& app_data);

// "vision/smartmasks/<id as 16 lower-case hex digits>.png".
std::string bundle_mask_path(std::uint64_t id);
// The same name for the id's full-resolution companion (full_matte_raster_hash of the id).
std::string bundle_full_res_mask_path(std::uint64_t id);

}  // namespace tervix::app::recovery
