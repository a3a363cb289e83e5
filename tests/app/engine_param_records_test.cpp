// Parameter texts the back end writes into nodes and the engine reads back later: the bright
// spots of the flare node and the lens warp of a DNG file. What is written must read back as the
// same record through the engine's own reader.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "app/lib/preview/lens_profile.h"
#include "app/lib/vision/flare_commands.h"
#include "engine/params/dng_warp.h"
#include "engine/params/flare.h"

namespace tervix::app {
namespace {

TEST(RecordReaders, DngWarpWrittenFromTheFileReadsBackThroughTheLensCorrection) {
    struct Case {
        std::vector<io::WarpPlane> planes;
        std::string json;
    };
    const Case cases[] = {
        {{{1.0, 0.01, 0.0, 0.0, 0.0, 0.0}},
         R"({"cx":0.5,"cy":0.5,"planes":[[1.0,0.01,0.0,0.0,0.0,0.0]]})"},
        {{{1.0, -0.02, 0.0, 0.0, 0.0, 0.0},
          {0.99, -0.015, 0.001, 0.0, 1e-05, -2e-05},
          {1.01, -0.03, 0.0, 0.0, 0.0, 0.0}},
         R"({"cx":0.5,"cy":0.5,"planes":[[1.0,-0.02,0.0,0.0,0.0,0.0],)"
         R"([0.99,-0.015,0.001,0.0,0.00001,-0.00002],[1.01,-0.03,0.0,0.0,0.0,0.0]]})"},
    };
    for (const Case& c : cases) {
        io::WarpRectilinear warp;
        warp.planes = c.planes;
        const std::string text = dng_warp_json(warp);
        EXPECT_EQ(text, c.json);
        const auto read = engine::usable_dng_warp(text);
        ASSERT_TRUE(read) << text;
        EXPECT_EQ(read->cx, 0.5);
        ASSERT_EQ(read->planes.size(), c.planes.size());
        for (std::size_t i = 0; i < c.planes.size(); ++i) {
            const io::WarpPlane& p = c.planes[i];
            EXPECT_EQ(read->planes[i],
                      (engine::WarpPlane{p.kr0, p.kr1, p.kr2, p.kr3, p.kt0, p.kt1}));
        }
    }
    // A coefficient that is not finite is written null, which the lens correction does not use.
    const engine::DngWarp odd{
        0.5, std::numeric_limits<double>::infinity(), {{1.0, 0.0, 0.0, 0.0, 0.0, 0.0}}};
    EXPECT_EQ(engine::dng_warp_json(odd),
              R"({"cx":0.5,"cy":null,"planes":[[1.0,0.0,0.0,0.0,0.0,0.0]]})");
    EXPECT_FALSE(engine::usable_dng_warp(engine::dng_warp_json(odd)));
}

TEST(RecordReaders, BrightSpotsWrittenForTheFlareNodeReadBack) {
    EXPECT_EQ(bright_spots_json({}), "[]");
    const std::vector<engine::BrightSpot> spots = {{0.5f, 0.25f, 1.0f, {1.0f, 0.5f, 0.0f}, 0.1f},
                                                   {1.0f, 0.0f, 3.0f, {0.2f, 0.3f, 0.4f}, 0.0f}};
    const std::string text = bright_spots_json(spots);
    EXPECT_EQ(text, R"([{"x":0.5,"y":0.25,"strength":1.0,"color":[1.0,0.5,0.0],"size":0.1},)"
                    R"({"x":1.0,"y":0.0,"strength":3.0,"color":[0.2,0.3,0.4],"size":0.0}])");
    const auto read = engine::parse_bright_spots_json(text);
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(*read, spots);
}

}  // namespace
}  // namespace tervix::app
