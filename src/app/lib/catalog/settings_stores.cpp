#include "app/lib/catalog/settings_stores.h"

#include "app/lib/catalog/catalog_access.h"
#include "catalog/catalog.h"

namespace tervix::app {

std::expected<std::string, std::string> load_settings_document(const AppHooks& app,
                                                               const SettingsStore& store) {
    return with_catalog(app, [&](catalog::Catalog& catalog) -> catalog::CatalogResult<std::string> {
        auto stored = catalog.get_meta(store.key);
        if (!stored) return std::unexpected(std::move(stored.error()));
        if (!*stored) return std::string(store.empty_document);
        return std::move(**stored);
    });
}

std::expected<void, std::string> save_settings_document(const AppHooks& app,
                                                        const SettingsStore& store,
                                                        std::string_view text) {
    return with_catalog(
        app, [&](catalog::Catalog& catalog) { return catalog.set_meta(store.key, text); });
}

}  // namespace tervix::app
