#include "app/serve/share_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace tervix::app::serve::testing {

using Clock = std::chrono::steady_clock;

int connect_from(std::string_view source, std::string_view host, std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, std::string(source).c_str(), &local.sin_addr);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    ::inet_pton(AF_INET, std::string(host).c_str(), &remote.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

Exchange read_until_closed(int fd, std::chrono::milliseconds wait) {
    Exchange result;
    const auto start = Clock::now();
    const auto deadline = start + wait;
    char buffer[65536];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            result.closed = true;
            break;
        }
        result.reply.append(buffer, static_cast<std::size_t>(n));
    }
    result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    return result;
}

Exchange exchange(std::string_view host, std::uint16_t port, std::string_view request,
                  std::string_view source, std::chrono::milliseconds wait) {
    const auto start = Clock::now();
    const int fd = connect_from(source, host, port);
    if (fd < 0) return {};
    std::size_t sent = 0;
    while (sent < request.size()) {
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    Exchange result = read_until_closed(fd, wait);
    ::close(fd);
    result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    return result;
}

int status_of(std::string_view reply) {
    if (!reply.starts_with("HTTP/1.1 ") || reply.size() < 12) return 0;
    return std::stoi(std::string(reply.substr(9, 3)));
}

std::string body_of(std::string_view reply) {
    const std::size_t at = reply.find("\r\n\r\n");
    return at == std::string_view::npos ? std::string() : std::string(reply.substr(at + 4));
}

std::string header_of(std::string_view reply, std::string_view name) {
    const std::string key = "\r\n" + std::string(name) + ": ";
    const std::size_t end_of_head = reply.find("\r\n\r\n");
    const std::size_t at = reply.find(key);
    if (at == std::string_view::npos || at > end_of_head) return "";
    const std::size_t from = at + key.size();
    return std::string(reply.substr(from, reply.find("\r\n", from) - from));
}

}  // namespace tervix::app::serve::testing
