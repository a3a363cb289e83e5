/*
 * Checks that column box filters run over overlapping bands give the same floats as one pass down
 * the whole frame. What links the bands is a RunningSumState: it is told whether more bands follow
 * and where the next one starts, installed, used by the filter calls, and taken back by installing
 * an empty optional. Within a band each call takes the next slot of that state, so the call count
 * has to restart at 0 for a new band and the calls have to come in the same order. The first tests
 * go through the filter and the node wrapper; the later ones call running_sum_rows directly to pin
 * down its refusals, the rows it hands on, the ring of input rows it keeps and the rows it leaves
 * unread.
 */
#include "engine/band_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <ostream>

#include "engine/band_wrappers.h"
#include "engine/line_pass.h"
#include "engine/op_context.h"
#include "engine/plane_filters.h"
#include "executor_fixtures.h"

namespace tervix::engine::test {
namespace {

constexpr std::uint64_t kW = 9;
constexpr std::uint64_t kH = 30;

// A small generator with a fixed seed, whose unsigned arithmetic wraps by definition, so each call
// returns the same plane and the full and banded runs see equal input. The top 24 bits divided by
// 2 to the 24th fit a float exactly and give 0 up to 1, which is then stretched to -1 up to 2.
std::vector<float> test_plane() {
    std::vector<float> p(kW * kH);
    std::uint32_t s = 12345;
    for (float& v : p) {
        s = s * 1664525u + 1013904223u;
        v = static_cast<float>(s >> 8) / 16777216.0f * 3.0f - 1.0f;
    }
    return p;
}

// Frame rows from first up to, but not including, end. With radius 4 the first band of kBands
// finishes rows 0 to 9, and going on from row 10 reads back to row 10 - 4 - 1 = 5, exactly where
// the second band starts. The second stops at row 20 and the third starts at 15, so a later start
// would break the radius-4 cases.
struct Band {
    std::uint64_t first;
    std::uint64_t end;
};
// Bands that overlap enough for radii up to 4.
constexpr Band kBands[] = {{0, 14}, {5, 24}, {15, 30}};

// The flag picks the kernel: the cases named edge pass false, those named counted pass true.
struct BlurCase {
    const char* name;
    bool normalised;
    std::uint64_t radius;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BlurCase; without it a failure would print the raw bytes of the struct.
void PrintTo(const BlurCase& c, std::ostream* os) {
    *os << c.name;
}

// h is the number of rows in the buffer, not in the frame; the frame's height comes from the
// BandFrameGuard in force. The result is the lag, the number of rows at the buffer's foot that are
// not finished yet.
std::uint64_t filter(const BlurCase& c, std::span<float> plane, std::span<float> scratch,
                     std::uint64_t h) {
    return box_filter_plane({c.normalised, kW, h, c.radius}, plane, scratch, 0);
}

class BandedBoxFilter : public ::testing::TestWithParam<BlurCase> {};

// Float sums depend on where they start and in which order values are added, so equal bits need
// the sums handed on from band to band; sums restarted at each band's top would round differently.
TEST_P(BandedBoxFilter, ThreeBandsEqualTheFullFrameBitForBit) {
    const BlurCase& c = GetParam();
    std::vector<float> full = test_plane();
    std::vector<float> scratch(full.size());
    EXPECT_EQ(filter(c, full, scratch, kH), 0u);

    const std::vector<float> source = test_plane();
    // The fill lies far outside the source's range of -1 to 2, so a row that no band delivers
    // stands out in the final comparison.
    std::vector<float> banded(full.size(), -99.0f);
    RunningSumState state;
    std::uint64_t done = 0;
    for (std::size_t b = 0; b < std::size(kBands); ++b) {
        const Band band = kBands[b];
        const std::uint64_t rows = band.end - band.first;
        std::vector<float> plane(source.begin() + band.first * kW, source.begin() + band.end * kW);
        std::vector<float> s(plane.size());
        const bool last = b + 1 == std::size(kBands);
        // These three fields describe the coming band and have to be set anew each time. The slots
        // filled by the band before stay in the state; with the count back at 0, this band's first
        // filter call meets slot 0 again.
        state.more_bands = !last;
        state.next_band_row = last ? 0 : kBands[b + 1].first;
        state.calls = 0;
        install_running_sums(std::move(state));
        std::uint64_t lag = 0;
        {
            // The guard tells the filter which frame rows its buffer holds. It ends with the inner
            // scope, before the state is taken back.
            BandFrameGuard frame(BandFrame{kW, kH, band.first, rows, false, false});
            lag = filter(c, plane, s, rows);
        }
        // Installing an empty optional hands back the state that was in place, with the slots and
        // any refusal the band left in it.
        state = std::move(*install_running_sums(std::nullopt));
        ASSERT_FALSE(state.first_error) << *state.first_error;
        EXPECT_EQ(state.calls, 1u);
        // The bottom rows of a band need input from rows below it, so a band with a successor
        // leaves radius rows unfinished. The last band ends at the frame's foot, where the kernel
        // deals with the edge, and leaves none.
        EXPECT_EQ(lag, last ? 0u : c.radius);
        const std::uint64_t stop = last ? kH : band.end - c.radius;
        // Copies just the newly finished rows. With radius 4 the second band copies frame rows 10
        // to 19, taken from its buffer rows 5 to 14, since its buffer starts at frame row 5.
        for (std::uint64_t y = done; y < stop; ++y)
            for (std::uint64_t x = 0; x < kW; ++x)
                banded[y * kW + x] = plane[(y - band.first) * kW + x];
        done = stop;
    }
    EXPECT_EQ(done, kH);
    for (std::size_t i = 0; i < full.size(); ++i)
        ASSERT_EQ(banded[i], full[i]) << "row " << i / kW << " column " << i % kW;
    // A band frame that outlived its guard would make later whole-frame calls take themselves for
    // a band.
    EXPECT_FALSE(band_frame_copy());
}

// The lambda's result becomes part of the test's name, where GoogleTest accepts letters, digits
// and underscores and wants each name once.
INSTANTIATE_TEST_SUITE_P(Filters, BandedBoxFilter,
                         ::testing::Values(BlurCase{"edge_r2", false, 2},
                                           BlurCase{"edge_r4", false, 4},
                                           BlurCase{"counted_r2", true, 2},
                                           BlurCase{"counted_r4", true, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

// evaluate_node_in_band takes the band frame and the state and returns the state beside the
// result, so nothing is installed by hand here. The loop does not reset calls either: the wrapper
// has to restart the count, or the second band would meet a fresh slot away from the frame's top
// and be refused.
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
    // This refers into the value held by full, which therefore has to live until the last band has
    // been compared.
    const auto& full_plane = **as_mask(*full);

    RunningSumState state;
    std::uint64_t done = 0;
    for (std::size_t b = 0; b < std::size(kBands); ++b) {
        const Band band = kBands[b];
        RgbaImage part = RgbaImage::create(kW, band.end - band.first);
        // The band image is indexed from its own top, hence y - band.first; the pixels come from
        // frame row y.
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
        // A refused running sum is recorded in the state, so it is checked on its own before the
        // state goes on to the next band.
        ASSERT_FALSE(after.first_error);
        state = std::move(after);
        const auto& plane = **as_mask(*result);
        // The 2 is the radius given to the blur node above. The first band is trusted up to row 14
        // - 2 = 12, the second up to 22.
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
    // One call: the frame row at the buffer's top, the rows in the buffer, and the frame row the
    // call has to stop before. {0, 10, 8} holds frame rows 0 to 9 and finishes rows 0 to 7; with
    // radius 1 it could go as far as stopping at 9.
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
        // Resetting the count sends every call to slot 0, as if each were the first call of a new
        // band. Without it the second call would open a slot of its own and find nothing carried.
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
    // In the cases with two calls the first one has to succeed: it stops at row 8 and hands on the
    // rows from next_band_row up to there. The second call then breaks one rule. In the gap case,
    // going on from row 8 with radius 1 reads back to row 6, but the buffer starts at row 8. In
    // the next case the buffer starts at row 5 while the rows handed on begin at row 7, so rows 5
    // and 6 would be missing.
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
        // The calls of a case share one state, passed along by reference. The result of the last
        // call is the one checked.
        for (const RunCall& call : c.calls) results.push_back(run_calls(state, {call})[0]);
        EXPECT_FALSE(results.back()) << c.name;
        ASSERT_TRUE(state.first_error) << c.name;
        EXPECT_EQ(*state.first_error, c.message) << c.name;
        // A second refusal keeps the first message.
        run_calls(state, {{40, 10, 45}});
        EXPECT_EQ(*state.first_error, c.message) << c.name;
    }
}

// The first line also makes sure that no earlier test left a state installed. The answer is false
// and both buffers keep their contents, so a caller can still run an ordinary pass over them.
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
    // The count is not reset between the two calls, so the second takes slot 1.
    for (int call = 0; call < 2; ++call) {
        std::vector<float> plane(20, 1.0f), scratch(20, 1.0f);
        RunningSumRequest req{0, 8, 1, 2, plane, scratch, ColumnKernel::EdgeClamp, 30};
        EXPECT_TRUE(running_sum_rows(req));
    }
    state = std::move(*install_running_sums(std::nullopt));
    ASSERT_EQ(state.slots.size(), 2u);
    // The call stopped at row 8 and the next band starts at row 6, so rows 6 and 7 are handed on:
    // two rows of width 2 make 4 floats.
    EXPECT_EQ(state.slots[1].next_row, 8u);
    EXPECT_EQ(state.slots[1].carried_from, 6u);
    EXPECT_EQ(state.slots[1].carried_rows.size(), 4u);

    // A band that calls once leaves the second slot as it was.
    state.calls = 0;
    state.more_bands = false;
    install_running_sums(std::move(state));
    // The buffer holds frame rows 6 to 29, so this call can run from row 8 to the frame's foot at
    // 30. It moves slot 0 on while slot 1, which no call reaches, stays at row 8.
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
    // This hides the file's kW of 9; inside this test rows are 2 wide.
    constexpr std::uint64_t kW = 2;
    // Frame rows 0 to 9 of a ramp whose row y holds y: the radius-1 box sums of rows 1 to 7 are y.
    const auto band = [](std::uint64_t first, std::uint64_t rows) {
        std::vector<float> plane(kW * rows);
        for (std::uint64_t i = 0; i < plane.size(); ++i)
            plane[i] = static_cast<float>(first + i / kW);
        return plane;
    };
    // The request holds views of the caller's vectors, so those have to outlive the call.
    // Resetting the count makes each call go on from slot 0.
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
        // read_from counts from the buffer's top, not the frame's. It equals the frame row here
        // because this buffer starts at row 0.
        first.read_from = 5;
        EXPECT_TRUE(call(state, first));
        return state;
    };
    RunningSumState state = first_band();
    ASSERT_EQ(state.slots.size(), 1u);
    // The start is the later of the row read from, 5, and the next band's first row, 3. Rows 5, 6
    // and 7 lie between it and the stop at 8.
    EXPECT_EQ(state.slots[0].carried_from, 5u);
    EXPECT_EQ(state.slots[0].carried_rows.size(), 3 * kW);

    // The next band, frame rows 3 to 12, read from frame row 6: rows 3 to 5 keep what they held.
    std::vector<float> next = band(3, 10);
    std::fill(next.begin(), next.begin() + 3 * kW, -7.0f);
    std::vector<float> next_scratch = band(3, 10);
    RunningSumRequest second{3, 11, 1, kW, next, next_scratch, ColumnKernel::EdgeClamp, 30};
    // Buffer row 3 of a band that starts at frame row 3 is frame row 6. That is below row 5, where
    // the carried rows begin, so the call is accepted.
    second.read_from = 3;
    second.zero_unfinished = false;
    ASSERT_TRUE(call(state, second)) << state.first_error.value_or("");
    for (std::uint64_t x = 0; x < kW; ++x) {
        for (std::uint64_t y = 0; y < 3; ++y) EXPECT_EQ(next[y * kW + x], -7.0f) << y;
        // Buffer rows 3 to 7 are frame rows 6 to 10: 6 and 7 come from the carried rows, 8 to 10
        // from this call. Adding 3 turns the buffer row into the frame row, which is also the
        // expected sum.
        for (std::uint64_t y = 3; y < 8; ++y) EXPECT_EQ(next[y * kW + x], 3.0f + y) << y;
        // Below the finished rows, read by no one: what they held, not zeros.
        for (std::uint64_t y = 8; y < 10; ++y) EXPECT_EQ(next[y * kW + x], 3.0f + y) << y;
    }

    // Read from frame row 4, above the rows handed on.
    std::vector<float> above = band(3, 10), above_scratch = band(3, 10);
    RunningSumRequest early{3, 11, 1, kW, above, above_scratch, ColumnKernel::EdgeClamp, 30};
    early.read_from = 1;
    // The first state has already moved on to row 11, so the refusal needs a new one that stands
    // at row 8.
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
        // The reference calls the column kernels directly, without any state: one call sets up the
        // sums for row 0, the other runs rows 0 to kH. A null carry pointer selects the plain
        // sums, a real one the compensated sums, and both calls have to be given the same choice.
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
            // With the ring kept, a band need not supply any input row the band before already
            // held, whatever the radius. The second band starts at row 5 and the first ended at
            // 14, so its top 9 rows go unread; the third leaves 24 - 15 = 9.
            EXPECT_EQ(unread, b == 0 ? 0u : kBands[b - 1].end - band.first);
            std::vector<float> input(source.begin() + band.first * kW,
                                     source.begin() + band.end * kW);
            // A NaN that entered a running sum would stay in it for the rest of the column, and it
            // compares unequal to everything, so a single read of these rows fails the comparison
            // below.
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
            // With radius 2 the first band stops at row 12 and its ring holds rows 9 to 13: from
            // 12 - 2 - 1, the next row to be subtracted, to the last input row of the band. That
            // is 2 * 2 + 1 rows, ending at ring_to = 14.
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
        // The first two fields are inputs of the call, the third is the row where the carried rows
        // are expected to begin.
        std::uint64_t stop, hand_on_from, carried_from;
    };
    // The next band starts at row 5. Stopping at 10, a request from kH is cut to the stop and
    // hands on nothing, one from 7 is taken as it is, and one from 2 is raised to 5. The last case
    // stops at the frame's end and hands on everything from row 5, although it asks for kH.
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
        // When the carried rows begin at the stop there are none, and no first element to look at.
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
    // Slot 0 is to go on from row 100 and slot 2 from row 20; slot 1 is left fresh.
    RunningSumState state;
    state.slots.resize(3);
    state.slots[0].next_row = 100;
    state.slots[2].next_row = 20;
    state.calls = 0;
    install_running_sums(std::move(state));
    struct Case {
        const char* name;
        // ahead counts calls after the coming one, so with calls at 0 it is the slot's index, and
        // 3 points past the end.
        std::uint64_t first_row, rows, radius, ahead, expected;
    };
    // Slot 0 goes on from row 100, so with radius 10 the lowest row read is 100 - 10 - 1 = 89. A
    // band from row 50 has 89 - 50 = 39 rows above it; one of 20 rows ends before row 89 and is
    // unread as a whole. With radius 30 and resume row 20 the subtraction would fall below 0, and
    // the answer is 0.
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
    // The same offset of 0 now means slot 2. It goes on from row 20, so radius 4 reads back to row
    // 15 and a band from row 0 has 15 unread rows.
    state.calls = 2;
    install_running_sums(std::move(state));
    EXPECT_EQ(running_sum_resume_row(0), std::optional<std::uint64_t>(20));
    EXPECT_EQ(running_sum_unread_rows(0, 200, 4, 0), 15u);
    (void)install_running_sums(std::nullopt);
}

}  // namespace
}  // namespace tervix::engine::test
