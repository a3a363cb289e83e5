// Banded renders into a band sink: the band callback's refusals, the road choice, and streamed
// exports of source -> exposure equal to the full-frame render's file, also where the full frame
// does not fit the budget.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>

#include "engine/band_state.h"
#include "engine/executor.h"
#include "engine/memory.h"
#include "graph/graph.h"
#include "graph/node.h"
#include "io/band_sink.h"
#include "io/encode/jpeg_encode.h"
#include "io/stream_encode.h"

namespace tervix::io {
namespace {

// A picture made row by row on demand: nothing held, the same floats for every read.
class RampRows final : public engine::RowSource {
public:
    RampRows(std::uint64_t w, std::uint64_t h) : w_(w), h_(h) {}
    std::pair<std::uint64_t, std::uint64_t> oriented_size() const override { return {w_, h_}; }
    std::uint64_t held_bytes() const override { return 0; }
    std::expected<std::uint64_t, engine::MemoryError> read_working_bytes() const override {
        return 0;
    }
    std::expected<engine::RgbaImage, engine::EngineError> read_rows(
        std::uint64_t first, std::uint64_t end) const override {
        auto band = engine::RgbaImage::try_create(w_, end - first);
        if (!band) return std::unexpected(engine::EngineError::from_memory(band.error()));
        for (std::uint64_t y = first; y < end; ++y) {
            float* row = band->row(y - first);
            const float v = static_cast<float>(y) / static_cast<float>(h_);
            for (std::uint64_t x = 0; x < w_; ++x) {
                const float u = static_cast<float>(x) / static_cast<float>(w_);
                row[4 * x] = u * 0.8f;
                row[4 * x + 1] = v * 0.6f + 0.05f * static_cast<float>((x ^ y) & 7);
                row[4 * x + 2] = 0.3f * (u + v);
                row[4 * x + 3] = 1.0f;
            }
        }
        return std::move(*band);
    }

private:
    std::uint64_t w_, h_;
};

graph::Node node_of(std::string_view type_id, std::string id) {
    auto n = graph::Node::from_type(graph::engine_node_registry(), type_id, std::move(id), false);
    EXPECT_TRUE(n.has_value()) << type_id;
    return std::move(*n);
}

// src -> exposure "exp" (+0.4 EV).
graph::Graph exposure_graph() {
    graph::Graph g;
    EXPECT_TRUE(g.add_node(node_of("tervix.image_source", "src")));
    graph::Node exposure = node_of("tervix.exposure", "exp");
    exposure.params.insert_or_assign("exposure", graph::ParamValue::Number(0.4));
    EXPECT_TRUE(g.add_node(std::move(exposure)));
    EXPECT_TRUE(g.connect("src", "out", "exp", "in"));
    return g;
}

// The exposure graph rendered banded (the banded road asked for: a streamed source has no planted
// frame to estimate the full-frame road from) from a streamed source "src" into a Jpeg sink.
std::expected<std::optional<BandSink>, ImageIoError> streamed_render(const graph::Graph& g,
                                                                     engine::SharedRowSource source,
                                                                     std::uint64_t band_rows) {
    engine::BandSourcesGuard streamed(engine::BandSources{{"src", std::move(source)}});
    const engine::SourceTable none;
    const BandRenderOptions options{none, {}, {engine::kBandedAllowance, band_rows, false}};
    return render_to_band_sink(g, "exp", options, StreamKind::Jpeg);
}

// The largest resident set of the process so far, in bytes (VmHWM).
[[maybe_unused]] std::uint64_t peak_rss_bytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    return 0;
}

TEST(BandRender, CallbackRefusesMaskBandsNamingTheOutputNodeAndPort) {
    engine::MemoryBudgetOverride budget{engine::MemoryBudget::create(1ull << 28)};
    auto sink = new_band_sink(4, 4, StreamKind::Jpeg);
    ASSERT_TRUE(sink);
    std::optional<ImageIoError> failure;
    const auto callback = sink_band_callback(*sink, failure, "n");
    const auto refused = callback(0, 0, engine::make_mask_value(engine::MaskPlane::create(4, 2)));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, engine::EngineError::Kind::WrongValueType);
    EXPECT_EQ(refused.error().message(), "input 'out' on node 'n' received the wrong value type");
    EXPECT_FALSE(failure);
    EXPECT_EQ(sink->rows_filled, 0u);
}

TEST(BandRender, CallbackStopsTheRenderAndKeepsTheSinksOwnRefusal) {
    engine::MemoryBudgetOverride budget{engine::MemoryBudget::create(1ull << 28)};
    auto sink = new_band_sink(4, 4, StreamKind::Png8);
    ASSERT_TRUE(sink);
    std::optional<ImageIoError> failure;
    const auto callback = sink_band_callback(*sink, failure, "n");
    ASSERT_TRUE(callback(0, 0, engine::make_image_value(engine::RgbaImage::create(4, 2))));
    const auto stopped = callback(0, 3, engine::make_image_value(engine::RgbaImage::create(4, 1)));
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind, engine::EngineError::Kind::Canceled);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->fmt(),
              "unsupported: a band of 4 by 1 at row 3 does not follow row 2 of a 4 by 4 frame");
    EXPECT_EQ(sink->rows_filled, 2u);
}

TEST(BandRender, StreamedJpegOfSourceThenExposureEqualsTheFullFrameRendersFile) {
    engine::MemoryBudgetOverride budget{engine::MemoryBudget::create(4ull << 30)};
    const std::uint64_t w = 3000, h = 2000;
    const auto source = std::make_shared<const RampRows>(w, h);
    const graph::Graph g = exposure_graph();

    engine::SourceTable planted;
    auto whole_source = source->read_rows(0, h);
    ASSERT_TRUE(whole_source);
    planted["src"] = engine::RegisteredSource{
        std::make_shared<const engine::RgbaImage>(std::move(*whole_source)), 1, false};
    engine::Executor executor;
    const auto full = engine::render_graph(executor, g, "exp", planted);
    ASSERT_TRUE(full) << full.error().message();
    const auto whole_file = encode_jpeg(**engine::as_image(full->value), 90);
    ASSERT_TRUE(whole_file);
    planted.clear();

    auto sink = streamed_render(g, source, 77);
    ASSERT_TRUE(sink) << sink.error().fmt();
    ASSERT_TRUE(*sink) << "the banded road was taken";
    const auto streamed_file = encode_streamed(std::move(**sink), JpegStream{90});
    ASSERT_TRUE(streamed_file) << streamed_file.error().fmt();
    EXPECT_TRUE(*streamed_file == *whole_file);
}

TEST(BandRender, FullFrameRoadGivesNoSink) {
    engine::MemoryBudgetOverride budget{engine::MemoryBudget::create(4ull << 30)};
    const graph::Graph g = exposure_graph();
    auto picture = RampRows(300, 200).read_rows(0, 200);
    ASSERT_TRUE(picture);
    engine::SourceTable planted;
    planted["src"] = engine::RegisteredSource{
        std::make_shared<const engine::RgbaImage>(std::move(*picture)), 1, false};
    const BandRenderOptions options{planted};
    const auto plan = plan_band_sink(g, "exp", options, StreamKind::Png16);
    ASSERT_TRUE(plan) << plan.error().fmt();
    EXPECT_FALSE(*plan);
    const auto sink = render_to_band_sink(g, "exp", options, StreamKind::Png16);
    ASSERT_TRUE(sink) << sink.error().fmt();
    EXPECT_FALSE(*sink);
    // An output the graph does not have is an error, not the full-frame road.
    const auto missing = plan_band_sink(g, "nowhere", options, StreamKind::Png16);
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().fmt().find("nowhere"), std::string::npos) << missing.error().fmt();
}

TEST(BandRender, FrameTooLargeForTheBudgetIsExportedInBandsWithinIt) {
    const std::uint64_t w = 12000, h = 8000;
    const auto budget = engine::MemoryBudget::create(1ull << 30);
    engine::MemoryBudgetOverride use{budget};
    const auto frame = engine::RgbaImage::try_create(w, h);
    ASSERT_FALSE(frame);
    EXPECT_NE(frame.error().message().find("Not enough memory"), std::string::npos)
        << frame.error().message();

    const graph::Graph g = exposure_graph();
    const auto source = std::make_shared<const RampRows>(w, h);
    auto sink = streamed_render(g, source, 256);
    ASSERT_TRUE(sink) << sink.error().fmt();
    ASSERT_TRUE(*sink) << "the banded road was taken";
    // The band height chosen pays for the band handed on to the sink while the next one renders:
    // the render's bands, that band and the sink together stay within the budget.
    EXPECT_LE(budget->allocation_high_water(), budget->total_bytes());
    // Finishing holds the sink's 3 bytes a pixel, the strip encoder's two strips and its output
    // bound, all within the same budget, and never more than it reserved.
    const std::uint64_t sink_bytes = (**sink).bytes.size();
    const auto working = streamed_working_bytes(StreamKind::Jpeg, w, h);
    ASSERT_TRUE(working);
    EXPECT_LT(*working, w * h * 7);
    budget->reset_allocation_high_water();
    const auto file = encode_streamed(std::move(**sink), JpegStream{90});
    ASSERT_TRUE(file) << file.error().fmt();
    EXPECT_GT(file->size(), 100000u);
    EXPECT_LE(budget->allocation_high_water(), sink_bytes + *working + 65536);
    EXPECT_GE(budget->allocation_high_water(), sink_bytes + file->size());
#if !defined(__SANITIZE_ADDRESS__)
    // The sanitizer's shadow memory and quarantine are not the program's own.
    EXPECT_LE(peak_rss_bytes(), 1200ull << 20);
#endif
}

}  // namespace
}  // namespace tervix::io
