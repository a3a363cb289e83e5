// The smart-raster cache of the vision folder: masks and depth maps baked by the vision tools in
// "smartmasks" (named by their 64-bit id as 16 hexadecimal digits and ".png", or "exportdepth-"
// files of the depth export), and the rasters that saved edits still need, kept for good in
// "smartinputs". What saved edits refer to is read from every file of the application-data
// folder's "graphs" and "presets" (last-good, reset and broken copies included), under the graph
// store's lock, each file bounded before it is parsed.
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
// The ids every saved graph and preset of `app_data` refers to, read under the graph store's
// lock (recovery::collect_app_data_mask_ids): a failure is that scan's text or "graph lock
// poisoned".
std::expected<std::set<std::uint64_t>, std::string> referenced_smart_ids(
    const std::filesystem::path& app_data);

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

// Called before each deletion; true stops the sweep.
using SweepCancelCheck = bool (*)(void* context);
// Called after each file with (deleted so far, total).
using SweepProgress = void (*)(void* context, std::uint64_t deleted, std::uint64_t total);

// Moves every referenced raster from "smartmasks" to "smartinputs" (never over a file there),
// then deletes the smart-raster files that "smartmasks" holds when the sweep lists it;
// "smartinputs" is never swept.
// Answers the number deleted, "could not keep {} out of the sweep: {}", or "canceled; stopped
// after {} of {} files".
std::expected<std::uint64_t, std::string> sweep_smart_rasters(const std::filesystem::path& app_data,
                                                              const std::filesystem::path& vision,
                                                              SweepCancelCheck cancel,
                                                              SweepProgress progress,
                                                              void* context);

}  // namespace tervix::app
