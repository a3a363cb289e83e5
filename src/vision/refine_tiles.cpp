/*
 * Refines a matte at full resolution by running the model on overlapping tiles instead of one
 * scaled crop. The two entry points differ in how they make the trimap and how they finish;
 * between those steps refine_in_tiles picks the tiles that hold unknown pixels, runs them one by
 * one and sums weighted alphas and weights in two planes of the picture's size. The division by
 * the weights comes after the last tile, so an error or cancellation on the way yields no partial
 * matte. An area-averaging resize of a plane stands apart from that path.
 */
#include "vision/refine_tiles.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "vision/runner.h"

namespace tervix::vision {

namespace {

struct AreaTap {
    std::uint32_t source = 0;
    float weight = 0;
};

// Per output index, the source indices and shares of its footprint.
std::vector<std::vector<AreaTap>> area_taps(std::uint32_t source, std::uint32_t target) {
    std::vector<std::vector<AreaTap>> taps(target);
    // Output i covers the source stretch from i * scale to (i + 1) * scale. From 5 to 2 the scale
    // is 2.5: output 0 takes sources 0, 1 and 2 with weights 0.4, 0.4 and 0.2. The weights add up
    // to 1, so even areas keep their value. From 2 to 4 the stretch lies within one source, which
    // gets weight 1.
    const double scale = static_cast<double>(source) / target;
    for (std::uint32_t i = 0; i < target; ++i) {
        const double start = i * scale;
        const double end = std::min((i + 1) * scale, static_cast<double>(source));
        for (auto k = static_cast<std::uint32_t>(std::floor(start)); k < source && k < end; ++k) {
            const double share = std::min(end, k + 1.0) - std::max(start, static_cast<double>(k));
            if (share > 0) taps[i].push_back({k, static_cast<float>(share / (end - start))});
        }
    }
    return taps;
}

}  // namespace

// Tiles have the full length unless the picture is shorter, and the last one is moved back to end
// at the border, so its overlap may be larger. Length 2500, tile 1024 and overlap 128 give step
// 896 and starts 0, 896 and 1476.
std::vector<TileSpan> tile_ranges(std::uint64_t length, std::uint64_t tile, std::uint64_t overlap) {
    if (length <= tile) return {{0, length}};
    // An overlap as long as the tile would give step 0 and an endless loop, hence the 1.
    const std::uint64_t step = tile > overlap ? tile - overlap : 1;
    std::vector<TileSpan> spans;
    for (std::uint64_t start = 0; start + tile < length; start += step)
        spans.push_back({start, tile});
    spans.push_back({length - tile, tile});
    return spans;
}

std::vector<TileRect> unknown_tiles(std::span<const float> trimap, std::uint32_t width,
                                    std::uint32_t height, std::uint32_t tile,
                                    std::uint32_t overlap) {
    require(trimap.size() == std::size_t{width} * height, kTrimapPlaneExpected);
    std::vector<TileRect> tiles;
    if (width == 0 || height == 0) return tiles;
    for (const TileSpan& rows : tile_ranges(height, tile, overlap)) {
        for (const TileSpan& columns : tile_ranges(width, tile, overlap)) {
            bool unknown = false;
            for (std::uint64_t y = rows.start; !unknown && y < rows.start + rows.length; ++y)
                for (std::uint64_t x = columns.start; x < columns.start + columns.length; ++x)
                    if (trimap_unknown(trimap[y * width + x])) {
                        unknown = true;
                        break;
                    }
            if (unknown) tiles.push_back({columns.start, rows.start, columns.length, rows.length});
        }
    }
    return tiles;
}

VisionResult<TiledMatte> refine_in_tiles(const RefineRunner& runner,
                                         std::span<const std::uint8_t> pixels,
                                         std::span<const float> coarse,
                                         std::span<const float> trimap, std::uint32_t width,
                                         std::uint32_t height, const TileSettings& settings) {
    const std::size_t n = std::size_t{width} * height;
    require(pixels.size() == n * 3, kHwcRgbExpected);
    require(coarse.size() == n, kSinglePlaneExpected);
    require(trimap.size() == n, kSinglePlaneExpected);
    const std::vector<TileRect> tiles =
        unknown_tiles(trimap, width, height, settings.tile, settings.overlap);
    std::vector<float> acc(n, 0.0f), weights(n, 0.0f);
    const std::uint64_t total = tiles.size();
    // Reported before the first tile too, so a caller learns the total even when no tile is
    // needed.
    if (settings.progress) settings.progress(0, total);
    const float feather = static_cast<float>(std::max<std::uint32_t>(settings.overlap, 1));
    std::uint64_t done = 0;
    std::vector<float> tile_pixels, tile_trimap;
    for (const TileRect& t : tiles) {
        // Asked between tiles; a run in progress is not interrupted from here.
        if (settings.cancel_requested && settings.cancel_requested())
            return std::unexpected(canceled_error());
        const auto tw = static_cast<std::uint32_t>(t.width),
                   th = static_cast<std::uint32_t>(t.height);
        tile_pixels.resize(std::size_t{tw} * th * 3);
        tile_trimap.resize(std::size_t{tw} * th);
        for (std::uint32_t i = 0; i < th; ++i) {
            const std::size_t from = (t.y + i) * width + t.x;
            for (std::uint32_t j = 0; j < tw; ++j) {
                for (std::size_t c = 0; c < 3; ++c)
                    tile_pixels[(std::size_t{i} * tw + j) * 3 + c] = pixels[(from + j) * 3 + c];
                tile_trimap[std::size_t{i} * tw + j] = trimap[from + j];
            }
        }
        auto alpha = runner(tile_pixels, tile_trimap, tw, th);
        if (!alpha) return std::unexpected(std::move(alpha.error()));
        if (alpha->values.size() != std::size_t{tw} * th)
            return std::unexpected(
                inference_error("the refinement answered a plane of another size"));
        // Sides inside the picture are faded; sides on its border are not, since no neighbouring
        // tile continues there.
        const bool left = t.x > 0, right = t.x + t.width < width;
        const bool top = t.y > 0, bottom = t.y + t.height < height;
        for (std::uint32_t i = 0; i < th; ++i) {
            for (std::uint32_t j = 0; j < tw; ++j) {
                if (!trimap_unknown(tile_trimap[std::size_t{i} * tw + j])) continue;
                float d = std::numeric_limits<float>::max();
                // Distance from the pixel's centre to the nearest faded side: column 0 and column
                // tw - 1 both have 0.5. With feather 128 that weighs 0.5 / 128, about 0.004, and
                // column 64 about 0.5. A tile with no faded side keeps the huge start value,
                // clamped to weight 1.
                if (left) d = std::min(d, static_cast<float>(j) + 0.5f);
                if (right) d = std::min(d, static_cast<float>(tw - j) - 0.5f);
                if (top) d = std::min(d, static_cast<float>(i) + 0.5f);
                if (bottom) d = std::min(d, static_cast<float>(th - i) - 0.5f);
                // The lower bound keeps the weight above 0, so the sum can serve as divisor even
                // where one tile alone covers a pixel.
                const float w = std::clamp(d / feather, 0.001f, 1.0f);
                const std::size_t at = (t.y + i) * width + t.x + j;
                acc[at] += alpha->values[std::size_t{i} * tw + j] * w;
                weights[at] += w;
            }
        }
        ++done;
        if (settings.progress) settings.progress(done, total);
    }
    TiledMatte out{FloatPlane{std::vector<float>(n), width, height}, total};
    for (std::size_t i = 0; i < n; ++i) {
        // Weighted mean: 0.2 at weight 0.25 and 0.6 at weight 0.75 give 0.5. Sure pixels take the
        // coarse value although the model answered them too.
        out.matte.values[i] = trimap_unknown(trimap[i]) && weights[i] > 0
                                  ? std::clamp(acc[i] / weights[i], 0.0f, 1.0f)
                                  : coarse[i];
    }
    return out;
}

VisionResult<TiledMatte> refine_matte_tiled(
    const RefineRunner& runner, std::span<const std::uint8_t> pixels, std::span<const float> coarse,
    std::span<const std::uint8_t> unknown, std::uint32_t width, std::uint32_t height,
    std::uint32_t finish_radius, const TileSettings& settings) {
    const std::size_t n = std::size_t{width} * height;
    require(unknown.size() >= n, kSinglePlaneExpected);
    require(coarse.size() == n, kSinglePlaneExpected);
    // A set mask byte makes a pixel unknown whatever its coarse value; the rest split at 0.5.
    std::vector<float> trimap(n);
    for (std::size_t i = 0; i < n; ++i)
        trimap[i] = unknown[i] ? 0.5f : coarse[i] >= 0.5f ? 1.0f : 0.0f;
    auto tiled = refine_in_tiles(runner, pixels, coarse, trimap, width, height, settings);
    if (!tiled) return tiled;
    // Finished on the joined plane, not per tile, because connection to the subject and distances
    // run across tile borders.
    tiled->matte.values =
        finish_refined_matte(tiled->matte.values, coarse, width, height, finish_radius);
    return tiled;
}

VisionResult<TiledMatte> refine_hinted_tiled(
    const RefineRunner& runner, std::span<const std::uint8_t> pixels, std::span<const float> coarse,
    std::span<const float> hint, std::uint32_t width, std::uint32_t height, float radius,
    std::uint32_t finish_radius, const TileSettings& settings) {
    radius = std::max(radius, 0.0f);
    const std::vector<float> trimap = hint_trimap(coarse, hint, width, height, radius);
    auto tiled = refine_in_tiles(runner, pixels, coarse, trimap, width, height, settings);
    if (!tiled) return tiled;
    // Takes the same trimap as the tiles did: its 0.5 pixels limit how far the paint's reach may
    // spread.
    tiled->matte.values = finish_hinted_matte(trimap, tiled->matte.values, coarse, hint, width,
                                              height, radius, finish_radius);
    return tiled;
}

FloatPlane area_resize_plane(std::span<const float> plane, std::uint32_t width,
                             std::uint32_t height, std::uint32_t new_width,
                             std::uint32_t new_height) {
    require(plane.size() == std::size_t{width} * height, kSinglePlaneExpected);
    if (new_width == width && new_height == height)
        return {std::vector<float>(plane.begin(), plane.end()), width, height};
    FloatPlane out{std::vector<float>(std::size_t{new_width} * new_height, 0.0f), new_width,
                   new_height};
    if (width == 0 || height == 0) return out;
    // Two passes, widths first, into a plane of new_width x height: the area share of a source
    // pixel is the product of its shares in x and y.
    const auto xs = area_taps(width, new_width);
    const auto ys = area_taps(height, new_height);
    std::vector<float> rows(std::size_t{new_width} * height, 0.0f);
    for (std::uint32_t y = 0; y < height; ++y) {
        const float* in = plane.data() + std::size_t{y} * width;
        for (std::uint32_t x = 0; x < new_width; ++x) {
            float sum = 0;
            for (const AreaTap& t : xs[x]) sum += in[t.source] * t.weight;
            rows[std::size_t{y} * new_width + x] = sum;
        }
    }
    for (std::uint32_t y = 0; y < new_height; ++y) {
        for (std::uint32_t x = 0; x < new_width; ++x) {
            float sum = 0;
            for (const AreaTap& t : ys[y])
                sum += rows[std::size_t{t.source} * new_width + x] * t.weight;
            out.values[std::size_t{y} * new_width + x] = sum;
        }
    }
    return out;
}

}  // namespace tervix::vision
