// The real program started in browser mode with one page connected: what the program-level
// benches drive.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "tervix-ipc/client.h"

namespace tervix::bench {

struct PageSession {
    std::unique_ptr<ipc::Program> program;
    std::unique_ptr<ipc::PageClient> page;  // declared last, so closed before the program ends

    // Asks the program to quit and waits for its exit report (none when it outlives `limit`).
    std::optional<ipc::ExitReport> quit(std::chrono::milliseconds limit) {
        (void)page->send("quit_app", "{}");
        return program->wait_exit(limit);
    }
};

// Starts the program and connects its page; the first failure's text.
inline std::expected<PageSession, std::string> start_page(const ipc::ProgramOptions& options) {
    auto program = ipc::Program::start(options);
    if (!program) return std::unexpected(std::move(program.error()));
    auto page = ipc::PageClient::connect((*program)->address());
    if (!page) return std::unexpected(std::move(page.error()));
    return PageSession{std::move(*program), std::move(*page)};
}

}  // namespace tervix::bench
