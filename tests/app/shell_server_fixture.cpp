// The page server tests' fixture.
#include "shell_server_fixture.h"

#include <thread>

#include "app/shell/protocol.h"

namespace tervix::shell::server_testing {

// Starts a page server for each test with one brotli-compressed asset and a new token, and points
// its callbacks at the fixture's vectors. The command name picks the kind of answer a call gets.
// The page and dialog callbacks append under the mutex and notify, which wakes wait_for.
void PageServerTest::SetUp() {
    page_bytes = *compress_brotli("<!doctype html><title>Tervix</title>", 9);
    entries.push_back(
        {"/index.html",
         {reinterpret_cast<const std::uint8_t*>(page_bytes.data()), page_bytes.size()}});
    token = *make_page_token();
    PageServerConfig config;
    config.assets = AssetTable{entries};
    config.token = token;
    config.paths_json = R"({"appData":"/data"})";
    config.on_invoke = [this](InvokeRequest request, InvokeReply reply) {
        {
            // Appending to calls notifies nobody, so tests read it once the answer has come. The
            // inner block frees the mutex before reply runs.
            std::lock_guard lock(mutex);
            calls.push_back(request);
        }
        if (request.command == "json") {
            reply(InvokeAnswer::ok_json(R"({"window":")" + request.window_label + R"("})"));
        } else if (request.command == "bytes") {
            // The thread holds only its copy of reply, not the fixture, and answers from outside
            // the callback.
            std::thread([reply] { reply(InvokeAnswer::ok_binary({1, 2, 3})); }).detach();
        } else if (request.command == "refused") {
            reply(InvokeAnswer::fail("unsupported or unrecognized image format: /p/e.jpg",
                                     "unsupported"));
        } else {
            reply(InvokeAnswer::fail("Command " + request.command + " not found"));
        }
    };
    config.on_window_op = [](const std::string& label, const std::string& op, const std::string&,
                             InvokeReply reply) {
        reply(InvokeAnswer::ok_json("\"" + label + ":" + op + "\""));
    };
    config.on_page_open = [this](const std::string& label) {
        std::lock_guard lock(mutex);
        opened.push_back(label);
        changed.notify_all();
    };
    config.on_dialog_answer = [this](std::uint32_t id, std::vector<std::string> paths) {
        std::lock_guard lock(mutex);
        dialogs.emplace_back(id, std::move(paths));
        changed.notify_all();
    };
    config.on_page_gone = [this](const std::string& label) {
        std::lock_guard lock(mutex);
        gone.push_back(label);
        changed.notify_all();
    };
    auto started = PageServer::start(std::move(config));
    ASSERT_TRUE(started.has_value()) << started.error();
    server = std::move(*started);
}

void PageServerTest::TearDown() {
    // The server is null when start failed in SetUp. It is declared before the mutex and vectors,
    // so it is destroyed after them; stopping here happens while they still exist.
    if (server) server->stop();
}

std::string PageServerTest::host() const {
    return "127.0.0.1:" + std::to_string(server->port());
}
std::string PageServerTest::origin() const {
    return "http://" + host();
}

}  // namespace tervix::shell::server_testing
