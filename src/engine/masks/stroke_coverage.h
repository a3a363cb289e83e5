// Brush stroke coverage: one stroke (a polyline swept continuously by a round or square tip of
// one radius and hardness) raised into a coverage plane by maximum.
//
// The plane is a window (width x height) of the full frame whose top-left pixel sits at
// (origin_x, origin_y) in frame pixels; points are always in frame pixels, so a band render passes
// its band as the window and gets exactly the rows a full-frame call would give. A call never
// lowers a pixel, and overlapping parts of one stroke do not build up.
//
// Work runs in tile-row tasks on the engine pool; each task writes only its own rows. One call
// returns when all its tasks are done. The same pixels come out for any number of threads.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/masks/dab_texture.h"
#include "engine/masks/pixel_coverage.h"

namespace tervix::engine {

// ---- records ----

// The output window: row-major coverage values, only ever raised.
struct CoverWindow {
    std::span<float> plane;  // width * height values
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::int64_t origin_x = 0;  // frame position of the window's top-left pixel
    std::int64_t origin_y = 0;
};

// The stroke: points in frame pixels (x, y), radius in pixels (at least 1e-4), hardness, tip.
struct StrokeShape {
    std::span<const std::array<float, 2>> points;
    float radius = 1.0f;
    float hardness = 1.0f;
    bool square = false;
};

// ---- rasterisers ----

// Raises each pixel to the stroke's coverage. Nothing happens for an empty window, a plane
// smaller than width x height, or no points.
void cover_stroke(const CoverWindow& window, const StrokeShape& stroke);
// The same with the coverage multiplied by `flow` (plain dab tips).
void cover_stroke_flow(const CoverWindow& window, const StrokeShape& stroke, float flow);
// The same with the coverage multiplied by the dab texture factor (textured dab tips; the tip is
// round whatever `stroke.square` says).
void cover_stroke_textured(const CoverWindow& window, const StrokeShape& stroke,
                           const DabTexture& texture);

// ---- pieces ----

// The stroke resampled into a chain of segments: points closer than a quarter radius along the
// path are dropped; a single point (or equal points) gives one zero-length segment; the last
// point always ends the chain. Empty for no points.
std::vector<StrokeSegment> build_stroke_segments(std::span<const std::array<float, 2>> points,
                                                 float radius);

// What the texture mean of one pixel needs.
struct TextureContext {
    float px = 0.0f;  // pixel centre, frame pixels
    float py = 0.0f;
    bool deep = false;  // deep in the core: every sub-sample weighs 1
    std::span<const StrokeSegment> segments;
    std::span<const std::uint32_t> near;  // segments that can matter for this pixel
    bool square = false;
    TipProfile profile;
    const DabTexture* texture = nullptr;
    TextureCache* cache = nullptr;  // the row task's own
};

// Profile-weighted mean of the dab texture over cols x rows sub-samples of the pixel (cols and
// rows at least 1); the plain mean when no sub-sample has weight.
double stroke_pixel_supersample(const TextureContext& context, std::uint64_t cols,
                                std::uint64_t rows);

}  // namespace tervix::engine
