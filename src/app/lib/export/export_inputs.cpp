/*
 * Gets an export request ready for its render by adding to its planted rasters, step by step, and
 * lastly setting its alpha, layers and picture. Planting the stored vision results answers the
 * model folder, which then decides whether the depth, matte and noise reduction steps run at all.
 * Steps that need all the pixels swap the request's row source for a decoded picture, which later
 * steps find ready. Memory refusals arrive as exceptions or as texts and leave as texts. Renders
 * without a window use the same steps through hooks built here.
 */
#include "app/lib/export/export_inputs.h"

#include <fmt/format.h>

#include <memory>
#include <utility>

#include "app/lib/catalog/model_folder.h"
#include "app/lib/export/denoise_runs.h"
#include "app/lib/export/export_depth.h"
#include "app/lib/export/export_source.h"
#include "app/lib/frame/log_events.h"
#include "app/lib/library/session.h"
#include "app/lib/preview/denoise_cache.h"
#include "app/lib/preview/depth_inputs.h"
#include "app/lib/preview/full_matte_input.h"
#include "app/lib/preview/preview_log.h"
#include "app/lib/preview/render_preview.h"
#include "app/lib/preview/source_identity.h"
#include "app/lib/preview/vision_inputs.h"
#include "engine/band_state.h"
#include "engine/memory.h"

namespace tervix::app {
namespace fs = std::filesystem;

// The rows are dropped only once the decode has succeeded, so a failure leaves the request as it
// was. With the pixels already there the same shared picture comes back, which is why several
// steps can each ask for it without a second decode.
std::expected<void, std::string> decode_whole_export_source(ExportRequest& request) {
    auto whole = whole_export_source(request);
    if (!whole) return std::unexpected(std::move(whole.error()));
    request.rows.reset();
    request.source = std::move(*whole);
    return {};
}

namespace {

// The full-size depth map of the export's depth keys: the map from its slot or made and stored,
// the outcome in the debug log. A memory refusal is the export's failure; every miss keeps the
// rasters planted before.
std::expected<void, std::string> export_full_depth(const AppHooks& app, const ExportInputs& inputs,
                                                   ExportRequest& request) {
    if (auto whole = decode_whole_export_source(request); !whole) return whole;
    const UiGraphWire& graph = *request.graph;
    ExportDepthInputs depth;
    // The caller has checked that there is a model folder; this dereference depends on it.
    depth.vision = *inputs.vision;
    depth.image_id = inputs.image_id;
    depth.identity = source_identity_key(app, inputs.image_id, source_develop_options(graph));
    depth.photograph = request.source;
    const PhotoDepth photo = photo_depth(app, inputs.image_id);
    depth.exr = photo.exr;
    depth.file_depth = file_depth_input(app, graph, inputs.image_id, photo);
    depth.layered = inputs.caps.layers || inputs.full_depth;
    try {
        // The maps go into the planted table passed here, and the outcome serves only the log
        // line. Its tests run from the strongest result to the weakest, so a map that was both
        // made and stored is reported as stored.
        const ExportDepthOutcome outcome = export_depth_maps(graph, depth, request.planted);
        debug_log(app, [&] {
            return fmt::format("export depth: {} {:016x} for {}",
                               outcome.from_slot ? "slot hit"
                               : outcome.stored  ? "refined and stored in a slot"
                               : outcome.planted ? "refined, not stored"
                                                 : "kept the preview rasters",
                               outcome.slot_key, inputs.image_id);
        });
    } catch (const engine::MemoryError& refusal) {
        return std::unexpected(refusal.message());
    }
    return {};
}

// The full-size noise reduction of the photograph decoded whole: stored, else run.
std::expected<void, std::string> export_full_denoise(const AppHooks& app,
                                                     const ExportInputs& inputs,
                                                     ExportRequest& request) {
    if (auto whole = decode_whole_export_source(request); !whole) return whole;
    const UiGraphWire& graph = *request.graph;
    const std::string identity =
        source_identity_key(app, inputs.image_id, source_develop_options(graph));
    // The decode above has set the source, so it can be dereferenced here. A noise reduction
    // already stored still comes after that decode.
    return export_model_denoise(app, *inputs.vision, graph, inputs.image_id, identity,
                                *request.source, request.planted,
                                installed_denoise_model(*inputs.vision));
}

}  // namespace

std::expected<std::optional<fs::path>, std::string> plant_export_vision_inputs(
    const AppHooks& app, const UiGraphWire& graph, std::string_view image_id,
    engine::SourceTable& planted) {
    std::optional<fs::path> vision;
    // Answered before the model folder is looked for, so a graph without such inputs cannot fail
    // for want of one.
    if (!graph_needs_vision_inputs(graph)) return vision;
    auto folder = vision_models_dir(app);
    // Only a model noise reduction makes a missing folder an error. For other graphs the empty
    // path is passed on to the preparation below, and the later steps read it as nothing to do.
    if (!folder && has_model_denoise_node(graph)) return std::unexpected(std::move(folder.error()));
    if (folder) vision = std::move(*folder);
    try {
        // Selections with a full-resolution matte render with it, at full size.
        prepare_vision_node_inputs(app, graph, image_id, vision, planted,
                                   FullMatteSizing{kFullMatteSizingFull, {}});
    } catch (const engine::MemoryError& refusal) {
        return std::unexpected(refusal.message());
    }
    return vision;
}

std::expected<void, std::string> prepare_export_inputs(const AppHooks& app,
                                                       const ExportInputs& inputs,
                                                       ExportRequest& request,
                                                       const ExportStepMark& mark) {
    // The reference stays good through all the steps: they replace the request's source, rows,
    // alpha, layers and picture, but not its graph.
    const UiGraphWire& graph = *request.graph;
    const std::optional<PlantFrame>& frame = inputs.frame;
    // Made for the whole photograph, the planted rasters follow the geometry above their nodes.
    if (auto aligned = align_planted_sources(app, graph, request.planted, frame, {},
                                             planted_depth(app, graph, inputs.image_id));
        !aligned)
        return aligned;
    // Each mark is called even when its step had nothing to do, so a successful run reports all
    // six names in the same order. A refused mark ends the preparation before the next step
    // starts.
    if (auto marked = mark("planted rasters"); !marked) return marked;
    if (inputs.vision && export_triggers_depth(graph, inputs.caps.layers || inputs.full_depth)) {
        // Declared outside the test so that a memory cap, where there is one, lasts through the
        // whole depth step and ends with this block, before the mattes.
        std::optional<engine::MemoryBudgetOverride> capped;
        if (auto cap = preview_memory_cap()) capped.emplace(std::move(cap));
        if (auto run = export_full_depth(app, inputs, request); !run) return run;
    }
    if (auto marked = mark("depth refinement"); !marked) return marked;
    try {
        // Matte masks read the photograph's own planes at its full size.
        if (inputs.vision && frame) {
            prepare_layer_planes(graph, inputs.image_id, inputs.source_file, frame->width,
                                 frame->height, request.planted);
        }
        if (auto marked = mark("mattes"); !marked) return marked;
        // Key lights read the photograph's own normal pass at its full size.
        if (graph_has_key_light(graph) && frame) {
            export_key_light_normals(graph, inputs.image_id, inputs.source_file, frame->width,
                                     frame->height, request.planted);
        }
    } catch (const engine::MemoryError& refusal) {
        return std::unexpected(refusal.message());
    }
    if (auto marked = mark("normals"); !marked) return marked;
    // The model noise reduction at the photograph's full size: stored, else run.
    if (inputs.vision && has_model_denoise_node(graph)) {
        if (auto made = export_full_denoise(app, inputs, request); !made) return made;
    }
    if (auto marked = mark("denoise"); !marked) return marked;
    // The Output node's alpha and the Export Layer nodes, rendered from the whole photograph.
    // Render notes left on this thread by earlier work are not this export's.
    (void)engine::take_render_notes();
    {
        std::optional<engine::MemoryBudgetOverride> capped;
        if (auto cap = preview_memory_cap()) capped.emplace(std::move(cap));
        // Stays empty when neither the alpha nor the layers are used, which saves decoding a
        // photograph that is still held as rows. The collecting call below is made either way.
        engine::SharedImage whole;
        if (export_uses_alpha_or_layers(graph, inputs.caps.alpha, inputs.caps.layers)) {
            if (auto decoded = decode_whole_export_source(request); !decoded) return decoded;
            // This copies the shared pointer, not the pixels. The request keeps its own handle for
            // the render while this one is moved into the collecting call.
            whole = request.source;
        }
        auto extras = collect_alpha_and_layers(graph, std::move(whole), request.planted,
                                               inputs.caps.alpha, inputs.caps.layers, inputs.notes);
        if (!extras) return std::unexpected(std::move(extras.error()));
        request.alpha = std::move(extras->alpha);
        request.layers = std::move(extras->layers);
        // A picture set here is one already rendered: the export job takes it as it is and does
        // not render the graph again.
        request.picture = std::move(extras->picture);
    }
    // The answer of the last mark is the answer of the function, so a cancel during the layer step
    // is still reported.
    return mark("export layers");
}

AppHooks windowless_export_hooks(std::optional<fs::path> app_data, const std::string& image_id,
                                 const std::string& path) {
    AppHooks hooks;
    // The hook owns its folder path and hands out a copy on each call, so it does not depend on
    // the caller's argument staying alive.
    hooks.app_data_dir = [app_data = std::move(app_data)] { return app_data; };
    hooks.session = std::make_shared<SessionState>();
    if (auto session = hooks.session->session.lock())
        (*session)->photo_path_table[image_id] = PhotoPathEntry{path, true};
    return hooks;
}

std::optional<PlantFrame> export_request_frame(const ExportRequest& request) {
    // Without this test the size would come back as 0 by 0, which a caller could take for a real
    // frame instead of an unknown one.
    if (!request.source && !request.rows) return std::nullopt;
    const auto [width, height] = export_source_size(request);
    return PlantFrame{width, height};
}

std::expected<void, std::string> open_windowless_source(const std::optional<fs::path>& app_data,
                                                        const std::string& image_id,
                                                        const fs::path& path,
                                                        const SourceDevelopOptions& options,
                                                        ExportRequest& request) {
    const AppHooks hooks = windowless_export_hooks(app_data, image_id, path.string());
    auto photograph = open_export_photograph(hooks, image_id, path, options);
    // Returning before the assignments below leaves the request untouched when the photograph
    // cannot be opened.
    if (!photograph) return std::unexpected(std::move(photograph.error()));
    request.source = std::move(photograph->pixels);
    request.rows = std::move(photograph->rows);
    request.source_file = path;
    request.source_metadata = std::move(photograph->metadata);
    return {};
}

}  // namespace tervix::app
