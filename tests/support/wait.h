#pragma once
// Waiting in tests for a state that another thread or process brings about. A test waits for the
// state it checks, never for a fixed time: the bound only catches a hang, so it is generous enough
// for a slow machine with every core busy.

#include <chrono>
#include <thread>

namespace tervix::test_support {

// How long a test waits for something that must happen before it calls it a hang.
inline constexpr std::chrono::seconds kHangLimit{120};

// Polls `done` (every `every`) until it holds or `limit` passes; returns its last value.
template <class Done>
bool wait_until(Done&& done, std::chrono::milliseconds limit = kHangLimit,
                std::chrono::milliseconds every = std::chrono::milliseconds(1)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until) return done();
        std::this_thread::sleep_for(every);
    }
    return true;
}

}  // namespace tervix::test_support
