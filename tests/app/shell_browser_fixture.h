// What the browser-mode shell tests share: the shell's event loop started in browser mode with a
// refusing invoke handler, its address and token, the window events it reported, and a page of it
// past its hello. Compiled once, in shell_browser_fixture.cpp.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <future>
#include <string>
#include <vector>

#include "app/shell/shell.h"
#include "support/page_socket.h"

namespace tervix::shell::browser_testing {

// A page of the running shell, past its hello.
struct Page : test_support::PageSocket {
    Page(std::uint16_t port, const std::string& token, const std::string& label);
};

struct BrowserShellTest : ::testing::Test {
    std::promise<AppHandle> handle_promise;
    std::promise<std::string> address_promise;
    std::vector<WindowEvent> events;  // main thread only, read after the loop ended
    std::atomic<int> event_count{0};
    std::future<std::expected<int, std::string>> loop;
    AppHandle app;
    std::uint16_t port = 0;
    std::string token;

    BrowserShellTest();
    ~BrowserShellTest() override;
    void SetUp() override;
    // Asks the shell to exit with 7: the loop's exit code.
    int finish();
    // Waits (bounded against hangs) for `n` windows.
    void wait_labels(std::size_t n);
    // The shell's dialog for `request`, asked on a thread of its own: the page answers it.
    std::future<DialogAnswer> pick_path_async(DialogRequest request);
};

}  // namespace tervix::shell::browser_testing
