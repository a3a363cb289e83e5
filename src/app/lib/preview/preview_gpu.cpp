#include "app/lib/preview/preview_gpu.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

#include "app/lib/catalog/catalog_access.h"
#include "app/lib/preview/gpu_tail.h"
#include "app/lib/services/console_log.h"
#include "base/json.h"

namespace tervix::app {
namespace {

constexpr std::string_view kUiSettingsKey = "ui_settings";

}  // namespace

bool gpu_previews_enabled(const AppHooks& app) {
    auto stored = with_catalog(app, [](catalog::Catalog& catalog) -> std::optional<std::string> {
        auto text = catalog.get_meta(kUiSettingsKey);
        if (!text || !*text) return std::nullopt;
        return std::move(**text);
    });
    if (!stored || !*stored) return true;
    const auto settings = json::parse_json_value(**stored);
    if (!settings) return true;
    const json::JsonValue* prefs = settings->find("prefs");
    const json::JsonValue* enabled = prefs != nullptr ? prefs->find("gpuPreviews") : nullptr;
    const bool* flag = enabled != nullptr ? enabled->if_bool() : nullptr;
    return flag == nullptr || *flag;
}

bool gpu_context_available() {
    return gpu_context() != nullptr;
}

void gpu_notice_once(const AppHooks& app, bool has_tail) {
    static std::once_flag noticed;
    std::call_once(noticed, [&] {
        if (!gpu_previews_enabled(app)) {
            console_log(app, kGpuOffInPreferencesLine);
        } else if (!gpu_context_available()) {
            console_log(app, kGpuInitFailedLine);
        } else if (!has_tail) {
            console_log(app, kGpuNoTailLine);
        }
    });
}

}  // namespace tervix::app
