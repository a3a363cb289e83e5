// Composite bakes on real files: the format names, the operation's numbered steps and its cancel
// checks, the bake gate, the stitch job's records and progress, and the bake helpers. The write,
// the encodes, the catalog entry and the full-size bake: bake_files_test.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "app/lib/export/bake_jobs.h"
#include "app/lib/export/bakes.h"
#include "app/lib/frame/progress.h"
#include "app/lib/frame/render_tokens.h"
#include "app/lib/graph/graph_arg.h"
#include "app/lib/library/session.h"
#include "app/lib/preview/full_matte_files.h"
#include "app/lib/preview/preview_scale.h"
#include "app/lib/readers/stack_manifest.h"
#include "app/lib/render/session_jobs.h"
#include "bakes_fixture.h"
#include "base/fs.h"
#include "catalog/path_text.h"
#include "engine/buffers.h"
#include "engine/memory.h"
#include "io/encode/jpeg_encode.h"
#include "io/image_decode.h"
#include "io/metadata/exif.h"
#include "io/metadata/render_xmp.h"
#include "upkeep_fixtures.h"

#include <fmt/format.h>

namespace tervix::app::bakes_test {
namespace {

namespace fs = std::filesystem;
using upkeep_test::CatalogRoom;
using upkeep_test::write_file;
using namespace bakes_testing;

// Exercises the bake code in process: format names, the numbered steps of an operation, the render
// gate, stitch jobs and small helpers. A bake operation or stitch job keeps a token live for as
// long as it exists, and a cancel goes through that token. Progress reaches the tests through
// callbacks that write into local recorders, which are therefore declared before the operation or
// job that calls them. The token count and the memo of cancelled stitches outlast a single test,
// so the tests that read the memo use panorama ids of their own and forget old entries first.
TEST(BakeFormats, OnlyTheFourNamesAreAccepted) {
    const std::vector<std::pair<std::string, std::string>> accepted = {
        {"jpeg", "jpg"}, {"jpg", "jpg"}, {"tiff", "tif"}, {"dng", "dng"}};
    for (const auto& [format, extension] : accepted) {
        auto got = bake_format_extension(format);
        ASSERT_TRUE(got) << format;
        EXPECT_EQ(*got, extension);
    }
    for (const char* format : {"tif", "TIFF", "JPEG", "png", "", "jpg ", "exr"}) {
        auto got = bake_format_extension(format);
        ASSERT_FALSE(got) << format;
        EXPECT_EQ(got.error(), std::string("unknown bake format: ") + format);
    }
}

// Step 0 is the waiting and reading, so the total is 1 + 2 renders + 2 later steps = 5. Render i
// reports 1 + i, and later step j reports 1 + 2 + j: "Saving the picture" has j = 1 and reports 4.
TEST(BakeOperation, StepsAreNumberedRendersFirstThenLaterSteps) {
    Recorded seen;
    const BakeOperation op(seen.reporter(), {"Rendering the selection at full size", "Second"},
                           {"Cutting out what the layer shows", "Saving the picture"});
    EXPECT_TRUE(op.token().starts_with("bake-")) << op.token();
    EXPECT_EQ(op.total(), 5u);
    ASSERT_TRUE(op.note(kBakeReadingLabel));
    ASSERT_TRUE(op.render_step(0));
    ASSERT_TRUE(op.render_step(1));
    // Index 2 has no label, so a general text stands in and the number is still 1 + 2 = 3.
    ASSERT_TRUE(op.render_step(2));  // past the labels
    ASSERT_TRUE(op.later_step("Saving the picture"));
    // An unknown label takes j = 0 and reports 1 + 2 + 0 = 3, so the number falls back from 4 to 3
    // while the text is passed on unchanged.
    ASSERT_TRUE(op.later_step("not a step"));  // counts as the first later step
    const std::vector<std::tuple<std::uint64_t, std::string>> expected = {
        {0, "Reading the photograph"},
        {1, "Rendering the selection at full size"},
        {2, "Second"},
        {3, "Rendering at full size"},
        {4, "Saving the picture"},
        {3, "not a step"}};
    // A shorter list has to stop the test here, since the loop indexes the reports by the expected
    // count.
    ASSERT_EQ(seen.reports.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(seen.reports[i].token, op.token());
        EXPECT_EQ(seen.reports[i].done, std::get<0>(expected[i])) << i;
        EXPECT_EQ(seen.reports[i].total, 5u);
        EXPECT_EQ(seen.reports[i].message, std::get<1>(expected[i]));
    }
}

TEST(BakeOperation, TheCompositeBakeCountsTwoSteps) {
    Recorded seen;
    // Without render steps the later step follows the reading directly: it reports 1 + 0 + 0 = 1
    // of 1 + 0 + 1 = 2.
    const BakeOperation op(seen.reporter(), {}, {std::string(kBakeCompositeStep)});
    ASSERT_TRUE(op.note(kBakeReadingLabel));
    ASSERT_TRUE(op.later_step(kBakeCompositeStep));
    ASSERT_EQ(seen.reports.size(), 2u);
    EXPECT_EQ(seen.reports[0].done, 0u);
    EXPECT_EQ(seen.reports[1].done, 1u);
    EXPECT_EQ(seen.reports[1].total, 2u);
    EXPECT_EQ(seen.reports[1].message, kBakeCompositeStep);
}

TEST(BakeOperation, TokensCountOnAcrossPrefixesAndEndWhenDropped) {
    std::string first;
    {
        // No step is reported in this test, so the empty reporter is never called.
        const BakeOperation op({}, {}, {});
        first = op.token();
        EXPECT_TRUE(operation_registry().is_live(first));
        const std::string next = begin_operation("stitch");
        // Dropping the five characters of "bake-" leaves the number: after "bake-12" comes
        // "stitch-13". This holds only if no other operation begins between the two.
        EXPECT_EQ(next, "stitch-" + std::to_string(std::stoull(first.substr(5)) + 1));
        // `begin_operation` hands back a plain string, so nothing ends this operation by itself.
        end_operation(next);
        BakeOperation moved = BakeOperation({}, {}, {});
        const std::string moved_token = moved.token();
        // The line above builds `moved` in place; this is the actual move. The registry entry goes
        // with the token, and the object left behind must not end it.
        BakeOperation taken(std::move(moved));
        EXPECT_EQ(taken.token(), moved_token);
        EXPECT_TRUE(operation_registry().is_live(moved_token)) << "moving keeps the operation";
    }
    // The token was copied out of the block, so it can still be looked up after its operation is
    // gone.
    EXPECT_FALSE(operation_registry().is_live(first));
}

TEST(BakeOperation, EveryCheckAnswersBakeCanceledOnceCancelled) {
    Recorded seen;
    const BakeOperation op(seen.reporter(), {"A"}, {"B"});
    // Before the cancel, a failure text and a result both pass through unchanged.
    EXPECT_EQ(op.failure_text("disk full"), "disk full");
    EXPECT_EQ(op.checked(std::expected<int, std::string>(7)).value(), 7);
    mark_operation_canceled(op.token());
    EXPECT_EQ(op.note(kBakeReadingLabel).error(), kBakeCanceledText);
    EXPECT_EQ(op.render_step(0).error(), kBakeCanceledText);
    EXPECT_EQ(op.later_step("B").error(), kBakeCanceledText);
    // After a cancel the user is told of the cancel and not of a failure that may only have
    // followed from it.
    EXPECT_EQ(op.failure_text("disk full"), kBakeCanceledText);
    // A cancel outweighs a finished value as well as an earlier error, so work that completes too
    // late is dropped.
    EXPECT_EQ(op.checked(std::expected<int, std::string>(7)).error(), kBakeCanceledText);
    EXPECT_EQ(op.checked(std::expected<int, std::string>(std::unexpected("x"))).error(),
              kBakeCanceledText);
    EXPECT_TRUE(seen.reports.empty()) << "a cancelled bake reports nothing";
}

TEST(BakeHelpers, MaskOperationsAreReadExactly) {
    // No operation at all means Replace, whereas a text that is not recognised is an error and
    // never falls back to it.
    EXPECT_EQ(parse_mask_operation(std::nullopt).value(), MaskOperation::Replace);
    EXPECT_EQ(parse_mask_operation("replace").value(), MaskOperation::Replace);
    EXPECT_EQ(parse_mask_operation("add").value(), MaskOperation::Add);
    EXPECT_EQ(parse_mask_operation("subtract").value(), MaskOperation::Subtract);
    for (const char* text : {"Add", "", "union", "add "}) {
        EXPECT_EQ(parse_mask_operation(std::string(text)).error(),
                  std::string("no such mask operation: ") + text);
    }
}

TEST(BakeHelpers, AFileRangeEndsWhereTheFileEnds) {
    const test_support::TempDir dir("bake-range");
    write_file(dir / "f", "0123456789");
    struct Case {
        std::uint64_t offset;
        std::uint64_t length;
        std::string bytes;
    };
    // A range is cut at the end of the file, and one that starts at or past the end is empty, not
    // an error. In {2, UINT64_MAX} a plain offset + length would wrap round to 1, yet the eight
    // bytes from offset 2 are expected.
    const std::vector<Case> cases = {{0, 4, "0123"},
                                     {6, 100, "6789"},
                                     {10, 5, ""},
                                     {500, 5, ""},
                                     {3, 0, ""},
                                     {2, UINT64_MAX, "23456789"},
                                     {UINT64_MAX, UINT64_MAX, ""}};
    for (const Case& c : cases) {
        auto got = read_file_range(dir / "f", c.offset, c.length);
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(std::string(got->begin(), got->end()), c.bytes) << c.offset << "+" << c.length;
    }
    // Only the missing file is an error here, with the system's own text.
    EXPECT_EQ(read_file_range(dir / "none", 0, 1).error(),
              "No such file or directory (os error 2)");
}

TEST(BakeGate, ABakeNotesItsWaitAndACancelWhileQueuedGivesTheGateBack) {
    RenderGate gate;
    // Reports come from the waiting thread; the cancelling thread only reads the flag.
    std::atomic<int> notes{0};
    std::string message;
    // A value no report sends, so the 0 expected below can only come from the note.
    std::uint64_t done = 99;
    // `message` and `done` are written before `notes` is raised, and the cancelling thread looks
    // at `notes` alone.
    const BakeOperation op(
        [&](std::string_view, std::uint64_t d, std::uint64_t, std::string_view m) {
            message = std::string(m);
            done = d;
            notes.fetch_add(1);
        },
        {}, {"Saving"});
    {
        // The guard lives until the end of this block, which is what frees the gate for the check
        // after it.
        auto free = wait_render_gate_for_bake_operation(op, gate);
        ASSERT_TRUE(free) << free.error();
        EXPECT_EQ(notes.load(), 1) << "the note goes out even when the gate is free";
        EXPECT_EQ(message, "Waiting for the preview to finish");
        EXPECT_EQ(done, 0u);
    }
    EXPECT_FALSE(gate.is_locked());
    // The helper thread waits for this count to leave 0, so the note of the first wait must not be
    // counted.
    notes = 0;
    // Registered after the first wait, so the cancel of the settle token checked below comes from
    // the second one.
    auto settle = register_render_token("settle:bake-test");
    auto other = register_render_token("preview:bake-test");
    ASSERT_TRUE(settle && other);
    // Held in an optional so that the other thread can release the gate with `reset`.
    std::optional<RenderGate::Guard> held = gate.try_lock();
    ASSERT_TRUE(held);
    // Cancelled while a preview holds the gate: the bake still waits its turn, then gives the
    // gate straight back.
    std::atomic<bool> preview_ended{false};
    // The order matters. The note shows that the bake has passed its first cancel check; a cancel
    // before that would end it without any waiting. The cancel comes before the release, or the
    // bake could win the gate uncancelled, and `preview_ended` is set before the release, so a
    // bake that waited its turn is sure to find it true.
    std::thread cancel([&] {
        while (notes.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        mark_operation_canceled(op.token());
        preview_ended = true;
        held.reset();
    });
    auto waited = wait_render_gate_for_bake_operation(op, gate);
    // Read before the join: after it the flag would be true however early the bake had returned.
    const bool ended_first = preview_ended.load();
    // Joined ahead of the assertions, because a failing ASSERT returns at once and destroying a
    // thread still joinable terminates the program.
    cancel.join();
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error(), kBakeCanceledText);
    EXPECT_TRUE(ended_first) << "the cancelled bake waited for the preview to finish";
    EXPECT_FALSE(gate.is_locked()) << "the gate is free for the next waiter";
    EXPECT_EQ(notes.load(), 1);
    EXPECT_TRUE(is_render_token_canceled("settle:bake-test")) << "the settle render gives way";
    EXPECT_FALSE(is_render_token_canceled("preview:bake-test"));
    // Already cancelled on entry, so it answers without a note and the count stays at 1.
    EXPECT_EQ(wait_render_gate_for_bake_operation(op, gate).error(), kBakeCanceledText);
    EXPECT_EQ(notes.load(), 1) << "a bake cancelled before it waits says nothing";
}

// The "tervix:progress" payloads an application hands its windows.
struct EmittedEvents {
    std::vector<std::string> payloads;
    AppHooks hooks;
    EmittedEvents() {
        // Events with other names are accepted and ignored. The lambda holds `this`, so a copy of
        // the object would go on recording into the original; copying is therefore deleted.
        hooks.emit = [this](std::string name, std::string payload, std::optional<std::string>) {
            if (name == "tervix:progress") payloads.push_back(std::move(payload));
            return std::expected<void, std::string>();
        };
    }
    EmittedEvents(const EmittedEvents&) = delete;
    EmittedEvents& operator=(const EmittedEvents&) = delete;
    const AppHooks& app() const { return hooks; }
};

TEST(StitchJob, TheFinalRecordNamesHowTheStitchEnded) {
    struct Case {
        std::expected<void, std::string> outcome;
        std::string stage;
        std::string error;  // JSON
        bool canceled;
        // Whether the panorama should afterwards be remembered as cancelled.
        bool memo;
    };
    // The exact text alone tells a cancel from a failure: "stitch canceled" with a small s ends as
    // "Failed" and leaves no memo.
    const std::vector<Case> cases = {
        {{}, "Done", "null", false, false},
        {std::unexpected("Stitch canceled"), "Canceled", "\"Stitch canceled\"", true, true},
        {std::unexpected("stitch canceled"), "Failed", "\"stitch canceled\"", false, false},
        {std::unexpected("not enough frames"), "Failed", "\"not enough frames\"", false, false},
    };
    for (const Case& c : cases) {
        EmittedEvents events;
        // The cancelled case leaves an entry for the same panorama and change count, which the
        // cases after it would otherwise find.
        forget_canceled_stitch("pano-1");
        std::string token;
        {
            const StitchJob job = begin_stitch_job(events.app(), "pano-1", 3, true, 7);
            token = job.token();
            EXPECT_TRUE(token.starts_with("stitch-")) << token;
            EXPECT_TRUE(operation_registry().is_live(token));
            // Finishing sends the final record but leaves the token live; the end of the block
            // ends the operation.
            finish_stitch_job(job, c.outcome);
        }
        EXPECT_FALSE(operation_registry().is_live(token)) << "dropping the job ends it";
        ASSERT_EQ(events.payloads.size(), 1u) << c.stage;
        const std::string& p = events.payloads[0];
        // The final record counts 1000 of 1000 however the stitch ended. It is compared in pieces
        // because the elapsed time between them differs from run to run.
        const std::string head = fmt::format(
            R"({{"op":"stitch","id":"{}","done":1000,"total":1000,"message":"{}","detail":)", token,
            c.stage);
        EXPECT_TRUE(p.starts_with(head)) << p;
        EXPECT_NE(
            p.find(fmt::format(
                R"("image_id":"pano-1","fraction":1.0,"stage":"{}","done":true,"error":{},"frames":3,"full":true,"elapsed_ms":)",
                c.stage, c.error)),
            std::string::npos)
            << p;
        // The four closing braces after the last placeholder print as two: one ends the detail,
        // the other the payload.
        EXPECT_NE(p.find(fmt::format(R"("job_id":"{}","canceled":{}}}}})", token,
                                     c.canceled ? "true" : "false")),
                  std::string::npos)
            << p;
        EXPECT_EQ(stitch_was_canceled("pano-1", 7), c.memo) << c.stage;
    }
}

TEST(StitchJob, TheMemoHoldsAPanoramaAtOneChangeCount) {
    forget_canceled_stitch("pano-2");
    EXPECT_FALSE(stitch_was_canceled("pano-2", 0));
    {
        EmittedEvents events;
        const StitchJob job = begin_stitch_job(events.app(), "pano-2", 0, false, std::nullopt);
        finish_stitch_job(job, std::unexpected(std::string(kStitchCanceledText)));
    }
    EXPECT_TRUE(stitch_was_canceled("pano-2", 0)) << "no change count is recorded as 0";
    // Asked twice on purpose: a matching question leaves the entry in place.
    EXPECT_TRUE(stitch_was_canceled("pano-2", 0));
    // A question with another change count answers no and also drops the entry, so the next line
    // gets no for the very count that matched before. Swapping the two lines would break the test.
    EXPECT_FALSE(stitch_was_canceled("pano-2", 1)) << "the panorama changed since";
    EXPECT_FALSE(stitch_was_canceled("pano-2", 0)) << "and the entry is gone";
    record_canceled_stitch("pano-2", 4);
    forget_canceled_stitch("pano-2");
    EXPECT_FALSE(stitch_was_canceled("pano-2", 4));
}

TEST(StitchJob, ProgressCountsThousandthsOfTheFraction) {
    EmittedEvents events;
    const StitchJob job = begin_stitch_job(events.app(), "pano-3", 2, false, 1);
    // 0.4567 of 1000 is 456.7, which is cut to 456 and not rounded to 457.
    job.emit(0.4567f, "Matching features", false, std::nullopt);
    // Sent straight after the first report, so it is dropped. The last one comes just as soon but
    // is marked as done, and goes out: two payloads from three calls.
    job.emit(0.5f, "held back by the throttle", false, std::nullopt);
    job.emit(1.0f, "Done", true, std::nullopt);
    ASSERT_EQ(events.payloads.size(), 2u);
    EXPECT_NE(events.payloads[0].find(R"("done":456,"total":1000,"message":"Matching features")"),
              std::string::npos)
        << events.payloads[0];
    EXPECT_NE(events.payloads[1].find(R"("done":1000,"total":1000,"message":"Done")"),
              std::string::npos);
    // JSON has no way to write NaN, so such a fraction becomes null.
    const std::string record =
        job.record_json(NAN, "s", false, std::nullopt, std::chrono::milliseconds(12));
    EXPECT_NE(record.find(R"("fraction":null,)"), std::string::npos) << record;
    // Whole numbers keep their ".0", and 0.1f is written in its short form, not as the longer
    // digits it has once widened to a double.
    for (const auto& [fraction, text] : {std::pair{0.5f, R"("fraction":0.5,)"},
                                         std::pair{0.0f, R"("fraction":0.0,)"},
                                         std::pair{0.1f, R"("fraction":0.1,)"}}) {
        const std::string written =
            job.record_json(fraction, "s", false, std::nullopt, std::chrono::milliseconds(0));
        EXPECT_NE(written.find(text), std::string::npos) << written;
    }
    EXPECT_NE(record.find(R"("elapsed_ms":12,)"), std::string::npos) << record;
    EXPECT_NE(record.find(R"("full":false,)"), std::string::npos) << record;
}

TEST(BakeHelpers, MatteContrastRamps) {
    // The amount steepens a ramp around 0.5. At 50 the slope is 2, so 0.6 gives 0.5 + 0.1 * 2 =
    // 0.7, 0.25 gives 0, and 0.9 would give 1.3 and is held at 1. At 100 the ramp is a step with
    // 0.5 on the upper side; 250 acts like 100. NaN gives 0.
    const std::vector<std::tuple<float, std::uint32_t, float>> cases = {
        {0.3f, 0, 0.3f},  {0.25f, 50, 0.0f},  {0.5f, 50, 0.5f},  {0.6f, 50, 0.7f},
        {0.9f, 50, 1.0f}, {0.49f, 100, 0.0f}, {0.5f, 100, 1.0f}, {0.5f, 250, 1.0f},
        {NAN, 100, 0.0f}, {NAN, 50, 0.0f},    {-3.0f, 20, 0.0f}};
    for (const auto& [value, amount, expected] : cases) {
        EXPECT_NEAR(matte_contrast_ramp(value, amount), expected, 1e-6f) << value << " " << amount;
    }
}

TEST(BakeHelpers, FingerprintsDefaultsAndDocumentationPaths) {
    // A second argument of 1 gives the same fingerprint as the render's with its flag set; 0 must
    // give another, or the two kinds of source would share a key.
    EXPECT_EQ(full_source_fingerprint("img|opts", 1, 6000),
              render_source_fingerprint("img|opts", 6000, true));
    EXPECT_NE(full_source_fingerprint("img|opts", 1, 6000),
              full_source_fingerprint("img|opts", 0, 6000));
    EXPECT_EQ(default_auto(), "auto");
    for (const char* good : {"images/intro.PNG", "a/b/c.jpeg", "x.svg", "a/b.webp"}) {
        EXPECT_TRUE(is_doc_asset_path(good)) << good;
    }
    // Refused are other extensions, absolute paths, drive letters, backslashes, and empty, "." or
    // ".." parts. "a/.png/" ends in a slash, so its last part is empty although ".png" occurs in
    // it.
    for (const char* bad :
         {"", "images/intro.gif", "/images/a.png", "images\\a.png", "images/../a.png",
          "images//a.png", "./a.png", "C:/a.png", "a/.png/", "a/"}) {
        EXPECT_FALSE(is_doc_asset_path(bad)) << bad;
    }
}

// A mask bake's raster kept in a session of its own, the console log in a folder of its own.
TEST(BakeHelpers, BakedRastersAreKeptInTheSessionAndNamed) {
    struct Case {
        const char* name;
        bool full;
        std::string b;
        std::uint64_t key;
        const char* id;
    };
    // The id is the key as sixteen small hexadecimal digits with leading zeros, so 255 becomes
    // 00000000000000ff.
    const Case cases[] = {
        {"preview size, worn by a layer", false, "layer", 255, "00000000000000ff"},
        {"full size, worn by a layer", true, "layer", 0xfedcba9876543210, "fedcba9876543210"},
        {"full size, worn by nothing", true, "", 7, "0000000000000007"},
    };
    for (const Case& c : cases) {
        // A new folder for each case, so a line logged by one case cannot be found by the next.
        test_support::TempDir data{"tervix-baked-raster"};
        AppHooks app;
        app.session = std::make_shared<SessionState>();
        app.app_data_dir = [&data]() { return std::optional<std::filesystem::path>(data.path()); };
        BakedMatteRaster raster;
        raster.preview = engine::RgbaImage::create(4, 3);
        raster.key = c.key;
        // One byte a pixel: 6 * 4 = 24.
        if (c.full) raster.full = MatteRaster{std::vector<std::uint8_t>(24, 200), 6, 4};
        ASSERT_EQ(store_baked_raster(app, "img", c.b, std::move(raster), "To Mask").value(), c.id)
            << c.name;
        // The log may not exist when nothing was written to it, which counts as empty.
        const std::string console = base::read_file(data / "tervix-console.log").value_or("");
        EXPECT_EQ(console.find("To Mask baked at the photograph's size, 6x4") != std::string::npos,
                  c.full)
            << c.name << ": " << console;
        // The lock is held to the end of the case, since the references below point into the
        // session.
        auto session = app.session->session.lock();
        ASSERT_TRUE(session);
        const auto& rasters = (*session)->full_matte_rasters;
        ASSERT_EQ(rasters.size(), c.full ? 1u : 0u) << c.name;
        if (c.full) {
            EXPECT_EQ(rasters[0].first, c.key);
            EXPECT_EQ(rasters[0].second->width, 6u);
        }
        const auto& cached = (*session)->vision_rasters;
        // Only a raster worn by a layer is cached here, under "img|layer"; the full-size one is
        // kept above in either case.
        EXPECT_EQ(cached.size(), c.b.empty() ? 0u : 1u) << c.name;
        // Looked up with `find`, because the case worn by nothing has no entry to read.
        if (auto found = cached.find("img|" + c.b); found != cached.end()) {
            EXPECT_EQ(found->second.value, c.key);
            // The entry does not carry the raster's type, so the cast has to name the type that
            // was stored. Width 4 is the preview's, not the full raster's 6.
            EXPECT_EQ(
                std::static_pointer_cast<const engine::RgbaImage>(found->second.raster)->width, 4u);
        }
    }
}

}  // namespace
}  // namespace tervix::app::bakes_test
