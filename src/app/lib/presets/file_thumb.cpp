/*
 * Makes a JPEG data URL from a file's preview in four steps: load the layer preview, shrink it,
 * encode it, append it as base64. The first step that fails ends the work with its own text, and
 * the command wraps the finished URL as a JSON string.
 */
#include "app/lib/presets/file_thumb.h"

#include <utility>

#include "app/lib/frame/args.h"
#include "app/lib/frame/command_frame.h"
#include "app/lib/preview/file_layers.h"
#include "base/base64.h"
#include "base/json_write.h"
#include "engine/downscale.h"
#include "io/encode/jpeg_encode.h"

namespace tervix::app {

std::expected<std::string, std::string> file_thumb_blocking(const AppHooks& app,
                                                            const std::string& path) {
    auto preview = load_file_layer_preview(&app, path, kFileThumbPreviewEdge, "");
    if (!preview) return std::unexpected(std::move(preview.error()));
    // The longer side sets the scale: a 1024 by 768 preview becomes 200 by 150.
    const engine::RgbaImage small = engine::fit_to_long_side(*preview->first, kFileThumbEdge);
    auto jpeg = io::encode_jpeg(small, kFileThumbQuality);
    if (!jpeg) return std::unexpected(jpeg.error().fmt());
    std::string url(kJpegDataUrlPrefix);
    // The base64 text is appended right behind the prefix, so the prefix must already be in the
    // string.
    base::append_base64(url, *jpeg);
    return url;
}

CommandTask task_file_thumb(CallMessage message) {
    auto path = FileThumbArgs::read<"path">(message);
    if (!path) co_return std::unexpected(std::move(path.error()));
    // One pool task a call, so the cards of a graph load side by side.
    auto body = [app = message.app, path = std::move(*path)]() -> CommandResult {
        auto url = file_thumb_blocking(*app, path);
        if (!url) return std::unexpected(std::move(url.error()));
        return CommandValue::json(json::json_string_literal(*url));
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

}  // namespace tervix::app
