// Where the model store lives: "vision" in the application-data folder, unless the UI settings
// kept in the active catalog name another folder (prefs.modelStoreDir, trimmed, not empty).
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/lib/frame/command_call.h"

namespace tervix::catalog {
class Catalog;
}

namespace tervix::app {

// Settings texts larger than this are not parsed (the default folder is used).
inline constexpr std::size_t kMaxModelPrefParseBytes = 8u << 20;

// The trimmed prefs.modelStoreDir of a UI-settings text when it is a non-empty string.
std::optional<std::filesystem::path> pref_model_store_dir(std::string_view settings);
// The model store of an open catalog's settings, else "vision" in the application-data folder
// (settings that cannot be read give the default too).
std::filesystem::path catalog_model_store_dir(catalog::Catalog& catalog,
                                              const std::filesystem::path& app_data);
// The model store's base folder; fails only when the application-data folder is unknown. The
// catalog is read under the lock (opened on first use); any catalog problem gives the default.
std::expected<std::filesystem::path, std::string> vision_models_dir(const AppHooks& app);

}  // namespace tervix::app
