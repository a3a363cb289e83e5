// Readers of records from outside: caption-model tasks and their answers, the canonical base64
// of the picture on screen, and the list arguments (zone spots, excluded chart patches), read
// the way commands read them (through the argument extractor) with their exact refusal texts.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "app/lib/frame/args.h"
#include "app/lib/readers/caption.h"
#include "app/lib/readers/list_args.h"
#include "app/lib/readers/manifest_frames.h"
#include "app/lib/readers/tone_curve.h"
#include "app/lib/services/share_commands.h"
#include "app/serve/server.h"
#include "base/json_record.h"
#include "base/json_write.h"

namespace tervix::app {
namespace {

CallMessage call_with(std::string command, std::string key, std::string value) {
    CallMessage m;
    m.command = std::move(command);
    m.payload.data = "{\"" + key + "\":" + value + "}";
    return m;
}

// Reads argument `key` of `command` given as `value` with `read` and answers the record shown by
// `show`, or the inner refusal text (the wrapper checked and stripped).
template <class F, class Show>
std::string read_arg(std::string_view command, std::string_view key, const std::string& value,
                     F read, Show show) {
    CallMessage m = call_with(std::string(command), std::string(key), value);
    auto got = command_arg_with(argument(m, key), read);
    if (got) return show(*got);
    const std::string wrapper =
        "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: ";
    EXPECT_EQ(got.error().rfind(wrapper, 0), 0u) << got.error();
    return "ERR " + got.error().substr(wrapper.size());
}

std::string show_tasks(const std::vector<FlorenceTask>& tasks) {
    std::string out;
    for (const FlorenceTask& t : tasks) out += florence_task_json(t);
    return out;
}

std::string read_tasks(const std::string& value) {
    return read_arg("florence_describe", "tasks", value, read_florence_tasks, show_tasks);
}

TEST(RecordReaders, CaptionTasksReadInBothFormsAndWriteBack) {
    struct Case {
        std::string value;
        std::string want;  // the tasks written back, or "ERR <refusal>"
    };
    const std::vector<Case> cases = {
        {R"([])", ""},
        {R"([{"task":"caption","phrase":"sky"}])", R"({"task":"caption"})"},
        {R"([{"phrase":"red car","task":"grounding"}])",
         R"({"task":"grounding","phrase":"red car"})"},
        {R"([{"task":"detailed_caption"},{"task":"objects"},["grounding","sky"]])",
         R"({"task":"detailed_caption"}{"task":"objects"}{"task":"grounding","phrase":"sky"})"},
        {R"([["objects"]])", R"({"task":"objects"})"},
        {R"([{"task":"objects","extra":{"deep":[1,2,3]}}])", R"({"task":"objects"})"},
        {R"([{"task":"grounding"}])", "ERR missing field `phrase`"},
        {R"([{"phrase":"a"}])", "ERR missing field `task`"},
        {R"([{"task":"grounding","phrase":"a","phrase":"b"}])", "ERR duplicate field `phrase`"},
        {R"([{"task":"grounding","phrase":7}])",
         "ERR invalid type: integer `7`, expected a string"},
        {R"([{"task":"Caption"}])",
         "ERR unknown variant `Caption`, expected one of `caption`, `detailed_caption`, "
         "`objects`, `grounding`"},
        {R"([[]])", "ERR missing field `task`"},
        {R"([["objects","sky"]])", "ERR invalid length 1, expected 0 elements in sequence"},
        {R"([["grounding"]])",
         "ERR invalid length 0, expected struct variant FlorenceTask::Grounding with 1 element"},
        {R"([["grounding","sky","sky"]])", "ERR invalid length 2, expected 1 element in sequence"},
        {R"(["caption"])",
         "ERR invalid type: string \"caption\", expected internally tagged enum FlorenceTask"},
        {R"([null])", "ERR invalid type: null, expected internally tagged enum FlorenceTask"},
        {R"({"task":"caption"})", "ERR invalid type: map, expected a sequence"},
        // the first bad item ends the reading, whatever follows
        {R"([{"task":"caption"},7,{"task":"Objects"}])",
         "ERR invalid type: integer `7`, expected internally tagged enum FlorenceTask"},
    };
    for (const Case& c : cases) EXPECT_EQ(read_tasks(c.value), c.want) << c.value;
}

TEST(RecordReaders, CaptionTaskListIsCapped) {
    std::string many = "[";
    for (std::size_t i = 0; i <= kMaxFlorenceTasks; ++i)
        many += i ? ",[\"caption\"]" : "[\"caption\"]";
    many += "]";
    EXPECT_EQ(read_tasks(many), "ERR invalid length 65, expected at most 64 tasks");
}

TEST(RecordReaders, CaptionAnswersWriteEveryKeyAndNullForNonFinite) {
    const std::vector<FlorenceResult> results = {
        {"a dog", {}, false},
        {"dog",
         {{"dog", 0.1f, 0.25f, 0.5f, 1.0f},
          {"sky", std::numeric_limits<float>::quiet_NaN(), 0.0f,
           std::numeric_limits<float>::infinity(), -0.0f}},
         true},
    };
    EXPECT_EQ(florence_results_json(results),
              R"([{"text":"a dog","regions":[],"truncated":false},)"
              R"({"text":"dog","regions":[{"label":"dog","x0":0.1,"y0":0.25,"x1":0.5,"y1":1.0},)"
              R"({"label":"sky","x0":null,"y0":0.0,"x1":null,"y1":-0.0}],"truncated":true}])");
    EXPECT_EQ(labeled_boxes_json({}), "[]");
    EXPECT_EQ(labeled_boxes_json(results[1].regions).substr(0, 12), R"([{"label":"d)");
}

TEST(RecordReaders, FrameBase64MustBeCanonical) {
    struct Case {
        std::string_view text;
        std::string want;  // decoded bytes, or "ERR <refusal>"
    };
    const std::vector<Case> cases = {
        {"", ""},
        {"Zg==", "f"},
        {"Zm8=", "fo"},
        {"Zm9v", "foo"},
        {"Zm9vYmFy", "foobar"},
        {"+/+/", "\xfb\xff\xbf"},
        {"Zh==", "ERR not base64: the last symbol has bits set past the data"},
        {"Zm9=", "ERR not base64: the last symbol has bits set past the data"},
        {"Zg=", "ERR not base64: its length is not a multiple of 4"},
        {"Zg", "ERR not base64: its length is not a multiple of 4"},
        {"Z===", "ERR not base64: padding stands before the end"},
        {"Zg==Zm9v", "ERR not base64: padding stands before the end"},
        {"Zm9v\n", "ERR not base64: its length is not a multiple of 4"},
        {"Zm 9", "ERR not base64: a character outside the alphabet"},
        {"Zm-_", "ERR not base64: a character outside the alphabet"},
    };
    for (const Case& c : cases) {
        auto got = decode_base64_canonical(c.text);
        const std::string shown =
            got ? std::string(got->begin(), got->end()) : "ERR " + got.error();
        EXPECT_EQ(shown, c.want) << c.text;
    }
}

TEST(RecordReaders, FrameSizeIsCheckedBeforeDecoding) {
    // 12 symbols hold 9 bytes: a cap of 8 refuses them even though the text is malformed past
    // the first quad, so nothing was decoded.
    EXPECT_EQ(decode_base64_canonical("Zm9v!!!!!!!!", 8).error(),
              "the picture is larger than 8 bytes");
    EXPECT_EQ(decode_base64_canonical("Zm9vYg==", 4).value().size(), 4u);
    EXPECT_EQ(decode_base64_canonical("Zm9vYmE=", 4).error(), "the picture is larger than 4 bytes");
}

// The curve read from a parsed value, written back compactly (points and handles with the
// writers' four decimals, the optional lists as null when absent), or the refusal.
std::string read_curve(std::string_view text) {
    auto value = json::parse_json_value(text);
    if (!value) return "PARSE " + value.error().text();
    auto curve = tone_curve_from_json(*value);
    if (!curve) return "ERR " + curve.error().text();
    json::JsonValue::Object out;
    out.emplace_back("name", json::JsonValue{curve->name});
    out.emplace_back("interp", json::JsonValue{curve->interp});
    out.emplace_back("points", json::JsonValue{tone_points_to_json(curve->points)});
    json::JsonValue::Array tangents;
    if (curve->tangents)
        for (float t : *curve->tangents)
            tangents.push_back(json::JsonValue{json::JsonNumber{
                .kind = json::JsonNumber::Kind::Float, .f = rounded_curve_number(t)}});
    out.emplace_back("tangents",
                     curve->tangents ? json::JsonValue{std::move(tangents)} : json::JsonValue{});
    out.emplace_back("handles", curve->handles
                                    ? json::JsonValue{tone_handles_to_json(*curve->handles)}
                                    : json::JsonValue{});
    return json::to_json_text(json::JsonValue{std::move(out)});
}

TEST(RecordReaders, ToneCurveShapes) {
    struct Case {
        std::string_view text;
        std::string want;
    };
    const std::vector<Case> cases = {
        {R"({"points":[[-2,0],[2,1]]})",
         R"({"name":"","interp":"smooth","points":[[-2.0,0.0],[2.0,1.0]],"tangents":null,"handles":null})"},
        {R"({"name":"a","interp":"whatever","points":[[0.1,0.5]],"tangents":null,"extra":{"x":[1]}})",
         R"({"name":"a","interp":"whatever","points":[[0.1,0.5]],"tangents":null,"handles":null})"},
        {R"({"points":[[0,0]],"tangents":[1,-0.5],"handles":[null,{},{"r":[1,2]},[null,[3,4]],[]]})",
         R"({"name":"","interp":"smooth","points":[[0.0,0.0]],"tangents":[1.0,-0.5],"handles":[null,{},{"r":[1.0,2.0]},{"r":[3.0,4.0]},{}]})"},
        {R"(["n","linear",[[1e300,0]]])",
         R"({"name":"n","interp":"linear","points":[[null,0.0]],"tangents":null,"handles":null})"},
        {R"({"name":"a"})", "ERR missing field `points`"},
        {R"({"points":null})", "ERR invalid type: null, expected a sequence"},
        {R"({"points":[[1,2,3]]})", "ERR invalid length 3, expected fewer elements in array"},
        {R"({"points":[[1]]})", "ERR invalid length 1, expected an array of length 2"},
        {R"({"points":[["2",1]]})", "ERR invalid type: string \"2\", expected f32"},
        {R"({"points":[],"name":7})", "ERR invalid type: integer `7`, expected a string"},
        {R"({"points":[],"handles":[{"l":[1,2,3]}]})",
         "ERR invalid length 3, expected fewer elements in array"},
        {R"({"points":[],"handles":[[null,null,null]]})",
         "ERR invalid length 3, expected fewer elements in array"},
        {R"({"points":[],"handles":[7]})",
         "ERR invalid type: integer `7`, expected struct ToneHandle"},
        {R"(["n","smooth"])", "ERR invalid length 2, expected struct ToneCurve with 5 elements"},
        {R"(["n","smooth",[],null,null,1])",
         "ERR invalid length 6, expected fewer elements in array"},
        {R"("curve")", "ERR invalid type: string \"curve\", expected struct ToneCurve"},
    };
    for (const Case& c : cases) EXPECT_EQ(read_curve(c.text), c.want) << c.text;
}

TEST(RecordReaders, ToneCurveWritersRoundToFourDecimals) {
    const std::vector<engine::PointF> points = {
        {0.123456f, 1.0f}, {-1.23456789f, 2.71828f}, {0.1f, -0.00005f}};
    EXPECT_EQ(json::to_json_text(json::JsonValue{tone_points_to_json(points)}),
              "[[0.1235,1.0],[-1.2346,2.7183],[0.1,-0.0]]");
    const std::vector<std::optional<engine::ToneHandle>> handles = {
        std::nullopt, engine::ToneHandle{}, engine::ToneHandle{std::nullopt, {{0.5f, 0.25f}}},
        engine::ToneHandle{{{std::numeric_limits<float>::infinity(), 1.0f}}, std::nullopt}};
    EXPECT_EQ(json::to_json_text(json::JsonValue{tone_handles_to_json(handles)}),
              R"([null,{},{"r":[0.5,0.25]},{"l":[null,1.0]}])");
    auto handle = tone_handle_from_json(json::JsonValue{json::JsonValue::Array{}});
    ASSERT_TRUE(handle);
    EXPECT_EQ(*handle, engine::ToneHandle{});
}

std::string show_spots(const std::vector<ZoneSpot>& spots) {
    std::string out;
    for (const ZoneSpot& s : spots)
        out += "(" + std::to_string(s.x) + " " + std::to_string(s.y) + " " +
               std::to_string(s.target) + ")";
    return out;
}

std::string show_indices(const std::vector<std::uint64_t>& indices) {
    std::string out;
    for (std::uint64_t i : indices) out += std::to_string(i) + ";";
    return out;
}

std::string show_strings(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& item : items) out += item + ";";
    return out;
}

// Reads argument `key` of `command` with the reader that command uses for it.
std::string read_list_arg(std::string_view command, std::string_view key,
                          const std::string& value) {
    if (key == "spots") return read_arg(command, key, value, read_zone_spots, show_spots);
    if (key == "excluded") return read_arg(command, key, value, read_index_list, show_indices);
    if (key == "tasks") return read_arg(command, key, value, read_florence_tasks, show_tasks);
    if (key == "items")
        return read_arg(command, key, value, read_serve_items,
                        [](const std::vector<serve::ServeItem>& items) {
                            std::string out;
                            for (const auto& i : items)
                                out += i.id + "/" + i.name + "/" + std::to_string(i.v) + ";";
                            return out;
                        });
    if (key == "messages")
        return read_arg(command, key, value, read_chat_messages,
                        [](const std::vector<ChatMessage>& messages) {
                            std::string out;
                            for (const auto& m : messages) out += m.role + ":" + m.content + ";";
                            return out;
                        });
    if (key == "takes")
        return read_arg(
            command, key, value, read_take_entries, [](const std::vector<TakeEntry>& takes) {
                std::string out;
                for (const auto& t : takes)
                    out +=
                        t.id + "/" + t.name + "/" + t.note + "/" + std::to_string(t.rating) + ";";
                return out;
            });
    // Every other list argument is a list of texts.
    CallMessage m = call_with(std::string(command), std::string(key), value);
    auto got = command_arg_string_list(argument(m, key));
    if (got) return show_strings(*got);
    const std::string wrapper =
        "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: ";
    EXPECT_EQ(got.error().rfind(wrapper, 0), 0u) << got.error();
    return "ERR " + got.error().substr(wrapper.size());
}

// Every command that takes a list argument, with a good list, an item of the wrong type, a value
// that is no array and an empty array.
TEST(ListArgs, EveryListArgumentReadsGoodListsAndRefusesBadOnes) {
    struct Case {
        std::string_view command;
        std::string_view key;
        std::string value;
        std::string want;
    };
    std::vector<Case> cases = {
        {"place_zone", "spots", R"([{"x":1,"y":2,"target":5},[0.5,-1e1,2.5]])",
         "(1.000000 2.000000 5.000000)(0.500000 -10.000000 2.500000)"},
        {"place_zone", "spots", R"([{"x":1,"y":2,"target":"5"}])",
         "ERR invalid type: string \"5\", expected f32"},
        {"place_zone", "spots", R"({"x":1,"y":2,"target":5})",
         "ERR invalid type: map, expected a sequence"},
        {"place_zone", "spots", "[]", ""},
        {"chart_calibrate", "excluded", "[3,7]", "3;7;"},
        {"chart_calibrate", "excluded", "[2.5]",
         "ERR invalid type: floating point `2.5`, expected usize"},
        {"chart_calibrate", "excluded", R"(["3"])",
         "ERR invalid type: string \"3\", expected usize"},
        {"chart_calibrate", "excluded", "3", "ERR invalid type: integer `3`, expected a sequence"},
        {"chart_calibrate", "excluded", "[]", ""},
        {"florence_describe", "tasks", R"([["caption"]])", R"({"task":"caption"})"},
        {"florence_describe", "tasks", "[true]",
         "ERR invalid type: boolean `true`, expected internally tagged enum FlorenceTask"},
        {"florence_describe", "tasks", "null", "ERR invalid type: null, expected a sequence"},
        {"florence_describe", "tasks", "[]", ""},
    };
    for (std::string_view command : {"write_gallery", "serve_start"}) {
        cases.push_back(
            {command, "items", R"([{"id":"a","name":"A","x":[1]},["b","B",3]])", "a/A/0;b/B/3;"});
        cases.push_back({command, "items", R"([{"id":"a","name":"A","v":-1}])",
                         "ERR invalid value: integer `-1`, expected u64"});
        cases.push_back({command, "items", R"([{"id":"a","name":"A","v":1.5}])",
                         "ERR invalid type: floating point `1.5`, expected u64"});
        cases.push_back({command, "items", R"([{"name":"A"}])", "ERR missing field `id`"});
        cases.push_back({command, "items", R"([["a"]])",
                         "ERR invalid length 1, expected struct ServeItem with 3 elements"});
        cases.push_back({command, "items", R"([["a","A",1,2]])",
                         "ERR invalid length 4, expected fewer elements in array"});
        cases.push_back({command, "items", R"([7])",
                         "ERR invalid type: integer `7`, expected struct ServeItem"});
        cases.push_back(
            {command, "items", R"("a")", "ERR invalid type: string \"a\", expected a sequence"});
        cases.push_back({command, "items", "[]", ""});
    }
    const std::vector<Case> more = {
        {"assistant_chat", "messages", R"([{"content":"hi","role":"user"},["assistant","yes"]])",
         "user:hi;assistant:yes;"},
        {"assistant_chat", "messages", R"([{"content":"hi"}])", "ERR missing field `role`"},
        {"assistant_chat", "messages", R"([["user"]])",
         "ERR invalid length 1, expected struct ChatMessage with 2 elements"},
        {"assistant_chat", "messages", R"([["user","a","b"]])",
         "ERR invalid length 3, expected fewer elements in array"},
        {"assistant_chat", "messages", R"([{"role":1,"content":"x"}])",
         "ERR invalid type: integer `1`, expected a string"},
        {"assistant_chat", "messages", R"([null])",
         "ERR invalid type: null, expected struct ChatMessage"},
        {"assistant_chat", "messages", "{}", "ERR invalid type: map, expected a sequence"},
        {"assistant_chat", "messages", "[]", ""},
        {"write_image_metadata", "takes", R"([["t1","Take 1","",3],["t2","B","n",255]])",
         "t1/Take 1//3;t2/B/n/255;"},
        {"write_image_metadata", "takes", R"([["t1","Take 1","",300]])",
         "ERR invalid value: integer `300`, expected u8"},
        {"write_image_metadata", "takes", R"([{"id":"t1"}])",
         "ERR invalid type: map, expected a tuple of size 4"},
        {"write_image_metadata", "takes", R"([[5]])",
         "ERR invalid type: integer `5`, expected a string"},
        {"write_image_metadata", "takes", R"([["x"]])",
         "ERR invalid length 1, expected a tuple of size 4"},
        {"write_image_metadata", "takes", R"([["a","b","c",1,2]])",
         "ERR invalid length 5, expected fewer elements in array"},
        {"write_image_metadata", "takes", "true",
         "ERR invalid type: boolean `true`, expected a sequence"},
        {"write_image_metadata", "takes", "[]", ""},
    };
    cases.insert(cases.end(), more.begin(), more.end());
    // The lists of texts: strings copied unchanged, empty ones and repeats kept.
    const std::pair<std::string_view, std::string_view> text_lists[] = {
        {"node_thumbs", "nodeIds"},
        {"relink_folder", "imageIds"},
        {"move_images_to_trash", "imageIds"},
        {"restore_images_from_trash", "imageIds"},
        {"forget_missing_trashed_photos", "imageIds"},
        {"forget_missing_photos", "imageIds"},
        {"folder_metadata", "imageIds"},
        {"create_stack", "imageIds"},
        {"create_pano", "imageIds"},
        {"set_image_link_group", "imageIds"},
        {"folders_missing", "paths"},
        {"stack_append", "frameIds"},
        {"set_image_keywords", "keywords"},
        {"append_console_log", "lines"},
        {"update_pano", "members"},
        {"update_stack", "members"},
    };
    for (const auto& [command, key] : text_lists) {
        cases.push_back({command, key, R"(["a"," b ","","a"])", "a; b ;;a;"});
        cases.push_back(
            {command, key, R"(["a",5])", "ERR invalid type: integer `5`, expected a string"});
        cases.push_back({command, key, R"({"a":1})", "ERR invalid type: map, expected a sequence"});
        cases.push_back({command, key, "[]", ""});
    }
    for (const Case& c : cases)
        EXPECT_EQ(read_list_arg(c.command, c.key, c.value), c.want) << c.command << " " << c.value;
}

TEST(ListArgs, ZoneSpotShapes) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"([{"x":1,"y":2,"target":3,"note":{"any":[null]}}])", "(1.000000 2.000000 3.000000)"},
        {R"([{"target":3,"x":1}])", "ERR missing field `y`"},
        {R"([{}])", "ERR missing field `x`"},
        {R"([{"x":1,"x":2,"y":0,"target":0}])", "ERR duplicate field `x`"},
        {R"([[1,2]])", "ERR invalid length 2, expected struct ZoneSpot with 3 elements"},
        {R"([[]])", "ERR invalid length 0, expected struct ZoneSpot with 3 elements"},
        {R"([[1,2,3,4]])", "ERR invalid length 4, expected fewer elements in array"},
        {R"([null])", "ERR invalid type: null, expected struct ZoneSpot"},
        {R"([[1,2,3],"x"])", "ERR invalid type: string \"x\", expected struct ZoneSpot"},
        {R"([[1e300,0,0]])", "(inf 0.000000 0.000000)"},
    };
    for (const auto& [value, want] : cases)
        EXPECT_EQ(read_arg("place_zone", "spots", value, read_zone_spots, show_spots), want)
            << value;
}

TEST(ListArgs, IndexListEdges) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"[0,18446744073709551615]", "0;18446744073709551615;"},
        {"[-1]", "ERR invalid value: integer `-1`, expected usize"},
        {"[1e2]", "ERR invalid type: floating point `100.0`, expected usize"},
        {"[1,[2]]", "ERR invalid type: sequence, expected usize"},
    };
    for (const auto& [value, want] : cases)
        EXPECT_EQ(read_arg("chart_calibrate", "excluded", value, read_index_list, show_indices),
                  want)
            << value;
}

TEST(ListArgs, ListsAreCapped) {
    std::string at_cap = "[";
    for (std::size_t i = 0; i < kMaxListItems; ++i) at_cap += i ? ",0" : "0";
    const std::string past_cap = at_cap + ",0]";
    at_cap += "]";
    auto count = [](const std::vector<std::uint64_t>& v) { return std::to_string(v.size()); };
    EXPECT_EQ(read_arg("chart_calibrate", "excluded", at_cap, read_index_list, count),
              std::to_string(kMaxListItems));
    EXPECT_EQ(read_arg("chart_calibrate", "excluded", past_cap, read_index_list, count),
              "ERR invalid length 65537, expected at most 65536 items");
}

TEST(ManifestForms, FrameNamesMustBePlainDistinctFileNames) {
    struct Case {
        std::vector<std::string> members;
        std::string want;  // "" when accepted
    };
    const std::vector<Case> cases = {
        {{}, ""},
        {{"a.jpg", "A.jpg", " b.tif", "..x.nef", "x..", "Фото.jpg"}, ""},
        {{"a.jpg", ""}, "members item 1: a frame name may not be empty"},
        {{"../a.jpg"}, "members item 0: \"../a.jpg\" is not a file name of the document's folder"},
        {{"a.jpg", "/etc/passwd"},
         "members item 1: \"/etc/passwd\" is not a file name of the document's folder"},
        {{"sub/a.jpg"},
         "members item 0: \"sub/a.jpg\" is not a file name of the document's folder"},
        {{"..\\a.jpg"},
         "members item 0: \"..\\a.jpg\" is not a file name of the document's folder"},
        {{".."}, "members item 0: \"..\" is not a file name of the document's folder"},
        {{"."}, "members item 0: \".\" is not a file name of the document's folder"},
        {{std::string("a\0b", 3)},
         "members item 0: \"a" + std::string(1, '\0') +
             "b\" is not a file name of the document's folder"},
        {{"a.jpg", "b.jpg", "a.jpg"}, "members item 2: \"a.jpg\" is named twice"},
    };
    for (const Case& c : cases) {
        auto got = check_frame_names(c.members);
        EXPECT_EQ(got ? "" : got.error(), c.want) << c.want;
        auto paths = manifest_frame_paths("/photos/trip", c.members);
        EXPECT_EQ(paths.has_value(), c.want.empty());
        if (paths) {
            ASSERT_EQ(paths->size(), c.members.size());
            for (std::size_t i = 0; i < c.members.size(); ++i) {
                EXPECT_EQ((*paths)[i].parent_path(), "/photos/trip");
                EXPECT_EQ((*paths)[i].filename(), c.members[i]);
            }
        }
    }
    std::vector<std::string> many(kMaxManifestFrames + 1);
    for (std::size_t i = 0; i < many.size(); ++i) many[i] = std::to_string(i);
    EXPECT_EQ(check_frame_names(many).error(), "members: a document may name at most 65536 frames");
    many.pop_back();
    EXPECT_TRUE(check_frame_names(many));
}

}  // namespace
}  // namespace tervix::app
