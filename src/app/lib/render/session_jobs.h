// Small jobs that commands and source openers run outside the catalog lock: the Inspect trace of a
// point through the main chain and the stack merge run as a cancellable operation with progress.
#pragma once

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

// ---- the Inspect trace ----

// One row per main-chain node the UI graph holds, source side first, rendered on `executor`
// over the probe's source. The point (normalised, in the output picture) is carried back from the
// output through each enabled geometry node, by rendering that node's input and mapping the point
// into it; a render that fails leaves the point lost for every node before it (silently), a
// mapping that fails also sends the warning "Inspect: the points before {id} could not be traced:
// {error}". Each node is then rendered once and sampled where its point lies: "input" is the
// previous node's output (null for the first row), "coverage" the node's mask there.
std::vector<TraceStep> trace_pixel_through_chain(const AppHooks& app, const UiGraphWire& ui,
                                                 float x, float y, engine::Executor& executor,
                                                 const ProbeSource& probe);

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

}  // namespace tervix::app
