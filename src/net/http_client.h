// The program's one HTTP client: every request to the network goes through here, with the same
// safety rules. TLS peers are always verified for https (there is no switch to turn that off);
// redirects are followed only to https; a request connects within its connect limit, is aborted
// when it moves less than 1 KiB/s for 30 s and when it passes its overall limit, and a body is
// never read past its byte cap. Proxies from the environment (http_proxy, https_proxy, no_proxy,
// ALL_PROXY) are honoured only where the request allows it.
//
// Test builds also trust the certificate authority in the file TERVIX_TEST_CA_FILE names, in
// addition to the system store.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tervix::net {

inline constexpr const char* kTestCaFileVariable = "TERVIX_TEST_CA_FILE";

inline constexpr std::uint64_t kListBodyCap = 10u << 20;       // release and model lists
inline constexpr std::uint64_t kAssistantBodyCap = 16u << 20;  // model-server answers
inline constexpr std::uint64_t kUnannouncedDownloadCap = 4ull << 30;
inline constexpr std::chrono::seconds kConnectLimit{10};
inline constexpr long kLowSpeedBytes = 1024;  // per second ...
inline constexpr std::chrono::seconds kLowSpeedWindow{30};  // ... for this long aborts

enum class Schemes { Https, HttpOrHttps, Http };

// Decides whether a connection to a resolved peer may be opened (false refuses it).
using PeerCheck = std::function<bool(const sockaddr* address, socklen_t length)>;

struct HttpRequest {
    std::string url;
    std::string method = "GET";  // "GET" or "POST"
    std::string body;            // sent with POST
    std::vector<std::string> headers;  // "Name: value"
    Schemes schemes = Schemes::Https;
    bool follow_redirects = true;   // to https only, at most five
    bool use_proxy = true;          // false: no proxy, whatever the environment says
    std::chrono::milliseconds connect_limit = kConnectLimit;
    std::chrono::milliseconds overall_limit{0};  // 0: none beyond the low-speed abort
    std::chrono::seconds low_speed_window = kLowSpeedWindow;
    std::uint64_t body_cap = kListBodyCap;
    // An answer with status 400 or more fails the request (the body is not read).
    bool fail_on_error_status = false;
    // "host:port:address[,address]" pins of the resolver (libcurl's resolve list).
    std::vector<std::string> pinned_names;
    PeerCheck peer_check;  // none: every resolved peer may be connected to
};

struct HttpFailure {
    std::string text;        // the client's description
    bool timed_out = false;  // connect, low-speed or overall limit
    bool too_large = false;  // the body passed its cap
    bool refused_peer = false;
    std::uint64_t received = 0;  // body bytes handed on before the failure
};

template <class T>
using HttpResult = std::expected<T, HttpFailure>;

// Receives the body in order, in chunks of at most 64 KiB; false stops the transfer (the request
// then fails with the text "stopped by the receiver").
using BodySink = std::function<bool(std::string_view chunk)>;

// Sends the request and streams the body of the answer to `sink`; gives the status.
HttpResult<long> http_stream(const HttpRequest& request, const BodySink& sink);

struct HttpAnswer {
    long status = 0;
    std::string body;
};
// Sends the request and gives the status and the whole body (at most the request's cap).
HttpResult<HttpAnswer> http_fetch(const HttpRequest& request);

// A GET of a small published list (the release list, the models list): https only, 10 s in all,
// the list's byte cap, proxies from the environment.
HttpRequest list_request(std::string url);

// The body as UTF-8 text: "the answer is not UTF-8 text" otherwise.
std::expected<std::string_view, std::string> utf8_body(const HttpAnswer& answer);

}  // namespace tervix::net
