#include "support/page_socket.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/websocket.hpp>

namespace tervix::test_support {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;
using nlohmann::json;

struct PageSocket::Connection {
    asio::io_context ioc;
    websocket::stream<tcp::socket> ws{ioc};
    beast::error_code error;
};

PageSocket::PageSocket(std::uint16_t port)
    : PageSocket(port, "127.0.0.1:" + std::to_string(port),
                 "http://127.0.0.1:" + std::to_string(port)) {}

PageSocket::PageSocket(std::uint16_t port, const std::string& host, const std::string& origin)
    : connection_(std::make_unique<Connection>()) {
    auto& c = *connection_;
    c.ws.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), c.error);
    if (c.error) return;
    c.ws.set_option(websocket::stream_base::decorator([origin](websocket::request_type& req) {
        if (!origin.empty()) req.set(beast::http::field::origin, origin);
    }));
    c.ws.handshake(host, "/ws", c.error);
}

PageSocket::~PageSocket() = default;

std::string PageSocket::error() const {
    return connection_->error ? connection_->error.message() : std::string();
}

bool PageSocket::is_open() const {
    return !connection_->error;
}

void PageSocket::send(const nlohmann::json& message) {
    beast::error_code ignored;
    connection_->ws.text(true);
    connection_->ws.write(asio::buffer(message.dump()), ignored);
}

void PageSocket::send_text(std::string_view text) {
    beast::error_code ignored;
    connection_->ws.text(true);
    connection_->ws.write(asio::buffer(text.data(), text.size()), ignored);
}

nlohmann::json PageSocket::next() {
    auto& ws = connection_->ws;
    beast::flat_buffer buffer;
    beast::error_code ec;
    ws.read(buffer, ec);
    if (ec) return json{{"closed", ws.reason().code}};
    const std::string data = beast::buffers_to_string(buffer.data());
    if (ws.got_binary())
        return json{{"binary", std::vector<std::uint8_t>(data.begin(), data.end())}};
    return json::parse(data, nullptr, false);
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
    beast::error_code ignored;
    connection_->ws.close(websocket::close_code::normal, ignored);
}

}  // namespace tervix::test_support
