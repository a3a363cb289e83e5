// The noise estimate through the real program: the flower photograph with two levels of Gaussian
// noise added by vips.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "io/input_support.h"
#include "io/output_support.h"
#include "probes_e2e_fixture.h"

namespace {

using namespace probes_e2e;
namespace io_test = tervix::io::test;

TEST(ProbesEndToEnd, NoiseEstimateFollowsTheAddedNoise) {
    // The program is started only further down, once both noisy photographs are in its folder.
    Program program(false);
    // The flower photograph with two levels of Gaussian noise added by vips.
    const fs::path flower = program.dir / "flower.png";
    // The exclamation mark forces exactly 1500 x 1000 whatever the aspect ratio, matching the size
    // of the noise pictures added below.
    ASSERT_EQ(io_test::run_tool({"convert", (io_test::kJxlTestdata / "flower/flower.png").string(),
                                 "-resize", "1500x1000!", flower.string()})
                  .exit_code,
              0);
    std::vector<std::string> noisy_ids;
    for (const int sigma : {2, 8}) {
        const fs::path noise = program.dir / fmt::format("noise{}.v", sigma);
        const fs::path sum = program.dir / fmt::format("sum{}.v", sigma);
        const fs::path out = program.photos / fmt::format("flower_noise{}.jpg", sigma);
        // The noise has mean 0, so it does not shift the overall brightness. The sum can leave the
        // range 0 to 255, and the cast to uchar clips it before the JPEG is written.
        for (const auto& step : std::vector<std::vector<std::string>>{
                 {"vips", "gaussnoise", noise.string(), "1500", "1000", "--sigma",
                  std::to_string(sigma), "--mean", "0"},
                 {"vips", "add", flower.string(), noise.string(), sum.string()},
                 {"vips", "cast", sum.string(), out.string() + "[Q=95]", "uchar"}}) {
            const auto ran = io_test::run_tool(step);
            // Each step reads the file written by the one before, so a failure has to end the
            // test.
            ASSERT_EQ(ran.exit_code, 0) << ran.output;
        }
        noisy_ids.push_back(image_key(out));
    }
    ASSERT_TRUE(program.start());

    // ---- the noise estimate ----
    const auto noise = [&](const std::string& id) {
        return program.ask("estimate_noise", {{"graph", exposure_graph(2)}, {"imageId", id}});
    };
    // The ids were pushed in loop order: index 0 has sigma 2, index 1 sigma 8.
    const json low = noise(noisy_ids[0]);
    const json high = noise(noisy_ids[1]);
    ASSERT_TRUE(low.is_object() && high.is_object()) << low << high;
    // Only the order of the estimates is checked, not their closeness to 2 and 8.
    EXPECT_GT(high["luma_sigma"].get<double>(), low["luma_sigma"].get<double>());
    EXPECT_GT(low["luma_sigma"].get<double>(), 0.0);

    test::quit_program(program.running);
}

}  // namespace
