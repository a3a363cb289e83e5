/*
 * Renders a node graph to pictures for export, whole or in bands. A wire graph becomes an engine
 * graph plus an output node and the ids that receive the photograph; those ids are merged with the
 * planted sources, and the result goes to an executor or to the banded renderer. The image path
 * tries bands first and falls back to a whole render when the banded path answers with an empty
 * optional. Bands are copied into full-size planes allocated beforehand. A successful banded
 * render leaves a note for the calling thread.
 */
#include "app/lib/preview/export_frames.h"

#include <fmt/format.h>

#include <cmath>
#include <cstring>

#include "app/lib/graph/engine_graph.h"
#include "app/lib/graph/graph_walks.h"
#include "engine/band_plan.h"
#include "engine/banded.h"
#include "engine/executor.h"
#include "engine/memory.h"

namespace tervix::app {
namespace {

// Nodes of these two types have their ids collected as the places where the photograph is put in.
constexpr std::string_view kJobImageSourceType = "tervix.image_source";
constexpr std::string_view kJobGroupType = "tervix.group";

thread_local ExportRenderNote t_render_note;

}  // namespace

// The reference is to the calling thread's own note, so a caller must read it on the same thread
// that ran the render.
ExportRenderNote& export_render_note() {
    return t_render_note;
}

// Fails on a graph with no nodes, on one the engine builder refuses, and on one without an output
// node; the first and last share the same text. An empty list of source nodes is not an error.
std::expected<ExportGraph, std::string> export_engine_graph(const UiGraphWire& ui) {
    if (ui.nodes.empty()) return std::unexpected(std::string("empty graph"));
    auto graph = build_engine_graph(ui, graph::engine_node_registry());
    if (!graph) return std::unexpected(std::move(graph.error()));
    const UiGraphIndex index(ui);
    const UiNode* output = find_output_node(index);
    if (output == nullptr) return std::unexpected(std::string("empty graph"));
    // The engine graph is moved because nothing here needs it afterwards, while the output id is
    // copied since the wire graph belongs to the caller.
    ExportGraph out{std::move(*graph), output->id, {}};
    for (const UiNode& node : ui.nodes) {
        if (node.type == kJobImageSourceType || node.type == kJobGroupType) {
            out.source_nodes.push_back(node.id);
        }
    }
    return out;
}

namespace {

// The planted pictures with the photograph under the graph's image-source and group nodes.
engine::SourceTable export_sources(const ExportGraph& built,
                                   const std::shared_ptr<const engine::RgbaImage>& source,
                                   engine::SourceTable planted) {
    for (const std::string& id : built.source_nodes) {
        // The photograph wins over a planted picture with the same id; planted pictures under
        // other ids stay. The entries share one image through the pointer, so several source nodes
        // do not copy pixels.
        planted.insert_or_assign(id, engine::RegisteredSource{source, kExportPhotographStamp});
    }
    return planted;
}

// One node of a built export graph rendered whole. One cached result at most: intermediate
// pictures go as the evaluation moves on, and chains of pointwise operations run in one pass.
std::expected<engine::NodeValue, std::string> render_built_node(
    const ExportGraph& built, const engine::SourceTable& sources,
    const std::function<bool()>& canceled, std::string_view node) {
    engine::Executor executor;
    executor.set_cache_limit(1);
    executor.set_fuse_pointwise(true);
    // An empty function tests false, so a caller without cancellation passes an empty one and no
    // check is installed.
    if (canceled) executor.set_cancel_check(canceled);
    auto rendered = engine::render_graph(executor, built.graph, node, sources);
    if (!rendered) return std::unexpected(rendered.error().message());
    return std::move(rendered->value);
}

}  // namespace

// Renders the named node, or the graph's output when none is named. The value may be an image or a
// mask, as no kind is checked here. Unlike render_export_image, it makes no reservation and does
// not try bands.
std::expected<engine::NodeValue, std::string> render_export_node(
    const UiGraphWire& ui, std::shared_ptr<const engine::RgbaImage> source,
    const std::function<bool()>& canceled, engine::SourceTable planted,
    std::optional<std::string_view> node) {
    auto built = export_engine_graph(ui);
    if (!built) return std::unexpected(std::move(built.error()));
    const engine::SourceTable sources = export_sources(*built, source, std::move(planted));
    return render_built_node(*built, sources, canceled, node ? *node : built->output);
}

// Succeeds only with an image: an output of another kind ends in an error. The cancel check is
// handed to the whole render only, as render_export_frames takes none.
std::expected<engine::SharedImage, std::string> render_export_image(
    const UiGraphWire& ui, std::shared_ptr<const engine::RgbaImage> source,
    const std::function<bool()>& canceled, engine::SourceTable planted) {
    // The working memory of the whole render, held until it returns.
    const std::uint64_t width = source ? source->width : 0;
    const std::uint64_t height = source ? source->height : 0;
    auto bytes = engine::buffer_byte_size(width, height, 1, kExportFrameBytesPerPixel);
    if (!bytes) return std::unexpected(bytes.error().message());
    // Reserved before the graph is built, so a render that cannot have its memory stops early. The
    // scope is still alive when render_export_frames reserves its own output buffers, so both
    // count at the same time.
    auto scope = engine::reserve_memory_scoped(*bytes, kExportWorkingImagesLabel);
    if (!scope) return std::unexpected(scope.error().message());
    auto built = export_engine_graph(ui);
    if (!built) return std::unexpected(std::move(built.error()));
    const engine::SourceTable sources = export_sources(*built, source, std::move(planted));
    // In bands when the planner finds that the whole frame does not fit; a graph it cannot band,
    // or a frame that fits, renders whole.
    if (auto dims = engine::banded_plan(built->graph, built->output, sources);
        dims && dims->channels == 4 && dims->width > 0 && dims->height > 0) {
        const FrameTarget target{built->output, dims->width, dims->height, 4};
        auto frames = render_export_frames(built->graph, std::span(&target, 1), sources, true);
        // An error ends the render, whereas an empty optional means only that bands were not used,
        // and control falls through to the whole render.
        if (!frames) return std::unexpected(std::move(frames.error()));
        if (*frames) {
            const auto found = (*frames)->find(built->output);
            if (found != (*frames)->end()) {
                if (const auto* image = engine::as_image(found->second)) return *image;
            }
        }
    }
    auto rendered = render_built_node(*built, sources, canceled, built->output);
    if (!rendered) return std::unexpected(std::move(rendered.error()));
    const auto* image = engine::as_image(*rendered);
    if (image == nullptr) return std::unexpected(std::string("terminal node is not an image"));
    return *image;
}

// Prepares the graph and its sources without rendering. With a null source the planted table is
// returned as given, so planted pictures under the source nodes survive; otherwise the photograph
// replaces them.
std::expected<ExportLayerGraph, std::string> resolve_export_layer_graph(
    const UiGraphWire& ui, const engine::SharedImage& source, const engine::SourceTable& planted) {
    auto built = export_engine_graph(ui);
    if (!built) return std::unexpected(std::move(built.error()));
    ExportLayerGraph out{std::move(built->graph), std::move(built->output), planted,
                         std::move(built->source_nodes)};
    if (!source) return out;
    for (const std::string& id : out.source_nodes) {
        out.sources.insert_or_assign(id, engine::RegisteredSource{source, kExportPhotographStamp});
    }
    return out;
}

// Copies one band into the plane of its output. The output number indexes the parallel lists in
// planes, so it must follow the order in which they were filled. A band of the wrong size or kind
// gives an error and writes nothing.
std::expected<void, engine::EngineError> write_band_to_outputs(OutputPlanes& planes,
                                                               std::uint64_t output,
                                                               std::uint64_t first_row,
                                                               const engine::NodeValue& band) {
    const std::string& node = output < planes.nodes.size() ? planes.nodes[output] : std::string();
    const auto copy_rows = [&](float* plane, std::uint64_t plane_width, std::uint64_t plane_height,
                               const float* rows, std::uint64_t band_width, std::uint64_t band_rows,
                               std::uint64_t channels) -> std::expected<void, engine::EngineError> {
        // The row test subtracts instead of adding, so a huge first_row cannot wrap past it. With
        // 100 plane rows and a band of 8 at row 96, 8 is more than the 4 left and the band is
        // refused.
        if (band_width != plane_width || first_row > plane_height ||
            band_rows > plane_height - first_row) {
            return std::unexpected(engine::EngineError::banded(
                fmt::format("a band of {} rows at row {} does not fit the {} by {} frame of {}",
                            band_rows, first_row, plane_width, plane_height, node)));
        }
        // Rows lie without gaps, channels interleaved. For a plane 10 wide with 4 channels, row 3
        // starts at float 120, and two rows copy 80 floats, or 320 bytes.
        std::memcpy(plane + first_row * plane_width * channels, rows,
                    band_rows * band_width * channels * sizeof(float));
        return {};
    };
    if (const auto* image = engine::as_image(band)) {
        const auto& target = output < planes.images.size() ? planes.images[output] : nullptr;
        // The images list holds null where the output was planned as a mask, so an image band sent
        // to a mask output is refused here, as is an output number past the end.
        if (!target || !*image)
            return std::unexpected(engine::EngineError::wrong_value_type(node, "out"));
        return copy_rows(target->data.data(), target->width, target->height, (*image)->data.data(),
                         (*image)->width, (*image)->height, 4);
    }
    const auto& mask = *engine::as_mask(band);
    const auto& target = output < planes.masks.size() ? planes.masks[output] : nullptr;
    if (!target || !mask)
        return std::unexpected(engine::EngineError::wrong_value_type(node, "out"));
    return copy_rows(target->data.data(), target->width, target->height, mask->data.data(),
                     mask->width, mask->height, 1);
}

// Keeps the larger value at each position, writing into the first mask: 0.2 and 0.7 give 0.7. Only
// the shared length is merged, so extra values in the longer input are ignored or left unchanged.
void mask_union_max(std::span<float> into, std::vector<float> other) {
    const std::size_t count = std::min(into.size(), other.size());
    for (std::size_t i = 0; i < count; ++i) {
        if (std::isnan(other[i])) continue;
        // Comparisons with NaN are false, so a NaN already in the target needs its own test to be
        // replaced: NaN and 0.1 give 0.1. It stays NaN only when both are.
        if (std::isnan(into[i]) || other[i] > into[i]) into[i] = other[i];
    }
}

std::string rename_failed_text(std::string_view name, std::string_view error) {
    return fmt::format("Could not rename {}: {}", name, error);
}

std::string backup_schedule_failed_text(std::string_view path, std::string_view error) {
    return fmt::format("Backup saved at {}, but its schedule could not be recorded: {}", path,
                       error);
}

// Has three outcomes: frames keyed by node id, an empty optional when there are no targets or
// bands cannot be used, and an error text. Callers must treat the empty optional as a cue to
// render another way, not as a failure.
std::expected<std::optional<engine::TextMap<engine::NodeValue>>, std::string> render_export_frames(
    const graph::Graph& graph, std::span<const FrameTarget> targets,
    const engine::SourceTable& sources, bool whole_first) {
    using Frames = std::optional<engine::TextMap<engine::NodeValue>>;
    if (targets.empty()) return Frames{};
    std::vector<std::string> outputs;
    std::uint64_t output_bytes = 0;
    for (const FrameTarget& target : targets) {
        outputs.push_back(target.node);
        // Any channel count other than 4 is sized as a mask. A 1000 by 500 image takes 8,000,000
        // bytes and a mask of that size 2,000,000.
        auto bytes = engine::buffer_byte_size(target.width, target.height,
                                              target.channels == 4 ? 4 : 1, sizeof(float));
        // Unsigned addition wraps, so a sum smaller than the running total reveals an overflow and
        // is reported as too large.
        if (!bytes || output_bytes + *bytes < output_bytes) {
            return std::unexpected(
                engine::MemoryError::too_large(kExportFrameBuffersLabel).message());
        }
        output_bytes += *bytes;
    }
    // Unless the whole frame is asked to be tried first, the banded road is asked for outright:
    // it holds no whole intermediate frame, and one pass serves every output that reads the same
    // nodes.
    auto rows = engine::choose_band_rows(
        graph, outputs, sources, output_bytes,
        {engine::kBandedAllowance, engine::kPreferredBandRows, whole_first});
    // A planner error and a plan without bands are treated alike, both giving the empty answer.
    if (!rows || !*rows) return Frames{};
    // The output buffers of every target, reserved once, up front.
    auto scope = engine::reserve_memory_scoped(output_bytes, kExportFramesLabel);
    if (!scope) return std::unexpected(scope.error().message());
    OutputPlanes planes;
    for (const FrameTarget& target : targets) {
        planes.nodes.push_back(target.node);
        if (target.channels == 4) {
            auto image = engine::RgbaImage::try_create(target.width, target.height);
            if (!image) return std::unexpected(image.error().message());
            planes.images.push_back(std::make_shared<engine::RgbaImage>(std::move(*image)));
            // The null placeholder keeps both lists as long as the targets, so one index finds the
            // node, its image and its mask.
            planes.masks.push_back(nullptr);
        } else {
            auto mask = engine::MaskPlane::try_create(target.width, target.height);
            if (!mask) return std::unexpected(mask.error().message());
            planes.images.push_back(nullptr);
            planes.masks.push_back(std::make_shared<engine::MaskPlane>(std::move(*mask)));
        }
    }
    const engine::BandSink sink = [&planes](std::uint64_t output, std::uint64_t first_row,
                                            const engine::NodeValue& band) {
        return write_band_to_outputs(planes, output, first_row, band);
    };
    auto rendered = engine::render_banded(graph, outputs, sources, **rows, sink);
    if (!rendered) {
        // A failure of the banded kind becomes the empty answer and the partly filled planes are
        // dropped; other kinds are passed on as errors.
        if (rendered.error().kind == engine::EngineError::Kind::Banded) return Frames{};
        return std::unexpected(rendered.error().message());
    }
    // Written only after all bands succeeded. The other exits leave the note as it was, so an
    // earlier render's values can still be in it.
    ExportRenderNote& note = export_render_note();
    note.mode = std::string(kBandedRenderMode);
    note.bands = rendered->bands;
    note.band_rows = **rows;
    engine::TextMap<engine::NodeValue> frames;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        if (planes.images[i]) {
            // Alternative 0 of the value holds an image and 1 a mask. If two targets name the same
            // node, the later one's frame is kept.
            frames.insert_or_assign(
                targets[i].node,
                engine::NodeValue{std::in_place_index<0>, std::move(planes.images[i])});
        } else {
            frames.insert_or_assign(targets[i].node, engine::NodeValue{std::in_place_index<1>,
                                                                       std::move(planes.masks[i])});
        }
    }
    return frames;
}

}  // namespace tervix::app
