#include "app/lib/catalog/recent_catalog_list.h"

#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "app/lib/catalog/catalog_files.h"
#include "catalog/path_text.h"

namespace tervix::app {
namespace fs = std::filesystem;

namespace {

std::atomic<std::size_t>& check_threads() {
    static std::atomic<std::size_t> count{0};
    return count;
}

// Takes a place among the check threads when one is free.
bool reserve_check_thread() {
    auto& count = check_threads();
    std::size_t seen = count.load(std::memory_order_relaxed);
    while (seen < kMaxRecentCheckThreads) {
        if (count.compare_exchange_weak(seen, seen + 1, std::memory_order_acq_rel)) return true;
    }
    return false;
}

void release_check_thread() {
    check_threads().fetch_sub(1, std::memory_order_acq_rel);
}

// What one listing's threads share; a thread that outlives the listing keeps it alive.
struct CheckShared {
    std::vector<std::string> paths;
    RecentCheck check;
    std::chrono::steady_clock::time_point deadline;
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::tuple<std::size_t, bool, bool>> answers;
    std::size_t running = 0;
};

void check_worker(const std::shared_ptr<CheckShared>& shared) {
    for (;;) {
        if (std::chrono::steady_clock::now() >= shared->deadline) break;
        const std::size_t index = shared->next.fetch_add(1, std::memory_order_relaxed);
        if (index >= shared->paths.size()) break;
        std::pair<bool, bool> answer;
        try {
            answer = shared->check(shared->paths[index]);
        } catch (...) {
            // A check that throws leaves its row unanswered; the thread still leaves its place.
            continue;
        }
        std::lock_guard lock(shared->mutex);
        shared->answers.emplace_back(index, answer.first, answer.second);
        shared->changed.notify_all();
    }
    {
        std::lock_guard lock(shared->mutex);
        shared->running -= 1;
        shared->changed.notify_all();
    }
    release_check_thread();
}

}  // namespace

std::vector<RecentCatalog> recent_rows_of(const std::vector<std::string>& entries,
                                          std::size_t limit) {
    std::vector<RecentCatalog> rows;
    const std::size_t count = std::min(entries.size(), limit);
    rows.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
        const fs::path path(entries[k]);
        const fs::path name = path.filename();
        rows.push_back(RecentCatalog{entries[k],
                                     name.empty() ? entries[k] : catalog::path_text(name),
                                     std::nullopt, std::nullopt});
    }
    return rows;
}

std::vector<RecentCatalog> read_recent_catalog_rows(const fs::path& folder, std::size_t limit) {
    return recent_rows_of(read_recent_catalogs_locked(folder), limit);
}

RecentCheck make_recent_catalog_check(const fs::path& folder, RecentCheckLog log) {
    struct ActiveKey {
        std::once_flag once;
        fs::path key;
    };
    auto active = std::make_shared<ActiveKey>();
    return
        [folder, active, log = std::move(log)](const std::string& text) -> std::pair<bool, bool> {
            const auto start = std::chrono::steady_clock::now();
            const auto ms = [&] {
                return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                                 start)
                    .count();
            };
            if (log) log(fmt::format("recent catalogs: check start path={}", text));
            std::call_once(active->once, [&] {
                const fs::path pointer = read_active_catalog_pointer(folder);
                active->key = canonical_or_same(pointer);
                if (log) {
                    log(fmt::format("recent catalogs: active pointer {:.3f}ms path={}", ms(),
                                    catalog::path_text(pointer)));
                }
            });
            const fs::path path(text);
            struct stat st {};
            const bool exists = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
            bool is_active = false;
            if (exists) {
                std::error_code ec;
                const fs::path canonical = fs::canonical(path, ec);
                is_active = !ec && canonical == active->key;
            }
            if (log) {
                log(fmt::format("recent catalogs: check {:.3f}ms exists={} path={}", ms(), exists,
                                text));
            }
            return {exists, is_active};
        };
}

void check_recent_availability(std::vector<RecentCatalog>& rows, RecentCheck check,
                               std::chrono::milliseconds budget) {
    if (rows.empty()) return;
    auto shared = std::make_shared<CheckShared>();
    shared->deadline = std::chrono::steady_clock::now() + budget;
    shared->check = std::move(check);
    for (const RecentCatalog& row : rows) shared->paths.push_back(row.path);

    const std::size_t wanted = std::min(rows.size(), kMaxRecentCheckThreads);
    for (std::size_t k = 0; k < wanted; ++k) {
        if (!reserve_check_thread()) break;
        {
            std::lock_guard lock(shared->mutex);
            shared->running += 1;
        }
        try {
            std::thread thread([shared] {
                // Linux keeps 15 characters of a thread's name.
                pthread_setname_np(pthread_self(), "recent-catalog");
                check_worker(shared);
            });
            thread.detach();
        } catch (const std::system_error&) {
            std::lock_guard lock(shared->mutex);
            shared->running -= 1;
            release_check_thread();
        }
    }

    std::unique_lock lock(shared->mutex);
    shared->changed.wait_until(lock, shared->deadline, [&] {
        return shared->running == 0 || shared->answers.size() == rows.size();
    });
    for (const auto& [index, exists, active] : shared->answers) {
        rows[index].exists = exists;
        rows[index].active = active;
    }
}

std::size_t running_recent_checks() {
    return check_threads().load(std::memory_order_acquire);
}

}  // namespace tervix::app
