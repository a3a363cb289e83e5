// The console window's commands against the real program, driven by tervix-ipc: the API started,
// code run in one kept namespace, reset, a reply forged from inside a script, a call back into the
// program, and the script files.
#include <sys/wait.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> run_tool(const std::string& script, const fs::path& folder) {
    const fs::path script_path = folder / "script.txt";
    std::ofstream(script_path) << script;
    const std::string command = fmt::format(
        "cd '{}' && '{}' --exe '{}' --home '{}' --env PATH=/usr/bin:/bin '{}' 2>/dev/null",
        folder.string(), TERVIX_IPC, TERVIX_EXE, (folder / "home").string(), script_path.string());
    std::vector<std::string> lines;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return lines;
    std::string text;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    ::pclose(pipe);
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The answer part of a line: from "ok" up to the time.
std::string answer(const std::string& line) {
    const auto start = line.find("\"ok\":");
    const auto end = line.rfind(",\"ms\":");
    if (start == std::string::npos || end == std::string::npos) return line;
    return line.substr(start, end - start);
}

TEST(PyConsoleProgram, ConsoleCommandsThroughTheRealProgram) {
    const tervix::test_support::TempDir folder("tervix-py-console-e2e");
    fs::create_directories(folder.path() / "home");
    const std::string script_file = (folder.path() / "s.tervix").string();
    const std::string script = fmt::format(
        "call api_start\n"
        "call py_exec {{\"code\":\"1 + 1\"}}\n"
        "call py_exec {{\"code\":\"x = 5\"}}\n"
        "call py_exec {{\"code\":\"x\"}}\n"
        "call py_reset\n"
        "call py_exec {{\"code\":\"x\"}}\n"
        "call py_exec {{\"code\":\"import os; os.write(1, "
        "b'{{\\\"id\\\":1,\\\"ok\\\":true}}\\\\n')\"}}\n"
        "call py_exec {{\"code\":\"tervix.ping()['app']\"}}\n"
        "call write_script {{\"path\":\"{0}\",\"text\":\"print(6 * 7)\\n\"}}\n"
        "call read_script {{\"path\":\"{0}\"}}\n"
        "call py_run_file {{\"path\":\"{0}\"}}\n"
        "call read_script {{\"path\":\"{0}.missing\"}}\n",
        script_file);
    const auto lines = run_tool(script, folder.path());
    ASSERT_GE(lines.size(), 12u);
    EXPECT_NE(answer(lines[0]).find("\"ok\":true,\"result\":{\"port\":"), std::string::npos)
        << lines[0];
    const std::vector<std::string> expected = {
        R"("ok":true,"result":{"out":"","err":"","value":"2"})",
        R"("ok":true,"result":{"out":"","err":"","value":null})",
        R"("ok":true,"result":{"out":"","err":"","value":"5"})",
        R"("ok":true,"result":null)",
        R"("ok":true,"result":{"out":"","err":"Traceback (most recent call last):\n  File \"<console>\", line 1, in <module>\nNameError: name 'x' is not defined\n","value":null})",
        R"("ok":true,"result":{"out":"{\"id\":1,\"ok\":true}\n","err":"","value":"19"})",
        R"("ok":true,"result":{"out":"","err":"","value":"'tervix'"})",
        R"("ok":true,"result":null)",
        R"("ok":true,"result":"print(6 * 7)\n")",
        R"("ok":true,"result":{"out":"42\n","err":"","value":null})",
        fmt::format(R"("ok":false,"error":"could not read {}.missing: No such file or directory")",
                    script_file),
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(answer(lines[i + 1]), expected[i]) << lines[i + 1];
    }
}

}  // namespace
