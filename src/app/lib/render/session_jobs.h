// Small jobs that commands and source openers run outside the catalog lock: the stack merge run
// as a cancellable operation with progress, and a panorama's stitch as one.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/lib/frame/command_call.h"
#include "app/lib/frame/records/results_jobs.h"
#include "app/lib/frame/result_writers.h"
#include "app/lib/graph/ui_graph.h"
#include "app/lib/library/session.h"
#include "app/lib/preview/probe_source.h"
#include "app/lib/stacks/stack_merge.h"
#include "engine/buffers.h"
#include "engine/executor.h"

namespace tervix::app {

// ---- stack merges ----

inline constexpr std::string_view kStackSetAsideText = "Stack merge set aside: canceled";
inline constexpr std::string_view kStackOtherPhotoText =
    "Stack merge set aside: another photograph is open";
inline constexpr std::string_view kStackFramesChangedText =
    "Stack merge set aside: its frames changed";
inline constexpr std::string_view kStackWorkerPanicText = "Stack merge failed: worker panicked";

// The process-wide table of set-aside stack merges, by stack key and the session's number for
// it. True when the pair was set aside (the entry stays); an entry of that key with another
// number is dropped (the stack changed since) and answers false.
bool forget_pending_key(std::string_view key, std::uint64_t number);
// Records the pair as set aside: later merges of that key at that number stop at once.
void set_aside_stack_merge(std::string_view key, std::uint64_t number);
// Drops the key's entry, so its next merge runs.
void forget_set_aside_stack_merge(std::string_view key);

// StackMergeReport and StackMergeCallbacks come with the merge (app/lib/stacks/stack_merge.h).
// The merge itself (the stack manifest's frames decoded and combined) at full or preview size.
using StackMerge =
    std::function<std::expected<engine::RgbaImage, std::string>(const StackMergeCallbacks&)>;
// The number the session keeps for a stack key, read with the session lock held.
using StackNumber = std::function<std::optional<std::uint64_t>(const Session&)>;

// Whether a running merge of the stack `key` begun at session number `number` still serves: none
// to go on; kStackOtherPhotoText when it `yields` (a preview render asked for it) and the latest
// preview request names another photograph; kStackFramesChangedText when the session's number for
// the key (`current`, 0 when it holds none) has moved. A poisoned session reads as "go on".
std::optional<std::string_view> stack_merge_still_current(const AppHooks& app,
                                                          std::string_view key,
                                                          std::uint64_t number, bool yields,
                                                          const StackNumber& current);

// Runs one stack merge as the operation "stack-<n>": a merge whose (key, number) was set aside
// answers kStackSetAsideText at once (no operation, no event); otherwise progress events ("Merging
// stack frames", 0 of the manifest's frame count first) and a final one ("Stack merge finished",
// with the merge's failure text), the operation ended in every case, and with debug logging on the
// line "stack merge {full|preview} for {key}: {done|stopped} in {ms}ms". The session number is 0
// when the lock is poisoned or holds none. Between frames the merge is told to stop with
// kStackSetAsideText once its operation is canceled (the pair is then set aside) or set aside
// elsewhere, else with the answer of stack_merge_still_current (it yields when run from a preview
// render's body). An exception leaving the merge sends the final event
// ("Stack merge failed: worker panicked", or a memory refusal's own text) and passes on.
std::expected<engine::RgbaImage, std::string> run_stack_merge(
    const AppHooks& app, std::string_view key, const std::filesystem::path& manifest, bool preview,
    const StackNumber& number, const StackMerge& merge);

// ---- stitch jobs ----

inline constexpr std::string_view kStitchOp = "stitch";
inline constexpr std::string_view kStitchCanceledText = "Stitch canceled";
// The stitch's progress events count thousandths of its fraction.
inline constexpr std::uint64_t kStitchProgressTotal = 1000;

// The stitch of a panorama that a preview or a full-size decode waits for, as the operation
// "stitch-<n>" the UI can follow and cancel. Dropping it ends the operation.
class StitchJob {
public:
    // `app` must outlive the job (the job lives inside the call that stitches).
    StitchJob(const AppHooks& app, std::string image_id, std::uint64_t frames, bool full,
              std::optional<std::uint64_t> change_count);
    ~StitchJob();
    StitchJob(const StitchJob&) = delete;
    StitchJob& operator=(const StitchJob&) = delete;

    const std::string& token() const { return token_; }
    const std::string& image_id() const { return image_id_; }
    bool canceled() const;

    // One progress event: done = the fraction (clamped to 0..1, NaN as 0) in thousandths, the
    // stage as its message, and the stitch record (image_id, fraction, stage, done, error,
    // frames, full, elapsed_ms, job_id, canceled) as its detail; under the progress throttle.
    void emit(float fraction, std::string_view stage, bool done,
              const std::optional<std::string>& error) const;
    // The record's JSON text, `elapsed` since the job began.
    std::string record_json(float fraction, std::string_view stage, bool done,
                            const std::optional<std::string>& error,
                            std::chrono::milliseconds elapsed) const;

private:
    const AppHooks* app_ = nullptr;
    std::string token_;
    std::string image_id_;
    std::uint64_t frames_ = 0;
    bool full_ = false;
    std::optional<std::uint64_t> change_count_;
    std::chrono::steady_clock::time_point started_;
    friend void finish_stitch_job(const StitchJob& job,
                                  const std::expected<void, std::string>& outcome);
};

// Begins the stitch job; `change_count` is the panorama's change count in the session when it
// begins (none when the session holds none).
StitchJob begin_stitch_job(const AppHooks& app, std::string image_id, std::uint64_t frames,
                           bool full, std::optional<std::uint64_t> change_count);
// The final record, once: "Done", or "Canceled" for exactly "Stitch canceled" (the panorama is
// then noted as cancelled at the job's change count, 0 without one), else "Failed"; fraction 1.
void finish_stitch_job(const StitchJob& job, const std::expected<void, std::string>& outcome);

// The cancelled-stitch memo: while it holds a panorama at its current change count, renders
// answer "Stitch canceled" without stitching.
void record_canceled_stitch(std::string_view image_id, std::uint64_t change_count);
// True when the memo holds the panorama at this change count; an entry at another is dropped.
bool stitch_was_canceled(std::string_view image_id, std::uint64_t change_count);
void forget_canceled_stitch(std::string_view image_id);

}  // namespace tervix::app
