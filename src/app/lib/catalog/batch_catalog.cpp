/*
 * Maps a refused quiet lock to an error text and otherwise hands the guard over.
 */
#include "app/lib/catalog/batch_catalog.h"

namespace tervix::app {

std::expected<BatchCatalogLock, std::string> lock_batch_catalog(CatalogState& state) {
    auto held = state.catalog.lock_quietly();
    if (!held) return std::unexpected("catalog poisoned");
    return std::move(*held);
}

}  // namespace tervix::app
