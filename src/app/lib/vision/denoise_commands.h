// The two commands of the model denoise node: denoise_map makes sure the denoised picture of a
// photograph is on disk (at a preview's long edge, or at full resolution when no edge is asked
// for) and says how it got there; denoise_full_status says, without computing anything, whether
// the full-resolution result is already stored. Both note a found result in the session so that
// renders of the node pick it up. Neither waits for the render gate; model runs queue on the
// denoise model lock, and the session lock is held only for look-ups and notes.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/lib/frame/command_call.h"
#include "app/lib/frame/records/results_jobs.h"
#include "app/lib/frame/task.h"
#include "app/lib/graph/ui_graph.h"

namespace tervix::app {

// ---- the bodies (run on the blocking pool) ----

// "model not installed" without the noise-reduction model; else the picture (the preview at
// `edge`, or the full-resolution decode), its stored result or a model run with a
// "denoise-progress" event per tile, and at full resolution the record beside the result. The
// opener's, the model run's or "full denoise raster was not persisted" text on failure.
std::expected<DenoiseMapPlan, std::string> denoise_map_blocking(
    const AppHooks& app, const UiGraphWire& graph, std::string_view image_id,
    std::optional<std::uint64_t> edge, const std::filesystem::path& vision);
// Whether the full-resolution result of the photograph's current source is stored, at the size
// of its record or else of the photograph's file; never decodes. Fails only with the session
// lock's text.
std::expected<DenoiseFullStatus, std::string> denoise_full_status_blocking(
    const AppHooks& app, const UiGraphWire& graph, std::string_view image_id,
    const std::filesystem::path& vision);

// ---- the command tasks (rows of the Vision group) ----

CommandTask task_denoise_map(CallMessage message);
CommandTask task_denoise_full_status(CallMessage message);

}  // namespace tervix::app
