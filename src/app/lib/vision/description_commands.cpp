/*
 * Serves two requests from the session's answer cache, running the captioning model only on a
 * miss: regions matching a phrase in a photograph, and captions, objects or groundings for a
 * base64 frame. Both blocking bodies build keys from source, task and model version, and look them
 * up before taking the description lock. On a miss they clear the cancel flag under that lock, run
 * the model, store the new answers and convert them to the app's result types. The command tasks
 * at the end read their arguments first, then pass run_command_body a body that owns its inputs.
 */
#include "app/lib/vision/description_commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <span>
#include <utility>

#include "app/lib/catalog/model_folder.h"
#include "app/lib/frame/args.h"
#include "app/lib/frame/command_frame.h"
#include "app/lib/frame/process_flags.h"
#include "app/lib/library/session_access.h"
#include "app/lib/preview/preview_source.h"
#include "app/lib/readers/per_item.h"
#include "app/lib/readers/pixel_pack.h"
#include "app/lib/vision/selection_commands.h"
#include "app/lib/vision/smart_select.h"
#include "base/text.h"
#include "vision/catalog.h"
#include "vision/florence_answer.h"
#include "vision/store.h"

namespace tervix::app {

namespace fs = std::filesystem;

namespace {

using CachedAnswer = CachedFlorenceAnswer;

// An empty version, given when the catalog has no entry for the model, still yields usable keys:
// they simply end in "|".
std::string model_version() {
    const vision::ModelSource* source = vision::find_model_source(kFlorenceModelId);
    return source != nullptr ? source->version : std::string();
}

// Translates the app's task variant into the model's own struct. A variant holds one alternative
// at a time, so at most one of these tests sets the kind, and phrase stays empty for everything
// but grounding.
vision::FlorenceTask model_task(const FlorenceTask& task) {
    vision::FlorenceTask out;
    if (std::holds_alternative<CaptionTask>(task)) out.kind = vision::FlorenceTaskKind::Caption;
    if (std::holds_alternative<DetailedCaptionTask>(task))
        out.kind = vision::FlorenceTaskKind::DetailedCaption;
    if (std::holds_alternative<ObjectsTask>(task)) out.kind = vision::FlorenceTaskKind::Objects;
    if (const auto* grounding = std::get_if<GroundingTask>(&task)) {
        out.kind = vision::FlorenceTaskKind::Grounding;
        out.phrase = grounding->phrase;
    }
    return out;
}

// Keeps the regions' order and passes the corner coordinates on unscaled, so boxes are in whatever
// units the answer uses.
std::vector<LabeledBox> boxes_of(const vision::FlorenceAnswer& answer) {
    std::vector<LabeledBox> boxes;
    boxes.reserve(answer.regions.size());
    for (const vision::FlorenceRegion& r : answer.regions)
        boxes.push_back({r.label, r.x0, r.y0, r.x1, r.y1});
    return boxes;
}

FlorenceResult florence_result_of(const vision::FlorenceAnswer& answer) {
    return {answer.text, boxes_of(answer), answer.truncated};
}

// Callers pair answers with keys by position, so slot i must belong to keys[i]; a null slot means
// not cached. The result also carries model_ready, which the callers pass on to the checks made
// before a run.
std::expected<CaptionLookup, std::string> lookup_answers(const AppHooks& app,
                                                         const std::vector<std::string>& keys) {
    return with_session(app,
                        [&](Session& session) { return caption_batch_lookup_step(session, keys); });
}

std::expected<void, std::string> store_answers(
    const AppHooks& app, std::vector<std::pair<std::string, CachedAnswer>> fresh) {
    return with_session(
        app, [&](Session& session) { caption_batch_store_step(session, std::move(fresh)); });
}

// Order matters here: florence_describe_blocking hands the run's answers back to its tasks by
// position.
std::vector<vision::FlorenceTask> model_tasks(const std::vector<FlorenceTask>& tasks) {
    std::vector<vision::FlorenceTask> asked;
    asked.reserve(tasks.size());
    for (const FlorenceTask& task : tasks) asked.push_back(model_task(task));
    return asked;
}

// One run of the tasks on an 8-bit RGB picture; the caller holds the description lock.
std::expected<std::vector<vision::FlorenceAnswer>, std::string> run_under_lock(
    const fs::path& vision, std::span<const std::uint8_t> rgb, std::uint64_t width,
    std::uint64_t height, const std::vector<FlorenceTask>& tasks) {
    // Clearing is done with the lock held. Done before waiting for the lock, it would wipe out a
    // cancel meant for the run in progress; left out, a cancel from an earlier run would stop this
    // one at once.
    florence_cancel_flag().store(false);
    return run_florence_task(vision, rgb, static_cast<std::uint32_t>(width),
                             static_cast<std::uint32_t>(height), model_tasks(tasks),
                             florence_cancel_flag());
}

std::expected<std::vector<std::uint8_t>, std::string> rgb8_of(const engine::RgbaImage& picture) {
    return pack_linear_rgb8(picture.data, 4);
}

}  // namespace

// The function-local static gives all callers the same mutex, created on first use. It is not
// recursive, so code that holds it must not call a function that locks it again.
std::mutex& florence_lock() {
    static std::mutex lock;
    return lock;
}

// Position ties a task to its answer, so duplicates are kept. With three tasks and cached answers
// {hit, null, null}, the second and third tasks come back.
std::vector<FlorenceTask> collect_uncached_tasks(std::span<const FlorenceTask> tasks,
                                                 std::span<const CachedFlorenceAnswer> cached) {
    std::vector<FlorenceTask> missing;
    const std::size_t n = std::min(tasks.size(), cached.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (!cached[i]) missing.push_back(tasks[i]);
    }
    return missing;
}

std::string florence_answer_key(std::string_view source, const FlorenceTask& task,
                                std::string_view version) {
    // With the version inside the key, a model update makes older answers unreachable without
    // having to remove them. The task's JSON separates requests of different kinds or phrases on
    // the same source.
    return fmt::format("{}|{}|{}", source, florence_task_json(task), version);
}

// Steps run from cheap to costly: cache, refusal check, preview, model run. Because the cache
// comes first, a phrase answered earlier still returns its boxes when the model is no longer
// ready.
std::expected<std::vector<LabeledBox>, std::string> smart_find_blocking(const AppHooks& app,
                                                                        const fs::path& vision,
                                                                        std::string_view image_id,
                                                                        std::string_view phrase) {
    // The trimmed text is used for the key, the length check and the model alike, so " red car "
    // and "red car" share one cached answer. Letter case is left as typed.
    const std::string trimmed(base::trim_white_space(phrase));
    const FlorenceTask task = GroundingTask{trimmed};
    // The "photograph " prefix keeps these keys apart from frame keys, whose source is a bare hex
    // digest.
    const std::string key = florence_answer_key(
        fmt::format("photograph {} {}", image_id, preview_source_stamp(app, image_id)), task,
        model_version());
    auto found = lookup_answers(app, {key});
    if (!found) return std::unexpected(std::move(found.error()));
    if (found->answers[0]) return boxes_of(*found->answers[0]);
    // The refusal check takes a list of optional phrases, so the single phrase is wrapped in a
    // one-element array.
    const std::optional<std::string> phrases[] = {trimmed};
    if (auto refused = florence_request_refusal(vision, phrases, found->model_ready))
        return std::unexpected(std::move(*refused));
    // The preview is opened and packed before the lock is taken, so other description runs need
    // not wait for that work.
    auto preview = open_preview_source(app, image_id, SourceDevelopOptions{}, kSmartSelectionEdge);
    if (!preview) return std::unexpected(std::move(preview.error()));
    // The engine reports refused memory by throwing, while the rest of this function returns
    // errors. The catch turns one into the other, and unwinding releases the lock on the way out.
    try {
        auto rgb = rgb8_of(**preview);
        if (!rgb) return std::unexpected(std::move(rgb.error()));
        // The lock covers the run and the answer's store.
        const std::lock_guard lock(florence_lock());
        auto answers = run_under_lock(vision, *rgb, (*preview)->width, (*preview)->height, {task});
        if (!answers) return std::unexpected(std::move(answers.error()));
        // This test must precede back(), which is undefined on an empty vector.
        if (answers->empty()) return std::unexpected(std::string(kNoAnswerText));
        // Shared and const, so the cache and this function can read the same answer without
        // copying its regions.
        auto answer = std::make_shared<const vision::FlorenceAnswer>(std::move(answers->back()));
        // A failed store fails the whole search, even though the boxes are already known.
        if (auto stored = with_session(
                app, [&](Session& session) { find_answer_store_step(session, key, answer); });
            !stored)
            return std::unexpected(std::move(stored.error()));
        return boxes_of(*answer);
    } catch (const engine::MemoryError& refusal) {
        return std::unexpected(refusal.message());
    }
}

// Fills the gaps in the looked-up answers in place, then converts the completed list, so cached
// and new results come out in task order. Any failure drops the whole request; no partial list is
// returned.
std::expected<std::vector<FlorenceResult>, std::string> florence_describe_blocking(
    const AppHooks& app, const fs::path& vision, std::string_view frame,
    const std::vector<FlorenceTask>& tasks) {
    auto bytes = decode_base64_canonical(frame);
    if (!bytes) return std::unexpected(std::string(kFrameUnreadableText));
    // The digest covers the decoded bytes, not the base64 text, and becomes the source part of
    // each key.
    vision::Sha256 digest;
    digest.update(std::span<const std::uint8_t>(*bytes));
    const std::string source = digest.finish_hex();
    // Read once, so all keys of this request carry the same version.
    const std::string version = model_version();
    std::vector<std::string> keys;
    keys.reserve(tasks.size());
    for (const FlorenceTask& task : tasks)
        keys.push_back(florence_answer_key(source, task, version));
    auto found = lookup_answers(app, keys);
    if (!found) return std::unexpected(std::move(found.error()));
    const std::vector<FlorenceTask> missing = collect_uncached_tasks(tasks, found->answers);
    // With everything cached, or with no tasks at all, neither the lock nor the model is touched.
    if (!missing.empty()) {
        try {
            // The lock covers the run and the answers' store.
            const std::lock_guard lock(florence_lock());
            // Same rule as in run_under_lock: cleared only once the lock is held, so that a
            // waiting request cannot undo a cancel aimed at the running one.
            florence_cancel_flag().store(false);
            auto answers = florence_describe_frame(vision, *bytes, model_tasks(missing),
                                                   found->model_ready, florence_cancel_flag());
            if (!answers) return std::unexpected(std::move(answers.error()));
            // The loop below takes one answer per missing task without checking bounds, so a
            // different count has to be refused here.
            if (answers->size() != missing.size())
                return std::unexpected(std::string(kNoAnswerText));
            std::vector<std::pair<std::string, CachedAnswer>> fresh;
            // next counts answers while i counts tasks. If only task 1 of 0 to 3 was cached,
            // answers 0, 1 and 2 go to slots 0, 2 and 3.
            std::size_t next = 0;
            for (std::size_t i = 0; i < tasks.size(); ++i) {
                if (found->answers[i]) continue;
                found->answers[i] =
                    std::make_shared<const vision::FlorenceAnswer>(std::move((*answers)[next++]));
                // Only new answers are queued for storing; the entry points to the same object as
                // the result slot. A task asked twice and not cached is run twice and queued twice
                // under one key.
                fresh.emplace_back(keys[i], found->answers[i]);
            }
            if (auto stored = store_answers(app, std::move(fresh)); !stored)
                return std::unexpected(std::move(stored.error()));
        } catch (const engine::MemoryError& refusal) {
            return std::unexpected(refusal.message());
        }
    }
    // Each null slot was filled above or the function has returned, which is why the answers are
    // dereferenced without a test.
    std::vector<FlorenceResult> results;
    results.reserve(tasks.size());
    for (const CachedAnswer& answer : found->answers)
        results.push_back(florence_result_of(*answer));
    return results;
}

// ---- the command tasks ----

CommandTask task_smart_find(CallMessage message) {
    // Each failed read ends the task at once, so the first bad argument is the one reported and no
    // work is started.
    auto image_id = SmartFindArgs::read<"imageId">(message);
    if (!image_id) co_return std::unexpected(std::move(image_id.error()));
    auto phrase = SmartFindArgs::read<"phrase">(message);
    if (!phrase) co_return std::unexpected(std::move(phrase.error()));
    auto vision = vision_models_dir(*message.app);
    if (!vision) co_return std::unexpected(std::move(vision.error()));
    // The body takes ownership of the folder, id and phrase by moving them in, because it must not
    // depend on this coroutine's locals when it runs.
    auto body = [app = message.app, vision = std::move(*vision), image_id = std::move(*image_id),
                 phrase = std::move(*phrase)]() -> CommandResult {
        auto boxes = smart_find_blocking(*app, vision, image_id, phrase);
        if (!boxes) return std::unexpected(std::move(boxes.error()));
        return CommandValue::json(labeled_boxes_json(*boxes));
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

CommandTask task_florence_describe(CallMessage message) {
    auto frame = FlorenceDescribeArgs::read<"frame">(message);
    if (!frame) co_return std::unexpected(std::move(frame.error()));
    auto tasks = FlorenceDescribeArgs::read<"tasks">(message);
    if (!tasks) co_return std::unexpected(std::move(tasks.error()));
    auto vision = vision_models_dir(*message.app);
    if (!vision) co_return std::unexpected(std::move(vision.error()));
    // The frame is moved rather than copied, since it holds a whole picture as base64 text.
    auto body = [app = message.app, vision = std::move(*vision), frame = std::move(*frame),
                 tasks = std::move(*tasks)]() -> CommandResult {
        auto results = florence_describe_blocking(*app, vision, frame, tasks);
        if (!results) return std::unexpected(std::move(results.error()));
        // The JSON list follows the order of the tasks argument, so the UI can match results to
        // requests by position.
        return CommandValue::json(florence_results_json(*results));
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

}  // namespace tervix::app
