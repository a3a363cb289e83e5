/*
 * Works out the model store folder from the top down: a text parser that may answer none, a
 * catalog step that falls back to the default, and an entry point that finds both the
 * application-data folder and the catalog.
 */
#include "app/lib/catalog/model_folder.h"

#include "app/lib/catalog/catalog_access.h"
#include "app/lib/catalog/catalog_files.h"
#include "base/json.h"
#include "base/text.h"

namespace tervix::app {
namespace fs = std::filesystem;

std::optional<fs::path> pref_model_store_dir(std::string_view settings) {
    if (settings.size() > kMaxModelPrefParseBytes) return std::nullopt;
    auto value = json::parse_json_value(settings);
    if (!value) return std::nullopt;
    const json::JsonValue* prefs = value->if_object() ? value->find("prefs") : nullptr;
    if (prefs == nullptr || prefs->if_object() == nullptr) return std::nullopt;
    const json::JsonValue* dir = prefs->find("modelStoreDir");
    const std::string* text = dir != nullptr ? dir->if_string() : nullptr;
    if (text == nullptr) return std::nullopt;
    // The trimmed view points into the parsed value, so the path must be built, and its text
    // copied, before this function returns.
    const std::string_view trimmed = base::trim_white_space(*text);
    if (trimmed.empty()) return std::nullopt;
    return fs::path(trimmed);
}

fs::path catalog_model_store_dir(catalog::Catalog& catalog, const fs::path& app_data) {
    fs::path store = app_data / "vision";
    // The outer test covers a failed read and the inner one a catalog without the entry; both
    // leave the default in place.
    if (auto settings = catalog.get_meta("ui_settings"); settings && *settings) {
        if (auto chosen = pref_model_store_dir(**settings)) store = std::move(*chosen);
    }
    return store;
}

std::expected<fs::path, std::string> vision_models_dir(const AppHooks& app) {
    auto folder = app_data_folder(app);
    if (!folder) return std::unexpected(std::string("the application-data folder is unknown"));
    auto store = with_catalog(
        app, [&](catalog::Catalog& open) { return catalog_model_store_dir(open, *folder); });
    // A catalog that cannot be used is no error here, so callers still get a folder.
    if (!store) return *folder / "vision";
    return std::move(*store);
}

}  // namespace tervix::app
