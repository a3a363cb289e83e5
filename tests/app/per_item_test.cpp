// Per-item steps of the render, stack and captioning commands: the crop parameters spliced for a
// region render, the File nodes of a graph, the cached captioning answers looked up by key and the
// decode of a document's members.
#include <gtest/gtest.h>

#include <expected>
#include <filesystem>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/lib/graph/ui_graph.h"
#include "app/lib/preview/region_halo.h"
#include "app/lib/readers/per_item.h"
#include "base/json_write.h"

namespace tervix::app {
namespace {

// Checks small helpers that turn a list of inputs into JSON, answers or decoded members, comparing
// whole results. The crop tests go through JSON text and also look at the value itself, since a
// number that is not finite has no JSON form. The lookup and node tests run tables of near misses
// to pin exact matching. The decode test records its callback's calls, so order, repeats and
// failures all show.
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

TEST(PerItem, RegionCropParamsWriteNonFiniteNumbersAsNull) {
    struct Case {
        std::vector<CropParam> pairs;
        bool with_angle;
        std::string json;
    };
    // Keys come out sorted and whole numbers keep a decimal point, so 1 reads 1.0. with_angle adds
    // an angle of 0.0. A repeated key keeps its last value, even when an earlier one was infinite:
    // infinity and then 0.3 gives 0.3.
    const Case cases[] = {
        {{{"crop_x", 0.25}, {"crop_y", 0.5}, {"crop_w", 0.5}, {"crop_h", 0.25}},
         false,
         R"({"crop_h":0.25,"crop_w":0.5,"crop_x":0.25,"crop_y":0.5})"},
        {{{"crop_x", 0}, {"crop_y", 0}, {"crop_w", kInfinity}, {"crop_h", 1}},
         true,
         R"({"angle":0.0,"crop_h":1.0,"crop_w":null,"crop_x":0.0,"crop_y":0.0})"},
        {{{"crop_x", kNan}, {"crop_y", -kInfinity}, {"crop_w", 1}, {"crop_h", 1}},
         false,
         R"({"crop_h":1.0,"crop_w":1.0,"crop_x":null,"crop_y":null})"},
        {{{"crop_x", 0.1}, {"crop_x", 0.2}}, false, R"({"crop_x":0.2})"},
        {{{"crop_x", kInfinity}, {"crop_x", 0.3}}, false, R"({"crop_x":0.3})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(json::to_json_text(region_crop_params(c.pairs, c.with_angle)), c.json);
    }
    const json::JsonValue five = region_crop_params(
        std::vector<CropParam>{{"crop_x", 0}, {"crop_y", 0}, {"crop_w", kInfinity}, {"crop_h", 1}},
        true);
    // Four pairs and the angle make 5: the infinite width stays as a member holding null and is
    // not left out.
    EXPECT_EQ(five.if_object()->size(), 5u);
}

// The null is the value itself, not only its text: the crop reader of the spliced node takes
// its default instead of an infinite width.
TEST(PerItem, SplicedCropOfAnInfiniteRegionReadsNull) {
    // The region is x, y, width and height, with the width infinite.
    const json::JsonValue params = spliced_crop_params({0.0, 0.0, kInfinity, 0.5}, true);
    // Stops the test here if the key is absent, because the next line dereferences the result.
    ASSERT_NE(params.find("crop_w"), nullptr);
    EXPECT_TRUE(params.find("crop_w")->is_null());
    EXPECT_EQ(
        json::to_json_text(params),
        R"({"__spliced":true,"angle":0.0,"crop_h":0.5,"crop_w":null,"crop_x":0.0,"crop_y":0.0})");
}

TEST(PerItem, CachedAnswersTakeTheFirstEqualKeyInRequestOrder) {
    using Entries = std::vector<std::pair<std::string, std::string>>;
    // k1 occurs twice with different answers, and K2 and k2 differ only in case, so the table
    // shows both which duplicate wins and that case counts.
    const Entries entries = {{"k1", "first"}, {"K2", "upper"}, {"k2", "lower"}, {"k1", "second"}};
    struct Case {
        std::vector<std::string> keys;
        std::vector<std::optional<std::string>> answers;
    };
    // There is one answer for each requested key, in request order, and a repeated request is
    // answered again. A prefix such as k, or k1 with a trailing space, finds nothing.
    const Case cases[] = {
        {{}, {}},
        {{"k1"}, {"first"}},
        {{"k2", "k1", "k2"}, {"lower", "first", "lower"}},
        {{"k3", "k", "k1 "}, {std::nullopt, std::nullopt, std::nullopt}},
        {{"K2"}, {"upper"}},
    };
    for (const Case& c : cases) EXPECT_EQ(cached_answers_for_keys(entries, c.keys), c.answers);
    // Without entries the key still gets its place, holding no answer.
    EXPECT_TRUE(cached_answers_for_keys(Entries{}, std::vector<std::string>{"k1"})[0] ==
                std::nullopt);
}

TEST(PerItem, FileSourceNodeIdsTakeTheExactTypeOnly) {
    // The last two fields are the same for every node, so only id and type vary between cases.
    const auto node = [](std::string id, std::string type) {
        return UiNode{std::move(id), std::move(type), true, json::JsonValue{}};
    };
    struct Case {
        std::vector<UiNode> nodes;
        std::set<std::string> ids;
    };
    // A longer type, another case, a trailing space and a different type are all left out, which
    // leaves a and f. Two nodes sharing an id give that id once.
    const Case cases[] = {
        {{}, {}},
        {{node("src", "tervix.image_source"), node("out", "tervix.output")}, {}},
        {{node("a", "tervix.file"), node("b", "tervix.file_layer"), node("c", "Tervix.file"),
          node("d", "tervix.file "), node("e", "tervix.catalog"), node("f", "tervix.file")},
         {"a", "f"}},
        {{node("a", "tervix.file"), node("a", "tervix.file")}, {"a"}},
    };
    for (const Case& c : cases) {
        UiGraphWire graph;
        graph.nodes = c.nodes;
        const auto ids = file_source_node_ids(graph);
        // Compared as sets, so the order in which the ids are returned does not matter.
        EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()), c.ids);
    }
}

TEST(PerItem, DecodeMembersHandsEveryMemberOverInOrder) {
    namespace fs = std::filesystem;
    // b.jpg is listed twice and gone.jpg sits in the middle, to show that repeats are decoded
    // again and that a failure does not stop the members after it.
    const std::vector<std::string> members = {"b.jpg", "a.jpg", "gone.jpg", "b.jpg"};
    std::vector<fs::path> asked;
    const auto results =
        decode_members(fs::path("/shots/day"), members,
                       [&](const fs::path& path) -> std::expected<int, std::string> {
                           // Recorded before the failure check, so the failing member counts too.
                           // The returned number is the position of the call: 1, 2, a failure,
                           // then 4.
                           asked.push_back(path);
                           if (path.filename() == "gone.jpg")
                               return std::unexpected("missing " + path.string());
                           return static_cast<int>(asked.size());
                       });
    EXPECT_EQ(asked, (std::vector<fs::path>{"/shots/day/b.jpg", "/shots/day/a.jpg",
                                            "/shots/day/gone.jpg", "/shots/day/b.jpg"}));
    ASSERT_EQ(results.size(), 4u);
    EXPECT_EQ(results[0], 1);
    EXPECT_EQ(results[1], 2);
    // The failure keeps its own place in the results, so index 2 still belongs to the third
    // member.
    ASSERT_FALSE(results[2]);
    EXPECT_EQ(results[2].error(), "missing /shots/day/gone.jpg");
    EXPECT_EQ(results[3], 4);
    // A folder of "." keeps the member relative; no members, no calls.
    EXPECT_EQ(decode_members(".", std::vector<std::string>{"x.png"},
                             [](const fs::path& path) { return path.string(); }),
              std::vector<std::string>{"./x.png"});
    EXPECT_TRUE(decode_members("/d", {}, [](const fs::path&) { return 0; }).empty());
}

}  // namespace
}  // namespace tervix::app
