#include "support/loopback_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "support/wait.h"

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
    // Ten seconds and no microseconds. The limit is for receives, so a server that keeps the
    // connection open ends a read instead of hanging the test.
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return fd;
}

std::string read_all(int fd) {
    std::string raw;
    char buffer[4096];
    // recv gives 0 when the peer closes and -1 on timeout or error; both end the loop and keep
    // what has arrived.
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
        // send may take part of the bytes, hence the loop. MSG_NOSIGNAL makes a closed peer an
        // error here instead of a SIGPIPE that would kill the test program.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        // Leaves the loop but still reads, since a reply may already be waiting.
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    reply.raw = read_all(fd);
    ::close(fd);
    // The prefix is nine characters long, so the code sits at 9 to 11: `HTTP/1.1 404 Not Found`
    // gives 404.
    if (reply.raw.rfind("HTTP/1.1 ", 0) == 0) reply.status = std::stoi(reply.raw.substr(9, 3));
    // The first blank line ends the head. The body is kept as sent, so a chunked one still has its
    // chunk sizes.
    if (auto split = reply.raw.find("\r\n\r\n"); split != std::string::npos) {
        reply.body = reply.raw.substr(split + 4);
    }
    return reply;
}

namespace {

ServerSocketModes scan_server_sockets(std::uint16_t port) {
    ServerSocketModes modes;
    std::set<std::string> seen;  // "socket:[inode]": a connection held under two descriptors once
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const int fd = std::stoi(name);
        std::error_code link_error;
        const std::string target = std::filesystem::read_symlink(it->path(), link_error).string();
        // The link can be gone if another thread closed the descriptor after it was listed.
        if (link_error || seen.contains(target)) continue;
        sockaddr_in local{};
        sockaddr_in peer{};
        socklen_t length = sizeof local;
        // Fails for descriptors that are not sockets. The local port tells the two ends apart: a
        // client's end has the server's port as its peer, not as its own.
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 ||
            local.sin_family != AF_INET || ntohs(local.sin_port) != port) {
            continue;
        }
        length = sizeof peer;
        // The listening socket has the same local port but no peer, so it drops out here.
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) continue;
        int no_delay = 0;
        length = sizeof no_delay;
        if (::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &no_delay, &length) != 0) continue;
        seen.insert(target);
        modes.sockets += 1;
        if (no_delay == 0) modes.without_no_delay += 1;
        int waiting = 0;
        // FIONREAD gives the bytes waiting in this socket's receive buffer, added up over the
        // connections.
        if (::ioctl(fd, FIONREAD, &waiting) == 0) modes.unread_bytes += waiting;
    }
    return modes;
}

}  // namespace

ServerSocketModes server_socket_modes(std::uint16_t port, int expected) {
    ServerSocketModes modes;
    (void)wait_until(
        [&] {
            // Each scan replaces the last, so counts do not add up across tries. If the wait runs
            // out, the caller gets the latest scan and must check `sockets` itself.
            modes = scan_server_sockets(port);
            return modes.sockets >= expected;
        },
        kHangLimit, std::chrono::milliseconds(10));
    return modes;
}

}  // namespace tervix::test_support
