// tervix-ipc's WebSocket client against a scripted server on 127.0.0.1 that writes the exact
// bytes of each case: fragments around a ping, binary messages, the close handshake, refused
// frames, a frame split across a read timeout, and refused upgrades.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/wait.h"
#include "tervix-ipc/websocket.h"

namespace tervix::ws::websocket_client_test {
namespace {

using namespace std::chrono_literals;

// One server frame (unmasked, as servers send them).
std::string frame(std::uint8_t first_byte, std::string_view payload) {
    // The first byte carries the FIN bit (0x80) and the opcode (low four bits): 0x81 is a whole
    // text message, 0x01 the first fragment of one and 0x80 the last continuation. It is passed
    // raw so that a case can also send bits and opcodes that the protocol does not allow.
    std::string out(1, static_cast<char>(first_byte));
    if (payload.size() < 126) {
        out += static_cast<char>(payload.size());
    } else {
        // A length byte of 126 says that the real length follows in two bytes, high byte first:
        // 1001 bytes give 126, 0x03, 0xE9. The 64-bit form is not written, so a payload must stay
        // below 65536 bytes.
        out += static_cast<char>(126);
        out += static_cast<char>(payload.size() >> 8);
        out += static_cast<char>(payload.size() & 0xFF);
    }
    return out + std::string(payload);
}

// Reads one client frame off `fd` and unmasks it; false when the connection ends first.
bool read_client_frame(int fd, std::uint8_t& opcode, std::string& payload) {
    // recv may hand over less than was asked for, so this loops until `n` bytes are in; an error
    // or the end of the stream gives false. With `n` at 0 it succeeds without touching the socket,
    // which a frame with an empty payload needs.
    auto take = [fd](std::size_t n, std::string& out) {
        out.resize(n);
        std::size_t got = 0;
        while (got < n) {
            const ssize_t r = ::recv(fd, out.data() + got, n - got, 0);
            if (r <= 0) return false;
            got += static_cast<std::size_t>(r);
        }
        return true;
    };
    std::string head;
    if (!take(2, head)) return false;
    // The FIN bit is dropped here, so the recorded opcode does not tell a fragment from a whole
    // message.
    opcode = static_cast<std::uint8_t>(head[0]) & 0x0F;
    std::size_t size = static_cast<std::uint8_t>(head[1]) & 0x7F;
    EXPECT_TRUE(static_cast<std::uint8_t>(head[1]) & 0x80) << "client frames are masked";
    // A 300-byte message arrives as 126, 0x01, 0x2C, and (1 << 8) | 44 is 300. The casts to
    // uint8_t keep bytes of 0x80 and above from being sign-extended where char is signed.
    if (size == 126) {
        std::string ext;
        if (!take(2, ext)) return false;
        size = (static_cast<std::size_t>(static_cast<std::uint8_t>(ext[0])) << 8) |
               static_cast<std::uint8_t>(ext[1]);
    }
    std::string mask;
    // The four key bytes stand between the length and the payload, so they must be taken first.
    // Masking is an XOR with the repeated key, and the same XOR undoes it.
    if (!take(4, mask) || !take(size, payload)) return false;
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] ^= mask[i % 4];
    return true;
}

// A one-connection server: answers the upgrade with `status` (then `script`, each chunk written
// once its `after` is ready, when it has one), and records every frame the client sends until it
// leaves.
class ScriptedServer {
public:
    // One write to the client. A default-made future is not valid, which the server thread takes
    // as "send at once"; a shared_future keeps the chunk copyable, as the brace lists and the
    // table of refused cases need.
    struct Chunk {
        std::string bytes;
        std::shared_future<void> after{};
    };

    // The socket is bound and listening before the thread starts, so a client may connect as soon
    // as the constructor returns, even if accept has not been reached yet.
    ScriptedServer(std::string status, std::vector<Chunk> script) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener_, 1), 0);
        // The port was left at zero, so bind picked a free one; it is read back here for options()
        // to hand to the client.
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // The thread owns its status and script but writes request_ and received_ through `this`
        // without a lock. They may be read only after a join, which finish() and request() see to.
        thread_ = std::thread([this, status = std::move(status), script = std::move(script)] {
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) return;
            std::string request;
            char c;
            // Reading one byte at a time stops exactly after the blank line, so frames the client
            // sends next stay in the socket for read_client_frame.
            while (request.find("\r\n\r\n") == std::string::npos && ::recv(fd, &c, 1, 0) == 1)
                request += c;
            request_ = request;
            const std::string answer = status + "\r\nUpgrade: websocket\r\n\r\n";
            ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
            for (const Chunk& chunk : script) {
                if (chunk.after.valid()) chunk.after.wait();
                ::send(fd, chunk.bytes.data(), chunk.bytes.size(), MSG_NOSIGNAL);
            }
            // Client frames are read only after the whole script is sent. A pong sent earlier
            // waits in the socket buffer, and the order of sending is kept.
            std::uint8_t opcode = 0;
            std::string payload;
            while (read_client_frame(fd, opcode, payload)) received_.push_back({opcode, payload});
            ::close(fd);
        });
    }

    // The listener is closed after the join because the thread uses it in accept. The join lasts
    // until the client's connection ends; the tests declare the client after the server, so the
    // client is destroyed first.
    ~ScriptedServer() {
        if (thread_.joinable()) thread_.join();
        ::close(listener_);
    }

    ConnectOptions options() const {
        ConnectOptions o;
        o.port = port_;
        o.host = "127.0.0.1:" + std::to_string(port_);
        o.origin = "http://" + o.host;
        // The refused cases are built around this bound: 1001 bytes in one frame, and 600 + 600 in
        // two fragments.
        o.max_message_bytes = 1000;
        o.handshake_limit = test_support::kHangLimit;
        return o;
    }

    // What the client sent, once it has left (joins the server).
    std::vector<std::pair<std::uint8_t, std::string>> finish() {
        // The check lets finish() be called again, as request() does after a test has already
        // collected the frames.
        if (thread_.joinable()) thread_.join();
        return received_;
    }
    std::string request() {
        finish();
        return request_;
    }

private:
    int listener_ = -1;
    std::uint16_t port_ = 0;
    // Started in the constructor's body, when the members declared below it already exist, and
    // joined before any of them is destroyed.
    std::thread thread_;
    std::string request_;
    std::vector<std::pair<std::uint8_t, std::string>> received_;
};

constexpr std::string_view kUpgraded = "HTTP/1.1 101 Switching Protocols";

TEST(WebSocketClient, JoinsFragmentsAroundAPingAndAnswersIt) {
    // A control frame may stand between the fragments of a message. The ping must not be reported
    // as a message or break the joining of "hel" and "lo".
    ScriptedServer server(std::string(kUpgraded), {{frame(0x01, "hel")},
                                                   {frame(0x89, "beat")},
                                                   {frame(0x80, "lo")},
                                                   {frame(0x82, std::string("\x01\x00\xFF", 3))}});
    Client client;
    ASSERT_EQ(client.open(server.options()), "");
    Message text = client.next(test_support::kHangLimit);
    EXPECT_EQ(text.kind, Message::Kind::text);
    EXPECT_EQ(text.payload, "hello");
    Message binary = client.next(test_support::kHangLimit);
    EXPECT_EQ(binary.kind, Message::Kind::binary);
    // The length is given because the payload holds a zero byte, at which a plain literal would
    // end after one character.
    EXPECT_EQ(binary.payload, std::string("\x01\x00\xFF", 3));
    EXPECT_TRUE(client.send_text(std::string(300, 'x')));  // a 16-bit length
    client.end();
    const auto sent = server.finish();
    // Exactly the pong, with the ping's own payload, and the text: end() is expected to add no
    // frame of its own.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], (std::pair<std::uint8_t, std::string>{0xA, "beat"}));
    EXPECT_EQ(sent[1], (std::pair<std::uint8_t, std::string>{0x1, std::string(300, 'x')}));
    const std::string request = server.request();
    EXPECT_NE(request.find("GET /ws HTTP/1.1\r\n"), std::string::npos);
    EXPECT_NE(request.find("Origin: http://127.0.0.1:"), std::string::npos);
    EXPECT_NE(request.find("Sec-WebSocket-Version: 13\r\n"), std::string::npos);
}

TEST(WebSocketClient, AFrameSplitAcrossATimeoutIsReadWhole) {
    // The frame is 15 bytes, two of header and 13 of text. The first chunk holds the header and
    // "spl", so the client has to keep a partly read payload over the timeout.
    const std::string whole = frame(0x81, "split message");
    std::promise<void> timed_out;
    ScriptedServer server(
        std::string(kUpgraded),
        {{whole.substr(0, 5)}, {whole.substr(5), timed_out.get_future().share()}});
    // The server's thread ends on every way out of the test.
    struct Release {
        std::promise<void>& gate;
        // Declared after the server, so it runs before the server's destructor, whose join would
        // wait for ever on the second chunk if the ASSERT on open() left the test early. On the
        // normal path the promise is already set and set_value throws, which is swallowed.
        ~Release() {
            try {
                gate.set_value();
            } catch (const std::future_error&) {}
        }
    } release{timed_out};
    Client client;
    ASSERT_EQ(client.open(server.options()), "");
    EXPECT_EQ(client.next(50ms).kind, Message::Kind::timeout);
    // Released only after the timeout was seen, so the rest of the frame cannot arrive during the
    // 50 ms wait.
    timed_out.set_value();
    Message later = client.next(test_support::kHangLimit);
    EXPECT_EQ(later.kind, Message::Kind::text);
    EXPECT_EQ(later.payload, "split message");
    client.end();
}

TEST(WebSocketClient, TheServersCloseIsAnsweredWithItsCode) {
    // A close payload starts with the code in network order: 0x0FA1 is 4001.
    ScriptedServer server(std::string(kUpgraded), {{frame(0x88, std::string("\x0F\xA1", 2))}});
    Client client;
    ASSERT_EQ(client.open(server.options()), "");
    Message closed = client.next(test_support::kHangLimit);
    EXPECT_EQ(closed.kind, Message::Kind::closed);
    EXPECT_EQ(closed.close_code, 4001);
    EXPECT_FALSE(client.is_open());
    EXPECT_FALSE(client.send_text("late"));
    const auto sent = server.finish();
    // A single frame, the echoed close, also shows that "late" never reached the wire.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], (std::pair<std::uint8_t, std::string>{0x8, std::string("\x0F\xA1", 2)}));
}

struct RefusedCase {
    const char* name;
    std::vector<ScriptedServer::Chunk> script;
};

TEST(WebSocketClient, FramesOutsideTheProtocolOrTheBoundEndTheConnection) {
    // In 0xC1 the bit 0x40 is a reserved one, and 0x83 has opcode 3, which the protocol leaves
    // undefined. Each 600-byte fragment is within the bound by itself, so the client has to count
    // the joined length.
    const std::vector<RefusedCase> cases = {
        {"longer than the bound", {{frame(0x81, std::string(1001, 'a'))}}},
        {"fragments past the bound",
         {{frame(0x01, std::string(600, 'a'))}, {frame(0x80, std::string(600, 'b'))}}},
        {"reserved bits", {{frame(0xC1, "x")}}},
        {"an unknown opcode", {{frame(0x83, "x")}}},
        {"a continuation with no message", {{frame(0x80, "x")}}},
        {"a new message inside a fragmented one", {{frame(0x01, "a")}, {frame(0x81, "b")}}},
    };
    for (const RefusedCase& c : cases) {
        ScriptedServer server(std::string(kUpgraded), c.script);
        Client client;
        ASSERT_EQ(client.open(server.options()), "") << c.name;
        const Message message = client.next(test_support::kHangLimit);
        EXPECT_EQ(message.kind, Message::Kind::closed) << c.name;
        EXPECT_FALSE(client.is_open()) << c.name;
        // The client object is still alive here, so this join returns only if the client dropped
        // its connection when it refused the frame.
        server.finish();
    }
}

TEST(WebSocketClient, ARefusedUpgradeSaysWhy) {
    // With an empty script the server sends the refusal and then waits for the client to leave.
    ScriptedServer server("HTTP/1.1 403 Forbidden", {});
    Client client;
    EXPECT_EQ(client.open(server.options()),
              "the server refused the upgrade: HTTP/1.1 403 Forbidden");
    EXPECT_FALSE(client.is_open());
    server.finish();
}

}  // namespace
}  // namespace tervix::ws::websocket_client_test
