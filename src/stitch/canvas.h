// The panorama canvas: the three projection surfaces, the turn that puts the widest uncovered
// azimuth gap at the canvas edge, the canvas bounds from every frame's edge rays, the size capped
// by the largest allowed edge, and the bytes of the composite's whole working set.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "engine/memory.h"
#include "stitch/linalg.h"
#include "stitch/stitch.h"

namespace tervix::stitch {

inline constexpr std::string_view kCompositeReservationLabel =
    "panorama canvas, warps and blend pyramids";
// Edge samples per frame side (fractions k / 32, k = 0 .. 32).
inline constexpr std::uint64_t kEdgeSamples = 33;
inline constexpr std::uint64_t kTurnBins = 720;

struct ProjectionParams {
    double scale = 1;  // canvas pixels per surface unit
    double offset_x = 0;
    double offset_y = 0;
    double turn = 0;  // azimuth rotation, radians
    Surface surface = Surface::Planar;
};

struct CanvasBounds {
    double min_x = 0;
    double min_y = 0;
    double max_x = 0;
    double max_y = 0;
};

// The canvas: its size, projection and the surface position of its top-left corner (scaled).
struct Canvas {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    ProjectionParams projection;
    double min_x = 0;
    double min_y = 0;
};

// x wrapped into [-pi, pi).
double wrap_angle(double x);
// Surface coordinates of a world direction, or nothing where the surface cannot show it.
std::optional<std::array<double, 2>> project_to_surface(Surface surface, const Vec3& d);
// The world direction of a surface point (before the turn).
Vec3 surface_to_direction(Surface surface, double u, double v);
// The turn applied going from the world to the surface, and back.
Vec3 turn_to_surface(const Vec3& d, double turn);
Vec3 turn_to_world(const Vec3& d, double turn);
// The 4 x 33 edge samples of a frame as world rays (top, bottom, left, right).
std::vector<Vec3> frame_edge_rays(const WarpRecord& record);
// The turn that puts the middle of the widest uncovered azimuth gap at +-pi; 0 without a gap.
double choose_canvas_turn(std::span<const WarpRecord> records);
// Canvas-pixel bounds of every frame's edge rays, or nothing when they are not a proper box.
std::optional<CanvasBounds> canvas_bounds(std::span<const WarpRecord> records,
                                          const ProjectionParams& projection);
// Turn, bounds and size capped by max_edge (never enlarged); nothing when no canvas results.
std::optional<Canvas> plan_canvas(std::span<const WarpRecord> records, Surface surface,
                                  std::uint64_t max_edge);
// Surface coordinates of the centre of canvas pixel (px, py).
inline std::array<double, 2> canvas_pixel_surface(const Canvas& canvas, std::uint64_t px,
                                                  std::uint64_t py) {
    const double s = canvas.projection.scale;
    return {(canvas.min_x + static_cast<double>(px) + 0.5) / s,
            (canvas.min_y + static_cast<double>(py) + 0.5) / s};
}
// The composite's working set: (16 n + 16 B + 52) bytes per canvas pixel, the seam stage's cells
// when seams are found, and every frame's RGBA data; TooLarge on an overflow.
std::expected<std::uint64_t, engine::MemoryError> composite_working_bytes(
    std::span<const WarpRecord> records, std::uint64_t width, std::uint64_t height,
    std::uint64_t bands, bool seam_finding);

}  // namespace tervix::stitch
