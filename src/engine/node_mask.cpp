#include "engine/node_mask.h"

#include <cmath>
#include <fmt/format.h>

#include "engine/band_state.h"
#include "engine/cache_key.h"
#include "engine/dispatch.h"
#include "engine/numeric.h"
#include "engine/parallel.h"
#include "engine/plane_filters.h"

namespace tervix::engine {

namespace {

// A plane of w x h values outside the budget (short-lived engine planes).
MaskPlane unbudgeted_mask(std::uint64_t w, std::uint64_t h, float value) {
    auto count = checked_mul(w, h);
    if (!count) throw MemoryError::too_large(size_label(w, h, 1));
    auto data = alloc_unbudgeted<float>(*count, value);
    if (!data) throw MemoryError::alloc_failed(kMaskLabel);
    return MaskPlane{std::move(*data), w, h};
}

// An image whose R, G and B are the mask's values and whose alpha is 1.
RgbaImage grey_from_mask(const MaskPlane& mask) {
    RgbaImage out = RgbaImage::filled(mask.width, mask.height, {0.0f, 0.0f, 0.0f, 1.0f});
    const float* m = mask.data.data();
    float* o = out.data.data();
    const std::uint64_t w = mask.width;
    parallel_rows(mask.height, 8, [&](std::uint64_t y0, std::uint64_t y1) {
        for (std::uint64_t i = y0 * w; i < y1 * w; ++i) {
            o[i * 4 + 0] = m[i];
            o[i * 4 + 1] = m[i];
            o[i * 4 + 2] = m[i];
        }
    });
    return out;
}

OpResult pass_disabled(std::string_view node_id, const graph::Node& node,
                       const GatheredInputs& inputs) {
    for (const auto& port : node.inputs)
        if (port.kind == graph::PortKind::Image)
            if (const InputEntry* e = find_input(inputs, port.name)) return e->value;
    const bool image_out =
        !node.outputs.empty() && node.outputs.front().kind == graph::PortKind::Image;
    for (const auto& port : node.inputs) {
        if (port.kind == graph::PortKind::Image) continue;
        const InputEntry* e = find_input(inputs, port.name);
        if (!e) continue;
        if (const SharedMask* m = as_mask(e->value); m && image_out)
            return make_image_value(grey_from_mask(**m));
        return e->value;
    }
    return std::unexpected(EngineError::disabled_no_input(node_id));
}

NodeValue all_ones_like(const NodeValue& v) {
    if (const SharedMask* m = as_mask(v))
        return make_mask_value(unbudgeted_mask((*m)->width, (*m)->height, 1.0f));
    const SharedImage& img = *as_image(v);
    return make_image_value(RgbaImage::filled(img->width, img->height, {1.0f, 1.0f, 1.0f, 1.0f}));
}

}  // namespace

std::string mask_size_note(std::string_view node_id, std::uint64_t mask_w, std::uint64_t mask_h,
                           std::uint64_t in_w, std::uint64_t in_h) {
    return fmt::format(
        "Mask into {} is {} by {} on a {} by {} frame; the mask cannot be placed, so the node "
        "applies nowhere",
        node_id, mask_w, mask_h, in_w, in_h);
}

OpResult apply_node_mask(std::string_view node_id, const graph::Node& node_in,
                         GatheredInputs inputs, bool depth_measured, const SourceTable& sources,
                         std::span<const OpRow> extra_ops) {
    if (!node_in.enabled) return pass_disabled(node_id, node_in, inputs);

    if (takes_planted_raster(node_in.type_id)) {
        if (const RegisteredSource* s = find_source(sources, planted_raster_key(node_in)))
            inputs.push_back({"raster", NodeValue{std::in_place_index<0>, s->image}});
    } else if (takes_normal_map(node_in.type_id)) {
        if (const RegisteredSource* s = find_source(sources, source_port_key(node_id, "normal")))
            inputs.push_back({"normal", NodeValue{std::in_place_index<0>, s->image}});
    }

    std::optional<graph::Node> copy;
    if (depth_measured) {
        copy = node_in;
        copy->enabled = true;
        copy->params.insert_or_assign("depth_measured", graph::ParamValue::Number(1.0));
    }
    const graph::Node& node = copy ? *copy : node_in;

    apply_mask_weight(node, inputs);
    OpResult result = dispatch_op(node, inputs, extra_ops);
    if (!result) return result;
    NodeValue out = std::move(*result);

    if (mask_off_set(node.params)) out = all_ones_like(out);

    if (!node.input_port("mask")) return out;
    const InputEntry* m_entry = find_input(inputs, "mask");
    const InputEntry* i_entry = find_input(inputs, "in");
    const SharedMask* M = m_entry ? as_mask(m_entry->value) : nullptr;
    const SharedImage* I = i_entry ? as_image(i_entry->value) : nullptr;
    if (!M || !I) return out;
    const MaskPlane& mask = **M;
    const RgbaImage& in = **I;
    if (mask.width != in.width || mask.height != in.height) {
        add_render_note(mask_size_note(node.id, mask.width, mask.height, in.width, in.height));
        return NodeValue{std::in_place_index<0>, *I};
    }
    const SharedImage* O = as_image(out);
    if (!O) return out;
    if ((*O)->width != mask.width || (*O)->height != mask.height) return out;
    return make_image_value(mix_by_mask(in, **O, mask));
}

void apply_mask_weight(const graph::Node& node, GatheredInputs& inputs) {
    const auto weight = usable_mask_weight(node.params);
    if (!weight) return;
    const float h = *weight < 0.0 ? 0.0f : static_cast<float>(*weight);
    if (inputs.empty()) return;

    if (InputEntry* e = find_input(inputs, "mask")) {
        if (const SharedMask* m = as_mask(e->value)) {
            MaskPlane copy = (*m)->clone();
            float* v = copy.data.data();
            const std::uint64_t w = copy.width;
            parallel_rows(copy.height, 8, [&](std::uint64_t y0, std::uint64_t y1) {
                for (std::uint64_t i = y0 * w; i < y1 * w; ++i) v[i] = clamp01(v[i]) * h;
            });
            e->value = make_mask_value(std::move(copy));
        } else {
            RgbaImage copy = (*as_image(e->value))->clone();
            float* v = copy.data.data();
            const std::uint64_t w = copy.width;
            parallel_rows(copy.height, 8, [&](std::uint64_t y0, std::uint64_t y1) {
                for (std::uint64_t i = y0 * w; i < y1 * w; ++i) {
                    v[i * 4 + 0] *= h;
                    v[i * 4 + 1] *= h;
                    v[i * 4 + 2] *= h;
                }
            });
            e->value = make_image_value(std::move(copy));
        }
        return;
    }
    if (!node.input_port("mask")) return;
    const InputEntry* base = nullptr;
    for (const auto& e : inputs)
        if (e.name == "base" || e.name == "in") {
            base = &e;
            break;
        }
    if (!base) return;
    const SharedImage* img = as_image(base->value);
    if (!img) return;
    MaskPlane plane = unbudgeted_mask((*img)->width, (*img)->height, h);
    inputs.push_back({"mask", make_mask_value(std::move(plane))});
}

// Bool true, or a Number other than 0 (NaN counts as set).
bool mask_off_set(const graph::ParamMap& params) {
    auto it = params.find("mask_off");
    if (it == params.end()) return false;
    if (const bool* b = it->second.as_bool()) return *b;
    if (const double* n = it->second.as_number()) return *n != 0.0;
    return false;
}

// A finite Number below 1, or none.
std::optional<double> usable_mask_weight(const graph::ParamMap& params) {
    auto it = params.find("mask_weight");
    if (it == params.end()) return std::nullopt;
    const double* n = it->second.as_number();
    if (!n || !std::isfinite(*n) || *n >= 1.0) return std::nullopt;
    return *n;
}

std::string source_port_key(std::string_view node_id, std::string_view port) {
    std::string key;
    key.reserve(node_id.size() + 1 + port.size());
    key.append(node_id).append("@").append(port);
    return key;
}

NodeValue source_port_mask(std::string_view node_id, std::string_view port,
                           const SourceTable& sources) {
    const RegisteredSource* s = find_source(sources, source_port_key(node_id, port));
    if (!s || !s->image) return make_mask_value(MaskPlane::create(0, 0));
    const RgbaImage& img = *s->image;
    MaskPlane plane = unbudgeted_mask(img.width, img.height, 0.0f);
    const float* src = img.data.data();
    float* dst = plane.data.data();
    const std::uint64_t w = img.width;
    parallel_rows(img.height, 8, [&](std::uint64_t y0, std::uint64_t y1) {
        for (std::uint64_t i = y0 * w; i < y1 * w; ++i) dst[i] = clamp01(src[i * 4]);
    });
    return make_mask_value(std::move(plane));
}

std::optional<ExportMask> node_export_mask(const graph::Node& node, const GatheredInputs& inputs) {
    if (!node.input_port("mask")) return std::nullopt;
    GatheredInputs copy = inputs;
    apply_mask_weight(node, copy);
    const InputEntry* in = find_input(copy, "in");
    const SharedImage* img = in ? as_image(in->value) : nullptr;
    if (!img) return std::nullopt;
    const std::uint64_t w = (*img)->width;
    const std::uint64_t h = (*img)->height;
    const auto weight = [&]() -> float {
        auto it = node.params.find("mask_weight");
        if (it != node.params.end())
            if (const double* n = it->second.as_number(); n && std::isfinite(*n))
                return clamp01(static_cast<float>(*n));
        return 1.0f;
    }();
    ExportMask out{{}, w, h};
    const std::size_t count = static_cast<std::size_t>(w * h);
    const InputEntry* m = find_input(copy, "mask");
    if (!m) {
        out.values.assign(count, 1.0f);
    } else if (const SharedMask* plane = as_mask(m->value)) {
        if ((*plane)->width == w && (*plane)->height == h)
            out.values.assign((*plane)->data.begin(), (*plane)->data.end());
        else
            out.values.assign(count, 0.0f);
    } else {
        out.values.assign(count, weight);
    }
    return out;
}

}  // namespace tervix::engine
