/*
 * Drives the dispatcher without a real shell. A call goes through the invoke handler with a
 * callback that fulfils a promise, and the test waits on the matching future; emitted events take
 * a separate path, through the emit hook into a list guarded by the mutex, which wait_events
 * watches.
 */
#include "fake_shell.h"

#include <atomic>
#include <utility>

namespace tervix::app::testing {

FakeShell::FakeShell() : hooks_(std::make_shared<AppHooks>()) {
    hooks_->emit = [this](const std::string& event, const std::string& payload,
                          const std::optional<std::string>& label) {
        std::lock_guard lock(mutex_);
        events_.push_back({event, payload, label});
        cv_.notify_all();
    };
}

FakeShell::~FakeShell() = default;

FakeShell::Call FakeShell::invoke(std::string command, std::string args, std::string label) {
    // Built at the first call, so a test can still fill in hooks() before the handler is made from
    // them.
    if (!handler_) handler_ = make_invoke_handler(hooks_);
    auto promise = std::make_shared<std::promise<shell::InvokeAnswer>>();
    auto count = std::make_shared<std::atomic<int>>(0);
    Call call;
    call.answer = promise->get_future().share();
    handler_({std::move(command), std::move(args), std::move(label)},
             [promise, count](shell::InvokeAnswer answer) {
                 // Only the first answer reaches the promise, since a second set_value would
                 // throw.
                 if (count->fetch_add(1) == 0) promise->set_value(std::move(answer));
             });
    call.answered_before_return = count->load() > 0;
    return call;
}

shell::InvokeAnswer FakeShell::wait(const Call& call) {
    if (call.answer.wait_for(test_support::kHangLimit) != std::future_status::ready) {
        return shell::InvokeAnswer::fail(std::string(kNoAnswerText));
    }
    return call.answer.get();
}

std::vector<EmittedEvent> FakeShell::wait_events(std::size_t count,
                                                 std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // On a timeout the events so far are returned, perhaps fewer than `count`. The list is not
    // cleared between waits, so `count` is a total since construction.
    cv_.wait_for(lock, limit, [&] { return events_.size() >= count; });
    return events_;
}

std::string answer_text(const shell::InvokeAnswer& answer) {
    switch (answer.kind) {
        case shell::InvokeAnswer::Kind::Json:
            return answer.json;
        case shell::InvokeAnswer::Kind::Binary:
            return "<" + std::to_string(answer.bytes.size()) + " bytes>";
        case shell::InvokeAnswer::Kind::Error:
            return "ERR " + answer.error;
    }
    return {};
}

}  // namespace tervix::app::testing
