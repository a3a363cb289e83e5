// The catalog lock as batch-mode methods take it: the lazily opened catalog's own mutex, held by
// the caller for the whole method, with its own refusal text and without the slow-lock debug
// lines or wait totals of the other holders.
#pragma once

#include <expected>
#include <string>

#include "app/lib/catalog/catalog_state.h"

namespace tervix::app {

using BatchCatalogLock = PoisonMutex<CatalogInner>::Guard;

// The held catalog lock, or "catalog poisoned" when an earlier holder unwound.
std::expected<BatchCatalogLock, std::string> lock_batch_catalog(CatalogState& state);

}  // namespace tervix::app
