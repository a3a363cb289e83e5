// The colours the pages and the engine share: tests/data/color/color_vectors.json (checked by the
// pages' colour helpers too) holds the Oklab of sRGB colours in float64 and Color Tune's fixed
// band centres. The engine's Oklab transform both ways and the console's band reader must agree.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/json_record.h"
#include "engine/ops/color_math.h"
#include "engine/ops/console.h"

namespace tervix::engine {
namespace {

// float32 arithmetic here against float64 in the file.
constexpr float kTolerance = 2e-5f;

struct OklabCase {
    std::array<int, 3> srgb8{};
    std::array<double, 3> linear{};
    std::array<double, 3> oklab{};
    std::array<double, 3> oklch{};
};

struct FixedBand {
    std::string id;
    double center = 0.0;
};

struct ColorVectors {
    std::string comment;
    std::vector<OklabCase> oklab;
    std::vector<std::array<double, 2>> wheel;
    std::vector<FixedBand> fixed_bands;
};

const json::JsonRecordDesc& json_description(OklabCase*) {
    static constexpr json::JsonField fields[] = {
        json::json_field<&OklabCase::srgb8>("srgb8", json::FieldNeed::Required),
        json::json_field<&OklabCase::linear>("linear", json::FieldNeed::Required),
        json::json_field<&OklabCase::oklab>("oklab", json::FieldNeed::Required),
        json::json_field<&OklabCase::oklch>("oklch", json::FieldNeed::Required),
    };
    static constexpr json::JsonRecordDesc desc{"struct OklabCase", fields, 0, true};
    return desc;
}

const json::JsonRecordDesc& json_description(FixedBand*) {
    static constexpr json::JsonField fields[] = {
        json::json_field<&FixedBand::id>("id", json::FieldNeed::Required),
        json::json_field<&FixedBand::center>("center", json::FieldNeed::Required),
    };
    static constexpr json::JsonRecordDesc desc{"struct FixedBand", fields, 0, true};
    return desc;
}

const json::JsonRecordDesc& json_description(ColorVectors*) {
    static constexpr json::JsonField fields[] = {
        json::json_field<&ColorVectors::comment>("comment"),
        json::json_field<&ColorVectors::oklab>("oklab", json::FieldNeed::Required),
        json::json_field<&ColorVectors::wheel>("wheel", json::FieldNeed::Required),
        json::json_field<&ColorVectors::fixed_bands>("fixed_bands", json::FieldNeed::Required),
    };
    static constexpr json::JsonRecordDesc desc{"struct ColorVectors", fields, 0, true};
    return desc;
}

ColorVectors read_vectors() {
    std::ifstream in(TERVIX_TESTDATA_DIR "/color/color_vectors.json", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    auto vectors = json::parse_json_as<ColorVectors>(text.str());
    if (!vectors) ADD_FAILURE() << "tests/data/color/color_vectors.json: " << vectors.error().message;
    return vectors ? std::move(*vectors) : ColorVectors{};
}

TEST(ColorVectors, OklabOfEachColourMatchesThePages) {
    const ColorVectors v = read_vectors();
    ASSERT_GE(v.oklab.size(), 10u);
    for (const OklabCase& c : v.oklab) {
        SCOPED_TRACE(::testing::Message() << "sRGB " << c.srgb8[0] << " " << c.srgb8[1] << " " << c.srgb8[2]);
        const color::Lab lab = color::oklab_from_linear(static_cast<float>(c.linear[0]), static_cast<float>(c.linear[1]),
                                                        static_cast<float>(c.linear[2]));
        EXPECT_NEAR(lab.l, c.oklab[0], kTolerance);
        EXPECT_NEAR(lab.a, c.oklab[1], kTolerance);
        EXPECT_NEAR(lab.b, c.oklab[2], kTolerance);
        EXPECT_NEAR(std::hypot(lab.a, lab.b), c.oklch[1], kTolerance);
        const color::Rgb back = color::linear_from_oklab(static_cast<float>(c.oklab[0]), static_cast<float>(c.oklab[1]),
                                                         static_cast<float>(c.oklab[2]));
        EXPECT_NEAR(back.r, c.linear[0], 1e-4);
        EXPECT_NEAR(back.g, c.linear[1], 1e-4);
        EXPECT_NEAR(back.b, c.linear[2], 1e-4);
    }
}

TEST(ColorVectors, TheConsoleReadsTheFixedBandsAtThePagesCentres) {
    const ColorVectors v = read_vectors();
    ASSERT_EQ(v.fixed_bands.size(), 6u);
    for (const FixedBand& b : v.fixed_bands) {
        SCOPED_TRACE(b.id);
        const auto bands = read_console_bands(R"([{"id":")" + b.id + R"(","sat":-100}])");
        ASSERT_TRUE(bands.has_value()) << bands.error();
        ASSERT_EQ(bands->size(), 1u);
        EXPECT_NEAR((*bands)[0].center, b.center, 1e-4);
        EXPECT_EQ((*bands)[0].sat, -100.0f);
    }
}

}  // namespace
}  // namespace tervix::engine
