#include "app/lib/preview/node_cards.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "app/lib/frame/log_events.h"
#include "app/lib/frame/process_flags.h"
#include "app/lib/frame/slots.h"
#include "app/lib/graph/graph_arg.h"
#include "app/lib/library/library_frame.h"
#include "app/lib/library/session.h"
#include "app/lib/library/session_access.h"
#include "app/lib/library/session_caches.h"
#include "app/lib/library/thumbnail_lookup.h"
#include "app/lib/preview/catalog_nodes.h"
#include "app/lib/preview/depth_inputs.h"
#include "app/lib/preview/export_frames.h"
#include "app/lib/preview/file_layers.h"
#include "app/lib/preview/mask_rasters.h"
#include "app/lib/preview/preview_executor.h"
#include "app/lib/preview/preview_scale.h"
#include "app/lib/preview/preview_source.h"
#include "app/lib/preview/preview_views.h"
#include "app/lib/preview/source_identity.h"
#include "app/lib/preview/vision_inputs.h"
#include "engine/cache_key.h"
#include "engine/downscale.h"
#include "engine/executor.h"
#include "engine/memory.h"
#include "engine/parallel.h"
#include "graph/node.h"
#include "io/encode/jpeg_encode.h"

namespace tervix::app {
namespace {

using Clock = std::chrono::steady_clock;

constexpr ArgField<NodeThumbsArgs> kNodeThumbsFields[] = {
    arg_field<&NodeThumbsArgs::graph, &parse_graph_arg>("graph"),
    arg_field<&NodeThumbsArgs::image_id, &command_arg_string>("imageId"),
    arg_field<&NodeThumbsArgs::node_ids, &command_arg_string_list>("nodeIds"),
    optional_arg_field<&NodeThumbsArgs::edge, &command_arg_u64>("edge"),
    optional_arg_field<&NodeThumbsArgs::preview_edge, &command_arg_u64>("previewEdge"),
};

// UI node types that read the photograph's source.
constexpr std::string_view kCardSourceTypes[] = {"tervix.group", "tervix.image_source"};

std::uint64_t cards_whole_ms(Clock::duration elapsed) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

// The result the session's executor holds under the node's key, if any.
std::optional<engine::NodeValue> cached_card_value(const AppHooks& app, std::uint64_t key) {
    auto found =
        with_session(app, [&](Session& session) { return session.executor.cached_result(key); });
    if (!found) return std::nullopt;
    return std::move(*found);
}

// The node rendered on the session's executor, moved out of the session for the render and put
// back after it, with the gate held around both.
std::optional<engine::RenderedValue> render_card_value(const AppHooks& app, RenderGate& gate,
                                                       const graph::Graph& graph,
                                                       const std::string& id,
                                                       const SourceValueMap& sources) {
    RenderGate::Guard held = gate.lock_blocking();
    auto taken = take_session_executor(app);
    if (!taken) return std::nullopt;
    engine::Executor executor = std::move(*taken);
    executor.set_cancel_check({});
    executor.set_cache_limit(kPreviewExecutorCacheLimit);
    std::optional<engine::RenderedValue> value;
    try {
        if (auto rendered = engine::render_graph(executor, graph, id, sources))
            value = std::move(*rendered);
    } catch (const engine::MemoryError&) {
        value.reset();
    }
    put_back_session_executor(app, std::move(executor));
    return value;
}

// Cards already made, by the node result's key and the card edge, oldest first: a card asked
// again is neither fitted nor encoded again. The key covers the source's pixels and every
// parameter upstream, so an entry never stands for other pixels.
struct CardMemo {
    std::mutex mutex;
    std::deque<std::pair<std::pair<std::uint64_t, std::uint64_t>, std::string>> entries;
};

CardMemo& card_memo() {
    static CardMemo* memo = new CardMemo();
    return *memo;
}

std::optional<std::string> remembered_card(std::uint64_t key, std::uint64_t edge) {
    CardMemo& memo = card_memo();
    std::lock_guard lock(memo.mutex);
    for (const auto& [at, card] : memo.entries) {
        if (at == std::pair{key, edge}) return card;
    }
    return std::nullopt;
}

void remember_card(std::uint64_t key, std::uint64_t edge, const std::string& card) {
    CardMemo& memo = card_memo();
    std::lock_guard lock(memo.mutex);
    if (memo.entries.size() >= kRememberedCards) memo.entries.pop_front();
    memo.entries.emplace_back(std::pair{key, edge}, card);
}

}  // namespace

std::uint64_t card_edge(std::optional<std::uint64_t> edge) {
    return edge ? std::clamp(*edge, kMinCardEdge, kMaxCardEdge) : kDefaultCardEdge;
}

std::uint64_t card_source_edge(std::optional<std::uint64_t> preview_edge) {
    return preview_edge ? clamp_preview_edge(*preview_edge) : kDefaultPreviewEdge;
}

std::optional<std::string> node_value_card(const engine::NodeValue& value, std::uint64_t edge) {
    std::optional<engine::RgbaImage> grey;
    const engine::RgbaImage* picture = nullptr;
    if (const auto* mask = engine::as_mask(value); mask && *mask) {
        grey = mask_to_rgba(**mask);
        picture = &*grey;
    } else if (const auto* image = engine::as_image(value); image && *image) {
        picture = image->get();
    }
    if (picture == nullptr) return std::nullopt;
    auto jpeg = io::encode_jpeg(engine::fit_to_long_side(*picture, edge), kCardJpegQuality);
    if (!jpeg) return std::nullopt;
    return jpeg_data_url(*jpeg);
}

NodeCards render_node_cards(const AppHooks& app, std::span<const std::string> ids,
                            std::uint64_t edge, RenderGate& gate, const graph::Graph& graph,
                            const SourceValueMap& sources) {
    NodeCards out;
    // One memo serves every card of the call: the keys of shared upstream nodes are computed once.
    engine::KeyMemo memo;
    struct Pending {
        std::string_view id;
        std::uint64_t key;
        engine::NodeValue value;
    };
    std::vector<Pending> pending;
    std::set<std::string_view> served;
    for (const std::string& id : ids) {
        if (served.contains(id) || !graph.nodes().contains(id)) continue;
        const auto key = engine::node_cache_key(graph, id, sources, memo);
        std::optional<engine::NodeValue> value;
        if (key) {
            if (auto card = remembered_card(*key, edge)) {
                ++out.from_cache;
                served.insert(id);
                out.cards.emplace(id, std::move(*card));
                continue;
            }
            value = cached_card_value(app, *key);
        }
        std::uint64_t made_key = key.value_or(0);
        if (value) {
            ++out.from_cache;
        } else {
            auto rendered = render_card_value(app, gate, graph, id, sources);
            if (!rendered) continue;
            ++out.rendered;
            made_key = rendered->key;
            value = std::move(rendered->value);
        }
        served.insert(id);
        pending.push_back({id, made_key, std::move(*value)});
    }
    // The cards are fitted and encoded side by side, after the renders (and the gate) are done.
    std::vector<std::optional<std::string>> made(pending.size());
    engine::parallel_rows(pending.size(), 1, [&](std::uint64_t begin, std::uint64_t end) {
        for (std::uint64_t i = begin; i < end; ++i) {
            try {
                made[i] = node_value_card(pending[i].value, edge);
            } catch (const engine::MemoryError&) {
                // The node is left without a card.
            }
        }
    });
    for (std::size_t i = 0; i < pending.size(); ++i) {
        if (!made[i]) continue;
        remember_card(pending[i].key, edge, *made[i]);
        out.cards.emplace(std::string(pending[i].id), std::move(*made[i]));
    }
    return out;
}

namespace {

// A depth clamped to 0..1; NaN counts as the nearest point.
float clamped_depth(float depth) {
    return depth > 0.0f ? std::min(depth, 1.0f) : 0.0f;
}

// True when every depth (the first channel) of the plane lies in 0..1.
bool depths_in_unit_range(const engine::RgbaImage& plane) {
    const float* p = plane.data.data();
    for (std::uint64_t i = 0; i < plane.width * plane.height; ++i)
        if (!(p[i * 4] >= 0.0f && p[i * 4] <= 1.0f)) return false;
    return true;
}

}  // namespace

std::optional<std::string> depth_thumbnail_data_url(const engine::RgbaImage& plane,
                                                    std::uint64_t edge) {
    if (plane.width == 0 || plane.height == 0) return std::nullopt;
    // Each depth is clamped to 0..1 before the fit averages it into the card. The area filter
    // keeps an average of depths inside 0..1 there, so a plane whose depths all lie in that range
    // is fitted first and inverted after (the same card at a fraction of the work); any other
    // plane is clamped on a copy first, so that a depth past either end counts as that end.
    std::optional<engine::RgbaImage> clamped;
    if (!depths_in_unit_range(plane)) {
        clamped = plane.clone();
        float* q = clamped->data.data();
        for (std::uint64_t i = 0; i < plane.width * plane.height; ++i)
            q[i * 4] = clamped_depth(q[i * 4]);
    }
    engine::RgbaImage card = engine::fit_to_long_side(clamped ? *clamped : plane, edge);
    float* p = card.data.data();
    for (std::uint64_t i = 0; i < card.width * card.height; ++i) {
        const float shown = 1.0f - clamped_depth(p[i * 4]);
        p[i * 4] = shown;
        p[i * 4 + 1] = shown;
        p[i * 4 + 2] = shown;
        p[i * 4 + 3] = 1.0f;
    }
    auto jpeg = io::encode_jpeg(card, kCardJpegQuality);
    if (!jpeg) return std::nullopt;
    return jpeg_data_url(*jpeg);
}

DepthPlaneLookup session_depth_planes(const AppHooks& app, std::string image_id) {
    return [&app, image_id = std::move(image_id)](const std::string& key) -> engine::SharedImage {
        auto kept = session_raster(app, fmt::format("{}|{}", image_id, key));
        return kept ? kept->first : nullptr;
    };
}

std::map<std::string, std::string> add_depth_map_thumbs(std::span<const std::string> ids,
                                                        std::span<const UiNode> nodes,
                                                        const DepthPlaneLookup& planes,
                                                        std::uint64_t edge) {
    std::map<std::string, std::string> cards;
    for (const std::string& id : ids) {
        if (cards.contains(id)) continue;  // the same node, the same plane: the same card
        const auto node = std::ranges::find_if(nodes, [&](const UiNode& n) {
            return n.id == id && n.type == kDepthMapType;
        });
        if (node == nodes.end()) continue;
        const engine::SharedImage plane = planes(id + "@depth");
        if (!plane) continue;
        try {
            if (auto card = depth_thumbnail_data_url(*plane, edge))
                cards.emplace(id, std::move(*card));
        } catch (const engine::MemoryError&) {
            // Left to the command's other cards.
        }
    }
    return cards;
}

void merge_depth_cards(std::map<std::string, std::string>& cards,
                       std::map<std::string, std::string> depth) {
    for (auto& [id, card] : depth) cards.insert_or_assign(id, std::move(card));
}

std::vector<std::string> remaining_node_ids(std::span<const std::string> ids,
                                            const std::map<std::string, std::string>& cards) {
    std::vector<std::string> left;
    for (const std::string& id : ids) {
        if (!cards.contains(id)) left.push_back(id);
    }
    return left;
}

std::string node_cards_line(const NodeCards& cards, std::uint64_t depth, std::uint64_t ms) {
    return fmt::format("node cards: {} from the cache, {} rendered, {} depth, {} ms",
                       cards.from_cache, cards.rendered, depth, ms);
}

std::span<const ArgField<NodeThumbsArgs>> node_thumbs_arg_fields() {
    return kNodeThumbsFields;
}

std::expected<std::map<std::string, std::string>, std::string> node_thumbs_blocking(
    const AppHooks& app, const NodeThumbsArgs& args) {
    const std::uint64_t edge = card_edge(args.edge);
    const std::uint64_t source_edge = card_source_edge(args.preview_edge);
    const SourceDevelopOptions options = source_develop_options(args.graph);
    auto source = open_preview_source(app, args.image_id, options, source_edge);
    if (!source) return std::unexpected(std::move(source.error()));
    const graph::NodeRegistry& registry = graph::engine_node_registry();

    // The same planted fingerprint as the preview of this source, so that the preview's results
    // serve as cards and the other way round.
    const std::string identity = source_identity_key(app, args.image_id, options);
    const std::uint64_t fingerprint =
        render_source_fingerprint(identity, std::max((*source)->width, (*source)->height), false);
    SourceValueMap sources;
    for (const UiNode& node : args.graph.nodes) {
        if (std::ranges::find(kCardSourceTypes, node.type) != std::end(kCardSourceTypes))
            sources[node.id] = engine::RegisteredSource{*source, fingerprint, false};
    }
    // What the preview plants beside the photograph, planted and aligned as it does: File and
    // Catalog pictures, the vision nodes' rasters and depth maps.
    SourceScaleTable scales;
    try {
        auto prepared =
            plant_render_inputs(app, args.graph, args.image_id, sources,
                                PlantedInputs{false, (*source)->width, (*source)->height, false});
        if (!prepared) return std::unexpected(std::move(prepared.error()));
        scales = std::move(prepared->scales);
    } catch (const engine::MemoryError& refusal) {
        return std::unexpected(refusal.message());
    }
    auto graph =
        build_preview_graph(app, args.image_id, args.graph, registry, **source, false, scales);
    if (!graph) return std::unexpected(std::move(graph.error()));

    // Depth-map nodes whose plane the renders kept show that plane instead of their output.
    auto depth = add_depth_map_thumbs(args.node_ids, args.graph.nodes,
                                      session_depth_planes(app, args.image_id), edge);
    const std::vector<std::string> left = remaining_node_ids(args.node_ids, depth);
    const auto start = Clock::now();
    NodeCards cards = render_node_cards(app, left, edge, render_gate(), *graph, sources);
    if (debug_flag()) {
        emit_log(app, "debug",
                 node_cards_line(cards, depth.size(), cards_whole_ms(Clock::now() - start)));
    }
    merge_depth_cards(cards.cards, std::move(depth));
    return std::move(cards.cards);
}

std::string node_cards_json(const std::map<std::string, std::string>& cards) {
    std::string out = "{";
    for (const auto& [id, card] : cards) {
        if (out.size() > 1) out += ',';
        out += json::json_string_literal(id);
        out += ':';
        out += json::json_string_literal(card);
    }
    out += '}';
    return out;
}

std::expected<std::vector<std::uint8_t>, std::string> render_original_blocking(
    const AppHooks& app, const UiGraphWire& graph, const std::string& image_id,
    RenderGate::Guard gate) {
    const RenderGateSlotScope slot(std::move(gate));
    const auto start = Clock::now();
    const SourceDevelopOptions options = source_develop_options(UiGraphWire{});
    auto source = open_preview_source(app, image_id, options, kOriginalEdge);
    if (!source) return std::unexpected(std::move(source.error()));
    const double scale =
        render_scale(app, image_id, UiGraphWire{}, (*source)->width, (*source)->height);
    // The photograph without edits: its source read from the opened picture, nothing else planted
    // (no File or Catalog picture is loaded and no vision raster made for the before view).
    const UiGraphWire scaled = set_px_scale_params(graph, scale, {}, graph::engine_node_registry());
    auto rendered = render_export_image(scaled, *source, {});
    if (!rendered) return std::unexpected(std::move(rendered.error()));
    auto jpeg = encode_preview_jpeg(**rendered, kOriginalJpegQuality);
    if (!jpeg) return std::unexpected(std::move(jpeg.error()));
    PreviewRender record;
    record.mime = std::string(kJpegMime);
    record.image_id = image_id;
    record.backend = "cpu";
    record.ms = cards_whole_ms(Clock::now() - start);
    return write_preview_envelope(record, *jpeg);
}

CommandTask task_render_original(CallMessage message) {
    auto graph = RenderOriginalArgs::read<"graph">(message);
    if (!graph) co_return std::unexpected(std::move(graph.error()));
    auto id = RenderOriginalArgs::read<"imageId">(message);
    if (!id) co_return std::unexpected(std::move(id.error()));
    auto waiting = lock_render_gate();
    RenderGate::Guard gate = co_await std::move(waiting);
    auto body = [app = message.app, graph = std::move(*graph), id = std::move(*id),
                 gate = std::move(gate)]() mutable -> CommandResult {
        auto envelope = render_original_blocking(*app, graph, id, std::move(gate));
        if (!envelope) return std::unexpected(std::move(envelope.error()));
        return CommandValue::bytes(std::move(*envelope));
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

CommandTask task_node_thumbs(CallMessage message) {
    auto args = read_command_args(message, node_thumbs_arg_fields());
    if (!args) return queued_error(std::move(args.error()));
    return pool_command(
        std::move(message),
        [args = std::move(*args)](const AppHooks& app) { return node_thumbs_blocking(app, args); },
        &node_cards_json);
}

}  // namespace tervix::app
