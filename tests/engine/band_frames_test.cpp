// The band frame, the render notes, the band sources, progress and scratch, and the node
// wrappers that install and restore them.
#include "engine/band_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "engine/band_wrappers.h"
#include "engine/op_context.h"
#include "engine/parallel.h"
#include "engine/plane_filters.h"
#include "executor_fixtures.h"

namespace tervix::engine::test {
namespace {

// The guard publishes a frame on this thread, then parallel_rows hands out 64 rows of work. A
// worker that found a frame would raise the count, so a zero shows that the frame does not travel
// with the work.
TEST(BandFrame, IsPrivateToTheEvaluatingThread) {
    BandFrameGuard published(BandFrame{10, 10, 2, 3, false, false});
    const auto caller = std::this_thread::get_id();
    // Atomic because the body below may run on several threads at once.
    std::atomic<int> workers_with_frame{0};
    parallel_rows(64, 1, [&](std::uint64_t, std::uint64_t) {
        // The calling thread may take some of the rows itself, and it does see the frame, so its
        // own share is left out of the count.
        if (std::this_thread::get_id() != caller && band_frame_copy()) workers_with_frame += 1;
    });
    // Operations read the frame on the evaluating thread before their loops for this reason.
    EXPECT_EQ(workers_with_frame, 0);
    EXPECT_TRUE(band_frame_copy());
}

// One row of the table below. A frame of nullopt means none is published, and expected holds a
// first row and a row count measured from the top of the buffer, not of the image.
struct KeptRowsCase {
    std::string_view name;
    std::optional<BandFrame> frame;
    std::uint64_t buffer_rows;
    BufferRows expected;
};

// The kept rows come from a frame that describes the buffer and names rows inside it; anything
// else leaves every row to compute.
TEST(BandFrame, KeptRowsOfABuffer) {
    // The frames start at image row 20 and hold 30 rows, yet a kept first row of 5 is answered as
    // 5, not 25. In "kept to the end" 12 + 18 is exactly 30 and still fits, while 25 + 10 = 35
    // does not. In "huge count" the 64-bit sum 2 + ~0ull wraps to 1, which would look like a range
    // inside the buffer if only the sum were compared.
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
        // Scoped to one turn of the loop, so a case's frame is gone before the next case publishes
        // its own.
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
        // Evaluates the node over one band that covers the whole frame, rows 0 to 40. The running
        // sums start fresh on each call, so nothing carries over between answers and the kept rows
        // are the only thing that varies.
        const auto answer = [&](std::uint64_t kept_first, std::uint64_t kept_rows) {
            RunningSumState state;
            // The band already reaches the last row of the frame, so none follows it.
            state.more_bands = false;
            auto [result, after] = evaluate_node_in_band(
                BandFrame{kFrameW, kFrameH, 0, kFrameH, false, false, kept_first, kept_rows},
                std::move(state),
                BandEvaluation{node->id, *node, {{"in", NodeValue{image}}}, false, sources, {}});
            // An error of the running sums comes back in the state, beside the node's own result,
            // so checking the result alone would not show it.
            EXPECT_FALSE(after.first_error) << node->id;
            return std::move(result);
        };
        // A kept count of 0 names no rows, so this call computes the full 40 and serves as the
        // reference.
        const auto whole = answer(0, 0);
        ASSERT_TRUE(whole) << node->id;
        // This reference borrows from whole, which therefore has to stay alive until the
        // comparisons are done.
        const RgbaImage& all = **as_image(*whole);
        ASSERT_EQ(all.height, kFrameH) << node->id;
        // The ranges cover the first row alone, a stretch inside the frame, and the end of it: 29
        // + 11 = 40.
        for (const BufferRows kept : {BufferRows{0, 1}, BufferRows{7, 13}, BufferRows{29, 11}}) {
            const auto part = answer(kept.first, kept.rows);
            ASSERT_TRUE(part) << node->id;
            const RgbaImage& rows = **as_image(*part);
            ASSERT_EQ(rows.width, kFrameW) << node->id;
            ASSERT_EQ(rows.height, kept.rows) << node->id;
            // Row y of the short answer lines up with row kept.first + y of the full one, so for
            // {7, 13} row 0 is held against row 7. The values must be equal exactly, with no
            // tolerance: skipping rows may not change the arithmetic of the kept ones.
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
    // "a" takes one of the 64 places, which leaves 63 for "note 0" to "note 62". The last seven,
    // "note 63" to "note 69", are dropped.
    for (int i = 0; i < 70; ++i) add_render_note("note " + std::to_string(i));
    auto notes = take_render_notes();
    ASSERT_EQ(notes.size(), 64u);
    EXPECT_EQ(notes[0], "a");
    EXPECT_EQ(notes[1], "note 0");
    EXPECT_EQ(notes[63], "note 62");
    // Taking the notes also empties the list, so a second take finds nothing.
    EXPECT_TRUE(take_render_notes().empty());
}

// A minimal 3 by 2 source for the registry tests. They compare pointers to tell instances apart,
// so the pixels it would serve do not matter.
struct FixedRows : RowSource {
    std::pair<std::uint64_t, std::uint64_t> oriented_size() const override { return {3, 2}; }
    std::uint64_t held_bytes() const override { return 6; }
    std::expected<std::uint64_t, MemoryError> read_working_bytes() const override { return 0; }
    // The range is half open: end - first is the row count, so rows 0 to 2 give an image two rows
    // high.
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
    // Installing replaces the whole map, so an empty one unregisters "src" and leaves nothing
    // behind for later tests.
    install_band_sources({});
    EXPECT_EQ(registered_source_lookup("src"), nullptr);
}

TEST(BandSources, GuardPutsTheDisplacedMapBack) {
    auto outer = std::make_shared<const FixedRows>();
    auto inner = std::make_shared<const FixedRows>();
    install_band_sources({{"src", outer}});
    {
        // The guard's map stands in for the outer one as a whole. "other" exists only in this map,
        // so its absence after the block shows that the maps were swapped and not merged.
        BandSourcesGuard installed({{"src", inner}, {"other", inner}});
        EXPECT_EQ(registered_source_lookup("src"), inner);
        EXPECT_EQ(registered_source_lookup("other"), inner);
    }
    EXPECT_EQ(registered_source_lookup("src"), outer);
    EXPECT_EQ(registered_source_lookup("other"), nullptr);
    // The exchange hands back the displaced map, which holds the single entry for "src", and
    // leaves the empty one installed.
    EXPECT_EQ(exchange_band_sources({}).size(), 1u);
    EXPECT_EQ(registered_source_lookup("src"), nullptr);
}

TEST(BandProgress, GuardRestoresAndACallbackMayReplaceItselfWhileRunning) {
    EXPECT_TRUE(report_band_progress(1, 2));  // no callback: go on
    std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
    {
        // This callback asks to stop once done reaches total, and the report passes its answer on:
        // 5 of 10 gives true, 10 of 10 gives false.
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
                // The outer callback is hidden here as well as the inner one: {0, 0} does not turn
                // up in the list checked at the end.
                EXPECT_TRUE(report_band_progress(0, 0));
                // This replaces the callback while it is still running. The call in progress still
                // returns its own true, and the replacement answers the next report with false.
                set_band_progress([](std::uint64_t, std::uint64_t) { return false; });
                return true;
            });
            EXPECT_TRUE(report_band_progress(1, 1));
            EXPECT_FALSE(report_band_progress(1, 1));
        }
        // Leaving the block brings the outer callback back, although the one installed by then was
        // no longer the one the inner guard had set.
        EXPECT_TRUE(report_band_progress(3, 10));
    }
    // The outer callback would answer false here, so true shows that it is gone.
    EXPECT_TRUE(report_band_progress(10, 10));
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> expected = {
        {5, 10}, {10, 10}, {3, 10}};
    EXPECT_EQ(seen, expected);
}

TEST(BandScratch, LeadingFilledSlotsStopAtTheFirstEmptyOne) {
    BandScratchState state;
    EXPECT_EQ(leading_filled_slots(state), 0u);
    state.slots.resize(3);
    // Slots 0 and 2 are filled with a gap at 1, so the count is 1. Filling the gap makes it 3,
    // because slot 2 then belongs to the leading run.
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
    // Makes one scratch call and returns the flag its callback was given, or an empty result when
    // no state is installed.
    const auto flag_of = [] {
        return band_scratch_call([](BandScratchSlot& slot, BandScratchFlag flag) {
            slot.values.push_back(1.0f);
            return flag;
        });
    };
    EXPECT_FALSE(flag_of());
    BandScratchState state;
    state.active = true;
    // Calls are numbered from 0, so of the two calls below the second is the marked one.
    state.marked_call = 1;
    install_band_scratch(std::move(state));
    EXPECT_EQ(flag_of(), BandScratchFlag::Unmarked);
    EXPECT_EQ(flag_of(), BandScratchFlag::Marked);
    // Installing nullopt takes the current state out. The two calls so far have left one slot each
    // in it.
    state = std::move(*install_band_scratch(std::nullopt));
    EXPECT_EQ(state.slots.size(), 2u);
    // With active off the flag no longer depends on the number of the call, though a marked call
    // was set earlier.
    state.active = false;
    state.calls = 0;
    install_band_scratch(std::move(state));
    EXPECT_EQ(flag_of(), BandScratchFlag::NotInMarkedMode);
    restore_band_scratch(std::nullopt);
}

// ---- wrappers ----

std::optional<BandFrame> g_seen_frame;
// The probe leaves what it saw in globals because the operation table holds plain function
// pointers, which cannot capture anything.
FrameDims g_seen_dims;

// Records the frame in force while the node runs. The fallback size 7 by 5 matches none of the
// frames used below, so the recorded width tells whether a frame was found.
OpResult frame_probe(const graph::Node&, const GatheredInputs&) {
    g_seen_frame = band_frame_copy();
    g_seen_dims = band_frame_or_image_dims(7, 5);
    return make_mask_value(MaskPlane::create(1, 1));
}

// Leaves by an exception and not by an error result, so the wrappers can only put things back
// while the stack unwinds.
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
        // With a frame already published, the wrapper must bring that one back and not merely
        // clear its own.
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
    // 77 here and 33 below are markers. The wrappers are given default states, so finding the
    // markers again proves that the outer states returned.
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
    // Takes the sums out to inspect them, which also leaves none installed for the tests that
    // follow.
    auto sums = install_running_sums(std::nullopt);
    ASSERT_TRUE(sums);
    EXPECT_EQ(sums->next_band_row, 77u);
    auto scratch = install_band_scratch(std::nullopt);
    ASSERT_TRUE(scratch);
    EXPECT_EQ(scratch->marked_call, 33u);
}

// Stands in for a sigma blur: it ignores the sigma and makes a single box_blur_plane call, so
// exactly one running-sum slot should be used.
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
    // A constant plane stays constant under a box blur, so the output must equal the input. The
    // one slot ends at row 3, the height of the frame, once its rows have been taken in.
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
