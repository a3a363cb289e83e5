// The browser-mode shell tests' fixture (see shell_browser_fixture.h).
#include "shell_browser_fixture.h"

#include <chrono>
#include <thread>
#include <utility>

#include "support/nlohmann.h"
#include "support/text_match.h"
#include "support/wait.h"

namespace tervix::shell::browser_testing {

// A hello answered with anything but "ready" is recorded as a failure and the test goes on, since
// gtest's ASSERT macros cannot be used in a constructor.
Page::Page(std::uint16_t port, const std::string& token, const std::string& label)
    : PageSocket(port) {
    EXPECT_EQ(hello(token, label)["t"], "ready");
}

BrowserShellTest::BrowserShellTest() = default;
BrowserShellTest::~BrowserShellTest() = default;

void BrowserShellTest::SetUp() {
    ShellConfig config;
    config.mode = ShellMode::Browser;
    config.setup = [this](const AppHandle& h) { handle_promise.set_value(h); };
    config.announce = [this](const std::string& a) { address_promise.set_value(a); };
    // The vector has no lock, so tests wait on the atomic count and read the events after finish()
    // has joined the loop.
    config.on_window_event = [this](const WindowEvent& e) {
        events.push_back(e);
        ++event_count;
    };
    config.on_invoke = [](InvokeRequest r, InvokeReply reply) {
        reply(InvokeAnswer::fail("Command " + r.command + " not found"));
    };
    loop = std::async(std::launch::async, [config] { return run_shell(config); });
    // Both gets block until run_shell has made the matching callback, so a test body starts with
    // app, port and token set.
    app = handle_promise.get_future().get();
    const std::string address = address_promise.get_future().get();
    const auto m =
        tervix::test_support::full_match_groups(address, tervix::test_support::kPageAddressPattern);
    ASSERT_TRUE(m) << address;
    port = static_cast<std::uint16_t>(std::stoi((*m)[1]));
    token = (*m)[2];
}

int BrowserShellTest::finish() {
    EXPECT_TRUE(app->request_exit(7).has_value());
    // get() empties the future, so finish() can be called once per test.
    auto code = loop.get();
    EXPECT_TRUE(code.has_value());
    return code.value_or(-1);
}

void BrowserShellTest::wait_labels(std::size_t n) {
    (void)test_support::wait_until([&] { return app->window_labels().size() == n; });
    ASSERT_EQ(app->window_labels().size(), n);
}

std::future<DialogAnswer> BrowserShellTest::pick_path_async(DialogRequest request) {
    // The returned future's destructor waits for pick_path, so a test must answer the dialog or
    // close its page before dropping it.
    return std::async(std::launch::async,
                      [this, request = std::move(request)] { return app->pick_path(request); });
}

}  // namespace tervix::shell::browser_testing
