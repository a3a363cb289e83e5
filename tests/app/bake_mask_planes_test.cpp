// A layer-mask bake's masks brought back onto the source's pixels: a plane through the geometry
// nodes back to the source, refusals, and the new mask combined with the old one by mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "app/lib/export/bake_layers.h"
#include "app/lib/frame/progress.h"
#include "app/lib/graph/engine_graph.h"
#include "app/lib/graph/graph_arg.h"
#include "app/lib/library/session.h"
#include "app/lib/preview/file_layers.h"
#include "app/lib/preview/planted_geometry.h"
#include "bakes_fixture.h"
#include "base/fnv.h"
#include "base/json_write.h"
#include "engine/memory.h"
#include "graph/node.h"
#include "io/encode/tiff_encode.h"
#include "support/temp_dir.h"

namespace tervix::app {
namespace {

using bakes_testing::graph_of;
using bakes_testing::Nodes;
using bakes_testing::Wire;

// src -> the geometry -> "m" (the node whose output the plane is) -> out.
UiGraphWire geometry_chain(std::string_view crop_params) {
    Nodes nodes = {{"src", "tervix.image_source", ""}};
    std::vector<Wire> wires;
    // Tracks the node that "m" is to be wired to. With empty parameters it stays at the source,
    // which gives a graph without any geometry above "m".
    std::string last = "src";
    if (!crop_params.empty()) {
        nodes.emplace_back("crop", "tervix.crop_rotate", std::string(crop_params));
        wires.push_back({"src", "crop", "in"});
        last = "crop";
    }
    nodes.emplace_back("m", "tervix.exposure", "");
    nodes.emplace_back("out", "tervix.output", "");
    wires.push_back({last, "m", "in"});
    wires.push_back({"m", "out", "in"});
    return graph_of(nodes, wires);
}

using BakePlaneMaker = std::function<engine::NodeValue(std::uint64_t, std::uint64_t, bool)>;

// The sides differ on purpose: a quarter turn gives 48 x 64, so swapped axes show up in the size.
constexpr std::uint64_t kW = 64;
constexpr std::uint64_t kH = 48;

// The mask in the photograph's own pixels: a ramp with a bump, values 0..1.
float source_mask(std::uint64_t x, std::uint64_t y) {
    // The remainder runs from 0 to 96, so the quotient covers 0 to 1. Pixel (10, 20) gives 110 %
    // 97 = 13 and so 13 / 96, about 0.135. One step to the side changes the value by 5 / 96 or
    // more, far above the 1 / 255 allowed below, so a shift by a single pixel is caught.
    return static_cast<float>((x * 5 + y * 3) % 97) / 96.0f;
}

// The plane the node sees: the source mask carried forward through the graph's geometry.
OwnedPlane forward(const UiGraphWire& graph,
                   const std::function<float(std::uint64_t, std::uint64_t)>& mask) {
    // The geometry nodes work on pictures, so the mask travels as a grey one with full alpha.
    engine::RgbaImage picture = engine::RgbaImage::create(kW, kH);
    for (std::uint64_t y = 0; y < kH; ++y) {
        for (std::uint64_t x = 0; x < kW; ++x) {
            float* p = picture.data.data() + (y * kW + x) * 4;
            p[0] = p[1] = p[2] = mask(x, y);
            p[3] = 1.0f;
        }
    }
    engine::SourceTable planted;
    // A named string, because the span passed below points at it and does not hold a copy.
    const std::string key = "m";
    planted[key] = {std::make_shared<const engine::RgbaImage>(std::move(picture)), 0, false};
    // Works on the table in place: the entry under "m" goes in as the picture in source pixels and
    // is read back as the picture moved through the geometry.
    render_geometry_nodes(graph, planted, std::span(&key, 1), PlantFrame{kW, kH}, {});
    const engine::SharedImage& moved = planted[key].image;
    // The size is taken from the moved picture, since a turn or a crop changes it.
    OwnedPlane plane{{}, moved->width, moved->height};
    for (std::uint64_t i = 0; i < moved->width * moved->height; ++i) {
        // Red is enough, as the three colour channels were filled with the same value.
        plane.values.push_back(moved->data[i * 4]);
    }
    return plane;
}

TEST(PlaneToSourceGeometry, AMaskThroughATurnAndACropComesBackOntoItsPixels) {
    const UiGraphWire graph =
        geometry_chain(R"({"turn":1,"crop_x":0.1,"crop_y":0.2,"crop_w":0.6,"crop_h":0.5})");
    const OwnedPlane seen = forward(graph, source_mask);
    // Without a change of frame the rest would also pass for a function that returns its input.
    ASSERT_NE(seen.width, kW) << "the turn and the crop changed the frame";
    auto back = plane_to_source_geometry(graph, "m", seen, kW, kH);
    ASSERT_TRUE(back) << back.error();
    ASSERT_EQ(back->width, kW);
    ASSERT_EQ(back->height, kH);
    // Where the crop kept the photograph: the whole plane of ones comes back as 1.
    auto kept = plane_to_source_geometry(graph, "m",
                                         forward(graph, [](auto, auto) { return 1.0f; }), kW, kH);
    // This second plane, all ones, serves as the map of what the crop kept: it comes back as 1
    // where a source pixel was seen and as 0 where it was cut away.
    ASSERT_TRUE(kept);
    std::uint64_t inside = 0;
    for (std::uint64_t y = 0; y < kH; ++y) {
        for (std::uint64_t x = 0; x < kW; ++x) {
            const float k = kept->values[y * kW + x];
            const float v = back->values[y * kW + x];
            // One half only sorts the pixels into kept and cut; the check inside then demands a
            // full 1, so a partly covered pixel fails.
            if (k > 0.5f) {
                ++inside;
                EXPECT_NEAR(k, 1.0f, 1e-6f);
                EXPECT_NEAR(v, source_mask(x, y), 1.0f / 255.0f) << x << "," << y;
            } else {
                EXPECT_EQ(v, 0.0f) << "cut away: " << x << "," << y;
            }
        }
    }
    // A turn by quarters moves pixels without mixing them. If two landed on the same source pixel
    // or one were lost, fewer would be counted here than the node saw.
    EXPECT_EQ(inside, seen.width * seen.height) << "every kept pixel lands on one source pixel";
}

TEST(PlaneToSourceGeometry, ARotationSplatsAndEverythingElseIsLeftAlone) {
    // A smooth ramp instead of `source_mask`, whose jumps from 1 back to 0 would be blurred by the
    // rotation's resampling. With a divisor of 64 + 96 = 160 a step is 1 / 160 across and 2 / 160
    // down, so the tolerance of 0.02 amounts to about three pixels across.
    const auto ramp = [](std::uint64_t x, std::uint64_t y) {
        return static_cast<float>(x + 2 * y) / static_cast<float>(kW + 2 * kH);
    };
    const UiGraphWire rotated = geometry_chain(R"({"angle":10})");
    const OwnedPlane seen = forward(rotated, ramp);
    auto back = plane_to_source_geometry(rotated, "m", seen, kW, kH);
    ASSERT_TRUE(back) << back.error();
    ASSERT_EQ(back->values.size(), kW * kH);
    // Well inside the picture every source pixel is reached and holds about its own value.
    for (std::uint64_t y = kH / 3; y < 2 * kH / 3; ++y) {
        // The middle third is columns 21 to 41 and rows 16 to 31, away from the corners that a
        // rotation by 10 degrees moves out of the frame.
        for (std::uint64_t x = kW / 3; x < 2 * kW / 3; ++x) {
            EXPECT_NEAR(back->values[y * kW + x], ramp(x, y), 0.02f) << x << "," << y;
        }
    }
    // No geometry above the node, no source, or a plane of another size: the plane as it was.
    const OwnedPlane small{{0.25f, 0.5f, 0.75f, 1.0f}, 2, 2};
    // In order: a chain without a crop node, a source of width 0, and a 2 x 2 plane that does not
    // have the size of the rotated frame.
    const std::vector<std::tuple<UiGraphWire, std::uint64_t, std::uint64_t>> untouched = {
        {geometry_chain(""), kW, kH}, {rotated, 0, kH}, {rotated, kW, kH}};
    for (const auto& [graph, width, height] : untouched) {
        auto same = plane_to_source_geometry(graph, "m", small, width, height);
        ASSERT_TRUE(same) << same.error();
        EXPECT_EQ(same->values, small.values);
        // The plane keeps its own 2 x 2 size and is not stretched to the size asked for.
        EXPECT_EQ(same->width, 2u);
    }
}

TEST(PlaneToSourceGeometry, ARefusedWorkingSetIsTheMemoryText) {
    const UiGraphWire graph = geometry_chain(R"({"turn":1})");
    // 65,536 bytes. The plane's own values take 64 * 48 * 4 = 12,288, so it is the working set
    // around them that goes over.
    const engine::MemoryBudgetOverride small(engine::MemoryBudget::create(1u << 16));
    // Height and width are swapped to match the turned frame; a plane of another size would be
    // handed back untouched and never reach the reservation.
    auto back = plane_to_source_geometry(graph, "m",
                                         OwnedPlane{std::vector<float>(kW * kH), kH, kW}, kW, kH);
    ASSERT_FALSE(back);
    EXPECT_NE(back.error().find("Not enough memory"), std::string::npos) << back.error();
}

TEST(LayerMaskPlanes, BothMasksComeBackToTheSourceBeforeTheyMeet) {
    const UiGraphWire graph = geometry_chain(R"({"turn":1})");
    // The new mask covers the left half of what the node sees, the old one the top half.
    const BakePlaneMaker make = [](std::uint64_t width, std::uint64_t height, bool left) {
        engine::MaskPlane mask = engine::MaskPlane::create(width, height);
        for (std::uint64_t y = 0; y < height; ++y) {
            for (std::uint64_t x = 0; x < width; ++x) {
                mask.data[y * width + x] = (left ? x < width / 2 : y < height / 2) ? 1.0f : 0.0f;
            }
        }
        return engine::make_mask_value(std::move(mask));
    };
    // Value, the node whose output it is, and a key. The planes are made in the turned size, 48 x
    // 64, as "m" sees them.
    const LayerMaskInput added{make(kH, kW, true), "m", 5};
    const LayerMaskInput old{make(kH, kW, false), "m", 9};
    auto baked = bake_layer_mask_plane(graph, added, old, LayerMaskMode::Subtract, kW, kH);
    ASSERT_TRUE(baked) << baked.error();
    EXPECT_EQ(baked->plane.width, kW);
    EXPECT_EQ(baked->plane.height, kH);
    // The key is built from the mode and the keys of both masks, not from the pixels.
    EXPECT_EQ(baked->key, layer_mask_raster_key(LayerMaskMode::Subtract, 5, 9));
    // Each source pixel: the old mask kept where the new one is off, through the same turn.
    const OwnedPlane a =
        *plane_to_source_geometry(graph, "m", mask_plane_of_value(added.value), kW, kH);
    const OwnedPlane b =
        *plane_to_source_geometry(graph, "m", mask_plane_of_value(old.value), kW, kH);
    for (std::size_t i = 0; i < kW * kH; ++i) {
        // Subtract multiplies the old mask by what the new one leaves: 0 where the new mask is 1,
        // and the old value where it is 0.
        EXPECT_FLOAT_EQ(baked->plane.values[i], b.values[i] * (1.0f - a.values[i])) << i;
    }
    auto replaced =
        bake_layer_mask_plane(graph, added, std::nullopt, LayerMaskMode::Replace, kW, kH);
    ASSERT_TRUE(replaced);
    // Exact equality: Replace takes the new mask as it came back, with no arithmetic on it.
    EXPECT_EQ(replaced->plane.values, a.values);
    EXPECT_EQ(replaced->key, layer_mask_raster_key(LayerMaskMode::Replace, 5, std::nullopt));
}

TEST(LayerMaskPlanes, ModesCombineTheNewMaskWithTheOldOne) {
    // The last value is not a number, to pin down what each mode does with one.
    const OwnedPlane added{{0.0f, 0.25f, 1.0f, NAN}, 2, 2};
    const OwnedPlane old{{0.5f, 0.5f, 0.5f, 0.5f}, 2, 2};
    struct Case {
        LayerMaskMode mode;
        std::optional<OwnedPlane> existing;
        std::vector<float> expected;
    };
    // Add keeps the larger value, so 0.25 over 0.5 gives 0.5, and the NaN gives way to the old
    // mask. Subtract works out 0.5 * (1 - 0.25) = 0.375 and lets the NaN through. A layer without
    // an old mask counts as fully covered: Add then gives 1 everywhere and Subtract starts from 1.
    const std::vector<Case> cases = {
        {LayerMaskMode::Replace, old, {0.0f, 0.25f, 1.0f, NAN}},
        {LayerMaskMode::Add, old, {0.5f, 0.5f, 1.0f, 0.5f}},
        {LayerMaskMode::Add, std::nullopt, {1.0f, 1.0f, 1.0f, 1.0f}},
        {LayerMaskMode::Subtract, old, {0.5f, 0.375f, 0.0f, NAN}},
        {LayerMaskMode::Subtract, std::nullopt, {1.0f, 0.75f, 0.0f, NAN}},
        // An old mask of another size is resampled first.
        {LayerMaskMode::Add, OwnedPlane{{0.5f}, 1, 1}, {0.5f, 0.5f, 1.0f, 0.5f}},
    };
    for (const Case& c : cases) {
        const OwnedPlane got = combine_layer_mask_planes(added, c.existing, c.mode);
        ASSERT_EQ(got.values.size(), 4u);
        for (std::size_t i = 0; i < 4; ++i) {
            // NaN is unequal to itself, so an expected NaN needs a check of its own.
            if (std::isnan(c.expected[i])) {
                EXPECT_TRUE(std::isnan(got.values[i])) << layer_mask_mode_name(c.mode) << i;
            } else {
                EXPECT_FLOAT_EQ(got.values[i], c.expected[i]) << layer_mask_mode_name(c.mode) << i;
            }
        }
    }
    const std::uint64_t key = layer_mask_raster_key(LayerMaskMode::Add, 255, std::nullopt);
    // No old mask and an old mask with key 0 give the same key.
    EXPECT_EQ(key, layer_mask_raster_key(LayerMaskMode::Add, 255, 0));
    // Fixes the text that is hashed: the mode's name, then both keys as 16 hexadecimal digits,
    // with 255 written as ff behind its zeros. A change to this layout changes the key of every
    // mask.
    EXPECT_EQ(key, base::fnv1a64("layer mask|Add|00000000000000ff|0000000000000000"));
    EXPECT_NE(key, layer_mask_raster_key(LayerMaskMode::Subtract, 255, std::nullopt));
    EXPECT_NE(key, layer_mask_raster_key(LayerMaskMode::Add, 255, 1));
}

}  // namespace
}  // namespace tervix::app
