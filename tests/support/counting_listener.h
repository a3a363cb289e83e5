#pragma once
// A TCP listener that only counts: it accepts every connection on its own thread, counts it and
// closes it at once. Stands in for a proxy or a server that must see nothing.

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace tervix::test_support {

class CountingListener {
public:
    // Listens on a free port of `address` (an IPv4 literal). Throws std::runtime_error when it
    // cannot.
    explicit CountingListener(const std::string& address = "127.0.0.1");
    ~CountingListener();
    CountingListener(const CountingListener&) = delete;
    CountingListener& operator=(const CountingListener&) = delete;

    std::uint16_t port() const { return port_; }
    int connections() const { return count_.load(); }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<int> count_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace tervix::test_support
