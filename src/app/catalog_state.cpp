/*
 * Closes the active catalog at exit and works out which catalog file is the active one. Neither
 * function reports failure to its caller: the first has at most a debug line, the second falls
 * back to the default path, which is returned without checking that it exists.
 */
#include "app/catalog_state.h"

#include <system_error>

#include <fmt/core.h>

#include "base/fs.h"
#include "base/text.h"

namespace tervix::app {

void checkpoint_catalog_at_exit(CatalogState& state, const DebugLine& debug) {
    auto guard = state.catalog.lock();
    if (!guard) return;
    std::optional<catalog::Catalog>& open = **guard;
    if (!open) return;
    if (auto done = open->checkpoint(); !done && debug) {
        debug(fmt::format("catalog: checkpoint at exit failed: {}", done.error().message()));
    }
    open.reset();
}

std::filesystem::path read_active_catalog_pointer(const std::filesystem::path& app_data) {
    const auto fallback = app_data / "catalog.sqlite";
    auto text = base::read_file(app_data / "active-catalog.txt");
    if (!text || !base::is_valid_utf8(*text)) return fallback;
    const std::string_view named = base::trim_white_space(*text);
    if (named.empty()) return fallback;
    std::error_code ec;
    const std::filesystem::path path(named);
    // The error_code overload does not throw on a file-system error; it returns false, which
    // selects the fallback.
    return std::filesystem::is_regular_file(path, ec) ? path : fallback;
}

}  // namespace tervix::app
