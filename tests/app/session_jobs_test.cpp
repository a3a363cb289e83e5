// The small session-side jobs: the subject matte model by key and installed models, the node
// parameters read without the region keys, and the readiness of a full-resolution noise
// reduction on a real vision folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "app/lib/frame/process_flags.h"
#include "app/lib/frame/progress.h"
#include "app/lib/graph/ui_graph_read.h"
#include "app/lib/preview/denoise_map.h"
#include "app/lib/preview/depth_inputs.h"
#include "app/lib/preview/render_preview.h"
#include "app/lib/readers/stack_manifest.h"
#include "app/lib/render/session_jobs.h"
#include "base/json_write.h"
#include "engine/memory.h"
#include "fake_shell.h"
#include "support/temp_dir.h"

namespace tervix::app {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::write_fixture;

TEST(SubjectMatteModel, ByKeyAndInstalledModels) {
    const std::set<std::string> both = {"birefnet_lite", "birefnet_dynamic"};
    const std::set<std::string> dynamic = {"birefnet_dynamic"};
    const std::set<std::string> lite = {"birefnet_lite"};
    const std::set<std::string> none;
    // Only the part of the key before "+" counts. A birefnet key gets its own model if that is
    // installed and the other one if not. The two keys naming SAM models get none, even with both
    // matte models installed. An empty or unknown key prefers birefnet_dynamic and falls back to
    // birefnet_lite: "+vitmatte" with only the lite model installed yields birefnet_lite.
    const struct {
        const char* key;
        const std::set<std::string>* installed;
        const char* model;  // nullptr: none
    } cases[] = {
        {"birefnet_lite+vitmatte", &both, "birefnet_lite"},
        {"birefnet_lite", &dynamic, "birefnet_dynamic"},
        {"birefnet_lite", &lite, "birefnet_lite"},
        {"birefnet_dynamic", &both, "birefnet_dynamic"},
        {"birefnet_dynamic+vitmatte", &lite, "birefnet_lite"},
        {"sam2_1_hiera_tiny", &both, nullptr},
        {"mobile_sam+vitmatte", &both, nullptr},
        {"", &both, "birefnet_dynamic"},
        {"+vitmatte", &lite, "birefnet_lite"},
        {"vitmatte", &both, "birefnet_dynamic"},
        {"Birefnet_lite", &lite, "birefnet_lite"},
        {"birefnet_lite", &none, nullptr},
    };
    for (const auto& c : cases) {
        const auto installed = [&](std::string_view id) {
            return c.installed->contains(std::string(id));
        };
        // The predicate stands in for a models folder, so the choice can be tested without any
        // model files.
        const vision::ModelSource* model = subject_matte_model(c.key, installed);
        if (c.model == nullptr) {
            EXPECT_EQ(model, nullptr) << c.key;
        } else {
            ASSERT_NE(model, nullptr) << c.key;
            EXPECT_EQ(model->id, c.model) << c.key;
        }
    }
    const vision::ModelSource* lite_entry =
        subject_matte_model("birefnet_lite", [](std::string_view) { return true; });
    ASSERT_NE(lite_entry, nullptr);
    EXPECT_EQ(lite_entry->label, "BiRefNet Lite (subject matte)");
    // The other overload takes a folder instead of a predicate; an empty folder counts as nothing
    // installed.
    TempDir empty("tervix-models");
    EXPECT_EQ(subject_matte_model("birefnet_lite", empty.path()), nullptr);
}

TEST(NodeParams, TheRegionKeysAreLeftOut) {
    // Keys are dropped by their exact names and not by the "roi_" prefix, which is why roi_z
    // survives. Parameters that are not an object are an error, whereas an empty object reads as
    // empty parameters.
    const struct {
        const char* params;
        const char* read;
    } cases[] = {
        {R"({"amount":40,"roi_x":0.2,"px_scale":2})", R"({"amount":40})"},
        {R"({"px_scale":1,"roi_x":1,"roi_y":1,"roi_w":1,"roi_h":1,"depth_roi_x":1,)"
         R"("depth_roi_y":1,"depth_roi_w":1,"depth_roi_h":1,"roi_z":1})",
         R"({"roi_z":1})"},
        {"{}", "{}"},
        {"[]", "ERR invalid type: sequence, expected a map"},
        {"5", "ERR invalid type: integer `5`, expected a map"},
    };
    for (const auto& c : cases) {
        auto value = json::parse_json_value(c.params);
        ASSERT_TRUE(value.has_value()) << c.params;
        // Both readers: one borrows the value, the other takes it.
        auto borrowed = read_ui_node_params(*value);
        // Wrapping a copy in a temporary selects the overload that takes its argument, while the
        // original value stays whole.
        auto taken = read_ui_node_params(json::JsonValue(*value));
        for (const auto* read : {&borrowed, &taken}) {
            // The "ERR " prefix lets one table column hold either the parameters or the error
            // text, and both readers must match it.
            const std::string text =
                *read ? json::to_json_text(**read) : "ERR " + read->error().text();
            EXPECT_EQ(text, c.read) << c.params;
        }
    }
}

// The fingerprint and the source text go into both the record's path and the raster's name, so the
// fixtures and the call under test have to use the same pair.
constexpr std::uint64_t kFingerprint = 77;
constexpr std::string_view kSource = "src|a.nef|99";

// A vision folder with the paths that the status check looks at. The members are initialised in
// the order they are declared, each from the one before: the folder from dir, the record from the
// folder.
struct Vision {
    TempDir dir{"tervix-denoise-status"};
    fs::path vision = dir / "vision";
    fs::path record = denoise_record_path(vision, kFingerprint, kSource);
    // The size is part of the hashed name, so a raster written for 300 x 200 is not found when the
    // check arrives at any other size.
    fs::path raster(std::uint64_t w, std::uint64_t h, std::string_view folder = "smartmasks") {
        return vision / folder / (hex16(denoise_cache_key(kFingerprint, kSource, w, h)) + ".png");
    }
    // Runs the check with a fixed answer for the source's size and counts how often that answer
    // was asked for.
    DenoiseFullStatus check(std::optional<std::pair<std::uint64_t, std::uint64_t>> source = {}) {
        int asked = 0;
        auto status = denoise_full_status_check(vision, kFingerprint, kSource, [&] {
            ++asked;
            return source;
        });
        // The count restarts with each check, so source_asked speaks of the latest one only.
        source_asked = asked;
        return status;
    }
    int source_asked = 0;
};

TEST(DenoiseFullStatus, ReadyOnlyForAWholeRegularRaster) {
    {
        Vision v;
        // The recorded byte count equals the 48 bytes of the raster written next; a raster of
        // another length would not count as whole.
        write_fixture(v.record, R"({"width":6000,"height":4000,"bytes":48})");
        write_fixture(v.raster(6000, 4000), std::string(48, 'p'));
        // The source would answer 1 x 1, which names a different raster, so a ready status also
        // proves that the size came from the record.
        const DenoiseFullStatus status = v.check({{1, 1}});
        EXPECT_TRUE(status.full);
        // The version is the raster's cache key as 16 hex digits, the same text as its file name
        // without the extension.
        EXPECT_EQ(status.version, hex16(denoise_cache_key(kFingerprint, kSource, 6000, 4000)));
        EXPECT_EQ(status.version->size(), 16u);
        EXPECT_EQ(status.width, 6000u);
        EXPECT_EQ(status.height, 4000u);
        EXPECT_EQ(v.source_asked, 0);  // the record gave the size
    }
    // Without a record a raster must be longer than 32 bytes, so 32 fails and 33 passes. With a
    // record its length must match exactly: 41 bytes against a recorded 40 fail, although 41 is
    // over the minimum.
    const struct {
        const char* what;
        std::string record;  // empty: none
        void (*place)(const fs::path& raster);
        bool ready;
    } cases[] = {
        {"32 bytes, no record", "",
         [](const fs::path& r) { write_fixture(r, std::string(32, 'p')); }, false},
        {"33 bytes, no record", "",
         [](const fs::path& r) { write_fixture(r, std::string(33, 'p')); }, true},
        {"size differs from the record", R"({"width":300,"height":200,"bytes":40})",
         [](const fs::path& r) { write_fixture(r, std::string(41, 'p')); }, false},
        {"a link", "",
         [](const fs::path& r) {
             // The target is a regular file of sufficient length, so it is the link itself that
             // gets refused.
             write_fixture(r.parent_path() / "real.png", std::string(64, 'p'));
             fs::create_symlink(r.parent_path() / "real.png", r);
         },
         false},
        {"a folder", "", [](const fs::path& r) { fs::create_directories(r); }, false},
        {"missing", "", [](const fs::path&) {}, false},
    };
    for (const auto& c : cases) {
        Vision v;
        if (!c.record.empty()) write_fixture(v.record, c.record);
        // Every case uses 300 x 200, the size given both by the source and by the one record in
        // the table, so the outcome depends on the raster alone.
        c.place(v.raster(300, 200));
        const DenoiseFullStatus status = v.check({{300, 200}});
        EXPECT_EQ(status.full, c.ready) << c.what;
        EXPECT_EQ(status.version.has_value(), c.ready) << c.what;
        // The size is reported even when the raster is not ready; only the version is withheld.
        EXPECT_EQ(status.width, 300u) << c.what;
        EXPECT_EQ(status.height, 200u) << c.what;
    }
}

TEST(DenoiseFullStatus, SizesFromTheSourceAndRastersKeptForGood) {
    Vision v;
    write_fixture(v.record, "not json");  // unreadable records count as none
    // The raster lies in the second folder, "smartinputs", and nothing is in "smartmasks", so the
    // check has to look in both.
    write_fixture(v.raster(300, 200, "smartinputs"), std::string(64, 'p'));
    const DenoiseFullStatus kept = v.check({{300, 200}});
    EXPECT_EQ(v.source_asked, 1);
    EXPECT_TRUE(kept.full);
    // The raster is still there, but without a size its name cannot be formed, so the status is
    // not ready and the size is 0.
    const DenoiseFullStatus unknown = v.check(std::nullopt);
    EXPECT_FALSE(unknown.full);
    EXPECT_EQ(unknown.width, 0u);
    // One zero side makes the whole size unknown: the height comes back as 0 and not as the 200
    // the source gave.
    const DenoiseFullStatus zero = v.check({{0, 200}});
    EXPECT_FALSE(zero.full);
    EXPECT_EQ(zero.height, 0u);
}

// ---- stack merges ----

struct StackRoom {
    TempDir dir{"tervix-stack-merge"};
    fs::path manifest = dir / "night.stack";
    testing::FakeShell shell;
    // A reference into the shell, which is therefore declared first and outlives it.
    AppHooks& app = shell.hooks();
    // Read while the members are initialised, before the constructor's body turns the flag on, so
    // the destructor can put the earlier value back for the tests that follow.
    bool debug_before = debug_flag();
    StackRoom() {
        EXPECT_TRUE(
            write_stack_manifest(manifest, {1, "median", true, {"a.jpg", "b.jpg", "c.jpg"}}));
        set_debug_flag(true);
    }
    ~StackRoom() { set_debug_flag(debug_before); }
    // Payloads of one event name in the order they were sent. Reading does not use the events up:
    // a test can ask again, during a merge or after it, and gets everything from the start.
    std::vector<std::string> events(std::string_view name) {
        std::vector<std::string> payloads;
        for (const auto& e : shell.wait_events(0)) {
            if (e.event == name) payloads.push_back(e.payload);
        }
        return payloads;
    }
};

// The operation token of a progress payload.
std::string token_of(const std::string& payload) {
    // Relies on op and id being the first two keys: a payload beginning
    // {"op":"stack","id":"stack-3" gives "stack-3", and one that begins differently gives an empty
    // token.
    constexpr std::string_view kBefore = R"({"op":"stack","id":")";
    if (!payload.starts_with(kBefore)) return {};
    return payload.substr(kBefore.size(), payload.find('"', kBefore.size()) - kBefore.size());
}

// A merge of three frames that asks before each and reports after each; it answers a 2 x 2
// picture, or fails with `failure`.
StackMerge merge_of(int& calls, std::optional<std::string> failure = std::nullopt) {
    // The counter is captured by reference and must outlive the returned merge; the failure text
    // is copied.
    return [&calls, failure](
               const StackMergeCallbacks& merge) -> std::expected<engine::RgbaImage, std::string> {
        ++calls;
        for (std::uint64_t frame = 1; frame <= 3; ++frame) {
            // The error from before_frame is passed on word for word, so the tests can see the
            // reason for which the job stopped the merge.
            if (auto go = merge.before_frame(); !go) return std::unexpected(go.error());
            merge.progress({frame, 3, 1, 1, 0});
        }
        // The failure comes after all three frames were reported, so a failing merge has still
        // made full progress.
        if (failure) return std::unexpected(*failure);
        return engine::RgbaImage::create(2, 2);
    };
}

TEST(StackMergeJob, AMergeReportsProgressAndEndsItsOperation) {
    StackRoom room;
    int calls = 0;
    // The fourth argument is true for a preview merge and false for a full one, which is why the
    // event below says "full":true and the log line says "full".
    auto merged =
        run_stack_merge(room.app, "stack-key-ok", room.manifest, false, {}, merge_of(calls));
    ASSERT_TRUE(merged.has_value()) << merged.error();
    EXPECT_EQ(merged->width, 2u);
    const auto progress = room.events("tervix:progress");
    ASSERT_EQ(progress.size(), 5u);  // 0 of 3, three frames, the end
    EXPECT_TRUE(progress[0].starts_with(R"({"op":"stack","id":"stack-)")) << progress[0];
    // The first event is sent before the merge reports anything; its total of 3 comes from the
    // three frames in the manifest.
    EXPECT_NE(
        progress[0].find(R"(,"done":0,"total":3,"message":"Merging stack frames","detail":{)"),
        std::string::npos)
        << progress[0];
    EXPECT_NE(progress[0].find(R"("done":0,"total":3,"pass":0,"passes":1,"frames":3,)"),
              std::string::npos)
        << progress[0];
    EXPECT_NE(progress[0].find(R"("frames":3,"missing":0,"mode":"median","full":true,)"),
              std::string::npos)
        << progress[0];
    EXPECT_NE(progress[4].find(R"("done":3,"total":3,"message":"Stack merge finished")"),
              std::string::npos)
        << progress[4];
    EXPECT_NE(progress[4].find(R"("finished":true,"error":null}})"), std::string::npos)
        << progress[4];
    const std::string token = token_of(progress[0]);
    // The operation must be gone from the registry once the call returns, or a finished merge
    // would still look cancellable.
    EXPECT_FALSE(operation_registry().is_live(token)) << token;
    const auto logs = room.events("tervix:log");
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_NE(logs[0].find("stack merge full for stack-key-ok: done in "), std::string::npos)
        << logs[0];
}

TEST(StackMergeJob, ASetAsideMergeAnswersAtOnceWithoutAnEvent) {
    StackRoom room;
    room.app.session = std::make_shared<SessionState>();
    const StackNumber five = [](const Session&) { return std::optional<std::uint64_t>(5); };
    int calls = 0;
    // The entry carries the stack's number, 5, which is also what the session answers, so it still
    // applies and the merge function is never called.
    set_aside_stack_merge("stack-key-aside", 5);
    auto merged =
        run_stack_merge(room.app, "stack-key-aside", room.manifest, true, five, merge_of(calls));
    ASSERT_FALSE(merged.has_value());
    EXPECT_EQ(merged.error(), "Stack merge set aside: canceled");
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(room.shell.wait_events(0).empty());
    // The stack changed since (another number): the old entry goes and the merge runs.
    set_aside_stack_merge("stack-key-aside", 4);
    EXPECT_TRUE(
        run_stack_merge(room.app, "stack-key-aside", room.manifest, true, five, merge_of(calls)));
    EXPECT_EQ(calls, 1);
    // Running with number 5 removed the entry made for 4, so nothing is left to answer for it.
    EXPECT_FALSE(forget_pending_key("stack-key-aside", 4));
}

TEST(StackMergeJob, ACancelledMergeIsSetAsideForLaterMerges) {
    StackRoom room;  // no session: the number is 0
    int calls = 0;
    const StackMerge cancelling = [&](const StackMergeCallbacks& merge) {
        ++calls;
        const auto progress = room.events("tervix:progress");
        // The opening event goes out before the merge function is called, so the token can already
        // be read here.
        const std::string token = token_of(progress[0]);
        mark_operation_canceled(token);
        auto go = merge.before_frame();
        // If the gate let the merge continue, this different text would surface and fail the
        // comparison below.
        if (go) return std::expected<engine::RgbaImage, std::string>(std::unexpected("went on"));
        return std::expected<engine::RgbaImage, std::string>(std::unexpected(go.error()));
    };
    auto merged =
        run_stack_merge(room.app, "stack-key-cancel", room.manifest, false, {}, cancelling);
    ASSERT_FALSE(merged.has_value());
    EXPECT_EQ(merged.error(), "Stack merge set aside: canceled");
    const auto progress = room.events("tervix:progress");
    EXPECT_NE(progress.back().find(R"("set_aside":true,"canceled":true,)"), std::string::npos)
        << progress.back();
    // Despite its name, this call answers whether an entry with the same number stands and leaves
    // it there. The next run is therefore still refused, and calls stays at 1.
    EXPECT_TRUE(forget_pending_key("stack-key-cancel", 0));
    auto again =
        run_stack_merge(room.app, "stack-key-cancel", room.manifest, false, {}, cancelling);
    EXPECT_EQ(again.error(), "Stack merge set aside: canceled");
    EXPECT_EQ(calls, 1);
}

TEST(StackMergeJob, AMergeGivesWayToAnotherPhotographOrAChangedStack) {
    // A merge run from a preview render's body stops once the latest preview request names
    // another photograph; one run elsewhere (an export) goes on regardless.
    {
        StackRoom room;
        room.app.session = std::make_shared<SessionState>();
        set_current_preview_image("stack-key-yield");
        int calls = 0;
        const StackMerge switching = [&](const StackMergeCallbacks& merge) {
            // The switch happens after the job has started but before the first frame, so the
            // first before_frame call is the one that notices it.
            set_current_preview_image("another-photo");
            return merge_of(calls)(merge);
        };
        std::expected<engine::RgbaImage, std::string> merged;
        {
            // Marks the work in this block as part of a preview render. The result is declared
            // outside so that it outlives the mark.
            const PreviewRenderMark mark;
            merged =
                run_stack_merge(room.app, "stack-key-yield", room.manifest, true, {}, switching);
        }
        ASSERT_FALSE(merged.has_value());
        EXPECT_EQ(merged.error(), "Stack merge set aside: another photograph is open");
        const auto progress = room.events("tervix:progress");
        EXPECT_NE(progress.back().find(R"("set_aside":true,"canceled":false,)"), std::string::npos)
            << progress.back();
        EXPECT_FALSE(forget_pending_key("stack-key-yield", 0));  // not remembered as canceled
        // The first run left "another-photo" as the current one, so the second has to start from
        // the stack's own key again. It then switches away as before, but outside the mark, and
        // finishes.
        set_current_preview_image("stack-key-yield");
        EXPECT_TRUE(
            run_stack_merge(room.app, "stack-key-yield", room.manifest, false, {}, switching));
    }
    // The session's number for the stack moves while it merges (a frame added): it stops.
    {
        StackRoom room;
        room.app.session = std::make_shared<SessionState>();
        // Captured by reference, so the merge can change the number the job reads: it starts at 3
        // and finds 4 at the first frame.
        std::uint64_t number = 3;
        const StackNumber current = [&](const Session&) {
            return std::optional<std::uint64_t>(number);
        };
        int calls = 0;
        const StackMerge changing = [&](const StackMergeCallbacks& merge) {
            number = 4;
            return merge_of(calls)(merge);
        };
        auto merged =
            run_stack_merge(room.app, "stack-key-moved", room.manifest, false, current, changing);
        ASSERT_FALSE(merged.has_value());
        EXPECT_EQ(merged.error(), "Stack merge set aside: its frames changed");
        // The number is 4 from start to end this time, so the merge completes; the earlier stop
        // was not remembered against the stack.
        EXPECT_TRUE(run_stack_merge(room.app, "stack-key-moved", room.manifest, false, current,
                                    merge_of(calls)));
    }
}

TEST(StackMergeJob, AFailingMergeEndsWithItsTextAndLogsStopped) {
    StackRoom room;
    int calls = 0;
    // The manifest does not exist, so the opening event has a total of 0. The merge function is
    // called all the same, and its own text becomes the error.
    auto merged = run_stack_merge(room.app, "stack-key-fail", room.dir / "gone.stack", true, {},
                                  merge_of(calls, "stack has no readable frames (missing: 3)"));
    ASSERT_FALSE(merged.has_value());
    EXPECT_EQ(merged.error(), "stack has no readable frames (missing: 3)");
    const auto progress = room.events("tervix:progress");
    EXPECT_NE(progress.front().find(R"("done":0,"total":0,)"), std::string::npos);  // unreadable
    EXPECT_NE(progress.back().find("Stack merge finished"), std::string::npos);
    EXPECT_NE(progress.back().find(R"("full":false,)"), std::string::npos);
    // The raw string needs the delimiter x because its text contains )" itself, which would end a
    // plain one early.
    EXPECT_NE(progress.back().find(R"x("error":"stack has no readable frames (missing: 3)"}})x"),
              std::string::npos)
        << progress.back();
    // A failed merge still writes its one log line, with "stopped" in place of "done".
    const auto logs = room.events("tervix:log");
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_NE(logs[0].find("stack merge preview for stack-key-fail: stopped in "),
              std::string::npos);
}

TEST(StackMergeJob, AnExceptionSendsTheFinalEventAndPassesOn) {
    // A general exception is reported with a fixed text, without its own message, while a memory
    // refusal keeps its message.
    const struct {
        const char* what;
        void (*raise)();
        std::string error;
    } cases[] = {
        {"a panic", [] { throw std::logic_error("bad frame index"); },
         "Stack merge failed: worker panicked"},
        {"a memory refusal", [] { throw engine::MemoryError::alloc_failed("stack accumulator"); },
         engine::MemoryError::alloc_failed("stack accumulator").message()},
    };
    for (const auto& c : cases) {
        StackRoom room;
        std::string token;
        const StackMerge throwing = [&](const StackMergeCallbacks& merge) {
            // The final event repeats the last reported counts, so it says 2 of 3 here and does
            // not pretend that the merge was completed.
            merge.progress({2, 3, 1, 1, 1});
            const auto progress = room.events("tervix:progress");
            // Taken while the merge runs, so that the test can check afterwards that this very
            // operation was ended in spite of the exception.
            token = token_of(progress[0]);
            c.raise();
            return std::expected<engine::RgbaImage, std::string>(engine::RgbaImage::create(1, 1));
        };
        bool thrown = false;
        try {
            (void)run_stack_merge(room.app, "stack-key-throw", room.manifest, false, {}, throwing);
        } catch (...) {
            thrown = true;
        }
        EXPECT_TRUE(thrown) << c.what;
        const auto progress = room.events("tervix:progress");
        ASSERT_FALSE(progress.empty()) << c.what;
        EXPECT_NE(progress.back().find(R"("done":2,"total":3,"message":"Stack merge finished")"),
                  std::string::npos)
            << progress.back();
        // The error is the last key of the detail object, so its closing quote is followed
        // directly by the two closing braces.
        EXPECT_NE(progress.back().find(R"("error":")" + c.error + "\"}}"), std::string::npos)
            << progress.back();
        EXPECT_FALSE(operation_registry().is_live(token)) << c.what;
        // The log line is written only when the merge returns, with a picture or an error; an
        // exception skips it even though the debug flag is on.
        EXPECT_TRUE(room.events("tervix:log").empty()) << c.what;
    }
}

}  // namespace
}  // namespace tervix::app
