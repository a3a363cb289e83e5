// Runs the real `tervix` executable in browser mode under a temporary HOME and talks to it the way
// a page does: one WebSocket with the hello, invoke and answer messages of the page road.
#pragma once

#include <utility>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

// Starts the program as a child process, learns its port and token from what it prints, and speaks
// to it over a WebSocket. The process object must come first: its start gives the port and token
// that the page client needs to connect, and its destruction ends the child. After the hello is
// answered, calls go out one at a time, each matched to its answer by a number. Everything blocks
// on the calling thread.
extern char** environ;

namespace tervix::testing {

// Owns the child process and the read end of its stdout. A pid of -1 means there is no child left
// to wait for or kill.
class TervixProcess {
public:
    // Starts `exe` with HOME and XDG_* under `home` and waits for the browser-mode address line.
    bool start(const std::string& exe, const std::filesystem::path& home) {
        std::filesystem::create_directories(home);
        int out[2];
        // Both ends are close-on-exec, so the child doesn't inherit them by accident. The copy
        // that dup2 makes as descriptor 1 doesn't carry the flag and survives the exec.
        if (::pipe2(out, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        std::vector<std::string> env_text;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            // Inherited values are dropped before the new ones are added, so the child sees one
            // HOME and never the desktop display or settings of whoever runs the tests.
            if (entry.rfind("HOME=", 0) == 0 || entry.rfind("XDG_", 0) == 0 ||
                entry.rfind("TERVIX_", 0) == 0 || entry.rfind("DISPLAY=", 0) == 0 ||
                entry.rfind("WAYLAND_DISPLAY=", 0) == 0) {
                continue;
            }
            env_text.push_back(entry);
        }
        env_text.push_back("HOME=" + home.string());
        env_text.push_back("XDG_DATA_HOME=" + (home / "data").string());
        env_text.push_back("XDG_CACHE_HOME=" + (home / "cache").string());
        env_text.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
        env_text.push_back("TERVIX_SHELL=browser");
        std::vector<char*> envp;
        // Filled only after the last push_back: these pointers lead into the strings of env_text,
        // and a growing vector would move them.
        for (auto& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string program = exe;
        char* argv[] = {program.data(), nullptr};
        const int rc = posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (rc != 0) {
            ::close(out[0]);
            pid_ = -1;
            return false;
        }
        // Read stdout until the address line (10 s at most).
        std::string seen;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        std::smatch m;
        // Group 1 is the port and group 2 the token. Asking for all 32 digits means a token that
        // has arrived only in part doesn't match yet.
        const std::regex address(R"(http://127\.0\.0\.1:(\d+)/#token=([0-9a-f]{32}))");
        ::fcntl(out[0], F_SETFL, O_NONBLOCK);
        while (std::chrono::steady_clock::now() < deadline) {
            char buffer[512];
            const ssize_t n = ::read(out[0], buffer, sizeof buffer);
            // Output is gathered across reads, since the address line may arrive in pieces. A read
            // that finds nothing yet returns -1 and falls through to the short sleep.
            if (n > 0) seen.append(buffer, static_cast<std::size_t>(n));
            if (std::regex_search(seen, m, address)) {
                port_ = static_cast<std::uint16_t>(std::stoi(m[1]));
                token_ = m[2];
                // The pipe stays open after success, because closing its only reader would make
                // later writes by the child fail.
                stdout_fd_ = out[0];
                return true;
            }
            // Zero means end of file: no process holds the write end any more, so the address
            // can't come. This works because the parent closed its own copy above.
            if (n == 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::close(out[0]);
        // The pid is kept, so wait_exit can still fetch the exit code and the destructor still
        // ends a child that runs on.
        return false;
    }

    // The exit code once the process ends within `limit`; none while it still runs.
    std::optional<int> wait_exit(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (pid_ > 0) {
            int status = 0;
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                // Forgets the pid once it is reaped, so the destructor can't signal an unrelated
                // process that was given the same number.
                pid_ = -1;
                // A death by signal is reported as a shell does: SIGKILL, number 9, gives 137.
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            // Checked after waitpid, so even a limit of zero looks at the process once.
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return std::nullopt;
    }

    ~TervixProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            // Waits after the kill so that no zombie stays behind.
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        if (stdout_fd_ >= 0) ::close(stdout_fd_);
    }

    std::uint16_t port() const { return port_; }
    const std::string& token() const { return token_; }

private:
    pid_t pid_ = -1;
    int stdout_fd_ = -1;
    std::uint16_t port_ = 0;
    std::string token_;
};

// One page: the WebSocket of the page road after its hello.
class PageClient {
public:
    bool connect(std::uint16_t port, const std::string& token, const std::string& label = "main") {
        namespace beast = boost::beast;
        using boost::asio::ip::tcp;
        const std::string host = "127.0.0.1:" + std::to_string(port);
        const std::string origin = "http://" + host;
        beast::error_code ec;
        ws_.next_layer().connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port),
                                 ec);
        if (ec) return false;
        // Must be set before the handshake, as it adds the Origin header to the upgrade request.
        // The origin is captured by value because the stream keeps the decorator after this
        // function returns.
        ws_.set_option(
            beast::websocket::stream_base::decorator([origin](beast::websocket::request_type& req) {
                req.set(beast::http::field::origin, origin);
            }));
        ws_.handshake(host, "/ws", ec);
        if (ec) return false;
        send({{"t", "hello"}, {"token", token}, {"label", label}});
        const auto ready = next();
        // A socket closed instead of answering yields an object without "t", which reads as not
        // ready.
        return ready.value("t", "") == "ready";
    }

    void send(const nlohmann::json& message) {
        boost::beast::error_code ec;
        ws_.text(true);
        ws_.write(boost::asio::buffer(message.dump()), ec);
    }

    // The next frame: JSON text, {"binary": <byte count>, "id": <call id>} for a binary frame,
    // or {"closed": true} when the socket ends.
    nlohmann::json next() {
        boost::beast::flat_buffer buffer;
        boost::beast::error_code ec;
        ws_.read(buffer, ec);
        if (ec) return {{"closed", true}};
        const std::string data = boost::beast::buffers_to_string(buffer.data());
        if (ws_.got_binary()) {
            std::uint32_t id = 0;
            // Reads the first four bytes as a little-endian number, highest byte first: 05 01 00
            // 00 gives 261. A shorter frame skips the loop and reports id 0.
            for (int i = 3; i >= 0 && data.size() >= 4; --i) {
                id = (id << 8) | static_cast<unsigned char>(data[static_cast<std::size_t>(i)]);
            }
            return {{"binary", data.size() >= 4 ? data.size() - 4 : 0}, {"id", id}};
        }
        // With exceptions off, text that isn't JSON comes back as a discarded value.
        return nlohmann::json::parse(data, nullptr, false);
    }

    // Sends one call and waits for its answer, skipping events.
    nlohmann::json invoke(const std::string& command,
                          const nlohmann::json& args = nlohmann::json::object()) {
        const std::uint32_t id = ++next_id_;
        send({{"t", "invoke"}, {"id", id}, {"cmd", command}, {"args", args}});
        for (;;) {
            auto frame = next();
            // Tested first, since a closed socket brings no further answer and the loop would not
            // end.
            if (frame.contains("closed")) return frame;
            if (frame.contains("binary") && frame["id"] == id) return frame;
            // Frames for other ids are dropped, so two calls can't be in flight on one client. The
            // fallback id 0 matches no early call, as ids start at 1.
            if (frame.value("t", "") == "answer" && frame.value("id", 0u) == id) return frame;
        }
    }

private:
    // Declared before the stream, which is built from it and must be destroyed before it.
    boost::asio::io_context ioc_;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_{ioc_};
    std::uint32_t next_id_ = 0;
};

}  // namespace tervix::testing
