/*
 * Refines the edge of a selection's matte with a model and stores the result as the node's raster.
 * The body renders the selection's input and its matte from a copy of the graph with strokes and
 * edge settings stripped, gives up the render gate, and passes both to the refinement. Strokes are
 * painted into a band plane that steers a tiled run; without strokes the whole matte is refined in
 * one call. The result is mapped to the preview frame and kept as a PNG and in the session under
 * one key. That key is made from the node as it arrived, not from the stripped copy.
 */
#include "app/lib/vision/matte_commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>

#include "app/lib/catalog/catalog_access.h"
#include "app/lib/export/bake_jobs.h"
#include "app/lib/frame/console_log.h"
#include "app/lib/frame/log_events.h"
#include "app/lib/frame/process_flags.h"
#include "app/lib/frame/slots.h"
#include "app/lib/frame/text_files.h"
#include "app/lib/library/session_access.h"
#include "app/lib/library/vision_steps.h"
#include "app/lib/preview/depth_inputs.h"
#include "app/lib/preview/planted_geometry.h"
#include "app/lib/preview/preview_source.h"
#include "app/lib/preview/probe_source.h"
#include "app/lib/preview/raster_keys.h"
#include "app/lib/preview/source_identity.h"
#include "app/lib/preview/vision_inputs.h"
#include "app/lib/readers/smart_rasters.h"
#include "app/lib/vision/depth_commands.h"
#include "app/lib/vision/gated_commands.h"
#include "app/lib/vision/selection_commands.h"
#include "base/fnv.h"
#include "base/json_write.h"
#include "io/encode/png_encode.h"
#include "vision/catalog.h"
#include "vision/prepare.h"
#include "vision/refine.h"
#include "vision/refine_tiles.h"

namespace tervix::app {

namespace fs = std::filesystem;

namespace {

// The preview edge of the polish.
constexpr std::uint64_t kPolishPreviewEdge = 2048;
// A changed matte value is one that moved by more than this.
constexpr float kChangedValue = 0.000001f;

// The pointer leads into the graph's node list, so the graph has to outlive it unchanged.
const UiNode* find_node(const UiGraphWire& graph, std::string_view id) {
    const auto it =
        std::ranges::find_if(graph.nodes, [&](const UiNode& node) { return node.id == id; });
    return it == graph.nodes.end() ? nullptr : &*it;
}

// One disc of radius `u` at (px, py): per row, the span of columns within it, clipped.
void stamp_disc(std::vector<float>& plane, std::uint32_t width, std::uint32_t height, double px,
                double py, double u) {
    // Rows whose centre line the disc reaches, cut to the plane. With py = 10.4 and u = 2 in a
    // tall enough plane, these are rows ceil(8.4) = 9 to floor(12.4) = 12.
    const double r0 = std::max(0.0, std::ceil(py - u));
    const double r1 = std::min(static_cast<double>(height) - 1.0, std::floor(py + u));
    for (double r = r0; r <= r1; r += 1.0) {
        const double dy = r - py;
        // Half the chord at this row: for u = 5 and dy = 3 it is 4. The maximum with 0 keeps
        // rounding at the rim from putting a negative number under the root.
        const double half = std::sqrt(std::max(0.0, u * u - dy * dy));
        const double c0 = std::max(0.0, std::ceil(px - half));
        const double c1 = std::min(static_cast<double>(width) - 1.0, std::floor(px + half));
        // The span is empty when the disc lies beside the plane or the chord falls between two
        // columns: px = 5.5 with half = 0.3 gives 6 to 5. It also keeps a negative c1 from being
        // cast to an unsigned index below.
        if (c0 > c1) continue;
        float* row = plane.data() + static_cast<std::size_t>(r) * width;
        // The end of the fill is exclusive, hence the + 1. Stamps write the constant 1, so
        // overlapping discs neither add up nor depend on their order.
        std::fill(row + static_cast<std::size_t>(c0), row + static_cast<std::size_t>(c1) + 1, 1.0f);
    }
}

// The parameter range [t0, t1] of the segment a + t (b - a) inside the box grown by `u`; none
// when the segment misses it.
std::optional<std::pair<double, double>> clip_segment(double ax, double ay, double bx, double by,
                                                      double u, std::uint32_t width,
                                                      std::uint32_t height) {
    double t0 = 0.0;
    double t1 = 1.0;
    // A disc centred further than `u` outside the picture touches no pixel, so cutting here loses
    // nothing; the extra pixel leaves room for rounding.
    const double lo[2] = {-u - 1.0, -u - 1.0};
    const double hi[2] = {width + u + 1.0, height + u + 1.0};
    const double start[2] = {ax, ay};
    const double delta[2] = {bx - ax, by - ay};
    for (int axis = 0; axis < 2; ++axis) {
        // A segment that does not move along this axis would divide by zero below. It is either
        // outside for its whole length or not limited by this axis at all.
        if (delta[axis] == 0.0) {
            if (start[axis] < lo[axis] || start[axis] > hi[axis]) return std::nullopt;
            continue;
        }
        // The parameters at which the segment crosses the two borders. From x = -10 to 90 with
        // width 50 and u = 4 the borders are -5 and 55, which gives 0.05 and 0.65.
        double a = (lo[axis] - start[axis]) / delta[axis];
        double b = (hi[axis] - start[axis]) / delta[axis];
        // A segment running towards smaller coordinates meets the far border first.
        if (a > b) std::swap(a, b);
        t0 = std::max(t0, a);
        t1 = std::min(t1, b);
        // The ranges of the two axes do not overlap, so no point of the segment is inside on both.
        if (t0 > t1) return std::nullopt;
    }
    return std::pair{t0, t1};
}

// The model's input as bytes, for the tiled refinement.
std::vector<std::uint8_t> model_bytes(const vision::HwcRgbImage& input) {
    // Clamping comes before the cast because a byte would wrap: 256 would turn into 0. Values in
    // range are rounded, so 127.6 becomes 128.
    std::vector<std::uint8_t> bytes(input.pixels.size());
    std::ranges::transform(input.pixels, bytes.begin(), [](float v) {
        return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 255.0f)));
    });
    return bytes;
}

// The refinement with the session's edge-refinement model (or the store's when the slot is
// empty), which goes back into the slot whether or not the run succeeded.
std::expected<vision::FloatPlane, std::string> refine_polish(
    const AppHooks& app, const fs::path& vision, const vision::HwcRgbImage& input,
    std::span<const float> coarse, const std::vector<BandStroke>& strokes, int reach) {
    auto taken = take_refine_model(app, vision);
    if (!taken) return std::unexpected(std::move(taken.error()));
    // The runner is built from this model, so the pointer is held here until the run is over and
    // the model has been handed back.
    const std::shared_ptr<vision::RefineModel> model = std::move(*taken);
    const vision::RefineRunner runner = vision::refine_runner(*model);
    // A placeholder error, overwritten by whichever branch runs.
    vision::VisionResult<vision::FloatPlane> refined = std::unexpected(vision::VisionError{});
    // The single call takes the model input as floats, the tiled one as bytes, which is why the
    // conversion is made only in the second branch.
    if (strokes.empty()) {
        refined =
            vision::refine_matte_edges(runner, input.pixels, coarse, input.width, input.height);
    } else {
        const std::vector<float> band = stroke_band_plane(strokes, input.width, input.height);
        // The reach is a percentage of the widest brush, capped at 100. With a widest radius of
        // 54.6 pixels, a reach of 50 gives 27.3 pixels, and 250 gives the full 54.6.
        const float pixels = static_cast<float>(std::min(reach, 100)) / 100.0f *
                             widest_stroke_pixels(strokes, input.width, input.height);
        vision::TileSettings settings;
        settings.tile = kPolishTileSide;
        auto tiled =
            vision::refine_hinted_tiled(runner, model_bytes(input), coarse, band, input.width,
                                        input.height, pixels, vision::kFinishRadius, settings);
        if (tiled)
            refined = std::move(tiled->matte);
        else
            refined = std::unexpected(std::move(tiled.error()));
    }
    // Done before the outcome is looked at, so a failed run does not cost the session its model.
    if (auto back = return_refine_model(app, model); !back)
        return std::unexpected(std::move(back.error()));
    if (!refined) return std::unexpected(refined.error().text());
    return std::move(*refined);
}

}  // namespace

// The byte limit is tested before parsing, so overlong text never reaches the parser. The point
// limit needs the parsed strokes and counts them all together, not each one. Text or points
// exactly at a limit still pass.
std::expected<std::vector<BandStroke>, std::string> read_polish_strokes(std::string_view text) {
    if (text.size() > kMaxPolishStrokesBytes)
        return std::unexpected(fmt::format("{}the strokes are longer than {} bytes",
                                           kBadStrokesPrefix, kMaxPolishStrokesBytes));
    auto strokes = read_band_strokes(text);
    if (!strokes)
        return std::unexpected(fmt::format("{}{}", kBadStrokesPrefix, strokes.error().text()));
    std::size_t points = 0;
    for (const BandStroke& stroke : *strokes) points += stroke.points.size();
    if (points > kMaxPolishStrokePoints)
        return std::unexpected(fmt::format("{}the strokes hold more than {} points",
                                           kBadStrokesPrefix, kMaxPolishStrokePoints));
    return std::move(*strokes);
}

// Paints the strokes as a plane of zeros and ones by stamping discs along each segment. Stroke
// positions are fractions of width and height, while the radius is a fraction of the shorter side,
// so a brush stays round in a picture that is not square.
std::vector<float> stroke_band_plane(const std::vector<BandStroke>& strokes, std::uint32_t width,
                                     std::uint32_t height) {
    // Widened before multiplying, since the product of two 32-bit sides can exceed 32 bits.
    std::vector<float> plane(std::size_t{width} * height, 0.0f);
    if (plane.empty()) return plane;
    const double shorter = std::min(width, height);
    for (const BandStroke& stroke : strokes) {
        if (stroke.points.empty()) continue;
        // On a 2048 x 1365 plane a radius of 0.01 gives s = 13.65 and discs at most 6.825 apart,
        // close enough to merge into a line. A radius of 0.0005 gives s = 0.68; the disc radius
        // and the spacing are then raised to 1 so that a thin brush still leaves a connected mark.
        const double s = static_cast<double>(stroke.radius) * shorter;
        const double u = std::max(s, 1.0);
        const double spacing = std::max(s / 2.0, 1.0);
        // Points beyond reach of the picture are pulled in, which keeps every position exact.
        const auto at = [&](const StrokePoint& p) {
            const auto pull = [](float v) {
                return std::clamp(static_cast<double>(v), -kStrokeFarOut, 1.0 + kStrokeFarOut);
            };
            return std::pair{pull(p[0]) * width, pull(p[1]) * height};
        };
        // A single point has no segment for the loop below, so a click is stamped as one dot.
        if (stroke.points.size() == 1) {
            const auto [x, y] = at(stroke.points[0]);
            stamp_disc(plane, width, height, x, y, u);
            continue;
        }
        for (std::size_t i = 0; i + 1 < stroke.points.size(); ++i) {
            const auto [ax, ay] = at(stroke.points[i]);
            const auto [bx, by] = at(stroke.points[i + 1]);
            const double length = std::hypot(bx - ax, by - ay);
            // The number of equal steps along the segment: length 100 at spacing 6.825 gives 15.
            // The minimum of 1 covers two equal points, where the length is 0 and `t` would
            // otherwise divide by zero.
            const double n = std::max(1.0, std::ceil(length / spacing));
            const auto inside = clip_segment(ax, ay, bx, by, u, width, height);
            if (!inside) continue;
            // Only the steps inside the clipped range are visited, on the same grid as the whole
            // segment, so clipping moves no stamp. With n = 15 and a range of 0.05 to 0.65, k runs
            // from ceil(0.75) = 1 to floor(9.75) = 9. This also bounds the loop for segments that
            // run far outside the picture.
            const auto k0 = static_cast<std::int64_t>(std::ceil(inside->first * n));
            const auto k1 = static_cast<std::int64_t>(std::floor(inside->second * n));
            for (std::int64_t k = k0; k <= k1; ++k) {
                const double t = static_cast<double>(k) / n;
                stamp_disc(plane, width, height, ax + t * (bx - ax), ay + t * (by - ay), u);
            }
        }
    }
    return plane;
}

// The radius of the widest brush in pixels, 0 without strokes. It is the plain scaled radius,
// without the one-pixel minimum that stroke_band_plane applies to its discs.
float widest_stroke_pixels(const std::vector<BandStroke>& strokes, std::uint32_t width,
                           std::uint32_t height) {
    const float shorter = static_cast<float>(std::min(width, height));
    float widest = 0.0f;
    for (const BandStroke& stroke : strokes) widest = std::max(widest, stroke.radius * shorter);
    return widest;
}

// What follows the baked prefix in the node's "matte_id". None means the parameter is missing, is
// not a string or starts differently; the prefix alone still counts as baked, with an empty
// parent.
std::optional<std::string> baked_parent(const UiNode& node) {
    const json::JsonValue* matte = ui_param(node.params, "matte_id");
    const std::string* text = matte != nullptr ? matte->if_string() : nullptr;
    if (text == nullptr || text->size() < kBakedPrefix.size() || !text->starts_with(kBakedPrefix))
        return std::nullopt;
    return text->substr(kBakedPrefix.size());
}

// The fingerprint of the polish settings is part of both forms, so a changed setting leads to a
// new key and a new file. A baked selection adds its parent, which keeps the same settings on two
// different parents apart.
std::uint64_t polish_matte_key(std::string_view image_id, const UiNode& node) {
    const std::string fingerprint = selection_polish_text(node);
    if (auto parent = baked_parent(node)) {
        return base::fnv1a64(fmt::format("bakerefine|{}|{}|{}|{}|vitmatte", image_id, node.id,
                                         *parent, fingerprint));
    }
    return base::fnv1a64(fmt::format("{}|{}|polish|{}|vitmatte", image_id, node.id, fingerprint));
}

// Builds the graph whose render gives the matte before polishing. It works on a copy, so the
// caller's graph keeps the strokes and settings that the key and the refinement still need.
UiGraphWire plain_matte_graph(const UiGraphWire& graph, std::string_view node_id,
                              const std::optional<std::string>& parent) {
    UiGraphWire copy = graph;
    const auto it =
        std::ranges::find_if(copy.nodes, [&](const UiNode& node) { return node.id == node_id; });
    // A node that is not there leaves the copy as it was; the body has already found the node by
    // the time it calls this.
    if (it == copy.nodes.end()) return copy;
    json::JsonValue& params = it->params;
    // Parameters that are not an object are replaced by an empty one, so the setters below have
    // something to write into.
    if (params.if_object() == nullptr) params = json::JsonValue{json::JsonValue::Object{}};
    set_ui_param(params, "strokes", json_text("[]"));
    // A baked selection keeps pointing at its parent, which is the matte to be refined. Any other
    // has its matte id cleared, so that an earlier result is not taken as the starting point.
    set_ui_param(params, "matte_id",
                 json_text(parent ? fmt::format("{}{}", kBakedPrefix, *parent) : std::string()));
    for (std::string_view key : {"feather", "grow", "smooth", "ramp"})
        set_ui_param(params, key, json_unsigned(0));
    set_ui_param(params, "invert", json_bool(false));
    set_ui_param(params, "antialias", json_bool(true));
    return copy;
}

// ---- the body ----

std::expected<std::string, std::string> polish_matte_blocking(
    const AppHooks& app, const UiGraphWire& graph, std::string_view image_id,
    std::string_view node_id, const fs::path& vision, RenderGate::Guard gate) {
    // The gate sits in the thread's slot until the renders are done (the opener may give it up
    // around a decode); leaving the scope early releases it too.
    const RenderGateSlotScope slot(std::move(gate));
    // Taken before the source is opened, so the store at the end can notice a catalog switch at
    // any point of this work.
    const std::uint64_t began = queued_catalog_generation(app);
    // The photograph first: a source that does not open is the answer even for a graph without
    // the selection.
    auto preview = open_preview_source(app, image_id, source_develop_options(graph),
                                       kPolishPreviewEdge);
    if (!preview) return std::unexpected(std::move(preview.error()));
    const UiNode* selection = find_node(graph, node_id);
    if (selection == nullptr) return std::unexpected(std::string(kSelectionNotInGraphText));
    // Decides three later steps: which matte the plain graph renders, whether the contrast ramp is
    // applied, and whether a step record is written.
    const std::optional<std::string> parent = baked_parent(*selection);
    const std::string strokes_text = param_text_or_default(selection->params, "strokes", "[]");
    auto strokes = read_polish_strokes(strokes_text);
    if (!strokes) return std::unexpected(std::move(strokes.error()));
    const int reach = matte_reach_param(*selection);
    const int contrast = matte_contrast_param(*selection);
    // Made from the node as it arrived. In the plain graph the strokes are gone, and different
    // strokes would get the same key.
    const std::uint64_t key = polish_matte_key(image_id, *selection);

    const UiGraphWire plain = plain_matte_graph(graph, node_id, parent);
    auto probe =
        vision_probe_source_for_preview(app, plain, image_id, std::move(*preview), vision);
    if (!probe) return std::unexpected(std::move(probe.error()));
    // Copied now because the probe is emptied before the mapping and the stored picture need the
    // frame's size.
    const std::uint64_t frame_w = probe->picture->width;
    const std::uint64_t frame_h = probe->picture->height;
    const UiConnection* feed_wire = first_wire_into(graph, node_id, "in");
    if (feed_wire == nullptr) return std::unexpected(std::string(kSelectionNoInputText));
    std::expected<engine::NodeValue, std::string> feed = std::unexpected(std::string());
    std::expected<engine::NodeValue, std::string> matte = std::unexpected(std::string());
    if (auto ran = with_probe_executor(app,
                                       [&](engine::Executor& executor) {
                                           // The feed is the picture going into the selection and
                                           // the matte is the selection itself, both rendered from
                                           // the plain graph. Failures are kept and answered after
                                           // the gate is released, the feed's first.
                                           feed = render_probe_node(executor, *probe,
                                                                    feed_wire->from_node());
                                           matte = render_probe_node(executor, *probe, node_id);
                                       });
        !ran) {
        return std::unexpected(std::move(ran.error()));
    }
    // Previews go on while the model runs.
    take_render_gate_slot();
    *probe = ProbeSource{};

    if (!feed) return std::unexpected(std::move(feed.error()));
    const auto* picture = std::get_if<engine::SharedImage>(&*feed);
    if (picture == nullptr) return std::unexpected(std::string(kSelectionFeedNotImageText));
    if (!matte) return std::unexpected(std::move(matte.error()));
    // `feed` holds the shared picture until the function returns, so this reference outlives the
    // emptied probe.
    const engine::RgbaImage& image = **picture;
    try {
        // Brought to the size of the feed, not of the preview frame, because the model sees
        // picture and matte pixel for pixel.
        const std::vector<float> coarse = value_plane_at(*matte, image.width, image.height);
        // A value of exactly 0.5 counts as selected. The test comes before the model is taken, so
        // an empty selection loads nothing.
        if (std::ranges::none_of(coarse, [](float v) { return v >= 0.5f; }))
            return std::unexpected(std::string(kSelectionEmptyText));
        const vision::HwcRgbImage input = model_input_image(image);
        const bool gate_held = thread_holds_render_gate();
        auto refined = refine_polish(app, vision, input, coarse, *strokes, reach);
        if (!refined) return std::unexpected(std::move(refined.error()));
        std::vector<float>& values = refined->values;
        // On a baked selection the contrast ramp touches only the values the model moved. A pixel
        // at 0.40 before and after keeps its 0.40, while one that went from 0.40 to 0.62 is
        // ramped; the parent's matte stays as it was outside the refined part.
        if (parent) {
            // The shorter length bounds the loop, so neither plane is read past its end.
            const std::size_t count = std::min(values.size(), coarse.size());
            for (std::size_t i = 0; i < count; ++i) {
                if (std::abs(values[i] - coarse[i]) > kChangedValue)
                    values[i] =
                        matte_contrast_ramp(values[i], static_cast<std::uint32_t>(contrast));
            }
        }
        // The raster the session holds for this image and node right now, or null when there is
        // none. It is fetched after the model run, so a raster replaced in the meantime is the one
        // seen.
        auto current = with_session(app, [&](Session& session) -> SharedImage {
            const auto it = session.vision_rasters.find(fmt::format("{}|{}", image_id, node_id));
            if (it == session.vision_rasters.end()) return nullptr;
            return std::static_pointer_cast<const engine::RgbaImage>(it->second.raster);
        });
        if (!current) return std::unexpected(std::move(current.error()));
        // The refined values have the feed's size, while the stored raster has the preview
        // frame's. The original graph is passed here, not the plain one.
        auto mapped = crop_rotate_geometry(graph, node_id, values, image.width, image.height,
                                           frame_w, frame_h, *current);
        if (!mapped) return std::unexpected(std::move(mapped.error()));
        // Shared and const, because the same picture is encoded for the file and then handed to
        // the session.
        auto raster = std::make_shared<const engine::RgbaImage>(
            depth_plane_picture(*mapped, frame_w, frame_h));
        // A file that cannot be encoded or written does not fail the polish; the session still
        // receives the raster.
        if (auto png = io::encode_png8_display(*raster)) {
            if (auto written = write_raster_file(smart_mask_path(vision, key), *png); !written)
                console_log(app, fmt::format("matte raster persist failed: {}", written.error().message));
        }
        // Only a baked polish leaves a record: the parent, the regions, the strokes and the two
        // settings that led to this raster. It carries the raster's key in its name, which ties
        // the two files together.
        if (parent) {
            const MatteStep step{*parent, selection_regions_text(*selection),
                                 strokes_text, static_cast<std::uint32_t>(reach),
                                 static_cast<std::uint32_t>(contrast)};
            const fs::path record =
                vision / kSmartInputsName / fmt::format("{}.matte.json", raster_key_hex(key));
            if (auto written = write_text_file_atomic(record, json::write_json_text(step));
                !written)
                console_log(app, fmt::format("matte step record failed: {}", written.error()));
        }
        // Kept in the session only while the catalog it was made for is still the active one.
        if (auto kept = put_unless_catalog_switched(app, began,
                                                    [&](Session& session) {
                                                        // Stored under the key that names the file, so the
                                                        // session's raster and the one on disk can be
                                                        // matched.
                                                        store_raster_step(session, image_id,
                                                                          node_id, raster, key);
                                                    });
            !kept)
            return std::unexpected(std::move(kept.error()));
        if (debug_flag()) {
            emit_log(app, "debug",
                     fmt::format("polish_matte image={} node={} key={} strokes={} reach={} "
                                 "baked={} size={}x{} gate={}",
                                 image_id, node_id, raster_key_hex(key), strokes->size(), reach,
                                 parent ? "yes" : "no", image.width, image.height,
                                 gate_held ? "held" : "free"));
        }
        // The answer is the storage key itself; unlike the inpainting fill, there is no second
        // hash between them.
        return raster_key_hex(key);
    } catch (const engine::MemoryError& refusal) {
        // An allocation refused while the planes or pictures are built is answered as text, like
        // the other failures.
        return std::unexpected(refusal.message());
    }
}

// ---- the command task ----

CommandTask task_polish_matte(CallMessage message) {
    // Read before the message is moved into the task. A failed reading is passed on as it is, and
    // gated_model_task answers it before it looks for the model or waits for the gate.
    auto args = read_graph_node_args(message);
    return gated_model_task(std::move(message), std::move(args), kRefineModelId,
                            [](const AppHooks& app, const GraphNodeArgs& args,
                               const fs::path& vision, RenderGate::Guard gate) -> CommandResult {
                                // The guard moves on into the body, which can then give the gate
                                // up before the model run instead of holding it until the command
                                // ends.
                                auto key =
                                    polish_matte_blocking(app, args.graph, args.image_id,
                                                          args.node_id, vision, std::move(gate));
                                if (!key) return std::unexpected(std::move(key.error()));
                                return CommandValue::json(json::json_string_literal(*key));
                            });
}

}  // namespace tervix::app
