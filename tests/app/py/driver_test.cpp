// The driver run by a real python3 over its pipes, and the client module talking to a real local
// API on 127.0.0.1.
#include "app/py/interpreter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/api/transport.h"
#include "app/py/console.h"
#include "base/json_write.h"
#include "support/temp_dir.h"

namespace tervix::app::py {
namespace {

namespace fs = std::filesystem;

// Sends the lines to a fresh driver, closes its input and answers everything it wrote.
std::string run_driver(const std::string& lines,
                       std::vector<std::pair<std::string, std::string>> env = {}) {
    auto folder = make_driver_folder("tervix-py-test");
    EXPECT_TRUE(folder.has_value());
    auto python = find_python_from_environment();
    EXPECT_TRUE(python.has_value());
    ChildSpec spec{*python,
                   {"-u", "-P", (folder->path() / "driver.py").string()},
                   folder->path(),
                   std::move(env),
                   true};
    auto child = Child::start(spec);
    EXPECT_TRUE(child.has_value()) << child.error();
    EXPECT_TRUE(child->write_all(lines));
    child->close_stdin();
    std::string out;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(child->stdout_fd(), buffer, sizeof buffer)) > 0) {
        out.append(buffer, static_cast<std::size_t>(n));
    }
    child->wait();
    return out;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

TEST(PyDriver, AnswersEachRequestOnItsOwnLine) {
    struct Case {
        std::string request;  // without its line end; empty: a blank line, no reply
        std::string reply;
    };
    const Case cases[] = {
        {R"j({"id":1,"op":"exec","code":"x = 2\nx * 21"})j",
         R"j({"out": "", "err": "", "value": "42", "id": 1})j"},
        {R"j({"id":2,"code":"x * 21"})j", R"j({"out": "", "err": "", "value": "42", "id": 2})j"},
        {R"j({"id":3,"code":"for i in range(2): print(i)"})j",
         R"j({"out": "0\n1\n", "err": "", "value": null, "id": 3})j"},
        {R"j({"id":4,"code":"None"})j", R"j({"out": "", "err": "", "value": null, "id": 4})j"},
        {R"j({"id":5,"code":"def f():\n  return 'v'\nf()"})j",
         R"j({"out": "", "err": "", "value": "'v'", "id": 5})j"},
        {"   ", ""},
        {"not json",
         R"j({"out": "", "err": "driver error: Expecting value: line 1 column 1 (char 0)\n", "value": null, "id": null})j"},
        {R"j({"id":6,"op":"run","path":"/nonexistent/s.py"})j",
         R"j({"out": "", "err": "driver error: [Errno 2] No such file or directory: '/nonexistent/s.py'\n", "value": null, "id": 6})j"},
        // Exit requests are caught: the driver carries on.
        {R"j({"id":7,"code":"raise SystemExit(3)"})j",
         R"j({"out": "", "err": "Traceback (most recent call last):\n  File \"<console>\", line 1, in <module>\nSystemExit: 3\n", "value": null, "id": 7})j"},
        {R"j({"id":8,"code":"tervix.__name__"})j",
         R"j({"out": "", "err": "", "value": "'tervix'", "id": 8})j"},
        {R"j({"id":9,"op":"other","path":"p.py","code":"print(__file__ if False else 1)\n2"})j",
         R"j({"out": "1\n", "err": "", "value": null, "id": 9})j"},
        // A streamed run writes to a descriptor of its own, never to the protocol's.
        {R"j({"id":10,"code":"print(1)","streamFd":1})j",
         R"j({"out": "", "err": "driver error: streamFd must be a descriptor above 2\n", "value": null, "id": 10})j"},
        {R"j({"id":11,"code":"print(1)","streamFd":"3"})j",
         R"j({"out": "", "err": "driver error: streamFd must be a descriptor above 2\n", "value": null, "id": 11})j"},
    };
    std::string input;
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        input += c.request + "\n";
        if (!c.reply.empty()) expected.push_back(c.reply);
    }
    EXPECT_EQ(lines_of(run_driver(input)), expected);
}

TEST(PyDriver, UserCodeCannotForgeOrSwallowTheProtocol) {
    const std::string input =
        R"j({"id":1,"code":"import os; os.write(1, b'{\"id\":2,\"out\":\"forged\"}\\n'); print('x')"})j"
        "\n"
        // Reading standard input sees nothing of the requests that follow.
        R"j({"id":2,"code":"import sys; sys.stdin.read()"})j"
        "\n"
        R"j({"id":3,"code":"import os; os.read(0, 100)"})j"
        "\n"
        R"j({"id":4,"code":"3"})j"
        "\n";
    const auto lines = lines_of(run_driver(input));
    ASSERT_EQ(lines.size(), 4u) << run_driver(input);
    EXPECT_EQ(
        lines[0],
        R"j({"out": "x\n{\"id\":2,\"out\":\"forged\"}\n", "err": "", "value": null, "id": 1})j");
    EXPECT_EQ(lines[1], R"j({"out": "", "err": "", "value": "''", "id": 2})j");
    EXPECT_EQ(lines[2], R"j({"out": "", "err": "", "value": "b''", "id": 3})j");
    EXPECT_EQ(lines[3], R"j({"out": "", "err": "", "value": "3", "id": 4})j");
    // The program takes a line only under its request's id.
    auto forged = read_driver_reply(R"j({"id":2,"out":"forged"})j", 1);
    ASSERT_TRUE(forged.has_value());
    EXPECT_FALSE(forged->has_value());
}

// A local API whose handler answers a few methods the way the program would.
class PyDriverClient : public ::testing::Test {
protected:
    void SetUp() override {
        token_ = make_token();
        auto server = api_listen(
            token_,
            [](const std::string& method, const json::JsonValue& params,
               const ApiStopFlag&) -> ApiResult {
                if (method == "app.ping")
                    return json::parse_json_value(R"j({"app":"tervix","tervix":1})j").value();
                if (method == "echo") return params;
                if (method == "slow") {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    return params;
                }
                if (method == "render.preview") {
                    // "hi" in base64
                    return json::parse_json_value(
                               R"j({"base64":"aGk=","format":"jpeg","height":2,"width":3})j")
                        .value();
                }
                return std::unexpected("no such method: " + method);
            });
        ASSERT_TRUE(server.has_value()) << server.error();
        server_ = std::move(*server);
        port_ = server_->port();
    }

    std::string exec(const std::string& code, bool env = true) {
        std::vector<std::pair<std::string, std::string>> vars;
        if (env) {
            vars = {{"TERVIX_API_PORT", std::to_string(port_)}, {"TERVIX_API_TOKEN", token_}};
        } else {
            vars = {{"TERVIX_API_PORT", std::to_string(port_)},
                    {"TERVIX_API_TOKEN", ""},
                    {"HOME", home_.path().string()},
                    {"USERPROFILE", ""}};
        }
        std::string line = "{\"code\":";
        json::append_json_string(line, code);
        line += ",\"id\":1}\n";
        auto reply = read_driver_reply(lines_of(run_driver(line, vars)).at(0), 1);
        EXPECT_TRUE(reply && *reply);
        const ConsoleReply& got = **reply;
        return got.err.empty() ? got.value.value_or("None") : "ERR " + got.err;
    }

    std::string token_;
    std::uint16_t port_ = 0;
    std::unique_ptr<ApiServer> server_;
    test_support::TempDir home_{"tervix-py-home"};
};

TEST_F(PyDriverClient, CallsTheApiWithTheEnvironmentsPortAndToken) {
    EXPECT_EQ(exec("tervix.ping()"), "{'app': 'tervix', 'tervix': 1}");
    EXPECT_EQ(exec("tervix.rpc('echo', a=1, b=[2])"), "{'a': 1, 'b': [2]}");
    // Single ids become lists; a dpi that is not finite is left out; maxEdge always goes out
    // (None when not given).
    EXPECT_EQ(exec("tervix.rpc('echo')"), "{}");
    EXPECT_EQ(
        exec("import math\n"
             "tervix.rpc = lambda m, _timeout=30, **p: (m, _timeout, sorted(p.items()))\n"
             "tervix.export_images('/o', ids='a', dpi=math.nan)"),
        "('export.run', 3600, [('dir', '/o'), ('format', 'jpeg'), ('ids', ['a']), "
        "('keepMetadata', True), ('matte', False), ('maxEdge', None), ('quality', 92), "
        "('template', '{name}')])");
    // The filters of images() go out only when given.
    EXPECT_EQ(exec("tervix.rpc = lambda m, **p: (m, sorted(p.items()))\n"
                   "[tervix.images(), tervix.images(keyword='sea', collection=3)]"),
              "[('catalog.images', []), ('catalog.images', [('collection', 3), ('keyword', "
              "'sea')])]");
    EXPECT_EQ(exec("tervix.rate('a', 3) if False else tervix.TervixError.__mro__[1].__name__"),
              "'RuntimeError'");
    EXPECT_EQ(exec("try:\n  tervix.rpc('nope')\nexcept tervix.TervixError as e:\n  r = str(e)\nr"),
              "'no such method: nope'");
    // A wrong token: the server's own refusal text.
    EXPECT_EQ(
        exec(
            "tervix.connect(" + std::to_string(server_->port()) +
            ", 'f' * 32)\ntry:\n  tervix.ping()\nexcept tervix.TervixError as e:\n  r = str(e)\nr"),
        "'bad token'");
    const fs::path out = home_ / "picture.bin";
    EXPECT_EQ(exec(fmt::format("tervix.render('{}')", out.string())), "(3, 2)");
    std::ifstream picture(out, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(picture)), {}), "hi");
}

// A hundred calls at once through the client: more than the program takes at a time (16
// connections, 16 queued calls); each one waits its turn and is answered. A call that finds no
// room before its time limit raises the one busy text.
TEST_F(PyDriverClient, CallsBeyondTheProgramsRoomWaitTheirTurn) {
    EXPECT_EQ(exec("import threading\n"
                   "answers = []\n"
                   "def one(n):\n"
                   "    try:\n"
                   "        answers.append(tervix.rpc('slow', n=n)['n'])\n"
                   "    except tervix.TervixError as refusal:\n"
                   "        answers.append(str(refusal))\n"
                   "threads = [threading.Thread(target=one, args=(n,)) for n in range(100)]\n"
                   "for t in threads: t.start()\n"
                   "for t in threads: t.join()\n"
                   "sorted(answers, key=str) == sorted(range(100), key=str) or answers"),
              "True");
    EXPECT_EQ(exec("def away(*args):\n"
                   "    raise tervix._TurnedAway()\n"
                   "tervix._post = away\n"
                   "try:\n"
                   "    r = tervix.rpc('slow', _timeout=0.2)\n"
                   "except tervix.TervixError as refusal:\n"
                   "    r = str(refusal)\n"
                   "r == tervix.BUSY_ERROR and r.startswith('busy, try again')"),
              "True");
}

TEST_F(PyDriverClient, FallsBackToTheDiscoveryFileAndReportsMissingBridges) {
    const std::string attempt =
        "try:\n  r = tervix.ping()\nexcept tervix.TervixError as e:\n  r = str(e)\nr";
    EXPECT_EQ(
        exec(attempt, false),
        "'No running bridge found. Start Tervix and enable Preferences > Scripting > Python.'");
    fs::create_directories(home_ / ".tervix");
    std::ofstream(home_ / ".tervix" / "api.json")
        << fmt::format(R"j({{"pid":1,"port":{},"token":"{}"}})j", server_->port(), token_);
    EXPECT_EQ(exec(attempt, false), "{'app': 'tervix', 'tervix': 1}");
    const std::uint16_t port = server_->port();
    server_->stop();
    server_.reset();
    EXPECT_EQ(exec(fmt::format("tervix.connect({}, 'x')\n", port) + attempt).substr(0, 22),
              "'bridge unreachable: [");
}

TEST(PyDriverInterpreter, FindsPython3OnThePathOrTheSetting) {
    test_support::TempDir dir("tervix-py-find");
    fs::create_directories(dir / "bin");
    const fs::path fake = dir / "bin" / "python3";
    std::ofstream(fake) << "#!/bin/sh\n";
    ::chmod(fake.c_str(), 0755);
    EXPECT_EQ(find_python((dir / "bin").string() + ":/usr/bin", std::nullopt).value(), fake);
    // Relative and empty entries never name the current folder.
    EXPECT_EQ(find_python("bin::.", std::nullopt).value(), fs::path("/usr/bin/python3"));
    EXPECT_EQ(find_python("", fake).value(), fake);
    EXPECT_EQ(find_python("", fs::path("relative/python3")).value(), fs::path("/usr/bin/python3"));
    EXPECT_NE(python_start_error_text("x").find("could not start python: x. Python 3 must be"),
              std::string::npos);
}

TEST(PyDriverInterpreter, WorkFoldersArePrivateAndRemoved) {
    test_support::TempDir home("tervix-py-private");
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string saved_runtime = runtime ? runtime : "";
    const std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    // A runtime folder others may write is passed over for ~/.cache/tervix.
    fs::create_directories(home / "shared");
    ::chmod((home / "shared").c_str(), 0777);
    ::setenv("XDG_RUNTIME_DIR", (home / "shared").c_str(), 1);
    ::setenv("HOME", home.path().c_str(), 1);
    fs::path made;
    {
        auto folder = make_driver_folder("tervix-py");
        ASSERT_TRUE(folder.has_value()) << folder.error();
        made = folder->path();
        EXPECT_EQ(made.parent_path(), home / ".cache" / "tervix");
        EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all);
        EXPECT_EQ(fs::file_size(made / "driver.py"), driver_text().size());
        // Files are made new: a second write of the same name fails.
        EXPECT_FALSE(folder->write_file("driver.py", "x").has_value());
    }
    EXPECT_FALSE(fs::exists(made));
    if (saved_runtime.empty()) {
        ::unsetenv("XDG_RUNTIME_DIR");
    } else {
        ::setenv("XDG_RUNTIME_DIR", saved_runtime.c_str(), 1);
    }
    ::setenv("HOME", saved_home.c_str(), 1);
}

}  // namespace
}  // namespace tervix::app::py
