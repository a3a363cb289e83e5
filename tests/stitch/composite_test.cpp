// The composite on frames cut from the test photograph with their true cameras: the panorama
// against the photograph itself, the stages' progress and cancel points, the memory refusal.
#include "stitch/composite.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "pano_frames.h"
#include "stitch/canvas.h"
#include "stitch/crop.h"
#include "stitch/warp.h"

namespace tervix::stitch {
namespace {

using testing::FrameView;

constexpr double kFocal = 750;  // 400 x 500 frames cut from the photograph at long side 1008

const testing::PinholeSource& source() {
    static const testing::PinholeSource s = testing::load_source(1008);
    return s;
}

struct Scene {
    std::vector<engine::RgbaImage> frames;
    std::vector<WarpRecord> records;
};

Scene row_of_three() {
    const std::vector<FrameView> views = {
        {-10, 1.5, -1.5, 0.85}, {0, 0, 0, 1.0}, {10, -1.5, 1.5, 1.2}};
    Scene s;
    for (const FrameView& v : views)
        s.frames.push_back(testing::render_frame(source(), 400, 500, kFocal, v));
    for (std::size_t i = 0; i < views.size(); ++i) {
        WarpRecord r;
        r.frame = &s.frames[i];
        r.focal = kFocal;
        r.rotation = testing::view_rotation(views[i]);
        s.records.push_back(r);
    }
    return s;
}

CompositeSettings settings(Surface surface, std::uint64_t bands, bool gains) {
    return CompositeSettings{8000, bands, surface, gains, true};
}

// The photograph seen along canvas pixel (x, y), or nothing outside it.
std::optional<std::array<float, 3>> truth_at(const Canvas& canvas, std::uint64_t x,
                                             std::uint64_t y) {
    const auto [u, v] = canvas_pixel_surface(canvas, x, y);
    const Vec3 d = turn_to_world(surface_to_direction(canvas.projection.surface, u, v),
                                 canvas.projection.turn);
    if (d[2] <= 1e-9) return std::nullopt;
    const engine::RgbaImage& src = source().picture;
    const double sx = source().focal * d[0] / d[2] + static_cast<double>(src.width) / 2;
    const double sy = source().focal * d[1] / d[2] + static_cast<double>(src.height) / 2;
    if (!(sx >= 0 && sy >= 0 && sx < static_cast<double>(src.width) - 1 &&
          sy < static_cast<double>(src.height) - 1))
        return std::nullopt;
    const auto x0 = static_cast<std::uint64_t>(sx);
    const auto y0 = static_cast<std::uint64_t>(sy);
    const float fx = static_cast<float>(sx - static_cast<double>(x0));
    const float fy = static_cast<float>(sy - static_cast<double>(y0));
    std::array<float, 3> out{};
    for (int c = 0; c < 3; ++c) {
        const float top = src.pixel(x0, y0)[c] * (1 - fx) + src.pixel(x0 + 1, y0)[c] * fx;
        const float bottom =
            src.pixel(x0, y0 + 1)[c] * (1 - fx) + src.pixel(x0 + 1, y0 + 1)[c] * fx;
        out[c] = top * (1 - fy) + bottom * fy;
    }
    return out;
}

// PSNR (peak 1) of the panorama against the photograph over the covered pixels, after one fitted
// gain.
double psnr_against_truth(const engine::RgbaImage& pano, const Canvas& canvas) {
    double tt = 0, tp = 0;
    std::vector<std::pair<std::array<float, 3>, std::array<float, 3>>> pairs;
    for (std::uint64_t y = 0; y < pano.height; ++y)
        for (std::uint64_t x = 0; x < pano.width; ++x) {
            const auto p = pano.pixel(x, y);
            if (p[3] != 1.0f) continue;
            const auto t = truth_at(canvas, x, y);
            if (!t) continue;
            pairs.push_back({*t, {p[0], p[1], p[2]}});
            for (int c = 0; c < 3; ++c) {
                tt += static_cast<double>((*t)[c]) * (*t)[c];
                tp += static_cast<double>((*t)[c]) * p[c];
            }
        }
    const double gain = tp / tt;
    double se = 0;
    for (const auto& [t, p] : pairs)
        for (int c = 0; c < 3; ++c) {
            const double e = std::clamp(gain * t[c], 0.0, 1.0) - std::clamp<double>(p[c], 0.0, 1.0);
            se += e * e;
        }
    return 10 * std::log10(1.0 / (se / static_cast<double>(3 * pairs.size())));
}

TEST(CompositePanorama, TrueCamerasRebuildThePhotograph) {
    const Scene scene = row_of_three();
    for (Surface surface : {Surface::Planar, Surface::Cylindrical}) {
        CompositeReport report;
        const auto pano =
            composite_panorama(scene.records, settings(surface, 4, true), {}, {}, &report);
        ASSERT_TRUE(pano);
        const auto canvas = plan_canvas(scene.records, surface, 8000);
        ASSERT_TRUE(canvas);
        ASSERT_EQ(pano->width, canvas->width);
        ASSERT_EQ(pano->height, canvas->height);
        EXPECT_EQ(report.canvas_width, canvas->width);
        // On the cylinder: three frames about 30 degrees wide, 20 degrees between the outer ones.
        if (surface == Surface::Cylindrical) {
            EXPECT_NEAR(static_cast<double>(pano->width),
                        750 * (2 * std::atan(200.0 / 750) + 0.349), 25);
        }
        // The gains even out 0.85, 1 and 1.2.
        ASSERT_EQ(report.gains.size(), 3u);
        EXPECT_NEAR(report.gains[0] * 0.85 / (report.gains[2] * 1.2), 1.0, 0.03);
        EXPECT_NEAR(report.gains[1] / (report.gains[2] * 1.2), 1.0, 0.03);
        const double psnr = psnr_against_truth(*pano, *canvas);
        EXPECT_GT(psnr, 33.0) << static_cast<int>(surface);
        // Alpha is 1 where a frame covers the canvas and 0 elsewhere; the frames' turned edges
        // leave some of it uncovered, which the crop leaves out.
        std::uint64_t clear = 0;
        for (std::uint64_t i = 0; i < pano->width * pano->height; ++i) {
            const float a = pano->data[i * 4 + 3];
            ASSERT_TRUE(a == 0.0f || a == 1.0f) << a;
            if (a == 0.0f) {
                ++clear;
                EXPECT_EQ(pano->data[i * 4], 0.0f);
            }
        }
        EXPECT_GT(clear, 0u);
        const AutoCrop crop = auto_crop_panorama(*pano);
        EXPECT_EQ(crop.found, 1u);
        EXPECT_GT(crop.width * crop.height, 0.6f);
    }
}

TEST(CompositePanorama, WithoutGainsTheExposureStepsShow) {
    const Scene scene = row_of_three();
    const auto canvas = plan_canvas(scene.records, Surface::Planar, 8000);
    const auto matched =
        composite_panorama(scene.records, settings(Surface::Planar, 4, true), {}, {});
    const auto plain =
        composite_panorama(scene.records, settings(Surface::Planar, 4, false), {}, {});
    ASSERT_TRUE(matched && plain && canvas);
    EXPECT_GT(psnr_against_truth(*matched, *canvas), psnr_against_truth(*plain, *canvas) + 3);
}

TEST(CompositePanorama, ProgressCancelAndTheReservation) {
    const Scene scene = row_of_three();
    std::vector<std::pair<float, std::string>> seen;
    const StitchProgress progress = [&](float f, std::string_view m) {
        seen.emplace_back(f, std::string(m));
    };
    int polls = 0;
    ASSERT_TRUE(
        composite_panorama(scene.records, settings(Surface::Planar, 2, true), progress, [&] {
            ++polls;
            return false;
        }));
    std::vector<std::string> texts;
    for (const auto& s : seen) texts.push_back(s.second);
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "Warping frame 1 of 3", "Warping frame 2 of 3", "Warping frame 3 of 3",
                         "Matching exposure between frames", "Finding seams between frames",
                         "Blending frame 1 of 3", "Blending frame 2 of 3", "Blending frame 3 of 3",
                         "Assembling the panorama"}));
    EXPECT_FLOAT_EQ(seen[1].first, 0.5f / 3);
    EXPECT_FLOAT_EQ(seen[6].first, 0.55f + 0.4f / 3);
    // Every poll stops the composite with nothing, and the reservation is left each time.
    const auto budget = engine::MemoryBudget::create(4ull << 30);
    const engine::MemoryBudgetOverride guard(budget);
    // The first poll (before the first warp), one inside seam finding's flow, one inside a blur,
    // and the last (before assembly).
    for (int stop : {1, 6, polls - 3, polls}) {
        int n = 0;
        EXPECT_FALSE(composite_panorama(scene.records, settings(Surface::Planar, 2, true), {}, [&] {
            return ++n == stop;
        })) << stop;
        EXPECT_EQ(budget->reserved_bytes(), 0u);
        EXPECT_EQ(engine::memory_scope_depth(), 0u);
    }
}

TEST(CompositePanorama, RefusesAWorkingSetThatDoesNotFit) {
    const Scene scene = row_of_three();
    const auto canvas = plan_canvas(scene.records, Surface::Planar, 8000);
    ASSERT_TRUE(canvas);
    const std::uint64_t need =
        composite_working_bytes(scene.records, canvas->width, canvas->height, 4, true).value();
    const auto budget = engine::MemoryBudget::create(need / 2);
    const engine::MemoryBudgetOverride guard(budget);
    int reports = 0;
    try {
        (void)composite_panorama(scene.records, settings(Surface::Planar, 4, true),
                                 [&](float, std::string_view) { ++reports; }, {});
        ADD_FAILURE() << "no refusal";
    } catch (const engine::MemoryError& e) {
        EXPECT_EQ(e.kind, engine::MemoryError::Kind::NotEnough);
        EXPECT_EQ(e.label, "panorama canvas, warps and blend pyramids");
    }
    EXPECT_EQ(reports, 0);  // refused before the first warp
    EXPECT_EQ(budget->reserved_bytes(), 0u);
    // The same working set fits a budget of its size: every plane lies inside the reservation.
    const auto enough = engine::MemoryBudget::create(need + (64ull << 20));
    const engine::MemoryBudgetOverride fits(enough);
    EXPECT_TRUE(composite_panorama(scene.records, settings(Surface::Planar, 4, true), {}, {}));
}

TEST(CompositePanorama, SingleFrameIsThatFrameReprojected) {
    const Scene scene = row_of_three();
    const std::span<const WarpRecord> one(scene.records.data() + 1, 1);
    std::vector<std::string> texts;
    const auto pano =
        composite_panorama(one, settings(Surface::Planar, 3, true),
                           [&](float, std::string_view m) { texts.emplace_back(m); }, {});
    ASSERT_TRUE(pano);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Matching exposure between frames"), 0);
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Finding seams between frames"), 0);
    const auto canvas = plan_canvas(one, Surface::Planar, 8000);
    const WarpedFrame w = warp_frame(one[0], *canvas);
    for (std::uint64_t i = 0; i < w.weight.samples.size(); i += 97) {
        const bool covered = w.weight.samples[i] > 0;
        EXPECT_EQ(pano->data[i * 4 + 3], covered ? 1.0f : 0.0f);
        if (covered) {
            EXPECT_NEAR(pano->data[i * 4 + 1], std::max(0.0f, w.green.samples[i]), 1e-4f);
        }
    }
    EXPECT_FALSE(composite_panorama({}, settings(Surface::Planar, 3, true), {}, {}));
}

}  // namespace
}  // namespace tervix::stitch
