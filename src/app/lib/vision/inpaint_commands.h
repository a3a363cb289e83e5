// The inpainting fill of an Inpaint node: the picture wired into its "in" port and the hole
// (the mask wired into its "mask" port, or the mask node the editor names) rendered on the
// 2048-pixel preview, the hole filled by the inpainting model, the filled picture stored as an
// 8-bit PNG in "smartinputs" (written under a temporary sibling and renamed) and kept, in linear
// light, as the node's raster in the session. The fill id is a hash of the two inputs' render
// keys, so the same inputs answer the same id and overwrite the same file.
//
// The command waits for the render gate after its model check and holds it to the end of the
// body, model run included (released only around a slow preview decode): a fill never overlaps
// a preview render, a polish or another fill.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/lib/frame/command_call.h"
#include "app/lib/frame/render_gate.h"
#include "app/lib/frame/task.h"
#include "app/lib/graph/ui_graph.h"

namespace tervix::app {

inline constexpr std::string_view kInpaintModelId = "lama";
inline constexpr std::string_view kInpaintNoImageText = "the Inpaint node has no image input";
inline constexpr std::string_view kInpaintNoMaskText =
    "wire a mask into the Inpaint node: the mask IS the hole";
inline constexpr std::string_view kInpaintFeedNotImageText = "the image feed is not an image";
inline constexpr std::string_view kInpaintNoHoleText =
    "the mask selects nothing: there is no hole to fill";

// FNV-1a 64 of "<image key>|<mask key>|lama" (decimal keys), the id the command answers.
std::uint64_t inpaint_fill_id(std::uint64_t image_key, std::uint64_t mask_key);
// The key of the fill's file and session raster: FNV-1a 64 of the id's 16 hexadecimal digits.
std::uint64_t inpaint_file_key(std::uint64_t fill_id);

// ---- the body (run on the blocking pool) ----

// The fill of the Inpaint node `node_id`, holding `gate` until it returns: answers the fill id as
// 16 hexadecimal digits, or kInpaintNoImageText, kInpaintNoMaskText, kInpaintFeedNotImageText,
// kInpaintNoHoleText, or the preview's, the render's, the model's or the session's text.
std::expected<std::string, std::string> inpaint_fill_blocking(
    const AppHooks& app, const UiGraphWire& graph, std::string_view image_id,
    std::string_view node_id, const std::optional<std::string>& mask_node,
    const std::filesystem::path& vision, RenderGate::Guard gate);

// ---- the command task (a row of the Vision group) ----

CommandTask task_inpaint_fill(CallMessage message);

}  // namespace tervix::app
