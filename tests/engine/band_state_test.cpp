#include "engine/band_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <thread>

#include "engine/band_wrappers.h"
#include "engine/line_pass.h"
#include "engine/op_context.h"
#include "engine/parallel.h"
#include "engine/plane_filters.h"
#include "executor_fixtures.h"

namespace tervix::engine::test {
namespace {

constexpr std::uint64_t kW = 9;
constexpr std::uint64_t kH = 30;

std::vector<float> test_plane() {
    std::vector<float> p(kW * kH);
    std::uint32_t s = 12345;
    for (float& v : p) {
        s = s * 1664525u + 1013904223u;
        v = static_cast<float>(s >> 8) / 16777216.0f * 3.0f - 1.0f;
    }
    return p;
}

struct Band {
    std::uint64_t first;
    std::uint64_t end;
};
// Bands that overlap enough for radii up to 4.
constexpr Band kBands[] = {{0, 14}, {5, 24}, {15, 30}};

struct BlurCase {
    const char* name;
    bool normalised;
    std::uint64_t radius;
};

void PrintTo(const BlurCase& c, std::ostream* os) {
    *os << c.name;
}

std::uint64_t filter(const BlurCase& c, std::span<float> plane, std::span<float> scratch,
                     std::uint64_t h) {
    return box_filter_plane({c.normalised, kW, h, c.radius}, plane, scratch, 0);
}

class BandedBoxFilter : public ::testing::TestWithParam<BlurCase> {};

TEST_P(BandedBoxFilter, ThreeBandsEqualTheFullFrameBitForBit) {
    const BlurCase& c = GetParam();
    std::vector<float> full = test_plane();
    std::vector<float> scratch(full.size());
    EXPECT_EQ(filter(c, full, scratch, kH), 0u);

    const std::vector<float> source = test_plane();
    std::vector<float> banded(full.size(), -99.0f);
    RunningSumState state;
    std::uint64_t done = 0;
    for (std::size_t b = 0; b < std::size(kBands); ++b) {
        const Band band = kBands[b];
        const std::uint64_t rows = band.end - band.first;
        std::vector<float> plane(source.begin() + band.first * kW, source.begin() + band.end * kW);
        std::vector<float> s(plane.size());
        const bool last = b + 1 == std::size(kBands);
        state.more_bands = !last;
        state.next_band_row = last ? 0 : kBands[b + 1].first;
        state.calls = 0;
        install_running_sums(std::move(state));
        std::uint64_t lag = 0;
        {
            BandFrameGuard frame(BandFrame{kW, kH, band.first, rows, false, false});
            lag = filter(c, plane, s, rows);
        }
        state = std::move(*install_running_sums(std::nullopt));
        ASSERT_FALSE(state.first_error) << *state.first_error;
        EXPECT_EQ(state.calls, 1u);
        EXPECT_EQ(lag, last ? 0u : c.radius);
        const std::uint64_t stop = last ? kH : band.end - c.radius;
        for (std::uint64_t y = done; y < stop; ++y)
            for (std::uint64_t x = 0; x < kW; ++x)
                banded[y * kW + x] = plane[(y - band.first) * kW + x];
        done = stop;
    }
    EXPECT_EQ(done, kH);
    for (std::size_t i = 0; i < full.size(); ++i)
        ASSERT_EQ(banded[i], full[i]) << "row " << i / kW << " column " << i % kW;
    EXPECT_FALSE(band_frame_copy());
}

INSTANTIATE_TEST_SUITE_P(Filters, BandedBoxFilter,
                         ::testing::Values(BlurCase{"edge_r2", false, 2},
                                           BlurCase{"edge_r4", false, 4},
                                           BlurCase{"counted_r2", true, 2},
                                           BlurCase{"counted_r4", true, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BandedBoxFilter, ThreeBandsThroughTheNodeWrapperEqualTheFullFrame) {
    auto budget = MemoryBudget::create(64ull << 20);
    MemoryBudgetOverride use(budget);
    const auto image = ramp_image(kW, kH);
    graph::Node blur =
        make_node("b", "test.blur", {{"in", PortKind::Image, false}},
                  {{"out", PortKind::Mask, false}}, {{"radius", graph::ParamValue::Number(2)}});
    SourceTable sources;
    auto full = apply_node_mask("b", blur, {{"in", NodeValue{image}}}, false, sources, test_ops());
    ASSERT_TRUE(full);
    const auto& full_plane = **as_mask(*full);

    RunningSumState state;
    std::uint64_t done = 0;
    for (std::size_t b = 0; b < std::size(kBands); ++b) {
        const Band band = kBands[b];
        RgbaImage part = RgbaImage::create(kW, band.end - band.first);
        for (std::uint64_t y = band.first; y < band.end; ++y)
            for (std::uint64_t x = 0; x < kW; ++x)
                part.set_pixel(x, y - band.first, image->pixel(x, y));
        const bool last = b + 1 == std::size(kBands);
        state.more_bands = !last;
        state.next_band_row = last ? 0 : kBands[b + 1].first;
        auto [result, after] = evaluate_node_in_band(
            BandFrame{kW, kH, band.first, band.end - band.first, false, false}, std::move(state),
            BandEvaluation{"b",
                           blur,
                           {{"in", make_image_value(std::move(part))}},
                           false,
                           sources,
                           test_ops()});
        ASSERT_TRUE(result);
        ASSERT_FALSE(after.first_error);
        state = std::move(after);
        const auto& plane = **as_mask(*result);
        const std::uint64_t stop = last ? kH : band.end - 2;
        for (std::uint64_t y = done; y < stop; ++y)
            for (std::uint64_t x = 0; x < kW; ++x)
                ASSERT_EQ(plane.data[(y - band.first) * kW + x], full_plane.data[y * kW + x]);
        done = stop;
    }
    EXPECT_FALSE(band_frame_copy());
}

// ---- running-sum refusals ----

struct RunCall {
    std::uint64_t first_row;
    std::uint64_t rows;
    std::uint64_t next_start;
};

// Runs one call per step on a state installed for the whole sequence; returns each result.
std::vector<bool> run_calls(RunningSumState& state, std::initializer_list<RunCall> calls,
                            std::uint64_t radius = 1, std::uint64_t frame_height = 100) {
    std::vector<bool> results;
    for (const RunCall& c : calls) {
        std::vector<float> plane(2 * c.rows, 1.0f), scratch(2 * c.rows, 1.0f);
        state.calls = 0;
        install_running_sums(std::move(state));
        RunningSumRequest req{
            c.first_row, c.next_start, radius, 2, plane, scratch, ColumnKernel::EdgeClamp,
            frame_height};
        results.push_back(running_sum_rows(req));
        state = std::move(*install_running_sums(std::nullopt));
    }
    return results;
}

TEST(RunningSums, RefusalsKeepTheFirstMessage) {
    struct Case {
        const char* name;
        std::vector<RunCall> calls;
        bool more_bands;
        std::uint64_t next_band_row;
        const char* message;
    };
    const Case cases[] = {
        {"fresh slot away from the top",
         {{40, 10, 45}},
         false,
         0,
         "a running sum starts at frame row 40, not the frame's first"},
        {"gap after the carried rows",
         {{0, 10, 8}, {8, 10, 16}},
         true,
         6,
         "a running sum goes on from row 8 with its buffer from row 8 (rows carried from 6)"},
        {"carried rows start too late",
         {{0, 10, 8}, {5, 10, 12}},
         true,
         7,
         "a running sum goes on from row 8 with its buffer from row 5 (rows carried from 7)"},
        {"going backwards",
         {{0, 10, 8}, {6, 10, 7}},
         true,
         6,
         "a running sum at row 8 cannot reach row 7"},
        {"next band outside",
         {{0, 10, 8}},
         true,
         9,
         "the next band starts at row 9, outside rows 0 to 8"},
        // Finishing row 11 with radius 1 needs row 12, which a 10-row band does not hold.
        {"rows beyond the band",
         {{0, 10, 12}},
         false,
         0,
         "a running sum at row 0 cannot reach row 12"},
    };
    for (const Case& c : cases) {
        RunningSumState state;
        state.more_bands = c.more_bands;
        state.next_band_row = c.next_band_row;
        std::vector<bool> results;
        for (const RunCall& call : c.calls) results.push_back(run_calls(state, {call})[0]);
        EXPECT_FALSE(results.back()) << c.name;
        ASSERT_TRUE(state.first_error) << c.name;
        EXPECT_EQ(*state.first_error, c.message) << c.name;
        // A second refusal keeps the first message.
        run_calls(state, {{40, 10, 45}});
        EXPECT_EQ(*state.first_error, c.message) << c.name;
    }
}

TEST(RunningSums, WithoutStateNothingIsTouched) {
    ASSERT_FALSE(install_running_sums(std::nullopt));
    std::vector<float> plane{1, 2, 3, 4}, scratch{5, 6, 7, 8};
    RunningSumRequest req{0, 2, 1, 2, plane, scratch, ColumnKernel::EdgeClamp, 2};
    EXPECT_FALSE(running_sum_rows(req));
    EXPECT_EQ(plane, (std::vector<float>{1, 2, 3, 4}));
    EXPECT_EQ(scratch, (std::vector<float>{5, 6, 7, 8}));
}

TEST(RunningSums, EachCallOfABandHasItsOwnSlot) {
    RunningSumState state;
    state.more_bands = true;
    state.next_band_row = 6;
    install_running_sums(std::move(state));
    for (int call = 0; call < 2; ++call) {
        std::vector<float> plane(20, 1.0f), scratch(20, 1.0f);
        RunningSumRequest req{0, 8, 1, 2, plane, scratch, ColumnKernel::EdgeClamp, 30};
        EXPECT_TRUE(running_sum_rows(req));
    }
    state = std::move(*install_running_sums(std::nullopt));
    ASSERT_EQ(state.slots.size(), 2u);
    EXPECT_EQ(state.slots[1].next_row, 8u);
    EXPECT_EQ(state.slots[1].carried_from, 6u);
    EXPECT_EQ(state.slots[1].carried_rows.size(), 4u);

    // A band that calls once leaves the second slot as it was.
    state.calls = 0;
    state.more_bands = false;
    install_running_sums(std::move(state));
    std::vector<float> plane(2 * 24, 1.0f), scratch(2 * 24, 1.0f);
    RunningSumRequest req{6, 30, 1, 2, plane, scratch, ColumnKernel::EdgeClamp, 30};
    EXPECT_TRUE(running_sum_rows(req));
    state = std::move(*install_running_sums(std::nullopt));
    EXPECT_EQ(state.slots[0].next_row, 30u);
    EXPECT_EQ(state.slots[1].next_row, 8u);
    EXPECT_EQ(state.slots[1].carried_rows.size(), 4u);
}

// A call whose caller reads from a row below the band's top takes the carried rows in from there
// (the rows above keep what they held), hands on its rows from there at the earliest, and refuses
// a next band that reads above the rows it handed on; a caller that reads no unfinished row gets
// no zeros there.
TEST(RunningSums, TheFirstRowReadBoundsTheRowsCarriedInAndHandedOn) {
    constexpr std::uint64_t kW = 2;
    // Frame rows 0 to 9 of a ramp whose row y holds y: the radius-1 box sums of rows 1 to 7 are y.
    const auto band = [](std::uint64_t first, std::uint64_t rows) {
        std::vector<float> plane(kW * rows);
        for (std::uint64_t i = 0; i < plane.size(); ++i)
            plane[i] = static_cast<float>(first + i / kW);
        return plane;
    };
    const auto call = [&](RunningSumState& state, RunningSumRequest req) {
        state.calls = 0;
        install_running_sums(std::move(state));
        const bool ok = running_sum_rows(req);
        state = std::move(*install_running_sums(std::nullopt));
        return ok;
    };
    // Frame rows 0 to 9, read from row 5, the next band starting at row 3.
    const auto first_band = [&] {
        RunningSumState state;
        state.more_bands = true;
        state.next_band_row = 3;
        std::vector<float> plane = band(0, 10), scratch = plane;
        RunningSumRequest first{0, 8, 1, kW, plane, scratch, ColumnKernel::EdgeClamp, 30};
        first.read_from = 5;
        EXPECT_TRUE(call(state, first));
        return state;
    };
    RunningSumState state = first_band();
    ASSERT_EQ(state.slots.size(), 1u);
    EXPECT_EQ(state.slots[0].carried_from, 5u);
    EXPECT_EQ(state.slots[0].carried_rows.size(), 3 * kW);

    // The next band, frame rows 3 to 12, read from frame row 6: rows 3 to 5 keep what they held.
    std::vector<float> next = band(3, 10);
    std::fill(next.begin(), next.begin() + 3 * kW, -7.0f);
    std::vector<float> next_scratch = band(3, 10);
    RunningSumRequest second{3, 11, 1, kW, next, next_scratch, ColumnKernel::EdgeClamp, 30};
    second.read_from = 3;
    second.zero_unfinished = false;
    ASSERT_TRUE(call(state, second)) << state.first_error.value_or("");
    for (std::uint64_t x = 0; x < kW; ++x) {
        for (std::uint64_t y = 0; y < 3; ++y) EXPECT_EQ(next[y * kW + x], -7.0f) << y;
        for (std::uint64_t y = 3; y < 8; ++y) EXPECT_EQ(next[y * kW + x], 3.0f + y) << y;
        // Below the finished rows, read by no one: what they held, not zeros.
        for (std::uint64_t y = 8; y < 10; ++y) EXPECT_EQ(next[y * kW + x], 3.0f + y) << y;
    }

    // Read from frame row 4, above the rows handed on.
    std::vector<float> above = band(3, 10), above_scratch = band(3, 10);
    RunningSumRequest early{3, 11, 1, kW, above, above_scratch, ColumnKernel::EdgeClamp, 30};
    early.read_from = 1;
    RunningSumState again = first_band();
    EXPECT_FALSE(call(again, early));
    EXPECT_EQ(again.first_error.value_or(""),
              "a running sum goes on from row 8 with its buffer from row 3 (rows carried from 5)");
}

// A call that keeps its input rows reads them in its ring in the next band: the bands equal one
// column pass down the whole frame bit for bit although every input row above the ring's end
// (the rows the caller need not fill) is NaN, the ring holds the 2r + 1 rows around the stop, and
// the frame's last band drops it. The rows handed on start where the next band reads.
TEST(RunningSums, KeptInputRowsAreReadInTheRingOfTheNextBand) {
    struct Case {
        const char* name;
        ColumnKernel kernel;
        bool compensated;
        std::uint64_t radius;
    };
    const Case cases[] = {
        {"edge r2", ColumnKernel::EdgeClamp, false, 2},
        {"edge r4 compensated", ColumnKernel::EdgeClamp, true, 4},
        {"counted r3", ColumnKernel::Counted, false, 3},
    };
    const std::vector<float> source = test_plane();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint64_t r = c.radius;
        std::vector<float> full(source.size());
        std::vector<float> sums(kW);
        std::vector<float> carries(kW);
        if (c.kernel == ColumnKernel::EdgeClamp) {
            float* e = c.compensated ? carries.data() : nullptr;
            detail::edge_clamp_start_columns(source.data(), kW, kH, r, 0, kW, sums.data(), e);
            detail::edge_clamp_run_columns(source.data(), full.data(), kW, 0, kH, r, 0, kH, 0, kW,
                                           sums.data(), e);
        } else {
            detail::counted_start_columns(source.data(), kW, kH, r, 0, kW, sums.data());
            detail::counted_run_columns(source.data(), full.data(), kW, 0, kH, r, 0, kH, 0, kW,
                                        sums.data());
        }

        RunningSumState state;
        std::uint64_t done = 0;
        for (std::size_t b = 0; b < std::size(kBands); ++b) {
            const Band band = kBands[b];
            const bool last = b + 1 == std::size(kBands);
            state.more_bands = !last;
            state.next_band_row = last ? 0 : kBands[b + 1].first;
            state.calls = 0;
            install_running_sums(std::move(state));
            const std::uint64_t rows = band.end - band.first;
            const std::uint64_t unread = running_sum_unread_rows(band.first, rows, r);
            EXPECT_EQ(unread, b == 0 ? 0u : kBands[b - 1].end - band.first);
            std::vector<float> input(source.begin() + band.first * kW,
                                     source.begin() + band.end * kW);
            std::fill(input.begin(), input.begin() + unread * kW, std::nanf(""));
            std::vector<float> plane(input.size(), -5.0f);
            const std::uint64_t stop = last ? kH : band.end - r;
            RunningSumRequest req{band.first, stop, r, kW, plane, input, c.kernel, kH};
            req.compensated = c.compensated;
            req.keep_input_rows = true;
            EXPECT_TRUE(running_sum_rows(req));
            state = std::move(*install_running_sums(std::nullopt));
            ASSERT_FALSE(state.first_error) << *state.first_error;
            const RunningSumSlot& slot = state.slots.at(0);
            EXPECT_EQ(slot.ring_rows, last ? 0u : 2 * r + 1);
            EXPECT_EQ(slot.ring.size(), slot.ring_rows * kW);
            if (!last) {
                EXPECT_EQ(slot.ring_to, band.end);
            }
            for (std::uint64_t y = done; y < stop; ++y)
                for (std::uint64_t x = 0; x < kW; ++x)
                    ASSERT_EQ(plane[(y - band.first) * kW + x], full[y * kW + x])
                        << "row " << y << " column " << x;
            done = stop;
        }
        EXPECT_EQ(done, kH);
    }

    // The rows handed on start where the next band reads them, the next band's first row at the
    // earliest; a call that finishes the frame hands on all from there.
    struct HandOn {
        std::uint64_t stop, hand_on_from, carried_from;
    };
    for (const HandOn h :
         {HandOn{10, kH, 10}, HandOn{10, 7, 7}, HandOn{10, 2, 5}, HandOn{kH, kH, 5}}) {
        RunningSumState state;
        state.more_bands = true;
        state.next_band_row = 5;
        install_running_sums(std::move(state));
        std::vector<float> plane = source, scratch = source;
        RunningSumRequest req{0, h.stop, 2, kW, plane, scratch, ColumnKernel::EdgeClamp, kH};
        req.keep_input_rows = true;
        req.hand_on_from = h.hand_on_from;
        EXPECT_TRUE(running_sum_rows(req));
        state = std::move(*install_running_sums(std::nullopt));
        const RunningSumSlot& slot = state.slots.at(0);
        EXPECT_EQ(slot.carried_from, h.carried_from) << h.hand_on_from;
        EXPECT_EQ(slot.carried_rows.size(), (h.stop - h.carried_from) * kW) << h.hand_on_from;
        if (h.stop > h.carried_from) {
            EXPECT_EQ(slot.carried_rows[0], plane[h.carried_from * kW]) << h.hand_on_from;
        }
    }
}

// The rows at a band's top that a call's column pass never reads: those above its resume row less
// the radius and one, none for a fresh call, a call past the slots or without a state.
TEST(RunningSums, UnreadRowsFollowTheResumeRowOfTheirCall) {
    EXPECT_FALSE(running_sum_resume_row());
    EXPECT_EQ(running_sum_unread_rows(50, 200, 10), 0u);
    RunningSumState state;
    state.slots.resize(3);
    state.slots[0].next_row = 100;
    state.slots[2].next_row = 20;
    state.calls = 0;
    install_running_sums(std::move(state));
    struct Case {
        const char* name;
        std::uint64_t first_row, rows, radius, ahead, expected;
    };
    const Case cases[] = {
        {"rows above row 89 of a band from row 50", 50, 200, 10, 0, 39},
        {"no more than the band's rows", 50, 20, 10, 0, 20},
        {"a band starting below the lowest row read", 95, 200, 10, 0, 0},
        {"a band starting on the lowest row read", 89, 200, 10, 0, 0},
        {"a fresh call", 0, 200, 10, 1, 0},
        {"a radius above the resume row", 0, 200, 30, 2, 0},
        {"a call past the slots", 50, 200, 10, 3, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(running_sum_unread_rows(c.first_row, c.rows, c.radius, c.ahead), c.expected)
            << c.name;
    EXPECT_EQ(running_sum_resume_row(0), std::optional<std::uint64_t>(100));
    EXPECT_FALSE(running_sum_resume_row(1));
    // After a call the next one is counted from the slot after it.
    state = std::move(*install_running_sums(std::nullopt));
    state.calls = 2;
    install_running_sums(std::move(state));
    EXPECT_EQ(running_sum_resume_row(0), std::optional<std::uint64_t>(20));
    EXPECT_EQ(running_sum_unread_rows(0, 200, 4, 0), 15u);
    (void)install_running_sums(std::nullopt);
}

TEST(BandFrame, IsPrivateToTheEvaluatingThread) {
    BandFrameGuard published(BandFrame{10, 10, 2, 3, false, false});
    const auto caller = std::this_thread::get_id();
    std::atomic<int> workers_with_frame{0};
    parallel_rows(64, 1, [&](std::uint64_t, std::uint64_t) {
        if (std::this_thread::get_id() != caller && band_frame_copy()) workers_with_frame += 1;
    });
    // Operations read the frame on the evaluating thread before their loops for this reason.
    EXPECT_EQ(workers_with_frame, 0);
    EXPECT_TRUE(band_frame_copy());
}

struct KeptRowsCase {
    std::string_view name;
    std::optional<BandFrame> frame;
    std::uint64_t buffer_rows;
    BufferRows expected;
};

// The kept rows come from a frame that describes the buffer and names rows inside it; anything
// else leaves every row to compute.
TEST(BandFrame, KeptRowsOfABuffer) {
    const KeptRowsCase cases[] = {
        {"no frame", std::nullopt, 30, {0, 30}},
        {"kept inside", BandFrame{10, 100, 20, 30, false, false, 5, 10}, 30, {5, 10}},
        {"kept to the end", BandFrame{10, 100, 20, 30, false, false, 12, 18}, 30, {12, 18}},
        {"none named", BandFrame{10, 100, 20, 30, false, false, 5, 0}, 30, {0, 30}},
        {"another buffer", BandFrame{10, 100, 20, 30, false, false, 5, 10}, 31, {0, 31}},
        {"past the end", BandFrame{10, 100, 20, 30, false, false, 25, 10}, 30, {0, 30}},
        {"first past the end", BandFrame{10, 100, 20, 30, false, false, 31, 1}, 30, {0, 30}},
        {"huge count", BandFrame{10, 100, 20, 30, false, false, 2, ~0ull}, 30, {0, 30}},
    };
    for (const KeptRowsCase& c : cases) {
        BandFrameGuard published(c.frame);
        EXPECT_EQ(band_kept_rows(c.buffer_rows), c.expected) << c.name;
    }
}

// An equaliser told which rows of its band are kept answers exactly those rows of the answer it
// gives when every row is kept.
TEST(BandFrame, EqualisersAnswerTheKeptRowsOfTheirWholeAnswer) {
    constexpr std::uint64_t kFrameW = 48;
    constexpr std::uint64_t kFrameH = 40;
    ScopedTestBudget budget;
    const SharedImage image = ramp_image(kFrameW, kFrameH);
    graph::Node tone = catalog_node("tervix.tone_eq", "tone");
    tone.params.insert_or_assign("smoothing", graph::ParamValue::Number(40));
    tone.params.insert_or_assign("ev_m1", graph::ParamValue::Number(0.6));
    graph::Node detail = catalog_node("tervix.detail_eq", "detail");
    detail.params.insert_or_assign("fine", graph::ParamValue::Number(40));
    detail.params.insert_or_assign("medium", graph::ParamValue::Number(-30));
    const SourceTable sources;
    for (const graph::Node* node : {&tone, &detail}) {
        const auto answer = [&](std::uint64_t kept_first, std::uint64_t kept_rows) {
            RunningSumState state;
            state.more_bands = false;
            auto [result, after] = evaluate_node_in_band(
                BandFrame{kFrameW, kFrameH, 0, kFrameH, false, false, kept_first, kept_rows},
                std::move(state),
                BandEvaluation{node->id, *node, {{"in", NodeValue{image}}}, false, sources, {}});
            EXPECT_FALSE(after.first_error) << node->id;
            return std::move(result);
        };
        const auto whole = answer(0, 0);
        ASSERT_TRUE(whole) << node->id;
        const RgbaImage& all = **as_image(*whole);
        ASSERT_EQ(all.height, kFrameH) << node->id;
        for (const BufferRows kept : {BufferRows{0, 1}, BufferRows{7, 13}, BufferRows{29, 11}}) {
            const auto part = answer(kept.first, kept.rows);
            ASSERT_TRUE(part) << node->id;
            const RgbaImage& rows = **as_image(*part);
            ASSERT_EQ(rows.width, kFrameW) << node->id;
            ASSERT_EQ(rows.height, kept.rows) << node->id;
            for (std::uint64_t y = 0; y < kept.rows; ++y)
                for (std::uint64_t i = 0; i < kFrameW * 4; ++i)
                    ASSERT_EQ(rows.row(y)[i], all.row(kept.first + y)[i])
                        << node->id << " row " << kept.first + y;
        }
    }
}

// ---- notes, sources, scratch ----

TEST(RenderNotes, DuplicatesAndTheSixtyFifthAreDropped) {
    (void)take_render_notes();
    add_render_note("a");
    add_render_note("a");
    for (int i = 0; i < 70; ++i) add_render_note("note " + std::to_string(i));
    auto notes = take_render_notes();
    ASSERT_EQ(notes.size(), 64u);
    EXPECT_EQ(notes[0], "a");
    EXPECT_EQ(notes[1], "note 0");
    EXPECT_EQ(notes[63], "note 62");
    EXPECT_TRUE(take_render_notes().empty());
}

struct FixedRows : RowSource {
    std::pair<std::uint64_t, std::uint64_t> oriented_size() const override { return {3, 2}; }
    std::uint64_t held_bytes() const override { return 6; }
    std::expected<std::uint64_t, MemoryError> read_working_bytes() const override { return 0; }
    std::expected<RgbaImage, EngineError> read_rows(std::uint64_t first,
                                                    std::uint64_t end) const override {
        return RgbaImage::create(3, end - first);
    }
};

TEST(BandSources, LookupAndReplacement) {
    EXPECT_EQ(registered_source_lookup("src"), nullptr);
    auto rows = std::make_shared<const FixedRows>();
    install_band_sources({{"src", rows}});
    EXPECT_EQ(registered_source_lookup("src"), rows);
    EXPECT_EQ(registered_source_lookup("other"), nullptr);
    install_band_sources({});
    EXPECT_EQ(registered_source_lookup("src"), nullptr);
}

TEST(BandSources, GuardPutsTheDisplacedMapBack) {
    auto outer = std::make_shared<const FixedRows>();
    auto inner = std::make_shared<const FixedRows>();
    install_band_sources({{"src", outer}});
    {
        BandSourcesGuard installed({{"src", inner}, {"other", inner}});
        EXPECT_EQ(registered_source_lookup("src"), inner);
        EXPECT_EQ(registered_source_lookup("other"), inner);
    }
    EXPECT_EQ(registered_source_lookup("src"), outer);
    EXPECT_EQ(registered_source_lookup("other"), nullptr);
    EXPECT_EQ(exchange_band_sources({}).size(), 1u);
    EXPECT_EQ(registered_source_lookup("src"), nullptr);
}

TEST(BandProgress, GuardRestoresAndACallbackMayReplaceItselfWhileRunning) {
    EXPECT_TRUE(report_band_progress(1, 2));  // no callback: go on
    std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
    {
        BandProgressGuard outer([&](std::uint64_t done, std::uint64_t total) {
            seen.emplace_back(done, total);
            return done < total;
        });
        EXPECT_TRUE(report_band_progress(5, 10));
        EXPECT_FALSE(report_band_progress(10, 10));
        {
            // A callback that reports from inside itself sees no callback there, and one that
            // installs another keeps the new one.
            BandProgressGuard inner([&](std::uint64_t, std::uint64_t) {
                EXPECT_TRUE(report_band_progress(0, 0));
                set_band_progress([](std::uint64_t, std::uint64_t) { return false; });
                return true;
            });
            EXPECT_TRUE(report_band_progress(1, 1));
            EXPECT_FALSE(report_band_progress(1, 1));
        }
        EXPECT_TRUE(report_band_progress(3, 10));
    }
    EXPECT_TRUE(report_band_progress(10, 10));
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> expected = {
        {5, 10}, {10, 10}, {3, 10}};
    EXPECT_EQ(seen, expected);
}

TEST(BandScratch, LeadingFilledSlotsStopAtTheFirstEmptyOne) {
    BandScratchState state;
    EXPECT_EQ(leading_filled_slots(state), 0u);
    state.slots.resize(3);
    state.slots[0].filled = true;
    state.slots[2].filled = true;
    EXPECT_EQ(leading_filled_slots(state), 1u);
    state.slots[1].filled = true;
    EXPECT_EQ(leading_filled_slots(state), 3u);

    EXPECT_EQ(installed_band_scratch(), nullptr);
    state.filled = 2;
    install_band_scratch(std::move(state));
    ASSERT_NE(installed_band_scratch(), nullptr);
    EXPECT_EQ(installed_band_scratch()->filled, 2u);
    restore_band_scratch(std::nullopt);
    EXPECT_EQ(installed_band_scratch(), nullptr);
}

TEST(BandScratch, SlotsAndFlags) {
    const auto flag_of = [] {
        return band_scratch_call([](BandScratchSlot& slot, BandScratchFlag flag) {
            slot.values.push_back(1.0f);
            return flag;
        });
    };
    EXPECT_FALSE(flag_of());
    BandScratchState state;
    state.active = true;
    state.marked_call = 1;
    install_band_scratch(std::move(state));
    EXPECT_EQ(flag_of(), BandScratchFlag::Unmarked);
    EXPECT_EQ(flag_of(), BandScratchFlag::Marked);
    state = std::move(*install_band_scratch(std::nullopt));
    EXPECT_EQ(state.slots.size(), 2u);
    state.active = false;
    state.calls = 0;
    install_band_scratch(std::move(state));
    EXPECT_EQ(flag_of(), BandScratchFlag::NotInMarkedMode);
    restore_band_scratch(std::nullopt);
}

// ---- wrappers ----

std::optional<BandFrame> g_seen_frame;
FrameDims g_seen_dims;

OpResult frame_probe(const graph::Node&, const GatheredInputs&) {
    g_seen_frame = band_frame_copy();
    g_seen_dims = band_frame_or_image_dims(7, 5);
    return make_mask_value(MaskPlane::create(1, 1));
}

OpResult throwing(const graph::Node&, const GatheredInputs&) {
    throw std::runtime_error("boom");
}

TEST(BandWrappers, FramesAndStatesComeBackOnEveryExit) {
    const OpRow ops[] = {{"test.probe", &frame_probe}, {"test.throw", &throwing}};
    SourceTable sources;
    const graph::Node probe = make_node("p", "test.probe", {}, {{"out", PortKind::Mask, false}});
    const graph::Node thrower = make_node("t", "test.throw", {}, {{"out", PortKind::Mask, false}});
    const BandFrame inner{100, 80, 20, 10, true, false};

    ASSERT_TRUE(evaluate_node_with_frame(inner, {"p", probe, {}, false, sources, ops}));
    EXPECT_EQ(g_seen_frame, inner);
    EXPECT_EQ(g_seen_dims.width, 100u);
    EXPECT_EQ(g_seen_dims.row_offset, 20u);
    EXPECT_FALSE(band_frame_copy());

    {
        const BandFrame outer{1, 2, 3, 4, false, true};
        BandFrameGuard published(outer);
        ASSERT_TRUE(evaluate_node_with_frame(inner, {"p", probe, {}, false, sources, ops}));
        EXPECT_EQ(band_frame_copy(), outer);
    }
    ASSERT_TRUE(apply_node_mask("p", probe, {}, false, sources, ops));
    EXPECT_EQ(g_seen_dims.width, 7u);
    EXPECT_EQ(g_seen_dims.row_offset, 0u);

    // A node without running-sum calls gets its state back as given, calls 0.
    RunningSumState given;
    given.more_bands = true;
    given.calls = 5;
    given.slots.resize(2);
    given.slots[1].next_row = 9;
    auto [r, after] =
        evaluate_node_in_band(inner, std::move(given), {"p", probe, {}, false, sources, ops});
    ASSERT_TRUE(r);
    EXPECT_EQ(after.calls, 0u);
    ASSERT_EQ(after.slots.size(), 2u);
    EXPECT_EQ(after.slots[1].next_row, 9u);

    // Unwinding restores the outer frame and the outer running sums and scratch.
    RunningSumState outer_sums;
    outer_sums.next_band_row = 77;
    install_running_sums(std::move(outer_sums));
    BandScratchState outer_scratch;
    outer_scratch.marked_call = 33;
    install_band_scratch(outer_scratch);
    EXPECT_THROW((void)evaluate_node_in_band(inner, {}, {"t", thrower, {}, false, sources, ops}),
                 std::runtime_error);
    EXPECT_THROW(
        (void)evaluate_node_with_scratch(inner, {}, {"t", thrower, {}, false, sources, ops}),
        std::runtime_error);
    EXPECT_THROW((void)evaluate_node_with_frame(inner, {"t", thrower, {}, false, sources, ops}),
                 std::runtime_error);
    EXPECT_FALSE(band_frame_copy());
    auto sums = install_running_sums(std::nullopt);
    ASSERT_TRUE(sums);
    EXPECT_EQ(sums->next_band_row, 77u);
    auto scratch = install_band_scratch(std::nullopt);
    ASSERT_TRUE(scratch);
    EXPECT_EQ(scratch->marked_call, 33u);
}

std::vector<float> blur_r1(std::vector<float> values, std::uint64_t width, std::uint64_t rows,
                           float, float tolerance) {
    EXPECT_EQ(tolerance, 0.005f);
    std::vector<float> scratch(values.size());
    box_blur_plane(values, scratch, width, rows, 1, 0);
    return values;
}

TEST(BandWrappers, BoxBlurSigmaInBandLendsTheRunningSums) {
    RunningSumState state;
    state.more_bands = false;
    auto [out, after] =
        box_blur_sigma_in_band(BandFrame{2, 3, 0, 3, false, false}, std::move(state),
                               std::vector<float>(6, 2.0f), 2, 3, 1.0f, &blur_r1);
    EXPECT_EQ(out, std::vector<float>(6, 2.0f));
    EXPECT_EQ(after.calls, 1u);
    ASSERT_EQ(after.slots.size(), 1u);
    EXPECT_EQ(after.slots[0].next_row, 3u);
    EXPECT_FALSE(band_frame_copy());
}

}  // namespace
}  // namespace tervix::engine::test
