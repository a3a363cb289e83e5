/*
 * Each environment variable is read once, on first use, and later calls compare the step they have
 * reached with that stored name.
 */
#include "app/lib/frame/kill_points.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/lib/frame/progress.h"

namespace tervix::app {

void kill_point(std::string_view step) {
    static const std::string named = [] {
        const char* value = std::getenv(kKillAtVariable);
        // An unset variable gives a null pointer, which must not reach std::string; it becomes an
        // empty name instead.
        return std::string(value ? value : "");
    }();
    // SIGKILL cannot be caught, so no destructor or exit handler tidies up first.
    if (!named.empty() && named == step) std::raise(SIGKILL);
}

void hold_point(std::string_view step, std::string_view token) {
    hold_point(step, token, [] { return false; });
}

void hold_point(std::string_view step, std::string_view token,
                const std::function<bool()>& released) {
#ifdef TERVIX_TEST_SWITCHES
    static const std::string named = [] {
        const char* value = std::getenv(kHoldAtVariable);
        return std::string(value ? value : "");
    }();
    if (named.empty() || named != step) return;
    constexpr auto kHoldLimit = std::chrono::minutes(2);
    // The steady clock keeps the limit independent of wall clock changes.
    const auto until = std::chrono::steady_clock::now() + kHoldLimit;
    while (!is_operation_canceled(token) && !released() &&
           std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
#else
    (void)step;
    (void)token;
    (void)released;
#endif
}

}  // namespace tervix::app
