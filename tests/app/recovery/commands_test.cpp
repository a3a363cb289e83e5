// The recovery bundle commands' log lines (a failure at "error", the counts at "info" or "warn",
// then every problem, note and missing original, in that order) and the destination dialog.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/dispatcher.h"
#include "app/recovery/commands.h"
#include "app/shell/dialogs.h"
#include "support/nlohmann.h"

namespace {

namespace app = tervix::app;

// Checks two command helpers without a window or a real log, by filling in the AppHooks they work
// through. Logged sets hooks.emit to a function that turns each "tervix:log" event into one text
// line, so a test can compare the whole log in order. The destination test sets hooks.pick_path to
// scripted dialogs that give back queued answers one call at a time and keep the requests for
// checking afterwards.
struct Logged {
    std::vector<std::string> lines;  // "<level> <message>"
    app::AppHooks hooks;
    Logged() {
        // The function holds `this`, so a Logged has to stay where it was built: the hooks of a
        // copy would still add their lines to the first object.
        hooks.emit = [this](const std::string& event, const std::string& payload,
                            const std::optional<std::string>&) {
            // Events of other kinds are dropped, so the comparisons below speak of log lines
            // alone.
            if (event != "tervix:log") return;
            const auto value = nlohmann::json::parse(payload);
            lines.push_back(value["level"].get<std::string>() + " " +
                            value["message"].get<std::string>());
        };
    }
};

TEST(RecoveryCommandLog, OutcomesBecomeTheirLines) {
    Logged failed;
    app::log_recovery_summary(failed.hooks, "Recovery bundle", "/b",
                              std::unexpected(std::string("catalog lock poisoned")));
    EXPECT_EQ(failed.lines, std::vector<std::string>{
                                "error Recovery bundle failed at /b: catalog lock poisoned"});

    app::RecoverySummary summary;
    summary.images = 3;
    summary.graphs = 2;
    summary.takes = 4;
    summary.presets = 1;
    summary.assets = 3;
    // The summary line counts the problems and missing originals from these lists, one of each;
    // the two notes get lines of their own but no count.
    summary.problems = {"p1"};
    summary.notes = {"n1", "n2"};
    summary.missing_originals = {"/m.jpg"};
    Logged incomplete;
    // `complete` keeps its default here, which gives "incomplete" and the level "warn".
    app::log_recovery_summary(incomplete.hooks, "Verify recovery bundle", "/b", summary);
    EXPECT_EQ(incomplete.lines,
              (std::vector<std::string>{
                  "warn Verify recovery bundle: incomplete at /b: 3 photographs, 2 graphs, 4 "
                  "takes, 1 presets, 3 referenced assets, 1 problems, 1 missing originals",
                  "warn Verify recovery bundle: p1", "info Verify recovery bundle: n1",
                  "info Verify recovery bundle: n2",
                  "warn Verify recovery bundle: missing original /m.jpg"}));

    app::RecoverySummary whole;
    // With this flag set the level becomes "info". Zero counts are still written out, and empty
    // lists add no further lines.
    whole.complete = true;
    Logged complete;
    app::log_recovery_summary(complete.hooks, "Recovery bundle", "/b", whole);
    EXPECT_EQ(complete.lines,
              std::vector<std::string>{
                  "info Recovery bundle: complete at /b: 0 photographs, 0 graphs, 0 takes, 0 "
                  "presets, 0 referenced assets, 0 problems, 0 missing originals"});
}

TEST(RecoveryDestination, SuggestsTheBundleNameAndAnswersThePickedPath) {
    tervix::shell::ScriptedDialogs dialogs;
    app::AppHooks hooks;
    hooks.pick_path = dialogs.ops();
    // One answer for each call below, taken in this order: a file URL, a plain path, a closed
    // dialog, a remote URL.
    dialogs.push(std::optional<std::string>("file:///picked/my%20edits.tervix-recovery"));
    dialogs.push(std::optional<std::string>("/plain/b.tervix-recovery"));
    dialogs.push(std::optional<std::string>());
    dialogs.push(std::optional<std::string>("https://example.org/b"));
    auto url = app::pick_recovery_destination_body(hooks, "main");
    ASSERT_TRUE(url) << url.error();
    // The scheme is taken off and "%20" becomes a space, so the caller gets a path it can open.
    EXPECT_EQ(*url, std::optional<std::string>("/picked/my edits.tervix-recovery"));
    auto plain = app::pick_recovery_destination_body(hooks, "main");
    ASSERT_TRUE(plain) << plain.error();
    EXPECT_EQ(*plain, std::optional<std::string>("/plain/b.tervix-recovery"));
    auto cancelled = app::pick_recovery_destination_body(hooks, "main");
    ASSERT_TRUE(cancelled) << cancelled.error();
    // There are two layers: the outer result holds no error, and the empty optional inside says
    // that nothing was picked. Cancelling is thus kept apart from failing.
    EXPECT_FALSE(*cancelled);
    auto remote = app::pick_recovery_destination_body(hooks, "main");
    ASSERT_FALSE(remote);
    EXPECT_EQ(remote.error(), "the chosen file is not a local path: https://example.org/b");
    for (const auto& request : dialogs.requests()) {
        EXPECT_EQ(request.kind, tervix::shell::DialogKind::SaveFile);
        EXPECT_EQ(request.default_path, "tervix-edits.tervix-recovery");
        EXPECT_TRUE(request.title.empty());
        EXPECT_TRUE(request.filters.empty());
    }
    // Here pick_path was never set, and the helper answers with an error instead of calling an
    // empty function.
    app::AppHooks no_dialog;
    EXPECT_EQ(app::pick_recovery_destination_body(no_dialog, "main").error(),
              "no file dialog can be shown");
}

}  // namespace
