// The develop chain of the tone tools through the executor: image source -> exposure -> tone
// equaliser -> black and white (filter, film, hue curve) -> detail equaliser -> curves -> tone
// profile -> blend of a smaller layer placed on a quad, equal to the operations dispatched in
// turn, with nothing left reserved.
#include <gtest/gtest.h>

#include "engine/executor.h"
#include "engine/memory.h"
#include "graph/graph.h"
#include "ops_test_util.h"
#include "tone_test_util.h"

namespace tervix::engine::test {
namespace {

struct Step {
    const char* type;
    const char* id;
    Params params;
};

TEST(ToneChain, RendersThroughTheExecutorAsTheStepsInTurn) {
    auto budget = MemoryBudget::create(512ull << 20);
    MemoryBudgetOverride use(budget);
    const Step steps[] = {
        {"tervix.exposure", "ex", {{"exposure", num(0.4)}, {"contrast", num(15)}}},
        {"tervix.tone_eq",
         "teq",
         {{"ev_m2", num(0.8)}, {"ev_p1", num(-0.5)}, {"smoothing", num(40)}}},
        {"tervix.black_white",
         "bw",
         {{"amount", num(85)},
          {"filter", text("w25")},
          {"film", text("trix")},
          {"hue_curve", text(R"([{"x":60,"y":0.5},{"x":220,"y":-0.7}])")}}},
        {"tervix.detail_eq", "deq", {{"fine", num(30)}, {"medium", num(-20)}, {"broad", num(15)}}},
        {"tervix.curves",
         "cv",
         {{"points", text(R"({"rgb":[[0,0.02],[0.5,0.55],[1,0.97]],"interp":"smooth"})")}}},
        {"tervix.tone_profile", "tp", {{"highlight_rolloff", num(30)}, {"shadow_toe", num(10)}}},
    };
    const Params blend_params{
        {"mode", text("screen")}, {"opacity", num(60)},   {"fit", text("none")},
        {"warp_bx", num(0.2)},    {"warp_by", num(0.15)}, {"warp_bw", num(0.5)},
        {"warp_bh", num(0.6)},    {"warp_x1", num(0.75)}, {"warp_y2", num(0.8)}};

    graph::Graph g;
    ASSERT_TRUE(g.add_node(type_node("tervix.image_source", {}, "src")));
    ASSERT_TRUE(g.add_node(type_node("tervix.image_source", {}, "layer")));
    std::string prev = "src";
    for (const Step& s : steps) {
        ASSERT_TRUE(g.add_node(type_node(s.type, s.params, s.id)));
        ASSERT_TRUE(g.connect(prev, "out", s.id, "in"));
        prev = s.id;
    }
    ASSERT_TRUE(g.add_node(type_node("tervix.blend", blend_params, "blend")));
    ASSERT_TRUE(g.connect(prev, "out", "blend", "base"));
    ASSERT_TRUE(g.connect("layer", "out", "blend", "blend"));

    const SharedImage picture = textured_picture(96, 64, 12);
    const SharedImage layer = textured_picture(30, 20, 13);
    SourceTable sources;
    sources["src"] = RegisteredSource{picture, 1, false};
    sources["layer"] = RegisteredSource{layer, 2, false};
    Executor executor;
    auto rendered = render_graph(executor, g, "blend", sources);
    ASSERT_TRUE(rendered) << rendered.error().message();
    const SharedImage* out = as_image(rendered->value);
    ASSERT_NE(out, nullptr);

    SharedImage value = picture;
    for (const Step& s : steps)
        value = run_image(type_node(s.type, s.params, s.id), in_only(value));
    const SharedImage want =
        run_image(type_node("tervix.blend", blend_params, "blend"),
                  {{"base", image_value(value)}, {"blend", image_value(layer)}});
    ASSERT_EQ((*out)->width, 96u);
    ASSERT_EQ((*out)->height, 64u);
    EXPECT_EQ(std::vector<float>((*out)->data.begin(), (*out)->data.end()),
              std::vector<float>(want->data.begin(), want->data.end()));
    // The layer, centred at its own size and then warped onto the quad, changed the middle of the
    // picture and left its corner alone.
    EXPECT_NE((*out)->pixel(48, 32), value->pixel(48, 32));
    // (A base of alpha 0.75 goes through the division by the composite alpha: equal to a rounding.)
    for (int k = 0; k < 4; ++k) EXPECT_NEAR((*out)->pixel(2, 2)[k], value->pixel(2, 2)[k], 1e-6f);
    EXPECT_EQ(budget->reserved_bytes(), 0u);
}

}  // namespace
}  // namespace tervix::engine::test
