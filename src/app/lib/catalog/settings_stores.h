// The web interface's four settings stores: one opaque text each under one key of the open
// catalog's meta table. A store answers exactly what was saved (empty or non-JSON text included),
// or its empty document while the key has no row; the empty document is never written. Each call
// takes the catalog lock once through with_catalog (any active catalog, opened on first use, no
// generation check: a save queued before a switch goes into the catalog open when it runs).
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/lib/frame/command_call.h"

namespace tervix::app {

// One store: its meta key and the text a load answers while the key has no row.
struct SettingsStore {
    std::string_view key;
    std::string_view empty_document;
};

// ---- the stores, in table order: UI settings, export presets, lens presets, node recipes ----

inline constexpr SettingsStore kUiSettingsStore{"ui_settings", "{}"};
inline constexpr SettingsStore kExportPresetsStore{"export_presets", "[]"};
inline constexpr SettingsStore kLensPresetsStore{"lens_presets", "[]"};
inline constexpr SettingsStore kNodeRecipesStore{"node_recipes", "[]"};

// ---- the two operations ----

// The stored text, or the store's empty document when the key has no row; the lock's, the
// opening's or the catalog's failure text otherwise.
std::expected<std::string, std::string> load_settings_document(const AppHooks& app,
                                                               const SettingsStore& store);
// Inserts or replaces the key's row with `text`, unchanged (one autocommitted statement); a
// failure leaves the previous value.
std::expected<void, std::string> save_settings_document(const AppHooks& app,
                                                        const SettingsStore& store,
                                                        std::string_view text);

}  // namespace tervix::app
