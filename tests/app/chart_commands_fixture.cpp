/*
 * Runs chart commands the way the page would, as text: ChartShell points the shell's data folder
 * at a temporary directory and its pickers at scripted dialogs, sends arguments as dumped JSON and
 * waits for the answer. The file helpers pass bytes through unchanged, so a stored chart can be
 * compared with the text that was sent.
 */
#include "app/chart_commands_fixture.h"

#include <fstream>
#include <iterator>
#include <optional>
#include <system_error>

#include <fmt/core.h>

namespace tervix::app::chart_commands_testing {

namespace fs = std::filesystem;
using nlohmann::json;

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

std::string chart_text(std::string_view id, std::string_view name) {
    // The id and name go in through a JSON dump, which quotes and escapes them, so an id such as
    // a/b: c stays valid JSON.
    return fmt::format(
        R"({{"id":{},"name":{},"rows":1,"cols":2,"source":"test card","neutrals":[0],)"
        R"("patches":[{{"name":"white","lab":[95,0,0]}},{{"name":"red","lab":[50,60,40]}}]}})",
        json(std::string(id)).dump(), json(std::string(name)).dump());
}

std::set<std::string> files_in(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    // The error code keeps a missing folder from throwing; the loop is skipped and the set stays
    // empty.
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator();
         it.increment(ec))
        names.insert(it->path().filename().string());
    return names;
}

const std::vector<std::string> kBuiltinIds = {
    "colorchecker-classic",  "colorchecker-classic-pre-2014",
    "colorchecker-passport", "colorchecker-passport-pre-2014",
    "colorchecker-sg",       "spydercheckr-24",
    "spydercheckr-48"};

ChartShell::ChartShell() {
    shell.hooks().app_data_dir = [d = data] { return std::optional<fs::path>(d); };
    shell.hooks().pick_path = dialogs.ops();
    shell.hooks().pick_paths = dialogs.many_ops();
}

std::string ChartShell::call(const std::string& command, const json& args) {
    return tervix::app::testing::answer_text(
        tervix::app::testing::FakeShell::wait(shell.invoke(command, args.dump())));
}

json ChartShell::call_json(const std::string& command, const json& args) {
    // Parsing with exceptions off turns an "ERR ..." answer into a discarded value, for which
    // is_object() is false.
    return json::parse(call(command, args), nullptr, false);
}

std::vector<std::string> ChartShell::listed_ids() {
    std::vector<std::string> ids;
    for (const json& chart : call_json("chart_defs")) ids.push_back(chart["id"]);
    return ids;
}

}  // namespace tervix::app::chart_commands_testing
