// Whether a preview's colour tail may run on the GPU: the process switch `TERVIX_GPU` ("0" turns
// it off), the user's "gpuPreviews" preference in the stored UI settings, and the one console line
// that explains, once per process, why previews run on the CPU. The context itself is the Vulkan
// colour kernels' (gpu_tail.h, src/gpu).
#pragma once

#include <string_view>

#include "app/dispatcher.h"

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

// True when gpu_context() gives a context.
bool gpu_context_available();

// The first call of the process (only it) writes at most one console line: off in Preferences,
// else engine init failed when no context, else no eligible tail. The preference is read only on
// that first call, so later previews take no catalog lock for it.
void gpu_notice_once(const AppHooks& app, bool has_tail);

}  // namespace tervix::app
