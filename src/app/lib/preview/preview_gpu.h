// Whether a preview's colour tail may run on the GPU: the process switch `TERVIX_GPU` ("0" turns
// it off), the user's "gpuPreviews" preference in the stored UI settings, and the one console line
// that explains, once per process, why previews run on the CPU. The context itself is the Vulkan
// colour kernels' (gpu_tail.h, src/gpu).
#pragma once

#include <string_view>

#include "app/lib/frame/command_call.h"

namespace tervix::catalog {
class Catalog;
}

namespace tervix::app {

inline constexpr std::string_view kGpuOffInPreferencesLine =
    "gpu: off in Preferences, previews on CPU";
inline constexpr std::string_view kGpuInitFailedLine =
    "gpu: engine init failed, previews on CPU (stderr has the driver error)";
inline constexpr std::string_view kGpuNoTailLine =
    "gpu: no eligible node tail in this graph, previews on CPU";

// The stored "gpuPreviews" of the "prefs" object in the catalog meta "ui_settings": false only
// when it is the JSON false; true for anything missing, of another kind or unreadable. Takes the
// catalog lock (opening the catalog on first use).
bool gpu_previews_enabled(const AppHooks& app);
// The same read from an open catalog whose lock the caller holds.
bool gpu_previews_enabled_in(catalog::Catalog& catalog);

// Opens the process's GPU context on a thread of its own, once per process (nothing while
// `TERVIX_GPU` is "0"), so that previews find the device, its queue and its pipelines made: a
// preview that comes while it is still opening waits only for the rest. With debug logging on,
// "gpu: device opened beside the program in {} ms: {}" (the device) or "gpu: no device: previews
// on CPU" follows.
void open_gpu_context_beside(const AppHooks& app);
// The program's step when a catalog opens (set_catalog_opened_step): the device opens beside when
// that catalog's UI settings leave GPU previews on, so a user who turned them off never has it
// opened.
void open_gpu_context_when_wanted(const AppHooks& app, catalog::Catalog& catalog);

// True when gpu_context() gives a context.
bool gpu_context_available();

// The first call of the process (only it) writes at most one console line: off in Preferences,
// else engine init failed when no context, else no eligible tail. The preference is read only on
// that first call, so later previews take no catalog lock for it.
void gpu_notice_once(const AppHooks& app, bool has_tail);

}  // namespace tervix::app
