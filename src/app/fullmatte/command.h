// The full-resolution matte command: polish_matte_full recomputes a selection's matte at the
// photograph's full size and stores it as the selection's full-resolution raster, which every
// later render of the selection uses; polish_matte_full_cancel asks a running one to stop. One
// matte computes at a time in the process; a newer request for a selection cancels the older.
// Lock order: the full-matte lock, then the session lock for brief steps only.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/lib/frame/arg_list.h"
#include "app/lib/frame/command_call.h"
#include "app/lib/frame/records/results_jobs.h"
#include "app/lib/frame/task.h"
#include "app/lib/graph/ui_graph.h"
#include "app/lib/vision/matte_commands.h"
#include "engine/memory.h"

namespace tervix::app {

inline constexpr std::string_view kFullMatteReadingText =
    "Reading the photograph at full resolution for the matte";
inline constexpr std::string_view kFullMatteMemoryLabel = "full-resolution matte";
// Working memory of the computation: 32 bytes a pixel of the photograph and 1 GiB.
inline constexpr std::uint64_t kFullMatteBytesPerPixel = 32;
inline constexpr std::uint64_t kFullMatteFixedBytes = std::uint64_t{1} << 30;

// "kept" with "There is not enough memory for the full-resolution matte, so the
// preview-resolution matte stays ({refusal})".
FullMatteStatus full_matte_memory_kept(std::string_view refusal);

// The working set of a matte of a w x h photograph (kFullMatteBytesPerPixel a pixel and
// kFullMatteFixedBytes) reserved under kFullMatteMemoryLabel before anything is allocated: the
// scope, or the "kept" answer for a refusal; a size that overflows is the memory error's text.
struct FullMatteReservation {
    std::optional<engine::MemoryScopeExit> scope;
    std::optional<FullMatteStatus> kept;
};
std::expected<FullMatteReservation, std::string> reserve_full_matte_memory(std::uint64_t width,
                                                                           std::uint64_t height);

// The driver, called with the full-matte lock held: every decision before and after the
// computation, the raster written and cached.
std::expected<FullMatteStatus, std::string> polish_full_matte(const AppHooks& app,
                                                              const UiGraphWire& graph,
                                                              std::string_view image_id,
                                                              std::string_view node_id,
                                                              std::string_view token);

// The command's body: the token registered under the selection, the full-matte lock, the driver
// (or "canceled" when the token was canceled while queued), the registration removed, the token
// ended, the console line.
std::expected<FullMatteStatus, std::string> polish_matte_full_blocking(const AppHooks& app,
                                                                       const UiGraphWire& graph,
                                                                       std::string_view image_id,
                                                                       std::string_view node_id);
// True when a running matte of the selection was asked to stop.
std::expected<bool, std::string> polish_matte_full_cancel_blocking(const AppHooks& app,
                                                                   std::string_view key);

// The arguments the two commands declare: graph, imageId, nodeId; imageId, nodeId.
ArgSpecs polish_matte_full_args();
ArgSpecs polish_matte_full_cancel_args();
CommandTask task_polish_matte_full(CallMessage message);
CommandTask task_polish_matte_full_cancel(CallMessage message);

}  // namespace tervix::app
