// Preview scale: the ratio of a reduced render, "px_scale" written into a working copy of the
// graph (per-source scales found through the feeding wires), the planted source's fingerprint,
// and the develop options read from the image-source node.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "app/lib/preview/preview_scale.h"
#include "app/lib/preview/source_identity.h"
#include "ui_graph_fixtures.h"

namespace tervix::app {
namespace {
namespace preview_scale_test {

using testing::registry;
using testing::ui_graph;
using testing::ui_node;
using testing::ui_wire;

// "px_scale" of the node, or none when the node has no such parameter.
std::optional<double> px_scale_of(const UiGraphWire& graph, std::string_view id) {
    for (const UiNode& node : graph.nodes) {
        if (node.id != id) continue;
        const json::JsonValue* value = ui_param(node.params, kPxScaleParam);
        if (value == nullptr) return std::nullopt;
        const json::JsonNumber* number = value->if_number();
        EXPECT_NE(number, nullptr) << id;
        return number != nullptr ? std::optional(number->as_f64()) : std::nullopt;
    }
    ADD_FAILURE() << "no node " << id;
    return std::nullopt;
}

// ---- the scale ----

TEST(PreviewScale, IsTheShortSideRatioInSinglePrecisionCappedAtOne) {
    struct Case {
        std::uint64_t source_short;
        std::optional<std::uint64_t> full_short;
        double scale;
    };
    const Case cases[] = {
        {1365, 4000, static_cast<double>(1365.0f / 4000.0f)},  // 2048 x 1365 of 6000 x 4000
        {512, 4000, static_cast<double>(0.128f)},
        {4000, 4000, 1.0},
        {5000, 4000, 1.0},          // an enlarged source never scales up
        {1365, std::nullopt, 1.0},  // full size unknown
        {1365, 0, 1.0},             // full size reported as zero
        {0, 4000, 0.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(preview_scale(c.source_short, c.full_short), c.scale)
            << c.source_short << " of " << c.full_short.value_or(0);
    }
    // The quotient is the 32-bit one, not the more precise 64-bit one.
    EXPECT_NE(preview_scale(1365, 4000), 1365.0 / 4000.0);
    EXPECT_NEAR(preview_scale(1365, 4000), 0.34125, 1e-7);
}

// ---- px_scale in the graph ----

TEST(PxScaleParams, FullSizeRemovesTheParameterEverywhereIncludingOneTheUiWrote) {
    const UiGraphWire graph =
        ui_graph({ui_node("src", "tervix.image_source"),
                  ui_node("e", "tervix.exposure", R"({"px_scale":0.5,"ev":1})"),
                  ui_node("out", "tervix.output")},
                 {ui_wire("src", "e"), ui_wire("e", "out")});
    const UiGraphWire full = set_px_scale_params(graph, 1.0, {}, registry());
    for (const UiNode& node : full.nodes) EXPECT_EQ(px_scale_of(full, node.id), std::nullopt);
    // Other parameters stay, and the input is untouched.
    EXPECT_NE(ui_param(full.nodes[1].params, "ev"), nullptr);
    EXPECT_EQ(px_scale_of(graph, "e"), 0.5);
}

TEST(PxScaleParams, ScalesJustBelowTheFullSizeFloorAreWrittenAndAtItRemoved) {
    const UiGraphWire graph = ui_graph({ui_node("src", "tervix.image_source")});
    struct Case {
        double scale;
        std::optional<double> written;
    };
    const Case cases[] = {{0.9996, std::nullopt},
                          {0.9995, std::nullopt},
                          {0.9994, 0.9994},
                          {0.34125, 0.34125},
                          {1.5, std::nullopt}};
    for (const Case& c : cases) {
        EXPECT_EQ(px_scale_of(set_px_scale_params(graph, c.scale, {}, registry()), "src"),
                  c.written)
            << c.scale;
    }
}

TEST(PxScaleParams, NodesFedThroughALoadedSourceTakeTheLoadersScale) {
    // f is a File node the loader reports at 0.5. e1 takes f only into its mask input (a side
    // input), so its source is the photograph; the blend node's main picture enters by "base" from
    // f; a node off the wires is its own source.
    const UiGraphWire graph =
        ui_graph({ui_node("src", "tervix.image_source"), ui_node("f", "tervix.file"),
                  ui_node("e1", "tervix.exposure"), ui_node("e2", "tervix.exposure"),
                  ui_node("b", "tervix.blend"), ui_node("e3", "tervix.exposure"),
                  ui_node("out", "tervix.output")},
                 {ui_wire("f", "e1", "mask"), ui_wire("src", "e1"), ui_wire("e1", "e2"),
                  ui_wire("e2", "b", "blend"), ui_wire("f", "b", "base"), ui_wire("b", "e3"),
                  ui_wire("e3", "out")});
    const double photo = static_cast<double>(1365.0f / 4000.0f);
    const UiGraphWire scaled = set_px_scale_params(graph, photo, {{"f", 0.5}}, registry());
    const std::pair<std::string_view, double> expected[] = {
        {"src", photo}, {"f", 0.5},  {"e1", photo}, {"e2", photo},
        {"b", 0.5},     {"e3", 0.5}, {"out", 0.5}};
    for (const auto& [id, scale] : expected) EXPECT_EQ(px_scale_of(scaled, id), scale) << id;
    // A loader scale of 1 counts as full size for its nodes.
    const UiGraphWire whole = set_px_scale_params(graph, photo, {{"f", 1.0}}, registry());
    EXPECT_EQ(px_scale_of(whole, "b"), std::nullopt);
    EXPECT_EQ(px_scale_of(whole, "e2"), photo);
}

TEST(PxScaleParams, ACycleOfWiresEndsTheSourceSearch) {
    const UiGraphWire graph =
        ui_graph({ui_node("a", "tervix.exposure"), ui_node("b", "tervix.exposure"),
                  ui_node("self", "tervix.exposure")},
                 {ui_wire("a", "b"), ui_wire("b", "a"), ui_wire("self", "self")});
    const UiGraphWire scaled = set_px_scale_params(graph, 0.25, {{"a", 0.5}}, registry());
    // b is fed by a, which is fed by b again: the search stops at a, the last node before the
    // repeat; a's search stops at b.
    EXPECT_EQ(px_scale_of(scaled, "b"), 0.5);
    EXPECT_EQ(px_scale_of(scaled, "a"), 0.25);
    EXPECT_EQ(px_scale_of(scaled, "self"), 0.25);
}

// ---- the planted source's fingerprint ----

TEST(RenderSourceFingerprint, FollowsTheIdentityKeyAndTheLongSide) {
    EXPECT_EQ(render_source_text("img_1|wb1|g0", 2048), "img_1|wb1|g0|full0|edge2048");
    EXPECT_EQ(render_source_fingerprint("img_1|wb1|g0", 2048),
              render_source_fingerprint("img_1|wb1|g0", 2048));
    EXPECT_NE(render_source_fingerprint("img_1|wb1|g0", 2048),
              render_source_fingerprint("img_1|wb0|g0", 2048));
    EXPECT_NE(render_source_fingerprint("img_1|wb1|g0", 2048),
              render_source_fingerprint("img_1|wb1|g0", 1024));
    // FNV-1a 64 of the text, worked out apart from the program.
    EXPECT_EQ(render_source_fingerprint("img_1|wb1|g0", 2048), 0x4b10d63ba7d2e5b3ull);
}

// ---- develop options ----

TEST(SourceDevelopOptions, ReadFromTheFirstImageSourceNode) {
    struct Case {
        std::string_view params;
        std::int32_t highlights;
        std::uint8_t sharpening;
        std::uint8_t camera_wb;
        std::uint8_t camera_matrix;
    };
    const Case cases[] = {
        {"{}", 2, 60, 1, 1},
        {R"({"camera_wb":0})", 2, 60, 0, 1},
        {R"({"camera_wb":false,"camera_matrix":"0"})", 2, 60, 1, 1},
        {R"({"camera_wb":0.0,"camera_matrix":0})", 2, 60, 0, 0},
        {R"({"camera_wb":2,"camera_matrix":-1})", 2, 60, 1, 1},
        {R"({"highlights":"clip"})", 0, 60, 1, 1},
        {R"({"highlights":"rebuild"})", 0, 60, 1, 1},
        {R"({"highlights":"blend"})", 2, 60, 1, 1},
        {R"({"highlights":"Clip"})", 2, 60, 1, 1},
        {R"({"highlights":0})", 2, 60, 1, 1},
        {R"({"sharpening":"off"})", 2, 0, 1, 1},
        {R"({"sharpening":"low"})", 2, 30, 1, 1},
        {R"({"sharpening":"high"})", 2, 100, 1, 1},
        {R"({"sharpening":"medium"})", 2, 60, 1, 1},
        {R"({"sharpening":100})", 2, 60, 1, 1},
        {R"({"sharpening":"off ","highlights":" clip"})", 2, 60, 1, 1},
    };
    for (const Case& c : cases) {
        const UiGraphWire graph = ui_graph({ui_node("e", "tervix.exposure", R"({"camera_wb":0})"),
                                            ui_node("src", "tervix.image_source", c.params)});
        const SourceDevelopOptions options = source_develop_options(graph);
        EXPECT_EQ(options.highlights, c.highlights) << c.params;
        EXPECT_EQ(options.demosaic, -1) << c.params;
        EXPECT_EQ(options.sharpening, c.sharpening) << c.params;
        EXPECT_EQ(options.camera_wb, c.camera_wb) << c.params;
        EXPECT_EQ(options.camera_matrix, c.camera_matrix) << c.params;
    }
}

TEST(SourceDevelopOptions, DefaultsWithoutAnImageSourceAndOnlyTheFirstCounts) {
    const SourceDevelopOptions none =
        source_develop_options(ui_graph({ui_node("e", "tervix.exposure", R"({"camera_wb":0})")}));
    EXPECT_EQ(none.highlights, 2);
    EXPECT_EQ(none.sharpening, 60);
    EXPECT_EQ(none.camera_wb, 1);
    EXPECT_EQ(none.camera_matrix, 1);
    const SourceDevelopOptions first = source_develop_options(
        ui_graph({ui_node("a", "tervix.image_source", R"({"sharpening":"off"})"),
                  ui_node("b", "tervix.image_source", R"({"sharpening":"high","camera_wb":0})")}));
    EXPECT_EQ(first.sharpening, 0);
    EXPECT_EQ(first.camera_wb, 1);
}

}  // namespace preview_scale_test
}  // namespace
}  // namespace tervix::app
