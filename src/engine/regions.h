// Selection regions drawn into a mask plane: the exact-area coverage of polygons, boxes and
// ellipses, and the rasteriser that folds a list of regions (paths, Bezier outlines, brush
// trails, marquees, colour keys, sample keys and channel windows) into a plane in list order.
//
// The plane is a window of W x H pixels of the whole frame whose top-left pixel is frame pixel
// (x0, y0) (FrameGeometry, mask_frame.h): region positions are frame fractions, plane pixel
// (i, j) covers the frame square [i + x0, i + x0 + 1] x [j + y0, j + y0 + 1]. A band or an
// enlarged canvas is therefore drawn exactly as the same pixels of a full-frame render.
//
// Work runs on the engine pool (rows or pixels per task); call these on the evaluating thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "engine/buffers.h"
#include "engine/mask_frame.h"
#include "engine/params/regions.h"

namespace tervix::engine {

// ---- exact-area coverage ----

// Every pixel of the plane (w x h floats) set to the fraction of its square inside the closed
// polygon through `points` (frame fractions) under the even-odd rule, in double precision.
// Draws nothing (leaves the plane) unless w, h > 0 and there are at least 3 points; edges with a
// non-finite end are skipped. The row buckets are charged to the thread's memory allowance as
// working buffers (a refusal is the thrown MemoryError).
void fill_polygon_coverage(std::span<const PointF> points, std::uint64_t w, std::uint64_t h,
                           std::span<float> plane, const FrameGeometry& frame);

// A box or an ellipse in frame pixels; the ellipse's centre and half-axes follow from the box.
struct MarqueeShape {
    float left = 0.0f;
    float right = 0.0f;
    float top = 0.0f;
    float bottom = 0.0f;
    bool ellipse = false;
};
// The fraction of frame pixel (fx, fy)'s square that the shape covers.
float marquee_pixel_coverage(const MarqueeShape& shape, std::int64_t fx, std::int64_t fy);
// Plane row `row` (w values at `values`), columns [col_begin, col_end): pixels whose coverage is
// above 0 are written, the others left as they are.
void marquee_coverage(float* values, std::uint64_t row, std::uint64_t col_begin,
                      std::uint64_t col_end, const MarqueeShape& shape, const FrameGeometry& frame);
// The area of the unit disc inside [u0, u1] x [v0, v1] (u0 <= u1, v0 <= v1), in double.
double disc_rect_area(double u0, double u1, double v0, double v1);

// ---- outlines ----

// round(clamp(smooth, 0, 1) x 3) passes of corner cutting of a closed list of at least 3 points
// (each pass doubles the points: 3/4 Pi + 1/4 Pi+1, then 1/4 Pi + 3/4 Pi+1); shorter lists as
// they are.
std::vector<PointF> corner_cut_path(std::span<const PointF> points, float smooth);
// The closed outline of Bezier anchors: per anchor and its successor, the anchor alone when both
// handles are zero, else 16 points of the cubic (t = k / 16, k = 0..15). One anchor: its point.
std::vector<PointF> bezier_outline(std::span<const AnchorF> anchors);

// ---- the rasteriser ----

// Folds the regions, in list order, into the plane (w x h floats): each region is drawn into one
// scratch plane cleared per region, then combined by its op (a region that draws nothing still
// folds). Key, samples and range regions read image pixel i for plane pixel i (pixels beyond the
// image give 0 coverage); `depth` (one value per plane pixel, or null) serves the "depth"
// channel. An empty list leaves the plane.
void rasterize_regions(std::span<float> plane, std::span<const Region> regions,
                       const RgbaImage& image, const std::vector<float>* depth, std::uint64_t w,
                       std::uint64_t h, const FrameGeometry& frame);

using Rgb = std::array<float, 3>;
// The image colour under the frame point (x, y) (frame fractions), clamped into the image; black
// for an empty image.
Rgb sample_color_at(const RgbaImage& image, float x, float y, const FrameGeometry& frame);
// The colour-key coverage of every scratch pixel against the reference colours: 1 within the
// tolerance, falling smoothly to 0 over 0.35 x tolerance (luma distance or RGB distance).
// Nothing for no colours; pixels beyond the image stay as they are.
void fill_color_key(const RgbaImage& image, std::span<const Rgb> colours, float tolerance,
                    bool luma, std::span<float> scratch);
// A hard round brush trail through `points` (frame fractions), radius a fraction of the frame's
// short side (at least 1e-4 px), raised into the w x h scratch window.
void stamp_region_brush(std::span<const PointF> points, float radius, std::uint64_t w,
                        std::uint64_t h, std::span<float> scratch, const FrameGeometry& frame);
// The list with every box marquee that touches or crosses a frame edge reaching 4 frame sizes
// past it (a minimum not above 0 becomes -4, a maximum not below 1 becomes 5); the corners of
// every box sorted; other regions copied.
std::vector<Region> extend_edge_marquees(std::span<const Region> regions);

// True when the text parses and holds a key or samples region (those render whole).
bool regions_need_pixels(std::string_view regions_text);
// True when the text parses and holds a key or samples region, or a range region on the
// "contrast" channel: that channel blurs the whole picture at a radius taken from its size, so a
// band would see neither the same radius nor the rows around it.
bool regions_need_whole_frame(std::string_view regions_text);

}  // namespace tervix::engine
