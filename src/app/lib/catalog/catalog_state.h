// The CatalogState: the active catalog, opened lazily, behind the catalog lock, with a
// generation counter that changes whenever another catalog becomes the active one.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/lib/frame/locks.h"
#include "catalog/catalog.h"

namespace tervix::app {

// What the catalog lock guards.
struct CatalogInner {
    // The open catalog; none until first use and after the checkpoint at exit.
    std::optional<catalog::Catalog> catalog;
    // Catalog files whose schema upgrade the user approved during this run (canonical form where
    // the path could be canonicalised); a restore withdraws the active catalog's entry.
    std::vector<std::filesystem::path> approved_upgrades;
    // The generation of the active catalog as the lock sees it; changes only under the lock.
    std::uint64_t generation = 0;
};

// The catalog lock is never taken while the session lock is held, nor the other way round.
template <>
struct NeverNestedLock<CatalogInner> : std::true_type {};

struct CatalogState {
    // The published generation: read without the lock when work is queued, written under the
    // lock right after `CatalogInner::generation` changes.
    std::atomic<std::uint64_t> generation{0};
    PoisonMutex<CatalogInner> catalog{"catalog"};
    // How many calls of the queued forms (work that is refused when the catalog was switched
    // after it was queued) are waiting for the lock now.
    std::atomic<int> queued_waiting{0};
    // What ensure_catalog_open finishes on a catalog it has just opened, before any command reads
    // the records, answering the warnings it writes to the console log; start-up fills it (the
    // folder renames cut short between the disk and the catalog). Null: nothing.
    std::vector<std::string> (*open_repair)(catalog::Catalog& catalog) = nullptr;
};

// Where the exit checkpoint reports a failure (a debug line); none: dropped.
using DebugLine = std::function<void(const std::string& line)>;

// At exit: under the catalog lock, checkpoints the open catalog ("PRAGMA wal_checkpoint(TRUNCATE)")
// and closes it, leaving no catalog open. A failed checkpoint writes "catalog: checkpoint at exit
// failed: {}" and the catalog is closed anyway; a poisoned lock or no open catalog: nothing.
void checkpoint_catalog_at_exit(CatalogState& state, const DebugLine& debug = {});

}  // namespace tervix::app
