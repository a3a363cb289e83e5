#include "app/lib/export/export_layers.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

#include "app/lib/export/export_naming.h"
#include "app/lib/graph/engine_graph.h"
#include "app/lib/graph/finish_layers.h"
#include "app/lib/graph/planes.h"
#include "app/lib/graph/ui_graph.h"
#include "app/lib/preview/export_frames.h"
#include "app/lib/stacks/stack_lists.h"
#include "engine/band_plan.h"
#include "engine/executor.h"
#include "engine/memory.h"
#include "engine/node_mask.h"
#include "engine/ops/blend.h"
#include "engine/parallel.h"
#include "engine/placement.h"
#include "vision/prepare.h"

namespace tervix::app {

namespace {

constexpr std::string_view kLayersOutputType = "tervix.output";
constexpr std::string_view kLayersExportLayerType = "tervix.export_layer";
constexpr std::string_view kFinishMaskPrefix = "finishmask:";
constexpr std::string_view kLayerMaskPrefix = "layermask:";
constexpr std::string_view kFinishPrefix = "finish:";

// What an Export Layer node's "source" text asks for.
enum class LayerSource { Wires, FinishMask, LayerMask, Finish };
struct LayerReference {
    LayerSource kind = LayerSource::Wires;
    std::string node;
};

LayerReference layer_reference(const UiNode& node) {
    const json::JsonValue* value = ui_param(node.params, "source");
    const std::string* text = value != nullptr ? value->if_string() : nullptr;
    if (text == nullptr) return {};
    const std::string_view source = *text;
    for (const auto& [prefix, kind] : {std::pair{kFinishMaskPrefix, LayerSource::FinishMask},
                                       std::pair{kLayerMaskPrefix, LayerSource::LayerMask},
                                       std::pair{kFinishPrefix, LayerSource::Finish}}) {
        if (source.starts_with(prefix)) {
            return {kind, std::string(source.substr(prefix.size()))};
        }
    }
    return {};
}

// The first Output node and whether its "alpha" port is wired.
struct OutputAlpha {
    const UiNode* node = nullptr;
    bool wired = false;
};
OutputAlpha output_alpha(const UiGraphWire& ui) {
    OutputAlpha out;
    for (const UiNode& node : ui.nodes) {
        if (node.type == kLayersOutputType) {
            out.node = &node;
            break;
        }
    }
    if (out.node == nullptr) return out;
    for (const UiConnection& wire : ui.connections) {
        if (wire.to_node() == out.node->id && wire.to_port() == "alpha") {
            out.wired = true;
            break;
        }
    }
    return out;
}

// The wire carrying a plain layer's content: into "mask", else into "image".
const graph::Wire* content_wire(const graph::Graph& graph, std::string_view node) {
    if (const graph::Wire* mask = graph.wire_into(node, "mask")) return mask;
    return graph.wire_into(node, "image");
}

// Whether the node would give a layer: a referenced node that exists, else a wired content.
bool layer_has_content(const graph::Graph& graph, const UiNode& node) {
    const LayerReference ref = layer_reference(node);
    if (ref.kind == LayerSource::FinishMask || ref.kind == LayerSource::LayerMask) {
        return graph.node(ref.node) != nullptr;
    }
    return content_wire(graph, node.id) != nullptr;
}

std::string part_param(const UiNode& node) {
    const json::JsonValue* value = ui_param(node.params, "part");
    const std::string* text = value != nullptr ? value->if_string() : nullptr;
    return text != nullptr ? *text : std::string("rgb");
}

void append_target(std::vector<std::string>& targets, const graph::Graph& graph,
                   const graph::Wire* wire) {
    if (wire == nullptr || !wire_leaves_rendered_output(graph, *wire)) return;
    if (std::find(targets.begin(), targets.end(), wire->from_node) == targets.end()) {
        targets.push_back(wire->from_node);
    }
}

// The nodes whose values the alpha and the layers read directly, without repeats, the alpha's
// first; the picture's node is put in front by the caller.
std::vector<std::string> prerender_targets(const graph::Graph& graph, const OutputAlpha& alpha,
                                           bool take_alpha,
                                           std::span<const UiNode* const> layer_nodes) {
    std::vector<std::string> targets;
    if (take_alpha) append_target(targets, graph, graph.wire_into(alpha.node->id, "alpha"));
    for (const UiNode* node : layer_nodes) {
        const LayerReference ref = layer_reference(*node);
        if (ref.kind == LayerSource::FinishMask) {
            for (const char* port : {"base", "blend", "clip", "mask"}) {
                append_target(targets, graph, graph.wire_into(ref.node, port));
            }
            continue;
        }
        if (ref.kind == LayerSource::LayerMask) {
            for (const char* port : {"in", "mask"}) {
                append_target(targets, graph, graph.wire_into(ref.node, port));
            }
            continue;
        }
        append_target(targets, graph, content_wire(graph, node->id));
        append_target(targets, graph, graph.wire_into(node->id, "alpha"));
        if (ref.kind == LayerSource::Finish) {
            for (const char* port : {"base", "mask", "clip"}) {
                append_target(targets, graph, graph.wire_into(ref.node, port));
            }
        }
    }
    return targets;
}

// The values the later steps read, rendered in banded passes (one per output height); what the
// planner refuses or a pass declines is left to the executor.
std::expected<engine::TextMap<engine::NodeValue>, std::string> prerender(
    const graph::Graph& graph, const engine::SourceTable& sources,
    std::span<const std::string> targets) {
    std::vector<std::vector<FrameTarget>> groups;
    for (const std::string& id : targets) {
        auto dims = engine::banded_plan(graph, id, sources);
        if (!dims || dims->width == 0 || dims->height == 0) continue;
        const FrameTarget target{id, dims->width, dims->height, dims->channels};
        auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& members) {
            return members.front().height == target.height;
        });
        if (group == groups.end()) {
            groups.push_back({target});
        } else {
            group->push_back(target);
        }
    }
    engine::TextMap<engine::NodeValue> table;
    for (const auto& group : groups) {
        auto frames = render_export_frames(graph, group, sources);
        if (!frames) return std::unexpected(std::move(frames.error()));
        if (!*frames) continue;
        for (auto& [id, value] : **frames) table.insert_or_assign(id, std::move(value));
    }
    return table;
}

// What evaluate_layer_wire reads from.
struct LayerRenderContext {
    const graph::Graph& graph;
    const engine::SourceTable& sources;
    const engine::TextMap<engine::NodeValue>& prerendered;
    engine::Executor& executor;
};

std::expected<engine::NodeValue, std::string> evaluate_layer_wire(LayerRenderContext& context,
                                                                  const graph::Wire& wire) {
    if (wire_leaves_rendered_output(context.graph, wire)) {
        if (auto found = context.prerendered.find(wire.from_node);
            found != context.prerendered.end()) {
            return found->second;
        }
    }
    auto rendered = engine::render_node_output(context.executor, context.graph,
                                               {wire.from_node, wire.from_port}, context.sources);
    if (!rendered) return std::unexpected(rendered.error().message());
    return std::move(rendered->value);
}

// The wired inputs of a node among `ports`, evaluated in that order.
std::expected<engine::GatheredInputs, std::string> gather_ports(
    LayerRenderContext& context, std::string_view node,
    std::initializer_list<std::string_view> ports) {
    engine::GatheredInputs inputs;
    for (std::string_view port : ports) {
        const graph::Wire* wire = context.graph.wire_into(node, port);
        if (wire == nullptr) continue;
        auto value = evaluate_layer_wire(context, *wire);
        if (!value) return std::unexpected(std::move(value.error()));
        inputs.push_back(engine::InputEntry{std::string(port), std::move(*value)});
    }
    return inputs;
}

std::vector<float> alpha_channel_plane(const engine::RgbaImage& image) {
    return take_alpha(image.values(), 4);
}

// The plane of a value: a mask's values, an image's alpha channel.
std::vector<float> value_plane(const engine::NodeValue& value) {
    if (const auto* mask = engine::as_mask(value)) {
        return {(*mask)->data.data(), (*mask)->data.data() + (*mask)->data.size()};
    }
    return alpha_channel_plane(**engine::as_image(value));
}

engine::NodeValue mask_value(std::vector<float> values, std::uint64_t width, std::uint64_t height) {
    engine::MaskPlane mask = engine::MaskPlane::create(width, height);
    std::copy(values.begin(), values.end(), mask.data.data());
    return engine::make_mask_value(std::move(mask));
}

// The alpha a finishing layer gets from its blend node: the content's own alpha times the blend
// mask, the clip coverage and the opacity (the content placed first when the node places it).
std::expected<void, std::string> finish_layer_alpha(LayerRenderContext& context,
                                                    const FinishLayerSettings& settings,
                                                    bool enters_image, ExportLayer& layer) {
    const auto placement = placed_image_layer(context.graph, settings);
    const graph::Node* blend = context.graph.node(settings.node_id);
    if (placement && enters_image && engine::as_image(layer.value)) {
        if (const graph::Wire* base_wire = context.graph.wire_into(settings.node_id, "base")) {
            auto base = evaluate_layer_wire(context, *base_wire);
            if (!base) return std::unexpected(std::move(base.error()));
            if (const auto* base_image = engine::as_image(*base)) {
                layer.value =
                    engine::place_in_frame_whole(placement->params, *engine::as_image(layer.value),
                                                 (*base_image)->width, (*base_image)->height);
            }
        }
    }
    const auto* content = engine::as_image(layer.value);
    if (!enters_image || content == nullptr) return {};
    const std::uint64_t width = (*content)->width;
    const std::uint64_t height = (*content)->height;
    std::vector<float> alpha = alpha_channel_plane(**content);
    // The blend mask, unless the node has it baked into its content already.
    bool mask_baked = false;
    if (blend != nullptr) {
        if (const auto it = blend->params.find("mask_baked"); it != blend->params.end()) {
            if (const double* n = it->second.as_number()) mask_baked = *n != 0.0;
        }
    }
    const graph::Wire* mask_wire =
        mask_baked ? nullptr : context.graph.wire_into(settings.node_id, "mask");
    if (mask_wire != nullptr) {
        auto m = evaluate_layer_wire(context, *mask_wire);
        if (!m) return std::unexpected(std::move(m.error()));
        engine::NodeValue framed = *m;
        if (const auto* mask = engine::as_mask(*m)) {
            framed =
                engine::NodeValue{std::in_place_index<1>,
                                  engine::mask_for_frame(settings.node_id, *mask, width, height)};
        } else if (placement) {
            graph::ParamMap stretched = placement->params;
            stretched.insert_or_assign("fit", graph::ParamValue::Text("stretch"));
            framed = engine::NodeValue{
                std::in_place_index<0>,
                engine::place_in_frame_whole(stretched, *engine::as_image(*m), width, height)};
        }
        const std::uint64_t mw = engine::value_width(framed);
        const std::uint64_t mh = engine::value_height(framed);
        if (mw != 0 && mh != 0) {
            std::vector<float> plane = value_plane(framed);
            if (mw != width || mh != height) {
                plane = vision::resize_plane(plane, mw, mh, width, height);
            }
            const std::size_t count = std::min(alpha.size(), plane.size());
            for (std::size_t i = 0; i < count; ++i) {
                alpha[i] *= std::min(std::max(plane[i], 0.0f), 1.0f);
            }
        }
    }
    if (const graph::Wire* clip_wire = context.graph.wire_into(settings.node_id, "clip");
        clip_wire != nullptr && blend != nullptr) {
        auto clip = evaluate_layer_wire(context, *clip_wire);
        if (!clip) return std::unexpected(std::move(clip.error()));
        graph::Node full = *blend;
        full.params.insert_or_assign("opacity", graph::ParamValue::Number(100));
        engine::GatheredInputs inputs;
        inputs.push_back(
            engine::InputEntry{"base", engine::make_image_value(engine::RgbaImage::filled(
                                           width, height, {0.0f, 0.0f, 0.0f, 1.0f}))});
        inputs.push_back(engine::InputEntry{"clip", std::move(*clip)});
        auto coverage = engine::composite_over_base(full, inputs);
        if (!coverage) return std::unexpected(coverage.error().message());
        const std::size_t count = std::min(alpha.size(), coverage->data.size());
        for (std::size_t i = 0; i < count; ++i) alpha[i] *= coverage->data.data()[i];
    }
    const float factor = std::min(std::max(settings.opacity / 100.0f, 0.0f), 1.0f);
    if (factor < 1.0f) {
        for (float& a : alpha) a *= factor;
    }
    layer.alpha = mask_value(std::move(alpha), width, height);
    return {};
}

// The layer of one Export Layer node; none when it has no content.
std::expected<std::optional<ExportLayer>, std::string> layer_of_node(LayerRenderContext& context,
                                                                     const UiGraphWire& ui,
                                                                     const UiNode& node) {
    using Layer = std::optional<ExportLayer>;
    const LayerReference ref = layer_reference(node);
    if (ref.kind == LayerSource::FinishMask || ref.kind == LayerSource::LayerMask) {
        const graph::Node* referenced = context.graph.node(ref.node);
        if (referenced == nullptr) return Layer{};
        const bool finish = ref.kind == LayerSource::FinishMask;
        auto inputs = finish ? gather_ports(context, ref.node, {"base", "blend", "clip", "mask"})
                             : gather_ports(context, ref.node, {"in", "mask"});
        if (!inputs) return std::unexpected(std::move(inputs.error()));
        ExportLayer layer;
        layer.part = "alpha";
        if (finish) {
            auto plane = engine::composite_over_base(*referenced, *inputs);
            if (!plane) return std::unexpected(plane.error().message());
            layer.value = engine::make_mask_value(std::move(*plane));
        } else {
            auto plane = engine::node_export_mask(*referenced, *inputs);
            if (!plane) return Layer{};
            layer.value = mask_value(std::move(plane->values), plane->width, plane->height);
        }
        return Layer{std::move(layer)};
    }
    const graph::Wire* wire = content_wire(context.graph, node.id);
    if (wire == nullptr) return Layer{};
    auto content = evaluate_layer_wire(context, *wire);
    if (!content) return std::unexpected(std::move(content.error()));
    ExportLayer layer;
    layer.value = std::move(*content);
    layer.depth = wire->from_port == "depth";
    layer.part = part_param(node);
    const bool enters_image = wire->to_port == "image";
    if (ref.kind == LayerSource::Finish) {
        if (auto settings = finish_layer_settings(ui.nodes, node, ref.node)) {
            layer.style = LayerStyle{settings->mode, settings->group, settings->opacity};
            if (auto built = finish_layer_alpha(context, *settings, enters_image, layer); !built) {
                return std::unexpected(std::move(built.error()));
            }
        }
    }
    if (enters_image) {
        if (const graph::Wire* alpha = context.graph.wire_into(node.id, "alpha")) {
            auto value = evaluate_layer_wire(context, *alpha);
            if (!value) return std::unexpected(std::move(value.error()));
            layer.alpha = std::move(*value);
        }
    }
    return Layer{std::move(layer)};
}

std::vector<std::string> names_of(const std::vector<ExportLayer>& layers) {
    std::vector<std::string> names;
    names.reserve(layers.size());
    for (const ExportLayer& layer : layers) names.push_back(layer.name);
    return names;
}

}  // namespace

std::string stderr_warning_line(std::string_view level, std::string_view context,
                                std::string_view message) {
    return fmt::format("export {}: {}: {}", level, context, message);
}

WarningSink stderr_warning_sink(std::string context) {
    return [context = std::move(context)](std::string_view level, std::string_view message) {
        const std::string line = stderr_warning_line(level, context, message) + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
    };
}

bool wire_leaves_rendered_output(const graph::Graph& graph, const graph::Wire& wire) {
    if (wire.from_port == "out") return true;
    if (wire.from_port != "mask" && wire.from_port != "image") return false;
    const graph::Node* node = graph.node(wire.from_node);
    return node != nullptr && node->type_id == kLayersExportLayerType;
}

std::string layer_node_name(const UiNode& node) {
    return ui_node_label(node.id, node.params);
}

std::string unique_layer_name(std::span<const std::string> taken, const std::string& candidate,
                              const WarningSink& sink) {
    std::string name = candidate;
    std::uint32_t n = 2;
    while (std::find(taken.begin(), taken.end(), name) != taken.end()) {
        if (sink) {
            sink("warn", fmt::format("two Export Layer nodes named '{}'; the second writes as "
                                     "'{}-{}'",
                                     candidate, candidate, n));
        }
        name = fmt::format("{}-{}", candidate, n);
        ++n;
    }
    return name;
}

void set_picture_alpha(engine::RgbaImage& picture, const engine::NodeValue& value) {
    const std::uint64_t width = engine::value_width(value);
    const std::uint64_t height = engine::value_height(value);
    if (width == 0 || height == 0 || picture.width == 0 || picture.height == 0) return;
    std::vector<float> plane = value_plane(value);
    if (width != picture.width || height != picture.height) {
        plane = vision::resize_plane(plane, width, height, picture.width, picture.height);
    }
    float* data = picture.data.data();
    const std::size_t count = std::min<std::size_t>(plane.size(), picture.pixel_count());
    for (std::size_t i = 0; i < count; ++i) {
        const float a = plane[i];
        data[i * 4 + 3] = a > 0.0f ? std::min(a, 1.0f) : 0.0f;  // NaN gives 0
    }
}

const UiNode* find_smart_mask_node(const UiGraphWire& graph) {
    for (const UiNode& node : graph.nodes)
        if (node.type == "tervix.smart_mask") return &node;
    return nullptr;
}

engine::SharedImage find_node_entry(const engine::SourceTable& planted, std::string_view id) {
    const engine::RegisteredSource* entry = engine::find_source(planted, id);
    return entry != nullptr ? entry->image : nullptr;
}

void multiply_picture_alpha(engine::RgbaImage& picture, const engine::RgbaImage& mask) {
    if (mask.width == 0 || mask.height == 0 || picture.width == 0 || picture.height == 0) return;
    std::vector<float> plane(mask.pixel_count());
    const float* m = mask.data.data();
    for (std::size_t i = 0; i < plane.size(); ++i) plane[i] = m[i * 4];
    if (mask.width != picture.width || mask.height != picture.height) {
        plane = vision::resize_plane(plane, mask.width, mask.height, picture.width, picture.height);
    }
    float* data = picture.data.data();
    const std::uint64_t count = std::min<std::uint64_t>(plane.size(), picture.pixel_count());
    engine::parallel_rows(count, 1 << 14, [&](std::uint64_t begin, std::uint64_t end) {
        for (std::uint64_t i = begin; i < end; ++i) {
            const float a = plane[i];
            data[i * 4 + 3] *= a > 0.0f ? std::min(a, 1.0f) : 0.0f;  // NaN gives 0
        }
    });
}

engine::RgbaImage clone_shared_image(engine::SharedImage image) {
    engine::RgbaImage copy = image->clone();
    image.reset();
    return copy;
}

std::expected<AlphaAndLayers, std::string> export_alpha_and_layers(
    const UiGraphWire& graph, engine::SharedImage source, const engine::SourceTable& planted,
    const std::filesystem::path& output, std::string_view format, const WarningSink& sink) {
    const ExtensionCaps caps = extension_capabilities(export_file_extension(output, format));
    return collect_alpha_and_layers(graph, std::move(source), planted, caps.alpha, caps.layers,
                                    sink);
}

std::expected<AlphaAndLayers, std::string> collect_alpha_and_layers(
    const UiGraphWire& ui, engine::SharedImage source, const engine::SourceTable& planted,
    bool carries_alpha, bool carries_layers, const WarningSink& sink) {
    const auto warn = [&](std::string_view message) {
        if (sink) sink("warn", message);
    };
    // 1, 2. The Output node's alpha and the layer nodes.
    const OutputAlpha alpha = output_alpha(ui);
    std::vector<const UiNode*> layer_nodes = collect_enabled_export_layer_nodes(ui.nodes);
    // 3. A format without layers only learns which layers it would have written.
    std::vector<std::string> unwritten;
    if (!carries_layers && !layer_nodes.empty()) {
        auto graph = build_engine_graph(ui, graph::engine_node_registry());
        if (!graph) return std::unexpected(std::move(graph.error()));
        for (const UiNode* node : layer_nodes) {
            if (!layer_has_content(*graph, *node)) continue;
            unwritten.push_back(unique_layer_name(unwritten, layer_node_name(*node), sink));
        }
        layer_nodes.clear();
    }
    // 4, 5. What the format cannot carry.
    if (alpha.wired && !carries_alpha) {
        warn(
            "the Output node's alpha port is wired, but this format carries no alpha; exported "
            "opaque (alpha needs PNG, TIFF or EXR)");
    }
    for (const std::string& name : unwritten) {
        warn(fmt::format("layer '{}' needs TIFF or EXR; not written", name));
    }
    // 6. Nothing to do.
    const bool take_alpha = alpha.wired && carries_alpha;
    if (!take_alpha && layer_nodes.empty()) return AlphaAndLayers{};
    if (!source) return std::unexpected(std::string("an export photograph without pixels"));
    // 7. Memory for the renders below.
    auto bytes =
        engine::buffer_byte_size(source->width, source->height, 1, kExportLayerBytesPerPixel);
    if (!bytes) return std::unexpected(bytes.error().message());
    auto scope = engine::reserve_memory_scoped(*bytes, kExportLayerMemoryLabel);
    if (!scope) return std::unexpected(scope.error().message());
    // 8. The graph.
    auto resolved = resolve_export_layer_graph(ui, source, planted);
    source.reset();
    if (!resolved) return std::unexpected(std::move(resolved.error()));
    const graph::Graph& graph = resolved->graph;
    // 9. The picture and every value read directly, in banded passes.
    std::vector<std::string> targets = prerender_targets(graph, alpha, take_alpha, layer_nodes);
    const bool picture_added =
        std::find(targets.begin(), targets.end(), resolved->output) == targets.end();
    if (picture_added) targets.insert(targets.begin(), resolved->output);
    auto prerendered = prerender(graph, resolved->sources, targets);
    if (!prerendered) return std::unexpected(std::move(prerendered.error()));
    // 10. The picture: taken out when only it needed the output node, else shared.
    AlphaAndLayers result;
    if (auto found = prerendered->find(resolved->output); found != prerendered->end()) {
        if (const auto* image = engine::as_image(found->second)) result.picture = *image;
        if (picture_added) prerendered->erase(found);
    }
    // 11. What the passes did not render, through one executor.
    AlphaAndLayers* out = &result;
    {
        engine::Executor executor;
        LayerRenderContext context{graph, resolved->sources, *prerendered, executor};
        // 12. The alpha.
        if (take_alpha) {
            if (const graph::Wire* wire = graph.wire_into(alpha.node->id, "alpha")) {
                auto value = evaluate_layer_wire(context, *wire);
                if (!value) return std::unexpected(std::move(value.error()));
                out->alpha = std::move(*value);
            }
        }
        // 13. The layers, in node order.
        for (const UiNode* node : layer_nodes) {
            auto layer = layer_of_node(context, ui, *node);
            if (!layer) return std::unexpected(std::move(layer.error()));
            if (!*layer) continue;
            (*layer)->name = unique_layer_name(names_of(out->layers), layer_node_name(*node), sink);
            out->layers.push_back(std::move(**layer));
        }
    }
    return result;
}

}  // namespace tervix::app
