// The CatalogState: the active catalog, opened lazily, behind the catalog lock, with a
// generation counter that changes whenever another catalog becomes the active one.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "app/locks.h"
#include "catalog/catalog.h"

namespace tervix::app {

struct CatalogState {
    std::atomic<std::uint64_t> generation{0};
    PoisonMutex<std::optional<catalog::Catalog>> catalog{"catalog"};
};

// Where the exit checkpoint reports a failure (a debug line); none: dropped.
using DebugLine = std::function<void(const std::string& line)>;

// At exit: under the catalog lock, checkpoints the open catalog ("PRAGMA wal_checkpoint(TRUNCATE)")
// and closes it, leaving no catalog open. A failed checkpoint writes "catalog: checkpoint at exit
// failed: {}" and the catalog is closed anyway; a poisoned lock or no open catalog: nothing.
void checkpoint_catalog_at_exit(CatalogState& state, const DebugLine& debug = {});

// The catalog file "active-catalog.txt" in the application-data folder names (its text trimmed of
// white space), when that is UTF-8 naming an existing regular file; else "catalog.sqlite" in that
// folder. Never fails.
std::filesystem::path read_active_catalog_pointer(const std::filesystem::path& app_data);

}  // namespace tervix::app
