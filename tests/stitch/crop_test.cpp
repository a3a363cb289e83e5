#include "stitch/crop.h"

#include <gtest/gtest.h>

#include <functional>

namespace tervix::stitch {
namespace {

engine::RgbaImage alpha_image(std::uint64_t w, std::uint64_t h,
                              const std::function<float(std::uint64_t, std::uint64_t)>& alpha) {
    engine::RgbaImage img = engine::RgbaImage::create(w, h);
    for (std::uint64_t y = 0; y < h; ++y)
        for (std::uint64_t x = 0; x < w; ++x) img.data[(y * w + x) * 4 + 3] = alpha(x, y);
    return img;
}

TEST(AutoCrop, Table) {
    struct Case {
        const char* name;
        std::uint64_t w, h;
        std::function<float(std::uint64_t, std::uint64_t)> alpha;
        AutoCrop want;
    };
    const Case cases[] = {
        {"covered everywhere", 64, 32, [](auto, auto) { return 1.0f; }, {1, 0, 0, 1, 1}},
        {"ragged ends",
         3000,
         1000,
         [](std::uint64_t x, auto) { return x < 30 || x >= 2970 ? 0.0f : 1.0f; },
         {1, 33.0f / 3000, 0, (2967.0f - 33.0f) / 3000, 1}},
        {"half counts as covered", 8, 4, [](auto, auto) { return 0.5f; }, {1, 0, 0, 1, 1}},
        {"just under half does not", 8, 4, [](auto, auto) { return 0.49f; }, {}},
        // Rows 0..3 clean in columns 0..3, rows 4..7 clean in columns 4..7, both 4 x 4: the
        // upper one wins; its right and bottom sides move in.
        {"equal areas",
         8,
         8,
         [](std::uint64_t x, std::uint64_t y) { return (y < 4) == (x < 4) ? 1.0f : 0.0f; },
         {1, 0, 0, 3.0f / 8, 3.0f / 8}},
        {"one clean cell",
         5,
         5,
         [](std::uint64_t x, std::uint64_t y) { return x == 2 && y == 2 ? 1.0f : 0.0f; },
         {}},
        {"empty", 0, 0, [](auto, auto) { return 1.0f; }, {}},
    };
    for (const Case& c : cases) {
        const AutoCrop got = auto_crop_panorama(alpha_image(c.w, c.h, c.alpha));
        EXPECT_EQ(got.found, c.want.found) << c.name;
        if (got.found == 0 || c.want.found == 0) continue;
        EXPECT_FLOAT_EQ(got.left, c.want.left) << c.name;
        EXPECT_FLOAT_EQ(got.top, c.want.top) << c.name;
        EXPECT_FLOAT_EQ(got.width, c.want.width) << c.name;
        EXPECT_FLOAT_EQ(got.height, c.want.height) << c.name;
    }
}

TEST(CoverageGrid, CellsOfTheLongerSide) {
    const CoverageGrid g = crop_coverage_grid(
        alpha_image(3000, 1000, [](std::uint64_t x, auto) { return x == 2999 ? 0.0f : 1.0f; }));
    EXPECT_EQ(g.cell_side, 3u);
    EXPECT_EQ(g.columns, 1000u);
    EXPECT_EQ(g.rows, 334u);
    EXPECT_EQ(g.cells[999], 0);
    EXPECT_EQ(g.cells[998], 1);
    EXPECT_EQ(g.cells[333 * 1000 + 999], 0);
}

}  // namespace
}  // namespace tervix::stitch
