// Runs the real `tervix` executable in browser mode under a temporary HOME, for end-to-end tests
// that then talk to it as a page does (support/page_socket.h).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tervix::test_support {

class TervixProcess {
public:
    TervixProcess() = default;
    TervixProcess(const TervixProcess&) = delete;
    TervixProcess& operator=(const TervixProcess&) = delete;
    // Kills the program if it still runs.
    ~TervixProcess();

    // Starts `exe` with HOME and XDG_* under `home` and waits for the browser-mode address line.
    bool start(const std::string& exe, const std::filesystem::path& home);
    // The exit code once the process ends within `limit`; none while it still runs.
    std::optional<int> wait_exit(std::chrono::milliseconds limit);

    std::uint16_t port() const { return port_; }
    pid_t pid() const { return pid_; }
    const std::string& token() const { return token_; }

private:
    pid_t pid_ = -1;
    int stdout_fd_ = -1;
    std::uint16_t port_ = 0;
    std::string token_;
};

}  // namespace tervix::test_support
