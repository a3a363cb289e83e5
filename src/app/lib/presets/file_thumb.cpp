#include "app/lib/presets/file_thumb.h"

#include <sys/stat.h>

#include <fmt/core.h>

#include <memory>
#include <utility>

#include "app/args.h"
#include "app/lib/frame/command_frame.h"
#include "app/lib/library/session_access.h"
#include "app/lib/library/session_caches.h"
#include "app/lib/preview/preview_source.h"
#include "base/base64.h"
#include "base/json_write.h"
#include "engine/downscale.h"
#include "io/encode/jpeg_encode.h"
#include "io/image_decode.h"

namespace tervix::app {

std::string file_preview_cache_key(std::string_view path, std::int64_t modified_ns) {
    return fmt::format("file|{}|{}|default||preview{}", path, modified_ns, kFileThumbPreviewEdge);
}

namespace {

// The file's 1024-pixel preview: from the session's cache, else decoded reduced (no lock held
// while decoding) and cached.
std::expected<SharedImage, std::string> file_preview(const AppHooks& app, const std::string& path) {
    struct stat st {};
    const std::int64_t modified =
        ::stat(path.c_str(), &st) == 0
            ? static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec
            : 0;
    const std::string key = file_preview_cache_key(path, modified);
    auto cached = with_session(app, [&](Session& session) {
        return cache_get_and_mark_used(preview_source_cache(session), key);
    });
    if (!cached) return std::unexpected(std::move(cached.error()));
    if (*cached) return std::move(**cached);
    auto decoded = io::decode_preview(path, io::ImageDecodeOptions{}, kFileThumbPreviewEdge);
    if (!decoded) return std::unexpected(noted_decode_failure(decoded.error()));
    auto shared = std::make_shared<const engine::RgbaImage>(std::move(*decoded));
    auto stored = with_session(app, [&](Session& session) {
        retain_source_image(preview_source_cache(session), key, shared, kPreviewSourceCapacity);
    });
    if (!stored) return std::unexpected(std::move(stored.error()));
    return shared;
}

}  // namespace

std::expected<std::string, std::string> file_thumb_blocking(const AppHooks& app,
                                                            const std::string& path) {
    auto preview = file_preview(app, path);
    if (!preview) return std::unexpected(std::move(preview.error()));
    const engine::RgbaImage small = engine::fit_to_long_side(**preview, kFileThumbEdge);
    auto jpeg = io::encode_jpeg(small, kFileThumbQuality);
    if (!jpeg) return std::unexpected(jpeg.error().fmt());
    std::string url(kJpegDataUrlPrefix);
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
