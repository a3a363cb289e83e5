#include "app/lib/catalog/catalog_steps.h"

namespace tervix::app {

std::string db_error_to_string(catalog::CatalogError error) {
    return error.message();
}

}  // namespace tervix::app
