// The page server's message path on a real loopback socket, fed raw WebSocket frame bytes or page
// messages, before and after the hello. The first byte chooses:
//   bit 0: the token is presented first (a hello frame), so the rest meets the path of a page;
//   bit 1: the rest is page messages, each a two-byte big-endian length and its text, sent as
//          text frames; otherwise the rest is sent as it is, as raw frame bytes.
// The server must answer or close, never crash; every input also goes straight through the page
// message reader.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "app/shell/protocol.h"
#include "app/shell/server.h"

namespace {

using namespace tervix::shell;

struct Server {
    PageToken token;
    std::unique_ptr<PageServer> server;
};

Server& server() {
    static Server* s = [] {
        auto* made = new Server();
        made->token = *make_page_token();
        PageServerConfig config;
        config.token = made->token;
        config.on_invoke = [](InvokeRequest request, InvokeReply reply) {
            if (request.command == "bytes") {
                reply(InvokeAnswer::ok_binary({1, 2, 3}));
            } else if (request.command == "fail") {
                reply(InvokeAnswer::fail(request.args_json));
            } else {
                reply(InvokeAnswer::ok_json(request.args_json));
            }
        };
        config.on_window_op = [](const std::string&, const std::string& op, const std::string&,
                                 InvokeReply reply) {
            reply(InvokeAnswer::ok_json("\"" + op + "\""));
        };
        config.on_dialog_answer = [](std::uint32_t, std::vector<std::string>) {};
        auto started = PageServer::start(std::move(config));
        if (!started) std::abort();
        made->server = std::move(*started);
        return made;
    }();
    return *s;
}

// A client frame: FIN, the opcode, the mask bit with a zero key (so the payload goes as it is).
std::string frame(std::uint8_t opcode, std::string_view payload) {
    std::string out;
    out.push_back(static_cast<char>(0x80 | opcode));
    const std::size_t n = payload.size();
    if (n < 126) {
        out.push_back(static_cast<char>(0x80 | n));
    } else if (n < 65536) {
        out.push_back(static_cast<char>(0x80 | 126));
        out.push_back(static_cast<char>(n >> 8));
        out.push_back(static_cast<char>(n & 0xff));
    } else {
        out.push_back(static_cast<char>(0x80 | 127));
        for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>(n >> shift));
    }
    out.append(4, '\0');
    out.append(payload);
    return out;
}

bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Reads until the server closes the connection (or a second of silence).
void drain(int fd) {
    char sink[4096];
    while (::recv(fd, sink, sizeof sink, 0) > 0) {}
}

void exchange(std::uint8_t mode, std::string_view rest) {
    Server& s = server();
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    timeval timeout{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(s.server->port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return;
    }
    const std::string host = "127.0.0.1:" + std::to_string(s.server->port());
    std::string bytes = "GET /ws HTTP/1.1\r\nHost: " + host + "\r\nOrigin: http://" + host +
                        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                        "Sec-WebSocket-Version: 13\r\n\r\n";
    static std::atomic<std::uint32_t> next_label{0};
    if (mode & 1) {
        bytes += frame(1, R"({"t":"hello","token":")" + token_hex(s.token) + R"(","label":"f)" +
                              std::to_string(next_label++) + "\"}");
    }
    if (mode & 2) {
        while (rest.size() >= 2) {
            const std::size_t n =
                (static_cast<std::uint8_t>(rest[0]) << 8) | static_cast<std::uint8_t>(rest[1]);
            rest.remove_prefix(2);
            const std::string_view message = rest.substr(0, n);
            rest.remove_prefix(message.size());
            bytes += frame(1, message);
        }
    } else {
        bytes += rest;
    }
    if (send_all(fd, bytes)) ::shutdown(fd, SHUT_WR);
    drain(fd);
    ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    if (auto message = parse_page_message(rest); !message) {
        if (message.error().text.empty()) std::abort();
    }
    exchange(data[0], rest);
    return 0;
}
