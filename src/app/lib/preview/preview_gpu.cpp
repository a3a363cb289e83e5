/*
 * Decides whether previews may use the GPU and fetches the GPU context on a background thread, so
 * the caller does not wait for it. The decision comes from the settings JSON in the catalog's
 * metadata, read either through the app hooks or from a catalog the caller already holds. Two
 * process-wide once flags limit the background start and the console notice to a single run each.
 */
#include "app/lib/preview/preview_gpu.h"

#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "app/lib/catalog/catalog_access.h"
#include "app/lib/frame/console_log.h"
#include "app/lib/preview/gpu_tail.h"
#include "app/lib/preview/preview_log.h"
#include "base/json.h"
#include "catalog/catalog.h"

namespace tervix::app {
namespace {

constexpr std::string_view kUiSettingsKey = "ui_settings";

std::optional<std::string> stored_ui_settings(catalog::Catalog& catalog) {
    auto text = catalog.get_meta(kUiSettingsKey);
    // The outer level is a failed read, the inner one an absent key; both come back as no
    // settings.
    if (!text || !*text) return std::nullopt;
    return std::move(**text);
}

// Only an explicit boolean false turns previews off: {"prefs":{"gpuPreviews":false}} gives false,
// while unparsable text, a missing key or a non-boolean such as 0 gives true.
bool previews_enabled_by(const std::optional<std::string>& stored) {
    if (!stored) return true;
    const auto settings = json::parse_json_value(*stored);
    if (!settings) return true;
    const json::JsonValue* prefs = settings->find("prefs");
    const json::JsonValue* enabled = prefs != nullptr ? prefs->find("gpuPreviews") : nullptr;
    const bool* flag = enabled != nullptr ? enabled->if_bool() : nullptr;
    return flag == nullptr || *flag;
}

}  // namespace

bool gpu_previews_enabled(const AppHooks& app) {
    auto stored = with_catalog(app, &stored_ui_settings);
    return !stored || previews_enabled_by(*stored);
}

bool gpu_previews_enabled_in(catalog::Catalog& catalog) {
    return previews_enabled_by(stored_ui_settings(catalog));
}

void open_gpu_context_beside(const AppHooks& app) {
    // Tested before the once flag, so a call made while switched off does not use up the single
    // start.
    if (gpu_switched_off()) return;
    static std::once_flag started;
    std::call_once(started, [&] {
        // The thread keeps its own copy of the hooks: it may outlive the caller's.
        std::thread([hooks = std::make_shared<const AppHooks>(app)] {
            // Linux allows 15 characters plus the terminator, and this name has exactly 15; a
            // longer one would be rejected.
            pthread_setname_np(pthread_self(), "tervix-gpu-open");
            const auto start = std::chrono::steady_clock::now();
            const GpuContext* context = gpu_context();
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - start)
                                .count();
            debug_log(*hooks, [&] {
                return context != nullptr
                           ? fmt::format("gpu: device opened beside the program in {} ms: {}", ms,
                                         context->description())
                           : std::string("gpu: no device: previews on CPU");
            });
        }).detach();
    });
}

void open_gpu_context_when_wanted(const AppHooks& app, catalog::Catalog& catalog) {
    if (gpu_previews_enabled_in(catalog)) open_gpu_context_beside(app);
}

bool gpu_context_available() {
    return gpu_context() != nullptr;
}

void gpu_notice_once(const AppHooks& app, bool has_tail) {
    static std::once_flag noticed;
    std::call_once(noticed, [&] {
        // The preference is checked first, so a user who turned previews off causes no context
        // request here.
        if (!gpu_previews_enabled(app)) {
            console_log(app, kGpuOffInPreferencesLine);
        } else if (!gpu_context_available()) {
            // The first call settles the notice for the process, even when no line is printed;
            // has_tail of later calls is ignored.
            console_log(app, kGpuInitFailedLine);
        } else if (!has_tail) {
            console_log(app, kGpuNoTailLine);
        }
    });
}

}  // namespace tervix::app
