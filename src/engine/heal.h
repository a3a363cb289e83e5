// Healing: the patch a healing stroke rebuilds (the stroke's box cut from the picture with a border
// of one pixel, the cells to rebuild and their source colours at the stroke's offset) and the
// guided Poisson fill that solves it. Inside the hole the result's Laplacian follows the source's;
// on the cells around it the result is the picture. Small grids are solved by over-relaxation,
// larger ones by conjugate gradients preconditioned with a multigrid V-cycle.
//
// Everything runs on the calling thread. The grids are plain allocations: a caller reserves
// heal_patch_bytes() first so an oversized patch ends with the memory error.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/buffers.h"

namespace tervix::engine {

namespace vmath {
enum class LaneSet : std::uint8_t;
}
struct PixelRect;

// The largest box (in pixels) a healing stroke rebuilds; a larger one is drawn as a clone.
inline constexpr std::uint64_t kHealMaxPixels = 2'000'000;
// Grids whose larger inner side is at most this are solved directly by over-relaxation.
inline constexpr std::uint64_t kHealDirectMaxSide = 48;

// ---- records ----

// The padded grid of one solve: (width + 2) x (height + 2) cells, row-major; cell (x, y) has the
// index y (width + 2) + x and its neighbours right, left, below, above in that order.
struct HealProblem {
    std::vector<std::uint8_t> hole;     // 1: the cell is solved (inner cells only)
    std::vector<std::uint8_t> inside;   // 1: the cell is a pixel of the picture
    std::vector<float> dst;             // R, G, B per cell: the picture (the boundary values)
    std::vector<float> src;             // R, G, B per cell: the guiding source colours
    std::vector<std::uint8_t> has_src;  // 1: src holds a usable colour
    std::uint64_t width = 0;            // inner size
    std::uint64_t height = 0;
};

// A problem of the inner size with every array zero.
HealProblem make_heal_problem(std::uint64_t width, std::uint64_t height);

// One level of the multigrid hierarchy: the hole and, per hole cell, its count of inside
// neighbours (0 elsewhere).
struct HealLevel {
    std::vector<std::uint8_t> hole;
    std::vector<float> diag;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};

// The healed box: R, G, B per pixel in [0, 1], row-major, and its place in the picture.
struct HealPatch {
    std::vector<float> rgb;
    std::uint64_t x0 = 0;
    std::uint64_t y0 = 0;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};

// ---- the patch ----

// The bilinear sample at (x, y) (pixel centres at +0.5) of all four channels: zeros when x < 0,
// y < 0, x >= width or y >= height (the right and bottom borders are outside, unlike
// sample_bilinear of engine/sample.h); otherwise the mix of the four pixels around (x - 0.5,
// y - 0.5), clamped to the edge pixels.
RgbaPixel sample_rgba_inside(const RgbaImage& image, float x, float y);

// The bytes a patch over a w x h box takes with its solve (about 27 per cell plus the solver's
// vectors), for the caller's reservation.
std::uint64_t heal_patch_bytes(std::uint64_t w, std::uint64_t h);

// The healed colours of the box of coverage values above 0: cells where heal_mask is above 0.5 are
// rebuilt from the image sampled at the offset (dx, dy) pixels; (ox, oy) is the image's top-left
// pixel in full-frame pixels. None for an empty coverage or a box above kHealMaxPixels.
std::optional<HealPatch> build_heal_patch(const RgbaImage& image, const MaskPlane& coverage,
                                          const MaskPlane& heal_mask, float dx, float dy,
                                          std::int64_t ox, std::int64_t oy);
// The same for a caller that knows a rectangle holding every coverage value above 0 (a stroke's
// box): only that rectangle of the coverage is searched for the box.
std::optional<HealPatch> build_heal_patch(const RgbaImage& image, const MaskPlane& coverage,
                                          const MaskPlane& heal_mask, float dx, float dy,
                                          std::int64_t ox, std::int64_t oy,
                                          const PixelRect& coverage_within);
// The same for a caller that knows the box itself (a stroke's coverage extent, inside the
// picture): box_mask holds the box's cells alone, its first value at the box's top-left pixel, so
// a stroke draws no plane the size of the picture. None for an empty box or one outside the
// picture or above kHealMaxPixels.
std::optional<HealPatch> build_heal_patch_in_box(const RgbaImage& image, const PixelRect& box,
                                                 const MaskPlane& box_mask, float dx, float dy,
                                                 std::int64_t ox, std::int64_t oy);

// ---- the solver ----

// The solution: R, G, B per padded cell, dst outside the hole and the solved colour inside it.
std::vector<float> solve_heal(const HealProblem& problem);
// The same with the solver's loops compiled for the given lane set (the portable one when this
// processor lacks it): every set gives the same bits.
std::vector<float> solve_heal(const HealProblem& problem, vmath::LaneSet lanes);
// The half-size problem (inner sides rounded up): each coarse cell the mean of the up to four fine
// cells in columns 2X - 1, 2X and rows 2Y - 1, 2Y that are inside.
HealProblem downsample_heal_problem(const HealProblem& problem);
HealLevel heal_level(const HealProblem& problem);
// Gauss-Seidel sweeps of diag x(c) - sum x(hole neighbours) = b(c), in row order and reversed.
void heal_sweep_forward(const HealLevel& level, std::span<double> x, std::span<const double> b,
                        int sweeps);
void heal_sweep_backward(const HealLevel& level, std::span<double> x, std::span<const double> b,
                         int sweeps);
// b - A x over the hole cells; 0 elsewhere.
std::vector<double> heal_residual(const HealLevel& level, std::span<const double> x,
                                  std::span<const double> b);
// One V-cycle from level k down to the last level, improving x (zeros from every caller) for b.
void heal_vcycle(std::span<const HealLevel> levels, std::size_t k, std::span<double> x,
                 std::span<const double> b);

}  // namespace tervix::engine
