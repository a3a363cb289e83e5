/*
 * Turns a graph into one table row per node (size, role, input edges) and cuts row ranges out of
 * finished values. plan_bands takes its order from upstream_nodes, which lists producers before
 * their readers, so plan_node can settle each node in a single forward pass from the sizes and
 * roles already stored for its inputs. correct_roles then changes producers whose readers need
 * them whole, something the forward pass cannot know, and mark_carried_and_wide runs last because
 * it depends on the final Halo roles. The passes share one BandPlan whose tables are sized before
 * the first node is planned.
 */
#include "engine/band_plan.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/band_state.h"
#include "engine/cache_key.h"
#include "engine/crop_geometry.h"
#include "engine/node_mask.h"
#include "engine/numeric.h"
#include "engine/op_context.h"
#include "engine/op_table.h"
#include "engine/parallel.h"

namespace tervix::engine {

namespace {}  // namespace

CropMap crop_map_of(const graph::ParamMap& params, std::uint64_t w, std::uint64_t h) {
    CropMap c;
    c.turns = read_quarter_turns(params);
    const Flips flips = read_flips(params);
    c.flip_h = flips.h ? 1 : 0;
    c.flip_v = flips.v ? 1 : 0;
    c.in_w = w;
    c.in_h = h;
    const bool odd = c.turns % 2 == 1;
    c.rot_w = odd ? h : w;
    c.rot_h = odd ? w : h;
    c.angle = number_param_or(params, "angle", 0.0) * kRadiansPerDegree;
    c.aspect = number_param_or(params, "aspect", 0.0) / 100.0f;
    const CropRect crop = clamp_crop(crop_param_rect(params));
    c.crop_x = crop.x;
    c.crop_y = crop.y;
    c.crop_w = crop.w;
    c.crop_h = crop.h;
    c.out_w = crop_side_pixels(c.crop_w, c.rot_w);
    c.out_h = crop_side_pixels(c.crop_h, c.rot_h);
    // Holding the size inside the turned frame matters to crop_row_map, which slides the rectangle
    // up until it ends at rot_h at the latest; a size rounded beyond the frame would leave no such
    // position. A rotated or stretched crop is resampled and its rows clamped there instead.
    if (c.angle == 0.0f && c.aspect == 0.0f) {
        c.out_w = std::min(c.out_w, c.rot_w);
        c.out_h = std::min(c.out_h, c.rot_h);
    }
    return c;
}

// Turns and flips do not count here, so a plain quarter turn is an identity crop too; that is why
// the size functions below answer with rot_w and rot_h rather than with the input's sides.
bool is_identity_crop(const CropMap& c) {
    return c.angle == 0.0f && c.aspect == 0.0f && c.crop_x == 0.0f && c.crop_y == 0.0f &&
           c.crop_w == 1.0f && c.crop_h == 1.0f;
}

std::uint64_t crop_output_width(const CropMap& c) {
    return is_identity_crop(c) ? c.rot_w : c.out_w;
}

std::uint64_t crop_output_height(const CropMap& c) {
    return is_identity_crop(c) ? c.rot_h : c.out_h;
}

namespace {

bool has_image_output(const graph::Node& node) {
    for (const graph::PortSpec& p : node.outputs)
        if (p.kind == graph::PortKind::Image) return true;
    return false;
}

// A registered side image makes an operation read a whole-frame plane beside its band: a planted
// raster of an operation that reads it whole, the key light's normal map. The other operations
// that take a planted raster read the band's rows of it themselves.
bool reads_registered_plane(const graph::Node& node, const SourceTable& sources) {
    // A disabled node runs no operation, so a registered plane does not stop it from being banded.
    if (!node.enabled) return false;
    if (whole_with_planted_raster(node.type_id) && find_source(sources, planted_raster_key(node)))
        return true;
    return takes_normal_map(node.type_id) &&
           find_source(sources, source_port_key(node.id, "normal"));
}

// Context beyond the frame's own height adds no rows, and the cap keeps saturated row counts from
// spreading into later sums.
std::uint64_t height_capped(std::uint64_t rows, std::uint64_t height) {
    return std::min(rows, height);
}

// The plan under construction.
struct Planner {
    const graph::Graph& graph;
    const SourceTable& sources;
    const TextMap<NodeDims>& fixed_dims;
    const NodeIdSet& full_frame;
    BandPlan plan;
};

// Fills the tables of one node; an empty result means success. The nodes wired into it must have
// been planned before, because their dims and roles are read here.
std::optional<EngineError> plan_node(Planner& p, NodeIndex idx) {
    BandPlan& plan = p.plan;
    const std::string& id = plan.order[idx];
    const graph::Node* node = p.graph.node(id);
    if (!node) return EngineError::node_not_found(id);

    if (is_source_type(node->type_id)) {
        // The streamed registry is asked first, so a source registered both as a stream and as an
        // image is streamed.
        if (auto source = registered_source_lookup(id)) {
            const auto [w, h] = source->oriented_size();
            plan.dims[idx] = {w, h, 4};
            plan.roles[idx] = {BandRoleKind::Source};
        } else if (const RegisteredSource* s = find_source(p.sources, id); s && s->image) {
            plan.dims[idx] = {s->image->width, s->image->height, 4};
            plan.roles[idx] = {BandRoleKind::Full};
        } else {
            return EngineError::no_source(id);
        }
        return std::nullopt;
    }

    std::vector<InputEdge> edges;
    std::optional<NodeDims> primary;
    bool side_inputs = false;
    bool depth_edge = false;
    for (const graph::PortSpec& port : node->inputs) {
        const graph::Wire* wire = p.graph.wire_into(node->id, port.name);
        if (!wire) {
            if (port.optional) continue;
            return EngineError::input_not_connected(node->id, port.name);
        }
        if (is_evaluated_wire(p.graph, *wire)) {
            // The lookup cannot miss: upstream_nodes follows wires by the same is_evaluated_wire
            // test, so this producer is in the plan at a smaller index.
            const NodeIndex from = plan.index.at(wire->from_node);
            // The first evaluated wire sets the size until "in" or "base" replaces it. With ports
            // "mask" then "base", the mask's size is taken first and the base's size wins.
            if (!primary || port.name == "in" || port.name == "base") primary = plan.dims[from];
            if (port.name == "depth") depth_edge = true;
            edges.push_back({port.name, from});
        } else {
            // A wire that carries no evaluated value brings no band rows. It makes the node
            // ineligible for bands, and every branch below then ends in the role Full.
            side_inputs = true;
            if (port.name == "depth" && wire->from_port == "depth" &&
                takes_depth_link(node->type_id) && !node->params.contains("depth_roi_w"))
                plan.depth_links[idx].push_back({port.name, wire->from_node, wire->from_port});
        }
    }
    if (edges.empty()) {
        plan.dims[idx] = {1, 1, 4};
        plan.roles[idx] = {BandRoleKind::Full};
        return std::nullopt;
    }

    const NodeDims in = *primary;
    NodeDims dims = in;
    std::optional<CropMap> crop;
    // A disabled node, or one flagged kNoOutputBytes, keeps the size and channel count of its
    // primary input.
    if (node->enabled && !(op_traits(node->type_id) & kNoOutputBytes)) {
        dims.channels = has_image_output(*node) ? 4 : 1;
        if (op_traits(node->type_id) & kCropSize) {
            crop = crop_map_of(node->params, in.width, in.height);
            dims.width = crop_output_width(*crop);
            dims.height = crop_output_height(*crop);
        }
    }
    plan.dims[idx] = dims;

    bool same_size = true;
    for (const InputEdge& e : edges)
        if (plan.dims[e.from].width != in.width || plan.dims[e.from].height != in.height)
            same_size = false;
    // A band is one row range applied to all inputs alike, so it needs inputs of one size, each of
    // them delivered by an evaluated wire.
    const bool eligible = !side_inputs && same_size && !reads_registered_plane(*node, p.sources);

    const auto halo_or_full = [&]() -> BandRole {
        const auto rows = op_band_requirement(*node, in.width, in.height);
        if (!rows) return {BandRoleKind::Full};
        // An operation that carries its rows above from band to band must not be handed them
        // again, so only the rows below are requested.
        const std::uint64_t above = carries_rows_above(node->type_id) ? 0 : rows->above;
        return {BandRoleKind::Halo, height_capped(above, dims.height),
                height_capped(rows->below, dims.height)};
    };
    // The last rule: role by eligibility, crop and the operation's context rows.
    const auto by_requirement = [&]() -> BandRole {
        if (!eligible) return {BandRoleKind::Full};
        // The Crop role handles 4-channel input only; a crop of a mask is rendered whole.
        if (crop) return {in.channels == 4 ? BandRoleKind::Crop : BandRoleKind::Full};
        return halo_or_full();
    };

    BandRole role;
    // The order of these branches matters: warps and placed blends are recognised before the
    // general rule, which would otherwise make them Full when their context rule has no answer.
    if (!node->enabled) {
        const bool whole = whole_with_depth_edge(node->type_id) && depth_edge;
        role = eligible && !whole ? halo_or_full() : BandRole{BandRoleKind::Full};
    } else if (is_band_warp(*node) && edges.size() == 1 && edges[0].port == "in" &&
               (plan.is(edges[0].from, BandRoleKind::Full) ||
                plan.is(edges[0].from, BandRoleKind::Source)) &&
               !(number_param_or(node->params, "mask_weight", 1.0) < 1.0f)) {
        role = {eligible ? BandRoleKind::WarpOfFull : BandRoleKind::Full};
    } else if (places_layers(node->type_id) && !side_inputs &&
               std::ranges::any_of(edges, [](const InputEdge& e) { return e.port == "base"; }) &&
               !(same_size && op_band_requirement(*node, in.width, in.height))) {
        // Reached when the inputs differ in size or the blend's context rule wants the whole
        // frame. blend_is_placed then decides from the sizes of the edges whether the layers can
        // still be placed band by band.
        std::vector<PlacedEdge> placed;
        for (const InputEdge& e : edges) placed.push_back({e.port, plan.dims[e.from]});
        role = blend_is_placed(*node, placed, dims.width, dims.height)
                   ? BandRole{BandRoleKind::PlacedBlend}
                   : by_requirement();
    } else if (whole_with_depth_edge(node->type_id) && depth_edge) {
        role = {BandRoleKind::Full};
    } else {
        role = by_requirement();
    }

    // The caller's wishes come last and override the computed role. A fixed size also replaces the
    // computed one, and the readers planned later take their own size from it.
    if (auto fixed = p.fixed_dims.find(id); fixed != p.fixed_dims.end()) {
        plan.dims[idx] = fixed->second;
        role = {BandRoleKind::Full};
    } else if (p.full_frame.contains(id)) {
        role = {BandRoleKind::Full};
    }
    plan.roles[idx] = role;
    plan.crops[idx] = crop;
    plan.inputs[idx] = std::move(edges);
    return std::nullopt;
}

void make_full(BandPlan& plan, NodeIndex n) {
    plan.roles[n] = {BandRoleKind::Full};
}

// The three corrections after all nodes, in this order.
void correct_roles(BandPlan& plan) {
    // The probe range 0 to 1 is arbitrary: crop_row_map refuses on odd quarter turns alone,
    // whatever the rows. Output rows then run along input columns, so the crop's input has to be
    // whole.
    for (NodeIndex n = 0; n < plan.size(); ++n)
        if (plan.is(n, BandRoleKind::Crop) && !plan.inputs[n].empty() && plan.crops[n] &&
            !crop_row_map(*plan.crops[n], 0, 1))
            make_full(plan, plan.inputs[n].front().from);
    // A warp that the first loop has just turned Full is passed over here, so its source keeps
    // streaming.
    for (NodeIndex n = 0; n < plan.size(); ++n)
        if (plan.is(n, BandRoleKind::WarpOfFull))
            for (const InputEdge& e : plan.inputs[n])
                if (plan.is(e.from, BandRoleKind::Source)) make_full(plan, e.from);
    // Layers are placed anywhere over the base, so only the base may arrive in bands.
    for (NodeIndex n = 0; n < plan.size(); ++n)
        if (plan.is(n, BandRoleKind::PlacedBlend))
            for (const InputEdge& e : plan.inputs[n])
                if (e.port != "base") make_full(plan, e.from);
}

void mark_carried_and_wide(const graph::Graph& graph, BandPlan& plan) {
    for (NodeIndex n = 0; n < plan.size(); ++n) {
        if (!plan.is(n, BandRoleKind::Halo)) continue;
        const graph::Node* node = graph.node(plan.order[n]);
        if (!node || !node->enabled) continue;
        plan.carried[n] = carried_state_width(node->type_id) != 0 ? 1 : 0;
        if (wide_blur_count(*node) == 0) continue;
        if (prepass_needs_bytes(node->type_id)) {
            auto bytes = wide_blur_prepass_bytes(*node, plan.dims[n].width, plan.dims[n].height);
            // Zero bytes means that no blur of the node is wide enough for a prepass. A failed
            // size computation is not zero, so such a node is still marked.
            if (bytes && *bytes == 0) continue;
        }
        plan.wide_blurs[n] = 1;
    }
}

}  // namespace

std::optional<NodeIndex> BandPlan::find(std::string_view id) const {
    auto it = index.find(id);
    if (it == index.end()) return std::nullopt;
    return it->second;
}

std::expected<std::vector<std::string>, EngineError> upstream_nodes(
    const graph::Graph& graph, std::span<const std::string> outputs) {
    std::vector<std::string> list;
    // A node is marked on entry, not when listed, so a shared producer is walked once and the walk
    // ends even on a loop of wires.
    TextMap<bool> visited;
    // A frame of the walk: a node and the next of its input ports to follow.
    struct Frame {
        const graph::Node* node;
        std::size_t next_port;
    };
    std::vector<Frame> stack;
    const auto enter = [&](std::string_view id) -> std::optional<EngineError> {
        if (visited.contains(id)) return std::nullopt;
        visited.emplace(std::string(id), true);
        const graph::Node* node = graph.node(id);
        if (!node) return EngineError::node_not_found(id);
        stack.push_back({node, 0});
        return std::nullopt;
    };
    for (const std::string& out : outputs) {
        if (auto e = enter(out)) return std::unexpected(std::move(*e));
        while (!stack.empty()) {
            Frame& top = stack.back();
            if (top.next_port == top.node->inputs.size()) {
                list.push_back(top.node->id);
                stack.pop_back();
                continue;
            }
            // The port counter moves on before enter is called, because enter may grow the stack
            // and leave `top` dangling; nothing uses `top` after that call.
            const graph::PortSpec& port = top.node->inputs[top.next_port++];
            const graph::Wire* wire = graph.wire_into(top.node->id, port.name);
            if (!wire || !is_evaluated_wire(graph, *wire)) continue;
            if (auto e = enter(wire->from_node)) return std::unexpected(std::move(*e));
        }
    }
    return list;
}

// A null node or one without facts answers false. Only evaluated mask wires appear in plan.inputs,
// but a mask on any other wire has already made the node Full.
bool answers_kept_rows(const BandPlan& plan, NodeIndex n, const graph::Node* node) {
    const OpFacts* facts = node ? find_op_facts(node->type_id) : nullptr;
    if (!facts || !(facts->band.flags & kMakesKeptRows)) return false;
    for (const InputEdge& e : plan.inputs[n])
        if (e.port == "mask") return false;
    return true;
}

std::expected<BandPlan, EngineError> plan_bands(const graph::Graph& graph,
                                                std::span<const std::string> outputs,
                                                const SourceTable& sources,
                                                const TextMap<NodeDims>& fixed_dims,
                                                const NodeIdSet& full_frame) {
    auto order = upstream_nodes(graph, outputs);
    if (!order) return std::unexpected(std::move(order.error()));
    Planner p{graph, sources, fixed_dims, full_frame, {}};
    BandPlan& plan = p.plan;
    plan.order = std::move(*order);
    const std::size_t n = plan.order.size();
    plan.index.reserve(n);
    for (NodeIndex i = 0; i < n; ++i) plan.index.emplace(plan.order[i], i);
    plan.dims.resize(n);
    plan.roles.resize(n);
    plan.inputs.resize(n);
    plan.crops.resize(n);
    plan.carried.assign(n, 0);
    plan.wide_blurs.assign(n, 0);
    plan.depth_links.resize(n);

    for (NodeIndex i = 0; i < n; ++i)
        if (auto e = plan_node(p, i)) return std::unexpected(std::move(*e));
    correct_roles(plan);
    mark_carried_and_wide(graph, plan);
    // `plan` is a reference into the Planner, so without the move the whole plan would be copied.
    return std::move(plan);
}

std::expected<NodeDims, EngineError> banded_plan(const graph::Graph& graph, std::string_view output,
                                                 const SourceTable& sources) {
    const std::string outputs[] = {std::string(output)};
    auto plan = plan_bands(graph, outputs, sources, {}, {});
    if (!plan) return std::unexpected(std::move(plan.error()));
    // The lookup always succeeds, since upstream_nodes lists the output itself whenever it returns
    // a list.
    return plan->dims[*plan->find(output)];
}

std::uint64_t value_channels(const NodeValue& value) {
    return as_image(value) ? 4 : 1;
}

void copy_band_floats(const float* from, float* to, std::uint64_t count) {
    // 65,536 floats are 262,144 bytes per piece. Pieces are cut by float count, not by image row,
    // so one very wide row is shared out as well.
    constexpr std::uint64_t kPiece = std::uint64_t{1} << 16;
    parallel_rows(count, kPiece, [&](std::uint64_t i0, std::uint64_t i1) {
        std::memcpy(to + i0, from + i0, (i1 - i0) * sizeof(float));
    });
}

std::optional<NodeValue> slice_value_rows(const NodeValue& value, std::uint64_t base,
                                          std::uint64_t first, std::uint64_t end) {
    const std::uint64_t height = value_height(value);
    // The order of the tests keeps the unsigned subtractions from wrapping. With base 100 and 50
    // rows, the range 110 to 120 passes and gives skip 10 and rows 10; 140 to 160 is refused
    // because 60 exceeds 50.
    if (first < base || end < first || end - base > height) return std::nullopt;
    if (first == base && end - base == height) return value;
    const std::uint64_t w = value_width(value);
    const std::uint64_t rows = end - first;
    const std::uint64_t skip = first - base;
    if (const SharedImage* img = as_image(value)) {
        RgbaImage out = RgbaImage::create_uninit(w, rows);
        // An empty range at the very end of the value is allowed, and its skip equals the height,
        // so row(skip) must not be asked for then.
        if (rows != 0 && w != 0) copy_band_floats((*img)->row(skip), out.data.data(), rows * w * 4);
        return make_image_value(std::move(out));
    }
    const SharedMask& mask = *as_mask(value);
    MaskPlane out = MaskPlane::create_uninit(w, rows);
    if (rows != 0 && w != 0) copy_band_floats(mask->row(skip), out.data.data(), rows * w);
    return make_mask_value(std::move(out));
}

}  // namespace tervix::engine
