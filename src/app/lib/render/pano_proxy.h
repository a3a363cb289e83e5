// The full-size stitch of a panorama kept on disk as a proxy file: reused while the recipe's
// text, its frames (length and modification time) and the render settings stay the same,
// stitched and stored otherwise.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "app/lib/frame/command_call.h"
#include "engine/buffers.h"

namespace tervix::app {

// Produces the stitched picture or a failure text.
using PanoRenderStep = std::function<std::expected<engine::RgbaImage, std::string>()>;

// The stored proxy when a usable one exists under the key of (recipe, frames, cache text) in the
// application data's "proxies"; otherwise the stitch, stored as the new proxy (a failed store is
// simply absent next time). A memory refusal while reading the proxy answers its text and no
// stitch is tried; one raised by the stitch answers "{refusal}: {recipe path}"; any other
// exception passes on. Without an application-data folder the stitch runs every time and nothing
// is stored. With debug logging on, one line "disk proxy {MISS, rendered|HIT} {cache text} for
// {recipe} in {ms}ms".
std::expected<engine::RgbaImage, std::string> render_pano_through_proxy(
    const AppHooks& app, const std::filesystem::path& recipe, std::span<const std::string> frames,
    std::string_view cache_text, const PanoRenderStep& render);

}  // namespace tervix::app
