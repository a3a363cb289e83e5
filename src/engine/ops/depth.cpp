// Operations of the depth family (rows joined by the dispatch; see engine/ops/families.h): depth
// fog, depth of field and key-light relighting, each driven by a single-channel depth plane.
#include <optional>
#include <vector>

#include "engine/depth_frame.h"
#include "engine/fog.h"
#include "engine/input_plane.h"
#include "engine/op_context.h"
#include "engine/ops/families.h"

namespace tervix::engine::ops {

namespace {

NodeValue unchanged(SharedImage in) {
    return NodeValue{std::in_place_index<0>, std::move(in)};
}

// The "depth" plane at w x h, else the "raster" one (placement from the band frame only).
std::optional<std::vector<float>> depth_or_raster(const GatheredInputs& inputs, std::uint64_t w,
                                                  std::uint64_t h) {
    PlaneFrame frame;
    if (auto d = read_input_plane(inputs, "depth", w, h, frame)) return d;
    PlaneFrame raster_frame;
    return read_input_plane(inputs, "raster", w, h, raster_frame);
}

OpResult op_fog(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(in.error());
    if (!(number_param_or(node.params, "density", 0.0) / 100.0f > 0.0f)) return unchanged(*in);
    const RgbaImage& image = **in;
    auto distance = depth_or_raster(inputs, image.width, image.height);
    if (!distance) return unchanged(*in);
    if (const auto levels = read_depth_levels(node.params))
        *distance = fog_levels_map(*distance, *levels);
    const OpFrame frame = op_frame_geometry(node.params, image.width, image.height);
    const FogSetup setup = fog_setup(node.params, frame);
    return make_image_value(fog_image(image, *distance, setup));
}

constexpr OpRow kRows[] = {
    {"tervix.fog", op_fog},
};

}  // namespace

std::span<const OpRow> depth_rows() {
    return kRows;
}

}  // namespace tervix::engine::ops
