/*
 * Turns photographs into small JPEGs, either straight from the file, from an unedited preview
 * source, or by rendering the edit graph. The graph route opens a preview source with the graph's
 * own develop options, shrinks it to a working size, prepares the graph at the scale of those
 * pixels, renders it and fits the result to the requested edge. Failures travel upwards as text in
 * std::expected. A static initialiser hands the three thumbnail builders to the library, which
 * calls them through function pointers.
 */
#include "app/lib/preview/thumbnail_render.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "app/lib/frame/failure_kinds.h"
#include "app/lib/library/thumbnail_lookup.h"
#include "app/lib/preview/catalog_nodes.h"
#include "app/lib/preview/export_frames.h"
#include "app/lib/preview/preview_graph.h"
#include "app/lib/preview/preview_source.h"
#include "app/lib/preview/source_identity.h"
#include "engine/downscale.h"
#include "io/encode/jpeg_encode.h"
#include "io/image_decode.h"

namespace tervix::app {
namespace fs = std::filesystem;

namespace {

// The last step of both builders that do not render a graph, so they share one size rule and one
// quality. An encoder error is turned into its text here.
std::expected<std::vector<std::uint8_t>, std::string> fitted_jpeg(const engine::RgbaImage& picture,
                                                                  std::uint64_t edge) {
    engine::RgbaImage fitted = engine::fit_to_long_side(picture, edge);
    auto jpeg = io::encode_jpeg(fitted, kThumbnailQuality);
    if (!jpeg) return std::unexpected(jpeg.error().fmt());
    return std::move(*jpeg);
}

// Whether a thumbnail decode's memory refusal is its own bound rather than the machine's memory
// in use: it asked for more than a thumbnail may hold (or a decoder refused the picture's samples
// against that bound).
bool beyond_thumbnail_bound(const engine::MemoryError& refusal) {
    using Kind = engine::MemoryError::Kind;
    // This kind is accepted without looking at the requested size.
    if (refusal.kind == Kind::AllocFailed) return true;
    // The need is stated in MiB and the bound in bytes, hence the conversion. A shortage at or
    // below the bound is the machine's and is reported as an ordinary decode failure.
    return refusal.kind == Kind::NotEnough &&
           refusal.needs_mib * engine::kMiB > io::kThumbnailMemoryBytes;
}

// Works from the file alone, with no graph or session, so edits do not show in the result. A
// refusal by the thumbnail bound gets its own wording, since the picture itself may still open at
// full size; other failures go through noted_decode_failure.
std::expected<std::vector<std::uint8_t>, std::string> build_embedded_thumbnail(const fs::path& path,
                                                                               std::uint64_t edge) {
    auto decoded = io::decode_thumbnail_source(path, edge);
    if (!decoded) {
        const engine::MemoryError* refusal = decoded.error().memory_error();
        if (refusal == nullptr || !beyond_thumbnail_bound(*refusal))
            return std::unexpected(noted_decode_failure(decoded.error()));
        std::string text = fmt::format(
            "the picture is too large for a thumbnail: decoding it would take more than the {} MiB "
            "a thumbnail may use; open the photograph to see it: {}",
            io::kThumbnailMemoryBytes / engine::kMiB, io::path_display(path));
        // The kind must be noted while the text is still whole, because the return below moves it
        // away.
        note_failure_kind(text, kFailureMemory);
        return std::unexpected(std::move(text));
    }
    return fitted_jpeg(*decoded, edge);
}

// Uses default develop options and no graph, so the result shows the photograph without its edits.
std::expected<std::vector<std::uint8_t>, std::string> build_preview_source_thumbnail(
    const AppHooks& app, std::string_view id, std::uint64_t edge) {
    auto source = open_preview_source(app, id, SourceDevelopOptions{}, kThumbnailPreviewSourceEdge);
    if (!source) return std::unexpected(std::move(source.error()));
    return fitted_jpeg(**source, edge);
}

}  // namespace

std::uint64_t thumbnail_work_edge(std::uint64_t thumbnail_edge) {
    // Testing against the maximum before doubling keeps a huge edge from overflowing the
    // multiplication. An edge of 200 doubles to 400 and is raised to 480, 480 gives 960, and 1200
    // gives 2400.
    const std::uint64_t doubled =
        thumbnail_edge > kThumbnailWorkMax ? kThumbnailWorkMax : thumbnail_edge * 2;
    return std::clamp(doubled, kThumbnailWorkMin, kThumbnailWorkMax);
}

std::uint64_t pane_edge(std::uint32_t max_edge) {
    // The template argument is spelled out because max_edge is 32-bit while the bounds are 64-bit,
    // and std::clamp needs one type. A request for 0 gives 128, and 5000 gives 1600.
    return std::clamp<std::uint64_t>(max_edge, kPaneMinEdge, kPaneMaxEdge);
}

std::uint64_t pane_work_edge(std::uint64_t pane) {
    // Integer arithmetic drops the half pixel: 129 gives 193. A pane of 1600 would ask for 2400
    // and is held to the 2048 preview.
    return std::min(pane + pane / 2, kSmallRenderSourceEdge);
}

std::expected<engine::RgbaImage, std::string> render_small_picture(const AppHooks& app,
                                                                   const UiGraphWire& graph,
                                                                   std::string_view image_id,
                                                                   std::uint64_t work_edge,
                                                                   std::uint64_t out_edge) {
    // Taken from the same graph that is rendered below, so the source is developed with the
    // settings that graph carries.
    const SourceDevelopOptions options = source_develop_options(graph);
    // The 2048 preview source, shrunk below to the working size.
    auto source = open_preview_source(app, image_id, options, kSmallRenderSourceEdge,
                                      SourceRetention::Transient);
    if (!source) return std::unexpected(std::move(source.error()));
    SharedImage working = std::move(*source);
    if (std::max(working->width, working->height) > work_edge) {
        // The opened picture is shared and const, so the shrunk version is a new image and other
        // holders keep theirs unchanged.
        working = std::make_shared<const engine::RgbaImage>(
            engine::fit_to_long_side(*working, work_edge));
    }
    // Must follow the shrinking, because the scale relates the pixels actually rendered to the
    // full-size photograph. Taking it from the opened source would prepare the graph for the wrong
    // size.
    const double scale = render_scale(app, image_id, graph, working->width, working->height);
    auto prepared = region_graph(app, graph, image_id, working, scale, SourceRetention::Transient);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    // The working picture is moved away here, so region_graph has to use it first. The values
    // prepared with the graph go along with it into the render.
    auto rendered =
        render_export_image(prepared->graph, std::move(working), {}, std::move(prepared->values));
    if (!rendered) return std::unexpected(std::move(rendered.error()));
    // The render ran at the working size, for example 960 for a thumbnail of 480, so the result
    // still has to be brought to the output edge.
    return engine::fit_to_long_side(**rendered, out_edge);
}

std::expected<std::vector<std::uint8_t>, std::string> render_small_jpeg(
    const AppHooks& app, const UiGraphWire& graph, std::string_view image_id,
    std::uint64_t work_edge, std::uint64_t out_edge, std::uint8_t quality) {
    auto fitted = render_small_picture(app, graph, image_id, work_edge, out_edge);
    if (!fitted) return std::unexpected(std::move(fitted.error()));
    auto jpeg = io::encode_jpeg(*fitted, quality);
    if (!jpeg) return std::unexpected(jpeg.error().fmt());
    return std::move(*jpeg);
}

std::expected<std::vector<std::uint8_t>, std::string> render_thumbnail_jpeg(
    const AppHooks& app, const UiGraphWire& graph, std::string_view image_id, std::uint64_t edge) {
    // Working from about twice the edge leaves the final fit pixels to average.
    return render_small_jpeg(app, graph, image_id, thumbnail_work_edge(edge), edge,
                             kThumbnailQuality);
}

namespace {

// The library's thumbnail builds are these renders.
[[maybe_unused]] const bool kThumbnailBuildersSet = [] {
    // The builders are given by position, so their order must match the fields of
    // ThumbnailBuilders.
    set_thumbnail_builders(ThumbnailBuilders{&build_embedded_thumbnail, &render_thumbnail_jpeg,
                                             &build_preview_source_thumbnail});
    return true;
}();

}  // namespace

}  // namespace tervix::app
