// Region select: the photograph cut into regions of similar colour (its 2048 preview source,
// shrunk to a long side of at most 320 pixels), and the region under a click answered as a square
// grid of coverage bytes. Segmentations stay in a process-wide cache keyed by the photograph and
// the tolerance level, so that further clicks only count pixels; an entry made from an earlier
// version of the photograph's file counts as a miss. Takes no render gate: it answers while a
// preview renders.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/lib/frame/command_call.h"

namespace tervix::app {

inline constexpr std::uint32_t kRegionGridDefault = 160;
inline constexpr std::uint32_t kRegionGridMin = 32;
inline constexpr std::uint32_t kRegionGridMax = 512;
inline constexpr std::uint32_t kSegmentLongSide = 320;
inline constexpr std::uint32_t kSegmentMinRegion = 24;
// The cache is emptied whole when an insertion finds this many entries.
inline constexpr std::size_t kSegmentCacheEntries = 65;

// The tolerance clamped to 0.01..1, its level (t x 20 rounded, 0..20) and the segmentation's
// scale (0.05 x 400^t).
struct RegionTolerance {
    float tolerance = 0.01f;
    std::uint32_t level = 0;
    float scale = 0;
};
RegionTolerance region_tolerance(double tolerance);
// 160 when absent, else clamped to 32..512.
std::uint32_t region_grid_side(std::optional<std::uint32_t> grid);

// One label per pixel of the segmented picture, and the source identity of the file it was made
// from (the file's revision and head hash, so a rewritten file is told apart).
struct Segmentation {
    std::vector<std::uint32_t> labels;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::string source;
};
using SharedSegmentation = std::shared_ptr<const Segmentation>;

// The process-wide segmentation cache: locked only to look up and to insert.
class SegmentCache {
public:
    SharedSegmentation lookup(const std::string& image_id, std::uint32_t level);
    // Empties the map first when it holds kSegmentCacheEntries or more; replaces an equal key.
    void insert(const std::string& image_id, std::uint32_t level, SharedSegmentation segmentation);
    std::size_t size();

private:
    std::mutex mutex_;
    std::map<std::pair<std::string, std::uint32_t>, SharedSegmentation> entries_;
};
SegmentCache& segment_cache();

// The photograph's segmentation at that scale: its default-developed 2048 preview source shrunk
// to kSegmentLongSide and segmented with regions of at least kSegmentMinRegion pixels.
std::expected<SharedSegmentation, std::string> segment_photograph(const AppHooks& app,
                                                                  std::string_view image_id,
                                                                  float scale);

// The coverage grid (grid x grid bytes, row-major) of the region under (x, y), the segmentation
// from the cache when it was made from the photograph's current file, else made and cached.
std::expected<std::vector<std::uint8_t>, std::string> region_select_blocking(
    const AppHooks& app, const std::string& image_id, double x, double y, double tolerance,
    std::optional<std::uint32_t> grid);

}  // namespace tervix::app
