/*
 * Runs four bake commands that render graph nodes at full size and turn the result into a stored
 * mask raster or a layer picture file. A command parses its arguments, waits for a matte still
 * being made, takes the render gate, and runs a blocking body on the pool that renders, releases
 * the render and writes the file. The two mask commands share one frame and take no cancelable
 * operation; the two picture commands share another, whose operation covers the wait, the gate and
 * the body. The gate guard moves from frame to body, so a body must be entered with the gate
 * already held.
 */
#include "app/lib/vision/bake_commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "app/lib/catalog/model_folder.h"
#include "app/lib/export/bakes.h"
#include "app/lib/frame/args.h"
#include "app/lib/frame/console_log.h"
#include "app/lib/frame/slots.h"
#include "app/lib/graph/graph_arg.h"
#include "app/lib/library/session_access.h"
#include "app/lib/preview/full_matte_files.h"
#include "app/lib/preview/full_matte_input.h"
#include "app/lib/preview/raster_keys.h"
#include "base/json_write.h"
#include "engine/buffers.h"

namespace tervix::app {

namespace fs = std::filesystem;

namespace {

// A call without "maskId" or "op" still parses; the operation text is judged later by
// parse_mask_operation. "wearer" is required because the stored raster is filed under it, not
// under the selection.
constexpr ArgField<BakeLayerMaskArgs> kLayerMaskFields[] = {
    arg_field<&BakeLayerMaskArgs::graph, &parse_graph_arg>("graph"),
    arg_field<&BakeLayerMaskArgs::image_id, &command_arg_string>("imageId"),
    arg_field<&BakeLayerMaskArgs::selection_id, &command_arg_string>("selectionId"),
    optional_arg_field<&BakeLayerMaskArgs::mask_id, &command_arg_string>("maskId"),
    optional_arg_field<&BakeLayerMaskArgs::op, &command_arg_string>("op"),
    arg_field<&BakeLayerMaskArgs::wearer, &command_arg_string>("wearer"),
};
constexpr ArgField<BakeMaskRasterArgs> kMaskRasterFields[] = {
    arg_field<&BakeMaskRasterArgs::graph, &parse_graph_arg>("graph"),
    arg_field<&BakeMaskRasterArgs::image_id, &command_arg_string>("imageId"),
    arg_field<&BakeMaskRasterArgs::node_id, &command_arg_string>("nodeId"),
};
// "carrierId" may be missing or empty, and bake_layer_copy_blocking treats the two alike.
constexpr ArgField<BakeLayerCopyArgs> kLayerCopyFields[] = {
    arg_field<&BakeLayerCopyArgs::graph, &parse_graph_arg>("graph"),
    arg_field<&BakeLayerCopyArgs::image_id, &command_arg_string>("imageId"),
    arg_field<&BakeLayerCopyArgs::selection_id, &command_arg_string>("selectionId"),
    arg_field<&BakeLayerCopyArgs::source_id, &command_arg_string>("sourceId"),
    optional_arg_field<&BakeLayerCopyArgs::carrier_id, &command_arg_string>("carrierId"),
};
constexpr ArgField<BakeWarpLayerArgs> kWarpLayerFields[] = {
    arg_field<&BakeWarpLayerArgs::graph, &parse_graph_arg>("graph"),
    arg_field<&BakeWarpLayerArgs::image_id, &command_arg_string>("imageId"),
    arg_field<&BakeWarpLayerArgs::carrier_id, &command_arg_string>("carrierId"),
};

// The full-size render's first failure in the order the bakes report them.
std::expected<void, std::string> first_render_failure(const FullSizeBake& bake,
                                                      std::size_t wanted) {
    // An empty result list has no error of its own to pass on, so it gets the general text.
    if (bake.results.empty()) return std::unexpected(std::string(kNothingRenderedText));
    // The loop stops at the shorter of the two counts, so a short list is not reported: with
    // wanted = 2 and one good result, only index 0 is checked and the call succeeds. Callers that
    // read a second result must check the size themselves.
    for (std::size_t i = 0; i < std::min(wanted, bake.results.size()); ++i) {
        if (!bake.results[i].value) return std::unexpected(bake.results[i].value.error());
    }
    return {};
}

// Turns a body's outcome into the command's answer: an error passes through as it is, a string
// becomes a quoted JSON literal, and the other outcome type is written by layer_copy_file_json.
template <class Value>
CommandResult answer(std::expected<Value, std::string> outcome) {
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    // Decided at compile time, so the branch not taken is never instantiated and
    // layer_copy_file_json need not accept a string.
    if constexpr (std::is_same_v<Value, std::string>) {
        return CommandValue::json(json::json_string_literal(*outcome));
    } else {
        return CommandValue::json(layer_copy_file_json(*outcome));
    }
}

}  // namespace

// The span points at a namespace-scope constant array, so it stays valid for the whole run. The
// three accessors below work the same way.
std::span<const ArgField<BakeLayerMaskArgs>> bake_layer_mask_arg_fields() {
    return kLayerMaskFields;
}
std::span<const ArgField<BakeMaskRasterArgs>> bake_mask_raster_arg_fields() {
    return kMaskRasterFields;
}
std::span<const ArgField<BakeLayerCopyArgs>> bake_layer_copy_arg_fields() {
    return kLayerCopyFields;
}
std::span<const ArgField<BakeWarpLayerArgs>> bake_warp_layer_arg_fields() {
    return kWarpLayerFields;
}

LayerMaskMode layer_mask_mode(MaskOperation operation) {
    switch (operation) {
        case MaskOperation::Add:
            return LayerMaskMode::Add;
        case MaskOperation::Subtract:
            return LayerMaskMode::Subtract;
        // Replace leaves the switch and shares the final return, which also gives a value outside
        // the enumeration a defined answer.
        case MaskOperation::Replace:
            break;
    }
    return LayerMaskMode::Replace;
}

// ---- the frame ----

bool wait_while_full_matte_running(const AppHooks& app, std::string_view key,
                                   std::chrono::milliseconds poll) {
    // No operation of its own: nothing cancels this wait.
    return wait_for_full_matte({}, app, key, poll);
}

std::expected<void, std::string> wait_full_matte_for_bake(const AppHooks& app, std::string_view key,
                                                          const BakeOperation& operation,
                                                          std::chrono::milliseconds poll) {
    (void)wait_for_full_matte(operation.token(), app, key, poll);
    // The wait's own result is dropped above; only the operation's state afterwards decides. A
    // wait that ended for any reason other than a cancel lets the bake go on.
    if (operation.canceled()) return std::unexpected(std::string(kBakeCanceledText));
    return {};
}

// Finds the node wired into the carrier's "mask" port. The first matching wire wins, and without
// one the empty answer makes the warp command skip its matte wait.
std::optional<std::string> warp_layer_mask_node(const UiGraphWire& graph,
                                                std::string_view carrier_id) {
    for (const UiConnection& wire : graph.connections) {
        if (wire.to_node() == carrier_id && wire.to_port() == "mask") return wire.from_node();
    }
    return std::nullopt;
}

// The order matches the targets in bake_layer_copy_blocking: the selection first, then the source.
std::vector<std::string> layer_copy_render_steps() {
    return {"Rendering the selection at full size", "Rendering the picture at full size"};
}

std::vector<std::string> warp_layer_render_steps(std::size_t renders) {
    std::vector<std::string> steps = {"Rendering the layers below at full size",
                                      "Baking the warp at full size",
                                      "Carrying the mask with the warp"};
    // Keeps one label per render, from the front: a plan of two renders drops the mask step, and a
    // plan of four still gets three labels, since resizing past the end would add empty ones.
    steps.resize(std::min(renders, steps.size()));
    return steps;
}

std::vector<std::string> layer_bake_later_steps() {
    return {std::string(kLayerCopyCutStep), std::string(kLayerCopySaveStep)};
}

// ---- the bodies ----

std::expected<std::string, std::string> bake_layer_mask_blocking(const AppHooks& app,
                                                                 const BakeLayerMaskArgs& args,
                                                                 MaskOperation operation,
                                                                 RenderGate::Guard gate) {
    // Declared before the other locals, so it is destroyed after them: on an early return the
    // render goes first and the gate's scope last.
    const RenderGateSlotScope slot(std::move(gate));
    auto vision = vision_models_dir(app);
    if (!vision) return std::unexpected(std::move(vision.error()));
    // Replace never looks at the layer's existing mask.
    const std::optional<std::string> mask_id =
        operation == MaskOperation::Replace ? std::nullopt : args.mask_id;
    // The graph prepared here, not args.graph, is what gets rendered and what the plane is made
    // from. The callback looks for mattes in the graph it is handed, and has_matte then decides
    // whether full size is asked for.
    const LayerMaskBakeGraph prepared = layer_mask_bake_graph(
        args.graph, args.selection_id, mask_id, [&](const UiGraphWire& graph, std::string_view id) {
            return find_matte_node(*vision, graph, args.image_id, id);
        });
    // The selection must come first: the code below reads results[0] as the added mask and
    // results[1] as the existing one. With Replace there is a single target, even when the call
    // sent a "maskId".
    std::vector<std::string> targets = {args.selection_id};
    if (mask_id) targets.push_back(*mask_id);
    // Held in an optional so the render can be dropped before the function ends. The inner block
    // also ends the moved-from `rendered` early.
    std::optional<FullSizeBake> bake;
    {
        auto rendered = bake_at_full_size(app, prepared.graph, args.image_id, targets,
                                          prepared.has_matte, kMaskFromSelectionLabel, nullptr);
        if (!rendered) return std::unexpected(std::move(rendered.error()));
        bake.emplace(std::move(*rendered));
    }
    if (auto failed = first_render_failure(*bake, targets.size()); !failed) {
        return std::unexpected(std::move(failed.error()));
    }
    const LayerMaskInput added{*bake->results[0].value, args.selection_id, bake->results[0].key};
    std::optional<LayerMaskInput> existing;
    // The size is checked as well because first_render_failure accepts a list shorter than the
    // targets.
    if (mask_id && bake->results.size() > 1) {
        existing = LayerMaskInput{*bake->results[1].value, *mask_id, bake->results[1].key};
    }
    auto plane = bake_layer_mask_plane(prepared.graph, added, existing, layer_mask_mode(operation),
                                       bake->width, bake->height);
    if (!plane) return std::unexpected(std::move(plane.error()));
    // Reads plane and bake->full, so it has to run before the reset. Storing the raster afterwards
    // needs only `stored`, and the render is not kept alive for it.
    auto stored = bake_full_matte_raster(*vision, plane->plane.values, plane->plane.width,
                                         plane->plane.height, plane->key, bake->full);
    bake.reset();  // gives the full-size reservation back
    if (!stored) return std::unexpected(std::move(stored.error()));
    return store_baked_raster(app, args.image_id, args.wearer, std::move(*stored),
                              kMaskFromSelectionLabel);
}

// Makes a mask plane from the rendered value, maps it to the source's geometry for that node, and
// bakes it as a raster. The value is taken by copy or move, so the plane step can consume it.
std::expected<BakedMatteRaster, std::string> bake_selection_matte_full(
    const std::filesystem::path& vision, const UiGraphWire& graph, std::string_view node_id,
    engine::NodeValue value, std::uint64_t full_width, std::uint64_t full_height,
    std::uint64_t bake_id, bool full) {
    auto plane = plane_to_source_geometry(graph, node_id, mask_plane_of_value(std::move(value)),
                                          full_width, full_height);
    if (!plane) return std::unexpected(std::move(plane.error()));
    return bake_full_matte_raster(vision, plane->values, plane->width, plane->height, bake_id,
                                  full);
}

std::expected<std::string, std::string> bake_mask_raster_blocking(const AppHooks& app,
                                                                  const BakeMaskRasterArgs& args,
                                                                  RenderGate::Guard gate) {
    const RenderGateSlotScope slot(std::move(gate));
    auto vision = vision_models_dir(app);
    if (!vision) return std::unexpected(std::move(vision.error()));
    // A mask whose matte was only ever made at the preview's size is baked at that size.
    const bool full = find_matte_node(*vision, args.graph, args.image_id, args.node_id);
    const std::string targets[] = {args.node_id};
    std::optional<FullSizeBake> bake;
    {
        auto rendered =
            bake_at_full_size(app, args.graph, args.image_id, targets, full, kToMaskLabel, nullptr);
        if (!rendered) return std::unexpected(std::move(rendered.error()));
        bake.emplace(std::move(*rendered));
    }
    if (auto failed = first_render_failure(*bake, 1); !failed) {
        return std::unexpected(std::move(failed.error()));
    }
    // The value is passed as an lvalue and so copied; the bake stays intact while its size, key
    // and flag are read in the same call.
    auto stored = bake_selection_matte_full(*vision, args.graph, args.node_id,
                                            *bake->results[0].value, bake->width, bake->height,
                                            bake->results[0].key, bake->full);
    bake.reset();
    if (!stored) return std::unexpected(std::move(stored.error()));
    // The node is its own wearer here, unlike in the layer mask bake, where the caller names one.
    return store_baked_raster(app, args.image_id, args.node_id, std::move(*stored), kToMaskLabel);
}

namespace {

// What both picture bodies share around their own step: the folder, the full-size render of the
// targets with its fallback note, the picture step, the release of the render and the warmed file.
template <class Picture>
std::expected<LayerCopyFile, std::string> bake_layer_picture(
    const AppHooks& app, const UiGraphWire& graph, std::string_view image_id,
    std::span<const std::string> targets, std::string_view label, const BakeOperation& operation,
    RenderGate::Guard gate, Picture&& picture) {
    const RenderGateSlotScope slot(std::move(gate));
    auto vision = vision_models_dir(app);
    if (!vision) return std::unexpected(std::move(vision.error()));
    std::optional<FullSizeBake> bake;
    {
        // Full size is always requested for pictures, without looking for a matte first. The
        // operation goes along, where the mask bakes pass null.
        auto rendered = bake_at_full_size(app, graph, image_id, targets, true, label, &operation);
        if (!rendered) return std::unexpected(std::move(rendered.error()));
        bake.emplace(std::move(*rendered));
    }
    // Logged before the picture step, so the note appears even when that step then fails.
    if (!bake->full) console_log(app, fmt::format("{} made at the preview's size", label));
    std::expected<LayerCopyFile, std::string> written = picture(*vision, *bake);
    // The render is released before the cache is warmed, so the two do not overlap. The picture
    // step must therefore return nothing that refers into the bake.
    bake.reset();
    if (written) prime_layer_file_cache(app, written->path);
    return written;
}

}  // namespace

std::expected<LayerCopyFile, std::string> bake_layer_copy_blocking(const AppHooks& app,
                                                                   const BakeLayerCopyArgs& args,
                                                                   const BakeOperation& operation,
                                                                   RenderGate::Guard gate) {
    // The picture step reads the results by this order: index 0 is the selection, index 1 the
    // source.
    const std::string targets[] = {args.selection_id, args.source_id};
    // The editor sends an empty carrier for a copy of the photograph itself: no node has that id,
    // so it means no placement, as an absent one does.
    std::optional<std::string> carrier = args.carrier_id;
    if (carrier && carrier->empty()) carrier.reset();
    // Capturing by reference is fine here because bake_layer_picture calls the closure before it
    // returns.
    return bake_layer_picture(
        app, args.graph, args.image_id, targets, kLayerViaCopyLabel, operation, std::move(gate),
        [&](const fs::path& vision,
            FullSizeBake& bake) -> std::expected<LayerCopyFile, std::string> {
            // Needed before results[1] is touched: with a single good result,
            // first_render_failure(bake, 2) would succeed. This also covers the empty list.
            if (bake.results.size() < 2) return std::unexpected(std::string(kNothingRenderedText));
            if (auto failed = first_render_failure(bake, 2); !failed) {
                return std::unexpected(std::move(failed.error()));
            }
            // The pixel values are moved out rather than copied. The keys are separate members, so
            // they can still be read in the same call.
            return bake_layer_copy_picture(args.graph, std::move(*bake.results[0].value),
                                           bake.results[0].key, std::move(*bake.results[1].value),
                                           bake.results[1].key, carrier, vision, operation);
        });
}

std::expected<LayerCopyFile, std::string> bake_warp_layer_blocking(
    const AppHooks& app, const BakeWarpLayerArgs& args, std::span<const std::string> plan,
    const BakeOperation& operation, RenderGate::Guard gate) {
    // The plan is the target list, and the results are handed on as a whole without a check here,
    // failed ones included, so bake_warp_cutout is what meets them.
    return bake_layer_picture(app, args.graph, args.image_id, plan, kBakeWarpLabel, operation,
                              std::move(gate), [&](const fs::path& vision, FullSizeBake& bake) {
                                  return bake_warp_cutout(vision, args.graph, args.carrier_id,
                                                          bake.results, operation);
                              });
}

// ---- the commands ----

namespace {

// The mask bakes' frame: the plain wait for the selection's full-resolution matte on the pool,
// then the render gate (no note, no cancel), then the body on the pool with the guard.
template <class Args, class Body>
CommandTask run_mask_bake(AppHooksPtr app, std::string key, Args args, Body body) {
    // The wait is a pool job of its own, finished before the gate is requested, so a slow matte
    // does not hold up other renders. app is copied because the second closure needs it too.
    auto waiting = run_command_body([app, key = std::move(key)]() -> CommandResult {
        (void)wait_while_full_matte_running(*app, key);
        return CommandValue::null();
    });
    // The closure itself answers only null, so an error here comes from running it; the command
    // then ends without taking the gate.
    if (CommandResult waited = co_await std::move(waiting); !waited) co_return waited;
    auto gating = lock_render_gate();
    RenderGate::Guard gate = co_await std::move(gating);
    // The closure owns the arguments, the body and the guard, since it runs outside this
    // coroutine. It is mutable so the guard can be moved out, which means it can run only once.
    auto running = run_command_body([app, args = std::move(args), body = std::move(body),
                                     gate = std::move(gate)]() mutable -> CommandResult {
        return answer(body(*app, args, std::move(gate)));
    });
    co_return co_await std::move(running);
}

// The picture bakes' frame on the pool: the cancelable matte wait (skipped without a key), the
// render gate with its note, then the body; the operation ends when the closure is dropped.
template <class Args, class Body>
CommandTask run_picture_bake(AppHooksPtr app, std::optional<std::string> key, Args args,
                             BakeOperation operation, Body body) {
    // Wait, gate and body share one pool job, so the operation lives in a single closure from the
    // first wait to the answer.
    auto running = run_command_body([app, key = std::move(key), args = std::move(args),
                                     operation = std::move(operation),
                                     body = std::move(body)]() mutable -> CommandResult {
        if (key) {
            if (auto waited = wait_full_matte_for_bake(*app, *key, operation); !waited) {
                return std::unexpected(std::move(waited.error()));
            }
        }
        // An error instead of a guard ends the command before anything is rendered.
        auto gate = wait_render_gate_for_bake_operation(operation);
        if (!gate) return std::unexpected(std::move(gate.error()));
        // The operation is lent by reference and stays in the closure, while the guard is given
        // away to the body.
        return answer(body(*app, args, operation, std::move(*gate)));
    });
    co_return co_await std::move(running);
}

}  // namespace

CommandTask task_bake_layer_mask(CallMessage message) {
    auto args = read_command_args(message, bake_layer_mask_arg_fields());
    if (!args) co_return std::unexpected(std::move(args.error()));
    // A bad operation is refused before anything waits.
    auto operation = parse_mask_operation(args->op);
    if (!operation) co_return std::unexpected(std::move(operation.error()));
    // Built in its own statement because the next one moves the arguments away; inside that call
    // the order of the two would not be fixed.
    std::string key = full_matte_job_key(args->image_id, args->selection_id);
    auto running =
        run_mask_bake(message.app, std::move(key), std::move(*args),
                      [operation = *operation](const AppHooks& app, const BakeLayerMaskArgs& args,
                                               RenderGate::Guard gate) {
                          return bake_layer_mask_blocking(app, args, operation, std::move(gate));
                      });
    co_return co_await std::move(running);
}

CommandTask task_bake_mask_raster(CallMessage message) {
    auto args = read_command_args(message, bake_mask_raster_arg_fields());
    if (!args) co_return std::unexpected(std::move(args.error()));
    std::string key = full_matte_job_key(args->image_id, args->node_id);
    auto running =
        run_mask_bake(message.app, std::move(key), std::move(*args), &bake_mask_raster_blocking);
    co_return co_await std::move(running);
}

CommandTask task_bake_layer_copy(CallMessage message) {
    auto args = read_command_args(message, bake_layer_copy_arg_fields());
    if (!args) co_return std::unexpected(std::move(args.error()));
    // Begun only after the arguments parsed, so a malformed call never starts an operation.
    BakeOperation operation =
        begin_bake_operation(message.app, layer_copy_render_steps(), layer_bake_later_steps());
    // Only the selection's matte is waited for, not one belonging to the source.
    std::optional<std::string> key = full_matte_job_key(args->image_id, args->selection_id);
    auto running = run_picture_bake(message.app, std::move(key), std::move(*args),
                                    std::move(operation), &bake_layer_copy_blocking);
    co_return co_await std::move(running);
}

CommandTask task_bake_warp_layer(CallMessage message) {
    auto args = read_command_args(message, bake_warp_layer_arg_fields());
    if (!args) co_return std::unexpected(std::move(args.error()));
    // The layer is checked before an operation exists.
    auto plan = warp_bake_plan(args->graph, args->carrier_id);
    if (!plan) co_return std::unexpected(std::move(plan.error()));
    // The plan's size sets the number of render steps and must be read before the plan is moved
    // into the closure below. Two renders give two render steps plus the two later ones, four in
    // total.
    BakeOperation operation = begin_bake_operation(
        message.app, warp_layer_render_steps(plan->size()), layer_bake_later_steps());
    // Stays empty when the carrier has no mask wire, and the frame then goes straight to the gate.
    std::optional<std::string> key;
    if (auto mask = warp_layer_mask_node(args->graph, args->carrier_id))
        key = full_matte_job_key(args->image_id, *mask);
    // The closure owns the plan because bake_warp_layer_blocking takes only a span of it, which
    // must stay valid until the body returns.
    auto running = run_picture_bake(
        message.app, std::move(key), std::move(*args), std::move(operation),
        [plan = std::move(*plan)](const AppHooks& app, const BakeWarpLayerArgs& args,
                                  const BakeOperation& operation, RenderGate::Guard gate) {
            return bake_warp_layer_blocking(app, args, plan, operation, std::move(gate));
        });
    co_return co_await std::move(running);
}

}  // namespace tervix::app
