// The LAN share against python3's http.server on loopback: 200 sequential GETs of one 2 MB WebP
// file from each, the same file, one connection per request, five rounds taken in turn; the
// medians of the rounds' wall times and their ratio are printed.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/serve/server.h"
#include "bench/smoke.h"
#include "bench/timing.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A smoke run's are 5 GETs of a 64 KB file.
const int kRequests = tervix::bench::full_or_smoke(200, 5);
const int kRounds = tervix::bench::rounds(5);
const std::size_t kFileBytes = tervix::bench::full_or_smoke<std::size_t>(2'000'000, 64'000);

// One GET on a fresh connection; the bytes received (0 when it failed).
std::size_t get_once(std::uint16_t port, const std::string& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::size_t got = 0;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
            static_cast<ssize_t>(request.size())) {
        static thread_local std::vector<char> buffer(1 << 20);
        for (;;) {
            const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
    }
    ::close(fd);
    return got;
}

double round_ms(std::uint16_t port, const std::string& path) {
    const std::string request =
        "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kRequests; ++i) {
        if (get_once(port, request) < kFileBytes) {
            std::fprintf(stderr, "short answer from port %u\n", port);
            std::exit(1);
        }
    }
    return tervix::bench::ms_since(start);
}

std::uint16_t free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

}  // namespace

int main() {
    using namespace tervix::app::serve;
    const fs::path dir =
        fs::temp_directory_path() / ("tervix-share-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    {
        std::string bytes(kFileBytes, '\0');
        std::mt19937 random(7);
        for (char& c : bytes) c = static_cast<char>(random());
        std::FILE* out = std::fopen((dir / "k1.webp").c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), out);
        std::fclose(out);
    }
    auto share = start_share_server("bench", {{"k1", "k1.jpg", 0}}, dir, "127.0.0.1:0",
                                    std::string(64, 'a'), false);
    if (!share) {
        std::fprintf(stderr, "share: %s\n", share.error().c_str());
        return 1;
    }
    const auto share_port =
        static_cast<std::uint16_t>(std::stoi(share->url.substr(share->url.rfind(':') + 1)));

    const std::uint16_t python_port = free_port();
    const std::string port_text = std::to_string(python_port);
    const std::string dir_text = dir.string();
    const char* argv[] = {"python3", "-m",        "http.server", port_text.c_str(),
                          "--bind",  "127.0.0.1", "--directory", dir_text.c_str(),
                          nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t python = 0;
    const int spawned =
        ::posix_spawnp(&python, "python3", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        std::fprintf(stderr, "python3 could not be started\n");
        return 1;
    }
    const std::string probe = "GET /k1.webp HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
    for (int i = 0; i < 100 && get_once(python_port, probe) < kFileBytes; ++i) {
        std::this_thread::sleep_for(100ms);
    }

    const std::string share_path = "/t/" + std::string(64, 'a') + "/img/k1.webp";
    round_ms(share_port, share_path);  // warm both: page cache, first connections
    round_ms(python_port, "/k1.webp");
    std::vector<double> ours, theirs;
    for (int r = 0; r < kRounds; ++r) {
        ours.push_back(round_ms(share_port, share_path));
        theirs.push_back(round_ms(python_port, "/k1.webp"));
    }
    ::kill(python, SIGTERM);
    ::waitpid(python, nullptr, 0);
    stop_share_server();
    fs::remove_all(dir);

    const double a = tervix::bench::median(ours);
    const double b = tervix::bench::median(theirs);
    std::printf("%d sequential GETs of a %zu-byte file, median of %d rounds\n", kRequests,
                kFileBytes, kRounds);
    std::printf("  share          %8.1f ms\n", a);
    std::printf("  python3 http   %8.1f ms\n", b);
    std::printf("  ratio share/python %.3f (bar: at most 1.2)\n", a / b);
    return 0;
}
