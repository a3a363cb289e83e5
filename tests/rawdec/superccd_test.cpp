// SuperCCD frames: the placement of the sample region on the diagonal grid for both layouts, the
// checks that stop the develop, and the upright turn's sizes, sampling and black corners.
#include "rawdec/superccd.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "rawdec/ahd.h"
#include "rawdec/demosaic.h"
#include "rawdec/develop.h"
#include "rawdec/develop_raw.h"

namespace tervix::rawdec {
namespace {

using Samples = std::vector<std::uint16_t>;

coding::SuperCcdLayout layout(std::uint64_t a, std::uint64_t b, std::uint8_t rotated,
                              std::uint64_t fw, std::uint64_t fh, std::uint64_t top = 0,
                              std::uint64_t left = 0) {
    coding::SuperCcdLayout l;
    l.diagonal_width = a;
    l.diagonal_height = b;
    l.rotated_layout = rotated;
    l.frame_width = fw;
    l.frame_height = fh;
    l.top = top;
    l.left = left;
    return l;
}

// The grid cell (row, column) of every region sample, numbered from 1 in region order.
std::vector<std::pair<std::uint64_t, std::uint64_t>> placed(const coding::SuperCcdLayout& l) {
    Samples frame(l.frame_width * l.frame_height, 0);
    const std::uint64_t rows = l.rotated_layout ? 2 * l.diagonal_height : l.diagonal_height;
    const std::uint64_t cols = l.rotated_layout ? l.diagonal_width : 2 * l.diagonal_width;
    std::uint16_t n = 1;
    for (std::uint64_t j = 0; j < rows; ++j) {
        for (std::uint64_t k = 0; k < cols; ++k)
            frame[(l.top + j) * l.frame_width + l.left + k] = n++;
    }
    const std::uint64_t dw = superccd_grid_width(l);
    Samples grid(dw * superccd_grid_height(l), 0);
    place_superccd_grid(frame, l, grid);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> at(n - 1);
    std::uint64_t filled = 0;
    for (std::uint64_t i = 0; i < grid.size(); ++i) {
        if (grid[i] != 0) {
            at[grid[i] - 1] = {i / dw, i % dw};
            ++filled;
        }
    }
    EXPECT_EQ(filled, at.size());
    return at;
}

using Cells = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

TEST(SuperCcdGrid, PlacesBothLayouts) {
    // A 3, B 2, layout 0: a 2 x 6 region on a 5 x 4 grid.
    EXPECT_EQ(placed(layout(3, 2, 0, 6, 2)), (Cells{{2, 0},
                                                    {2, 1},
                                                    {1, 1},
                                                    {1, 2},
                                                    {0, 2},
                                                    {0, 3},
                                                    {3, 1},
                                                    {3, 2},
                                                    {2, 2},
                                                    {2, 3},
                                                    {1, 3},
                                                    {1, 4}}));
    // A 2, B 2, layout 1: a 4 x 2 region on a 4 x 3 grid, from an offset region.
    EXPECT_EQ(placed(layout(2, 2, 1, 5, 6, 1, 2)),
              (Cells{{1, 0}, {0, 1}, {1, 1}, {0, 2}, {2, 1}, {1, 2}, {2, 2}, {1, 3}}));
}

TEST(SuperCcdGrid, ARegionPastTheFrameStopsTheDevelop) {
    Samples frame(12, 1);
    Samples grid(20, 0);
    EXPECT_NO_THROW(place_superccd_grid(frame, layout(3, 2, 0, 6, 2), grid));
    EXPECT_THROW(place_superccd_grid(frame, layout(3, 2, 0, 6, 2, 1, 0), grid), DevelopStop);
    EXPECT_THROW(place_superccd_grid(frame, layout(3, 2, 0, 6, 2, 0, 1), grid), DevelopStop);
    EXPECT_THROW(place_superccd_grid(Samples(11, 1), layout(3, 2, 0, 6, 2), grid), DevelopStop);
    Samples short_grid(19, 0);
    EXPECT_THROW(place_superccd_grid(frame, layout(3, 2, 0, 6, 2), short_grid), DevelopStop);
}

TEST(SuperCcdTurn, SizesSamplingAndBlackCorners) {
    // A 3, B 2: 2 x 2 pixels; pixel (0, 0) is cell (2, 0); pixel (0, 1) mixes cells (1, 0),
    // (1, 1), (2, 0) and (2, 1).
    const auto l = layout(3, 2, 0, 6, 2);
    Samples rgb(5 * 4 * 3, 0);
    for (std::uint64_t i = 0; i < 20; ++i) {
        rgb[i * 3] = static_cast<std::uint16_t>(1000 * (i + 1));
        rgb[i * 3 + 1] = 7;
        rgb[i * 3 + 2] = 65535;
    }
    const UprightImage up = superccd_to_square(rgb, l);
    EXPECT_EQ(up.wide, 2u);
    EXPECT_EQ(up.high, 2u);
    const auto cell = [&](std::uint64_t r, std::uint64_t c) { return 1000.0f * (r * 5 + c + 1); };
    EXPECT_EQ(up.samples[0], static_cast<std::uint16_t>(cell(2, 0)));
    EXPECT_EQ(up.samples[1], 7);
    EXPECT_EQ(up.samples[2], 65535);
    const float r = static_cast<float>(-0.7071067811865476 + 2.0);
    const float c = static_cast<float>(0.7071067811865476);
    const float fr = r - 1.0f;
    const float fc = c;
    const float mix = (cell(2, 1) * fc + cell(2, 0) * (1 - fc)) * fr +
                      (cell(1, 0) * (1 - fc) + cell(1, 1) * fc) * (1 - fr);
    EXPECT_EQ(up.samples[3], static_cast<std::uint16_t>(mix));
    // Near the far corner the four cells leave the grid: black.
    const auto big = layout(1000, 1000, 0, 2000, 1000);
    Samples ones(superccd_grid_width(big) * superccd_grid_height(big) * 3, 1);
    const std::uint64_t wide = static_cast<std::uint64_t>(999 / 0.7071067811865476);
    Samples row(wide * 3, 9);
    superccd_square_row(ones, big, 1413, row);
    EXPECT_EQ(row[0], 0);
    EXPECT_EQ(row[wide * 3 / 2], 1);
    // A = 1 makes the image 0 wide: the develop stops.
    EXPECT_THROW(superccd_to_square(Samples(2 * 1 * 3, 0), layout(1, 1, 0, 2, 1)), DevelopStop);
    EXPECT_THROW(superccd_to_square(Samples(10), l), DevelopStop);
}

// A 16 x 16 diagonal frame developed in blend mode, with the identity matrix and no gains: the
// upright image is the turn of the grid as the demosaic stored it (blended once), not blended
// again after the turn.
TEST(SuperCcdDevelop, TheUprightImageIsNotBlendedAgain) {
    PreparedRaw p;
    const auto l = layout(16, 16, 0, 32, 16);
    p.frame.coding = coding::SuperCcd{l};
    p.crop_width = superccd_grid_width(l);
    p.crop_height = superccd_grid_height(l);
    p.bayer_colors = 0x02010100;  // R G / G B
    p.camera_to_output = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const std::uint64_t w = p.crop_width;
    const std::uint64_t h = p.crop_height;
    // A bright reddish scene above the clip level: its blended pixels keep some colour and a
    // channel above the clip, which a second blend would take away.
    Samples m(w * h);
    for (std::uint64_t r = 0; r < h; ++r) {
        for (std::uint64_t c = 0; c < w; ++c) {
            const std::uint64_t colour = (r % 2) * 2 + c % 2;
            m[r * w + c] = colour == 0 ? 60000 : colour == 3 ? 10000 : 40000;
        }
    }
    DevelopLevels levels;
    levels.highlight_mode = 2;
    levels.clip_level = 30000;
    const auto developed = demosaic_frame(m, p, levels, nullptr);
    ASSERT_TRUE(developed) << developed.error().message();

    Samples grid(w * h * 3, 0);
    const SuperCcdStore store{grid, 2, 30000};
    ASSERT_TRUE(demosaic_superccd(nullptr, MosaicView{m, w, h, {0, 1, 1, 2}},
                                  build_ahd_lab_tables(p.camera_to_output), store));
    const UprightImage upright = superccd_to_square(grid, l);
    ASSERT_EQ(developed->width, upright.wide);
    ASSERT_EQ(developed->height, upright.high);
    const Samples got(developed->samples.data(),
                      developed->samples.data() + developed->samples.size());
    EXPECT_EQ(got, upright.samples);
    // The scene does reach the blend: some upright pixel keeps a channel above the clip.
    EXPECT_TRUE(std::ranges::any_of(upright.samples, [](std::uint16_t v) { return v > 30000; }));
}

}  // namespace
}  // namespace tervix::rawdec
