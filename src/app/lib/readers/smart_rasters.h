// The smart-raster cache of the vision folder: masks and depth maps baked by the vision tools in
// "smartmasks" (named by their 64-bit id as 16 hexadecimal digits and ".png", or "exportdepth-"
// files of the depth export), and the rasters that saved edits still need, kept for good in
// "smartinputs": their names and paths, the raster ids one saved document refers to, and what the
// files take on disk. The sweep that keeps what saved edits need is app/lib/vision/raster_sweep.h.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"

namespace tervix::app {

inline constexpr std::string_view kSmartMasksName = "smartmasks";
inline constexpr std::string_view kSmartInputsName = "smartinputs";
inline constexpr std::string_view kGraphLockPoisonedText = "graph lock poisoned";

// ---- names ----

// "<16 hex digits>.png" (either case), "exportdepth-next.f32" or "exportdepth-<digit>.f32".
bool is_smart_raster_name(std::string_view name);
// The file of a raster id in a folder: 16 lower-case hexadecimal digits and ".png".
std::filesystem::path smart_raster_file(const std::filesystem::path& folder, std::uint64_t id);
// "<vision>/smartinputs/<id>.png" when it exists, else the same name in "smartmasks".
std::filesystem::path smart_mask_source_path(const std::filesystem::path& vision, std::uint64_t id);

// ---- references ----

// Adds the raster ids one saved document refers to: the "baked:<hex>" `matte_id` of selection-
// and brush-mask nodes (a "textParams" holding the key hides "params"; also inside the JSON text
// of `base_selection`) and the FNV-1a 64 hash of each inpaint node's `fill_id`, at every object
// of the document (nodes of saved versions, groups and layers included). Fails with "invalid baked selection pointer: baked:…"
// or "invalid frozen selection: …".
std::expected<void, std::string> collect_smart_ids(const json::JsonValue& document,
                                                   std::set<std::uint64_t>& ids);
// ---- depth maps ----

// A depth map as read back from the depth cache: row-major depth values of width x height.
struct CachedDepthRaster {
    std::vector<float> depth;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};
// The cached raster when it has exactly the asked size; none otherwise (the depth is computed
// afresh), and none for no cached raster (a cache file that could not be read or parsed).
std::optional<CachedDepthRaster> reusable_depth_raster(std::optional<CachedDepthRaster> cached,
                                                       std::uint32_t width, std::uint32_t height);

// ---- the folder ----

// (files, bytes) of the folder's entries (not its sub-folders) whose name starts "exportdepth-",
// ends ".f32" and has at least 16 characters (the depth export's slots and staging file), or is
// 16 hexadecimal digits and ".png"; a file whose size cannot be read counts without its bytes.
// (0, 0) when the folder cannot be listed.
std::pair<std::uint64_t, std::uint64_t> raster_usage(const std::filesystem::path& folder);
// (files, bytes) of the folder's smart-raster files (`is_smart_raster_name`), the files the
// sweep deletes; a file whose size cannot be read counts without its bytes. (0, 0) when the
// folder cannot be listed.
std::pair<std::uint64_t, std::uint64_t> smart_raster_usage(const std::filesystem::path& folder);

}  // namespace tervix::app
