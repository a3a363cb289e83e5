#pragma once
// Plain TCP on 127.0.0.1 for tests of the program's HTTP servers: raw bytes out, raw bytes back,
// so malformed and partial requests can be sent as they are.

#include <cstdint>
#include <string>
#include <string_view>

namespace tervix::test_support {

// A connection to 127.0.0.1:port whose reads give up after 10 s of silence; -1 when nothing
// accepts it. The caller closes the descriptor.
int connect_loopback(std::uint16_t port);

// Everything the peer sends until it closes the connection (or falls silent for 10 s).
std::string read_all(int fd);

struct HttpReply {
    int status = 0;    // from the "HTTP/1.1 " status line; 0 without one (refused included)
    std::string body;  // what follows the blank line after the head
    std::string raw;   // the whole reply
};

// Sends `bytes` on a fresh connection and reads the reply until the server closes it. Sending
// stops where the server stops taking bytes (it may answer before a body is through).
HttpReply http_exchange(std::uint16_t port, std::string_view bytes);

// The server ends of this process's connections on 127.0.0.1:port (sockets bound to the port
// with a peer, each once however many descriptors hold it), each as whether it sends without
// waiting (TCP_NODELAY), and the bytes they hold that the server has not read yet. Waits (up to
// kHangLimit) for at least `expected` of them to appear (a server accepts on its own thread).
struct ServerSocketModes {
    int sockets = 0;
    int without_no_delay = 0;
    int unread_bytes = 0;
};
ServerSocketModes server_socket_modes(std::uint16_t port, int expected = 1);

}  // namespace tervix::test_support
