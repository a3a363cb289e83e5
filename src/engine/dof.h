// Depth of field: the picture is sliced by signed blur into 16 layers; each layer is blurred as a
// whole with an aperture-shaped kernel per colour channel (polygon or circle, fringe, bubble,
// squeeze and swirl) and the blurred layers are laid over one another in a fixed order, with an
// optional glow around sharp highlights. Sizes follow the whole picture, so a region, a reduced
// preview and a band look the same.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "engine/buffers.h"
#include "graph/node.h"

namespace tervix::engine {

inline constexpr std::size_t kDofLayers = 16;

// The parameters and frame quantities of one render.
struct DofSetup {
    float aperture = 0.0f;  // a
    float focus = 0.0f;     // f
    std::uint32_t blades = 6;
    float blade_curve = 1.0f;  // c
    float fringe = 0.0f;       // e
    float field_curve = 0.0f;  // k
    float glow = 0.0f;         // g
    float bubble = 0.0f;       // b
    float squeeze = 0.0f;      // q, -1..1
    float swirl = 0.0f;        // w
    float roi_x = 0.0f;
    float roi_y = 0.0f;
    float roi_w = 1.0f;
    float roi_h = 1.0f;
    std::uint64_t width = 0;  // W, H: the image
    std::uint64_t height = 0;
    std::uint64_t frame_height = 0;  // FH: the full-frame height during a band, else H
    std::uint64_t first_row = 0;     // y_b
    float picture_w = 0.0f;          // PW, PH: the whole picture
    float picture_h = 0.0f;
    float short_side = 0.0f;  // S
    float max_radius = 0.0f;  // R = a S 0.03
};

// Reads the node's parameters and the band frame for a W x H image (the evaluating thread).
DofSetup dof_setup(const graph::ParamMap& params, std::uint64_t width, std::uint64_t height);

// The centre of layer k: (k + 0.5) / 8 - 1.
float dof_layer_centre(std::size_t k);

// The red, green and blue radii of layer k (alpha takes green's).
std::array<float, 3> dof_layer_radii(const DofSetup& s, std::size_t k);

// The signed blur plane C (depth minus the focus target) of a W x H depth plane.
std::vector<float> dof_signed_blur(const DofSetup& s, std::span<const float> depth);

// A layer's pixel box: [min_x, max_x) x [min_y, max_y); empty while min_x is the largest value.
struct LayerBounds {
    std::uint64_t min_x = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t min_y = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t max_x = 0;
    std::uint64_t max_y = 0;
    bool empty() const { return min_x == std::numeric_limits<std::uint64_t>::max(); }
};
LayerBounds merge_layer_bounds(const LayerBounds& a, const LayerBounds& b);
std::array<LayerBounds, kDofLayers> dof_layer_bounds(std::span<const float> blur,
                                                     std::uint64_t width, std::uint64_t height);

struct BokehTap {
    std::int32_t dx = 0;
    std::int32_t dy = 0;
    float weight = 0.0f;
};
struct BokehKernel {
    std::vector<BokehTap> taps;
    float weight_sum = 1e-6f;
};

// The kernel of one radius and swirl variant (0 without swirl; 36 variants with it).
BokehKernel dof_bokeh_kernel(const DofSetup& s, float radius, std::uint32_t variant);

// The largest max(|dx|, |dy|) over the taps of the kernels, from `start`.
std::uint64_t dof_kernel_reach(std::span<const BokehKernel> kernels, std::uint64_t start);

// The swirl variant of picture pixel (x, y).
std::uint32_t dof_swirl_variant(const DofSetup& s, std::uint64_t x, std::uint64_t y);

// Adds 0.9 g of the glow layer's colour to the destination (alpha unchanged).
void dof_add_glow(RgbaImage& dest, const RgbaImage& glow, float g);

// The whole render of `in` under a W x H depth plane.
RgbaImage dof_render(const DofSetup& s, const RgbaImage& in, std::span<const float> depth);

}  // namespace tervix::engine
