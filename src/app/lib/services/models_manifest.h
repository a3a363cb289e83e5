// The models list ("models.json", published with each release): fetching it, comparing it with
// the installed models, turning one entry into what the update install downloads, and that
// install. The list comes from outside: it is read only within the list's byte cap and the JSON
// reader's nesting limit, and an entry is used only when every part of it checks out.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/lib/frame/records/results_services.h"
#include "vision/catalog.h"
#include "vision/errors.h"

namespace tervix::app {

// Where the models list is fetched from: TERVIX_MODELS_LIST_URL when set (a mirror, or a test's
// local https server, whose authority test builds trust through TERVIX_TEST_CA_FILE; plain http
// is refused as everywhere), else the newest release's "models.json".
inline constexpr const char* kModelsListUrlVariable = "TERVIX_MODELS_LIST_URL";
inline constexpr std::string_view kDefaultModelsListUrl =
    "https://releases.tervix.app/releases/latest/download/models.json";
std::string models_list_url();

// One catalogue model that the store reports as installed.
struct InstalledModel {
    std::string id;
    std::string label;
    std::string installed;  // its installed version
};

// The list's text, or the fetch's failure text ("could not reach the model list: ...").
std::expected<std::string, std::string> fetch_models_manifest();
// The installed models (in the given order) that the list offers a newer version of.
std::expected<ModelUpdateList, std::string> check_model_updates(
    std::string_view text, const std::vector<InstalledModel>& installed);
// The list's entry for one model, checked and turned into a download plan.
std::expected<vision::ModelDownloadPlan, std::string> check_manifest_entry(std::string_view text,
                                                                           std::string_view id);

// The catalogue models installed under `base`, in catalogue order (settling a leftover ".old"
// folder of an interrupted update on the way).
std::vector<InstalledModel> installed_models(const std::filesystem::path& base);
// Installs a newer version from the list (no progress events; the process-wide install lock of
// every model install is held for the whole install).
vision::VisionResult<> install_model_update(const std::filesystem::path& base,
                                            const vision::ModelDownloadPlan& plan);

}  // namespace tervix::app
