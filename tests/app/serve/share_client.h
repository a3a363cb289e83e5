#pragma once
// Raw TCP clients of the share for its tests: connections from a chosen loopback address (so one
// machine plays many peers), bytes out as they are, the reply back until the server closes.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "support/wait.h"

namespace tervix::app::serve::testing {

// A connection from `source` (any 127.x.y.z address) to host:port; -1 when refused.
int connect_from(std::string_view source, std::string_view host, std::uint16_t port);

struct Exchange {
    std::string reply;    // everything received until the server closed (or `wait` passed)
    bool closed = false;  // the server ended the connection within `wait`
    std::chrono::milliseconds elapsed{0};  // from the connect to the end
};

// Sends `request` then reads until the server closes or `wait` passes.
Exchange exchange(std::string_view host, std::uint16_t port, std::string_view request,
                  std::string_view source = "127.0.0.1",
                  std::chrono::milliseconds wait = test_support::kHangLimit);
// Reads what `fd` receives until the peer closes or `wait` passes.
Exchange read_until_closed(int fd, std::chrono::milliseconds wait);

// The status of an HTTP reply's first line (0 without one), its body, one header's value.
int status_of(std::string_view reply);
std::string body_of(std::string_view reply);
std::string header_of(std::string_view reply, std::string_view name);

}  // namespace tervix::app::serve::testing
