// Curves render as drawn: the shared vectors of tests/data/curves/vectors.json (written by the
// pages' curve tests) hold channel curves as the curve editor stores them and point-list curves
// with their values at sample inputs. The curves operation's models (build_curve_model) and the
// point-list evaluator (curve_value_at) must give the same values as the pages draw.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/json_record.h"
#include "engine/params/curves.h"
#include "engine/tone_curve.h"

namespace tervix::engine {
namespace {

// float32 arithmetic here against float64 in the pages.
constexpr float kTolerance = 2e-4f;

// Each entry of samples pairs an x with the value expected there: s[0] is the input and s[1] the
// result. Tangents and handles stay empty when the JSON leaves them out, and are passed on to
// build_curve_model in that state.
struct EditorCase {
    std::string name;
    std::string interp;
    PointList points;
    std::optional<SlopeList> tangents;
    std::optional<HandleList> handles;
    PointList samples;
};

// A case without a period is an ordinary open curve, and its sample inputs are used unchanged.
struct KnotCase {
    std::string name;
    std::vector<EqPoint> points;
    std::optional<float> period;
    PointList samples;
};

struct CurveVectors {
    std::string comment;
    std::vector<EditorCase> editor;
    std::vector<KnotCase> knots;
};

// The pointer parameter has no name and is never read; its type alone selects the overload for the
// record being parsed.
const json::JsonRecordDesc& json_description(EditorCase*) {
    static constexpr json::JsonField fields[] = {
        json::json_field<&EditorCase::name>("name", json::FieldNeed::Required),
        json::json_field<&EditorCase::interp>("interp", json::FieldNeed::Required),
        json::json_field<&EditorCase::points>("points", json::FieldNeed::Required),
        json::json_field<&EditorCase::tangents>("tangents"),
        json::json_field<&EditorCase::handles>("handles"),
        json::json_field<&EditorCase::samples>("samples", json::FieldNeed::Required),
    };
    static constexpr json::JsonRecordDesc desc{"struct EditorCase", fields, 0, true};
    return desc;
}

const json::JsonRecordDesc& json_description(KnotCase*) {
    static constexpr json::JsonField fields[] = {
        json::json_field<&KnotCase::name>("name", json::FieldNeed::Required),
        json::json_field<&KnotCase::points>("points", json::FieldNeed::Required),
        json::json_field<&KnotCase::period>("period"),
        json::json_field<&KnotCase::samples>("samples", json::FieldNeed::Required),
    };
    static constexpr json::JsonRecordDesc desc{"struct KnotCase", fields, 0, true};
    return desc;
}

const json::JsonRecordDesc& json_description(CurveVectors*) {
    static constexpr json::JsonField fields[] = {
        json::json_field<&CurveVectors::comment>("comment"),
        json::json_field<&CurveVectors::editor>("editor", json::FieldNeed::Required),
        json::json_field<&CurveVectors::knots>("knots", json::FieldNeed::Required),
    };
    static constexpr json::JsonRecordDesc desc{"struct CurveVectors", fields, 0, true};
    return desc;
}

// A parse failure is recorded without stopping the test, and the caller gets empty lists, so its
// loop then runs zero times.
CurveVectors read_vectors() {
    std::ifstream in(TERVIX_TESTDATA_DIR "/curves/vectors.json", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    auto vectors = json::parse_json_as<CurveVectors>(text.str());
    if (!vectors) ADD_FAILURE() << "tests/data/curves/vectors.json: " << vectors.error().message;
    return vectors ? std::move(*vectors) : CurveVectors{};
}

// The knots of a point list; a periodic curve gets its points shifted by one period each way.
std::vector<BezierKnot> knots_of(const KnotCase& c) {
    std::vector<EqPoint> points;
    if (c.period) {
        // The shifts run from low to high, so ascending points that span less than one period stay
        // ascending across all three copies. With period 360, a point at 350 yields -10, 350 and
        // 710, which gives the curve neighbours on both sides of the seam.
        for (const float shift : {-*c.period, 0.0f, *c.period})
            for (EqPoint p : c.points) {
                p.x += shift;
                points.push_back(p);
            }
    } else {
        points = c.points;
    }
    return knots_from_eq_points(points);
}

// Brings x into [0, period) for a positive period. fmod keeps the sign of x, so one call is not
// enough: with period 360, -30 stays -30, becomes 330 after the addition, and the outer fmod
// leaves it there. An input of 360 ends at 0.
float wrapped(float x, std::optional<float> period) {
    if (!period) return x;
    return std::fmod(std::fmod(x, *period) + *period, *period);
}

// The minimum counts keep the two tests below from passing on empty or shortened lists.
TEST(CurveVectors, TheFileHoldsBothKindsOfCurve) {
    const CurveVectors v = read_vectors();
    EXPECT_GE(v.editor.size(), 10u);
    EXPECT_GE(v.knots.size(), 5u);
}

TEST(CurveVectors, ChannelCurvesRenderAsTheEditorDrawsThem) {
    // The loop keeps the temporary returned by read_vectors alive, and each case is copied so that
    // its lists can be moved into the model.
    for (EditorCase c : read_vectors().editor) {
        SCOPED_TRACE(c.name);
        const PointList samples = c.samples;
        // An interp other than "tangent" or "smooth" sets both flags to false.
        const auto model =
            build_curve_model(c.interp == "tangent", c.interp == "smooth", std::move(c.points),
                              std::move(c.tangents), std::move(c.handles));
        ASSERT_TRUE(model.has_value());
        for (const PointF& s : samples) {
            // The model's value is limited to 0..1 before comparison; the point-list test below
            // compares unclamped values.
            const float value = std::clamp(curve_model_value(*model, s[0]), 0.0f, 1.0f);
            EXPECT_NEAR(value, s[1], kTolerance) << "at x " << s[0];
        }
    }
}

TEST(CurveVectors, PointListCurvesEvaluateAsThePagesDo) {
    for (const KnotCase& c : read_vectors().knots) {
        SCOPED_TRACE(c.name);
        const std::vector<BezierKnot> knots = knots_of(c);
        for (const PointF& s : c.samples) {
            const float value = curve_value_at(knots, wrapped(s[0], c.period));
            // The tolerance grows with expected values above 1 in size: 50 allows 0.01, while 0.5
            // keeps the plain 2e-4.
            EXPECT_NEAR(value, s[1], kTolerance * std::fmax(1.0f, std::fabs(s[1])))
                << "at x " << s[0];
        }
    }
}

}  // namespace
}  // namespace tervix::engine
