// The caption model's exchanged records: the tasks the web UI asks for (`FlorenceTask`, read
// from and written as JSON), one task's answer (`FlorenceResult`) with its boxes (`LabeledBox`),
// and the canonical base64 of the picture on screen that comes with them. Pure functions; any
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/lib/frame/arg_list.h"
#include "app/lib/frame/args.h"
#include "base/json.h"

namespace tervix::app {

// ---- tasks ----

struct CaptionTask {
    bool operator==(const CaptionTask&) const = default;
};
struct DetailedCaptionTask {
    bool operator==(const DetailedCaptionTask&) const = default;
};
struct ObjectsTask {
    bool operator==(const ObjectsTask&) const = default;
};
struct GroundingTask {
    std::string phrase;  // the words to locate
    bool operator==(const GroundingTask&) const = default;
};

// Tagged by "task": "caption", "detailed_caption", "objects" or "grounding" (in this order).
using FlorenceTask = std::variant<CaptionTask, DetailedCaptionTask, ObjectsTask, GroundingTask>;

// Most tasks one call may carry (each runs the model once).
inline constexpr std::size_t kMaxFlorenceTasks = 64;

// One task at the reader: an object with the tag member "task" anywhere (other members are the
// variant's fields: grounding's "phrase" required, everything else ignored), or an array whose
// first element is the tag and whose further elements are the fields by position. Anything else
// is "invalid type: ..., expected internally tagged enum FlorenceTask".
json::JsonResult<FlorenceTask> read_florence_task(json::JsonReader& reader);
// A JSON array of tasks in order; the first failing item ends the reading. More than
// kMaxFlorenceTasks items: "invalid length {n}, expected at most 64 tasks".
json::JsonResult<std::vector<FlorenceTask>> read_florence_tasks(json::JsonReader& reader);
// The command argument of the tasks (florence_describe's "tasks"), in the invalid-args text on
// failure.
ArgResult<std::vector<FlorenceTask>> command_arg_florence_tasks(const ArgumentRequest& request);
template <>
inline constexpr std::string_view kArgTypeName<std::vector<FlorenceTask>> = "FlorenceTask[]";
template <>
inline constexpr std::string_view kArgTypeShape<std::vector<FlorenceTask>> =
    "at most 64 tasks, each {task: \"caption\" | \"detailed_caption\" | \"objects\"} or {task: \"grounding\", phrase: string}, or an array of the tag and its fields";
// {"task":"<tag>"} or {"task":"grounding","phrase":"..."}.
std::string florence_task_json(const FlorenceTask& task);
// The tag of a task ("caption", ...).
std::string_view florence_task_tag(const FlorenceTask& task);

// ---- answers ----

// A box as fractions of the picture's width and height.
struct LabeledBox {
    std::string label;
    float x0 = 0.0f;
    float y0 = 0.0f;
    float x1 = 0.0f;
    float y1 = 0.0f;
    bool operator==(const LabeledBox&) const = default;
};

struct FlorenceResult {
    std::string text;
    std::vector<LabeledBox> regions;
    bool truncated = false;  // the answer was cut short before the model finished it
    bool operator==(const FlorenceResult&) const = default;
};

// Compact JSON with every key in order; a non-finite coordinate is null.
std::string labeled_boxes_json(std::span<const LabeledBox> boxes);
std::string florence_results_json(std::span<const FlorenceResult> results);

// ---- the picture on screen ----

// Most bytes a decoded frame may hold (a screen grab is far smaller).
inline constexpr std::size_t kMaxFrameBytes = std::size_t{64} << 20;

// Standard base64 (RFC 4648 alphabet, "=" padding) read strictly: the length a multiple of four,
// padding only at the end and only as much as needed, the unused bits of the last symbol zero,
// nothing else (no white space). The decoded size is checked against `max_bytes` before any
// byte is decoded. Refusals: "not base64: <reason>" or "the picture is larger than <n> bytes".
std::expected<std::vector<std::uint8_t>, std::string> decode_base64_canonical(
    std::string_view text, std::size_t max_bytes = kMaxFrameBytes);

}  // namespace tervix::app
