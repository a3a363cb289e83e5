// The client end of a WebSocket over a plain loopback socket, written against the protocol
// itself: the opening handshake, masked frames out, frames in (fragments joined, pings answered,
// the close handshake), reads bounded in time and in size. tervix-ipc's page client and the
// shell's tests talk to the page server through it, so neither shares code with the server.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tervix::ws {

// The close code of a close without one, or of a connection that just ended.
inline constexpr std::uint16_t kNoCloseCode = 0;

struct Message {
    enum class Kind { text, binary, closed, timeout };
    Kind kind = Kind::closed;
    std::string payload;                      // a text or binary message's bytes
    std::uint16_t close_code = kNoCloseCode;  // once closed: the server's code
};

struct ConnectOptions {
    std::uint16_t port = 0;  // on 127.0.0.1
    std::string host;        // the Host header
    std::string origin;      // the Origin header; none when empty
    std::string path = "/ws";
    std::uint64_t max_message_bytes = std::uint64_t{512} << 20;  // a longer message ends it
    std::chrono::milliseconds handshake_limit{20'000};
};

class Client {
public:
    Client();
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Connects and runs the opening handshake; why it failed, or empty once the socket is open.
    std::string open(const ConnectOptions& options);
    // The connection is open and has not ended.
    bool is_open() const;

    // Sends one text (or binary) message in one final frame; false once the connection has
    // ended or the write is refused (the next read then sees the end).
    bool send_text(std::string_view text);
    bool send_binary(std::string_view bytes);

    // The next whole message within `limit`: text, binary, closed (with the server's code), or
    // timeout, after which the next call goes on where this one stopped.
    Message next(std::chrono::milliseconds limit);

    // Runs the close handshake with the normal code (messages before the server's close are
    // dropped, waiting at most `limit`), then lets the socket go.
    void close(std::chrono::milliseconds limit = std::chrono::seconds(5));
    // Lets the socket go at once, so the server sees the page leave.
    void end();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace tervix::ws
