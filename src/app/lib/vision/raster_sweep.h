// The sweep of the smart-raster cache and the storage panel's two commands on it: what saved edits
// refer to is read from every file of the
// application-data folder's "graphs" and "presets" (last-good, reset and broken copies included),
// under the graph store's lock, each file bounded before it is parsed; those rasters are kept out
// of the sweep, the rest of "smartmasks" deleted. The names and the references of one document are
// app/lib/readers/smart_rasters.h.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <set>
#include <string>

#include "app/lib/frame/command_call.h"

namespace tervix::app {

// The ids every saved graph and preset of `app_data` refers to, read under the graph store's
// lock (recovery::collect_app_data_mask_ids): a failure is that scan's text or "graph lock
// poisoned".
std::expected<std::set<std::uint64_t>, std::string> referenced_smart_ids(
    const std::filesystem::path& app_data);

// Called before each deletion; true stops the sweep.
using SweepCancelCheck = bool (*)(void* context);
// Called after each file with (deleted so far, total).
using SweepProgress = void (*)(void* context, std::uint64_t deleted, std::uint64_t total);

// Moves every referenced raster from "smartmasks" to "smartinputs" (never over a file there),
// then deletes the smart-raster files that "smartmasks" holds when the sweep lists it;
// "smartinputs" is never swept.
// Answers the number deleted, "could not keep {} out of the sweep: {}", or "canceled; stopped
// after {} of {} files".
std::expected<std::uint64_t, std::string> sweep_smart_rasters(const std::filesystem::path& app_data,
                                                              const std::filesystem::path& vision,
                                                              SweepCancelCheck cancel,
                                                              SweepProgress progress,
                                                              void* context);

// The sweep as an operation with the token ("rasters"), its progress events and cancellation
// between two files.
std::expected<std::uint64_t, std::string> clear_smart_rasters_body(const AppHooks& app,
                                                                   const std::string& token);

// ---- the commands ----

CommandTask task_clear_smart_rasters(CallMessage message);
// Shows the vision folder's "smartmasks" in the file browser, creating it first.
CommandTask task_reveal_smart_rasters(CallMessage message);

}  // namespace tervix::app
