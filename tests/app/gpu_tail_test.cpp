// The GPU colour tail: which trailing nodes the walk from the output takes, the admission rule,
// and the split preview through a context that runs the tail on the CPU (the prefix stays a cache
// hit of the session's executor, the picture equals the all-CPU render).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/lib/graph/engine_graph.h"
#include "app/lib/library/session.h"
#include "app/lib/preview/gpu_tail.h"
#include "app/lib/preview/preview_executor.h"
#include "engine/executor.h"
#include "engine/memory.h"
#include "graph/node.h"

namespace tervix::app {
namespace {

// Text that does not parse is recorded as a test failure and answered with an empty object, so
// building the graph goes on and the caller needs no check of its own.
json::JsonValue tail_params_of(std::string_view text) {
    auto value = json::parse_json_value(text);
    EXPECT_TRUE(value) << text;
    return value ? std::move(*value) : json::JsonValue{json::JsonValue::Object{}};
}

// "id:type{params}" per node, wired source to output through "in" in the order given.
UiGraphWire straight(const std::vector<std::string>& nodes) {
    // Both lists start empty; the loop below appends one node per text and, from the second text
    // on, one wire from the node before it.
    UiGraphWire graph{"g", {}, {}};
    for (const std::string& text : nodes) {
        const auto colon = text.find(':');
        const auto brace = text.find('{');
        // With "c:curves{...}" the colon is at 1 and the brace at 8, so the type is the 6
        // characters between them and the parameters are the text from the brace on. Without a
        // brace the type runs to the end of the text and the parameters are "{}".
        UiNode node{
            text.substr(0, colon),
            "tervix." + text.substr(colon + 1, brace == std::string::npos ? std::string::npos
                                                                          : brace - colon - 1),
            true, tail_params_of(brace == std::string::npos ? "{}" : text.substr(brace))};
        // A leading "-" marks a disabled node. It has to be removed before the wire below is made,
        // because the wire names the node by its final id.
        if (node.id.starts_with("-")) {
            node.id.erase(0, 1);
            node.enabled = false;
        }
        // nodes.back() is still the previous node here, since the new one is appended after its
        // wire. Swapping the two steps would wire each node to itself, and would read the id from
        // a moved-from node.
        if (!graph.nodes.empty())
            graph.connections.push_back(
                UiConnection{{graph.nodes.back().id, "out"}, {node.id, "in"}});
        graph.nodes.push_back(std::move(node));
    }
    return graph;
}

// Each case is one straight chain, so the answer depends on node types, parameters and enabled
// flags alone. The walk needs at least two acting colour nodes below the base; a node that changes
// nothing is listed in the tail but does not count towards the two.
TEST(FindGpuTail, WalksUpTheColourNodes) {
    struct Case {
        const char* name;
        std::vector<std::string> nodes;
        // The base's id, then the ids below it in the order from source to output, the output
        // included; nullopt when the whole graph stays on the CPU.
        std::optional<GpuTail> tail;
    };
    // Cases that stop early put colour nodes above the stopping node on purpose. With active
    // curves between e and w, the walk from o takes w, stops at c and has one colour node, hence
    // nullopt; had it passed c, e and w would make two and a tail would come back.
    const std::vector<Case> cases = {
        {"two colour nodes",
         {"s:image_source", "e:exposure", "w:white_balance", "o:output"},
         GpuTail{"s", {"e", "w", "o"}}},
        {"one colour node", {"s:image_source", "e:exposure", "o:output"}, std::nullopt},
        {"active curves stop the walk",
         {"s:image_source", "e:exposure", R"(c:curves{"points":"[[0,0],[1,1]]"})",
          "w:white_balance", "o:output"},
         std::nullopt},
        {"disabled curves pass",
         {"s:image_source", "e:exposure", R"(-c:curves{"points":"[[0,0],[1,1]]"})",
          "w:white_balance", "o:output"},
         GpuTail{"s", {"e", "c", "w", "o"}}},
        {"empty curves pass",
         {"s:image_source", "e:exposure", R"(c:curves{"points":""})", "w:white_balance",
          "o:output"},
         GpuTail{"s", {"e", "c", "w", "o"}}},
        {"disabled levels are carried, not counted",
         {"s:image_source", "e:exposure", "-l:levels", "w:white_balance", "o:output"},
         GpuTail{"s", {"e", "l", "w", "o"}}},
        {"neutral grain passes",
         {"s:image_source", "e:exposure", R"(g:grain{"intensity":0,"grain_amount":0})",
          "w:white_balance", "o:output"},
         GpuTail{"s", {"e", "g", "w", "o"}}},
        {"active grain stops",
         {"s:image_source", "e:exposure", "b:levels", R"(g:grain{"intensity":0.2})",
          "w:white_balance", "o:output"},
         std::nullopt},
        {"film profile stops",
         {"s:image_source", "e:exposure", R"(t:tone_profile{"film":"portra"})", "w:white_balance",
          "o:output"},
         std::nullopt},
        {"plain profile counts",
         {"s:image_source", R"(t:tone_profile{"film":"","mode":"base"})", "w:white_balance",
          "o:output"},
         GpuTail{"s", {"t", "w", "o"}}},
        {"hue curve switched off counts",
         {"s:image_source", R"(b:black_white{"hue_curve":"[1]","hue_curve_on":false})",
          "w:white_balance", "o:output"},
         GpuTail{"s", {"b", "w", "o"}}},
        {"hue curve without its switch stops",
         {"s:image_source", "e:exposure", R"(b:black_white{"hue_curve":"[1]"})", "w:white_balance",
          "o:output"},
         std::nullopt},
        {"disabled source still stops",
         {"-s:image_source", "e:exposure", "w:white_balance", "o:output"},
         GpuTail{"s", {"e", "w", "o"}}},
        // The first node has no "in" wire: it is the base, and not applied again in the tail.
        {"no input wire leaves the base out of the tail",
         {"e:exposure", "w:white_balance", "l:levels", "o:output"},
         GpuTail{"e", {"w", "l", "o"}}},
        // A colour grade is not one of the tail's colour types, whatever its settings.
        {"an acting colour grade is the base",
         {"s:image_source", R"(g:color_grade{"hue_shift":10})", "e:exposure", "w:white_balance",
          "o:output"},
         GpuTail{"g", {"e", "w", "o"}}},
        {"a grade that changes nothing stops too",
         {"s:image_source", "e:exposure", R"(g:color_grade{"band_center":90})", "w:white_balance",
          "l:levels", "o:output"},
         GpuTail{"g", {"w", "l", "o"}}},
        {"a grade below the colour nodes leaves too few",
         {"s:image_source", "e:exposure", "w:white_balance",
          R"(g:color_grade{"saturation":10})", "o:output"},
         std::nullopt},
        {"no input wire and too few left",
         {"e:exposure", "w:white_balance", "o:output"},
         std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(find_gpu_tail(straight(c.nodes)), c.tail) << c.name;
}

// A wire into a "mask" port makes its node the base even when the node is a plain colour type, and
// a graph that loops gives no tail at all.
TEST(FindGpuTail, MaskWiresAndCyclesStop) {
    UiGraphWire masked =
        straight({"s:image_source", "e:exposure", "l:levels", "w:white_balance", "o:output"});
    masked.nodes.push_back(UiNode{"m", "tervix.brush_mask", true, tail_params_of("{}")});
    masked.connections.push_back(UiConnection{{"m", "out"}, {"l", "mask"}});
    EXPECT_EQ(find_gpu_tail(masked), std::nullopt);  // base l, one colour node below it
    masked.nodes.push_back(UiNode{"x", "tervix.exposure", true, tail_params_of("{}")});
    // Both a and b are colour nodes, so the count of two is met and the loop is the sole reason
    // for nullopt. The walk from o meets b, then a, then b again, and has to end there.
    UiGraphWire looped = straight({"a:exposure", "b:levels", "o:output"});
    looped.connections.push_back(UiConnection{{"b", "out"}, {"a", "in"}});
    EXPECT_EQ(find_gpu_tail(looped), std::nullopt);
}

// The first argument is what the device already holds, the second the size of one frame. 6400
// bytes are exactly four frames of 1600 and leave three to admit; 6401 is no match, so the answer
// is the full seven and not a rounded share.
TEST(GpuAdmission, ThreeFramesBesideExactlyFourResident) {
    EXPECT_EQ(gpu_admission_frames(4 * 1600, 1600), 3u);
    EXPECT_EQ(gpu_admission_frames(4 * 1600 + 1, 1600), 7u);
    // Four times this frame size does not fit 64 bits; with nothing resident the answer must still
    // be seven.
    EXPECT_EQ(gpu_admission_frames(0, UINT64_MAX / 2), 7u);
}

// The bound belongs to the CPU side: a frame has to have more pixels than the bound before the
// device takes the tail.
TEST(GpuTailSize, FramesUpToTheDevicesBoundKeepTheTailOnTheCpu) {
    struct Case {
        std::uint64_t width, height;
        bool pays;
    };
    // 1024 x 1024 is 1,048,576 pixels and stays on the CPU, while 1 x 1,048,577 goes to the
    // device, which pins the bound to a single value and shows that area counts, not the longer
    // edge. A zero side means no pixels however long the other is, and a product beyond 64 bits
    // must still count as large.
    const Case cases[] = {
        {512, 341, false},  {1024, 683, false},   {1024, 1024, false},   {1025, 1024, true},
        {2048, 1365, true}, {1, 1'048'577, true}, {0, 5'000'000, false}, {UINT64_MAX, 2, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(gpu_tail_pays(c.width, c.height, kMostCpuTailPixels), c.pays)
            << c.width << " x " << c.height;
    // A context without copies to make takes every frame.
    EXPECT_TRUE(gpu_tail_pays(1, 1, 0));
    // The comparison is strict, so an empty frame does not pass even a bound of 0.
    EXPECT_FALSE(gpu_tail_pays(0, 1, 0));
}

// Runs the colour nodes on the CPU, one small graph per call.
class CpuTailContext : public GpuContext {
public:
    // Nothing is kept between calls, so by the admission rule above a run is charged the full
    // seven frames.
    std::uint64_t resident_bytes() const override { return 0; }
    std::expected<engine::RgbaImage, std::string> run_chain(
        std::optional<std::uint64_t> identity, std::span<const graph::Node* const> nodes,
        const engine::RgbaImage& prefix) override {
        // Recorded before anything can fail, so the list has one entry per call, failed calls
        // included.
        identities.push_back(identity);
        const graph::NodeRegistry& registry = graph::engine_node_registry();
        const graph::NodeType* source = registry.get("tervix.image_source");
        graph::Graph chain("tail");
        // An image source stands in for the already rendered prefix. It takes its ports from the
        // registered type, which gives connect() the "out" port that the first colour node is
        // wired to.
        graph::Node src;
        src.id = "src";
        src.type_id = source->id;
        src.inputs = source->inputs;
        src.outputs = source->outputs;
        if (!chain.add_node(src)) return std::unexpected(std::string("add src"));
        // Holds the id of the lowest node so far. After the loop it names the node to render; with
        // an empty span it is still "src" and the prefix comes back unchanged.
        std::string above = "src";
        for (const graph::Node* node : nodes) {
            if (!chain.add_node(*node) || !chain.connect(above, "out", node->id, "in"))
                return std::unexpected(std::string("chain"));
            above = node->id;
        }
        engine::SourceTable sources;
        // The table shares ownership of its pictures while the prefix is merely borrowed for this
        // call, hence the clone.
        sources["src"] = {std::make_shared<const engine::RgbaImage>(prefix.clone()), 1, false};
        // A new executor for each call keeps this work out of the session's executor, whose
        // cache_hits the last test reads.
        engine::Executor executor;
        auto out = engine::render_graph(executor, chain, above, sources);
        if (!out) return std::unexpected(out.error().message());
        // The rendered picture is held through a shared pointer in the result, so the caller, who
        // expects a picture of its own, gets a copy.
        return (*engine::as_image(out->value))->clone();
    }
    std::vector<std::optional<std::uint64_t>> identities;
};

// A context whose runs fail, holding `resident` bytes.
class FailingContext : public GpuContext {
public:
    explicit FailingContext(std::uint64_t resident) : resident_(resident) {}
    std::uint64_t resident_bytes() const override { return resident_; }
    std::expected<engine::RgbaImage, std::string> run_chain(std::optional<std::uint64_t>,
                                                            std::span<const graph::Node* const>,
                                                            const engine::RgbaImage&) override {
        // Counted before failing, so a test can tell a device that was asked and failed (1) from
        // one that was not asked (0).
        ++runs;
        return std::unexpected(std::string("device lost"));
    }
    int runs = 0;

private:
    std::uint64_t resident_;
};

// A device whose buffers hold less than a 256 x 256 picture.
class SmallDevice : public FailingContext {
public:
    SmallDevice() : FailingContext(0) {}
    std::uint64_t largest_picture_bytes() const override { return 256 * 255 * 16; }
};

// Three reasons for the device not to deliver, and each must end in a successful CPU render with
// the same picture, not in an error.
TEST(GpuTailPreview, RefusedAdmissionsAndFailedRunsRenderOnTheCpu) {
    const UiGraphWire ui = straight({"s:image_source", R"(e:exposure{"exposure":0.5})",
                                     R"(l:levels{"black":0.1})", "o:output"});
    auto built = build_engine_graph(ui, graph::engine_node_registry());
    ASSERT_TRUE(built) << built.error();
    engine::RgbaImage picture = engine::RgbaImage::filled(256, 256, {0.2f, 0.4f, 0.6f, 1.0f});
    engine::SourceTable planted;
    planted["s"] = {std::make_shared<const engine::RgbaImage>(std::move(picture)), 1, false};
    const auto tail = find_gpu_tail(ui);
    ASSERT_TRUE(tail);
    const AppHooks app;
    engine::Executor executor;
    // The reference: no tail and no context. The later renders use the same graph, picture and
    // executor and differ in the context and the memory budget.
    auto cpu = render_with_gpu_tail(app, executor, *built, "o", planted, std::nullopt, nullptr);
    ASSERT_TRUE(cpu) << cpu.error();
    EXPECT_EQ(cpu->backend, "cpu");
    // Compares the floats exactly. The sizes are checked first because std::equal reads as many
    // values from the second picture as the first one has.
    const auto same_picture = [&](const TailRender& render) {
        const auto& a = **engine::as_image(render.value);
        const auto& b = **engine::as_image(cpu->value);
        return a.width == b.width && a.height == b.height &&
               std::equal(a.data.data(), a.data.data() + a.data.size(), b.data.data());
    };

    FailingContext failing(0);
    auto failed = render_with_gpu_tail(app, executor, *built, "o", planted, tail, &failing);
    ASSERT_TRUE(failed) << failed.error();
    // Exactly one run: a failed device is not tried again within the same preview.
    EXPECT_EQ(failing.runs, 1);
    EXPECT_EQ(failed->backend, "cpu");
    EXPECT_TRUE(same_picture(*failed));

    // A picture above the device's buffers is not handed to it.
    SmallDevice small_device;
    auto too_large = render_with_gpu_tail(app, executor, *built, "o", planted, tail, &small_device);
    ASSERT_TRUE(too_large) << too_large.error();
    EXPECT_EQ(small_device.runs, 0);
    EXPECT_EQ(too_large->backend, "cpu");
    EXPECT_TRUE(same_picture(*too_large));

    // Seven frames of 256 x 256 x 16 bytes do not fit a budget of 5 MiB, the CPU render does: the
    // GPU is not asked.
    const engine::MemoryBudgetOverride small(engine::MemoryBudget::create(5 << 20));
    FailingContext unasked(0);
    auto refused = render_with_gpu_tail(app, executor, *built, "o", planted, tail, &unasked);
    ASSERT_TRUE(refused) << refused.error();
    EXPECT_EQ(unasked.runs, 0);
    EXPECT_EQ(refused->backend, "cpu");
    EXPECT_TRUE(same_picture(*refused));
}

TEST(GpuTailPreview, TailChangeKeepsThePrefixAndMatchesTheCpu) {
    AppHooks app;
    app.session = std::make_shared<SessionState>();
    {
        // The inner scope lets go of the session lock before the calls below, which lock the same
        // session again.
        auto guard = app.session->session.lock();
        ASSERT_TRUE(guard);
        (*guard)->photo_path_table["img"] = PhotoPathEntry{
            (std::filesystem::path(TERVIX_TESTDATA_DIR) / "ui" / "land_3.jpg").string(), false};
    }
    PreviewRequest request;
    // Clarity is not a tail colour type, so it forms the prefix with the source; exposure and
    // levels are the two tail nodes behind the "gpu:2" below.
    request.graph =
        straight({"s:image_source", R"(c:clarity{"clarity":30})", R"(e:exposure{"exposure":0.3})",
                  R"(l:levels{"black":0.05})", "o:output"});
    request.image_id = "img";
    const auto cache_hits = [&] {
        auto guard = app.session->session.lock();
        return guard ? (*guard)->executor.cache_hits : 0;
    };

    // The CPU answers with the process's GPU switched off (a provided context serves even then
    // only when the switch is on).
    setenv("TERVIX_GPU", "0", 1);
    const auto cpu = render_executor(app, request);
    ASSERT_TRUE(cpu) << cpu.error();
    EXPECT_EQ(cpu->render.backend, "cpu");

    // The switch has to be cleared before the split render, otherwise the provided context would
    // not be used.
    unsetenv("TERVIX_GPU");
    CpuTailContext context;
    provide_gpu_context(&context);
    const auto split = render_executor(app, request);
    ASSERT_TRUE(split) << split.error();
    EXPECT_TRUE(split->render.backend.starts_with("gpu:2 (cpu ")) << split->render.backend;
    // Equality of the encoded bytes can be asked for because this context runs the tail nodes
    // through the same engine as the CPU render.
    EXPECT_EQ(split->image, cpu->image);

    // Only a tail slider moves: the prefix is the executor's cached result, of the same identity.
    const std::uint64_t hits = cache_hits();
    // Index 2 is the exposure node (s, c, e, l, o). Changing c or s instead would change the
    // prefix and with it the identity compared below.
    request.graph.nodes[2].params = tail_params_of(R"({"exposure":0.6})");
    const auto moved = render_executor(app, request);
    ASSERT_TRUE(moved) << moved.error();
    EXPECT_GT(cache_hits(), hits);
    // The size is asserted first because the lines below index both entries. The check that the
    // first identity has a value matters too: two empty optionals would compare equal.
    ASSERT_EQ(context.identities.size(), 2u);
    EXPECT_TRUE(context.identities[0]);
    EXPECT_EQ(context.identities[0], context.identities[1]);
    // The context is a local object, so it is withdrawn while it still exists, and before the CPU
    // reference for the moved slider is rendered.
    provide_gpu_context(nullptr);
    setenv("TERVIX_GPU", "0", 1);
    const auto moved_cpu = render_executor(app, request);
    // Restored before the assertion, so that a failure there does not leave the GPU switched off
    // for later tests in the process.
    unsetenv("TERVIX_GPU");
    ASSERT_TRUE(moved_cpu) << moved_cpu.error();
    EXPECT_EQ(moved->image, moved_cpu->image);
}

}  // namespace
}  // namespace tervix::app
