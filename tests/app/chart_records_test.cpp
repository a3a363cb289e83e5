// The calibration answer of chart_calibrate as the colour checker keeps it in its node: every key
// present in its order, a flat matrix, null for a missing or non-finite number and remark.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "app/lib/presets/chart_calibrate.h"

namespace tervix::app {
namespace {

// Writes one filled CalibrationResult and compares the whole text, so key order, number form and
// nulls are all fixed at once. Fields the test leaves unset show their defaults, such as the
// identity matrix and a null camera. Then two fields change and just their places in a second text
// are checked.
TEST(RecordReaders, CalibrationAnswerWritesEveryKeyWithNulls) {
    CalibrationResult result;
    result.fit.temperature = 5200.0;
    // JSON has no infinity, so the pair for patch 7 must come out as [7,null] and keep its index.
    result.fit.residuals = {{3, 2.5}, {7, std::numeric_limits<double>::infinity()}};
    result.fit.mean_de = 1.25;
    result.fit.illuminant = "daylight";
    result.fit.flagged = {7};
    result.fit.fitted = 2;
    result.fit.note = "good fit";
    engine::ResidualRecord first;
    first.index = 3;
    first.name = "Dark Skin";
    first.before = {0.5f, 0.25f, 1.0f};
    // A float prints with its own short digits: widened to double first, 0.46135613f would show a
    // longer tail.
    first.after = {0.46135613f, 0.0f, 1.0f};
    first.de = 2.5;
    engine::ResidualRecord second;
    // This record leaves de unset, and the expected text has null there rather than 0.0.
    second.index = 7;
    second.name = "White";
    second.flag = "clip";
    result.patches = {first, second};
    EXPECT_EQ(write_calibration(result),
              R"({"fit":{"temperature":5200.0,"tint":0.0,"exposure":0.0,)"
              R"("matrix":[1.0,0.0,0.0,0.0,1.0,0.0,0.0,0.0,1.0],"matrix_is_identity":true,)"
              R"("wb_in_matrix":false,"residuals":[[3,2.5],[7,null]],"mean_de":1.25,)"
              R"("illuminant":"daylight","flagged":[7],"fitted":2,"note":"good fit"},)"
              R"("patches":[{"index":3,"name":"Dark Skin","before":[0.5,0.25,1.0],)"
              R"("after":[0.46135613,0.0,1.0],"de":2.5,"flag":null},)"
              R"({"index":7,"name":"White","before":[0.0,0.0,0.0],"after":[0.0,0.0,0.0],)"
              R"("de":null,"flag":"clip"}],"camera":null})");
    result.fit.mean_de = std::numeric_limits<double>::quiet_NaN();
    result.camera = "Model X";
    const std::string text = write_calibration(result);
    EXPECT_NE(text.find(R"("mean_de":null,)"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with(R"("camera":"Model X"})")) << text;
}

}  // namespace
}  // namespace tervix::app
