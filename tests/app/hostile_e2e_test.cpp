// The real program in browser mode against what a hostile local process can send: deep and
// oversize page messages before and after the hello, floods of connections that never show the
// token under a low descriptor limit, descriptors a child could inherit, the ends through SIGTERM
// and SIGINT, and the leftovers of killed runs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "catalog/catalog.h"
#include "support/loopback_http.h"
#include "support/nlohmann.h"
#include "support/page_socket.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "tervix-ipc/client.h"

extern char** environ;

namespace hostile_e2e_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tervix::test_support::PageSocket;
using tervix::test_support::TempDir;
using namespace std::chrono_literals;

std::string slurp(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Resident memory of a process in bytes, from /proc.
std::size_t resident_bytes(pid_t pid) {
    std::istringstream status(slurp(fmt::format("/proc/{}/status", pid)));
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    }
    return 0;
}

std::string nested(std::size_t depth) {
    return std::string(depth, '[') + "1" + std::string(depth, ']');
}

// Opens the page socket as a page does and sends one text frame of `bytes` without a hello; the
// write fails once the program closes the socket.
void send_unauthenticated(std::uint16_t port, const std::string& bytes) {
    tervix::test_support::PageSocket page(port);
    if (page.is_open()) page.send_text(bytes);
}

struct Program {
    TempDir home{"tervix-hostile"};
    fs::path exe = TERVIX_EXE;
    std::unique_ptr<tervix::ipc::Program> running;
    bool start() {
        tervix::ipc::ProgramOptions options;
        options.exe = exe;
        options.home = home.path();
        options.start_limit = tervix::test_support::kHangLimit;
        auto started = tervix::ipc::Program::start(options);
        if (!started) {
            ADD_FAILURE() << started.error();
            return false;
        }
        running = std::move(*started);
        return true;
    }
    std::uint16_t port() const { return running->address().port; }
    const std::string& token() const { return running->address().token; }
    pid_t pid() const { return running->pid(); }
    std::optional<int> wait_exit(std::chrono::milliseconds limit) {
        auto report = running->wait_exit(limit);
        if (!report) return std::nullopt;
        return report->code;
    }
    fs::path discovery() const { return home.path() / ".tervix" / "api.json"; }
};

TEST(HostileInput, DeepAndOversizeMessagesLeaveTheProgramServing) {
    Program program;
    ASSERT_TRUE(program.start());
    const auto port = program.port();
    {
        // Not "main": the main page's departure ends the program, as the main window's does.
        PageSocket warm(port);
        ASSERT_EQ(warm.hello(program.token(), "console").value("t", ""), "ready");
        ASSERT_EQ(warm.invoke("build_info").value("ok", false), true);
    }
    std::this_thread::sleep_for(300ms);
    const std::size_t idle = resident_bytes(program.pid());
    ASSERT_GT(idle, 0u);

    // Sixty thousand levels before the hello: the socket ends.
    PageSocket early(port);
    early.send_text(R"({"t":"emit","event":"x","payload":)" + nested(60'000) + "}");
    EXPECT_TRUE(early.next().contains("closed"));

    // Twenty sockets without the token, each sending a 57 MiB frame.
    const std::string frame(57u << 20, 'a');
    std::vector<std::thread> senders;
    for (int i = 0; i < 20; ++i) senders.emplace_back([&] { send_unauthenticated(port, frame); });
    for (auto& t : senders) t.join();
    // The program may still be closing the last of them.
    std::size_t after = 0;
    EXPECT_TRUE(tervix::test_support::wait_until(
        [&] {
            after = resident_bytes(program.pid());
            return after < idle + (100u << 20);
        },
        tervix::test_support::kHangLimit, 20ms))
        << "idle " << idle << " after " << after;
    std::printf("resident bytes: idle %zu, after twenty 57 MiB frames %zu\n", idle, after);

    // A hundred thousand levels of arguments after the hello: answered (the id comes first).
    PageSocket page(port);
    ASSERT_EQ(page.hello(program.token(), "main").value("t", ""), "ready");
    page.send_text(R"({"t":"invoke","id":41,"cmd":"build_info","args":)" + nested(100'000) + "}");
    const json deep = page.next();
    EXPECT_EQ(deep.value("id", 0), 41) << deep.dump().substr(0, 300);
    EXPECT_EQ(deep.value("ok", true), false);

    // The program still serves; an array of arguments meets the readers' missing-key text.
    EXPECT_EQ(page.invoke("build_info").value("ok", false), true);
    page.send_text(R"({"t":"invoke","id":42,"cmd":"close_popout","args":[]})");
    EXPECT_EQ(page.next().value("error", ""),
              "invalid args `label` for command `close_popout`: command close_popout missing "
              "required key label");
    // A 5 MB text where a number belongs comes back cut in the refusal.
    auto huge =
        page.invoke("denoise_tiles", {{"width", std::string(5'000'000, '9')}, {"height", 1}});
    const std::string refusal = huge.value("error", "");
    EXPECT_LT(refusal.size(), 1000u);
    EXPECT_NE(refusal.find("(cut, 5000000 bytes in all)"), std::string::npos) << refusal;
}

// A script that starts the program with `ulimit <limit>` applied, as a shell would.
fs::path limited_launcher(const fs::path& folder, const std::string& limit) {
    const fs::path script = folder / "limited-tervix";
    std::ofstream(script) << "#!/bin/sh\nulimit " << limit << " || exit 97\nexec '" << TERVIX_EXE
                          << "' \"$@\"\n";
    fs::permissions(script, fs::perms::owner_all);
    return script;
}

// The soft and hard limits of open files of a process, as /proc shows them ("256", "unlimited").
std::pair<std::string, std::string> open_file_limits(pid_t pid) {
    std::istringstream limits(slurp(fmt::format("/proc/{}/limits", pid)));
    std::string line;
    while (std::getline(limits, line)) {
        if (line.rfind("Max open files", 0) != 0) continue;
        std::istringstream fields(line.substr(14));
        std::pair<std::string, std::string> out;
        fields >> out.first >> out.second;
        return out;
    }
    return {};
}

std::size_t open_descriptors(pid_t pid) {
    std::size_t count = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator(fmt::format("/proc/{}/fd", pid), ec);
         !ec && it != fs::directory_iterator(); it.increment(ec))
        ++count;
    return count;
}

TEST(HostileInput, TheProgramTakesTheHardDescriptorLimit) {
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    if (own.rlim_max != RLIM_INFINITY && own.rlim_max <= 256)
        GTEST_SKIP() << "the hard limit is 256 or less here";
    Program program;
    program.exe = limited_launcher(program.home.path(), "-S -n 256");
    ASSERT_TRUE(program.start());
    const auto [soft, hard] = open_file_limits(program.pid());
    EXPECT_NE(soft, "256");
    if (own.rlim_max <= (rlim_t{1} << 20)) {
        EXPECT_EQ(soft, hard);
    }
}

// Under "ulimit -n 256", eleven hundred connections that never show the token and never send a
// byte: the program keeps its descriptors for its own work, a new page is served, commands that
// open files still work, and the main page's reload finds its way back in.
TEST(HostileInput, AFloodOfIdleConnectionsLeavesThePagesWorking) {
    constexpr std::size_t kFlood = 1100;
    rlimit own{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &own), 0);
    if (own.rlim_cur < kFlood + 200) {
        own.rlim_cur = std::min<rlim_t>(own.rlim_max, kFlood + 200);
        ::setrlimit(RLIMIT_NOFILE, &own);
    }
    if (own.rlim_cur < kFlood + 200) GTEST_SKIP() << "this process may not open enough sockets";
    Program program;
    program.exe = limited_launcher(program.home.path(), "-n 256");
    const fs::path photos = program.home.path() / "photos";
    fs::create_directories(photos);
    fs::copy_file(fs::path(TERVIX_TESTDATA_DIR) / "io" / "jpg_o6.jpg", photos / "a.jpg");
    ASSERT_TRUE(program.start());
    ASSERT_EQ(open_file_limits(program.pid()).first, "256");
    auto page = std::make_unique<PageSocket>(program.port());
    ASSERT_EQ(page->hello(program.token(), "main").value("t", ""), "ready");

    std::vector<int> flood;
    for (std::size_t i = 0; i < kFlood; ++i) {
        const int fd = tervix::test_support::connect_loopback(program.port());
        ASSERT_GE(fd, 0) << i;
        flood.push_back(fd);
    }
    // A request made after the flood is answered once the program has taken every connection
    // before it.
    const auto index = tervix::test_support::http_exchange(
        program.port(),
        fmt::format("GET /index.html HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\n\r\n",
                    program.port()));
    EXPECT_EQ(index.status, 200);
    EXPECT_LT(open_descriptors(program.pid()), 200u);

    const json opened = page->invoke("open_folder", {{"path", photos.string()}});
    EXPECT_EQ(opened.value("ok", false), true) << opened.dump().substr(0, 400);
    EXPECT_EQ(page->invoke("catalog_info").value("ok", false), true);

    // The main page reloads: its socket closes and a new one says hello.
    page->close();
    page = std::make_unique<PageSocket>(program.port());
    ASSERT_EQ(page->hello(program.token(), "main").value("t", ""), "ready");
    EXPECT_FALSE(program.wait_exit(5s).has_value()) << "the program ended after the reload";
    EXPECT_EQ(page->invoke("build_info").value("ok", false), true);
    for (const int fd : flood) ::close(fd);
}

// Values that come back inside errors formed far below the argument readers (a folder that is not
// there, a photograph the catalog does not know) come back cut.
TEST(HostileInput, ErrorsRepeatAtMostAnExcerptOfAHugeValue) {
    Program program;
    ASSERT_TRUE(program.start());
    PageSocket page(program.port());
    ASSERT_EQ(page.hello(program.token(), "main").value("t", ""), "ready");
    const std::string huge = "/" + std::string(5'000'000, 'p');
    const json calls[] = {
        {{"cmd", "open_folder"}, {"args", {{"path", huge}}}},
        {{"cmd", "set_image_rating"}, {"args", {{"imageId", huge}, {"stars", 3}}}},
        {{"cmd", "render_preview"},
         {"args",
          {{"imageId", huge},
           {"graph",
            {{"graph_id", "g"}, {"nodes", json::array()}, {"connections", json::array()}}}}}},
    };
    // The catalog open, so the rating reaches it.
    ASSERT_EQ(page.invoke("catalog_info").value("ok", false), true);
    for (const json& c : calls) {
        const std::string command = c["cmd"];
        SCOPED_TRACE(command);
        const json answer = page.invoke(command, c["args"]);
        const std::string text = answer.dump();
        EXPECT_LT(text.size(), 2000u) << text.substr(0, 400);
        if (answer.value("ok", true) == false) {
            EXPECT_NE(text.find("bytes in all)"), std::string::npos) << text.substr(0, 400);
        }
    }
    EXPECT_EQ(page.invoke("build_info").value("ok", false), true);
}

// Whether descriptor `fd` of process `pid` is close-on-exec, from its fdinfo "flags:" line.
bool close_on_exec(pid_t pid, const std::string& fd) {
    std::istringstream info(slurp(fmt::format("/proc/{}/fdinfo/{}", pid, fd)));
    std::string line;
    while (std::getline(info, line)) {
        if (line.rfind("flags:", 0) == 0)
            return (std::stoul(line.substr(6), nullptr, 8) & O_CLOEXEC) != 0;
    }
    return false;
}

TEST(HostileInput, EveryDescriptorOfTheProgramIsCloseOnExec) {
    Program program;
    ASSERT_TRUE(program.start());
    PageSocket page(program.port());
    ASSERT_EQ(page.hello(program.token(), "main").value("t", ""), "ready");
    auto started = page.invoke("api_start");
    ASSERT_EQ(started.value("ok", false), true) << started.dump();
    const auto api = json::parse(started["json"].get<std::string>());
    // A connection of the local API held open while the descriptors are read.
    const int held = tervix::test_support::connect_loopback(api["port"].get<std::uint16_t>());
    ASSERT_GE(held, 0);
    const pid_t pid = program.pid();
    // The page server's listener and page, the API's listener, its connection and duplicate: the
    // API takes the connection on its own thread.
    const auto socket_count = [&] {
        int count = 0;
        for (const auto& entry : fs::directory_iterator(fmt::format("/proc/{}/fd", pid))) {
            std::error_code ec;
            count += fs::read_symlink(entry.path(), ec).string().rfind("socket:", 0) == 0;
        }
        return count;
    };
    EXPECT_TRUE(tervix::test_support::wait_until([&] { return socket_count() >= 5; },
                                                 tervix::test_support::kHangLimit, 5ms))
        << socket_count() << " sockets";

    int sockets = 0;
    for (const auto& entry : fs::directory_iterator(fmt::format("/proc/{}/fd", pid))) {
        const std::string fd = entry.path().filename().string();
        if (std::stoi(fd) <= 2) continue;
        std::error_code ec;
        const std::string target = fs::read_symlink(entry.path(), ec).string();
        if (ec) continue;
        const bool socket = target.rfind("socket:", 0) == 0;
        const bool file = !target.empty() && target.front() == '/';
        if (!socket && !file) continue;
        sockets += socket ? 1 : 0;
        EXPECT_TRUE(close_on_exec(pid, fd)) << "descriptor " << fd << " -> " << target;
    }
    EXPECT_GE(sockets, 5);
    ::close(held);
}

// Ends a running program whose main page is open and whose local API runs; each road must end it
// with code 0 and take the API's discovery file with it.
void expect_orderly_end(const std::string& road,
                        const std::function<void(PageSocket&, pid_t)>& end) {
    Program program;
    ASSERT_TRUE(program.start());
    {
        PageSocket page(program.port());
        ASSERT_EQ(page.hello(program.token(), "main").value("t", ""), "ready");
        ASSERT_EQ(page.invoke("api_start").value("ok", false), true);
        ASSERT_TRUE(fs::exists(program.discovery()));
        end(page, program.pid());
        // The page is told to close itself, as every window is at shutdown.
        json message = page.next();
        while (!message.contains("closed") && message.value("t", "") != "close")
            message = page.next();
    }
    const auto code = program.wait_exit(tervix::test_support::kHangLimit);
    ASSERT_TRUE(code.has_value()) << "the program did not end by " << road;
    EXPECT_EQ(*code, 0) << road;
    EXPECT_FALSE(fs::exists(program.discovery())) << road;
}

TEST(HostileInput, SignalsAndQuitEndTheProgramInOrder) {
    expect_orderly_end("SIGTERM",
                       [](PageSocket&, pid_t pid) { ASSERT_EQ(::kill(pid, SIGTERM), 0); });
    expect_orderly_end("SIGINT", [](PageSocket&, pid_t pid) { ASSERT_EQ(::kill(pid, SIGINT), 0); });
    expect_orderly_end("quit_app", [](PageSocket& page, pid_t) {
        page.send(json{{"t", "invoke"}, {"id", 77}, {"cmd", "quit_app"}, {"args", json::object()}});
    });
}

// A process id that is certainly not running: a child that has ended and been reaped.
pid_t ended_process() {
    pid_t pid = 0;
    char program[] = "/bin/true";
    char* argv[] = {program, nullptr};
    if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) != 0) return 0;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return pid;
}

TEST(HostileInput, StaleTrashTemporariesAreRemovedAtStartUp) {
    Program program;
    const fs::path data = program.home.path() / "data" / "com.zorvane.tervix";
    const fs::path photos = program.home.path() / "photos";
    const fs::path trash = photos / ".trash";
    fs::create_directories(trash);
    fs::create_directories(data);
    {
        auto catalog = tervix::catalog::Catalog::open(data / "catalog.sqlite");
        ASSERT_TRUE(catalog.has_value()) << catalog.error().message();
        ASSERT_TRUE(catalog->upsert_folder(photos).has_value());
    }
    const pid_t dead = ended_process();
    ASSERT_GT(dead, 0);
    const std::vector<std::string> stale = {
        fmt::format("manifest.json.{}-1700000000000000000-0.tmp", dead),
        fmt::format("manifest.json.{}-1700000000000000001-1.tmp", dead),
        fmt::format("manifest.json.good.{}-1700000000000000002-2.tmp", dead),
    };
    const std::vector<std::string> kept = {
        "manifest.json", "manifest.json.good",
        fmt::format("manifest.json.{}-1700000000000000003-3.broken", dead), "manifest.json.tmp",
        "photo.jpg"};
    for (const auto& name : stale) std::ofstream(trash / name) << R"({"items":[]})";
    for (const auto& name : kept) std::ofstream(trash / name) << R"({"items":[]})";

    ASSERT_TRUE(program.start());
    auto none_stale = [&] {
        for (const auto& name : stale)
            if (fs::exists(trash / name)) return false;
        return true;
    };
    EXPECT_TRUE(
        tervix::test_support::wait_until(none_stale, tervix::test_support::kHangLimit, 20ms));
    for (const auto& name : kept) EXPECT_TRUE(fs::exists(trash / name)) << name;
}

}  // namespace
}  // namespace hostile_e2e_test
