#include "support/loopback_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace tervix::test_support {

int connect_loopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return fd;
}

std::string read_all(int fd) {
    std::string raw;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
        raw.append(buffer, static_cast<std::size_t>(n));
    }
    return raw;
}

HttpReply http_exchange(std::uint16_t port, std::string_view bytes) {
    HttpReply reply;
    const int fd = connect_loopback(port);
    if (fd < 0) return reply;
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    reply.raw = read_all(fd);
    ::close(fd);
    if (reply.raw.rfind("HTTP/1.1 ", 0) == 0) reply.status = std::stoi(reply.raw.substr(9, 3));
    if (auto split = reply.raw.find("\r\n\r\n"); split != std::string::npos) {
        reply.body = reply.raw.substr(split + 4);
    }
    return reply;
}

}  // namespace tervix::test_support
