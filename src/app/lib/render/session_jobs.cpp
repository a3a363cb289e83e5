/*
 * Wraps long merges and stitches as operations that report progress and can be canceled. A stack
 * merge first asks a process-wide memo whether it was set aside, then begins its operation and
 * hands the merge two callbacks, one that reports and one that says whether to stop. A stitch is
 * an object instead: building it begins the operation, finish_stitch_job sends the last event, and
 * destroying it ends the operation. A second memo remembers canceled stitches by change count. In
 * both memos a changed number makes the old entry stale, so edited documents run again.
 */
#include "app/lib/render/session_jobs.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "app/lib/frame/export_progress.h"
#include "app/lib/frame/log_events.h"
#include "app/lib/frame/process_flags.h"
#include "app/lib/frame/progress.h"
#include "app/lib/graph/graph_walks.h"
#include "app/lib/library/session_access.h"
#include "app/lib/library/session_caches.h"
#include "app/lib/preview/merge_marks.h"
#include "app/lib/preview/planted_geometry.h"
#include "app/lib/preview/render_preview.h"
#include "app/lib/preview/tool_input.h"
#include "app/lib/readers/stack_manifest.h"
#include "base/json_write.h"
#include "engine/memory.h"

namespace tervix::app {

namespace {

// Holds one session number per stack key, the one at which its merge was set aside. The mutex
// covers every lookup and change, since merges and commands may come from different threads.
struct SetAsideTable {
    std::mutex mutex;
    std::unordered_map<std::string, std::uint64_t> merges;
};

// Built on first use and shared by the whole process; the language makes that first construction
// thread-safe.
SetAsideTable& set_aside_table() {
    static SetAsideTable table;
    return table;
}

// One merge's progress context: what every event of it carries.
struct StackMergeJob {
    explicit StackMergeJob(const AppHooks& hooks) : app(hooks) {}
    // A reference, so the hooks must outlive the job; it lives on the stack of run_stack_merge,
    // whose caller holds them.
    const AppHooks& app;
    std::string token;
    std::string key;
    std::uint64_t frames = 0;
    std::string mode;
    bool full = true;
    std::chrono::steady_clock::time_point start;
    // Asked from a preview render's body: the merge gives way once another photograph is shown.
    bool yields = false;
    // Atomic because progress events read it without the mutex, and because the stop check needs
    // one exchange to find out whether it is the first to see a cancel.
    std::atomic<bool> canceled{false};
    std::mutex mutex;  // over `latest` and `set_aside`, shared by the merge and the ending
    // The last report the merge made, kept so the final event can repeat its counts.
    StackMergeReport latest;
    // True after a stop for whatever reason, while `canceled` stays false when another photograph
    // or changed frames caused it.
    bool set_aside = false;
};

// Writes the comma first, so it cannot add an object's first member. The name goes in unescaped
// and must be plain text.
void append_flag(std::string& out, std::string_view name, bool value) {
    out += fmt::format(",\"{}\":{}", name, value ? "true" : "false");
}

// The "tervix:progress" payload of a stack merge: the plain payload with the merge's detail.
std::string stack_progress_json(const StackMergeJob& job, const StackMergeReport& report,
                                bool set_aside, bool finished, const std::string* error) {
    std::string out =
        progress_payload_json("stack", job.token, report.done, report.total,
                              finished ? "Stack merge finished" : "Merging stack frames");
    // Drops the payload's closing brace so the detail can be added as one more member; the "}}" at
    // the end closes the detail and then the payload.
    out.pop_back();
    out += ",\"detail\":{\"job_id\":";
    json::append_json_string(out, job.token);
    append_flag(out, "set_aside", set_aside);
    append_flag(out, "canceled", job.canceled.load());
    out += ",\"image_id\":";
    json::append_json_string(out, job.key);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - job.start)
                        .count();
    out += fmt::format(
        ",\"done\":{},\"total\":{},\"pass\":{},\"passes\":{},\"frames\":{},\"missing\":{},"
        "\"mode\":",
        report.done, report.total, report.pass, report.passes, job.frames, report.missing);
    json::append_json_string(out, job.mode);
    append_flag(out, "full", job.full);
    out += fmt::format(",\"elapsed_ms\":{}", ms);
    append_flag(out, "finished", finished);
    out += ",\"error\":";
    if (error != nullptr) {
        json::append_json_string(out, *error);
    } else {
        out += "null";
    }
    out += "}}";
    return out;
}

// Copies the flag under the lock and releases it before calling the hook, so a slow listener does
// not hold up the merge's other callbacks.
void emit_stack_progress(StackMergeJob& job, const StackMergeReport& report, bool finished,
                         const std::string* error) {
    if (!job.app.emit) return;
    bool set_aside = false;
    {
        std::lock_guard lock(job.mutex);
        set_aside = job.set_aside;
    }
    try {
        job.app.emit(std::string(kProgressEvent),
                     stack_progress_json(job, report, set_aside, finished, error), std::nullopt);
    } catch (...) {
        // A refused event is dropped: progress never fails the merge it reports on.
    }
}

void emit_stack_finished(StackMergeJob& job, const std::string* error) {
    StackMergeReport latest;
    {
        // The lock must be gone before emit_stack_progress runs: that function takes the same
        // mutex, which is not recursive, and would deadlock.
        std::lock_guard lock(job.mutex);
        latest = job.latest;
    }
    emit_stack_progress(job, latest, true, error);
}

}  // namespace

bool forget_pending_key(std::string_view key, std::uint64_t number) {
    SetAsideTable& table = set_aside_table();
    std::lock_guard lock(table.mutex);
    // With a key stored at 4, asking for 4 answers true and keeps the entry. Asking for 5 erases
    // it and answers false, and from then on 4 answers false as well.
    const auto found = table.merges.find(std::string(key));
    if (found == table.merges.end()) return false;
    if (found->second == number) return true;
    table.merges.erase(found);
    return false;
}

void set_aside_stack_merge(std::string_view key, std::uint64_t number) {
    SetAsideTable& table = set_aside_table();
    std::lock_guard lock(table.mutex);
    // Assignment replaces an older number for the key, so the latest one counts.
    table.merges[std::string(key)] = number;
}

void forget_set_aside_stack_merge(std::string_view key) {
    SetAsideTable& table = set_aside_table();
    std::lock_guard lock(table.mutex);
    table.merges.erase(std::string(key));
}

std::optional<std::string_view> stack_merge_still_current(const AppHooks& app,
                                                          std::string_view key,
                                                          std::uint64_t number, bool yields,
                                                          const StackNumber& current) {
    // Checked first because it needs no session lock.
    if (yields && current_preview_image() != key) return kStackOtherPhotoText;
    // A poisoned session or a refusal inside reads as "go on".
    const auto now = with_session(app, [&](Session& session) {
        // No reader and no kept number both count as 0, the same rule run_stack_merge uses for its
        // starting number. A merge begun at 0 therefore goes on while the session still holds
        // none.
        const std::optional<std::uint64_t> kept = current ? current(session) : std::nullopt;
        return kept.value_or(0);
    });
    if (now && *now != number) return kStackFramesChangedText;
    return std::nullopt;
}

std::expected<engine::RgbaImage, std::string> run_stack_merge(
    const AppHooks& app, std::string_view key, const std::filesystem::path& manifest, bool preview,
    const StackNumber& number, const StackMerge& merge) {
    // A poisoned or missing session, or no number kept for the key: 0.
    const std::uint64_t stack_number = with_session(app, [&](Session& session) {
                                           const std::optional<std::uint64_t> kept =
                                               number ? number(session) : std::nullopt;
                                           return kept.value_or(0);
                                       }).value_or(0);
    // Asked before begin_operation, so this early return leaves no operation to end.
    if (forget_pending_key(key, stack_number)) {
        return std::unexpected(std::string(kStackSetAsideText));
    }

    // Read here for the event details alone. When it fails the merge still runs, with 0 frames and
    // an empty mode in its events, and the merge decides what to answer.
    const auto read = read_stack_manifest(manifest);
    StackMergeJob job{app};
    job.token = begin_operation("stack");
    job.key = std::string(key);
    job.full = !preview;
    job.start = std::chrono::steady_clock::now();
    job.yields = preview_render_mark();
    if (read) {
        job.frames = read->members.size();
        job.mode = read->mode;
    }
    // For a manifest of three frames this announces 0 of 3 before any decoding. It does not touch
    // `latest`, which the merge's own reports fill.
    emit_stack_progress(job, StackMergeReport{0, job.frames, 0, 1, 0}, false, nullptr);

    // Both callbacks capture locals by reference, so the merge must not keep or call them after it
    // returns.
    const StackMergeCallbacks callbacks{
        [&](const StackMergeReport& report) {
            {
                std::lock_guard lock(job.mutex);
                job.latest = report;
            }
            emit_stack_progress(job, report, false, nullptr);
        },
        [&]() -> std::expected<void, std::string> {
            std::optional<std::string_view> stop;
            // The memo is asked as well as the operation, so canceling one merge also stops
            // another one running for the same key and number.
            if (is_operation_canceled(job.token) || forget_pending_key(key, stack_number)) {
                // The memo is written once, by the first check that sees the cancel.
                if (!job.canceled.exchange(true)) set_aside_stack_merge(key, stack_number);
                stop = kStackSetAsideText;
            } else {
                stop = stack_merge_still_current(app, key, stack_number, job.yields, number);
            }
            if (!stop) return {};
            {
                std::lock_guard lock(job.mutex);
                job.set_aside = true;
            }
            return std::unexpected(std::string(*stop));
        }};

    std::expected<engine::RgbaImage, std::string> merged;
    try {
        // Merges run under the memory cap of TERVIX_MEMORY_LIMIT_MB when it is set, as previews and
        // exports do (an export's stack is merged here too, before its own render).
        std::optional<engine::MemoryBudgetOverride> capped;
        // The optional is destroyed on leaving the try block, by an exception too, so the override
        // covers the merge and nothing after it.
        if (auto cap = preview_memory_cap()) capped.emplace(std::move(cap));
        merged = merge(callbacks);
    } catch (const engine::MemoryError& refused) {
        const std::string text = refused.message();
        emit_stack_finished(job, &text);
        end_operation(job.token);
        // Rethrows the original exception, so the caller can still tell a memory refusal from
        // other failures.
        throw;
    } catch (...) {
        const std::string text(kStackWorkerPanicText);
        emit_stack_finished(job, &text);
        end_operation(job.token);
        throw;
    }
    // A merge told to stop also ends here, its text sent as the error. The pointer refers into
    // `merged`, which stays in place until the return.
    emit_stack_finished(job, merged ? nullptr : &merged.error());
    end_operation(job.token);
    if (debug_flag()) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - job.start)
                            .count();
        emit_log(app, "debug",
                 fmt::format("stack merge {} for {}: {} in {}ms", preview ? "preview" : "full", key,
                             merged ? "done" : "stopped", ms));
    }
    return merged;
}

// ---- stitch jobs ----

StitchJob::StitchJob(const AppHooks& app, std::string image_id, std::uint64_t frames, bool full,
                     std::optional<std::uint64_t> change_count)
    : app_(&app),
      token_(begin_operation(kStitchOp)),
      image_id_(std::move(image_id)),
      frames_(frames),
      full_(full),
      change_count_(change_count),
      started_(std::chrono::steady_clock::now()) {}

// Copying is deleted, so one object ends its operation exactly once, on early returns and
// exceptions as well.
StitchJob::~StitchJob() {
    end_operation(token_);
}

// Just reads the operation's state; the stitching code has to ask and stop by itself.
bool StitchJob::canceled() const {
    return is_operation_canceled(token_);
}

std::string StitchJob::record_json(float fraction, std::string_view stage, bool done,
                                   const std::optional<std::string>& error,
                                   std::chrono::milliseconds elapsed) const {
    // Takes the final record and the exact text together: "Stitch canceled" with `done` false
    // still writes canceled as false.
    const bool canceled = done && error && *error == kStitchCanceledText;
    std::string out = "{\"image_id\":";
    json::append_json_string(out, image_id_);
    out += ",\"fraction\":";
    json::append_json_float(out, fraction);
    out += ",\"stage\":";
    json::append_json_string(out, stage);
    out += fmt::format(",\"done\":{},\"error\":", done ? "true" : "false");
    if (error) {
        json::append_json_string(out, *error);
    } else {
        out += "null";
    }
    out += fmt::format(",\"frames\":{},\"full\":{},\"elapsed_ms\":{},\"job_id\":", frames_,
                       full_ ? "true" : "false", std::max<std::int64_t>(elapsed.count(), 0));
    json::append_json_string(out, token_);
    // In the format string "}}" stands for one brace, so this writes the flag and then closes the
    // record.
    out += fmt::format(",\"canceled\":{}}}", canceled ? "true" : "false");
    return out;
}

void StitchJob::emit(float fraction, std::string_view stage, bool done,
                     const std::optional<std::string>& error) const {
    // NaN is handled first because clamp would hand it back, and converting it to an integer is
    // undefined.
    const float clamped = std::isnan(fraction) ? 0.0f : std::clamp(fraction, 0.0f, 1.0f);
    // The cast cuts off the rest: 0.4567 gives 456 units, and 1.0 gives the full 1000.
    const auto units =
        static_cast<std::uint64_t>(clamped * static_cast<float>(kStitchProgressTotal));
    if (!should_emit_progress(token_, units, kStitchProgressTotal)) return;
    if (!app_->emit) return;
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started_);
    std::string payload =
        progress_payload_json(kStitchOp, token_, units, kStitchProgressTotal, stage);
    payload.pop_back();
    payload += ",\"detail\":";
    payload += record_json(fraction, stage, done, error, elapsed);
    payload += "}";
    try {
        app_->emit(std::string(kProgressEvent), std::move(payload), std::nullopt);
    } catch (...) {
        // A refused emit is dropped: progress never fails the stitch it reports on.
    }
}

StitchJob begin_stitch_job(const AppHooks& app, std::string image_id, std::uint64_t frames,
                           bool full, std::optional<std::uint64_t> change_count) {
    // The object is built directly in the caller's variable, which is why a class that cannot be
    // copied can be returned, and no temporary ends the operation early.
    return StitchJob(app, std::move(image_id), frames, full, change_count);
}

namespace {

CancelMarks& canceled_stitches() {
    static CancelMarks marks;
    return marks;
}

}  // namespace

void record_canceled_stitch(std::string_view image_id, std::uint64_t change_count) {
    canceled_stitches().mark(image_id, change_count);
}

bool stitch_was_canceled(std::string_view image_id, std::uint64_t change_count) {
    return canceled_stitches().marked(image_id, change_count);
}

void forget_canceled_stitch(std::string_view image_id) {
    canceled_stitches().forget(image_id);
}

void finish_stitch_job(const StitchJob& job, const std::expected<void, std::string>& outcome) {
    if (outcome) {
        job.emit(1.0f, "Done", true, std::nullopt);
    } else if (outcome.error() == kStitchCanceledText) {
        // Noted before the event goes out, so a listener that asks for a new render on "Canceled"
        // already meets the memo.
        record_canceled_stitch(job.image_id_, job.change_count_.value_or(0));
        job.emit(1.0f, "Canceled", true, outcome.error());
    } else {
        job.emit(1.0f, "Failed", true, outcome.error());
    }
}

}  // namespace tervix::app
