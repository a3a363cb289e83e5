// Exposure as a lane kernel, and the operations that run as row steps, against their one-pixel
// functions.
#include <functional>
#include <memory>

#include "engine/memory.h"
#include "engine/ops/color_kernels.h"
#include "engine/ops/exposure_loops.h"
#include "lanes_test_util.h"

// The run-time choosing kernel's row loops, each of them large (every part inlined), are compiled
// in lanes_exposure_loops_<set>.cpp.
namespace tervix::engine {
TERVIX_EXTERN_LANE_ROWS(avx2, ExposureSettings, ExposureLanes);
TERVIX_EXTERN_LANE_ROWS(portable, ExposureSettings, ExposureLanes);
}  // namespace tervix::engine

namespace tervix::engine::test {
namespace {

TEST(LaneKernels, ExposureMatchesItsPixelFunction) {
    const ExposureSettings s =
        exposure_settings(type_node("tervix.exposure", {{"exposure", num(0.4)},
                                                        {"contrast", num(35)},
                                                        {"highlights", num(-40)},
                                                        {"shadows", num(30)},
                                                        {"whites", num(20)},
                                                        {"blacks", num(-15)},
                                                        {"color_contrast", num(25)}})
                              .params);
    expect_lanes_match("exposure", s, ExposureLanes{},
                       [&](RgbaPixel p) { return exposure_pixel(s, p); });
}

// The loops the operation runs (each built for the parts its settings use, values from the
// tables) give exposure_pixel's bits on every lane set, over rows of several runs of groups where
// some groups hold values past the tables (from 16 up, below 2^-14) and others none: only those
// groups take the formulas. The loops built without tables give their kernel's one-pixel bits.
TEST(LaneKernels, ExposuresOwnLoopsMatchItsPixelFunctionWhereValuesLeaveTheTables) {
    const auto settings_of = [](const Params& p) {
        return exposure_settings(type_node("tervix.exposure", p).params);
    };
    const ExposureSettings every = settings_of({{"exposure", num(0.4)},
                                                {"contrast", num(35)},
                                                {"highlights", num(-40)},
                                                {"shadows", num(30)},
                                                {"whites", num(20)},
                                                {"blacks", num(-15)},
                                                {"color_contrast", num(25)}});
    const ExposureSettings tone = settings_of({{"contrast", num(-45)}, {"shadows", num(60)}});
    const ExposureSettings colour = settings_of({{"color_contrast", num(-40)}});
    ASSERT_TRUE(every.tone_table && every.contrast_table);
    ASSERT_TRUE(tone.tone_table);
    ASSERT_TRUE(colour.contrast_table);
    RgbaImage in = varied_image(517, 4);
    for (std::uint64_t i = 0; i < in.pixel_count(); ++i) {
        float* p = in.data.data() + 4 * i;
        if (i % 53 == 0) p[i % 3] = 40.0f + static_cast<float>(i % 7);  // past 2^4
        if (i % 71 == 0) p[(i + 1) % 3] = 3e-6f;                        // below 2^-14
    }
    for (vmath::LaneSet set :
         {vmath::LaneSet::Portable, vmath::LaneSet::Avx2, vmath::LaneSet::Avx512}) {
        if (!vmath::lane_set_available(set)) continue;
        // Against exposure_pixel, or with `formulas` against the kernel on one pixel (the loops
        // built for settings whose tables could not be made).
        const auto run = [&](const char* what, const ExposureSettings& s, const auto& kernel,
                             bool formulas = false) {
            const RgbaImage out = map_pixel_lanes(in, s, kernel, set);
            for (std::uint64_t i = 0; i < in.pixel_count(); ++i) {
                const float* p = in.data.data() + 4 * i;
                const RgbaPixel px{p[0], p[1], p[2], p[3]};
                const RgbaPixel want =
                    formulas ? lane_kernel_pixel(s, kernel, px) : exposure_pixel(s, px);
                for (int c = 0; c < 4; ++c)
                    ASSERT_TRUE(same_bits(out.data[4 * i + c], want[c]))
                        << what << " set " << static_cast<int>(set) << " pixel " << i << " channel "
                        << c << ": " << out.data[4 * i + c] << " vs " << want[c];
            }
        };
        run("every slider", every, ExposureLanesOf<true, true, true>{});
        run("tone", tone, ExposureLanesOf<true, false, true>{});
        run("colour contrast", colour, ExposureLanesOf<false, true, true>{});
        run("every slider by the formulas", every, ExposureLanesOf<true, true, false>{}, true);
        run("tone by the formulas", tone, ExposureLanesOf<true, false, false>{}, true);
        run("colour contrast by the formulas", colour, ExposureLanesOf<false, true, false>{}, true);
    }
}

// The operations that run as row steps (white balance and the mixer as lane kernels too) give
// their one-pixel functions' bits at one and four threads, on rows wider than a block of the
// steps.
TEST(LaneKernels, RowStepOperationsMatchTheirPixelFunctions) {
    auto budget = MemoryBudget::create(256ull << 20);
    MemoryBudgetOverride budget_override(budget);
    const Params every_slider = {{"exposure", num(0.4)},     {"contrast", num(35)},
                                 {"highlights", num(-40)},   {"shadows", num(30)},
                                 {"whites", num(20)},        {"blacks", num(-15)},
                                 {"color_contrast", num(25)}};
    // The operation's loop is built for the parts its settings use: each part alone too.
    const Params tone_only = {{"contrast", num(-45)}, {"shadows", num(60)}, {"blacks", num(20)}};
    const Params color_contrast_only = {{"exposure", num(-0.3)}, {"color_contrast", num(-40)}};
    const Params levels = {{"black", num(0.03)}, {"gamma", num(1.3)}, {"white_soft", num(30)}};
    const Params white_balance = {{"temperature", num(4800)}, {"tint", num(-12)}};
    const Params mixer = {{"mix_rg", num(10)}, {"mix_gb", num(-20)}, {"mix_bb", num(90)}};
    const auto ex = exposure_settings(type_node("tervix.exposure", every_slider).params);
    const auto tone = exposure_settings(type_node("tervix.exposure", tone_only).params);
    const auto color_contrast =
        exposure_settings(type_node("tervix.exposure", color_contrast_only).params);
    // A frame this small computes the levels formula (no table).
    const auto lv = levels_settings(type_node("tervix.levels", levels).params, false);
    const auto wb = white_balance_settings(type_node("tervix.white_balance", white_balance).params);
    const auto mx = channel_mixer_settings(type_node("tervix.channel_mixer", mixer).params);
    struct Case {
        const char* type;
        const Params& params;
        std::function<RgbaPixel(RgbaPixel)> one_pixel;
    };
    const Case cases[] = {
        {"tervix.exposure", every_slider, [&](RgbaPixel p) { return exposure_pixel(ex, p); }},
        {"tervix.exposure", tone_only, [&](RgbaPixel p) { return exposure_pixel(tone, p); }},
        {"tervix.exposure", color_contrast_only,
         [&](RgbaPixel p) { return exposure_pixel(color_contrast, p); }},
        {"tervix.levels", levels, [&](RgbaPixel p) { return levels_pixel(lv, p); }},
        {"tervix.white_balance", white_balance,
         [&](RgbaPixel p) { return white_balance_pixel(wb, p); }},
        {"tervix.channel_mixer", mixer, [&](RgbaPixel p) { return channel_mixer_pixel(mx, p); }},
    };
    const SharedImage in = std::make_shared<const RgbaImage>(varied_image(3001, 7));
    for (const Case& c : cases) {
        for (int threads : {1, 4}) {
            tbb::task_arena arena(threads);
            OpResult out = std::unexpected(EngineError::canceled());
            arena.execute([&] { out = dispatch_op(type_node(c.type, c.params), in_only(in)); });
            ASSERT_TRUE(out) << c.type;
            const RgbaImage& got = **as_image(*out);
            for (std::uint64_t i = 0; i < in->pixel_count(); ++i) {
                const float* p = in->data.data() + 4 * i;
                const RgbaPixel want = c.one_pixel(RgbaPixel{p[0], p[1], p[2], p[3]});
                for (int k = 0; k < 4; ++k)
                    ASSERT_TRUE(same_bits(got.data[4 * i + k], want[k]))
                        << c.type << " threads " << threads << " pixel " << i << " channel " << k;
            }
        }
    }
}

}  // namespace
}  // namespace tervix::engine::test
