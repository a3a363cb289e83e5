// Capture sharpening's row requests: the window of kept rows serves overlapping requests and a
// request behind it restarts, every sequence of requests equals the whole-image form bit for bit
// (also with resumed smoothing), each pass reads a row once, what a state holds is bounded by
// bands, and concurrent requests are serialised.
#include "engine/capture_sharpen.h"

#include <gtest/gtest.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "capture_sharpen_fixture.h"
#include "executor_fixtures.h"

namespace tervix::engine::test {
namespace {

// Rows already computed come from the window and only new bands are fetched: a band's fetch
// holds the rows its smoothing has not read yet down to the halo below the band, and the band's
// own rows.
TEST_F(CaptureSharpen, TheWindowServesOverlappingRequestsAndComputesOnlyNewBands) {
    using Calls = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
    const RgbaImage frame = texture(48, 700);
    CountingSource src{&frame, {}};
    auto state = capture_sharpen_gate_banded(0.8f, 0.8f, 48, 700, src.source());
    ASSERT_TRUE(state);
    src.calls.clear();
    // Rows [0, 100): bands 0 and 1.
    ASSERT_TRUE(capture_sharpen_banded(*state, 0, 100, src.source()));
    EXPECT_EQ(src.calls, (Calls{{0, 70}, {64, 134}}));
    // Rows [50, 150): band 2 only.
    src.calls.clear();
    ASSERT_TRUE(capture_sharpen_banded(*state, 50, 150, src.source()));
    EXPECT_EQ(src.calls, (Calls{{128, 198}}));
    // An empty request computes nothing more; rows already computed are served from the window.
    src.calls.clear();
    auto empty = capture_sharpen_banded(*state, 120, 120, src.source());
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->height, 0u);
    EXPECT_TRUE(src.calls.empty());
}

TEST_F(CaptureSharpen, ARequestBehindTheWindowRestartsFromTheFirstBand) {
    const RgbaImage frame = texture(32, 700);
    CountingSource src{&frame, {}};
    auto state = capture_sharpen_gate_banded(0.8f, 0.8f, 32, 700, src.source());
    ASSERT_TRUE(state);
    ASSERT_TRUE(capture_sharpen_banded(*state, 0, 600, src.source()));
    EXPECT_EQ(state->cursor->first_kept_row, 320u);
    src.calls.clear();
    ASSERT_TRUE(capture_sharpen_banded(*state, 100, 200, src.source()));
    // Bands 0 to 3 smoothed again from the frame's first row, each with the halo rows below it.
    EXPECT_EQ(src.calls, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{
                             {0, 70}, {64, 134}, {128, 198}, {192, 262}}));
}

TEST_F(CaptureSharpen, AnySequenceOfRowRequestsEqualsTheWholeImageBitForBit) {
    struct Frame {
        std::uint64_t w, h;
        float amount, sigma;
    };
    using Requests = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
    const Frame frames[] = {{45, 300, 0.9f, 0.8f}, {64, 129, 1.5f, 2.0f}, {33, 64, 0.5f, 0.4f}};
    for (const Frame& f : frames) {
        const RgbaImage frame = texture(f.w, f.h);
        RgbaImage whole = frame.clone();
        capture_sharpen_image(whole, f.amount, f.sigma);
        {
            // A budget without room for the kept smoothing plane: the whole-image form smooths
            // a second time instead, with the same floats.
            RgbaImage again = frame.clone();
            const ScopedTestBudget tight(f.w * f.h * sizeof(float) / 2);
            capture_sharpen_image(again, f.amount, f.sigma);
            EXPECT_TRUE(same_bits(again.data.data(), whole.data.data(), whole.data.size()))
                << f.w << "x" << f.h << " smoothed twice";
        }
        const std::uint64_t h = f.h;
        const Requests sequences[] = {
            {{0, h}},
            {{0, 37},
             {37, std::max<std::uint64_t>(37, h / 2)},
             {std::max<std::uint64_t>(37, h / 2), h}},
            {{10, 20}, {5, 80 < h ? 80 : h}, {h - 30, h}, {0, 10}, {3, h}},
            {{h - 1, h}, {h / 3, h / 2}, {0, h}},
        };
        for (const Requests& seq : sequences) {
            CountingSource src{&frame, {}};
            auto state = capture_sharpen_gate_banded(f.amount, f.sigma, f.w, f.h, src.source());
            ASSERT_TRUE(state);
            ASSERT_EQ(state->mode, 1u);
            for (const auto& [a, b] : seq) {
                auto rows = capture_sharpen_banded(*state, a, b, src.source());
                ASSERT_TRUE(rows) << rows.error().message();
                ASSERT_EQ(rows->height, b - a);
                EXPECT_TRUE(same_bits(rows->data.data(), whole.row(a), (b - a) * f.w * 4))
                    << f.w << "x" << f.h << " rows " << a << " to " << b;
            }
        }
    }
}

// A probe's pixels, kept on the gate's pass and sharpened with its gate, equal the rows' pixels bit
// for bit: pixels listed twice, at the frame's edges and in its last rows. The gate's pass gives
// the rows of its bands only: a pixel below them (a last band without a whole block row) leaves
// the probe unmeasured, as does a frame without a whole 16 x 16 block, which the gate never reads.
TEST_F(CaptureSharpen, AProbesPixelsSharpenAsTheRowsDo) {
    struct Frame {
        std::uint64_t w, h;
        float amount, sigma;
        std::vector<std::uint64_t> pixels;
        bool measured;
    };
    const Frame frames[] = {
        {203,
         150,
         0.7f,
         0.8f,
         {0, 0, 1, 202, 203 * 40 + 17, 203 * 40 + 18, 203 * 40 + 18, 203 * 149, 203 * 150 - 1},
         true},
        {45, 300, 1.5f, 2.0f, {45 * 64 + 3, 45 * 64 + 4, 45 * 200}, true},
        {40, 130, 0.9f, 0.8f, {40 * 100 + 7, 40 * 128 + 1}, false},
        {12, 40, 0.9f, 0.8f, {5}, false},
    };
    for (const Frame& f : frames) {
        SCOPED_TRACE(std::to_string(f.w) + "x" + std::to_string(f.h));
        const RgbaImage frame = texture(f.w, f.h);
        CountingSource src{&frame, {}};
        SharpenProbe probe;
        probe.pixels = f.pixels;
        auto state = capture_sharpen_gate_banded(f.amount, f.sigma, f.w, f.h, src.source(), &probe);
        ASSERT_TRUE(state) << state.error().message();
        EXPECT_EQ(probe.measured, f.measured);
        ASSERT_EQ(probe.luma.size(), f.pixels.size());
        ASSERT_EQ(probe.smooth.size(), f.pixels.size());
        if (!f.measured) continue;
        std::vector<float> rgba(4 * f.pixels.size());
        for (std::size_t k = 0; k < f.pixels.size(); ++k)
            std::memcpy(&rgba[4 * k], frame.data.data() + 4 * f.pixels[k], 4 * sizeof(float));
        sharpen_probe(*state, probe, rgba);
        auto rows = capture_sharpen_banded(*state, 0, f.h, src.source());
        ASSERT_TRUE(rows) << rows.error().message();
        for (std::size_t k = 0; k < f.pixels.size(); ++k)
            EXPECT_TRUE(same_bits(&rgba[4 * k], rows->data.data() + 4 * f.pixels[k], 4))
                << "pixel " << f.pixels[k];
    }
}

// A source that makes the luma of its rows gives the gate, the probe's values and so the sharpened
// rows the same bits as one read in RGBA rows, and the gate reads none of its rows.
TEST_F(CaptureSharpen, ASourceMakingItsOwnLumaGivesTheSameGateWithoutReadingRows) {
    struct Frame {
        std::uint64_t w, h;
        float sigma;
    };
    for (const Frame f : {Frame{203, 150, 0.8f}, Frame{45, 300, 2.0f}, Frame{17, 70, 0.8f}}) {
        SCOPED_TRACE(std::to_string(f.w) + "x" + std::to_string(f.h));
        const RgbaImage frame = texture(f.w, f.h);
        SharpenProbe by_rows;
        for (std::uint64_t i = 0; i < f.w * f.h; i += 37) by_rows.pixels.push_back(i);
        SharpenProbe by_luma;
        by_luma.pixels = by_rows.pixels;
        CountingSource src{&frame, {}};
        const auto expected =
            capture_sharpen_gate_banded(0.8f, f.sigma, f.w, f.h, src.source(), &by_rows);
        ASSERT_TRUE(expected) << expected.error().message();
        CountingSource unread{&frame, {}};
        // The luma of a piece of a row from its three channels.
        const SharpenRowSource makes_luma(
            SharpenRowSource::Read(unread.source()), SharpenRowSource::Fill{},
            [&frame](std::uint64_t y, std::uint64_t c0, std::uint64_t c1, float* luma) {
                std::vector<float> planes(3 * (c1 - c0));
                for (std::uint64_t x = c0; x < c1; ++x)
                    for (std::uint64_t ch = 0; ch < 3; ++ch)
                        planes[ch * (c1 - c0) + x - c0] = frame.pixel(x, y)[ch];
                perceptual_luma_planes(planes.data(), planes.data() + (c1 - c0),
                                       planes.data() + 2 * (c1 - c0), luma + c0, c1 - c0);
            });
        const auto got = capture_sharpen_gate_banded(0.8f, f.sigma, f.w, f.h, makes_luma, &by_luma);
        ASSERT_TRUE(got) << got.error().message();
        EXPECT_TRUE(unread.calls.empty());
        EXPECT_EQ(got->mode, expected->mode);
        EXPECT_TRUE(same_bits(&got->gate, &expected->gate, 1));
        EXPECT_EQ(by_luma.measured, by_rows.measured);
        EXPECT_TRUE(same_bits(by_luma.luma.data(), by_rows.luma.data(), by_rows.luma.size()));
        EXPECT_TRUE(same_bits(by_luma.smooth.data(), by_rows.smooth.data(), by_rows.smooth.size()));
        // The row calls read RGBA rows, as before.
        const auto rows = capture_sharpen_banded(*got, 0, f.h, makes_luma);
        const auto want = capture_sharpen_banded(*expected, 0, f.h, src.source());
        ASSERT_TRUE(rows && want);
        EXPECT_FALSE(unread.calls.empty());
        EXPECT_TRUE(same_bits(rows->data.data(), want->data.data(), want->data.size()));
    }
}

// The smoothing carried from band to band resumes where the last band left it: requests in
// order, requests of odd sizes, lagging requests served from the window and jumps back that
// restart all give the whole-image rows bit for bit, each band fetched once per pass, on one
// thread and on eight, at radii whose halo is smaller and larger than a band.
TEST_F(CaptureSharpen, ResumedSmoothingGivesTheWholeImageRowsForEveryRequestPattern) {
    using Requests = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
    struct Case {
        const char* name;
        std::uint64_t w, h;
        float sigma;
        Requests requests;
        std::uint64_t fetches;  // row source calls the requests make
    };
    const Case cases[] = {
        {"in order, 256 rows", 70, 700, 0.8f, {{0, 256}, {256, 512}, {512, 700}}, 11},
        {"odd sizes", 37, 333, 0.8f, {{0, 1}, {1, 8}, {8, 71}, {71, 200}, {200, 333}}, 6},
        {"lagging inside the window", 40, 600, 2.0f, {{0, 300}, {100, 400}, {150, 151}}, 7},
        {"jump back restarts", 40, 700, 0.8f, {{0, 300}, {300, 600}, {100, 200}, {650, 700}}, 21},
        {"halo wider than a band", 24, 300, 40.0f, {{0, 100}, {100, 300}, {0, 50}}, 5},
    };
    for (const Case& c : cases) {
        const RgbaImage frame = texture(c.w, c.h);
        RgbaImage whole = frame.clone();
        capture_sharpen_image(whole, 0.9f, c.sigma);
        for (const int threads : {1, 8}) {
            tbb::task_arena(threads).execute([&] {
                CountingSource src{&frame, {}};
                auto state = capture_sharpen_gate_banded(0.9f, c.sigma, c.w, c.h, src.source());
                ASSERT_TRUE(state);
                ASSERT_EQ(state->mode, 1u);
                src.calls.clear();
                for (const auto& [a, b] : c.requests) {
                    auto rows = capture_sharpen_banded(*state, a, b, src.source());
                    ASSERT_TRUE(rows) << rows.error().message();
                    EXPECT_TRUE(same_bits(rows->data.data(), whole.row(a), (b - a) * c.w * 4))
                        << c.name << ", " << threads << " threads, rows " << a << " to " << b;
                }
                EXPECT_EQ(src.calls.size(), c.fetches) << c.name << ", " << threads;
            });
        }
    }
}

// What a state holds is bounded by bands, whatever room the budget has: once the gate returns, the
// budget's arrays alive beside the state are at most one call's working bytes (nothing of the
// frame's size, which would be 4 bytes a pixel); each row call's allocations stay within what it
// reserved (its working bytes and its output rows), also after a restart, and the rows equal the
// whole-image rows bit for bit. A tight budget, with no room for a plane of the frame, gives the
// same rows and fetches.
TEST_F(CaptureSharpen, AStateHoldsOnlyBandsAndEachCallStaysWithinItsReservation) {
    const std::uint64_t w = 64, h = 5000;
    const RgbaImage frame = texture(w, h);
    RgbaImage whole = frame.clone();
    capture_sharpen_image(whole, 0.7f, 0.8f);
    using Requests = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
    const Requests requests = {{0, 256}, {256, 512}, {100, 140}, {4900, 5000}, {30, 300}};

    CaptureSharpenState like;
    like.width = w;
    like.height = h;
    like.mode = 1;
    like.halo = 6;
    const std::uint64_t working = *capture_sharpen_working_bytes(like);
    const std::uint64_t plane = 4 * w * h;
    ASSERT_LT(working, plane);  // a frame's plane would not pass for a band's bytes
    struct Case {
        const char* name;
        std::uint64_t budget;
    };
    const Case cases[] = {
        {"a roomy budget", 256ull << 20},
        {"a tight budget", budget_without_frame_plane(like, 270)},
    };
    for (const Case& c : cases) {
        const ScopedTestBudget budget(c.budget);
        CountingSource src{&frame, {}};
        auto state = capture_sharpen_gate_banded(0.7f, 0.8f, w, h, src.source());
        ASSERT_TRUE(state) << c.name << ": " << state.error().message();
        EXPECT_LE(budget.budget->allocated_bytes(), working) << c.name;
        src.calls.clear();
        for (const auto& [a, b] : requests) {
            budget.budget->reset_allocation_high_water();
            const std::uint64_t before = budget.budget->allocated_bytes();
            auto rows = capture_sharpen_banded(*state, a, b, src.source());
            ASSERT_TRUE(rows) << c.name << ": " << rows.error().message();
            EXPECT_LE(budget.budget->allocation_high_water() - before, working + 16 * w * (b - a))
                << c.name << ", rows " << a << " to " << b;
            EXPECT_TRUE(same_bits(rows->data.data(), whole.row(a), (b - a) * w * 4))
                << c.name << ", rows " << a << " to " << b;
            rows = std::unexpected(EngineError::canceled());
            EXPECT_LE(budget.budget->allocated_bytes(), working) << c.name << ", after " << a;
        }
        // Bands 0 to 7, 0 to 2 after a restart, 3 to 78, and 0 to 4 after another restart; band
        // 4's own rows and the halo rows below them that its smoothing reads.
        EXPECT_EQ(src.calls.size(), 4u + 4u + 3u + 76u + 5u) << c.name;
        EXPECT_EQ(src.calls.back(), (std::pair<std::uint64_t, std::uint64_t>{256, 326})) << c.name;
    }
}

// Each pass reads a row from the source once: the gate's fetches follow one another without
// overlap down to the last measured band's halo (a band whose rows the smoothing has all read
// fetches nothing), and row calls fetch each band's rows down to the halo below it. A source
// with the fill form is handed the same buffer for every band of both passes and gives the same
// fetches and the same rows as one that makes new images.
TEST_F(CaptureSharpen, EachPassReadsARowOnceAndAFillingSourceReusesOneBuffer) {
    using Calls = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
    struct Case {
        const char* name;
        std::uint64_t w, h;
        float sigma;
        Calls gate;  // the gate's fetches
    };
    const Case cases[] = {
        // Rows 192 to 199 hold no whole block: band 3 is not measured.
        {"halo of 6", 40, 200, 0.8f, {{0, 70}, {70, 134}, {134, 198}}},
        // Halo 142: bands 3 and 4 are measured but the smoothing has read their rows already.
        {"halo wider than a band", 24, 300, 40.0f, {{0, 206}, {206, 270}, {270, 300}}},
    };
    for (const Case& c : cases) {
        const RgbaImage frame = texture(c.w, c.h);
        RgbaImage whole = frame.clone();
        capture_sharpen_image(whole, 0.9f, c.sigma);
        for (const bool filling : {false, true}) {
            const std::string name = std::string(c.name) + (filling ? ", filling" : ", new images");
            CountingSource src{&frame, {}};
            std::vector<const float*> buffers;
            const SharpenRowSource read = src.source();
            const SharpenRowSource fill(
                read, [&](std::uint64_t a, std::uint64_t b, std::span<float> into) {
                    src.calls.emplace_back(a, b);
                    buffers.push_back(into.data());
                    EXPECT_EQ(into.size(), (b - a) * c.w * 4) << name;
                    std::memcpy(into.data(), frame.row(a), into.size() * sizeof(float));
                    return std::expected<void, EngineError>{};
                });
            const SharpenRowSource& rows = filling ? fill : read;
            auto state = capture_sharpen_gate_banded(0.9f, c.sigma, c.w, c.h, rows);
            ASSERT_TRUE(state) << name;
            EXPECT_EQ(src.calls, c.gate) << name;
            Calls band_rows;
            for (std::uint64_t y = 0; y < c.h; y += 64)
                band_rows.emplace_back(y, std::min(y + 64 + state->halo, c.h));
            src.calls.clear();
            for (std::uint64_t y = 0; y < c.h; y += 100) {
                const std::uint64_t end = std::min(y + 100, c.h);
                auto out = capture_sharpen_banded(*state, y, end, rows);
                ASSERT_TRUE(out) << name << ": " << out.error().message();
                EXPECT_TRUE(same_bits(out->data.data(), whole.row(y), (end - y) * c.w * 4))
                    << name << ", rows " << y << " to " << end;
            }
            EXPECT_EQ(src.calls, band_rows) << name;
            if (filling) {
                ASSERT_FALSE(buffers.empty());
                for (const float* b : buffers) EXPECT_EQ(b, buffers.front()) << name;
            } else {
                EXPECT_TRUE(buffers.empty()) << name;
            }
        }
    }
}

TEST_F(CaptureSharpen, ConcurrentRequestsAreSerialisedAndStillExact) {
    const RgbaImage frame = texture(40, 400);
    RgbaImage whole = frame.clone();
    capture_sharpen_image(whole, 1.0f, 0.8f);
    const SharpenRowSource source = [&frame](std::uint64_t a, std::uint64_t b) {
        RgbaImage out = RgbaImage::create(frame.width, b - a);
        std::memcpy(out.row(0), frame.row(a), (b - a) * frame.width * 4 * sizeof(float));
        return std::expected<RgbaImage, EngineError>(std::move(out));
    };
    auto state = capture_sharpen_gate_banded(1.0f, 0.8f, 40, 400, source);
    ASSERT_TRUE(state);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
    for (std::uint64_t y = 0; y < 400; y += 50) ranges.emplace_back(y, y + 50);
    std::vector<int> ok(ranges.size(), 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < ranges.size(); ++t)
        threads.emplace_back([&, t] {
            const ScopedTestBudget budget(256ull << 20);
            auto rows = capture_sharpen_banded(*state, ranges[t].first, ranges[t].second, source);
            ok[t] = rows &&
                    same_bits(rows->data.data(), whole.row(ranges[t].first), 50 * frame.width * 4);
        });
    for (std::thread& t : threads) t.join();
    for (std::size_t t = 0; t < ranges.size(); ++t) EXPECT_TRUE(ok[t]) << t;
}

}  // namespace
}  // namespace tervix::engine::test
