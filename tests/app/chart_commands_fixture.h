// What the chart command tests share: small file helpers, a two-patch chart's text, the built-in
// chart ids in their listed order, and a program with a charts folder and scripted dialogs.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/fake_shell.h"
#include "app/shell/dialogs.h"
#include "support/nlohmann.h"
#include "support/temp_dir.h"

namespace tervix::app::chart_commands_testing {

std::string read_file(const std::filesystem::path& file);
void write_file(const std::filesystem::path& file, const std::string& bytes);

// A two-patch chart: a white neutral and a red.
std::string chart_text(std::string_view id, std::string_view name);

// The names of the files directly in `folder` (none when it is missing).
std::set<std::string> files_in(const std::filesystem::path& folder);

// The built-in charts' ids in the order the chart list gives them.
extern const std::vector<std::string> kBuiltinIds;

struct ChartShell {
    test_support::TempDir dir{"chart-commands"};
    std::filesystem::path data = dir / "data";
    std::filesystem::path charts = data / "presets" / "charts";
    tervix::app::testing::FakeShell shell;
    tervix::shell::ScriptedDialogs dialogs;

    ChartShell();
    std::string call(const std::string& command,
                     const nlohmann::json& args = nlohmann::json::object());
    nlohmann::json call_json(const std::string& command,
                             const nlohmann::json& args = nlohmann::json::object());
    std::vector<std::string> listed_ids();
};

}  // namespace tervix::app::chart_commands_testing
