// The tervix-ipc command driving the real program from scripts: answer lines, binary answers kept
// in a folder, the program's HOME and environment, and the closing report.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/base64.h"
#include "support/temp_dir.h"
#include "support/text_match.h"
#include "support/wait.h"
#include "tervix-ipc/client.h"

namespace ipc_tool_e2e_test {
namespace {

struct Outcome {
    // Stays -1 when the command could not be started, so that case differs from each exit code the
    // tests expect.
    int code = -1;
    std::vector<std::string> lines;  // standard output
};

using namespace std::chrono_literals;

// Runs tervix-ipc with the options on the script text in `folder`; the program's own output is
// dropped.
Outcome run_tool(const std::string& options, const std::string& script,
                 const std::filesystem::path& folder) {
    const auto script_path = folder / "script.txt";
    // The stream is a temporary, so the file is written and closed at the end of this statement,
    // before the command reads it.
    std::ofstream(script_path) << script;
    // The paths are in single quotes so that blanks in them do no harm; a path with a single quote
    // would break the command. `options` goes in as it is, and callers quote their own values. The
    // cd makes relative options count from `folder`.
    const std::string command = "cd '" + folder.string() + "' && '" + TERVIX_IPC + "' --exe '" +
                                TERVIX_EXE + "' " + options + " '" + script_path.string() +
                                "' 2>/dev/null";
    Outcome outcome;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return outcome;
    std::string text;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    // pclose gives a wait status, not the exit code, and the code has to be taken out of it. A
    // shell ended by a signal has none and yields -1.
    const int status = ::pclose(pipe);
    outcome.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) outcome.lines.push_back(line);
    return outcome;
}

// The line without its measured time.
std::string without_ms(const std::string& line) {
    // Searches from the end because the measured time is the last field, while a result may have
    // an ms of its own. The closing report has none and is returned unchanged.
    const auto at = line.rfind(",\"ms\":");
    return at == std::string::npos ? line : line.substr(0, at) + "}";
}

TEST(TervixIpcTool, RunsAScriptAgainstTheRealProgramAndReportsItsEnd) {
    const tervix::test_support::TempDir folder("tervix-ipc-tool");
    const auto home = folder.path() / "home";
    const auto out = folder.path() / "out";
    // Five commands and the closing report make six lines. cancel_render is the script's first
    // send, so wait 1 means it, and its answer is printed after that of the brush tip although it
    // was sent earlier.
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
    // The result is true because --env handed TERVIX_DEBUG=1 on to the program.
    EXPECT_EQ(without_ms(outcome.lines[0]), R"({"cmd":"debug_at_launch","ok":true,"result":true})");
    // The script gives the graph as a string that holds JSON instead of an object, so the command
    // is refused while its arguments are read. The failed step does not stop the script: the later
    // lines still come.
    EXPECT_EQ(without_ms(outcome.lines[1]),
              R"({"cmd":"render_preview","ok":false,"error":"invalid args `graph` for command )"
              R"(`render_preview`: invalid type: string \"{}\", expected struct UiGraphWire"})");
    // The number is 3 because the answer of cancel_render, sent before, is not out yet; it matches
    // the place of this answer in the output.
    const auto tip = out / "0003-brush_tip_preview.bin";
    EXPECT_EQ(without_ms(outcome.lines[2]), R"({"cmd":"brush_tip_preview","ok":true,"result":)"
                                            R"({"file":")" +
                                                tip.string() + R"(","bytes":64}})");
    // Checks the file itself, since the line above would read the same if the bytes had been
    // counted but not fully written.
    EXPECT_EQ(std::filesystem::file_size(tip), 64u);
    EXPECT_EQ(without_ms(outcome.lines[3]), R"({"cmd":"cancel_render","ok":true,"result":null})");
    EXPECT_TRUE(outcome.lines[4].starts_with(R"({"cmd":"api_start","ok":true,"result":{)"))
        << outcome.lines[4];
    // The program's orderly end stops the local API, and its discovery file goes with it.
    EXPECT_FALSE(std::filesystem::exists(home / ".tervix" / "api.json"));
    // The peak varies between runs, so the pattern asks just for a whole number above zero.
    EXPECT_TRUE(tervix::test_support::full_match(outcome.lines[5],
                                                 R"(\{"exit_code":0,"peak_rss_kib":[1-9][0-9]*\})"))
        << outcome.lines[5];
    // The token is what admits a page to the program, so it must not end up in output that a
    // caller may store.
    for (const auto& line : outcome.lines) {
        EXPECT_EQ(line.find("#token="), std::string::npos) << "the page token was printed";
    }
}

// The user guide, the console log and cancel as the page reaches them: the installed pages with
// their titles, a page's Markdown, names that leave the guide or are not plain refused, a picture
// as base64 of its bytes, one marker line in the log under the program's home, and a cancel of an
// operation nobody runs answered null.
TEST(TervixIpcTool, TheUserGuideConsoleLogAndCancelOfTheProgram) {
    const tervix::test_support::TempDir folder("tervix-ipc-docs");
    const auto home = folder.path() / "home";
    // Nine calls and the closing report give ten lines. The backslash is escaped twice, once for
    // C++ and once for JSON: four in this source are two in the script and one in the name the
    // program reads.
    const Outcome outcome =
        run_tool("--home '" + home.string() + "'",
                 "call list_docs\n"
                 "call read_doc {\"file\":\"README.md\"}\n"
                 "call read_doc {\"file\":\"../README.md\"}\n"
                 "call read_doc {\"file\":\"a//b.md\"}\n"
                 "call read_doc {\"file\":\"C:x.md\"}\n"
                 "call read_doc {\"file\":\"a\\\\b.md\"}\n"
                 "call read_doc_asset {\"file\":\"images/edit-graph.svg\"}\n"
                 "call append_console_log {\"lines\":[\"[10:00:00] INFO guide marker 5d1c\"]}\n"
                 "call cancel_operation {\"id\":\"no-such-operation\"}\n",
                 folder.path());
    EXPECT_EQ(outcome.code, 0);
    ASSERT_EQ(outcome.lines.size(), 10u);
    EXPECT_NE(outcome.lines[0].find(R"({"file":"README.md","title":"Tervix user guide"})"),
              std::string::npos)
        << outcome.lines[0];
    // Inside the raw string \n is a backslash and an n, the way JSON writes the line break after
    // the title. The rest of the page is left open so that the guide's text can change.
    EXPECT_TRUE(outcome.lines[1].starts_with(
        R"({"cmd":"read_doc","ok":true,"result":"# Tervix user guide\n)"))
        << outcome.lines[1];
    // The last name has two backslashes because the error is compared as printed, where JSON
    // escapes the single one again.
    const char* refused[] = {"../README.md", "a//b.md", "C:x.md", R"(a\\b.md)"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(
            without_ms(outcome.lines[2 + i]),
            fmt::format(R"({{"cmd":"read_doc","ok":false,"error":"not a doc: {}"}})", refused[i]));
    }
    // The guide is installed beside the program, so the expected picture is read from there and
    // not from the source tree.
    const std::filesystem::path picture = std::filesystem::path(TERVIX_EXE).parent_path() / "docs" /
                                          "user-guide" / "images" / "edit-graph.svg";
    std::ifstream in(picture, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A missing file would read as empty, and the comparison below would then fail without naming
    // the cause.
    ASSERT_FALSE(bytes.empty()) << picture;
    std::string encoded;
    tervix::base::append_base64(
        encoded, {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    EXPECT_EQ(without_ms(outcome.lines[6]),
              R"({"cmd":"read_doc_asset","ok":true,"result":")" + encoded + "\"}");
    EXPECT_EQ(without_ms(outcome.lines[7]),
              R"({"cmd":"append_console_log","ok":true,"result":null})");
    EXPECT_EQ(without_ms(outcome.lines[8]),
              R"({"cmd":"cancel_operation","ok":true,"result":null})");
    // The log must be under the given home. If it is not there the loop does not run, and the
    // count of 0 fails the last check.
    std::ifstream log(home / "data" / "com.zorvane.tervix" / "tervix-console.log");
    int markers = 0;
    for (std::string line; std::getline(log, line);) {
        if (line.find("guide marker 5d1c") == std::string::npos) continue;
        ++markers;
        // Equality shows that the line is logged as the page sent it, with nothing put before or
        // after; the count shows it is logged once.
        EXPECT_EQ(line, "[10:00:00] INFO guide marker 5d1c");
    }
    EXPECT_EQ(markers, 1);
}

TEST(TervixIpcTool, AStepThatCannotBeDoneStopsTheScript) {
    const tervix::test_support::TempDir folder("tervix-ipc-tool-stop");
    // The event does not come, so the wait gives up after the one second of --timeout. The second
    // build_info is then not run, which leaves one answer and the report.
    const Outcome stopped =
        run_tool("--timeout 1", "call build_info\nexpect-event tervix:never\ncall build_info\n",
                 folder.path());
    EXPECT_EQ(stopped.code, 1);
    ASSERT_EQ(stopped.lines.size(), 2u);
    EXPECT_TRUE(stopped.lines[0].starts_with(R"({"cmd":"build_info","ok":true)"));
    // The program still ends in order with 0; the 1 above is the tool's own code for the step that
    // failed.
    EXPECT_TRUE(stopped.lines[1].starts_with(R"({"exit_code":0,)")) << stopped.lines[1];

    // Code 2 marks a script or option refused as it is read, apart from the 1 of a step that fails
    // while running.
    EXPECT_EQ(run_tool("", "call\n", folder.path()).code, 2);
    EXPECT_EQ(run_tool("--timeout 0", "call build_info\n", folder.path()).code, 2);
}

TEST(TervixIpcTool, AJoinedProgramKeepsRunningAfterTheScript) {
    const tervix::test_support::TempDir folder("tervix-ipc-join");
    // The test starts the program itself, so the tool can join it as an outsider and the test can
    // watch how it ends.
    auto started = tervix::ipc::Program::start(
        {TERVIX_EXE, folder.path() / "home", {}, tervix::test_support::kHangLimit});
    ASSERT_TRUE(started) << started.error();
    auto& program = **started;
    const std::string url = fmt::format("http://127.0.0.1:{}/#token={}", program.address().port,
                                        program.address().token);
    // run_tool passes --exe here too, but with --url the tool joins the running program. The label
    // keeps its page apart from the main page opened below.
    const Outcome joined =
        run_tool("--url '" + url + "' --label probe", "call build_info\n", folder.path());
    EXPECT_EQ(joined.code, 0);
    ASSERT_EQ(joined.lines.size(), 2u);
    EXPECT_TRUE(joined.lines[0].starts_with(R"({"cmd":"build_info","ok":true)"));
    // The tool did not start this program, so it has no exit code or memory peak to report and
    // prints null for both.
    EXPECT_EQ(joined.lines[1], R"({"exit_code":null,"peak_rss_kib":null})");
    // False means that the second ran out with the program still running.
    EXPECT_FALSE(program.wait_exit(1s)) << "the joined program was ended";
    // Still serving: another page is answered, and the program ends when it is asked to.
    auto page = tervix::ipc::PageClient::connect(program.address(), "main",
                                                 tervix::test_support::kHangLimit);
    ASSERT_TRUE(page) << page.error();
    auto answer = (*page)->call("build_info", "{}", tervix::test_support::kHangLimit);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(answer->ok);
    (void)(*page)->send("quit_app", "{}");
    // The quit request's own answer is not awaited, because the program may close the socket
    // first; its exit is what counts.
    auto ended = program.wait_exit(tervix::test_support::kHangLimit);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->code, 0);
}

TEST(TervixIpcTool, HelpAndARelativeHome) {
    const tervix::test_support::TempDir folder("tervix-ipc-help");
    const Outcome help = run_tool("--help", "", folder.path());
    EXPECT_EQ(help.code, 0);
    ASSERT_FALSE(help.lines.empty());
    EXPECT_TRUE(help.lines[0].starts_with("usage: tervix-ipc")) << help.lines[0];
    bool lists_url = false;
    // Position 2 means that the line lists the option itself after two leading characters. A line
    // that mentions --url further on does not count, because find gives the first place.
    for (const auto& line : help.lines) lists_url = lists_url || line.find("--url") == 2;
    EXPECT_TRUE(lists_url);

    // A relative home is the folder under the working folder, named absolutely to the program.
    const Outcome relative = run_tool("--home rel", "call catalog_info\n", folder.path());
    EXPECT_EQ(relative.code, 0);
    ASSERT_EQ(relative.lines.size(), 2u);
    // The program sees its working folder with symbolic links resolved, so the expected path is
    // made canonical as well. It stops after rel/ because the name of the catalog below that is
    // not the matter here.
    const std::string expected =
        fmt::format(R"({{"cmd":"catalog_info","ok":true,"result":{{"path":"{}/rel/)",
                    std::filesystem::canonical(folder.path()).string());
    EXPECT_TRUE(relative.lines[0].starts_with(expected)) << relative.lines[0];
}

}  // namespace
}  // namespace ipc_tool_e2e_test
