// A stand-in for the shell layer: delivers page calls to the dispatcher's invoke handler and
// collects answers and emitted events.
#pragma once

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/dispatcher.h"

namespace tervix::app::testing {

struct EmittedEvent {
    std::string event;
    std::string payload;
    std::optional<std::string> label;
};

class FakeShell {
public:
    FakeShell() : hooks_(std::make_shared<AppHooks>()) {
        hooks_->emit = [this](const std::string& event, const std::string& payload,
                              const std::optional<std::string>& label) {
            std::lock_guard lock(mutex_);
            events_.push_back({event, payload, label});
            cv_.notify_all();
        };
    }

    AppHooks& hooks() { return *hooks_; }

    struct Call {
        std::shared_future<shell::InvokeAnswer> answer;
        bool answered_before_return = false;
        int answers = 0;
    };

    // Delivers one call the way the shell does and reports whether it was answered inline.
    Call invoke(std::string command, std::string args = "{}", std::string label = "main") {
        if (!handler_) handler_ = make_invoke_handler(hooks_);
        auto promise = std::make_shared<std::promise<shell::InvokeAnswer>>();
        auto count = std::make_shared<std::atomic<int>>(0);
        Call call;
        call.answer = promise->get_future().share();
        handler_({std::move(command), std::move(args), std::move(label)},
                 [promise, count](shell::InvokeAnswer answer) {
                     if (count->fetch_add(1) == 0) promise->set_value(std::move(answer));
                 });
        call.answered_before_return = count->load() > 0;
        return call;
    }

    // Waits for the answer (5 s at most).
    static shell::InvokeAnswer wait(const Call& call) {
        if (call.answer.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            return shell::InvokeAnswer::fail("test: no answer within 5 s");
        }
        return call.answer.get();
    }

    // Waits until at least `count` events have been emitted.
    std::vector<EmittedEvent> wait_events(
        std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, limit, [&] { return events_.size() >= count; });
        return events_;
    }

private:
    std::shared_ptr<AppHooks> hooks_;
    shell::InvokeHandler handler_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<EmittedEvent> events_;
};

inline std::string answer_text(const shell::InvokeAnswer& answer) {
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
