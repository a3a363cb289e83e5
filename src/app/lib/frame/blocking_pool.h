// The blocking pool: bodies that wait (locks, dialogs, cameras, file copies) run here, off the
// command runtime's workers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace tervix::app {

// Most threads the blocking pool starts; jobs beyond that wait in its queue.
inline constexpr std::size_t kMaxBlockingThreads = 512;
// An idle blocking thread ends after this long without work.
inline constexpr std::chrono::milliseconds kBlockingIdleTimeout{10'000};

// A pool that starts a new thread whenever a job arrives and no thread is idle (up to a limit),
// and lets threads go after an idle spell. Jobs run in the order they were posted.
class BlockingPool {
public:
    explicit BlockingPool(std::size_t max_threads = kMaxBlockingThreads,
                          std::chrono::milliseconds idle_timeout = kBlockingIdleTimeout);
    ~BlockingPool();  // lets queued jobs finish, then waits for every thread to end
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    // Queues one job; never blocks. A job must not throw (run_blocking catches for its callers).
    void post(std::move_only_function<void()> job);
    // Threads alive now (running or idle).
    std::size_t thread_count() const;

private:
    void worker();
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable all_done_;
    std::deque<std::move_only_function<void()>> jobs_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
    bool stopping_ = false;
    std::size_t max_threads_;
    std::chrono::milliseconds idle_timeout_;
};

}  // namespace tervix::app
