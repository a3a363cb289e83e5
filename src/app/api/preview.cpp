/*
 * Renders the editor's current graph to a JPEG for the local API. The request first goes out to
 * the page, which answers with its serialized graph and image id; that answer is then checked,
 * normalised and rendered over the photograph's preview source, and the resulting picture is
 * encoded and wrapped as base64 in a JSON object. Each step hands its value to the next, and the
 * first failure ends the call with that step's text. Nothing is kept between calls.
 */
#include "app/api/preview.h"

#include <string>
#include <utility>

#include "app/api/local_api.h"
#include "app/api/views.h"
#include "app/lib/export/export_job.h"
#include "app/lib/graph/graph_arg.h"
#include "app/lib/graph/ui_graph_read.h"
#include "app/lib/preview/catalog_nodes.h"
#include "app/lib/preview/preview_graph.h"
#include "app/lib/preview/preview_source.h"
#include "app/lib/preview/source_identity.h"
#include "base/base64.h"
#include "io/encode/jpeg_encode.h"

namespace tervix::app {

// Only the low byte survives, so 300 becomes 300 - 256 = 44 instead of being clamped or refused. A
// number parsed as any kind other than Unsigned takes the default.
std::uint8_t api_preview_quality(const json::JsonValue& params) {
    const json::JsonValue* quality = params.find("quality");
    const json::JsonNumber* number = quality ? quality->if_number() : nullptr;
    if (number == nullptr || number->kind != json::JsonNumber::Kind::Unsigned) {
        return kApiPreviewQuality;
    }
    return static_cast<std::uint8_t>(number->u & 0xFF);
}

ApiResult jpeg_preview_answer(const engine::RgbaImage& picture, std::uint8_t quality) {
    auto jpeg = io::encode_jpeg(picture, quality);
    if (!jpeg) return std::unexpected(jpeg.error().fmt());
    std::string encoded;
    base::append_base64(encoded, *jpeg);
    return batch::json_object({{"format", batch::json_text("jpeg")},
                               {"width", batch::json_unsigned(picture.width)},
                               {"height", batch::json_unsigned(picture.height)},
                               {"base64", batch::json_text(std::move(encoded))}});
}

// The checks on the graph and the image id come first, so a bad answer fails before the photograph
// is opened.
ApiResult render_serialized_preview(const AppHooks& app, const json::JsonValue& serialized,
                                    const json::JsonValue& params) {
    const json::JsonValue* wire = serialized.find("graph");
    if (wire == nullptr) return std::unexpected(std::string(kNoSerializedGraphText));
    auto read = read_ui_graph(*wire);
    if (!read) return std::unexpected(read.error().text());
    const UiGraphWire graph = normalize_ui_graph(std::move(*read));
    // The page names no photograph with an empty id as well as with none.
    const json::JsonValue* id_value = serialized.find("imageId");
    const std::string* image_id = id_value ? id_value->if_string() : nullptr;
    if (image_id == nullptr || image_id->empty()) {
        return std::unexpected(std::string(kNoActiveImageText));
    }

    auto source =
        open_preview_source(app, *image_id, source_develop_options(graph), kApiPreviewEdge);
    if (!source) return std::unexpected(std::move(source.error()));
    // The scale is worked out from the size of the opened source, so the source has to be open
    // before the graph's nodes can be prepared.
    const double scale = render_scale(app, *image_id, graph, (*source)->width, (*source)->height);
    auto prepared = region_graph(app, graph, *image_id, *source, scale);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    const json::JsonValue* node_value = params.find("node");
    const std::string* named = node_value ? node_value->if_string() : nullptr;
    const std::string node = named ? *named : std::string("output");
    auto rendered = render_export_node(prepared->graph, *source, {}, std::move(prepared->values),
                                       std::string_view(node));
    if (!rendered) return std::unexpected(std::move(rendered.error()));
    const engine::SharedImage* image = engine::as_image(*rendered);
    if (image == nullptr) return std::unexpected(std::string(kPreviewNotImageText));
    return jpeg_preview_answer(**image, api_preview_quality(params));
}

ApiResult api_render_preview(const AppHooks& app, const json::JsonValue& params,
                             const ApiStopFlag& stop) {
    // Blocks the calling thread until the page answers, the stop flag is seen or the time limit
    // for this method runs out. The caller's params are not sent to the page; they matter only to
    // the render step.
    auto serialized = forward_api_call(app, "graph.serialize", json::JsonValue{}, stop);
    if (!serialized) return std::unexpected(std::move(serialized.error()));
    return render_serialized_preview(app, *serialized, params);
}

}  // namespace tervix::app
