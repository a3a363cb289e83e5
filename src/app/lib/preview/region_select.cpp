#include "app/lib/preview/region_select.h"

#include <algorithm>
#include <cmath>

#include "app/lib/preview/preview_executor.h"
#include "app/lib/preview/preview_source.h"
#include "app/lib/preview/source_identity.h"
#include "engine/memory.h"
#include "engine/segment.h"

namespace tervix::app {

namespace {

// The command has no graph: the photograph as a graph without an image-source node opens it.
SourceDevelopOptions region_develop_options() {
    return source_develop_options(UiGraphWire{});
}

}  // namespace

RegionTolerance region_tolerance(double tolerance) {
    RegionTolerance out;
    const double clamped = std::isnan(tolerance) ? 0.01 : std::clamp(tolerance, 0.01, 1.0);
    out.tolerance = static_cast<float>(clamped);
    out.level = static_cast<std::uint32_t>(std::lround(out.tolerance * 20.0f));
    out.scale = 0.05f * std::pow(400.0f, out.tolerance);
    return out;
}

std::uint32_t region_grid_side(std::optional<std::uint32_t> grid) {
    return grid ? std::clamp(*grid, kRegionGridMin, kRegionGridMax) : kRegionGridDefault;
}

SharedSegmentation SegmentCache::lookup(const std::string& image_id, std::uint32_t level) {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find({image_id, level});
    return found == entries_.end() ? nullptr : found->second;
}

void SegmentCache::insert(const std::string& image_id, std::uint32_t level,
                          SharedSegmentation segmentation) {
    std::lock_guard lock(mutex_);
    if (entries_.size() >= kSegmentCacheEntries) entries_.clear();
    entries_[{image_id, level}] = std::move(segmentation);
}

std::size_t SegmentCache::size() {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

SegmentCache& segment_cache() {
    static SegmentCache* cache = new SegmentCache();
    return *cache;
}

std::expected<SharedSegmentation, std::string> segment_photograph(const AppHooks& app,
                                                                  std::string_view image_id,
                                                                  float scale) {
    const SourceDevelopOptions options = region_develop_options();
    std::string identity = photo_source_identity(app, image_id, options);
    auto source = open_preview_source(app, image_id, options, kDefaultPreviewEdge);
    if (!source) return std::unexpected(std::move(source.error()));
    try {
        const engine::RgbaImage small = engine::segment_downscale(**source, kSegmentLongSide);
        auto made = std::make_shared<Segmentation>();
        made->labels = engine::segment_graph(small, scale, kSegmentMinRegion);
        made->width = small.width;
        made->height = small.height;
        made->source = std::move(identity);
        return SharedSegmentation(std::move(made));
    } catch (const engine::MemoryError& refusal) {
        return std::unexpected(refusal.message());
    }
}

std::expected<std::vector<std::uint8_t>, std::string> region_select_blocking(
    const AppHooks& app, const std::string& image_id, double x, double y, double tolerance,
    std::optional<std::uint32_t> grid) {
    const RegionTolerance level = region_tolerance(tolerance);
    const std::uint32_t side = region_grid_side(grid);
    SegmentCache& cache = segment_cache();
    SharedSegmentation segmentation = cache.lookup(image_id, level.level);
    // The cache is keyed by the image id alone: a file rewritten in place under the same name
    // would otherwise keep answering with the regions of the picture it used to hold.
    if (segmentation &&
        segmentation->source != photo_source_identity(app, image_id, region_develop_options()))
        segmentation = nullptr;
    if (!segmentation) {
        auto made = segment_photograph(app, image_id, level.scale);
        if (!made) return std::unexpected(std::move(made.error()));
        segmentation = std::move(*made);
        cache.insert(image_id, level.level, segmentation);
    }
    const auto clamp_point = [](double v) {
        return static_cast<float>(std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0));
    };
    std::vector<std::uint8_t> cells =
        engine::region_coverage_grid(segmentation->labels, segmentation->width,
                                     segmentation->height, clamp_point(x), clamp_point(y), side);
    // The segmented picture is 320 pixels on its long side, so a finer grid leaves whole rows or
    // columns of cells without pixels; filled from their neighbours they no longer cut the region
    // into stripes.
    engine::fill_uncovered_cells(cells, segmentation->width, segmentation->height, side);
    return cells;
}

}  // namespace tervix::app
