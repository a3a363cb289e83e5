// The local automation API's transport: HTTP/1.1 on 127.0.0.1 with an ephemeral port, POST only,
// one request per connection, the access token in "X-Tervix-Token", JSON {method, params} in and
// {data|error, ok} out. One accept thread, one thread per connection (at most 16) and one
// dispatch thread that runs requests strictly one at a time through the application's handler.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "base/json.h"

namespace tervix::app {

// ---- limits ----

inline constexpr std::uint64_t kApiMaxBody = 8'388'608;  // Content-Length body or sum of chunks
inline constexpr std::uint64_t kApiMaxHead = 16'384;     // request line, headers, chunk framing
inline constexpr std::chrono::milliseconds kApiReadTimeout{5'000};
inline constexpr std::chrono::milliseconds kApiWriteTimeout{5'000};
inline constexpr std::chrono::milliseconds kApiPoll{50};  // every wait in the API polls this often
// Open connections. When all are taken, a new connection takes the place of the oldest one that
// has not yet shown the token, so connections that never authenticate cannot keep a caller with
// the token out; only when every open connection has shown the token is the new one turned away.
// Connections dropped this way whose threads have not yet ended count against a second allowance
// of the same size. A connection dropped or turned away is answered the busy reply before it is
// shut, so a caller under a flood learns to come back rather than seeing the line cut.
inline constexpr std::size_t kApiMaxConnections = 16;
// Connections the kernel completes before the accept thread takes them: room for a flood to be
// taken in and answered busy, where a short queue leaves its connections retrying unanswered.
inline constexpr int kApiListenBacklog = 1024;
// The busy reply: 503 with a "Retry-After" of this many seconds.
inline constexpr std::uint32_t kApiRetryAfterSeconds = 1;
inline constexpr std::string_view kApiBusyText = "the API is busy; try again in a moment";
// A request read whole whose job finds the dispatcher's queue full (or the dispatcher gone).
inline constexpr std::string_view kApiDispatcherBusyText = "API dispatcher is busy";
inline constexpr std::size_t kApiQueueCapacity = 16;
inline constexpr std::size_t kApiReadBuffer = 8'192;
inline constexpr std::string_view kApiTokenHeader = "X-Tervix-Token";

struct ApiLimits {
    std::uint64_t max_body = kApiMaxBody;
    std::uint64_t max_head = kApiMaxHead;
    std::chrono::milliseconds read_timeout = kApiReadTimeout;
    std::chrono::milliseconds write_timeout = kApiWriteTimeout;
    // The server's port: a Host header must be 127.0.0.1 or localhost, with this port when it
    // names one (0: any port, for readers without a server).
    std::uint16_t port = 0;
};

// The refusals of requests a web page could make (a Host that is not this loopback endpoint, as
// after a DNS rebinding, or any Origin header, which browsers send and scripts do not).
inline constexpr std::string_view kApiBadHostText = "requests must be addressed to 127.0.0.1";
inline constexpr std::string_view kApiOriginText = "requests from web pages are not accepted";

// ---- records ----

struct ApiRequest {
    std::string method;      // at least one character
    json::JsonValue params;  // as sent; null when absent
};

// What is written back: a status and the JSON envelope text.
struct ApiReply {
    std::uint16_t status = 200;
    std::string body;
    std::uint32_t retry_after = 0;  // seconds; sent as "Retry-After" when not 0
};

// Shared by every thread of one running API; set once to stop it.
using ApiStopFlag = std::shared_ptr<std::atomic<bool>>;

// The application's handler: runs on the dispatch thread, one call at a time; it must return
// promptly with an error once the stop flag is set.
using ApiResult = std::expected<json::JsonValue, std::string>;
using ApiHandler = std::function<ApiResult(const std::string& method, const json::JsonValue& params,
                                           const ApiStopFlag& stop)>;

// ---- reading and writing (pure, over a byte source) ----

struct ApiIoError {
    bool timeout = false;
    std::string text;
};

// Where request bytes come from: fills `into`, returning the count (0 = end of stream).
using ApiByteSource = std::function<std::expected<std::size_t, ApiIoError>(std::span<char> into)>;

// True when a Host header value names this endpoint: "127.0.0.1" or "localhost" (letter case
// ignored), alone or with ":port" equal to `port` (any port when `port` is 0).
bool api_host_allowed(std::string_view host, std::uint16_t port);

// Reads and checks one request; answers the request, or the error reply to send. `on_token` runs
// as soon as a token header carrying the right token has arrived (before the rest of the head):
// the server no longer counts the connection among those it may drop.
std::variant<ApiRequest, ApiReply> api_read_request(const ApiByteSource& source,
                                                    std::string_view token,
                                                    const ApiLimits& limits = {},
                                                    const std::function<void()>& on_token = {});
// {"error": message, "ok": false} with the status.
ApiReply api_error_reply(std::uint16_t status, std::string_view message);
// 503 {"error": kApiBusyText, "ok": false} with "Retry-After: kApiRetryAfterSeconds".
ApiReply api_busy_reply();
// 200 {"data": value, "ok": true} or 200 {"error": text, "ok": false}.
ApiReply api_result_reply(const ApiResult& result);
// The reason phrase of a status ("Service Unavailable" for any unlisted one).
std::string_view api_reason_phrase(std::uint16_t status);
// The reply's head and body as sent on the wire.
std::string api_reply_bytes(const ApiReply& reply);
// Equal length and bytes, in time independent of where they differ.
bool token_matches(std::string_view given, std::string_view expected);

// 32 lower-case hexadecimal digits from getrandom(); a new value every call.
std::string make_token();
// Twice `bytes` lower-case hexadecimal digits from getrandom().
std::string random_hex_token(std::size_t bytes);

// ---- the server ----

class ApiServer {
public:
    ~ApiServer();  // stops the server
    ApiServer(const ApiServer&) = delete;
    ApiServer& operator=(const ApiServer&) = delete;

    std::uint16_t port() const { return port_; }
    const ApiStopFlag& stop_flag() const { return stop_; }
    // Sets the stop flag, shuts every open connection down and joins the accept thread. Twice is
    // harmless. The dispatch and connection threads end by themselves within about 50 ms (or when
    // the handler call in progress returns).
    void stop();

    struct Shared;  // state shared with the server's threads (transport.cpp)

private:
    friend std::expected<std::unique_ptr<ApiServer>, std::string> api_listen(std::string,
                                                                             ApiHandler);
    ApiServer() = default;
    std::uint16_t port_ = 0;
    ApiStopFlag stop_;
    std::shared_ptr<Shared> shared_;
    std::thread accept_;
};

// Binds 127.0.0.1:0 and starts the accept and dispatch threads; fails with the system's text.
// Every socket of the API is close-on-exec.
std::expected<std::unique_ptr<ApiServer>, std::string> api_listen(std::string token,
                                                                  ApiHandler handler);

}  // namespace tervix::app
