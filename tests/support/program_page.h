#pragma once
// The real program under a temporary HOME with one page connected, for end-to-end tests: started
// through the tervix-ipc client; each answer as the tests read it.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/wait.h"
#include "tervix-ipc/client.h"

namespace tervix::test_support {

struct RunningProgram {
    std::unique_ptr<ipc::Program> program;
    std::unique_ptr<ipc::PageClient> page;  // null when the program or the page did not start
};

// Starts `exe` in browser mode with `home` as HOME and the extra environment, and connects the
// "main" page; failures are reported as test failures and leave `page` null.
RunningProgram start_program(const std::filesystem::path& exe, const std::filesystem::path& home,
                             std::vector<std::pair<std::string, std::string>> env = {});
// Sends "quit_app", closes the page (as a window closes at the program's request) and expects the
// program to end with code 0 within `wait`.
void quit_program(RunningProgram& running, std::chrono::milliseconds wait = kHangLimit);

// The answer as the tests read it: the JSON text, "ERR " + the failure, "<n bytes>" for a binary
// answer, or "NO ANSWER " + why.
std::string call(ipc::PageClient& page, std::string_view command, std::string_view args = "{}",
                 std::chrono::milliseconds limit = kHangLimit);

// The messages of the "tervix:log" events that arrive until none has come for `quiet`.
std::vector<std::string> log_messages(ipc::PageClient& page,
                                      std::chrono::milliseconds quiet = std::chrono::milliseconds(200));

}  // namespace tervix::test_support
