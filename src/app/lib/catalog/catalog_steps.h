// Catalog steps of the commands: a catalog failure as a command's error text, and the catalog
// transaction wrapper (catalog/transaction.h) in the form the command bodies use, whose error is
// text. The folder commands (rename, flush, hide, open, tethered imports) run their multi-row
// bodies through it under the catalog lock, so that either all of their rows change or none.
#pragma once

#include <string>
#include <utility>

#include "catalog/error.h"
#include "catalog/transaction.h"

namespace tervix::app {

// The catalog failure's sentence; the error is released.
std::string db_error_to_string(catalog::CatalogError error);

// in_catalog_transaction for a body answering std::expected<T, std::string>: the failures of BEGIN
// and COMMIT become their sentences, the body's own text passes unchanged.
template <class Body>
auto in_catalog_transaction_text(sqlite3* db, Body&& body) {
    return catalog::in_catalog_transaction(db, std::forward<Body>(body), &db_error_to_string);
}

}  // namespace tervix::app
