/*
 * Sends throttled progress events and tracks one export through its stages. Constructing
 * ExportSteps begins an operation and announces the first stage; each finish logs a duration,
 * checks for cancellation and announces the following stage, while report_render moves the count
 * within the last one. The summary is put together from that log. Separately, a thread-local token
 * lets code ask whether its operation was cancelled without being handed the tracker.
 */
#include "app/lib/frame/export_progress.h"

#include <fmt/format.h>

#include <array>

#include "app/lib/frame/progress.h"
#include "app/lib/frame/slots.h"
#include "base/json_write.h"

namespace tervix::app {
namespace {

// An entry's position fixes its progress: index times 1000 is the count at which its label
// appears, so "denoise" at index 5 starts at 5000. The length must agree with
// kExportProgressTotal.
constexpr std::array<ExportStage, 8> kExportStages = {{
    {"decode", "Reading the photograph"},
    {"planted rasters", "Gathering the masks"},
    {"depth refinement", "Refining the depth map"},
    {"mattes", "Gathering the mattes"},
    {"normals", "Gathering the surface normals"},
    {"denoise", "Reducing noise"},
    {"export layers", "Rendering the export layers"},
    {"render and write", "Rendering and writing the file"},
}};
constexpr std::string_view kExportOp = "export";
constexpr std::size_t kRenderStage = kExportStages.size() - 1;

// Each thread starts without a token, so work handed to another thread sees no operation unless a
// scope is opened there.
thread_local std::optional<std::string> current_operation;

double seconds_of(std::chrono::nanoseconds d) {
    return std::chrono::duration<double>(d).count();
}

}  // namespace

std::string progress_payload_json(std::string_view op, std::string_view id, std::uint64_t done,
                                  std::uint64_t total, std::string_view message) {
    std::string out = "{\"op\":";
    json::append_json_string(out, op);
    out += ",\"id\":";
    json::append_json_string(out, id);
    out += fmt::format(",\"done\":{},\"total\":{},\"message\":", done, total);
    json::append_json_string(out, message);
    out += '}';
    return out;
}

void emit_progress_for_app(const AppHooks& app, std::string_view op, std::string_view id,
                           std::uint64_t done, std::uint64_t total, std::string_view message) {
    if (!should_emit_progress(id, done, total)) return;
    if (!app.emit) return;
    try {
        app.emit(std::string(kProgressEvent), progress_payload_json(op, id, done, total, message),
                 std::nullopt);
    } catch (...) {
        // A refused emit is dropped: progress never fails the operation it reports on.
    }
}

std::span<const ExportStage> export_stage_table() {
    return kExportStages;
}

// Keeps a reference to app, so the hooks must outlive the tracker. The lock wait so far is stored
// as a baseline so that summary counts just the growth since.
ExportSteps::ExportSteps(const AppHooks& app)
    : app_(app),
      token_(begin_operation(kExportOp)),
      start_(Clock::now()),
      step_start_(start_),
      lock_wait_baseline_(to_duration(thread_lock_wait())),
      render_shape_("rendered whole") {
    emit_progress_for_app(app_, kExportOp, token_, 0, kExportProgressTotal, kExportStages[0].label);
}

ExportSteps::~ExportSteps() {
    end_operation(token_);
}

// The duration is logged before the cancel check, so a stage that ends in cancellation still
// stands in the log.
std::expected<void, std::string> ExportSteps::finish(std::string_view stage) {
    const auto now = Clock::now();
    log_.emplace_back(std::string(stage), now - step_start_);
    step_start_ = now;
    if (is_operation_canceled(token_)) {
        return std::unexpected(std::string(kExportCanceledText));
    }
    // Finishing "decode" at index 0 sends 1000 of 8000 with the label of index 1. The render stage
    // has no successor and lies outside the loop, so its name, like an unknown one, sends nothing.
    for (std::size_t i = 0; i < kRenderStage; ++i) {
        if (kExportStages[i].name != stage) continue;
        emit_progress_for_app(app_, kExportOp, token_, kExportStageUnits * (i + 1),
                              kExportProgressTotal, kExportStages[i + 1].label);
        break;
    }
    return {};
}

std::string ExportSteps::failure_text(std::string text) const {
    // Cancellation wins over the given text, so a step that broke off because of it reads as a
    // cancel.
    if (is_operation_canceled(token_)) return std::string(kExportCanceledText);
    return text;
}

std::vector<std::string> format_slow_step_timings(std::span<const TimedStep> steps) {
    std::vector<std::string> texts;
    for (const auto& [name, took] : steps) {
        // The cast truncates: 49.9 ms counts as 49 and is left out, while 50 ms stays.
        if (std::chrono::duration_cast<std::chrono::milliseconds>(took) < kExportSummaryShortest) {
            continue;
        }
        // Whole seconds plus the fraction, as a single-precision number of seconds.
        const auto whole = std::chrono::duration_cast<std::chrono::seconds>(took);
        const auto seconds =
            static_cast<float>(whole.count()) + static_cast<float>((took - whole).count()) / 1e9f;
        texts.push_back(fmt::format("{} {:.1f} s", name, seconds));
    }
    return texts;
}

std::optional<std::string> ExportSteps::summary(Clock::time_point now) const {
    const auto total = now - start_;
    if (total <= kExportSummaryAfter) return std::nullopt;
    std::string parts;
    const auto add = [&](std::string part) {
        if (!parts.empty()) parts += ", ";
        parts += part;
    };
    for (std::string& step : format_slow_step_timings(log_)) add(std::move(step));
    // Added whether or not a step was long enough to be listed.
    add(render_shape_);
    const auto waited = to_duration(thread_lock_wait());
    const auto grown = waited > lock_wait_baseline_ ? waited - lock_wait_baseline_
                                                    : std::chrono::nanoseconds::zero();
    if (grown >= kExportSummaryShortest) {
        add(fmt::format("{:.1f} s of it waiting on the app's locks", seconds_of(grown)));
    }
    return fmt::format("exported in {:.1f} s ({})", seconds_of(total), parts);
}

void ExportSteps::report_render(std::uint64_t done, std::uint64_t total) const {
    // A total of 0 counts as 1 to avoid dividing by zero, and min keeps done within the stage: 3
    // of 4 gives 750, sent as 7750 of 8000.
    const std::uint64_t whole = total == 0 ? 1 : total;
    const std::uint64_t part = std::min(done, whole) * kExportStageUnits / whole;
    emit_progress_for_app(app_, kExportOp, token_, kRenderStage * kExportStageUnits + part,
                          kExportProgressTotal, kExportStages[kRenderStage].label);
}

// Saves the outer token while installing the new one, so nested scopes must end in reverse order,
// on the thread that opened them.
CurrentOperationScope::CurrentOperationScope(std::string token)
    : previous_(std::exchange(current_operation, std::move(token))) {}

CurrentOperationScope::~CurrentOperationScope() {
    current_operation = std::move(previous_);
}

bool thread_operation_canceled() {
    // A thread without a token answers false.
    return current_operation && is_operation_canceled(*current_operation);
}

}  // namespace tervix::app
