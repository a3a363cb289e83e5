/*
 * Spawns the program with a rebuilt environment, reads its port and token from its standard
 * output, and later reaps or kills it. start() fills pid_, port_, token_ and stdout_fd_;
 * wait_exit() and the destructor both go by pid_, which is above zero just while a child is still
 * to be reaped. Call start() once per object, because a second call would overwrite the pid and
 * descriptor of the first child.
 */
#include "support/tervix_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include "support/page_socket.h"
#include "support/text_match.h"

extern char** environ;

namespace tervix::test_support {

bool TervixProcess::start(const std::string& exe, const std::filesystem::path& home) {
    std::filesystem::create_directories(home);
    int out[2];
    // Close-on-exec keeps the pipe's own descriptors out of the child; the copy made on descriptor
    // 1 below lacks that flag and survives the exec.
    if (::pipe2(out, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // The program gets standard input, output and error only: every other descriptor it holds is
    // its own, whatever the test runner left open.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        // The inherited values go first, so the entries appended below are the only ones with
        // their names.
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
    // These pointers refer into env_text, so it must not grow after this: a reallocation would
    // leave them dangling.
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
    ::fcntl(out[0], F_SETFL, O_NONBLOCK);
    while (std::chrono::steady_clock::now() < deadline) {
        char buffer[512];
        const ssize_t n = ::read(out[0], buffer, sizeof buffer);
        if (n > 0) seen.append(buffer, static_cast<std::size_t>(n));
        if (const auto m = search_groups(seen, kPageAddressPattern)) {
            port_ = static_cast<std::uint16_t>(std::stoi((*m)[1]));
            token_ = (*m)[2];
            // Stays open for the object's life: with no reader left, the child's later writes to
            // standard output would raise SIGPIPE.
            stdout_fd_ = out[0];
            return true;
        }
        // Zero is end of file, seen only because the parent closed its own write end above; with
        // no data yet, read gives -1 and the loop sleeps.
        if (n == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::close(out[0]);
    // pid_ stays set, so the destructor still kills and reaps a child that gave no address.
    return false;
}

std::optional<int> TervixProcess::wait_exit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0) {
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            // Once reaped, the pid may be reused by the system; -1 keeps the destructor from
            // signalling another process.
            pid_ = -1;
            // Death by a signal is reported as shells do: SIGKILL, number 9, gives 137.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
}

TervixProcess::~TervixProcess() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    if (stdout_fd_ >= 0) ::close(stdout_fd_);
}

}  // namespace tervix::test_support
