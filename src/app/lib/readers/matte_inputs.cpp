/*
 * Turns the JSON texts of a selection into records, using static tables that pair each key with a
 * struct member. A matte step is parsed as a single record, while the list readers share
 * read_whole_list, which caps the item count and then requires the text to end. The pointer
 * parameter of the json_description overloads only selects the type; its value is not used.
 * is_band_stroke does no parsing and works on a mode and a flag the caller already has.
 */
#include "app/lib/readers/matte_inputs.h"

#include <utility>

#include "app/lib/readers/list_args.h"
#include "base/json_record.h"

namespace tervix::app {
namespace {

// A whole text holding one list of T, capped at kMaxListItems items.
template <class T>
json::JsonResult<std::vector<T>> read_whole_list(std::string_view text, std::string_view what) {
    json::JsonReader reader(text);
    auto list = read_list_capped<T>(reader, kMaxListItems, what, json::read_as<T>);
    if (!list) return list;
    // Without this step, text left over after the closing bracket would go unnoticed.
    if (auto ok = reader.finish(); !ok) return std::unexpected(std::move(ok.error()));
    return list;
}

}  // namespace

const json::JsonRecordDesc& json_description(MatteStep*) {
    using json::FieldNeed;
    using json::json_field;
    // `id` has no entry, so a read leaves it at 0 and the caller has to set it.
    static constexpr json::JsonField kFields[] = {
        json_field<&MatteStep::parent>("parent", FieldNeed::Required),
        json_field<&MatteStep::regions>("regions", FieldNeed::Required),
        json_field<&MatteStep::strokes>("strokes", FieldNeed::Required),
        json_field<&MatteStep::reach>("reach", FieldNeed::Required),
        json_field<&MatteStep::contrast>("contrast", FieldNeed::Required),
    };
    static constexpr json::JsonRecordDesc kDesc{"struct MatteStep", kFields, 5};
    return kDesc;
}

const json::JsonRecordDesc& json_description(BandStroke*) {
    using json::FieldNeed;
    using json::json_field;
    static constexpr json::JsonField kFields[] = {
        json_field<&BandStroke::points>("points", FieldNeed::Required),
        json_field<&BandStroke::radius>("radius", FieldNeed::Required),
        json_field<&BandStroke::mode>("mode"),
    };
    // The 2 lets the array form stop after the radius, which leaves the mode empty.
    static constexpr json::JsonRecordDesc kDesc{"struct BandStroke", kFields, 2};
    return kDesc;
}

const json::JsonRecordDesc& json_description(StrokeSummary*) {
    using json::json_field;
    // Order matters in the array form: the mode comes first here, while BandStroke starts with its
    // points.
    static constexpr json::JsonField kFields[] = {
        json_field<&StrokeSummary::mode>("mode"),
        json_field<&StrokeSummary::points>("points"),
    };
    static constexpr json::JsonRecordDesc kDesc{"struct S", kFields, 0};
    return kDesc;
}

const json::JsonRecordDesc& json_description(SmartPrompt*) {
    using json::FieldNeed;
    using json::json_field;
    static constexpr json::JsonField kFields[] = {
        json_field<&SmartPrompt::x>("x", FieldNeed::Required),
        json_field<&SmartPrompt::y>("y", FieldNeed::Required),
        json_field<&SmartPrompt::positive>("positive", FieldNeed::Required),
    };
    static constexpr json::JsonRecordDesc kDesc{"struct SmartPrompt", kFields, 3};
    return kDesc;
}

json::JsonResult<MatteStep> read_matte_step(std::string_view text) {
    return json::parse_json_as<MatteStep>(text);
}

json::JsonResult<std::vector<BandStroke>> read_band_strokes(std::string_view text) {
    return read_whole_list<BandStroke>(text, "strokes");
}

json::JsonResult<std::vector<StrokeSummary>> read_stroke_summaries(std::string_view text) {
    return read_whole_list<StrokeSummary>(text, "strokes");
}

json::JsonResult<std::vector<SmartPrompt>> read_smart_prompts(std::string_view text) {
    return read_whole_list<SmartPrompt>(text, "prompts");
}

json::JsonResult<std::vector<PromptBox>> read_prompt_boxes(std::string_view text) {
    return read_whole_list<PromptBox>(text, "boxes");
}

bool is_band_stroke(std::string_view mode, bool has_points) {
    // An empty or unknown mode counts as a band stroke: ("", true) gives true, ("feather", true)
    // and ("matte", false) give false.
    return has_points && mode != "feather" && mode != "foreground" && mode != "background";
}

}  // namespace tervix::app
