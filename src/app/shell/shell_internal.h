// Internal to the shell: what the native and browser modes share.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "app/shell/security.h"
#include "app/shell/server.h"
#include "app/shell/shell.h"

namespace tervix::shell {

// The handle cell the server's callbacks read; filled once the mode has built its operations.
struct HandleCell {
    std::mutex mutex;
    AppHandle handle;
    void set(AppHandle h) {
        std::lock_guard lock(mutex);
        handle = std::move(h);
    }
    AppHandle get() {
        std::lock_guard lock(mutex);
        return handle;
    }
};

// Starts the page server for `config` with the page window operations routed through `cell`.
// `page_open` / `page_gone` run on the network thread.
std::expected<std::unique_ptr<PageServer>, std::string> start_shell_server(
    const ShellConfig& config, const PageToken& token, std::shared_ptr<HandleCell> cell,
    std::function<void(const std::string&)> page_open,
    std::function<void(const std::string&)> page_gone,
    std::function<void(std::uint32_t, std::vector<std::string>)> dialog_answer = nullptr);

// The address a browser opens: "http://127.0.0.1:<port>/#token=<hex>" (the fragment never
// reaches the server).
std::string browser_address(std::uint16_t port, const PageToken& token);

std::expected<int, std::string> run_browser_shell(ShellConfig config);

}  // namespace tervix::shell
