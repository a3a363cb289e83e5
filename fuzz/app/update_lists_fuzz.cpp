// The models list ("models.json") and the release list ("latest.json") as a server could send
// them. Any text gives an answer or a refusal text; an accepted models entry is a plan the
// installer itself accepts, with every extra file a plain name; an offered release is newer
// than the build and downloads over https.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/lib/services/app_update.h"
#include "app/lib/services/model_list_checks.h"
#include "app/lib/services/models_manifest.h"
#include "vision/catalog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tervix;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::vector<app::InstalledModel> installed = {{"lama", "LaMa", "2024.03"},
                                                        {"vitmatte", "ViTMatte", "2024.06"}};
    if (auto report = app::check_model_updates(text, installed)) {
        if (report->checked != installed.size() || report->updates.size() > installed.size()) {
            std::abort();
        }
    }
    for (std::string_view id : vision::kStoreModelIds) {
        auto plan = app::check_manifest_entry(text, id);
        if (!plan) continue;
        if (!vision::validate_model_source(*plan) || plan->urls.empty()) std::abort();
        for (const vision::ExtraDownload& extra : plan->extra) {
            if (!app::is_extra_file_name(extra.name)) std::abort();
        }
    }
    if (auto info = app::parse_release_list(text, "26.7.0", app::kReleasePlatformKey)) {
        if (info->available && !info->url.starts_with("https://")) std::abort();
    }
    return 0;
}
