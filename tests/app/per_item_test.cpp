// Per-item steps of the render and captioning commands: the crop parameters spliced for a region
// render and the cached captioning answers looked up by key.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/lib/preview/region_halo.h"
#include "app/lib/readers/per_item.h"
#include "base/json_write.h"

namespace tervix::app {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

TEST(PerItem, RegionCropParamsWriteNonFiniteNumbersAsNull) {
    struct Case {
        std::vector<CropParam> pairs;
        bool with_angle;
        std::string json;
    };
    const Case cases[] = {
        {{{"crop_x", 0.25}, {"crop_y", 0.5}, {"crop_w", 0.5}, {"crop_h", 0.25}},
         false,
         R"({"crop_h":0.25,"crop_w":0.5,"crop_x":0.25,"crop_y":0.5})"},
        {{{"crop_x", 0}, {"crop_y", 0}, {"crop_w", kInf}, {"crop_h", 1}},
         true,
         R"({"angle":0.0,"crop_h":1.0,"crop_w":null,"crop_x":0.0,"crop_y":0.0})"},
        {{{"crop_x", kNan}, {"crop_y", -kInf}, {"crop_w", 1}, {"crop_h", 1}},
         false,
         R"({"crop_h":1.0,"crop_w":1.0,"crop_x":null,"crop_y":null})"},
        {{{"crop_x", 0.1}, {"crop_x", 0.2}}, false, R"({"crop_x":0.2})"},
        {{{"crop_x", kInf}, {"crop_x", 0.3}}, false, R"({"crop_x":0.3})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(json::to_json_text(region_crop_params(c.pairs, c.with_angle)), c.json);
    }
    const json::JsonValue five = region_crop_params(
        std::vector<CropParam>{{"crop_x", 0}, {"crop_y", 0}, {"crop_w", kInf}, {"crop_h", 1}},
        true);
    EXPECT_EQ(five.if_object()->size(), 5u);
}

// The null is the value itself, not only its text: the crop reader of the spliced node takes
// its default instead of an infinite width.
TEST(PerItem, SplicedCropOfAnInfiniteRegionReadsNull) {
    const json::JsonValue params = spliced_crop_params({0.0, 0.0, kInf, 0.5}, true);
    ASSERT_NE(params.find("crop_w"), nullptr);
    EXPECT_TRUE(params.find("crop_w")->is_null());
    EXPECT_EQ(
        json::to_json_text(params),
        R"({"__spliced":true,"angle":0.0,"crop_h":0.5,"crop_w":null,"crop_x":0.0,"crop_y":0.0})");
}

TEST(PerItem, CachedAnswersTakeTheFirstEqualKeyInRequestOrder) {
    using Entries = std::vector<std::pair<std::string, std::string>>;
    const Entries entries = {{"k1", "first"}, {"K2", "upper"}, {"k2", "lower"}, {"k1", "second"}};
    struct Case {
        std::vector<std::string> keys;
        std::vector<std::optional<std::string>> answers;
    };
    const Case cases[] = {
        {{}, {}},
        {{"k1"}, {"first"}},
        {{"k2", "k1", "k2"}, {"lower", "first", "lower"}},
        {{"k3", "k", "k1 "}, {std::nullopt, std::nullopt, std::nullopt}},
        {{"K2"}, {"upper"}},
    };
    for (const Case& c : cases) EXPECT_EQ(cached_answers_for_keys(entries, c.keys), c.answers);
    EXPECT_TRUE(cached_answers_for_keys(Entries{}, std::vector<std::string>{"k1"})[0] ==
                std::nullopt);
}

}  // namespace
}  // namespace tervix::app
