// The recent-catalogs list as the catalog panel shows it: rows read from "recent-catalogs.json"
// (the first 10, or 40 with `all`), an availability check bounded to 250 ms on at most eight
// detached threads in the whole process (a check stuck on an unreachable drive keeps its thread,
// and its row answers null), forgetting one entry and clearing the list.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/lib/frame/result_writers.h"

namespace tervix::app {

inline constexpr std::size_t kRecentRowsShown = 10;
inline constexpr std::size_t kRecentRowsAll = 40;
inline constexpr std::size_t kMaxRecentCheckThreads = 8;
inline constexpr std::chrono::milliseconds kRecentCheckBudget{250};

// Rows (RecentCatalog: path, name, exists, active) for the entries, in order, with exists and
// active null.
std::vector<RecentCatalog> recent_rows_of(const std::vector<std::string>& entries,
                                          std::size_t limit);
// The list file's first `limit` entries as rows (read under the list's lock).
std::vector<RecentCatalog> read_recent_catalog_rows(const std::filesystem::path& folder,
                                                    std::size_t limit);

// One path checked: (exists, active). Runs on a check thread; may block.
using RecentCheck = std::function<std::pair<bool, bool>(const std::string& path)>;
// Where a check's debug lines go (from its thread); none: not written.
using RecentCheckLog = std::function<void(std::string line)>;
// The real check: exists = a regular file is there; active = its canonical form is the active
// catalog's (worked out once, by the first check that needs it). With `log`, the lines
// "recent catalogs: check start path=<p>", "recent catalogs: active pointer <ms>ms path=<p>" and
// "recent catalogs: check <ms>ms exists=<bool> path=<p>".
RecentCheck make_recent_catalog_check(const std::filesystem::path& folder, RecentCheckLog log = {});
// Fills exists and active of the rows whose check answered within `budget`; at most
// kMaxRecentCheckThreads detached threads run checks in the whole process.
void check_recent_availability(std::vector<RecentCatalog>& rows, RecentCheck check,
                               std::chrono::milliseconds budget = kRecentCheckBudget);
// Check threads running now (process-wide).
std::size_t running_recent_checks();

}  // namespace tervix::app
