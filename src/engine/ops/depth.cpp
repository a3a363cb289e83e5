// Operations of the depth family (rows joined by the dispatch; see engine/ops/families.h): depth
// fog, depth of field and key-light relighting, each driven by a single-channel depth plane.
#include <algorithm>
#include <optional>
#include <vector>

#include "engine/depth_frame.h"
#include "engine/dof.h"
#include "engine/fog.h"
#include "engine/input_plane.h"
#include "engine/key_light.h"
#include "engine/op_context.h"
#include "engine/ops/families.h"

namespace tervix::engine::ops {

namespace {

// Fog, depth of field and key lighting are computed here from a plane that comes from the "depth"
// input or, failing that, from "raster". Each operation checks its cheap parameters first and
// passes the shared input through when the effect is off or no plane is found. Fog keeps the plane
// in a form sampled row by row, while the other two expand it to a full vector. Key lighting then
// turns that vector into heights in place before shading.
NodeValue unchanged(SharedImage in) {
    return NodeValue{std::in_place_index<0>, std::move(in)};
}

// The "depth" plane at w x h, else the "raster" one (placement from the band frame only), made
// ready for row reads.
std::optional<InputPlaneRows> depth_or_raster_rows(const GatheredInputs& inputs, std::uint64_t w,
                                                   std::uint64_t h) {
    PlaneFrame frame;
    // "depth" wins whenever it yields rows; "raster" is looked up only after it fails.
    if (auto d = input_plane_rows(inputs, "depth", w, h, frame)) return d;
    // A default frame of its own, separate from the one used for the depth lookup.
    PlaneFrame raster_frame;
    return input_plane_rows(inputs, "raster", w, h, raster_frame);
}

// The same plane, whole.
std::optional<std::vector<float>> depth_or_raster(const GatheredInputs& inputs, std::uint64_t w,
                                                  std::uint64_t h) {
    const std::optional<InputPlaneRows> rows = depth_or_raster_rows(inputs, w, h);
    if (!rows) return std::nullopt;
    // Expands the rows into a vector the caller owns and may modify, as op_key_light does.
    return input_plane_values(*rows);
}

OpResult op_fog(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(in.error());
    // The negated comparison also catches NaN, and it runs before any plane is looked up.
    if (!(number_param_or(node.params, "density", 0.0) / 100.0f > 0.0f)) return unchanged(*in);
    const RgbaImage& image = **in;
    // The distances are sampled row by row inside the fog's own row loop.
    const auto distance = depth_or_raster_rows(inputs, image.width, image.height);
    if (!distance) return unchanged(*in);
    const OpFrame frame = op_frame_geometry(node.params, image.width, image.height);
    const FogSetup setup = fog_setup(node.params, frame);
    return make_image_value(
        fog_image_rows(image, *distance, read_depth_levels(node.params), setup));
}

OpResult op_dof(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(in.error());
    if (!(number_param_or(node.params, "aperture", 0.0) / 100.0f > 0.0f)) return unchanged(*in);
    const RgbaImage& image = **in;
    // Checked before the plane lookup and dof_setup, so neither is given a zero dimension.
    if (image.width == 0 || image.height == 0) return unchanged(*in);
    auto depth = depth_or_raster(inputs, image.width, image.height);
    if (!depth) return unchanged(*in);
    const DofSetup setup = dof_setup(node.params, image.width, image.height);
    return make_image_value(dof_render(setup, image, *depth));
}

// The first "normal" input when it holds an image.
const RgbaImage* normal_image(const GatheredInputs& inputs) {
    for (const auto& [port, value] : inputs) {
        if (port != "normal") continue;
        const SharedImage* img = as_image(value);
        // The search ends at the first "normal" entry even when it holds no image; a later one is
        // not tried. The pointer is borrowed, so the inputs must outlive its use.
        return img ? img->get() : nullptr;
    }
    return nullptr;
}

OpResult op_key_light(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(in.error());
    const graph::ParamMap& params = node.params;
    // The view points into the node's own parameter text, so it must not outlive the node. It
    // stays empty when the parameter is absent or is not text.
    std::optional<std::string_view> lights_text;
    if (auto it = params.find("lights"); it != params.end())
        if (const std::string* t = it->second.as_text()) lights_text = *t;
    // The single-light parameters are passed along with the text. Strength defaults to 0, unlike
    // the two angles at 45.
    const std::vector<KeyLightSpec> lights =
        lit_key_lights(lights_text, {number_param_or(params, "azimuth", 45.0),
                                     number_param_or(params, "elevation", 45.0),
                                     number_param_or(params, "strength", 0.0)});
    if (lights.empty()) return unchanged(*in);
    const RgbaImage& image = **in;
    const std::uint64_t w = image.width;
    const std::uint64_t h = image.height;
    auto depth = depth_or_raster(inputs, w, h);
    // Images under 3 pixels on either side are passed through without shading.
    if (!depth || w < 3 || h < 3) return unchanged(*in);

    const bool invert = bool_param_or(params, "invert", false);
    const OpFrame frame = op_frame_geometry(params, w, h);
    // Relief scales with the picture's shorter side, so the look does not depend on resolution: a
    // side of 1000 and relief 30 give 1000 x 30 / 100 x 4 = 1200.
    const float relief = frame.short_side * number_param_or(params, "relief", 30.0) / 100.0f * 4.0f;
    const std::optional<DepthLevels> levels = read_depth_levels(params);
    // An alias, not a copy: after the loop the depth vector holds heights, and the original values
    // are gone.
    std::vector<float>& height = *depth;
    for (float& v : height) v = level_height(v, levels, invert);

    KeyLightShading shading;
    shading.normal = normal_image(inputs);
    // Must be set before key_light_setup is called, which takes the same value. A shorter side of
    // 1000 gives 600.
    shading.k = 0.6f * frame.short_side;
    // Lights are placed with the region's offset and the full frame's size, so a crop or band is
    // given the same overall geometry as the whole picture.
    shading.lights = key_light_setup(lights, frame.short_side, frame.roi_x, frame.roi_y,
                                     frame.full_width, frame.full_height, shading.k);
    shading.ambient = number_param_or(params, "ambient", 50.0) / 100.0f;
    shading.first_row = frame.first_row;
    shading.width = w;
    shading.height = h;
    const bool positioned =
        std::any_of(shading.lights.begin(), shading.lights.end(),
                    [](const LightSetup& l) { return l.kind != LightKind::Directional; });
    // Brightness is computed only when at least one light is not directional; otherwise the field
    // keeps its default and the pass over the image is saved.
    if (positioned) shading.brightness = key_light_brightness(image, frame.short_side);

    // The parameter is a number used as a switch: above 0.5 the plane counts as measured, and the
    // default of 0 selects the estimated relief, which also needs the frame.
    if (number_param_or(params, "depth_measured", 0.0) > 0.5f)
        return make_image_value(key_light_measured(height, relief, shading, image));
    return make_image_value(key_light_estimated_relief(height, relief, frame, shading, image));
}

constexpr OpRow kDepthRows[] = {
    {"tervix.dof", op_dof},
    {"tervix.fog", op_fog},
    {"tervix.key_light", op_key_light},
};

}  // namespace

std::span<const OpRow> depth_rows() {
    return kDepthRows;
}

}  // namespace tervix::engine::ops
