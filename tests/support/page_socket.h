#pragma once
// A page's end of the page socket over a real loopback connection: the WebSocket at /ws of the
// shell's page server, its messages read and written as JSON.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tervix::test_support {

// The address line the page server announces; captures the port and the token.
inline constexpr std::string_view kPageAddressPattern =
    R"(http://127\.0\.0\.1:(\d+)/#token=([0-9a-f]{32}))";

class PageSocket {
public:
    // Opens the socket the way the page served from 127.0.0.1:port does: Host 127.0.0.1:port and
    // Origin http://127.0.0.1:port.
    explicit PageSocket(std::uint16_t port);
    // Opens it with the given Host header and Origin (none when empty).
    PageSocket(std::uint16_t port, const std::string& host, const std::string& origin);
    ~PageSocket();
    PageSocket(const PageSocket&) = delete;
    PageSocket& operator=(const PageSocket&) = delete;

    // Why the connection or the handshake failed; empty once the socket is open.
    std::string error() const;
    bool is_open() const;

    // Sends one text message. A refused write is not reported here: the next read sees the close.
    void send(const nlohmann::json& message);
    // Sends one text frame of exactly these bytes (deep or malformed JSON included).
    void send_text(std::string_view text);
    // The next message: its JSON (a discarded value when the text is not JSON), {"binary": [bytes]}
    // for a binary frame, or {"closed": close code} once the socket has ended.
    nlohmann::json next();
    // Sends the hello with the token and the window label; the server's reply.
    nlohmann::json hello(const std::string& token, const std::string& label);
    // Sends one call and waits for its answer, passing over events and other answers: the answer
    // message, {"binary": payload byte count, "id": call id} for a binary answer, or the closed
    // message when the socket ends first.
    nlohmann::json invoke(const std::string& command,
                          const nlohmann::json& args = nlohmann::json::object());
    // Closes the socket with the normal close code.
    void close();

private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
    std::uint32_t next_id_ = 0;
};

}  // namespace tervix::test_support
