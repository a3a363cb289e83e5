/*
 * Answers a panorama's full-size picture from disk when it can, and from the render step when it
 * cannot. One key made from the recipe, frames and cache text serves both the read and the later
 * write. Without a folder both are skipped and just the render runs.
 */
#include "app/lib/render/pano_proxy.h"

#include <fmt/format.h>

#include <chrono>
#include <optional>
#include <utility>

#include "app/lib/catalog/proxy_files.h"
#include "app/lib/catalog/storage_commands.h"
#include "app/lib/frame/log_events.h"
#include "app/lib/frame/process_flags.h"
#include "engine/memory.h"
#include "io/io_error.h"

namespace tervix::app {

std::expected<engine::RgbaImage, std::string> render_pano_through_proxy(
    const AppHooks& app, const std::filesystem::path& recipe, std::span<const std::string> frames,
    std::string_view cache_text, const PanoRenderStep& render) {
    const auto start = std::chrono::steady_clock::now();
    // The recipe as text, a name that is not UTF-8 shown with replacement characters.
    const std::string shown = io::path_display(recipe);
    bool rendered = false;
    const auto log_line = [&] {
        if (!debug_flag()) return;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start)
                            .count();
        emit_log(app, "debug",
                 fmt::format("disk proxy {} {} for {} in {}ms", rendered ? "MISS, rendered" : "HIT",
                             cache_text, shown, ms));
    };

    const std::optional<std::filesystem::path> folder = proxies_dir(app);
    std::string key;
    if (folder) {
        key = make_proxy_key(recipe, frames, cache_text);
        auto stored = read_proxy_file(*folder, key);
        // Three answers are possible: an error ends the call, a picture is returned, and an empty
        // optional falls through to the stitch.
        if (!stored || *stored) {
            log_line();
            if (!stored) return std::unexpected(std::move(stored.error()));
            return std::move(**stored);
        }
    }

    // Set before the stitch, so a stitch that answers a failure is logged as a miss too.
    rendered = true;
    std::expected<engine::RgbaImage, std::string> answer;
    try {
        answer = render();
    } catch (const engine::MemoryError& refused) {
        answer = std::unexpected(fmt::format("{}: {}", refused.message(), shown));
    }
    // A failure text is not stored, so the next call stitches again.
    if (answer && folder) write_proxy_file(*folder, key, *answer);
    log_line();
    return answer;
}

}  // namespace tervix::app
