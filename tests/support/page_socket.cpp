#include "support/page_socket.h"

#include <chrono>
#include <vector>

#include "tervix-ipc/websocket.h"

// The page's end of the WebSocket is tervix-ipc's plain-socket client, which shares no code with
// the page server it talks to.

namespace tervix::test_support {

using nlohmann::json;

namespace {

// The largest message the tests take from the server (the program's largest answers are images
// of some tens of MiB); a longer one ends the connection.
constexpr std::uint64_t kMaxMessageBytes = 512ull << 20;
// How long a test waits for one message before it treats the socket as gone.
constexpr std::chrono::seconds kMessageLimit{120};

}  // namespace

struct PageSocket::Connection {
    ws::Client client;
    std::string error;  // why the connection or the handshake failed
};

PageSocket::PageSocket(std::uint16_t port)
    : PageSocket(port, "127.0.0.1:" + std::to_string(port),
                 "http://127.0.0.1:" + std::to_string(port)) {}

PageSocket::PageSocket(std::uint16_t port, const std::string& host, const std::string& origin)
    : connection_(std::make_unique<Connection>()) {
    ws::ConnectOptions options;
    options.port = port;
    options.host = host;
    options.origin = origin;
    options.max_message_bytes = kMaxMessageBytes;
    connection_->error = connection_->client.open(options);
}

PageSocket::~PageSocket() = default;

std::string PageSocket::error() const {
    return connection_->error;
}

bool PageSocket::is_open() const {
    return connection_->error.empty();
}

void PageSocket::send(const nlohmann::json& message) {
    send_text(message.dump());
}

void PageSocket::send_text(std::string_view text) {
    connection_->client.send_text(text);
}

nlohmann::json PageSocket::next() {
    ws::Message message = connection_->client.next(kMessageLimit);
    switch (message.kind) {
        case ws::Message::Kind::text:
            return json::parse(message.payload, nullptr, false);
        case ws::Message::Kind::binary:
            return json{{"binary", std::vector<std::uint8_t>(message.payload.begin(),
                                                             message.payload.end())}};
        case ws::Message::Kind::timeout:
            connection_->client.end();
            return json{{"closed", ws::kNoCloseCode}};
        case ws::Message::Kind::closed:
            break;
    }
    return json{{"closed", message.close_code}};
}

nlohmann::json PageSocket::hello(const std::string& token, const std::string& label) {
    send({{"t", "hello"}, {"token", token}, {"label", label}});
    return next();
}

nlohmann::json PageSocket::invoke(const std::string& command, const nlohmann::json& args) {
    const std::uint32_t id = ++next_id_;
    send({{"t", "invoke"}, {"id", id}, {"cmd", command}, {"args", args}});
    for (;;) {
        json frame = next();
        if (frame.contains("closed")) return frame;
        if (frame.contains("binary")) {
            // A binary answer starts with the call id, four bytes little-endian.
            const auto& bytes = frame["binary"];
            if (bytes.size() < 4) continue;
            std::uint32_t answered = 0;
            for (int i = 3; i >= 0; --i) answered = (answered << 8) | bytes[i].get<std::uint32_t>();
            if (answered == id) return json{{"binary", bytes.size() - 4}, {"id", answered}};
            continue;
        }
        if (frame.value("t", "") == "answer" && frame.value("id", 0u) == id) return frame;
    }
}

void PageSocket::close() {
    connection_->client.close();
}

}  // namespace tervix::test_support
