// The local API's "render.preview" in the windowed program: the back end asks the page for the
// edit graph of the photograph open in the editor ("graph.serialize"), renders it over the
// photograph's preview source and answers the picture as a base64 JPEG. Batch mode answers the
// same method from its own open photograph and shares the answer's form.
#pragma once

#include <cstdint>

#include "app/api/transport.h"
#include "app/lib/frame/command_call.h"
#include "base/json.h"
#include "engine/buffers.h"

namespace tervix::app {

// The long edge of the preview source the render opens.
inline constexpr std::uint64_t kApiPreviewEdge = 2048;
// The JPEG quality when the call names none that can be used.
inline constexpr std::uint8_t kApiPreviewQuality = 92;

inline constexpr std::string_view kNoActiveImageText = "no active image";
inline constexpr std::string_view kNoSerializedGraphText = "no graph in serialization";
inline constexpr std::string_view kPreviewNotImageText = "target is not an image";

// The encoder's quality: the "quality" param when it is a JSON integer of 0 or more, reduced to
// its low 8 bits; kApiPreviewQuality for any other value or none.
std::uint8_t api_preview_quality(const json::JsonValue& params);

// {"base64","format":"jpeg","height","width"}: the picture encoded as JPEG at `quality`, in
// standard base64 with padding; the encoder's text on failure.
ApiResult jpeg_preview_answer(const engine::RgbaImage& picture, std::uint8_t quality);

// Renders the page's "graph.serialize" answer ({"graph", "imageId"}): the node named by the
// "node" param ("output" when it is missing or not a text) over the photograph's preview source of
// kApiPreviewEdge, its File and Catalog nodes loaded at the preview's scale. Fails with the texts
// above (an empty "imageId" is no active image too), the graph reader's, the source opener's,
// the loaders', the renderer's or the encoder's text.
ApiResult render_serialized_preview(const AppHooks& app, const json::JsonValue& serialized,
                                    const json::JsonValue& params);

// "render.preview": asks the page for "graph.serialize" (forward_api_call; its failure is the
// answer) and renders its answer.
ApiResult api_render_preview(const AppHooks& app, const json::JsonValue& params,
                             const ApiStopFlag& stop);

}  // namespace tervix::app
