/*
 * Renders other photographs of the catalog for the Catalog nodes of a graph and collects pictures
 * a graph needs before it runs. With the application, load_catalog_node_image and
 * render_other_photo call each other through the session caches; without it, render_catalog_image
 * and render_catalog_photo do so from a graphs folder and a lookup. Depth grows by one per nested
 * graph, and from kShotFromDepth on the photograph is shown as shot, which ends the recursion.
 * Pictures meet in a SourceValueMap keyed by node id, whose held bytes are counted against the
 * memory budget of nested renders.
 */
#include "app/lib/preview/catalog_nodes.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <system_error>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "app/graphstore/graph_store.h"
#include "app/lib/catalog/catalog_access.h"
#include "app/lib/catalog/model_folder.h"
#include "app/lib/frame/app_paths.h"
#include "app/lib/frame/log_events.h"
#include "app/lib/frame/text_files.h"
#include "app/lib/graph/graph_arg.h"
#include "app/lib/graph/graph_walks.h"
#include "app/lib/graph/ui_graph_read.h"
#include "app/lib/library/session_access.h"
#include "app/lib/library/session_caches.h"
#include "app/lib/preview/depth_inputs.h"
#include "app/lib/preview/export_frames.h"
#include "app/lib/preview/planted_geometry.h"
#include "app/lib/preview/preview_executor.h"
#include "app/lib/preview/preview_source.h"
#include "app/lib/preview/source_identity.h"
#include "app/lib/preview/vision_inputs.h"
#include "base/fnv.h"
#include "base/json.h"
#include "base/json_write.h"
#include "base/text.h"
#include "catalog/catalog.h"
#include "engine/executor.h"
#include "engine/memory.h"
#include "graph/node.h"
#include "io/image_decode.h"

namespace tervix::app {
namespace fs = std::filesystem;

namespace {

// The mode tests in this code compare with "shot" alone, so an unknown mode text behaves as
// developed.
constexpr std::string_view kShotMode = "shot";
constexpr std::string_view kDevelopedMode = "developed";
constexpr std::string_view kCatalogPlantedSourceTypes[] = {"tervix.group", "tervix.image_source"};

bool is_photograph_source(const UiNode& node) {
    return std::ranges::find(kCatalogPlantedSourceTypes, node.type) !=
           std::ranges::end(kCatalogPlantedSourceTypes);
}

// The matching nodes share one image and one stamp, so a graph with several source nodes holds the
// pixels once. A graph with none gives an empty map.
SourceValueMap plant_photograph(const UiGraphWire& graph, const SharedImage& source,
                                std::uint64_t stamp) {
    SourceValueMap planted;
    for (const UiNode& node : graph.nodes)
        if (is_photograph_source(node)) planted[node.id] = engine::RegisteredSource{source, stamp};
    return planted;
}

std::expected<OtherPhoto, std::string> render_as_shot(const AppHooks& app,
                                                      std::string_view image_id, bool full,
                                                      std::uint64_t edge, const std::string& label,
                                                      SourceRetention retention) {
    // Default options, not those of a saved graph: the as-shot picture must not change when the
    // other photograph is edited.
    const SourceDevelopOptions options{};
    auto source = full ? decode_full_source(app, image_id, options)
                       : open_preview_source(app, image_id, options, edge, retention);
    if (!source) return std::unexpected(std::move(source.error()));
    // The label is part of the identity, so a preview and a full decode of one photograph get
    // different hashes.
    const std::string identity =
        fmt::format("catalog|shot|{}|{}", source_identity_key(app, image_id, options), label);
    return OtherPhoto{std::move(*source), base::fnv1a64(identity)};
}

// The saved graph as the windowed application finds it: none when it cannot be told where the
// graphs live.
std::expected<std::optional<std::string>, std::string> stored_graph_text(
    const AppHooks& app, std::string_view image_id) {
    auto folder = graphs_dir(app);
    // An empty optional is a success and leads the caller to the as-shot picture; a failure of the
    // read itself is passed on as an error.
    if (!folder) return std::optional<std::string>();
    return read_stored_graph(*folder, image_id);
}

// Finds the Output node in the UI graph and runs the engine graph up to that node's id, so both
// arguments must describe the same graph. The executor is local, and its results end with this
// call.
std::expected<SharedImage, std::string> rendered_output(const UiGraphWire& ui,
                                                        const graph::Graph& graph,
                                                        const SourceValueMap& planted) {
    const UiNode* output = find_output_node(UiGraphIndex(ui));
    if (output == nullptr) return std::unexpected(std::string("the other photo's graph is empty"));
    engine::Executor executor;
    auto rendered = engine::render_graph(executor, graph, output->id, planted);
    if (!rendered) return std::unexpected(rendered.error().message());
    const auto* image = engine::as_image(rendered->value);
    if (image == nullptr)
        return std::unexpected(std::string("the other photo's Output is not an image"));
    // `image` points into the rendered value, so the shared image is copied out before that value
    // is destroyed.
    return *image;
}

// The other photograph's own image-source inputs: the rasters its vision nodes and depth read,
// carried through the geometry of its graph. Pictures planted before (its source, File and
// Catalog pictures) stay as they are.
std::expected<void, std::string> plant_other_photo_inputs(const AppHooks& app,
                                                          const UiGraphWire& ui,
                                                          std::string_view image_id,
                                                          SourceValueMap& planted) {
    if (!graph_needs_vision_inputs(ui)) return {};
    // The keys are noted before the vision inputs are added. That is how align_planted_sources can
    // tell the earlier pictures, which must stay as they are, from the new ones.
    std::unordered_set<std::string> earlier;
    for (const auto& [key, entry] : planted) earlier.insert(key);
    std::optional<fs::path> vision;
    // A models folder that cannot be determined leaves `vision` empty and does not fail the
    // render.
    if (auto folder = vision_models_dir(app)) vision = std::move(*folder);
    // A memory refusal arrives here as an exception and is turned into text, the form in which the
    // callers recognise it.
    try {
        prepare_vision_node_inputs(app, ui, image_id, vision, planted);
    } catch (const engine::MemoryError& refusal) {
        return std::unexpected(refusal.message());
    }
    return align_planted_sources(app, ui, planted, planted_frame(ui, planted), earlier,
                                 planted_depth(app, ui, image_id));
}

}  // namespace

// Text that is not JSON, lacks a "render" member or holds one that is no graph gives nullopt,
// which the callers answer with the as-shot picture.
std::optional<StoredRender> stored_render_graph(std::string_view text) {
    auto parsed = json::parse_json_value(text);
    if (!parsed) return std::nullopt;
    const json::JsonValue* render = parsed->find("render");
    if (render == nullptr) return std::nullopt;
    // The hash covers the "render" member alone, written out again from the parsed value, so
    // changes elsewhere in the saved file leave it the same. It is taken from the graph as saved,
    // before normalizing.
    const std::string member = json::to_json_text(*render);
    auto graph = read_ui_graph(*render);
    if (!graph) return std::nullopt;
    return StoredRender{normalize_ui_graph(std::move(*graph)), base::fnv1a64(member)};
}

// An edge of 2048 gives "preview2048"; for a full render the edge is ignored.
std::string other_photo_size_label(bool full, std::uint64_t edge) {
    return full ? std::string("full") : fmt::format("preview{}", edge);
}

// Falls back to the as-shot picture when there is no usable saved graph, then tries the session
// cache, and only after that renders. A render plants the photograph, the File pictures, the
// nested Catalog pictures and the vision inputs, in that order, because the last step needs the
// frame and the keys of the earlier ones.
std::expected<OtherPhoto, std::string> render_other_photo(const AppHooks& app,
                                                          std::string_view image_id,
                                                          std::string_view mode, bool full,
                                                          std::uint64_t edge, std::uint64_t depth,
                                                          SourceRetention retention) {
    const std::string label = other_photo_size_label(full, edge);
    // The depth test ends the chain of nested Catalog nodes: two photographs that name each other
    // would otherwise render each other without end.
    if (mode == kShotMode || depth >= kShotFromDepth)
        return render_as_shot(app, image_id, full, edge, label, retention);
    auto text = stored_graph_text(app, image_id);
    if (!text) return std::unexpected(std::move(text.error()));
    if (!*text) return render_as_shot(app, image_id, full, edge, label, retention);
    auto stored = stored_render_graph(**text);
    if (!stored) return render_as_shot(app, image_id, full, edge, label, retention);

    // An edit to the other photograph's graph changes the hash and with it the key, so the picture
    // cached for the earlier edit is no longer found.
    const std::string key =
        fmt::format("catalog|developed|{}|{:016x}|{}", image_id, stored->hash, label);
    const std::uint64_t hash = base::fnv1a64(key);
    // Holds the accessor, not a cache, because the session is reachable inside with_session only.
    // The lookup here and the store at the end thereby use the same cache.
    const auto cache = full ? &full_source_cache : &preview_source_cache;
    auto cached = with_session(
        app, [&](Session& session) { return cache_get_and_mark_used(cache(session), key); });
    // The outer result fails when the session cannot be used; an empty inner value is an ordinary
    // cache miss.
    if (!cached) return std::unexpected(std::move(cached.error()));
    if (*cached) return OtherPhoto{std::move(**cached), hash};

    const UiGraphWire& ui = stored->graph;
    const SourceDevelopOptions options = source_develop_options(ui);
    auto source = full ? decode_full_source(app, image_id, options)
                       : open_preview_source(app, image_id, options, edge);
    if (!source) return std::unexpected(std::move(source.error()));
    auto graph =
        build_preview_graph(app, image_id, ui, graph::engine_node_registry(), **source, full);
    if (!graph) return std::unexpected(std::move(graph.error()));
    // This stamp identifies the undeveloped source fed into the graph; `hash` above identifies the
    // developed result.
    const std::uint64_t stamp =
        base::fnv1a64(fmt::format("{}|{}", source_identity_key(app, image_id, options), label));
    SourceValueMap planted = plant_photograph(ui, *source, stamp);
    // Nested pictures are asked for at the size of this render: full for full, otherwise the same
    // preview edge.
    const NodeSourceSize size =
        full ? NodeSourceSize(SourceFull{}) : NodeSourceSize(SourcePreviewEdge{edge});
    if (auto files = load_file_node_image(&app, ui, planted, size, !full); !files)
        return std::unexpected(std::move(files.error()));
    if (auto nested =
            load_catalog_node_image(app, ui.nodes, planted, image_id, size, depth + 1, retention);
        !nested) {
        return std::unexpected(std::move(nested.error()));
    }
    if (auto inputs = plant_other_photo_inputs(app, ui, image_id, planted); !inputs)
        return std::unexpected(std::move(inputs.error()));
    auto image = rendered_output(ui, *graph, planted);
    if (!image) return std::unexpected(std::move(image.error()));
    // The render ran between the two with_session calls and not inside one, since nested renders
    // enter the session themselves. A failure to store the picture fails the call.
    auto kept = with_session(app, [&](Session& session) {
        retain_source_image(cache(session), key, *image,
                            full ? kFullSourceCapacity : kPreviewSourceCapacity);
    });
    if (!kept) return std::unexpected(std::move(kept.error()));
    return OtherPhoto{std::move(*image), hash};
}

// An empty image after trimming means that nothing is chosen, and the callers plant the
// transparent placeholder for it. A missing mode, or one that is not a string, counts as
// developed.
CatalogNodeChoice catalog_node_choice(const UiNode& node) {
    CatalogNodeChoice choice{std::string(base::trim_white_space(node_text_param(node, "image"))),
                             std::string(kDevelopedMode)};
    if (const json::JsonValue* mode = ui_param(node.params, "mode")) {
        if (const std::string* text = mode->if_string()) choice.mode = *text;
    }
    return choice;
}

// Gives the longer edge to render for a scale: 6000 at 0.25 becomes 1500. The result is at least
// 1, so a tiny factor still asks for a picture.
std::uint64_t scaled_catalog_edge(double factor, std::uint64_t longer) {
    const double wanted = std::round(static_cast<double>(longer) * factor);
    if (!(wanted >= 1.0)) return 1;  // negative, zero and NaN
    // As a double this literal is 2 to the 64th, the first value that no longer fits. Converting
    // such a value to an integer is undefined, so it is clamped before the cast.
    if (wanted >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(wanted);
}

namespace {

// Plants a picture for each Catalog node among `nodes` and answers how far the renders were scaled
// down. A photograph that fails affects its own node, while a memory refusal ends the whole load.
std::expected<SourceScaleTable, std::string> load_catalog_nodes(
    const AppHooks& app, std::span<const UiNode> nodes, SourceValueMap& planted,
    std::string_view current_image, const NodeSourceSize& size, std::uint64_t depth,
    SourceRetention retention) {
    SourceScaleTable scales;
    for (const UiNode& node : nodes) {
        if (node.type != kCatalogNodeType) continue;
        CatalogNodeChoice choice = catalog_node_choice(node);
        // A photograph whose graph shows itself would need its own result first; the as-shot
        // picture breaks that circle.
        if (choice.image == current_image) choice.mode = std::string(kShotMode);
        engine::RegisteredSource entry{nullptr, 0, false};
        if (choice.image.empty()) {
            entry.image = transparent_placeholder();
        } else {
            // The record's size only steers the size of the render.
            std::optional<std::pair<std::uint64_t, std::uint64_t>> known;
            // Only a SourceScale request needs the original dimensions. When the record is missing
            // or has a zero side, `known` stays empty and the fallback edge below is used.
            if (std::holds_alternative<SourceScale>(size)) {
                auto record = with_catalog(app, [&](catalog::Catalog& catalog) {
                    return catalog.image_by_id(choice.image);
                });
                if (record && record->width && record->height && *record->width != 0 &&
                    *record->height != 0) {
                    known.emplace(*record->width, *record->height);
                }
            }
            bool full = false;
            std::uint64_t edge = kCatalogFallbackEdge;
            if (const auto* preview = std::get_if<SourcePreviewEdge>(&size)) {
                edge = preview->edge;
            } else if (const auto* scale = std::get_if<SourceScale>(&size)) {
                // For a 6000 by 4000 photograph and a factor of 0.5 the edge is 3000.
                if (known)
                    edge =
                        scaled_catalog_edge(scale->factor, std::max(known->first, known->second));
            } else {
                full = true;
            }
            // Counted again on each turn, because the pictures planted by earlier turns are in
            // memory as well.
            auto held = sum_unretained_buffers(planted);
            if (!held) return std::unexpected(std::move(held.error()));
            auto rendered = render_graph_text_with_held_bytes(*held, app, choice.image, choice.mode,
                                                              full, edge, depth, retention);
            if (rendered) {
                entry.image = std::move(rendered->image);
                entry.stamp = rendered->hash;
                if (full) {
                    scales[node.id] = 1.0;
                } else if (known && std::holds_alternative<SourceScale>(size)) {
                    // Measured from the picture that came back, not from the requested factor: a
                    // 6000 by 4000 photograph that returns as 3000 by 2000 gives 2000 / 4000 =
                    // 0.5. The cap at 1 covers a render larger than its record says.
                    const double shorter =
                        static_cast<double>(std::min(known->first, known->second));
                    scales[node.id] = std::min(1.0, static_cast<double>(std::min(
                                                        entry.image->width, entry.image->height)) /
                                                        shorter);
                }
            } else {
                const std::string& why = rendered.error();
                // A memory refusal goes up to the caller. Other failures are logged, and the node
                // gets the placeholder with stamp 0 and no entry in the scale table.
                if (is_memory_refusal_text(why)) return std::unexpected(why);
                emit_log(app, "warn",
                         fmt::format("Catalog node {}: {}: {}", node.id, choice.image, why));
                entry.image = transparent_placeholder();
            }
        }
        // Replaces whatever was planted under this node id before.
        planted.insert_or_assign(node.id, planted_display_space(node, std::move(entry)));
    }
    return scales;
}

}  // namespace

// Turns a MemoryError thrown inside the loop into text, so callers deal with one kind of error.
// After a failure `planted` may already hold the nodes handled before it.
std::expected<SourceScaleTable, std::string> load_catalog_node_image(
    const AppHooks& app, std::span<const UiNode> nodes, SourceValueMap& planted,
    std::string_view current_image, const NodeSourceSize& size, std::uint64_t depth,
    SourceRetention retention) {
    try {
        return load_catalog_nodes(app, nodes, planted, current_image, size, depth, retention);
    } catch (const engine::MemoryError& refusal) {
        return std::unexpected(refusal.message());
    }
}

// Starts the nesting at depth 0, so `graph` is the outermost one. The File and Catalog scales end
// up in one table, where the Catalog value wins if an id occurs in both.
std::expected<SourceScaleTable, std::string> load_file_and_catalog_nodes(
    const AppHooks& app, const UiGraphWire& graph, SourceValueMap& planted,
    const NodeSourceSize& size, std::string_view image_id, SourceRetention retention) {
    auto files = load_file_node_image(&app, graph, planted, size, true);
    if (!files) return std::unexpected(std::move(files.error()));
    auto catalog = load_catalog_node_image(app, graph.nodes, planted, image_id, size, 0, retention);
    if (!catalog) return std::unexpected(std::move(catalog.error()));
    for (auto& [id, scale] : *catalog) files->insert_or_assign(id, scale);
    return std::move(*files);
}

// Builds the planted values and the graph to run on `picture`, which must not be null. The order
// is fixed: plant_render_inputs adds to the planted photograph, and the scales it returns are
// needed to adapt the graph's pixel parameters.
std::expected<RegionGraph, std::string> region_graph(const AppHooks& app, const UiGraphWire& graph,
                                                     std::string_view image_id,
                                                     const engine::SharedImage& picture,
                                                     double scale, SourceRetention retention) {
    RegionGraph out;
    // The longer side goes into the fingerprint, so the same photograph at another size counts as
    // another source.
    out.values = plant_photograph(
        graph, picture,
        render_source_fingerprint(
            source_identity_key(app, image_id, source_develop_options(graph)),
            std::max(picture->width, picture->height)));
    try {
        PlantedSettled settled;
        settled.scale = scale;
        settled.retention = retention;
        auto prepared = plant_render_inputs(
            app, graph, image_id, out.values,
            PlantedInputs{false, picture->width, picture->height, false}, settled);
        if (!prepared) return std::unexpected(std::move(prepared.error()));
        out.graph =
            set_px_scale_params(graph, scale, prepared->scales, graph::engine_node_registry());
    } catch (const engine::MemoryError& refusal) {
        return std::unexpected(refusal.message());
    }
    return out;
}

// Gathers the File and Catalog pictures for a full-size export; the photograph itself is not
// planted here. The scale table is dropped, since a full render has the scale 1.0.
std::expected<SourceValueMap, std::string> export_prepare_sources(const AppHooks& app,
                                                                  const UiGraphWire& graph,
                                                                  std::string_view image_id) {
    SourceValueMap planted;
    if (auto files = load_file_node_layers(&app, graph, planted); !files)
        return std::unexpected(std::move(files.error()));
    if (auto catalog =
            load_catalog_node_image(app, graph.nodes, planted, image_id, SourceFull{}, 0);
        !catalog) {
        return std::unexpected(std::move(catalog.error()));
    }
    return planted;
}

// ---- without the application ----

std::optional<fs::path> CatalogFileLookup::image_path(std::string_view image_id) const {
    auto image = catalog_.image_by_id(image_id);
    // Without a record there is no path, which later becomes the transparent placeholder.
    if (!image) return std::nullopt;
    return fs::path(image->path);
}

// The closing "offline" keeps these texts apart from the ones hashed with the application, which
// end in a size label.
std::uint64_t catalog_photo_fingerprint(bool developed, std::string_view image_id) {
    return base::fnv1a64(
        fmt::format("catalog|{}|{}|offline", developed ? "developed" : "shot", image_id));
}

namespace {

// The body of render_catalog_photo, run with the held bytes counted.
std::optional<engine::RegisteredSource> catalog_photo_body(const CatalogPhotoRequest& request,
                                                           std::optional<std::string>& note) {
    // `note` is reserved for memory refusals. An empty result without a note makes the caller
    // plant a placeholder; one with a note makes it fail.
    const auto keep_memory_failure = [&note](const std::string& why) {
        if (is_memory_refusal_text(why)) note = why;
    };
    if (request.image_id.empty()) return std::nullopt;
    const auto path = request.lookup.image_path(request.image_id);
    if (!path) return std::nullopt;
    // A saved graph that cannot be read or does not parse shows the photograph as shot.
    std::optional<StoredRender> stored;
    if (request.mode != kShotMode) {
        if (auto text = read_stored_graph(request.graphs, request.image_id); text && *text)
            stored = stored_render_graph(**text);
    }
    // The saved graph is read before the photograph because its options decide how the file is
    // decoded.
    const SourceDevelopOptions options =
        stored ? source_develop_options(stored->graph) : SourceDevelopOptions{};
    auto decoded = io::decode_image(*path, decode_options_of(options));
    if (!decoded) {
        keep_memory_failure(decoded.error().fmt());
        return std::nullopt;
    }
    auto source = std::make_shared<const engine::RgbaImage>(std::move(*decoded));
    if (!stored) {
        return engine::RegisteredSource{std::move(source),
                                        catalog_photo_fingerprint(false, request.image_id)};
    }
    SourceValueMap planted;
    if (auto files = load_file_node_layers(nullptr, stored->graph, planted); !files) {
        keep_memory_failure(files.error());
        return std::nullopt;
    }
    // Calls back into the function that leads here, one level deeper. The depth limit is applied
    // there, not in this body.
    if (auto nested = render_catalog_image(request.graphs, request.lookup, stored->graph, planted,
                                           request.image_id, request.depth + 1);
        !nested) {
        keep_memory_failure(nested.error());
        return std::nullopt;
    }
    // The photograph is handed over as its own argument and is not in `planted`. Both are moved,
    // so neither can be used after this call.
    auto rendered = render_export_image(stored->graph, std::move(source), {}, std::move(planted));
    if (!rendered) {
        keep_memory_failure(rendered.error());
        return std::nullopt;
    }
    return engine::RegisteredSource{std::move(*rendered),
                                    catalog_photo_fingerprint(true, request.image_id)};
}

}  // namespace

// Runs the render with the caller's held bytes counted, since those buffers stay alive beside the
// ones it allocates. Two results are nested: the outer error is a memory refusal, the inner one
// the render's own sentence, and both come out as text.
std::expected<OtherPhoto, std::string> render_graph_text_with_held_bytes(
    std::uint64_t held, const AppHooks& app, std::string_view image_id, std::string_view mode,
    bool full, std::uint64_t edge, std::uint64_t depth, SourceRetention retention) {
    auto rendered = engine::with_memory_offset(held, [&] {
        return render_other_photo(app, image_id, mode, full, edge, depth, retention);
    });
    if (!rendered) return std::unexpected(rendered.error().message());
    return std::move(*rendered);
}

// The counterpart without the application. A refusal caught by the memory offset is written to
// `note`, where the body puts its own memory failures.
std::optional<engine::RegisteredSource> render_catalog_photo(const CatalogPhotoRequest& request,
                                                             std::optional<std::string>& note) {
    auto result = engine::with_memory_offset(request.held,
                                             [&] { return catalog_photo_body(request, note); });
    if (!result) {
        note = result.error().message();
        return std::nullopt;
    }
    return std::move(*result);
}

std::expected<void, std::string> render_catalog_image(
    const fs::path& graphs, const CatalogImageLookup& lookup, const UiGraphWire& graph,
    SourceValueMap& planted, std::string_view current_image, std::uint64_t depth) {
    for (const UiNode& node : graph.nodes) {
        if (node.type != kCatalogNodeType) continue;
        CatalogNodeChoice choice = catalog_node_choice(node);
        // The depth is tested here because catalog_photo_body does not look at it; with the
        // application, render_other_photo makes this test.
        if (choice.image == current_image || depth >= kShotFromDepth)
            choice.mode = std::string(kShotMode);
        auto held = sum_unretained_buffers(planted);
        if (!held) return std::unexpected(std::move(held.error()));
        std::optional<std::string> failure;
        auto raster = render_catalog_photo(
            CatalogPhotoRequest{choice.image, choice.mode, graphs, lookup, depth, *held}, failure);
        // A note means memory ran short, so the load stops. An empty raster without one falls
        // through to the placeholder below.
        if (failure) return std::unexpected(std::move(*failure));
        engine::RegisteredSource entry =
            raster ? std::move(*raster) : engine::RegisteredSource{transparent_placeholder(), 0};
        // Has to come before the next line, which moves `entry` into the map.
        engine::current_memory_budget()->retain_image(entry.image);
        planted.insert_or_assign(node.id, planted_display_space(node, std::move(entry)));
    }
    return {};
}

}  // namespace tervix::app
