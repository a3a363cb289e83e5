// The captioning model from the editor: a phrase looked for in the photograph's 2048-pixel preview
// (the boxes of the regions found, for a smart selection in "text" mode), and captions, object
// lists and phrase groundings of the frame the web UI shows, sent as base64.
//
// Answers are kept in the session, the newest 32, by the picture, the request and the model's
// version: a phrase search by the photograph and its source file's stamp (length and write time),
// so a photograph replaced on disk is searched afresh; a frame by the SHA-256 of its bytes. One
// description run at a time (the description lock, which a cache hit never takes); the cancel
// flag is cleared once the lock is held, and florence_cancel stops the run that holds it.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/lib/frame/arg_list.h"
#include "app/lib/frame/command_call.h"
#include "app/lib/frame/task.h"
#include "app/lib/library/vision_steps.h"
#include "app/lib/readers/caption.h"

namespace tervix::vision {
struct FlorenceAnswer;
}

namespace tervix::app {

inline constexpr std::string_view kNoAnswerText = "Florence-2 gave no answer.";
inline constexpr std::string_view kFrameUnreadableText = "The frame on screen could not be read.";

// Held around every description run.
std::mutex& florence_lock();

// "<source>|<task as JSON>|<model version>": the key of a cached answer.
std::string florence_answer_key(std::string_view source, const FlorenceTask& task,
                                std::string_view version);

// A cached answer of one task; null when the cache has none.
// The tasks whose cached answer (same position) is absent, in request order; the two lists are
// walked side by side as far as the shorter reaches.
std::vector<FlorenceTask> collect_uncached_tasks(std::span<const FlorenceTask> tasks,
                                                 std::span<const CachedFlorenceAnswer> cached);

// ---- the bodies (run on the blocking pool) ----

// The regions of the trimmed phrase in the photograph: from the cache, else one grounding run on
// the preview. Fails with the not-installed, phrase-length, preview, "Canceled.", model or
// kNoAnswerText texts.
std::expected<std::vector<LabeledBox>, std::string> smart_find_blocking(
    const AppHooks& app, const std::filesystem::path& vision, std::string_view image_id,
    std::string_view phrase);
// One answer per task in task order, the missing ones made in one run on the decoded frame.
std::expected<std::vector<FlorenceResult>, std::string> florence_describe_blocking(
    const AppHooks& app, const std::filesystem::path& vision, std::string_view frame,
    const std::vector<FlorenceTask>& tasks);

// ---- the command tasks (rows of the Vision group) ----

using SmartFindArgs =
    ArgList<Arg<"imageId", &command_arg_string>, Arg<"phrase", &command_arg_string>>;
CommandTask task_smart_find(CallMessage message);
using FlorenceDescribeArgs =
    ArgList<Arg<"frame", &command_arg_string>, Arg<"tasks", &command_arg_florence_tasks>>;
CommandTask task_florence_describe(CallMessage message);

}  // namespace tervix::app
