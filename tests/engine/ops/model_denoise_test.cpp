// The model raster blend of the denoise operation, with the raster's rows matched to the band
// being evaluated.
#include <gtest/gtest.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "../banded_fixtures.h"
#include "denoise_test_util.h"
#include "engine/banded.h"
#include "engine/executor.h"
#include "engine/ops/color_math.h"
#include "engine/ops/denoise.h"
#include "ops_test_util.h"
#include "tone_test_util.h"

namespace tervix::engine::test {
namespace {

// The display-encoded raster of a picture: every channel encoded, alpha 1.
SharedImage encoded_of(const RgbaImage& img) {
    RgbaImage r = RgbaImage::create(img.width, img.height);
    for (std::uint64_t i = 0; i < img.data.size(); ++i)
        r.data[i] = i % 4 == 3 ? 1.0f : color::encode(std::max(img.data[i], 0.0f));
    return image_of(std::move(r));
}

TEST(ModelDenoise, FullLuminanceAndChromaWithoutDetailGiveTheRastersColours) {
    RgbaImage pic = textured_picture(20, 14)->clone();
    pic.set_pixel(5, 5, {1.2f, 0.3f, 0.2f, 0.7f});  // a channel at 1 or more passes through
    const SharedImage in = image_of(std::move(pic));
    RgbaImage model = textured_picture(20, 14, 9)->clone();
    for (std::uint64_t i = 0; i < model.data.size(); ++i)
        model.data[i] = std::clamp(model.data[i] * 0.8f, 0.0f, 1.0f);
    model.set_pixel(7, 2, {std::numeric_limits<float>::infinity(), 0.5f, 0.5f, 1});
    const SharedImage raster = image_of(model.clone());
    const SharedImage out =
        run_image(bare_node("tervix.model_denoise",
                            {{"luminance", num(100)}, {"chroma", num(100)}, {"detail", num(0)}}),
                  with_raster(in, image_value(raster)));
    for (std::uint64_t y = 0; y < 14; ++y)
        for (std::uint64_t x = 0; x < 20; ++x) {
            const RgbaPixel got = out->pixel(x, y);
            const RgbaPixel src = in->pixel(x, y);
            EXPECT_EQ(got[3], src[3]);
            if ((x == 5 && y == 5) || (x == 7 && y == 2)) {
                EXPECT_EQ(got, src) << x << "," << y;
                continue;
            }
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(got[k], color::decode(model.pixel(x, y)[k]), 2e-6f)
                    << x << "," << y << " channel " << k;
        }
}

// Detail 1: where the raster's luma changes by 0.08 or more between neighbours the input's luma
// stays; where it changes by 0.01 or less it moves all the way to the raster's. Luminance 0 keeps
// the encoded luma and changes only colour.
TEST(ModelDenoise, DetailKeepsLumaAtRasterEdgesAndChromaAloneKeepsLuma) {
    const SharedImage in = solid(10, 4, {0.2f, 0.25f, 0.3f, 1});
    RgbaImage r = RgbaImage::filled(10, 4, {0.4f, 0.4f, 0.4f, 1});
    for (std::uint64_t y = 0; y < 4; ++y)
        for (std::uint64_t x = 5; x < 10; ++x) r.set_pixel(x, y, {0.5f, 0.5f, 0.5f, 1});
    const SharedImage raster = image_of(std::move(r));
    const auto encoded_luma = [](RgbaPixel p) {
        return color::luma(color::encode(p[0]), color::encode(p[1]), color::encode(p[2]));
    };
    const float y_in = encoded_luma(in->pixel(0, 0));
    const SharedImage out =
        run_image(bare_node("tervix.model_denoise",
                            {{"luminance", num(100)}, {"chroma", num(0)}, {"detail", num(100)}}),
                  with_raster(in, image_value(raster)));
    EXPECT_NEAR(encoded_luma(out->pixel(4, 1)), y_in, 1e-5f);  // next to the step of 0.1
    EXPECT_NEAR(encoded_luma(out->pixel(1, 1)), 0.4f, 1e-5f);  // inside the flat left half
    EXPECT_NEAR(encoded_luma(out->pixel(8, 2)), 0.5f, 1e-5f);

    const SharedImage tinted = solid(10, 4, {0.6f, 0.2f, 0.1f, 1});
    const SharedImage colour_only =
        run_image(bare_node("tervix.model_denoise", {{"luminance", num(0)}, {"chroma", num(100)}}),
                  with_raster(in, image_value(tinted)));
    const RgbaPixel got = colour_only->pixel(2, 2);
    EXPECT_NEAR(encoded_luma(got), y_in, 1e-5f);
    EXPECT_GT(got[0], got[1]);  // the raster's red cast
}

TEST(ResampleRasterRows, HalfPixelCentresAndBandsOfTheFrame) {
    RgbaImage src = RgbaImage::create(2, 2);
    src.set_pixel(0, 0, {0, 0, 0, 0});
    src.set_pixel(1, 0, {1, 1, 1, 1});
    src.set_pixel(0, 1, {2, 2, 2, 2});
    src.set_pixel(1, 1, {3, 3, 3, 3});
    const RgbaImage full = resample_raster_rows(src, 4, 4, 0, 4);
    // Columns sample at -0.25 (clamped), 0.25, 0.75, 1.25 (clamped); rows likewise.
    const float want_row0[] = {0.0f, 0.25f, 0.75f, 1.0f};
    const float want_col0[] = {0.0f, 0.5f, 1.5f, 2.0f};
    for (std::uint64_t i = 0; i < 4; ++i) {
        EXPECT_FLOAT_EQ(full.pixel(i, 0)[0], want_row0[i]);
        EXPECT_FLOAT_EQ(full.pixel(0, i)[3], want_col0[i]);  // alpha too
    }
    const RgbaImage band = resample_raster_rows(src, 4, 4, 1, 2);
    ASSERT_EQ(band.height, 2u);
    for (std::uint64_t i = 0; i < band.data.size(); ++i) EXPECT_EQ(band.data[i], full.data[16 + i]);
}

// A planted raster of the frame's size and of other sizes: every band sees exactly its rows of
// the whole-frame raster, on one thread and on eight.
TEST(ModelDenoise, BandedEqualsFullFrameWithAPlantedRaster) {
    constexpr std::uint64_t kW = 150, kH = 117;
    const std::pair<std::uint64_t, std::uint64_t> sizes[] = {{kW, kH}, {61, 43}, {300, 250}};
    for (int threads : {1, 8}) {
        tbb::task_arena arena(threads);
        arena.execute([&] {
            for (const auto& [rw, rh] : sizes) {
                SCOPED_TRACE(std::to_string(rw) + " x " + std::to_string(rh) + " on " +
                             std::to_string(threads));
                graph::Graph g;
                add_after(g, node_of("tervix.image_source", "src"), "");
                add_after(g,
                          node_of("tervix.model_denoise", "op",
                                  params_of({{"luminance", 70}, {"chroma", 40}, {"detail", 60}})),
                          "src");
                SourceTable sources;
                sources["src"] = RegisteredSource{synthetic_image(kW, kH), 1, false};
                sources["op"] = RegisteredSource{encoded_of(*synthetic_image(rw, rh)), 2, false};
                Executor ex;
                auto full = render_graph(ex, g, "op", sources);
                ASSERT_TRUE(full) << full.error().message();
                for (std::uint64_t rows : {1u, 7u, 33u}) {
                    BandCollector collector;
                    const std::vector<std::string> outputs{"op"};
                    auto report = render_banded(g, outputs, sources, rows, collector.sink());
                    ASSERT_TRUE(report) << report.error().message();
                    EXPECT_TRUE(same_pixels(full->value, collector.value(0)))
                        << "bands of " << rows;
                }
            }
        });
    }
}

}  // namespace
}  // namespace tervix::engine::test
