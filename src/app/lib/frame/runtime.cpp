#include "app/lib/frame/runtime.h"

#include <boost/asio/post.hpp>

#include <algorithm>

namespace tervix::app {

namespace {

// The runtime whose worker this thread is.
thread_local Runtime* t_runtime = nullptr;

}  // namespace

Runtime::Runtime(unsigned workers) : work_(asio::make_work_guard(context_)) {
    if (workers == 0) workers = std::max(2u, std::thread::hardware_concurrency());
    workers_.reserve(workers);
    for (unsigned i = 0; i < workers; ++i) {
        workers_.emplace_back([this] {
            t_runtime = this;
            context_.run();
        });
    }
}

Runtime::~Runtime() {
    work_.reset();
    context_.stop();
    for (auto& worker : workers_) worker.join();
}

void Runtime::post(std::move_only_function<void()> job) {
    asio::post(context_, std::move(job));
}

Runtime& command_runtime() {
    // Never destroyed: tasks may still be running when the process ends.
    static Runtime* runtime = new Runtime();
    return *runtime;
}

// ---- resuming tasks ----

Runtime* current_runtime() {
    return t_runtime;
}

void resume_on_runtime(Runtime* runtime, std::coroutine_handle<> task) {
    (runtime != nullptr ? *runtime : command_runtime()).post([task] { task.resume(); });
}

void post_blocking_job(BlockingPool& pool, std::move_only_function<void()> job) {
    pool.post(std::move(job));
}

BlockingPool& command_blocking_pool() {
    return command_runtime().blocking();
}

}  // namespace tervix::app
