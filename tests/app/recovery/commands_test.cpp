// The recovery bundle commands' log lines: a failure at "error", the counts at "info" or "warn",
// then every problem, note and missing original, in that order.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/dispatcher.h"
#include "app/lib/catalog/recovery_commands.h"
#include "support/nlohmann.h"

namespace {

namespace app = tervix::app;

struct Logged {
    std::vector<std::string> lines;  // "<level> <message>"
    app::AppHooks hooks;
    Logged() {
        hooks.emit = [this](const std::string& event, const std::string& payload,
                            const std::optional<std::string>&) {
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
    summary.problems = {"p1"};
    summary.notes = {"n1", "n2"};
    summary.missing_originals = {"/m.jpg"};
    Logged incomplete;
    app::log_recovery_summary(incomplete.hooks, "Verify recovery bundle", "/b", summary);
    EXPECT_EQ(incomplete.lines,
              (std::vector<std::string>{
                  "warn Verify recovery bundle: incomplete at /b: 3 photographs, 2 graphs, 4 "
                  "takes, 1 presets, 3 referenced assets, 1 problems, 1 missing originals",
                  "warn Verify recovery bundle: p1", "info Verify recovery bundle: n1",
                  "info Verify recovery bundle: n2",
                  "warn Verify recovery bundle: missing original /m.jpg"}));

    app::RecoverySummary whole;
    whole.complete = true;
    Logged complete;
    app::log_recovery_summary(complete.hooks, "Recovery bundle", "/b", whole);
    EXPECT_EQ(complete.lines,
              std::vector<std::string>{
                  "info Recovery bundle: complete at /b: 0 photographs, 0 graphs, 0 takes, 0 "
                  "presets, 0 referenced assets, 0 problems, 0 missing originals"});
}

}  // namespace
