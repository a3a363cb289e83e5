/*
 * Reads caption tasks from JSON, writes tasks and answers back as compact JSON, and decodes strict
 * base64 into bytes. Reading is driven by static description tables that map each tag to a variant
 * alternative, while writing appends straight to one string that the helpers share. The tag
 * spellings stand both in the reading table and in kTags, so a new task has to be added to both as
 * well as to the FlorenceTask variant.
 */
#include "app/lib/readers/caption.h"
#include "app/lib/readers/list_args.h"

#include <array>
#include <cmath>
#include <utility>

#include "base/json_record.h"
#include "base/json_write.h"

namespace tervix::app {

namespace {

constexpr std::string_view kTaskExpecting = "internally tagged enum FlorenceTask";

// The tasks without fields share one empty description.
constexpr json::JsonRecordDesc kUnitDesc{"unit variant", {}, 0};

const json::JsonRecordDesc& grounding_desc() {
    static constexpr json::JsonField kFields[] = {
        json::json_field<&GroundingTask::phrase>("phrase", json::FieldNeed::Required),
    };
    static constexpr json::JsonRecordDesc kDesc{"struct variant FlorenceTask::Grounding", kFields,
                                                1};
    return kDesc;
}

// The table is built on the first call and lives for the rest of the program, so the returned
// reference and the pointers to the field descriptions inside it stay valid.
const json::JsonTaggedDesc& task_desc() {
    static const json::JsonVariant kVariants[] = {
        {"caption", &kUnitDesc, &json::emplace_alternative<FlorenceTask, CaptionTask>},
        {"detailed_caption", &kUnitDesc,
         &json::emplace_alternative<FlorenceTask, DetailedCaptionTask>},
        {"objects", &kUnitDesc, &json::emplace_alternative<FlorenceTask, ObjectsTask>},
        {"grounding", &grounding_desc(), &json::emplace_alternative<FlorenceTask, GroundingTask>},
    };
    static const json::JsonTaggedDesc kDesc{"task", kTaskExpecting, kVariants};
    return kDesc;
}

// Indexed by FlorenceTask::index(), so the order must be that of the variant's alternatives;
// swapping two entries would write tasks under the wrong tag.
constexpr std::array<std::string_view, 4> kTags = {"caption", "detailed_caption", "objects",
                                                   "grounding"};

// A coordinate as JSON: the shortest form of the 32-bit value, null when not finite.
void append_coordinate(std::string& out, float v) {
    // JSON has no spelling for NaN or infinity, so writing one as a number would make the whole
    // answer unparseable.
    if (std::isfinite(v))
        json::append_json_float(out, v);
    else
        out += "null";
}

void append_box(std::string& out, const LabeledBox& box) {
    out += "{\"label\":";
    json::append_json_string(out, box.label);
    out += ",\"x0\":";
    append_coordinate(out, box.x0);
    out += ",\"y0\":";
    append_coordinate(out, box.y0);
    out += ",\"x1\":";
    append_coordinate(out, box.x1);
    out += ",\"y1\":";
    append_coordinate(out, box.y1);
    out += '}';
}

void append_boxes(std::string& out, std::span<const LabeledBox> boxes) {
    out += '[';
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        if (i) out += ',';
        append_box(out, boxes[i]);
    }
    out += ']';
}

// The value of a base64 symbol, or -1.
int symbol_value(unsigned char c) {
    // Values follow the alphabet's order: 'A' is 0, 'a' is 26, '0' is 52. '=' is not a symbol and
    // gives -1, which the decoder relies on to notice misplaced padding.
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

std::unexpected<std::string> not_base64(std::string_view reason) {
    return std::unexpected("not base64: " + std::string(reason));
}

}  // namespace

json::JsonResult<FlorenceTask> read_florence_task(json::JsonReader& reader) {
    // Starts as the first alternative, CaptionTask; read_tagged replaces it through the emplace
    // function of the matching tag. On failure the half-read value is dropped.
    FlorenceTask task;
    if (auto ok = json::read_tagged(reader, task_desc(), &task); !ok)
        return std::unexpected(std::move(ok.error()));
    return task;
}

json::JsonResult<std::vector<FlorenceTask>> read_florence_tasks(json::JsonReader& reader) {
    return read_list_capped<FlorenceTask>(reader, kMaxFlorenceTasks, "tasks", read_florence_task);
}

std::string_view florence_task_tag(const FlorenceTask& task) {
    return kTags[task.index()];
}

std::string florence_task_json(const FlorenceTask& task) {
    std::string out = "{\"task\":";
    json::append_json_string(out, florence_task_tag(task));
    // Grounding is the one alternative with a field; the others end after their tag.
    if (const auto* grounding = std::get_if<GroundingTask>(&task)) {
        out += ",\"phrase\":";
        json::append_json_string(out, grounding->phrase);
    }
    out += '}';
    return out;
}

std::string labeled_boxes_json(std::span<const LabeledBox> boxes) {
    std::string out;
    append_boxes(out, boxes);
    return out;
}

std::string florence_results_json(std::span<const FlorenceResult> results) {
    std::string out = "[";
    for (std::size_t i = 0; i < results.size(); ++i) {
        if (i) out += ',';
        out += "{\"text\":";
        json::append_json_string(out, results[i].text);
        out += ",\"regions\":";
        append_boxes(out, results[i].regions);
        out += ",\"truncated\":";
        out += results[i].truncated ? "true" : "false";
        out += '}';
    }
    out += ']';
    return out;
}

std::expected<std::vector<std::uint8_t>, std::string> decode_base64_canonical(
    std::string_view text, std::size_t max_bytes) {
    // Empty text passes this test and decodes to an empty vector.
    if (text.size() % 4 != 0) return not_base64("its length is not a multiple of 4");
    std::size_t padding = 0;
    // Counts two '=' at most. In "A===" the third stays among the symbols and is refused in the
    // loop as padding before the end.
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=')
        ++padding;
    const std::size_t quads = text.size() / 4;
    // Each group of four symbols carries three bytes, less one per '=': "TWE=" gives 1 * 3 - 1 =
    // 2. The subtraction cannot wrap, since padding implies at least one group.
    const std::size_t decoded = quads * 3 - padding;
    if (decoded > max_bytes)
        return std::unexpected("the picture is larger than " + std::to_string(max_bytes) +
                               " bytes");
    const std::size_t symbols = text.size() - padding;
    std::vector<std::uint8_t> out;
    out.reserve(decoded);
    std::uint32_t bits = 0;
    int held = 0;
    for (std::size_t i = 0; i < symbols; ++i) {
        const int v = symbol_value(static_cast<unsigned char>(text[i]));
        if (v < 0)
            return not_base64(text[i] == '=' ? "padding stands before the end"
                                             : "a character outside the alphabet");
        // `bits` holds the `held` bits not yet written out. For "TWE=" the values are 19, 22 and
        // 4: after two symbols bits is 1238 with 12 held, so 1238 >> 4 = 77 is written and 6
        // remains in 4 bits. The third makes 388 with 10 held, so 97 is written and 0 remains.
        bits = (bits << 6) | static_cast<std::uint32_t>(v);
        held += 6;
        if (held >= 8) {
            held -= 8;
            out.push_back(static_cast<std::uint8_t>(bits >> held));
            // Clearing the written bits keeps the accumulator within 12 bits, and leaves just the
            // unused ones for the check after the loop.
            bits &= (1u << held) - 1;
        }
    }
    // Leftover bits exist only with padding. "TWF=" would yield the same two bytes as "TWE=" but
    // leaves 1 here, so refusing it gives each byte sequence a single accepted spelling.
    if (bits != 0) return not_base64("the last symbol has bits set past the data");
    return out;
}

ArgResult<std::vector<FlorenceTask>> command_arg_florence_tasks(const ArgumentRequest& request) {
    return command_arg_with(request, read_florence_tasks);
}

}  // namespace tervix::app
