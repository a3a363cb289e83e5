/*
 * Renders chosen nodes of an export graph into whole frames, one band of rows at a time. The graph
 * is built first, with the photograph registered under its source nodes; the render then sizes the
 * outputs, chooses a band height, reserves the memory, allocates one plane for each target and
 * lets the engine hand every finished band to a sink that copies it into place. Besides frames or
 * an error text, the render can answer an empty optional: no frames were made, but nothing failed
 * that the user must read.
 */
#include "app/lib/export/export_frames.h"

#include <fmt/format.h>

#include <cmath>
#include <cstring>

#include "app/lib/export/export_job.h"
#include "engine/banded.h"
#include "engine/memory.h"

namespace tervix::app {

std::expected<ExportLayerGraph, std::string> resolve_export_layer_graph(
    const UiGraphWire& ui, const engine::SharedImage& source, const engine::SourceTable& planted) {
    auto built = export_engine_graph(ui);
    if (!built) return std::unexpected(std::move(built.error()));
    // The id list is moved into the result here, so the loop below reads it from there and no
    // longer from what was built.
    ExportLayerGraph out{std::move(built->graph), std::move(built->output), planted,
                         std::move(built->source_nodes)};
    if (!source) return out;
    for (const std::string& id : out.source_nodes) {
        // The photograph replaces a planted entry of the same id. All the source nodes share one
        // image through the shared pointer and carry the same stamp.
        out.sources.insert_or_assign(id, engine::RegisteredSource{source, kExportPhotographStamp});
    }
    return out;
}

std::expected<void, engine::EngineError> write_band_to_outputs(OutputPlanes& planes,
                                                               std::uint64_t output,
                                                               std::uint64_t first_row,
                                                               const engine::NodeValue& band) {
    // An index past the end gives an empty name, used only in error texts. The reference keeps the
    // temporary alive to the end of the function.
    const std::string& node = output < planes.nodes.size() ? planes.nodes[output] : std::string();
    const auto copy_rows = [&](float* plane, std::uint64_t plane_width, std::uint64_t plane_height,
                               const float* rows, std::uint64_t band_width, std::uint64_t band_rows,
                               std::uint64_t channels) -> std::expected<void, engine::EngineError> {
        // The start row is tested before the subtraction, which could otherwise wrap below zero.
        // In a plane of 100 rows a band of 10 at row 90 fits, and one of 11 is refused.
        if (band_width != plane_width || first_row > plane_height ||
            band_rows > plane_height - first_row) {
            return std::unexpected(engine::EngineError::banded(
                fmt::format("a band of {} rows at row {} does not fit the {} by {} frame of {}",
                            band_rows, first_row, plane_width, plane_height, node)));
        }
        // Rows lie packed without padding, so in a plane 200 wide with 4 channels, row 90 starts
        // at float 90 * 200 * 4 = 72000. Equal widths, checked above, are what lets a single copy
        // cover the whole band.
        std::memcpy(plane + first_row * plane_width * channels, rows,
                    band_rows * band_width * channels * sizeof(float));
        return {};
    };
    if (const auto* image = engine::as_image(band)) {
        const auto& target = output < planes.images.size() ? planes.images[output] : nullptr;
        // The target is null both for an index out of range and for an output whose frame is a
        // mask, so a band of the wrong kind ends here.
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

// Takes the larger value at each place and treats NaN as no value: {0.2, NaN, 0.9} with {0.5, 0.1,
// NaN} gives {0.5, 0.1, 0.9}. When the lengths differ, the tail of the longer one is left alone.
void mask_union_max(std::span<float> into, std::vector<float> other) {
    const std::size_t count = std::min(into.size(), other.size());
    for (std::size_t i = 0; i < count; ++i) {
        if (std::isnan(other[i])) continue;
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

std::expected<std::optional<engine::TextMap<engine::NodeValue>>, std::string> render_export_frames(
    const graph::Graph& graph, std::span<const FrameTarget> targets,
    const engine::SourceTable& sources, bool whole_first) {
    using Frames = std::optional<engine::TextMap<engine::NodeValue>>;
    if (targets.empty()) return Frames{};
    std::vector<std::string> outputs;
    std::uint64_t output_bytes = 0;
    for (const FrameTarget& target : targets) {
        outputs.push_back(target.node);
        auto bytes = engine::buffer_byte_size(target.width, target.height,
                                              target.channels == 4 ? 4 : 1, sizeof(float));
        // An unsigned sum that overflows comes out smaller than before the addition, which is how
        // the total is caught. A four-channel frame of 4000 by 3000 adds 192,000,000 bytes; any
        // other channel count is sized as a single-channel mask, 48,000,000 bytes.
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
    // A failed choice and a choice of no band height are both answered with no frames, not with an
    // error text.
    if (!rows || !*rows) return Frames{};
    // The output buffers of every target, reserved once, up front.
    auto scope = engine::reserve_memory_scoped(output_bytes, kExportFramesLabel);
    if (!scope) return std::unexpected(scope.error().message());
    // The three lists run in step with the targets: index i names the node in one and holds its
    // plane in either images or masks, with null in the other. The sink finds its plane by that
    // index alone.
    OutputPlanes planes;
    for (const FrameTarget& target : targets) {
        planes.nodes.push_back(target.node);
        if (target.channels == 4) {
            auto image = engine::RgbaImage::try_create(target.width, target.height);
            if (!image) return std::unexpected(image.error().message());
            planes.images.push_back(std::make_shared<engine::RgbaImage>(std::move(*image)));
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
        // A refusal of the banded kind, which a band that does not fit its frame also uses, is
        // answered with no frames. Other failures keep their text.
        if (rendered.error().kind == engine::EngineError::Kind::Banded) return Frames{};
        return std::unexpected(rendered.error().message());
    }
    engine::TextMap<engine::NodeValue> frames;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        // Whichever plane is not null tells the kind of the frame. A node listed twice among the
        // targets keeps the later frame.
        if (planes.images[i]) {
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
