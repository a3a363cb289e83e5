// Progress of long operations and the step tracker of an export. The "tervix:progress" payload
// and its throttled emitter (first report, final reports, else one per 100 ms per id); the
// export's eight named stages counted in thousandths up to 8000, with cancellation seen at every
// stage boundary, the timing summary of a slow export, and the thread's current operation (set
// for the length of an export job) that the job's last check before writing reads.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/lib/frame/command_call.h"

namespace tervix::app {

// ---- progress events ----

inline constexpr std::string_view kProgressEvent = "tervix:progress";

// {"op":..,"id":..,"done":..,"total":..,"message":..}: compact, in this order, JSON escapes only.
std::string progress_payload_json(std::string_view op, std::string_view id, std::uint64_t done,
                                  std::uint64_t total, std::string_view message);
// Sends one event when the registry's throttle lets it through; nothing is built otherwise. A
// refused emit is dropped.
void emit_progress_for_app(const AppHooks& app, std::string_view op, std::string_view id,
                           std::uint64_t done, std::uint64_t total, std::string_view message);

// ---- export stages ----

inline constexpr std::uint64_t kExportStageUnits = 1000;
inline constexpr std::uint64_t kExportProgressTotal = 8000;
inline constexpr std::string_view kExportCanceledText = "Export canceled";
// An export slower than this writes its summary line.
inline constexpr std::chrono::milliseconds kExportSummaryAfter{3000};
// Stages and lock waits shorter than this are left out of the summary.
inline constexpr std::chrono::milliseconds kExportSummaryShortest{50};

// One timed step of an export: its name and how long it took.
using TimedStep = std::pair<std::string, std::chrono::nanoseconds>;
// "{name} {seconds:.1} s" for each step of 50 ms or more, in step order.
std::vector<std::string> format_slow_step_timings(std::span<const TimedStep> steps);

struct ExportStage {
    std::string_view name;
    std::string_view label;
};
// The eight stages in order: "decode" .. "render and write", each with the label shown while it
// runs.
std::span<const ExportStage> export_stage_table();

// The step tracker of one export, owned by its body. Building it registers the operation
// "export-<n>" and sends the first event (0 of 8000, "Reading the photograph"); dropping it ends
// the operation.
class ExportSteps {
public:
    using Clock = std::chrono::steady_clock;
    explicit ExportSteps(const AppHooks& app);
    ~ExportSteps();
    ExportSteps(const ExportSteps&) = delete;
    ExportSteps& operator=(const ExportSteps&) = delete;

    const std::string& token() const { return token_; }
    // Logs the stage's duration; "Export canceled" when the operation was cancelled (no event);
    // else the event of the next stage (none after "render and write").
    std::expected<void, std::string> finish(std::string_view stage);
    // "Export canceled" when the operation was cancelled, else the text unchanged.
    std::string failure_text(std::string text) const;
    // The summary of an export slower than 3 s: "exported in {:.1} s ({})" with the stages of
    // 50 ms or more, the render shape and the lock wait; none for a quicker one.
    std::optional<std::string> summary(Clock::time_point now = Clock::now()) const;
    // The render's shape for the summary ("rendered whole" until set).
    void set_render_shape(std::string shape) { render_shape_ = std::move(shape); }
    // Sends an event within the "render and write" stage: done of total of that stage.
    void report_render(std::uint64_t done, std::uint64_t total) const;
    // For tests: the stage log as (name, duration).
    const std::vector<TimedStep>& log() const { return log_; }
    // For tests: replaces the start so a summary can be asked of a long export.
    void set_start_for_test(Clock::time_point start) { start_ = start; }
    void log_for_test(std::string name, Clock::duration took) {
        log_.emplace_back(std::move(name), took);
    }

private:
    const AppHooks& app_;
    std::string token_;
    Clock::time_point start_;
    Clock::time_point step_start_;
    std::chrono::nanoseconds lock_wait_baseline_{};
    std::vector<TimedStep> log_;
    std::string render_shape_;
};

// ---- the thread's current operation ----

// Sets the thread's current operation token for the scope's life; the previous one comes back.
class CurrentOperationScope {
public:
    explicit CurrentOperationScope(std::string token);
    ~CurrentOperationScope();
    CurrentOperationScope(const CurrentOperationScope&) = delete;
    CurrentOperationScope& operator=(const CurrentOperationScope&) = delete;

private:
    std::optional<std::string> previous_;
};
// True when the thread has a current operation and it was cancelled.
bool thread_operation_canceled();

}  // namespace tervix::app
