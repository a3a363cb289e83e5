/*
 * Turns a preview request into an encoded picture. The request picks a source tier, the source and
 * the other inputs are planted under node ids, an engine graph is built over them, and the target
 * node is rendered together with the few nodes a view or overlay needs beside it. A 1:1 render
 * runs on an executor of its own, seeded from the session's region cache, and may work on a graph
 * rewritten to one region; other previews run on an executor leased from the session, so unchanged
 * nodes are reused. Planting must come before the graph is built, because it yields scales the
 * build takes. Views and overlays are then painted over the result in a fixed order, each starting
 * from the picture the last one left.
 */
#include "app/lib/preview/preview_executor.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <limits>
#include <memory>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "app/lib/catalog/model_folder.h"
#include "app/lib/frame/console_log.h"
#include "app/lib/frame/render_tokens.h"
#include "app/lib/graph/engine_graph.h"
#include "app/lib/graph/graph_walks.h"
#include "app/lib/library/folder_listing.h"
#include "app/lib/library/session_access.h"
#include "app/lib/library/session_caches.h"
#include "app/lib/preview/catalog_nodes.h"
#include "app/lib/preview/decoded_dimensions.h"
#include "app/lib/preview/depth_inputs.h"
#include "app/lib/preview/full_matte_input.h"
#include "app/lib/preview/gpu_tail.h"
#include "app/lib/preview/planted_geometry.h"
#include "app/lib/preview/preview_gpu.h"
#include "app/lib/preview/preview_graph.h"
#include "app/lib/preview/preview_log.h"
#include "app/lib/preview/preview_region.h"
#include "app/lib/preview/preview_scale.h"
#include "app/lib/preview/preview_source.h"
#include "app/lib/preview/preview_views.h"
#include "app/lib/preview/source_identity.h"
#include "app/lib/preview/vision_inputs.h"
#include "engine/cache_key.h"
#include "engine/downscale.h"
#include "engine/executor.h"
#include "engine/frame_pool.h"
#include "engine/memory.h"
#include "engine/op_table.h"
#include "graph/node.h"
#include "vision/prepare.h"

namespace tervix::app {
namespace {

using Clock = std::chrono::steady_clock;

// UI node types under which the photograph's decoded source is planted.
constexpr std::string_view kExecutorPlantedSourceTypes[] = {"tervix.group", "tervix.image_source"};

// Frames kept ready for the next preview.
constexpr std::size_t kPreparedPreviewFrames = 2;

constexpr std::string_view kExecutorInpaintType = "tervix.inpaint";
// Ids of the crops a region render splices in.
constexpr std::string_view kRegionCropPrefix = "__roi";

// The cast truncates: 1.9 ms is reported as 1, and anything under a millisecond as 0.
std::uint64_t preview_whole_ms(Clock::duration elapsed) {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

// An empty result means overflow. The two helpers below pass it on, so a whole size formula can be
// chained and tested once at its end.
std::optional<std::uint64_t> checked_mul(std::uint64_t a, std::uint64_t b) {
    std::uint64_t out = 0;
    if (__builtin_mul_overflow(a, b, &out)) return std::nullopt;
    return out;
}

// Takes optionals so that products can be added directly; one overflowed term empties the sum.
std::optional<std::uint64_t> checked_add(std::optional<std::uint64_t> a,
                                         std::optional<std::uint64_t> b) {
    std::uint64_t out = 0;
    if (!a || !b || __builtin_add_overflow(*a, *b, &out)) return std::nullopt;
    return out;
}

std::optional<std::uint64_t> checked_mul3(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
    const auto ab = checked_mul(a, b);
    return ab ? checked_mul(*ab, c) : std::nullopt;
}

bool type_listed(std::string_view type, std::span<const std::string_view> types) {
    return std::ranges::find(types, type) != types.end();
}

// The gesture tier's picture: from the session, else reduced from the preview source at D.
std::expected<SharedImage, std::string> gesture_source(const AppHooks& app,
                                                       std::string_view image_id,
                                                       const SourceDevelopOptions& options,
                                                       const PreviewTiers& tiers) {
    // Both edges are in the key because the picture is reduced in two steps: a fast picture made
    // from another decode size has other pixels even when its own size is the same.
    const std::string key = gesture_cache_key(photo_source_identity(app, image_id, options),
                                              tiers.decode_edge, tiers.fast_edge);
    // Lookup and store are two separate visits to the session, with the decode and the reduction
    // between them. Two renders that miss at the same time each make the picture.
    auto cached = with_session(app, [&](Session& session) {
        return cache_get_and_mark_used(preview_source_cache(session), key);
    });
    if (!cached) return std::unexpected(std::move(cached.error()));
    // The outer expected tells whether the session was reached, the inner optional whether the key
    // was found; an empty inner one is a plain miss.
    if (*cached) {
        debug_log(app, [&] {
            return fmt::format("decoded cache HIT fast@{} {}", tiers.fast_edge, image_id);
        });
        return std::move(**cached);
    }
    auto source = open_preview_source(app, image_id, options, tiers.decode_edge);
    if (!source) return std::unexpected(std::move(source.error()));
    const engine::RgbaImage& picture = **source;
    const auto bytes = gesture_reservation_bytes(picture.width, picture.height, tiers.fast_edge);
    if (!bytes) return std::unexpected(engine::MemoryError::too_large(kGestureTierLabel).message());
    SharedImage reduced;
    {
        // Held only for this block, so the reduction's working memory is no longer charged when
        // the session is visited for the store.
        auto held = engine::reserve_memory_scoped(*bytes, kGestureTierLabel);
        if (!held) return std::unexpected(held.error().message());
        try {
            reduced = std::make_shared<const engine::RgbaImage>(
                engine::fit_to_long_side(picture, tiers.fast_edge));
        } catch (const engine::MemoryError& refusal) {
            return std::unexpected(refusal.message());
        }
    }
    auto stored = with_session(app, [&](Session& session) {
        retain_source_image(preview_source_cache(session), key, reduced, kPreviewSourceCapacity);
    });
    if (!stored) return std::unexpected(std::move(stored.error()));
    return reduced;
}

// The source picture and the tier's name. The label is read only by the log line in
// render_executor; it plays no part in cache keys or fingerprints.
struct TierSource {
    SharedImage image;
    std::string label;
};

std::expected<TierSource, std::string> tier_source(const AppHooks& app,
                                                   const PreviewRequest& request,
                                                   const SourceDevelopOptions& options,
                                                   const PreviewTiers& tiers) {
    // Full resolution wins when a request sets both flags.
    if (request.full_res) {
        auto full = decode_full_source(app, request.image_id, options);
        if (!full) return std::unexpected(std::move(full.error()));
        return TierSource{std::move(*full), "full"};
    }
    if (request.fast) {
        auto fast = gesture_source(app, request.image_id, options, tiers);
        if (!fast) return std::unexpected(std::move(fast.error()));
        return TierSource{std::move(*fast), fmt::format("fast@{}", tiers.gesture_edge)};
    }
    auto preview = open_preview_source(app, request.image_id, options, tiers.preview_edge);
    if (!preview) return std::unexpected(std::move(preview.error()));
    return TierSource{std::move(*preview), fmt::format("preview@{}", tiers.preview_edge)};
}

// Every image-source and group node, enabled or not, reads the one shared source.
SourceValueMap plant_sources(const UiGraphWire& graph, const SharedImage& source,
                             std::uint64_t fingerprint) {
    SourceValueMap planted;
    for (const UiNode& node : graph.nodes) {
        // The entries share one pointer and one fingerprint, so planting under several nodes
        // copies no pixels.
        if (type_listed(node.type, kExecutorPlantedSourceTypes))
            planted[node.id] = engine::RegisteredSource{source, fingerprint, false};
    }
    return planted;
}

// The console line of every inpaint node whose fill was not planted.
void notice_unplanted_inpaint(const AppHooks& app, const UiGraphWire& graph,
                              const SourceValueMap& planted) {
    for (const UiNode& node : graph.nodes) {
        if (node.type != kExecutorInpaintType) continue;
        const std::string fill = node_text_param(node, "fill_id");
        // A node that names no fill has nothing to miss; only a named fill absent from the table
        // is worth a line. The check is meaningful only after plant_render_inputs has run.
        if (fill.empty() || planted.contains(node.id)) continue;
        console_log(app,
                    fmt::format("inpaint {} NOTHING PLANTED for fill={} (renders as passthrough)",
                                node.id, fill));
    }
}

// The next preview of the photograph makes new frames of the size of this one (the node that
// changed, those below it): they are faulted in ahead of time, off the next render's path.
void keep_preview_frames_ready(const engine::RgbaImage& shown) {
    // Four floats, 16 bytes, a pixel: a 2048x1365 picture asks for frames of 44,728,320 bytes.
    // When the product overflows, nothing is prepared and the render is unaffected.
    const auto bytes = checked_mul3(shown.width, shown.height, 4 * sizeof(float));
    if (bytes) engine::prepare_frames(static_cast<std::size_t>(*bytes), kPreparedPreviewFrames);
}

// The rendered values of one request: the target's, the overlay mask's and the one a view shows
// beside the target (the black-and-white feed of the collision view), and what made them.
struct RenderedValues {
    engine::NodeValue target;
    std::optional<engine::NodeValue> overlay;
    std::optional<engine::NodeValue> beside;
    // Stays "cpu" unless the split render with a GPU tail names another backend.
    std::string backend = "cpu";
};

// The nodes rendered besides the target.
struct ExtraNodes {
    // Setting either id also keeps a preview off the GPU tail, because that path returns the
    // target's value alone.
    std::optional<std::string> overlay;
    std::optional<std::string> beside;
};

// The token is copied into the check, so the check does not depend on the request living on.
// Without a token the result is an empty check.
engine::CancelCheck cancel_check_for(const std::optional<std::string>& token) {
    if (!token) return {};
    return [token = *token] { return is_render_token_canceled(token); };
}

std::expected<RenderedValues, std::string> render_values(engine::Executor& executor,
                                                         const graph::Graph& graph,
                                                         const std::string& target,
                                                         const ExtraNodes& extra,
                                                         const SourceValueMap& planted) {
    // The target goes first because only its failure ends the render. The extra nodes follow on
    // the same executor with the same planted table, so work they have in common with the target
    // can come from its cache.
    auto rendered = engine::render_graph(executor, graph, target, planted);
    if (!rendered) return std::unexpected(rendered.error().message());
    RenderedValues values{std::move(rendered->value), std::nullopt, std::nullopt};
    // The extra renders are niceties: a failure leaves the picture without them.
    if (extra.overlay) {
        if (auto mask = engine::render_graph(executor, graph, *extra.overlay, planted))
            values.overlay = std::move(mask->value);
    }
    // This id was found in the UI graph, and the engine graph need not hold every node of that
    // one, so its presence is tested before rendering.
    if (extra.beside && graph.nodes().contains(*extra.beside)) {
        if (auto beside = engine::render_graph(executor, graph, *extra.beside, planted))
            values.beside = std::move(beside->value);
    }
    return values;
}

// The leased session executor: cached results of unchanged nodes are reused.
std::expected<RenderedValues, std::string> render_on_session_executor(
    const AppHooks& app, const PreviewRequest& request, const graph::Graph& graph,
    const std::string& target, const ExtraNodes& extra, const SourceValueMap& planted,
    const std::optional<GpuTail>& tail, GpuContext* gpu) {
    // The lease is held until this function returns, so the executor stays with this render from
    // its setup to the last count of hits.
    auto lease = SessionExecutorLease::take(app);
    if (!lease) return std::unexpected(std::move(lease.error()));
    engine::Executor& executor = lease->executor();
    // Set on every render, even without a token: the executor is shared across renders, and the
    // check of an earlier request would otherwise stay in force.
    executor.set_cancel_check(cancel_check_for(request.cancel_token));
    executor.set_cache_limit(kPreviewExecutorCacheLimit);
    // The counter runs on across renders, so the log needs the difference: 40 before and 52 after
    // means 12 hits in this one.
    const std::uint64_t hits_before = executor.cache_hits;
    // An expected must hold something, so it starts as an error that both branches below
    // overwrite.
    std::expected<RenderedValues, std::string> values = std::unexpected(std::string());
    // The split render yields one value and a backend name, with no room for an overlay or a
    // compared picture. A tail without a usable GPU also takes the plain path.
    if (tail && gpu != nullptr && !extra.overlay && !extra.beside) {
        auto split = render_with_gpu_tail(app, executor, graph, target, planted, tail, gpu);
        if (!split) return std::unexpected(std::move(split.error()));
        values = RenderedValues{std::move(split->value), std::nullopt, std::nullopt,
                                std::move(split->backend)};
    } else {
        values = render_values(executor, graph, target, extra, planted);
    }
    if (!values) return values;
    debug_log(app, [&] {
        return fmt::format("executor: {} node executions total, {} cache hits this render",
                           node_executions_total(executor), executor.cache_hits - hits_before);
    });
    return values;
}

// The 1:1 render on a fresh executor. The region crops' values (the expensive full-resolution
// work above them) come from the session's region source cache when an earlier render left them
// there, and go back into it afterwards; the session is locked only around each lookup and store.
std::expected<RenderedValues, std::string> render_full_resolution(
    const AppHooks& app, const PreviewRequest& request, const graph::Graph& graph,
    const std::string& target, const ExtraNodes& extra, const SourceValueMap& planted) {
    // Its cache ends with this call, so of all the full-resolution results only the crops' values,
    // stored below, outlast the render.
    engine::Executor executor;
    executor.set_cancel_check(cancel_check_for(request.cancel_token));
    std::vector<std::uint64_t> crop_keys;
    for (const auto& [id, node] : graph.nodes()) {
        if (!id.starts_with(kRegionCropPrefix)) continue;
        // The key is worked out from the graph and the planted inputs before anything renders. A
        // crop without a key is neither looked up nor stored and simply renders.
        const auto key = engine::fresh_node_cache_key(graph, id, planted);
        if (!key) continue;
        crop_keys.push_back(*key);
        auto cached = with_session(app, [&](Session& session) {
            return region_cache_lookup(session.keyed_node_values, *key);
        });
        // Placed in the executor before the render, so that it finds the crop's value ready and
        // need not run the nodes above it. A session that cannot be reached counts as a miss.
        if (cached && *cached) executor.store_result(*key, std::move(**cached));
    }
    auto values = render_values(executor, graph, target, extra, planted);
    // A failed or cancelled render returns here, before anything is put into the region cache.
    if (!values) return values;
    for (const std::uint64_t key : crop_keys) {
        // A crop the render never needed has no value to keep. Values seeded above are stored
        // again along with the new ones.
        auto value = executor.cached_result(key);
        if (!value) continue;
        // A refused store only costs the next render its reuse.
        (void)with_session(app, [&](Session& session) {
            region_cache_store(session.keyed_node_values, key, std::move(*value));
        });
    }
    return values;
}

// The working graph of a 1:1 request with a region: the planner's copy with the region snapped
// to whole pixels of the visible frame, or none (the whole frame) when the request's region is
// unusable or nearly whole, the planner declines, or a shown mask has no cropped counterpart.
struct RegionPlan {
    // The graph's crop parameters and the region beside it must describe the same rectangle:
    // render_executor reports the region as the place of the picture the graph yields.
    UiGraphWire graph;
    RegionRect region;
};
std::optional<RegionPlan> prepare_region(const PreviewRequest& request,
                                         const graph::NodeRegistry& registry,
                                         const engine::RgbaImage& full) {
    // The region is dereferenced unchecked: call this only for a request that has one, as
    // render_executor does.
    const auto clamped = clamp_requested_region(*request.roi);
    if (!clamped || region_nearly_whole(*clamped)) return std::nullopt;
    const auto [frame_w, frame_h] =
        region_frame_size(request.graph, registry, full.width, full.height);
    // The nodes' reach is read from the graph as it renders at full resolution.
    auto engine =
        build_engine_graph(set_px_scale_params(request.graph, 1.0, {}, registry), registry);
    if (!engine) return std::nullopt;
    // Planned on the UI graph, since the result is rewritten and converted later like any other.
    // The engine graph above serves only to measure the nodes' reach and is then dropped.
    auto plan =
        plan_region_render(request.graph, *clamped,
                           FrameSize{static_cast<double>(frame_w), static_cast<double>(frame_h)},
                           engine_node_reach(*engine, frame_w, frame_h));
    if (!plan) return std::nullopt;
    // The plan was made for the unsnapped rectangle, so its parameters are refreshed after
    // snapping; without that the crops would cut a slightly different rectangle than the one
    // reported.
    const RegionRect snapped = snap_region(plan->region, frame_w, frame_h);
    refresh_region_params(plan->graph, snapped);
    // An overlay is painted pixel for pixel on the cropped picture, so the mask has to be cropped
    // as well, either by a crop above it or through a spliced counterpart. With neither, the whole
    // frame is rendered. A mask shown on its own is not turned away here; render_executor reports
    // the whole frame for it instead.
    if (request.mask_node && request.mask_overlay) {
        const UiGraphIndex index(plan->graph);
        if (index.node(*request.mask_node) != nullptr &&
            !has_crop_upstream(plan->graph, *request.mask_node) &&
            !spliced_roi_mask_target(index, *request.mask_node)) {
            return std::nullopt;
        }
    }
    return RegionPlan{std::move(plan->graph), snapped};
}

// The frame a region picture belongs to: its sides divided by the region's, rounded.
std::array<std::uint32_t, 2> region_frame(const engine::RgbaImage& shown,
                                          const RegionRect& region) {
    // A picture 600 pixels wide that covers 0.25 of the frame gives 2400. Rounding absorbs the
    // small error of the fraction, and the clamp is needed because converting a double beyond 32
    // bits would be undefined.
    const auto side = [](std::uint64_t pixels, double fraction) {
        constexpr double kMaxSide = std::numeric_limits<std::uint32_t>::max();
        const double whole = std::round(static_cast<double>(pixels) / fraction);
        return static_cast<std::uint32_t>(std::clamp(whole, 0.0, kMaxSide));
    };
    return {side(shown.width, region.w), side(shown.height, region.h)};
}

// The node a view shows instead of the output: the halation source, the detail band's node, the
// influenced node, each only when the engine graph has it.
std::optional<std::string> view_target(const UiGraphWire& working,
                                       const graph::NodeRegistry& registry,
                                       const std::optional<std::string>& mask_node,
                                       const graph::Graph& engine_graph) {
    // Passes an absent id through as absent, so each view below can hand over its lookup untested.
    // No result means that the caller keeps the output node.
    const auto in_graph = [&](std::optional<std::string> id) {
        return id && engine_graph.nodes().contains(*id) ? id : std::nullopt;
    };
    const PreviewView view = read_preview_view(mask_node);
    if (view.view == PreviewViewKind::Halation && kHalationSourceViewBuilt)
        return in_graph(upstream_halation_node(working, registry));
    if (view.view == PreviewViewKind::DetailBand)
        return in_graph(detail_band_target(working, mask_node));
    if (view.view == PreviewViewKind::Influence) {
        const auto influenced = influence_target(working, mask_node);
        return in_graph(influenced ? std::optional(influenced->node_id) : std::nullopt);
    }
    return std::nullopt;
}

}  // namespace

PreviewTiers preview_tiers(std::optional<std::uint64_t> preview_edge,
                           std::optional<std::uint64_t> gesture_edge) {
    PreviewTiers tiers;
    tiers.preview_edge = clamp_preview_edge(preview_edge.value_or(kDefaultPreviewEdge));
    tiers.gesture_edge =
        std::clamp(gesture_edge.value_or(kDefaultGestureEdge), kMinGestureEdge, kMaxGestureEdge);
    // Raises only the size the gesture picture is decoded at. A small preview edge still applies
    // to the preview tier itself, while the gesture tier starts from at least the minimum.
    tiers.decode_edge = std::max(tiers.preview_edge, kMinGestureDecodeEdge);
    // The gesture picture is only ever reduced: with a gesture edge of 1200 and a decode edge of
    // 1000 it is made at 1000.
    tiers.fast_edge = std::min(tiers.gesture_edge, tiers.decode_edge);
    return tiers;
}

std::string gesture_cache_key(std::string_view identity, std::uint64_t decode_edge,
                              std::uint64_t fast_edge) {
    // An identity "k" with edges 2048 and 768 gives "k|preview2048|fast768".
    return fmt::format("{}|preview{}|fast{}", identity, decode_edge, fast_edge);
}

std::optional<std::uint64_t> gesture_reservation_bytes(std::uint64_t width, std::uint64_t height,
                                                       std::uint64_t fast_edge) {
    // Nothing to reduce when the picture already fits, so one copy at 16 bytes a pixel is charged.
    if (fast_edge >= std::max(width, height)) return checked_mul3(width, height, 16);
    const auto [reduced_w, reduced_h] = engine::fit_dims(width, height, fast_edge);
    const auto sides = checked_add(width, height);
    // Charges a picture reduced in width only, the final one, and 128 bytes for each pixel of
    // width plus height. If 2000x1000 is fitted to 500x250, that is 8,000,000 + 2,000,000 +
    // 384,000 = 10,384,000 bytes. An overflow in any term empties the result, which gesture_source
    // reports as too large.
    return checked_add(
        checked_add(checked_mul3(reduced_w, height, 16), checked_mul3(reduced_w, reduced_h, 16)),
        sides ? checked_mul(*sides, 128) : std::nullopt);
}

// Disabled nodes are passed over, and one enabled node without the trait is enough to refuse. A
// graph with no nodes qualifies, since all_of over nothing is true.
bool qualifies_for_source_identity(const UiGraphWire& graph) {
    return std::ranges::all_of(graph.nodes, [](const UiNode& node) {
        return !node.enabled || (engine::op_traits(node.type) & engine::kPixelsAndParamsOnly) != 0;
    });
}

std::expected<PlantedRenderInputs, std::string> plant_render_inputs(
    const AppHooks& app, const UiGraphWire& graph, std::string_view image_id,
    SourceValueMap& planted, const PlantedInputs& inputs, const PlantedSettled& settled) {
    // Has to be collected before the loaders below add their own entries. These keys, the
    // photograph's source among them, are the ones the alignment leaves alone; a key added later
    // would be skipped by mistake if this came after.
    std::unordered_set<std::string> earlier;
    for (const auto& [key, entry] : planted) earlier.insert(key);
    // File and Catalog pictures at the scale this render has of the photograph.
    const NodeSourceSize node_size =
        inputs.full_res
            ? NodeSourceSize(SourceFull{})
            : NodeSourceSize(SourceScale{settled.scale.value_or(
                  render_scale(app, image_id, graph, inputs.width, inputs.height))});
    PlantedRenderInputs out;
    if (auto loaded = load_file_and_catalog_nodes(app, graph, planted, node_size, image_id,
                                                  settled.retention);
        !loaded) {
        return std::unexpected(std::move(loaded.error()));
    } else {
        // The caller hands these scales to build_preview_graph, which is why the engine graph
        // cannot be built before planting is done.
        out.scales = std::move(*loaded);
    }
    // Rasters of the vision models, depth stored by the depth tools or read from the photograph's
    // own passes.
    std::optional<std::filesystem::path>& vision = out.vision;
    // A depth view needs the vision folder even when no node of the graph does, because
    // render_executor loads the depth raster from it later through `out.vision`.
    if (inputs.depth_view || graph_needs_vision_inputs(graph)) {
        // A caller that has already settled the folder passes it in and no lookup is made. A
        // failed lookup is not an error: the path stays empty and is handed on that way.
        if (settled.vision != nullptr) {
            vision = *settled.vision;
        } else if (auto folder = vision_models_dir(app)) {
            vision = std::move(*folder);
        }
        // A selection's full-resolution matte, once made, stands in for its preview matte.
        const FullMatteSizing sizing =
            inputs.full_res
                ? FullMatteSizing{kFullMatteSizingFull, {}}
                : FullMatteSizing{kFullMatteSizingTarget, std::pair{inputs.width, inputs.height}};
        prepare_vision_node_inputs(app, graph, image_id, vision, planted, sizing);
    }
    // Comes last, because it covers every raster planted above and reads the frame from the
    // planted photograph. A raster added after this call would not be carried through the crops
    // and warps over its node.
    if (auto aligned = align_planted_sources(app, graph, planted, planted_frame(graph, planted),
                                             earlier, planted_depth(app, graph, image_id));
        !aligned)
        return std::unexpected(std::move(aligned.error()));
    return out;
}

std::expected<PreviewOutcome, std::string> render_executor(const AppHooks& app,
                                                           const PreviewRequest& request) {
    const auto start = Clock::now();
    const graph::NodeRegistry& registry = graph::engine_node_registry();

    // A 1:1 request with a region answers which part of the frame it shows.
    const bool region = request.full_res && request.roi.has_value();

    // Source options and identity.
    const SourceDevelopOptions options = source_develop_options(request.graph);
    // Taken before the source is opened and compared with a fresh one at the end, so an identity
    // that changed during the render is not reported.
    const std::string identity_key = source_identity_key(app, request.image_id, options);
    const bool report_identity =
        !is_depth_view_text(request.mask_node) && qualifies_for_source_identity(request.graph);

    // Tier and source.
    const PreviewTiers tiers = preview_tiers(request.preview_edge, request.gesture_preview_edge);
    auto source = tier_source(app, request, options, tiers);
    if (!source) return std::unexpected(std::move(source.error()));
    // Refers into the shared picture held by `source`, which therefore has to stay alive to the
    // end of the function.
    const engine::RgbaImage& picture = *source->image;
    debug_log(app, [&] {
        return fmt::format("render tier: {} source {}x{} for {}", source->label, picture.width,
                           picture.height, request.image_id);
    });

    // The region: a rewritten graph that renders only that part of the frame, or the whole frame.
    std::optional<RegionPlan> region_plan;
    // No plan is not a failure: the whole frame is rendered, and `reported` below says so.
    if (region) region_plan = prepare_region(request, registry, picture);
    // A view that renders an edited copy (a detail band, the halation source) renders that.
    const std::optional<UiGraphWire> view_graph =
        graph_for_view(region_plan ? region_plan->graph : request.graph, request.mask_node);
    // Refers to the last rewrite made: the view's copy, itself made from the region's graph when
    // there is one, else the region's graph, else the request's. The two copies must outlive every
    // use of this reference.
    const UiGraphWire& working = view_graph    ? *view_graph
                                 : region_plan ? region_plan->graph
                                               : request.graph;
    // What the answer will claim the picture covers. It may still fall back to the whole frame
    // further down, when a shown mask turns out to have no cropped form.
    RegionRect reported = region_plan ? region_plan->region : kWholeFrame;

    // Planting and the engine graph.
    const std::uint64_t fingerprint = render_source_fingerprint(
        identity_key, std::max(picture.width, picture.height), request.full_res);
    SourceValueMap planted = plant_sources(working, source->image, fingerprint);
    const auto shown_view = read_preview_view(request.mask_node).view;
    const bool depth_view_asked =
        shown_view == PreviewViewKind::Depth || shown_view == PreviewViewKind::DepthSubject;
    auto prepared = plant_render_inputs(
        app, working, request.image_id, planted,
        PlantedInputs{request.full_res, picture.width, picture.height, depth_view_asked});
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    const std::optional<std::filesystem::path>& vision = prepared->vision;
    auto graph = build_preview_graph(app, request.image_id, working, registry, picture,
                                     request.full_res, prepared->scales);
    if (!graph) return std::unexpected(std::move(graph.error()));
    notice_unplanted_inpaint(app, working, planted);

    // View and target.
    const PreviewView view = read_preview_view(request.mask_node);
    // A mask node can be named by the request and yet be missing from the engine graph. Refusing
    // here gives a message with its id before any rendering starts.
    if (view.mask_node && !graph->nodes().contains(*view.mask_node)) {
        return std::unexpected(
            fmt::format("mask node {} is not in the serialized graph", *view.mask_node));
    }
    // The depth view: the photograph's depth shown instead of the picture, or as the overlay's
    // mask; without a depth raster the plain picture.
    engine::SharedMask depth_value;
    if (depth_view_asked) {
        if (auto raster = load_depth_raster(app, working, request.image_id, vision)) {
            engine::SharedImage subject;
            if (shown_view == PreviewViewKind::DepthSubject && vision) {
                // A matte that cannot be loaded does not end the request; `subject` then stays
                // null and the view is still drawn.
                if (auto matte = load_subject_matte(app, working, request.image_id, *vision))
                    subject = std::move(*matte);
            }
            depth_value =
                render_depth_view(working, *raster, subject, picture.width, picture.height);
        }
    }
    // The one successful return that renders no graph: the depth plane becomes the picture
    // directly. With an overlay asked for, the depth plane is kept and painted over the rendered
    // picture further down.
    if (depth_value && !request.mask_overlay) {
        auto frame = mask_view_frame(*depth_value);
        if (!frame) return std::unexpected(std::move(frame.error()));
        // A view, not a mask view: JPEG like every other view.
        auto encoded = encode_preview(
            *frame, false, request.raw_encode,
            preview_jpeg_quality(request.full_res, request.roi.has_value(), request.settle_quality));
        if (!encoded) return std::unexpected(std::move(encoded.error()));
        PreviewOutcome outcome;
        // A 1:1 region request answers which part of the visible frame it shows, and the frame:
        // the full-resolution source through the crops above the output (the region's own crop
        // left out).
        if (region) {
            const UiGraphIndex index(request.graph);
            const UiNode* output = find_output_node(index);
            const auto [w, h] =
                output != nullptr
                    ? depth_view_frame(request.graph, output->id, picture.width, picture.height)
                    : std::pair<std::uint64_t, std::uint64_t>{picture.width, picture.height};
            constexpr std::uint64_t kSide = std::numeric_limits<std::uint32_t>::max();
            outcome.render.roi = std::array<double, 4>{reported.x, reported.y, reported.w, reported.h};
            // Each side is capped before the cast, so a value beyond 32 bits becomes the largest
            // one instead of wrapping.
            outcome.render.frame = std::array<std::uint32_t, 2>{
                static_cast<std::uint32_t>(std::min(w, kSide)),
                static_cast<std::uint32_t>(std::min(h, kSide))};
        }
        debug_log(app, [&] {
            return fmt::format("render stages: {}ms total, output {}x{} {} as {} ({}b)",
                               preview_whole_ms(Clock::now() - start), frame->width,
                               frame->height, "cpu", encoded->mime, encoded->bytes.size());
        });
        outcome.render.mime = std::string(encoded->mime);
        outcome.render.image_id = request.image_id;
        outcome.render.backend = "cpu";
        outcome.render.ms = preview_whole_ms(Clock::now() - start);
        outcome.image = std::move(encoded->bytes);
        return outcome;
    }
    // With an overlay the picture stays the target and the mask becomes an extra node; without one
    // the mask itself is the target. The flag also reaches the encoder at the end.
    const bool mask_view = view.mask_node && !request.mask_overlay;
    // In a region render a mask made at full frame is shown through its spliced crop; without
    // one the picture is the whole frame's.
    std::optional<std::string> shown_mask = view.mask_node;
    // Three outcomes: a mask with a crop above it already shows the region and is left alone, one
    // with a spliced crop is replaced by that crop, and any other makes the answer report the
    // whole frame. Without the last step the client would be told that a full-frame mask covers
    // only the region.
    if (region && shown_mask && !has_crop_upstream(working, *shown_mask)) {
        if (auto cropped = spliced_roi_mask_target(UiGraphIndex(working), *shown_mask)) {
            shown_mask = std::move(*cropped);
        } else {
            reported = kWholeFrame;
        }
    }
    std::string target;
    if (mask_view) {
        // The flag implies a mask node, so `shown_mask` holds a value here.
        target = *shown_mask;
    } else {
        const UiGraphIndex index(working);
        const UiNode* output = find_output_node(index);
        if (output == nullptr) return std::unexpected(std::string("empty graph"));
        target = output->id;
        // Replaces the output only for a view whose node is in the engine graph; otherwise the
        // ordinary output is shown.
        if (auto shown = view_target(working, registry, request.mask_node, *graph))
            target = std::move(*shown);
    }
    ExtraNodes extra;
    // May still be empty when the overlay's mask is the depth plane, which is no node; the overlay
    // is then painted from `depth_value`.
    if (request.mask_overlay) extra.overlay = shown_mask;
    if (view.view == PreviewViewKind::Collision) extra.beside = black_white_feed_node(working);
    // The influence view compares its node's picture with the one fed into it.
    const auto influenced = view.view == PreviewViewKind::Influence
                                ? influence_target(working, request.mask_node)
                                : std::nullopt;
    // view_target falls back to the output when the influenced node is not in the engine graph.
    // Comparing the output with that node's input would mean nothing, so the extra render is asked
    // for only when the target really is the node.
    if (influenced && target == influenced->node_id) extra.beside = influenced->input_id;

    // Render: 1:1 on a fresh executor, previews on the session's.
    std::expected<RenderedValues, std::string> rendered = std::unexpected(std::string());
    if (request.full_res) {
        rendered = render_full_resolution(app, request, *graph, target, extra, planted);
    } else {
        // The trailing colour nodes may run on the GPU when nothing but the picture is shown.
        std::optional<GpuTail> tail;
        GpuContext* gpu = nullptr;
        if (!request.mask_node) {
            tail = find_gpu_tail(working);
            // The GPU context is asked for only when there is a tail to run. The checks below can
            // then clear the pointer, each for its own reason, and the render goes to the CPU.
            gpu = tail ? gpu_context() : nullptr;
            if (gpu != nullptr && !gpu_previews_enabled(app)) gpu = nullptr;
            if (gpu != nullptr &&
                !gpu_tail_pays(picture.width, picture.height, gpu->most_cpu_tail_pixels())) {
                debug_log(app, [&] {
                    return fmt::format("gpu tail on cpu: a {}x{} frame renders faster here",
                                       picture.width, picture.height);
                });
                // Only the pointer is cleared. `tail` stays set, because the notice below reports
                // whether the graph has such a tail, not whether the GPU ran it.
                gpu = nullptr;
            }
        }
        if (!view.mask_node) gpu_notice_once(app, tail.has_value());
        rendered =
            render_on_session_executor(app, request, *graph, target, extra, planted, tail, gpu);
    }
    if (!rendered) return std::unexpected(std::move(rendered.error()));

    // View, overlay, encoding.
    std::optional<engine::RgbaImage> painted;
    // The target can be a mask plane instead of a picture, and everything after this works on
    // pictures, so it is turned into one first.
    if (const auto* mask = engine::as_mask(rendered->target)) {
        auto frame = mask_view_frame(**mask);
        if (!frame) return std::unexpected(std::move(frame.error()));
        painted = std::move(*frame);
    }
    // The newest picture: the painted one if a step made one, else the rendered image. The second
    // branch counts on the target being an image, which holds because a mask target has either
    // filled `painted` above or returned. Ask again after each assignment to `painted`, since a
    // reference taken earlier may point at the picture it replaced.
    const auto current = [&]() -> const engine::RgbaImage& {
        return painted ? *painted : **engine::as_image(rendered->target);
    };
    const bool gamut_allowed = !view.mask_node && view.view != PreviewViewKind::DetailBand &&
                               view.view != PreviewViewKind::Influence;
    // The new picture is finished before the assignment replaces the one it was read from. Masks,
    // detail bands and influence views are left out, since they do not show the photograph's final
    // colours.
    if (request.gamut_view && gamut_allowed) painted = gamut_view_image(current());
    if (!view.mask_node && engine::as_image(rendered->target) != nullptr) {
        // Tells the view which part of the frame its pixels cover, so that a region is not taken
        // for a whole picture; outside region requests that is the full unit square.
        const std::array<double, 4> shown_region{reported.x, reported.y, reported.w, reported.h};
        if (auto viewed = picture_view(request.mask_node, current(),
                                       rendered->beside ? &*rendered->beside : nullptr,
                                       region ? shown_region : std::array<double, 4>{0, 0, 1, 1}))
            painted = std::move(*viewed);
        if (influenced && target == influenced->node_id && rendered->beside) {
            const auto* before = engine::as_image(*rendered->beside);
            // The value beside the target may be a mask, which gives a null pointer here, or an
            // empty image pointer. In both cases the plain picture stays.
            if (before != nullptr && *before) {
                auto frame = influence_view_frame(**before, current(), influenced->mode);
                if (!frame) return std::unexpected(std::move(frame.error()));
                // An empty inner result leaves the picture as it is; only an error ends the
                // request.
                if (*frame) painted = std::move(**frame);
            }
        }
    }
    // The depth plane takes precedence over a rendered mask, so at most one overlay is painted.
    if (request.mask_overlay && depth_value) {
        const engine::RgbaImage& base = current();
        engine::SharedMask fitted = depth_value;
        // The plane was drawn for the source picture's size, while crops in the graph can give the
        // rendered picture another one. The overlay needs both to match, so the plane is resampled
        // when either side differs.
        if (fitted->width != base.width || fitted->height != base.height) {
            auto plane = vision::resize_plane(
                std::span<const float>(fitted->data.data(), fitted->width * fitted->height),
                fitted->width, fitted->height, base.width, base.height);
            // The plane starts with unset values, so the copy below has to fill all of it;
            // resize_plane was asked for exactly these dimensions.
            auto resized = engine::MaskPlane::create_uninit(base.width, base.height);
            std::copy(plane.begin(), plane.end(), resized.data.data());
            fitted = std::make_shared<const engine::MaskPlane>(std::move(resized));
        }
        if (auto over = render_mask_overlay(base, engine::NodeValue(fitted),
                                            request.mask_overlay_opacity,
                                            request.mask_overlay_color)) {
            // `base` may refer to the picture inside `painted`, so it must not be used after this
            // assignment.
            painted = std::move(*over);
        }
    } else if (request.mask_overlay && rendered->overlay) {
        if (auto over =
                render_mask_overlay(current(), *rendered->overlay, request.mask_overlay_opacity,
                                    request.mask_overlay_color)) {
            painted = std::move(*over);
        }
    }
    // Taken after the last assignment to `painted`, so the reference holds for the encoder, the
    // log line and the frame computed below.
    const engine::RgbaImage& shown = current();
    const std::uint8_t quality =
        preview_jpeg_quality(request.full_res, request.roi.has_value(), request.settle_quality);
    auto encoded = encode_preview(shown, mask_view, request.raw_encode, quality);
    if (!encoded) return std::unexpected(std::move(encoded.error()));

    if (!request.full_res) keep_preview_frames_ready(current());

    const std::string backend = rendered->backend;
    debug_log(app, [&] {
        return fmt::format("render stages: {}ms total, output {}x{} {} as {} ({}b)",
                           preview_whole_ms(Clock::now() - start), shown.width, shown.height,
                           backend, encoded->mime, encoded->bytes.size());
    });

    PreviewOutcome outcome;
    PreviewRender& render = outcome.render;
    // The identity is worked out a second time and reported only if it equals the one from the
    // start; otherwise the field is left out and the picture is still returned.
    if (report_identity && source_identity_key(app, request.image_id, options) == identity_key)
        render.source_identity = identity_key;
    if (region) {
        render.roi = std::array<double, 4>{reported.x, reported.y, reported.w, reported.h};
        // Worked back from the encoded picture's size, so it agrees with the region reported
        // beside it. When the whole frame is reported, the division is by 1 and the frame is the
        // picture's own size.
        render.frame = region_frame(shown, reported);
    }
    render.mime = std::string(encoded->mime);
    render.image_id = request.image_id;
    render.backend = backend;
    render.ms = preview_whole_ms(Clock::now() - start);
    outcome.image = std::move(encoded->bytes);
    return outcome;
}

}  // namespace tervix::app
