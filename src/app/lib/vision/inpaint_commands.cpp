/*
 * Fills the masked part of a picture with the inpainting model and hands back an id for the
 * result. The task reads its arguments and leaves the model check and the wait for the gate to
 * gated_model_task, which then runs the body. The body renders picture and mask in one executor
 * run, borrows the model from the session, runs it and puts it back before looking at the outcome.
 * The PNG file and the session raster share one key, which is derived from the answered id and
 * differs from it.
 */
#include "app/lib/vision/inpaint_commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "app/lib/catalog/catalog_access.h"
#include "app/lib/frame/args.h"
#include "app/lib/frame/console_log.h"
#include "app/lib/frame/log_events.h"
#include "app/lib/frame/process_flags.h"
#include "app/lib/frame/slots.h"
#include "app/lib/library/session_access.h"
#include "app/lib/library/vision_steps.h"
#include "app/lib/preview/depth_inputs.h"
#include "app/lib/preview/probe_source.h"
#include "app/lib/preview/raster_keys.h"
#include "app/lib/preview/vision_inputs.h"
#include "app/lib/vision/depth_commands.h"
#include "app/lib/vision/gated_commands.h"
#include "base/fnv.h"
#include "base/json_write.h"
#include "engine/cache_key.h"
#include "io/encode/png_encode.h"
#include "vision/catalog.h"
#include "vision/inpaint.h"
#include "vision/prepare.h"

namespace tervix::app {

namespace fs = std::filesystem;

namespace {

// The preview edge of the fill.
constexpr std::uint64_t kInpaintPreviewEdge = 2048;

bool graph_has_node(const UiGraphWire& graph, std::string_view id) {
    return std::ranges::any_of(graph.nodes, [&](const UiNode& node) { return node.id == id; });
}

// The two renders of the fill and their keys (0 for a key that cannot be made).
struct FillInputs {
    // Both start as errors because no value exists until the executor has run; the render callback
    // overwrites them.
    std::expected<engine::NodeValue, std::string> image = std::unexpected(std::string());
    std::expected<engine::NodeValue, std::string> mask = std::unexpected(std::string());
    std::uint64_t image_key = 0;
    std::uint64_t mask_key = 0;
};

// A key that cannot be made does not stop the fill: zero takes its place in the hash.
std::uint64_t key_or_zero(const ProbeSource& probe, std::string_view node) {
    auto key = engine::fresh_node_cache_key(*probe.graph, node, probe.sources);
    return key ? *key : 0;
}

// The session's inpainting model, or the store's when the slot is empty.
std::expected<std::shared_ptr<vision::InpaintModel>, std::string> take_inpaint_model(
    const AppHooks& app, const fs::path& vision) {
    // The exchange leaves the slot null, so the model has one user at a time. A second taker finds
    // the slot empty and loads its own copy from the store.
    auto taken = with_session(
        app, [](Session& session) { return std::exchange(session.inpainting_model, nullptr); });
    if (!taken) return std::unexpected(std::move(taken.error()));
    if (*taken) return std::move(*taken);
    const vision::ModelSource* source = vision::find_model_source(kInpaintModelId);
    if (source == nullptr) return std::unexpected(std::string(kModelNotInstalledText));
    auto loaded = vision::load_inpaint_model(vision, *source);
    if (!loaded) return std::unexpected(loaded.error().text());
    return std::make_shared<vision::InpaintModel>(std::move(*loaded));
}

// The model's answer (0..255) as the stored display picture: value / 255 within 0..1, opaque.
// Throws the engine's MemoryError.
engine::RgbaImage display_fill(const vision::HwcRgbImage& filled) {
    // The source has three floats per pixel and the target four, hence the two strides: pixel 2 is
    // read from 6..8 and written to 8..11. A model value of 127.5 becomes 0.5, and one of 300 is
    // clamped to 1.
    engine::RgbaImage picture = engine::RgbaImage::create(filled.width, filled.height);
    const std::uint64_t count = picture.pixel_count();
    for (std::uint64_t i = 0; i < count; ++i) {
        for (int c = 0; c < 3; ++c)
            picture.data[i * 4 + c] = std::clamp(filled.pixels[i * 3 + c] / 255.0f, 0.0f, 1.0f);
        picture.data[i * 4 + 3] = 1.0f;
    }
    return picture;
}

}  // namespace

// The separators keep the pairs apart: keys 1 and 23 give "1|23|lama", keys 12 and 3 give
// "12|3|lama". Without them both would hash the same digits.
std::uint64_t inpaint_fill_id(std::uint64_t image_key, std::uint64_t mask_key) {
    return base::fnv1a64(fmt::format("{}|{}|{}", image_key, mask_key, kInpaintModelId));
}

// Anyone holding only the answered id has to go through this function to reach the stored file or
// raster.
std::uint64_t inpaint_file_key(std::uint64_t fill_id) {
    return base::fnv1a64(raster_key_hex(fill_id));
}

// ---- the body ----

std::expected<std::string, std::string> inpaint_fill_blocking(
    const AppHooks& app, const UiGraphWire& graph, std::string_view image_id,
    std::string_view node_id, const std::optional<std::string>& mask_node, const fs::path& vision,
    RenderGate::Guard gate) {
    // The gate stays in the thread's slot to the end: the opener may give it up around a decode.
    const RenderGateSlotScope slot(std::move(gate));
    // Read before any work starts, because the store at the end compares against it. Read later,
    // it would miss a catalog switch that happened during the render or the model run.
    const std::uint64_t began = queued_catalog_generation(app);
    auto probe = open_vision_probe_source(app, graph, image_id, kInpaintPreviewEdge, vision);
    if (!probe) return std::unexpected(std::move(probe.error()));
    const UiConnection* image_wire = first_wire_into(graph, node_id, "in");
    if (image_wire == nullptr) return std::unexpected(std::string(kInpaintNoImageText));
    std::string mask_id;
    // A named mask node counts only while the graph still has it. A name that is no longer there
    // is not an error; the wire into the "mask" port is used instead.
    if (mask_node && graph_has_node(graph, *mask_node)) {
        mask_id = *mask_node;
    } else if (const UiConnection* wire = first_wire_into(graph, node_id, "mask")) {
        mask_id = wire->from_node();
    } else {
        return std::unexpected(std::string(kInpaintNoMaskText));
    }
    const std::string& image_node = image_wire->from_node();

    FillInputs inputs;
    if (auto ran =
            with_probe_executor(app,
                                [&](engine::Executor& executor) {
                                    // The outcomes are kept rather than returned from the
                                    // callback, so both renders run and the checks below decide
                                    // which failure is answered: the picture's before the mask's.
                                    inputs.image = render_probe_node(executor, *probe, image_node);
                                    inputs.mask = render_probe_node(executor, *probe, mask_id);
                                });
        !ran) {
        return std::unexpected(std::move(ran.error()));
    }
    // The keys come from the same probe the renders used, so the id describes exactly the inputs
    // that were rendered.
    inputs.image_key = key_or_zero(*probe, image_node);
    inputs.mask_key = key_or_zero(*probe, mask_id);
    if (!inputs.image) return std::unexpected(std::move(inputs.image.error()));
    const auto* image = std::get_if<engine::SharedImage>(&*inputs.image);
    if (image == nullptr) return std::unexpected(std::string(kInpaintFeedNotImageText));
    if (!inputs.mask) return std::unexpected(std::move(inputs.mask.error()));
    const engine::RgbaImage& picture = **image;
    const auto width = static_cast<std::uint32_t>(picture.width);
    const auto height = static_cast<std::uint32_t>(picture.height);

    try {
        // The model takes one width and height for both inputs, so the mask is brought to the
        // picture's size first.
        const std::vector<float> hole = value_plane_at(*inputs.mask, width, height);
        // The comparison is strict: a value equal to the threshold is not part of the hole.
        // Testing before the model is taken means an empty mask costs no model load.
        if (std::ranges::none_of(hole, [](float v) { return v > vision::kHoleThreshold; }))
            return std::unexpected(std::string(kInpaintNoHoleText));
        const vision::HwcRgbImage input = model_input_image(picture);
        auto model = take_inpaint_model(app, vision);
        if (!model) return std::unexpected(std::move(model.error()));
        // Asked of the thread rather than assumed, since the opener may have given the gate up.
        // Only the debug line uses it.
        const bool gate_held = thread_holds_render_gate();
        // The outcome is not examined until the model is back in its slot. Returning on a failure
        // here would leave the slot empty, and the next fill would load the model from the store
        // again.
        auto filled = vision::run_inpaint_model(**model, input.pixels, hole, width, height);
        // The model goes back whether or not the run succeeded.
        if (auto back = with_session(
                app, [&](Session& session) { put_inpaint_model_step(session, std::move(*model)); });
            !back)
            return std::unexpected(std::move(back.error()));
        if (!filled) return std::unexpected(filled.error().text());

        const engine::RgbaImage display = display_fill(*filled);
        const std::uint64_t fill_id = inpaint_fill_id(inputs.image_key, inputs.mask_key);
        const std::uint64_t file_key = inpaint_file_key(fill_id);
        // The file is a best effort: when it cannot be encoded or written, the fill still goes
        // into the session and the id is still answered.
        if (auto png = io::encode_png8_display(display)) {
            if (auto written = write_raster_file(smart_input_path(vision, file_key), *png);
                !written)
                console_log(app, fmt::format("inpaint raster persist failed: {}", written.error().message));
        }
        // The PNG was encoded from the display values, while the session keeps linear light, so
        // the conversion works on the same picture after encoding.
        MemoRaster linear = linear_light_fill(display);
        // Kept in the session only while the catalog it was made for is still the active one.
        if (auto kept = put_unless_catalog_switched(
                app, began,
                [&](Session& session) {
                    store_raster_step(session, image_id, node_id, std::move(linear), file_key);
                });
            !kept)
            return std::unexpected(std::move(kept.error()));
        if (debug_flag()) {
            emit_log(
                app, "debug",
                fmt::format("inpaint_fill image={} node={} image_node={} mask_node={} "
                            "fill={} file={} size={}x{} gate={}",
                            image_id, node_id, image_node, mask_id, raster_key_hex(fill_id),
                            raster_key_hex(file_key), width, height, gate_held ? "held" : "free"));
        }
        return raster_key_hex(fill_id);
    } catch (const engine::MemoryError& refusal) {
        // Allocation refusals from the mask plane or the display picture end up here as an
        // ordinary error text.
        return std::unexpected(refusal.message());
    }
}

// ---- the command task ----

namespace {

struct InpaintArgs {
    GraphNodeArgs target;
    std::optional<std::string> mask_node;
};

// An absent mask node is a valid reading and leaves the optional empty; only a failed read ends
// the command.
ArgResult<InpaintArgs> read_inpaint_args(const CallMessage& message) {
    auto target = read_graph_node_args(message);
    if (!target) return std::unexpected(std::move(target.error()));
    auto mask_node = InpaintFillArgs::read<"maskNode">(message);
    if (!mask_node) return std::unexpected(std::move(mask_node.error()));
    return InpaintArgs{std::move(*target), std::move(*mask_node)};
}

}  // namespace

CommandTask task_inpaint_fill(CallMessage message) {
    // Read in a statement of its own, because the next call moves the message away and the order
    // in which call arguments are evaluated is not fixed.
    auto args = read_inpaint_args(message);
    // The lambda captures nothing, so it can be copied into the waiting task and run after this
    // function has returned.
    return gated_model_task(std::move(message), std::move(args), kInpaintModelId,
                            [](const AppHooks& app, const InpaintArgs& args, const fs::path& vision,
                               RenderGate::Guard gate) -> CommandResult {
                                auto fill = inpaint_fill_blocking(
                                    app, args.target.graph, args.target.image_id,
                                    args.target.node_id, args.mask_node, vision, std::move(gate));
                                if (!fill) return std::unexpected(std::move(fill.error()));
                                return CommandValue::json(json::json_string_literal(*fill));
                            });
}

}  // namespace tervix::app
