#include "app/lib/frame/blocking_pool.h"

#include <algorithm>
#include <thread>

namespace tervix::app {

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds idle_timeout)
    : max_threads_(std::max<std::size_t>(1, max_threads)), idle_timeout_(idle_timeout) {}

BlockingPool::~BlockingPool() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    wake_.notify_all();
    all_done_.wait(lock, [&] { return threads_ == 0; });
}

void BlockingPool::post(std::move_only_function<void()> job) {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    // Idle threads outnumbering the queued jobs will pick this one up; otherwise grow.
    if (idle_ >= jobs_.size()) {
        wake_.notify_one();
        return;
    }
    if (threads_ < max_threads_) {
        ++threads_;
        std::thread(&BlockingPool::worker, this).detach();
    }
}

std::size_t BlockingPool::thread_count() const {
    std::lock_guard lock(mutex_);
    return threads_;
}

void BlockingPool::worker() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (jobs_.empty()) {
            if (stopping_) break;
            ++idle_;
            const bool woke =
                wake_.wait_for(lock, idle_timeout_, [&] { return stopping_ || !jobs_.empty(); });
            --idle_;
            if (!woke) break;  // idle too long
            continue;
        }
        auto job = std::move(jobs_.front());
        jobs_.pop_front();
        lock.unlock();
        job();
        job = nullptr;  // captured state dies off the lock
        lock.lock();
    }
    --threads_;
    // The destructor may free the pool as soon as it sees zero; touch nothing after this.
    all_done_.notify_all();
}

}  // namespace tervix::app
