#include "app/lib/frame/progress.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <optional>

namespace tervix::app {

OperationRegistry::OperationRegistry(Clock clock) : clock_(std::move(clock)) {
    if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

std::string OperationRegistry::begin_operation(std::string_view prefix) {
    const auto id = next_id_.fetch_add(1, std::memory_order_relaxed);
    auto token = fmt::format("{}-{}", prefix, id);
    std::lock_guard lock(registry_mutex_);
    live_.insert(token);
    return token;
}

void OperationRegistry::mark_operation_canceled(std::string_view token) {
    const std::string key(token);
    std::lock_guard lock(registry_mutex_);
    if (live_.contains(key)) canceled_.insert(key);
}

bool OperationRegistry::is_operation_canceled(std::string_view token) const {
    const std::string key(token);
    std::lock_guard lock(registry_mutex_);
    return canceled_.contains(key);
}

bool OperationRegistry::is_live(std::string_view token) const {
    const std::string key(token);
    std::lock_guard lock(registry_mutex_);
    return live_.contains(key);
}

void OperationRegistry::end_operation(std::string_view token) {
    const std::string key(token);
    {
        std::lock_guard lock(registry_mutex_);
        live_.erase(key);
        canceled_.erase(key);
    }
    std::lock_guard lock(throttle_mutex_);
    last_emit_.erase(key);
}

bool OperationRegistry::should_emit_progress(std::string_view token, std::uint64_t done,
                                             std::uint64_t total) {
    const auto now = clock_();  // read before any lock
    const bool final_report = total > 0 && done >= total;
    std::string key(token);
    std::lock_guard lock(throttle_mutex_);
    auto it = last_emit_.find(key);
    if (it != last_emit_.end() && !final_report) {
        const auto elapsed =
            now > it->second ? now - it->second : std::chrono::steady_clock::duration::zero();
        if (elapsed < kProgressInterval) return false;
    }
    if (it != last_emit_.end()) {
        it->second = now;
    } else {
        last_emit_.emplace(std::move(key), now);
    }
    return true;
}

OperationRegistry& operation_registry() {
    static OperationRegistry* registry = new OperationRegistry();
    return *registry;
}

std::string begin_operation(std::string_view prefix) {
    return operation_registry().begin_operation(prefix);
}
void mark_operation_canceled(std::string_view token) {
    operation_registry().mark_operation_canceled(token);
}
bool is_operation_canceled(std::string_view token) {
    return operation_registry().is_operation_canceled(token);
}
void end_operation(std::string_view token) {
    operation_registry().end_operation(token);
}
bool should_emit_progress(std::string_view token, std::uint64_t done, std::uint64_t total) {
    return operation_registry().should_emit_progress(token, done, total);
}

OperationToken::OperationToken(std::string_view prefix, OperationRegistry& registry)
    : registry_(registry), token_(registry.begin_operation(prefix)) {}

OperationToken::~OperationToken() {
    registry_.end_operation(token_);
}

// ---- display helpers ----

namespace {

// A decimal u32 with an optional leading "+"; anything else (empty, sign alone, non-digit,
// overflow) is absent.
std::optional<std::uint32_t> read_u32(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    const auto* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

}  // namespace

std::string display_version(std::string_view version) {
    std::array<std::optional<std::string_view>, 3> pieces;
    std::size_t index = 0;
    std::size_t start = 0;
    while (index < pieces.size()) {
        const auto dot = version.find('.', start);
        pieces[index++] = version.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    auto number = [&](std::size_t i) -> std::optional<std::uint32_t> {
        return pieces[i] ? read_u32(*pieces[i]) : std::nullopt;
    };
    const std::uint64_t first = number(0).value_or(0);
    const std::uint32_t second = number(1).value_or(0);
    const std::uint64_t year = first >= 100 ? first : first + 2000;
    const auto third = number(2);
    if (third && *third != 0) return fmt::format("{}.{}.{}", year, second, *third);
    return fmt::format("{}.{}", year, second);
}

std::string format_byte_size(std::uint64_t bytes) {
    constexpr std::uint64_t kKiB = 1024;
    constexpr std::uint64_t kMiB = kKiB * 1024;
    constexpr std::uint64_t kGiB = kMiB * 1024;
    if (bytes < kKiB) return fmt::format("{} B", bytes);
    if (bytes < kMiB) return fmt::format("{} KB", bytes / kKiB);
    if (bytes < kGiB) return fmt::format("{} MB", bytes / kMiB);
    return fmt::format("{:.1f} GB", static_cast<double>(bytes) / static_cast<double>(kGiB));
}

}  // namespace tervix::app
