/*
 * Starts the program, connects a page to the address it announces, and lets tests send calls,
 * collect log events and shut both down in order. Failed steps become test failures rather than
 * exceptions. Check that `page` is not null before the other functions are used, since they go
 * straight through it.
 */
#include "support/program_page.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tervix::test_support {

RunningProgram start_program(const std::filesystem::path& exe, const std::filesystem::path& home,
                             std::vector<std::pair<std::string, std::string>> env) {
    RunningProgram running;
    auto program = ipc::Program::start({exe, home, std::move(env), kHangLimit});
    EXPECT_TRUE(program) << program.error();
    // EXPECT_TRUE only records the failure and carries on, so this return keeps the empty result
    // from being dereferenced.
    if (!program) return running;
    running.program = std::move(*program);
    auto page = ipc::PageClient::connect(running.program->address(), "main", kHangLimit);
    EXPECT_TRUE(page) << page.error();
    if (page) running.page = std::move(*page);
    return running;
}

std::string call(ipc::PageClient& page, std::string_view command, std::string_view args,
                 std::chrono::milliseconds limit) {
    auto answer = page.call(command, args, limit);
    if (!answer) return "NO ANSWER " + answer.error();
    if (!answer->ok) return "ERR " + answer->error;
    if (answer->bytes) return "<" + std::to_string(answer->bytes->size()) + " bytes>";
    return answer->json;
}

void quit_program(RunningProgram& running, std::chrono::milliseconds wait) {
    ASSERT_TRUE(running.page->send("quit_app", "{}"));
    // The page goes as a browser's window does once the program tells it to close; a page left
    // open holds the shutdown until its deadline.
    running.page.reset();
    auto report = running.program->wait_exit(wait);
    // ASSERT_TRUE leaves the function here when the wait failed, so the exit code is read only
    // from a real report.
    ASSERT_TRUE(report);
    EXPECT_EQ(report->code, 0);
}

std::vector<std::string> log_messages(ipc::PageClient& page, std::chrono::milliseconds quiet) {
    std::vector<std::string> lines;
    // The limit starts afresh with each event, so steady logging keeps the loop going well past
    // `quiet`.
    while (auto event = page.wait_event("tervix:log", quiet))
        lines.push_back(nlohmann::json::parse(event->payload).value("message", ""));
    return lines;
}

}  // namespace tervix::test_support
