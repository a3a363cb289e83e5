// Chains of operations and whole-rendering nodes render banded exactly as full frame: the colour
// operations with a mask branch, layer and mask warps, crop and rotate, the target chain, every
// banded role, a quarter-turned crop and a warp over a whole input.
#include <unistd.h>

#include <gtest/gtest.h>
#include <oneapi/tbb/task_arena.h>

#include <array>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "banded_equality_fixtures.h"
#include "banded_fixtures.h"
#include "engine/band_requirements.h"
#include "engine/banded.h"
#include "engine/dispatch.h"
#include "engine/executor.h"
#include "engine/op_table.h"

namespace tervix::engine::test {
namespace {

using graph::ParamValue;

TEST(BandedEqualsFullFrame, EveryImplementedOperationHasARowUnlessItRendersWhole) {
    for (const OpFacts& facts : op_table()) {
        if (!find_op(facts.id) || row_of(facts.id)) continue;
        const graph::Node node = node_of(facts.id, "n");
        EXPECT_FALSE(op_band_requirement(node, 300, 257))
            << facts.id << " is implemented and bandable but has no row in operation_rows()";
    }
}

TEST(BandedEqualsFullFrame, ChainOfTheColorOperationsWithAMaskBranch) {
    for (const FrameCase& f : kFrames) {
        FrameGraph s = setup_for(f);
        std::string prev = "src";
        for (std::string_view id : {"tervix.exposure", "tervix.white_balance", "tervix.levels",
                                    "tervix.channel_mixer", "tervix.color_balance"}) {
            const std::string node_id(id.substr(id.find('.') + 1));
            add_after(s.graph, node_of(id, node_id, row_of(id)->params), prev);
            prev = node_id;
        }
        add_after(s.graph, node_of("tervix.luminance_extract", "luma"), "exposure");
        ASSERT_TRUE(s.graph.connect("luma", "out", "levels", "mask"));
        add_after(s.graph, node_of("tervix.tone_mask", "tones", row_of("tervix.tone_mask")->params),
                  prev);
        add_after(s.graph, node_of("tervix.output", "out"), "tones");
        expect_banded_equals_full(s, {"out", "luma"}, f);
    }
}

// The equalisers make just the rows a band keeps, except under a node mask, which mixes their
// result with the whole input band: both, one after the other, with and without a mask.
TEST(BandedEqualsFullFrame, EqualisersWithAndWithoutANodeMask) {
    for (const FrameCase& f : kFrames) {
        FrameGraph s = setup_for(f);
        add_after(s.graph, node_of("tervix.luminance_extract", "luma"), "src");
        add_after(s.graph,
                  node_of("tervix.tone_eq", "tone", params_of({{"smoothing", 60}, {"ev_m2", 0.5}})),
                  "src");
        add_after(s.graph,
                  node_of("tervix.detail_eq", "detail", params_of({{"fine", 30}, {"medium", 20}})),
                  "tone");
        add_after(s.graph,
                  node_of("tervix.tone_eq", "tone_masked",
                          params_of({{"smoothing", 20}, {"ev_p1", -0.4}})),
                  "detail");
        ASSERT_TRUE(s.graph.connect("luma", "out", "tone_masked", "mask"));
        add_after(s.graph, node_of("tervix.detail_eq", "detail_masked", params_of({{"small", 40}})),
                  "tone_masked");
        ASSERT_TRUE(s.graph.connect("luma", "out", "detail_masked", "mask"));
        expect_banded_equals_full(s, {"detail_masked"}, f);
    }
}

// The sharpen makes the rows a band keeps with a smoothing carried from band to band, and under a
// node mask goes its plane road band by band; a radius that smooths nothing makes a band's kept
// rows alone. Three sharpens one after the other, the second masked, the third of a radius too
// small to smooth, give the whole frame's pixels.
TEST(BandedEqualsFullFrame, SharpensWithAndWithoutANodeMask) {
    for (const FrameCase& f : kFrames) {
        FrameGraph s = setup_for(f);
        add_after(s.graph, node_of("tervix.luminance_extract", "luma"), "src");
        add_after(s.graph, node_of("tervix.sharpen", "plain", params_of({{"amount", 140}})), "src");
        add_after(s.graph,
                  node_of("tervix.sharpen", "masked", params_of({{"amount", 90}, {"radius", 2}})),
                  "plain");
        ASSERT_TRUE(s.graph.connect("luma", "out", "masked", "mask"));
        add_after(s.graph,
                  node_of("tervix.sharpen", "tiny",
                          params_of({{"amount", 200}, {"radius", 0.1}, {"px_scale", 0.0001}})),
                  "masked");
        expect_banded_equals_full(s, {"masked"}, f);
        expect_banded_equals_full(s, {"plain"}, f);
        expect_banded_equals_full(s, {"tiny"}, f);
    }
}

// A layer warp with a weight plane and the layer warp mask render every row, so the planner
// evaluates them whole and the banded render still gives the whole frame's pixels.
TEST(BandedEqualsFullFrame, WeightedLayerWarpAndMaskWarpRenderWhole) {
    if (!find_op("tervix.layer_warp")) GTEST_SKIP() << "the layer warp has not landed";
    const graph::ParamMap warp = with_text(with_text(params_of({{"cols", 2}, {"rows", 1}}), "mesh",
                                                     "[0,0,0.2,0.05,0,0, 0,0,-0.1,0,0,0]"),
                                           "kind", "grid");
    for (const FrameCase& f : kFrames) {
        FrameGraph s = setup_for(f);
        add_after(s.graph, node_of("tervix.luminance_extract", "luma"), "src");
        add_after(s.graph, node_of("tervix.layer_warp", "warp", warp), "src");
        ASSERT_TRUE(s.graph.connect("luma", "out", "warp", "weight"));
        // The mask warp always renders the whole mask.
        add_after(s.graph, node_of("tervix.layer_warp_mask", "mask_warp", warp), "luma");
        expect_banded_equals_full(s, {"warp"}, f, {}, std::array<std::uint64_t, 2>{7, 256});
        expect_banded_equals_full(s, {"mask_warp"}, f, {}, std::array<std::uint64_t, 2>{7, 256});
    }
}

// The crop's rows in a band come from the same geometry as the node: quarter turns, flips, plain
// crops, rotations and stretches.
TEST(BandedEqualsFullFrame, CropAndRotateAtEveryGeometry) {
    if (!find_op("tervix.crop_rotate")) GTEST_SKIP() << "crop and rotate has not landed";
    const graph::ParamMap cases[] = {
        params_of({{"turn", 1}, {"flip_v", 1}}),
        params_of(
            {{"turn", 2}, {"crop_x", 0.3}, {"crop_y", 0.2}, {"crop_w", 0.5}, {"crop_h", 0.6}}),
        params_of({{"turn", 3}, {"angle", -3}, {"crop_w", 0.7}}),
        params_of({{"flip_h", 1}, {"flip_v", 1}, {"crop_y", 0.5}, {"crop_h", 0.5}}),
        params_of({{"angle", 3}, {"aspect", 25}}),
        params_of({{"aspect", -40}, {"crop_x", 0.2}}),
    };
    for (const graph::ParamMap& params : cases)
        for (const FrameCase& f : kFrames) {
            FrameGraph s = setup_for(f);
            add_after(s.graph, node_of("tervix.crop_rotate", "crop", params), "src");
            expect_banded_equals_full(s, {"crop"}, f);
        }
}

// The chain the banded road exists for. A step whose operation is not implemented yet is left out
// (its input goes straight on), so the chain grows as the operations land.
struct ChainStep {
    std::string_view id;
    graph::ParamMap params;
};

TEST(BandedEqualsFullFrame, TargetChainWithTheOperationsBuiltSoFar) {
    const ChainStep steps[] = {
        {"tervix.exposure", row_of("tervix.exposure")->params},
        {"tervix.tone_eq", params_of({{"smoothing", 60}})},
        {"tervix.black_white", params_of({{"amount", 80}})},
        {"tervix.detail_eq", params_of({{"fine", 30}, {"medium", 20}})},
        {"tervix.crop_rotate",
         params_of(
             {{"angle", 7}, {"crop_x", 0.1}, {"crop_y", 0.05}, {"crop_w", 0.8}, {"crop_h", 0.85}})},
        {"tervix.blend", params_of({{"opacity", 70}})},
    };
    for (const FrameCase& f : kFrames) {
        FrameGraph s = setup_for(f);
        std::string prev = "src";
        for (const ChainStep& step : steps) {
            if (!find_op(step.id)) continue;
            const std::string id(step.id.substr(step.id.find('.') + 1));
            const bool layered = step.id == "tervix.blend";
            add_after(s.graph, node_of(step.id, id, step.params), prev, layered ? "base" : "in");
            if (layered) {
                add_after(s.graph, node_of("tervix.image_source", "layer"), "");
                s.sources["layer"] = RegisteredSource{synthetic_image(120, 90), 2, false};
                s.banded_sources["layer"] = s.sources["layer"];
                ASSERT_TRUE(s.graph.connect("layer", "out", id, "blend"));
            }
            prev = id;
        }
        expect_banded_equals_full(s, {prev}, f);
    }
}

// The roles the implemented operations do not reach yet, through stand-in operations: a carried
// node (running sums), a wide blur (prepass passes), a rotated crop, a placed blend.
TEST(BandedEqualsFullFrame, ChainThroughEveryBandedRole) {
    for (const FrameCase& f : kFrames) {
        FrameGraph s = setup_for(f);
        add_after(s.graph,
                  node_of("tervix.exposure", "exposure", row_of("tervix.exposure")->params), "src");
        add_after(s.graph, node_of("tervix.tone_eq", "tone", params_of({{"smoothing", 80}})),
                  "exposure");
        add_after(s.graph, node_of("tervix.blur", "blur", params_of({{"radius", 30}})), "tone");
        add_after(s.graph,
                  node_of("tervix.crop_rotate", "crop",
                          params_of({{"angle", 7},
                                     {"crop_x", 0.1},
                                     {"crop_y", 0.05},
                                     {"crop_w", 0.8},
                                     {"crop_h", 0.85}})),
                  "blur");
        add_after(s.graph,
                  node_of("tervix.blend", "blend", params_of({{"layer_x", 9}, {"layer_y", 40}})),
                  "crop", "base");
        add_after(s.graph, node_of("tervix.image_source", "layer"), "");
        s.sources["layer"] = RegisteredSource{synthetic_image(120, 90), 2, false};
        s.banded_sources["layer"] = s.sources["layer"];
        ASSERT_TRUE(s.graph.connect("layer", "out", "blend", "blend"));
        expect_banded_equals_full(s, {"blend"}, f, stand_in_ops());
    }
}

// A layer boxed at another frame aspect is placed once the box is adjusted to the frame's; a clip
// layer with a plain placement keeps the blend placed; a quad drawn at another aspect renders
// whole. The placed ones are banded over their base.
TEST(BandedEqualsFullFrame, BlendsBoxedAtAnotherAspectAndWithAPlacedClip) {
    struct Case {
        const char* name;
        graph::ParamMap params;
        bool placed;
    };
    const graph::ParamMap box = params_of({{"warp_bx", 0.1},
                                           {"warp_by", 0.15},
                                           {"warp_bw", 0.6},
                                           {"warp_bh", 0.5},
                                           {"warp_aspect", 1},
                                           {"opacity", 80}});
    graph::ParamMap quad = box;
    quad.insert_or_assign("warp_x1", ParamValue::Number(0.8));
    quad.insert_or_assign("warp_y2", ParamValue::Number(0.7));
    const Case cases[] = {
        {"box", box, true},
        {"box and clip",
         with_text(box, "clip_place", "fit; 0.2, 0.1, 0.5, 0.6, 0, 0, 0, 0, 0, 0, 0, 0, 1"), true},
        {"quad", quad, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const FrameCase& f : kFrames) {
            FrameGraph s = setup_for(f);
            add_after(s.graph, node_of("tervix.blend", "blend", c.params), "src", "base");
            for (const auto& [id, w, h, port] :
                 {std::tuple{"layer", 120, 90, "blend"}, std::tuple{"clip", 80, 60, "clip"}}) {
                add_after(s.graph, node_of("tervix.image_source", id), "");
                s.sources[id] = RegisteredSource{synthetic_image(w, h), 2, false};
                s.banded_sources[id] = s.sources[id];
                ASSERT_TRUE(s.graph.connect(id, "out", "blend", port));
            }
            {
                BandSourcesGuard registered(s.streamed);
                const std::vector<std::string> outputs{"blend"};
                auto plan = plan_bands(s.graph, outputs, s.banded_sources, {}, {});
                ASSERT_TRUE(plan);
                EXPECT_EQ(plan->is(*plan->find("blend"), BandRoleKind::PlacedBlend), c.placed)
                    << describe(f, 0);
            }
            expect_banded_equals_full(s, {"blend"}, f);
        }
    }
}

TEST(BandedEqualsFullFrame, QuarterTurnedCropReadsItsWholeInput) {
    for (double turn : {1.0, 2.0, 3.0}) {
        for (const FrameCase& f : kFrames) {
            FrameGraph s = setup_for(f);
            add_after(s.graph,
                      node_of("tervix.exposure", "exposure", row_of("tervix.exposure")->params),
                      "src");
            add_after(s.graph, node_of("tervix.tone_eq", "tone", params_of({{"smoothing", 30}})),
                      "exposure");
            add_after(
                s.graph,
                node_of(
                    "tervix.crop_rotate", "crop",
                    params_of({{"turn", turn}, {"crop_y", 0.2}, {"crop_h", 0.5}, {"flip_h", 1}})),
                "tone");
            add_after(s.graph,
                      node_of("tervix.white_balance", "wb", row_of("tervix.white_balance")->params),
                      "crop");
            expect_banded_equals_full(s, {"wb"}, f, stand_in_ops());
        }
    }
}

TEST(BandedEqualsFullFrame, WarpOverAWholeInputAnsweringWholeOrBandRows) {
    for (double band_sized : {0.0, 1.0}) {
        for (const FrameCase& f : kFrames) {
            FrameGraph s = setup_for(f);
            add_after(s.graph,
                      node_of("tervix.transform", "warp",
                              params_of({{"dx", 17}, {"band_sized", band_sized}})),
                      "src");
            add_after(s.graph, node_of("tervix.levels", "levels", row_of("tervix.levels")->params),
                      "warp");
            expect_banded_equals_full(s, {"levels"}, f, stand_in_ops());
        }
    }
}

}  // namespace
}  // namespace tervix::engine::test
