// The in-app console with a real python3 and a real local API: requests, the kept namespace,
// reset, forged replies, time-outs and script files.
#include "app/py/console.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/lib/services/script_files.h"
#include "app/shell/dialogs.h"
#include "support/temp_dir.h"

namespace tervix::app::py {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class PyConsole : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(reset_python_console());
        token_ = make_token();
        auto server = api_listen(token_,
                                 [this](const std::string& method, const json::JsonValue&,
                                        const ApiStopFlag&) -> ApiResult {
                                     ++calls_;
                                     return json::JsonValue{std::string("answered " + method)};
                                 });
        ASSERT_TRUE(server.has_value());
        server_ = std::move(*server);
        api_ = [this]() -> std::expected<LocalApiInfo, std::string> {
            return LocalApiInfo{token_, server_->port()};
        };
    }
    void TearDown() override { (void)reset_python_console(); }

    // The value, or "ERR <text>" for a failure, or "STDERR <err>".
    std::string exec(std::string_view code, std::chrono::milliseconds limit = kConsoleReplyLimit) {
        auto reply = run_python_console(api_, "exec", code, limit);
        if (!reply) return "ERR " + reply.error();
        if (!reply->err.empty()) return "STDERR " + reply->err;
        return reply->out + reply->value.value_or("null");
    }

    std::string token_;
    std::unique_ptr<ApiServer> server_;
    ApiEndpointSource api_;
    std::atomic<int> calls_{0};
};

TEST_F(PyConsole, KeepsItsNamespaceUntilReset) {
    EXPECT_EQ(exec("1 + 1"), "2");
    const auto pid = python_console_pid();
    EXPECT_EQ(exec("x = 5"), "null");
    EXPECT_EQ(exec("print('p'); x"), "p\n5");
    EXPECT_EQ(python_console_pid(), pid);
    ASSERT_TRUE(reset_python_console());
    EXPECT_EQ(python_console_pid(), std::nullopt);
    const std::string after = exec("x");
    EXPECT_TRUE(after.starts_with("STDERR ")) << after;
    EXPECT_NE(after.find("NameError"), std::string::npos) << after;
}

TEST_F(PyConsole, ScriptsCallBackIntoTheApplication) {
    EXPECT_EQ(exec("tervix.ping()"), "'answered app.ping'");
    EXPECT_EQ(calls_.load(), 1);
}

TEST_F(PyConsole, AForgedReplyIsOnlyOutput) {
    const std::string code = R"(import os; os.write(1, b'{"id":1,"ok":true}\n'))";
    auto reply = run_python_console(api_, "exec", code);
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->out, "{\"id\":1,\"ok\":true}\n");
    EXPECT_EQ(reply->value, "19");
    EXPECT_EQ(exec("'next'"), "'next'");
}

TEST_F(PyConsole, ATimedOutRequestStopsPythonAndTheNextStartsFresh) {
    EXPECT_EQ(exec("y = 1"), "null");
    const auto pid = python_console_pid();
    EXPECT_EQ(exec("import time; time.sleep(200)", 1500ms),
              "ERR " + std::string(kConsoleTimeoutText));
    EXPECT_EQ(python_console_pid(), std::nullopt);
    EXPECT_EQ(exec("1"), "1");
    EXPECT_NE(python_console_pid(), pid);
    EXPECT_NE(exec("y").find("NameError"), std::string::npos);
}

TEST_F(PyConsole, AnInterpreterThatDiesIsReplaced) {
    const std::string died = exec("import os; os._exit(0)");
    EXPECT_EQ(died, "ERR " + std::string(kConsoleEndedText));
    EXPECT_EQ(exec("2"), "2");
}

TEST_F(PyConsole, TheProgramsEndStopsPythonAndRemovesItsFolder) {
    EXPECT_EQ(exec("import os; os.getcwd()").size() > 2, true);
    const auto pid = python_console_pid();
    ASSERT_TRUE(pid);
    const std::string folder = exec("import os; os.getcwd()");
    const fs::path path = folder.substr(1, folder.size() - 2);  // the repr's quotes
    ASSERT_TRUE(fs::is_directory(path)) << path;
    end_python_console_at_exit();
    EXPECT_FALSE(fs::exists(path));
    // The interpreter is gone: the next request notices and a fresh one answers after it. Whether
    // the request is refused when written or finds the session ended depends on how soon the
    // killed interpreter's pipe closes.
    const std::string noticed = exec("7");
    EXPECT_TRUE(noticed == "ERR " + std::string(kConsoleEndedText) ||
                noticed == "ERR " + std::string(kConsoleWriteFailedText))
        << noticed;
    EXPECT_EQ(exec("7"), "7");
}

TEST_F(PyConsole, RunsScriptFiles) {
    test_support::TempDir dir("tervix-console-run");
    const fs::path script = dir / "s.tervix";
    ASSERT_TRUE(write_script_file(script.string(), "z = 40\nprint(z + 2)\n"));
    auto reply = run_python_console(api_, "run", script.string());
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(reply->out, "42\n");
    EXPECT_EQ(reply->value, std::nullopt);
    EXPECT_EQ(exec("z"), "40");
    EXPECT_EQ(console_reply_json(*reply), R"({"out":"42\n","err":"","value":null})");
}

TEST(PyConsoleScriptFiles, ReadAndWriteWholeFiles) {
    test_support::TempDir dir("tervix-script-files");
    const std::string path = (dir / "a.py").string();
    ASSERT_TRUE(write_script_file(path, "a much longer first text\n"));
    ASSERT_TRUE(write_script_file(path, "print('é')\n"));
    EXPECT_EQ(read_script_file(path).value(), "print('é')\n");
    ASSERT_TRUE(write_script_file(path, ""));
    EXPECT_EQ(read_script_file(path).value(), "");
    std::ofstream(dir / "latin1.py", std::ios::binary) << "caf\xE9";
    const std::string latin = (dir / "latin1.py").string();
    EXPECT_EQ(read_script_file(latin).error(),
              fmt::format("could not read {}: stream did not contain valid UTF-8", latin));
    const std::string missing = (dir / "none.py").string();
    EXPECT_EQ(read_script_file(missing).error(),
              fmt::format("could not read {}: No such file or directory", missing));
    const std::string nested = (dir / "no" / "such" / "s.py").string();
    EXPECT_EQ(write_script_file(nested, "x").error(),
              fmt::format("could not write {}: No such file or directory", nested));
    EXPECT_FALSE(fs::exists(dir / "no"));
    // Only regular files: a folder or a pipe is refused on both sides.
    EXPECT_TRUE(read_script_file(dir.path().string()).error().starts_with("could not read "));
    EXPECT_TRUE(
        write_script_file(dir.path().string(), "x").error().starts_with("could not write "));
    EXPECT_TRUE(write_script_file(path, std::string(kMaxScriptBytes + 1, 'x'))
                    .error()
                    .starts_with("could not write "));
}

TEST(PyConsoleScriptFiles, DialogsAskForScriptsAndAnswerLocalPaths) {
    shell::ScriptedDialogs dialogs;
    AppHooks app;
    app.pick_path = dialogs.ops();
    dialogs.push(std::optional<std::string>("/home/me/a.py"));
    dialogs.push(std::optional<std::string>());
    dialogs.push(std::optional<std::string>("file:///home/me/b%20c.tervix"));
    dialogs.push(std::optional<std::string>("https://example.com/s.py"));
    EXPECT_EQ(pick_script_file(app, "console", false).value(), "/home/me/a.py");
    EXPECT_EQ(pick_script_file(app, "console", true).value(), std::nullopt);
    EXPECT_EQ(pick_script_file(app, "", true).value(), "/home/me/b c.tervix");
    EXPECT_FALSE(pick_script_file(app, "", false).has_value());
    const auto requests = dialogs.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].kind, shell::DialogKind::OpenFile);
    EXPECT_EQ(requests[0].default_path, "");
    EXPECT_EQ(requests[0].window_label, "console");
    EXPECT_EQ(requests[1].kind, shell::DialogKind::SaveFile);
    EXPECT_EQ(requests[1].default_path, "script.tervix");
    for (const auto& request : requests) {
        ASSERT_EQ(request.filters.size(), 1u);
        EXPECT_EQ(request.filters[0].name, "Tervix scripts");
        EXPECT_EQ(request.filters[0].extensions, (std::vector<std::string>{"tervix", "py"}));
    }
    EXPECT_FALSE(pick_script_file(AppHooks{}, "", false).has_value());
}

}  // namespace
}  // namespace tervix::app::py
