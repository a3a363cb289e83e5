// The core colour operations through the dispatch: the cases where the input is kept, input
// errors, NaN handling and a developed chain through the executor (pixel values computed by hand
// are in color_pixel_test.cpp).
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "engine/executor.h"
#include "engine/memory.h"
#include "engine/ops/color_ops.h"
#include "graph/graph.h"
#include "ops_test_util.h"

namespace tervix::engine::test {
namespace {

// Settings that cannot change the picture hand back the input buffer itself.
TEST(ColorOps, NeutralSettingsShareTheInput) {
    // Gains and mixer weights are percentages, so a gain of 100 is a factor of 1. With mix_rr at
    // 200 the red row (2, 0, 0) is divided by its sum and becomes (1, 0, 0). The mix_rr 50 case is
    // neutral only because flag(false) is the wrong kind for preserve_gray: it reads as the
    // default, normalising stays on and the row again becomes (1, 0, 0). The number 0 would switch
    // it off and halve red.
    const struct {
        const char* type;
        Params params;
    } cases[] = {
        {"tervix.exposure", {}},
        {"tervix.levels", {}},
        {"tervix.channel_gain", {{"gain", num(100)}, {"channel", text("red")}}},
        {"tervix.channel_mixer", {}},
        {"tervix.channel_mixer", {{"mix_rr", num(200)}}},  // normalised back to the identity
        {"tervix.channel_mixer", {{"mix_rr", num(50)}, {"preserve_gray", flag(false)}}},
        {"tervix.exposure", {{"exposure", num(std::nan(""))}}},  // NaN reads as the default
    };
    for (const auto& c : cases) {
        const SharedImage in = solid(4, 3, {0.3f, 0.2f, 0.1f, 1.0f});
        auto out = dispatch_op(type_node(c.type, c.params), in_only(in));
        ASSERT_TRUE(out) << c.type;
        ASSERT_NE(as_image(*out), nullptr);
        // The pointers are compared, not the pixels: an equal copy would fail here.
        EXPECT_EQ(as_image(*out)->get(), in.get()) << c.type;
    }
}

// White balance and colour balance always make a new image, even when neutral.
TEST(ColorOps, AlwaysNewImageOperations) {
    for (const char* type : {"tervix.white_balance", "tervix.color_balance", "tervix.tone_mask"}) {
        const SharedImage in = solid(2, 2, {0.3f, 0.2f, 0.1f, 1.0f});
        auto out = dispatch_op(type_node(type), in_only(in));
        ASSERT_TRUE(out) << type;
        EXPECT_NE(as_image(*out)->get(), in.get()) << type;
    }
}

TEST(ColorOps, InputErrorsNameThePortAndNode) {
    const char* types[] = {"tervix.exposure",          "tervix.white_balance",
                           "tervix.color_balance",     "tervix.levels",
                           "tervix.luminance_extract", "tervix.channel_gain",
                           "tervix.channel_mixer",     "tervix.tone_mask"};
    for (const char* type : types) {
        // One parameter set serves every type. It moves exposure, channel gain, levels and the
        // channel mixer off neutral, so the path that hands back the input cannot hide a lacking
        // input check; the other operations must report the same errors with keys they do not use.
        const graph::Node node = type_node(
            type,
            {{"exposure", num(1)}, {"gain", num(50)}, {"black", num(0.2)}, {"mix_rg", num(20)}},
            "node7");
        auto missing = dispatch_op(node, {});
        ASSERT_FALSE(missing) << type;
        EXPECT_EQ(missing.error().message(),
                  "required input 'in' on node 'node7' is not connected");
        auto mask = std::make_shared<const MaskPlane>(MaskPlane::create(2, 2));
        auto wrong = dispatch_op(node, {{"in", mask_value(mask)}});
        ASSERT_FALSE(wrong) << type;
        EXPECT_EQ(wrong.error().message(),
                  "input 'in' on node 'node7' received the wrong value type");
    }
}

TEST(ColorOps, ExposureToneStepKeepsChannelRatios) {
    // The channels stand at 1 : 0.5 : 0.25. The tone step has to scale all three by one common
    // factor, so the ratios to red survive while the level changes.
    auto out =
        dispatch_op(type_node("tervix.exposure", {{"shadows", num(60)}, {"whites", num(-30)}}),
                    in_only(solid(1, 1, {0.1f, 0.05f, 0.025f, 0.25f})));
    ASSERT_TRUE(out);
    const RgbaPixel p = (*as_image(*out))->pixel(0, 0);
    EXPECT_GT(p[0], 0.1f);  // shadows lift this dark pixel
    EXPECT_NEAR(p[1] / p[0], 0.5f, 1e-6f);
    EXPECT_NEAR(p[2] / p[0], 0.25f, 1e-6f);
    EXPECT_EQ(p[3], 0.25f);
}

TEST(ColorOps, ExposureContrastAbove100ActsAs100) {
    const SharedImage in = solid(2, 1, {0.6f, 0.3f, 0.05f, 1.0f});
    // Each side pairs a setting at its limit with one beyond it: contrast 100 and color_contrast
    // -250 here, 400 and -100 below. The pixels match exactly when both settings are clamped.
    auto a = dispatch_op(
        type_node("tervix.exposure", {{"contrast", num(100)}, {"color_contrast", num(-250)}}),
        in_only(in));
    auto b = dispatch_op(
        type_node("tervix.exposure", {{"contrast", num(400)}, {"color_contrast", num(-100)}}),
        in_only(in));
    ASSERT_TRUE(a && b);
    EXPECT_EQ((*as_image(*a))->pixel(1, 0), (*as_image(*b))->pixel(1, 0));
    // The limit also holds inside contrast_exponent: 100 gives 2^0.85, about 1.8025, and -250
    // gives 2^-0.85, about 0.5548, not 2^-2.125.
    EXPECT_EQ(color::contrast_exponent(100.0f), 1.802501f);
    EXPECT_FLOAT_EQ(color::contrast_exponent(-250.0f), std::exp2(-0.85f));
}

TEST(ColorOps, ColorContrastKeepsLuma) {
    auto out = dispatch_op(type_node("tervix.exposure", {{"color_contrast", num(70)}}),
                           in_only(solid(1, 1, {0.4f, 0.2f, 0.05f, 1.0f})));
    ASSERT_TRUE(out);
    const RgbaPixel p = (*as_image(*out))->pixel(0, 0);
    // The luma to keep is 0.2126 * 0.4 + 0.7152 * 0.2 + 0.0722 * 0.05, about 0.2317.
    EXPECT_NEAR(color::luma(p[0], p[1], p[2]), color::luma(0.4f, 0.2f, 0.05f), 1e-6f);
    EXPECT_GT(p[0] - p[2], 0.4f - 0.05f);  // the spread between channels grows
}

TEST(ColorOps, LuminanceExtractGivesAMask) {
    RgbaImage img = RgbaImage::create(2, 1);
    // Alpha 0 must not matter: white still gives 1. The second pixel gives 2 * 0.2126 = 0.4252, so
    // a channel above 1 is weighted as it is; clamped first, it would give 0.2126.
    img.set_pixel(0, 0, {1.0f, 1.0f, 1.0f, 0.0f});
    img.set_pixel(1, 0, {2.0f, 0.0f, 0.0f, 1.0f});
    auto out = dispatch_op(type_node("tervix.luminance_extract"),
                           in_only(std::make_shared<const RgbaImage>(std::move(img))));
    ASSERT_TRUE(out);
    const SharedMask* m = as_mask(*out);
    ASSERT_NE(m, nullptr);
    EXPECT_NEAR((*m)->data[0], 1.0f, 1e-6f);
    EXPECT_NEAR((*m)->data[1], 0.4252f, 1e-6f);
}

// The weight of a channel gain comes from an image of the input's own size only; a mask plane on
// the port is left to the executor's node-level mask.
TEST(ColorOps, ChannelGainWeightImage) {
    const graph::Node node =
        type_node("tervix.channel_gain", {{"gain", num(200)}, {"channel", text("red")}});
    const SharedImage in = solid(4, 2, {0.5f, 0.5f, 0.5f, 1.0f});
    // Only the red channel of the weight image counts. A 9.0 from another channel would be clamped
    // to 1 and turn the expected 0.625 into 1.0.
    RgbaImage weight = RgbaImage::filled(4, 2, {0.25f, 9.0f, 9.0f, 9.0f});
    weight.set_pixel(1, 0, {3.0f, 0, 0, 0});   // clamped to 1
    weight.set_pixel(2, 0, {-1.0f, 0, 0, 0});  // clamped to 0
    // The weight image is moved into the first case, so its pixels have to be set before this
    // table is built. The smaller image holds weight 0: if it were used red would stay at 0.5, so
    // the expected 1.0 shows the full gain with the weight ignored.
    const struct {
        const char* name;
        NodeValue weight;
        // Red becomes 0.5 * (1 + (2 - 1) * w): w = 0.25 gives 0.625, w = 1 gives 1.0 and w = 0
        // leaves 0.5.
        float expected_red[3];  // pixels 0, 1, 2 of row 0
    } cases[] = {
        {"same size image",
         image_value(std::make_shared<const RgbaImage>(std::move(weight))),
         {0.625f, 1.0f, 0.5f}},
        {"smaller image", image_value(solid(2, 2, {0.0f, 0, 0, 0})), {1.0f, 1.0f, 1.0f}},
        {"mask plane",
         mask_value(std::make_shared<const MaskPlane>(MaskPlane::create(4, 2))),
         {1.0f, 1.0f, 1.0f}},
    };
    for (const auto& c : cases) {
        auto out = dispatch_op(node, {{"in", image_value(in)}, {"mask", c.weight}});
        ASSERT_TRUE(out) << c.name;
        for (int x = 0; x < 3; ++x) {
            const RgbaPixel p = (*as_image(*out))->pixel(x, 0);
            EXPECT_FLOAT_EQ(p[0], c.expected_red[x]) << c.name << " pixel " << x;
            EXPECT_EQ(p[1], 0.5f) << c.name;
            EXPECT_EQ(p[3], 1.0f) << c.name;
        }
    }
}

// Parameters of the wrong kind or NaN read as their defaults; clamped parameters never fail.
TEST(ColorOps, OddParametersNeverFail) {
    // The cases mix numbers far out of range, text or a flag where a number is expected, a number
    // where text is expected (range) and NaN. Only success is checked, not the pixels.
    const struct {
        const char* type;
        Params params;
    } cases[] = {
        {"tervix.exposure", {{"contrast", num(1e30)}, {"exposure", text("1")}}},
        {"tervix.white_balance", {{"temperature", num(-1e30)}, {"tint", num(std::nan(""))}}},
        {"tervix.color_balance", {{"shadows_hue", num(1e9)}, {"range_ev", flag(true)}}},
        {"tervix.levels", {{"gamma", num(-5)}, {"black_soft", num(1000)}, {"white_soft", num(-3)}}},
        {"tervix.channel_gain", {{"gain", num(-400)}, {"channel", text("")}}},
        {"tervix.channel_mixer", {{"mix_rr", num(std::nan(""))}, {"mix_bb", num(-1e12)}}},
        {"tervix.tone_mask", {{"range", num(3)}, {"range_ev", num(1e6)}}},
    };
    for (const auto& c : cases) {
        auto out = dispatch_op(type_node(c.type, c.params),
                               in_only(solid(3, 3, {0.3f, 0.2f, 0.1f, 1.0f})));
        EXPECT_TRUE(out) << c.type << ": " << (out ? "" : out.error().message());
    }
}

TEST(ColorOps, IdsDifferingInCaseAreNotImplemented) {
    // Ids are matched exactly: a capital in either part, a trailing space or an unknown name all
    // miss.
    for (const char* id :
         {"tervix.Exposure", "Tervix.levels", "tervix.white_balance ", "tervix.no_such_op"}) {
        graph::Node node = type_node("tervix.exposure", {{"exposure", num(1)}});
        // Only the id changes on an otherwise valid node with a valid input, so the id alone
        // causes the refusal. The message has to quote it unchanged, trailing space included.
        node.type_id = id;
        auto out = dispatch_op(node, in_only(solid(1, 1, {1, 1, 1, 1})));
        ASSERT_FALSE(out) << id;
        EXPECT_EQ(out.error().message(),
                  fmt::format("node type '{}' is not implemented in the CPU engine yet", id));
    }
}

// Outputs are charged to the thread's memory budget: a refusal reaches the caller as the memory
// error (the executor turns it into its error value) and the input is left as it was.
TEST(ColorOps, OutputAllocationIsRefusedOverBudget) {
    // Made before the budget is installed, so this allocation is not held to it. At one float per
    // pixel a mask takes 600 * 600 * 4 = 1,440,000 bytes against a limit of 1,048,576.
    const SharedImage in =
        solid(600, 600, {0.25f, 0.5f, 0.75f, 1.0f});  // a mask of it exceeds 1 MiB
    auto budget = MemoryBudget::create(1ull << 20);
    MemoryBudgetOverride budget_override(budget);
    for (const char* type : {"tervix.exposure", "tervix.white_balance", "tervix.levels",
                             "tervix.channel_gain", "tervix.luminance_extract"}) {
        // The parameters take exposure, levels and channel gain off neutral; a neutral operation
        // would return the input, allocate nothing and never throw. White balance and luminance
        // extract build a new output without any setting.
        const graph::Node node =
            type_node(type, {{"exposure", num(1)}, {"black", num(0.1)}, {"gain", num(50)}});
        // The refusal leaves dispatch_op as an exception, not as the error value used for input
        // errors, so a direct caller has to catch it.
        EXPECT_THROW((void)dispatch_op(node, in_only(in)), MemoryError) << type;
    }
    EXPECT_EQ(in->pixel(599, 599), (RgbaPixel{0.25f, 0.5f, 0.75f, 1.0f}));
}

// image source -> white balance -> exposure -> levels -> channel mixer, rendered by the executor,
// equals the four per-pixel steps applied in turn.
TEST(ColorOps, DevelopChainRendersThroughTheExecutor) {
    auto budget = MemoryBudget::create(256ull << 20);
    MemoryBudgetOverride budget_override(budget);
    graph::Graph g;
    ASSERT_TRUE(g.add_node(type_node("tervix.image_source", {}, "src")));
    // Each parameter set is used twice, for the graph node and for the settings behind the
    // expected values, so a change here moves both sides together.
    const Params wb{{"temperature", num(5000)}, {"tint", num(10)}};
    const Params ex{{"exposure", num(0.5)}, {"contrast", num(20)}, {"highlights", num(-30)}};
    const Params lv{{"black", num(0.02)}, {"white", num(0.95)}, {"gamma", num(1.2)}};
    const Params mx{{"mix_rg", num(10)}, {"mix_bb", num(90)}};
    ASSERT_TRUE(g.add_node(type_node("tervix.white_balance", wb, "wb")));
    ASSERT_TRUE(g.add_node(type_node("tervix.exposure", ex, "ex")));
    ASSERT_TRUE(g.add_node(type_node("tervix.levels", lv, "lv")));
    ASSERT_TRUE(g.add_node(type_node("tervix.channel_mixer", mx, "mx")));
    ASSERT_TRUE(g.connect("src", "out", "wb", "in"));
    ASSERT_TRUE(g.connect("wb", "out", "ex", "in"));
    ASSERT_TRUE(g.connect("ex", "out", "lv", "in"));
    ASSERT_TRUE(g.connect("lv", "out", "mx", "in"));

    RgbaImage src = RgbaImage::create(37, 23);
    // Red and blue vary with x, green and alpha with y, so no two pixels are alike and a shifted
    // or swapped row or column shows up.
    for (std::uint64_t y = 0; y < src.height; ++y)
        for (std::uint64_t x = 0; x < src.width; ++x)
            src.set_pixel(x, y, {0.02f * x, 0.03f * y, 0.5f - 0.01f * x, 0.5f + 0.01f * y});
    const SharedImage src_img = std::make_shared<const RgbaImage>(std::move(src));
    SourceTable sources;
    sources["src"] = RegisteredSource{src_img, 1, false};

    Executor executor;
    auto rendered = render_graph(executor, g, "mx", sources);
    ASSERT_TRUE(rendered) << rendered.error().message();
    const SharedImage* out = as_image(rendered->value);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ((*out)->width, 37u);
    ASSERT_EQ((*out)->height, 23u);

    const auto wbs = white_balance_settings(type_node("tervix.white_balance", wb).params);
    const auto exs = exposure_settings(type_node("tervix.exposure", ex).params);
    // A frame this small computes the levels formula (no table).
    const auto lvs = levels_settings(type_node("tervix.levels", lv).params, false);
    const auto mxs = channel_mixer_settings(type_node("tervix.channel_mixer", mx).params);
    for (std::uint64_t y = 0; y < 23; ++y)
        for (std::uint64_t x = 0; x < 37; ++x) {
            RgbaPixel p = src_img->pixel(x, y);
            // The innermost call runs first, which gives the order of the graph: white balance,
            // exposure, levels, mixer. The comparison is exact, so even one different rounding
            // between the rendered frame and the pixel functions fails it.
            p = channel_mixer_pixel(
                mxs, levels_pixel(lvs, exposure_pixel(exs, white_balance_pixel(wbs, p))));
            EXPECT_EQ((*out)->pixel(x, y), p) << x << "," << y;
        }
    // No reservation may be left on the budget once the render has returned, even while rendered
    // still holds its image.
    EXPECT_EQ(budget->reserved_bytes(), 0u);
}

}  // namespace
}  // namespace tervix::engine::test
