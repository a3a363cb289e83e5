// The operation registry: tokens for long operations the user can watch and stop, the set of
// cancelled ones, and the throttle of "tervix:progress" events (one per 100 ms per token, plus
// every final report). Also the display form of versions and the short form of byte counts.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace tervix::app {

// Reports of one token closer together than this are dropped (unless final).
inline constexpr std::chrono::milliseconds kProgressInterval{100};

class OperationRegistry {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // `clock` is the monotonic clock of the throttle; tests inject their own.
    explicit OperationRegistry(Clock clock = {});

    // "<prefix>-<n>", n from one counter shared by all prefixes (first is 1); the token is live.
    std::string begin_operation(std::string_view prefix);
    // Marks a live token cancelled; anything else is ignored.
    void mark_operation_canceled(std::string_view token);
    // True exactly when the token is live and was cancelled.
    bool is_operation_canceled(std::string_view token) const;
    // Forgets the token everywhere (live, cancelled, throttle); harmless for unknown tokens.
    void end_operation(std::string_view token);
    // The throttle: true for a token's first report, for a final report (total > 0 and
    // done >= total), and otherwise when 100 ms have passed since the last allowed one.
    bool should_emit_progress(std::string_view token, std::uint64_t done, std::uint64_t total);

    bool is_live(std::string_view token) const;

private:
    Clock clock_;
    std::atomic<std::uint64_t> next_id_{1};
    // The registry lock and the throttle lock are never held together.
    mutable std::mutex registry_mutex_;
    std::unordered_set<std::string> live_;
    std::unordered_set<std::string> canceled_;
    std::mutex throttle_mutex_;
    std::unordered_map<std::string, std::chrono::steady_clock::time_point> last_emit_;
};

// The process-wide registry, created on first use.
OperationRegistry& operation_registry();

// The same operations on the process-wide registry.
std::string begin_operation(std::string_view prefix);
void mark_operation_canceled(std::string_view token);
bool is_operation_canceled(std::string_view token);
void end_operation(std::string_view token);
bool should_emit_progress(std::string_view token, std::uint64_t done, std::uint64_t total);

// A job's token that ends itself when the job context is discarded (success, failure, unwinding).
class OperationToken {
public:
    explicit OperationToken(std::string_view prefix,
                            OperationRegistry& registry = operation_registry());
    ~OperationToken();
    OperationToken(const OperationToken&) = delete;
    OperationToken& operator=(const OperationToken&) = delete;
    const std::string& text() const { return token_; }
    bool canceled() const { return registry_.is_operation_canceled(token_); }

private:
    OperationRegistry& registry_;
    std::string token_;
};

// ---- display helpers ----

// "26.7.0" -> "2026.7", "26.7.3" -> "2026.7.3", "100.2.1" -> "100.2.1", "" -> "2000.0".
std::string display_version(std::string_view version);
// 1023 -> "1023 B", 1024 -> "1 KB", 1048576 -> "1 MB", 1073741824 -> "1.0 GB".
std::string format_byte_size(std::uint64_t bytes);

}  // namespace tervix::app
