#include "app/lib/frame/runtime.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <algorithm>

namespace tervix::app {

namespace asio = boost::asio;

struct Runtime::Loop {
    asio::io_context context;
    asio::executor_work_guard<asio::io_context::executor_type> work{
        asio::make_work_guard(context)};
};

namespace {

// The runtime whose worker this thread is.
thread_local Runtime* t_runtime = nullptr;

}  // namespace

Runtime::Runtime(unsigned workers) : loop_(std::make_unique<Loop>()) {
    if (workers == 0) workers = std::max(2u, std::thread::hardware_concurrency());
    workers_.reserve(workers);
    for (unsigned i = 0; i < workers; ++i) {
        workers_.emplace_back([this] {
            t_runtime = this;
            loop_->context.run();
        });
    }
}

Runtime::~Runtime() {
    loop_->work.reset();
    loop_->context.stop();
    for (auto& worker : workers_) worker.join();
}

void Runtime::post(std::move_only_function<void()> job) {
    asio::post(loop_->context, std::move(job));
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
