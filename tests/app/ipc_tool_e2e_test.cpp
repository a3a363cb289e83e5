// The tervix-ipc command driving the real program from scripts: answer lines, binary answers kept
// in a folder, the program's HOME and environment, and the closing report.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "support/text_match.h"

namespace {

struct Outcome {
    int code = -1;
    std::vector<std::string> lines;  // standard output
};

// Runs tervix-ipc with the options on the script text; the program's own output is dropped.
Outcome run_tool(const std::string& options, const std::string& script,
                 const std::filesystem::path& folder) {
    const auto script_path = folder / "script.txt";
    std::ofstream(script_path) << script;
    const std::string command = std::string("'") + TERVIX_IPC + "' --exe '" + TERVIX_EXE + "' " +
                                options + " '" + script_path.string() + "' 2>/dev/null";
    Outcome outcome;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return outcome;
    std::string text;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    const int status = ::pclose(pipe);
    outcome.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) outcome.lines.push_back(line);
    return outcome;
}

// The line without its measured time.
std::string without_ms(const std::string& line) {
    const auto at = line.rfind(",\"ms\":");
    return at == std::string::npos ? line : line.substr(0, at) + "}";
}

TEST(TervixIpcTool, RunsAScriptAgainstTheRealProgramAndReportsItsEnd) {
    const tervix::test_support::TempDir folder("tervix-ipc-tool");
    const auto home = folder.path() / "home";
    const auto out = folder.path() / "out";
    const Outcome outcome =
        run_tool("--home '" + home.string() + "' --out '" + out.string() + "' --env TERVIX_DEBUG=1",
                 "# the preview front and a binary answer\n"
                 "call debug_at_launch\n"
                 "call render_preview {\"graph\":\"{}\",\"imageId\":\"a\"}\n"
                 "send cancel_render {\"token\":\"never\"}\n"
                 "call brush_tip_preview {\"tip\":\"round\",\"size\":4,\"hardness\":0.5,"
                 "\"textureScale\":1,\"textureDepth\":0,\"textureAngle\":0}\n"
                 "wait 1\n"
                 "call api_start\n",
                 folder.path());
    EXPECT_EQ(outcome.code, 0);
    ASSERT_EQ(outcome.lines.size(), 6u);
    EXPECT_EQ(without_ms(outcome.lines[0]), R"({"cmd":"debug_at_launch","ok":true,"result":true})");
    EXPECT_EQ(without_ms(outcome.lines[1]),
              R"({"cmd":"render_preview","ok":false,"error":"invalid args `graph` for command )"
              R"(`render_preview`: invalid type: string \"{}\", expected struct UiGraphWire"})");
    const auto tip = out / "0003-brush_tip_preview.bin";
    EXPECT_EQ(without_ms(outcome.lines[2]), R"({"cmd":"brush_tip_preview","ok":true,"result":)"
                                            R"({"file":")" +
                                                tip.string() + R"(","bytes":64}})");
    EXPECT_EQ(std::filesystem::file_size(tip), 64u);
    EXPECT_EQ(without_ms(outcome.lines[3]), R"({"cmd":"cancel_render","ok":true,"result":null})");
    EXPECT_TRUE(outcome.lines[4].starts_with(R"({"cmd":"api_start","ok":true,"result":{)"))
        << outcome.lines[4];
    // The program's orderly end stops the local API, and its discovery file goes with it.
    EXPECT_FALSE(std::filesystem::exists(home / ".tervix" / "api.json"));
    EXPECT_TRUE(tervix::test_support::full_match(outcome.lines[5],
                                                 R"(\{"exit_code":0,"peak_rss_kib":[1-9][0-9]*\})"))
        << outcome.lines[5];
    for (const auto& line : outcome.lines) {
        EXPECT_EQ(line.find("#token="), std::string::npos) << "the page token was printed";
    }
}

TEST(TervixIpcTool, AStepThatCannotBeDoneStopsTheScript) {
    const tervix::test_support::TempDir folder("tervix-ipc-tool-stop");
    const Outcome stopped =
        run_tool("--timeout 1", "call build_info\nexpect-event tervix:never\ncall build_info\n",
                 folder.path());
    EXPECT_EQ(stopped.code, 1);
    ASSERT_EQ(stopped.lines.size(), 2u);
    EXPECT_TRUE(stopped.lines[0].starts_with(R"({"cmd":"build_info","ok":true)"));
    EXPECT_TRUE(stopped.lines[1].starts_with(R"({"exit_code":0,)")) << stopped.lines[1];

    EXPECT_EQ(run_tool("", "call\n", folder.path()).code, 2);
    EXPECT_EQ(run_tool("--timeout 0", "call build_info\n", folder.path()).code, 2);
}

}  // namespace
