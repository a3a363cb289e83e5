/*
 * Writes what the open catalog still holds in its write-ahead file into the main file, then closes
 * it under the catalog lock, so no other lock holder uses it meanwhile.
 */
#include "app/lib/catalog/catalog_state.h"

#include <system_error>

#include <fmt/core.h>

#include "base/fs.h"
#include "base/text.h"

namespace tervix::app {

void checkpoint_catalog_at_exit(CatalogState& state, const DebugLine& debug) {
    auto guard = state.catalog.lock();
    if (!guard) return;
    std::optional<catalog::Catalog>& open = (*guard)->catalog;
    if (!open) return;
    if (auto done = open->checkpoint(); !done && debug) {
        debug(fmt::format("catalog: checkpoint at exit failed: {}", done.error().message()));
    }
    open.reset();
}

}  // namespace tervix::app
