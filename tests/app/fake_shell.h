// A stand-in for the shell layer: delivers page calls to the dispatcher's invoke handler and
// collects answers and emitted events. Its bodies are compiled once, in fake_shell.cpp.
#pragma once

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatcher.h"
#include "support/wait.h"

namespace tervix::app::testing {

// The failure FakeShell::wait gives a call that was not answered in time.
inline constexpr std::string_view kNoAnswerText = "test: no answer in time";

struct EmittedEvent {
    std::string event;
    std::string payload;
    std::optional<std::string> label;
};

class FakeShell {
public:
    FakeShell();
    ~FakeShell();

    AppHooks& hooks() { return *hooks_; }

    struct Call {
        std::shared_future<shell::InvokeAnswer> answer;
        bool answered_before_return = false;
        int answers = 0;
    };

    // Delivers one call the way the shell does and reports whether it was answered inline.
    Call invoke(std::string command, std::string args = "{}", std::string label = "main");

    // Waits for the answer (kHangLimit at most; then the failure kNoAnswerText).
    static shell::InvokeAnswer wait(const Call& call);

    // Waits until at least `count` events have been emitted (or `limit` passes).
    std::vector<EmittedEvent> wait_events(
        std::size_t count, std::chrono::milliseconds limit = test_support::kHangLimit);

private:
    std::shared_ptr<AppHooks> hooks_;
    shell::InvokeHandler handler_;
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<EmittedEvent> events_;
};

std::string answer_text(const shell::InvokeAnswer& answer);

}  // namespace tervix::app::testing
