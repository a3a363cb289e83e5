/*
 * Serves a JSON-over-HTTP API on a loopback TCP port, with one POST request per connection. An
 * accept thread registers the connections it admits and gives each a detached thread, which reads
 * and checks the request, queues it as a job and waits on a slot shared with that job. A single
 * dispatch thread takes the jobs in order, runs the handler and fills the slot; the connection's
 * thread then writes the reply and closes. All of them hold one reference-counted state block and
 * poll one stop flag, so they can wind down after the server object is gone.
 */
#include "app/api/transport.h"
#include "base/json_write.h"
#include "base/text.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "app/lib/frame/args.h"

namespace tervix::app {
namespace {

using Clock = std::chrono::steady_clock;

// These texts spell out the byte counts, while the checks use the values in ApiLimits, so a
// changed limit has to be changed here as well.
constexpr std::string_view kBodyTooLarge = "request body exceeds 8388608 bytes";
constexpr std::string_view kHeadTooLarge = "HTTP headers or chunk framing exceed 16384 bytes";

// ---- UTF-8 and text helpers ----

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// Changes A to Z only and leaves other bytes as they are, whatever the locale, which is enough for
// comparing header names and host names.
std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// ---- buffered reading with a line budget ----

// Failure of a read step: the reply to send.
using Step = std::expected<void, ApiReply>;

// Reads lines and counted bytes from one buffer. A single read may bring in the end of the head
// together with the start of the body, so the same reader has to serve both; a second one would
// lose the buffered bytes. The source is held by reference and must outlive the reader.
class RequestReader {
public:
    RequestReader(const ApiByteSource& source, std::uint64_t budget)
        : source_(source), budget_(budget) {}

    // One line ending in CR LF, charged to the budget, returned without its CR LF.
    std::expected<std::string, ApiReply> line() {
        std::string out;
        for (;;) {
            if (pos_ == len_) {
                if (auto filled = fill(); !filled) return std::unexpected(filled.error());
                if (len_ == 0)
                    return std::unexpected(api_error_reply(400, "truncated HTTP request"));
            }
            const char* begin = buffer_.data() + pos_;
            const char* lf = static_cast<const char*>(std::memchr(begin, '\n', len_ - pos_));
            const std::size_t piece = lf ? static_cast<std::size_t>(lf - begin) + 1 : len_ - pos_;
            // The budget is checked before the piece is appended, so a line that never ends cannot
            // grow beyond the budget. The line's CR LF counts too: "Host: a" costs 9 bytes.
            if (piece > budget_) return std::unexpected(api_error_reply(431, kHeadTooLarge));
            budget_ -= piece;
            out.append(begin, piece);
            pos_ += piece;
            if (lf) break;
        }
        // A line ending in a bare LF is refused. The blank line that ends the headers arrives as
        // just CR LF and passes, coming back as an empty string, which callers use as the end
        // mark.
        if (out.size() < 2 || out[out.size() - 2] != '\r') {
            return std::unexpected(api_error_reply(400, "HTTP lines require CRLF"));
        }
        out.resize(out.size() - 2);
        if (!base::is_valid_utf8(out)) {
            return std::unexpected(api_error_reply(400, "invalid HTTP header encoding"));
        }
        return out;
    }

    // Exactly `count` bytes appended to `out` (not charged to the budget).
    Step exact(std::size_t count, std::string& out) {
        while (count > 0) {
            if (pos_ == len_) {
                if (auto filled = fill(); !filled) return std::unexpected(filled.error());
                if (len_ == 0) {
                    return std::unexpected(api_error_reply(
                        400, "cannot read request: unexpected end of request body"));
                }
            }
            const std::size_t take = std::min(count, len_ - pos_);
            out.append(buffer_.data() + pos_, take);
            pos_ += take;
            count -= take;
        }
        return {};
    }

private:
    // Called only when the buffer is used up, since it discards what was there. Success with len_
    // still 0 means the peer closed its side; the callers turn that into their own 400 reply.
    Step fill() {
        pos_ = 0;
        len_ = 0;
        auto got = source_(std::span<char>(buffer_.data(), buffer_.size()));
        if (!got) {
            return std::unexpected(api_error_reply(got.error().timeout ? 408 : 400,
                                                   "cannot read request: " + got.error().text));
        }
        len_ = std::min(*got, buffer_.size());
        return {};
    }

    const ApiByteSource& source_;
    std::uint64_t budget_;
    std::array<char, kApiReadBuffer> buffer_{};
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
};

// Returns none for empty text or a non-digit, and reports a too large number through `overflow`.
// Scanning goes on after an overflow, so a later bad character still gives none. The test runs
// before the multiplication: for 18446744073709551616 the last step has value 1844674407370955161,
// above (UINT64_MAX - 6) / 10 = 1844674407370955160, so the flag is set and value stays put.
std::optional<std::uint64_t> parse_decimal(std::string_view digits, bool& overflow) {
    overflow = false;
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        if (value > (UINT64_MAX - static_cast<std::uint64_t>(c - '0')) / 10) overflow = true;
        if (!overflow) value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes a chunked body into `body`, which must start empty. Chunk sizes are hexadecimal and
// anything after ';' is ignored, so "1a;x=1" announces 26 bytes. Size lines and trailers are
// charged to the same budget as the headers, so a body cut into very many tiny chunks fails with
// 431 even when its data is small.
Step read_chunked(RequestReader& reader, const ApiLimits& limits, std::string& body) {
    for (;;) {
        auto size_line = reader.line();
        if (!size_line) return std::unexpected(size_line.error());
        std::string_view digits(*size_line);
        digits = digits.substr(0, digits.find(';'));
        if (digits.empty()) return std::unexpected(api_error_reply(400, "invalid chunk size"));
        std::uint64_t size = 0;
        bool overflow = false;
        for (char c : digits) {
            const int d = hex_digit(c);
            if (d < 0) return std::unexpected(api_error_reply(400, "invalid chunk size"));
            if (size > (UINT64_MAX >> 4)) overflow = true;
            size = (size << 4) | static_cast<std::uint64_t>(d);
        }
        // Comparing with the room left avoids a sum that could wrap. The subtraction itself cannot
        // wrap, because each earlier chunk passed this test and body never exceeds max_body.
        if (overflow || size > limits.max_body - body.size()) {
            return std::unexpected(api_error_reply(413, kBodyTooLarge));
        }
        if (size == 0) break;
        if (auto data = reader.exact(static_cast<std::size_t>(size), body); !data) return data;
        std::string ending;
        if (auto end = reader.exact(2, ending); !end) return end;
        if (ending != "\r\n") return std::unexpected(api_error_reply(400, "invalid chunk ending"));
    }
    // Trailer lines are checked for a colon and then discarded; they must be read up to the blank
    // line for the request to be complete.
    for (;;) {
        auto trailer = reader.line();
        if (!trailer) return std::unexpected(trailer.error());
        if (trailer->empty()) return {};
        if (trailer->find(':') == std::string::npos) {
            return std::unexpected(api_error_reply(400, "invalid chunk trailer"));
        }
    }
}

}  // namespace

// ---- replies ----

ApiReply api_error_reply(std::uint16_t status, std::string_view message) {
    return {status,
            fmt::format("{{\"error\":{},\"ok\":false}}", json::json_string_literal(message))};
}

ApiReply api_result_reply(const ApiResult& result) {
    // A failed method still gets status 200: the HTTP exchange worked, and the client tells the
    // failure by "ok":false. Other statuses are for requests that never got a result from the
    // handler.
    if (!result) return api_error_reply(200, result.error());
    return {200, fmt::format("{{\"data\":{},\"ok\":true}}", json::to_json_text(*result))};
}

std::string_view api_reason_phrase(std::uint16_t status) {
    struct Reason {
        std::uint16_t status;
        std::string_view phrase;
    };
    static constexpr Reason kReasons[] = {
        {200, "OK"},
        {400, "Bad Request"},
        {403, "Forbidden"},
        {405, "Method Not Allowed"},
        {408, "Request Timeout"},
        {411, "Length Required"},
        {413, "Content Too Large"},
        {417, "Expectation Failed"},
        {431, "Request Header Fields Too Large"},
    };
    for (const auto& reason : kReasons) {
        if (reason.status == status) return reason.phrase;
    }
    // Status 503 is not in the table and gets its phrase here, as would any status added elsewhere
    // without an entry.
    return "Service Unavailable";
}

std::string api_reply_bytes(const ApiReply& reply) {
    const std::string retry =
        reply.retry_after != 0 ? fmt::format("Retry-After: {}\r\n", reply.retry_after) : "";
    // Content-Length is the body's size in bytes, not characters. The optional Retry-After line
    // brings its own CR LF, so an empty string leaves no blank line that would end the head early.
    return fmt::format(
        "HTTP/1.1 {} {}\r\nContent-Type: application/json\r\nContent-Length: {}\r\n"
        "{}Connection: close\r\n\r\n{}",
        reply.status, api_reason_phrase(reply.status), reply.body.size(), retry, reply.body);
}

ApiReply api_busy_reply() {
    ApiReply reply = api_error_reply(503, kApiBusyText);
    reply.retry_after = kApiRetryAfterSeconds;
    return reply;
}

// Differences are gathered in `diff` instead of returning at the first one, so the loop's length
// does not depend on where the texts part. A size mismatch sets diff at the start, so "ab" fails
// against "abc". An empty expected token matches nothing, not even an empty given one.
bool token_matches(std::string_view given, std::string_view expected) {
    // Walk the expected token's full length whatever `given` holds.
    unsigned char diff = given.size() == expected.size() ? 0 : 1;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const char g = i < given.size() ? given[i] : '\0';
        diff |= static_cast<unsigned char>(g ^ expected[i]);
    }
    return diff == 0 && !expected.empty();
}

// ---- request reading ----

bool api_host_allowed(std::string_view host, std::uint16_t port) {
    // Accepts the two loopback names, with or without a port. With port 8080, "localhost" and
    // "LOCALHOST:8080" pass, while "localhost:" and "localhost:80" fail. A `port` of 0 accepts any
    // valid port number. Splitting at the last colon makes "[::1]" fail, as "1]" is not a number.
    std::string_view name = host;
    std::string_view given_port;
    if (const auto colon = host.rfind(':'); colon != std::string_view::npos) {
        name = host.substr(0, colon);
        given_port = host.substr(colon + 1);
        if (given_port.empty()) return false;
        bool overflow = false;
        const auto number = parse_decimal(given_port, overflow);
        if (!number || overflow || *number > 65535) return false;
        if (port != 0 && *number != port) return false;
    }
    const std::string lower = lower_ascii(name);
    return lower == "127.0.0.1" || lower == "localhost";
}

// Returns the parsed request, or the reply to send when it is refused. Lines that cannot be parsed
// are refused as they are met; origin, host and token are judged once the head is complete, and no
// body is read before they pass. `on_token` runs while the headers are still coming in, so the
// caller learns early that the client holds the token.
std::variant<ApiRequest, ApiReply> api_read_request(const ApiByteSource& source,
                                                    std::string_view token, const ApiLimits& limits,
                                                    const std::function<void()>& on_token) {
    RequestReader reader(source, limits.max_head);

    auto request_line = reader.line();
    if (!request_line) return request_line.error();
    {
        std::vector<std::string_view> words;
        std::string_view rest(*request_line);
        while (true) {
            while (!rest.empty() && is_space(rest.front())) rest.remove_prefix(1);
            if (rest.empty()) break;
            std::size_t n = 0;
            while (n < rest.size() && !is_space(rest[n])) ++n;
            words.push_back(rest.substr(0, n));
            rest.remove_prefix(n);
        }
        if (words.size() != 3 || (words[2] != "HTTP/1.0" && words[2] != "HTTP/1.1")) {
            return api_error_reply(400, "invalid HTTP request line");
        }
        if (words[0] != "POST") return api_error_reply(405, "use POST for API requests");
    }

    bool expect = false;
    bool chunked = false;
    bool origin = false;
    bool host_ok = true;
    std::optional<std::string> given_token;
    std::optional<std::uint64_t> content_length;
    for (;;) {
        auto header = reader.line();
        if (!header) return header.error();
        if (header->empty()) break;
        const auto colon = header->find(':');
        if (colon == std::string::npos) return api_error_reply(400, "malformed HTTP header");
        const std::string name = lower_ascii(std::string_view(*header).substr(0, colon));
        const std::string_view value = trim(std::string_view(*header).substr(colon + 1));
        if (name == "expect") {
            expect = true;
        } else if (name == "origin") {
            origin = true;
        } else if (name == "host") {
            // The results are combined, so if Host is repeated, one bad value is enough to refuse
            // the request.
            host_ok = host_ok && api_host_allowed(value, limits.port);
        } else if (name == "transfer-encoding") {
            if (chunked || lower_ascii(value) != "chunked") {
                return api_error_reply(400, "unsupported Transfer-Encoding");
            }
            chunked = true;
        } else if (name == "x-tervix-token") {
            // A second token header is refused even if it repeats the same value, so there is
            // never a choice between two.
            if (given_token) return api_error_reply(403, "bad token");
            given_token = std::string(value);
            // Reported here and not after the body, so that a client with a long upload already
            // counts as authenticated when room is needed for new connections.
            if (on_token && token_matches(*given_token, token)) on_token();
        } else if (name == "content-length") {
            bool overflow = false;
            const auto length = parse_decimal(value, overflow);
            if (content_length || !length) return api_error_reply(400, "invalid Content-Length");
            if (overflow) return api_error_reply(413, kBodyTooLarge);
            content_length = *length;
        }
    }

    if (origin) return api_error_reply(403, kApiOriginText);
    if (!host_ok) return api_error_reply(403, kApiBadHostText);
    if (!given_token || !token_matches(*given_token, token)) {
        return api_error_reply(403, "bad token");
    }
    if (content_length && chunked) {
        return api_error_reply(400, "Content-Length and Transfer-Encoding cannot be combined");
    }
    // This has to come before the reserve below, which would otherwise allocate whatever length
    // the client claims.
    if (content_length && *content_length > limits.max_body) {
        return api_error_reply(413, kBodyTooLarge);
    }
    if (expect) return api_error_reply(417, "Expect is not supported; send the body directly");

    std::string body;
    if (chunked) {
        if (auto read = read_chunked(reader, limits, body); !read) return read.error();
    } else if (content_length) {
        body.reserve(static_cast<std::size_t>(*content_length));
        if (auto read = reader.exact(static_cast<std::size_t>(*content_length), body); !read) {
            return read.error();
        }
    } else {
        return api_error_reply(411, "Content-Length or chunked encoding is required");
    }

    auto envelope = json::parse_json_value(body);
    if (!envelope) return api_error_reply(400, "malformed JSON: " + envelope.error().text());
    const json::JsonValue* method = envelope->find("method");
    const std::string* method_text = method ? method->if_string() : nullptr;
    if (method_text == nullptr || method_text->empty()) {
        return api_error_reply(400, "JSON request needs a nonempty method string");
    }
    ApiRequest request;
    request.method = *method_text;
    // Without "params" the request keeps its default value, and the method is still called.
    if (const json::JsonValue* params = envelope->find("params")) request.params = *params;
    return request;
}

// 16 random bytes give a text of 32 hex digits.
std::string make_token() {
    return random_hex_token(16);
}

std::string random_hex_token(std::size_t count) {
    std::vector<unsigned char> bytes(count);
    std::size_t got = 0;
    // getrandom() may return fewer bytes than asked for or be interrupted by a signal, so the loop
    // goes on from `got` until the buffer is full.
    while (got < bytes.size()) {
        const ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            // getrandom() only fails this way on kernels without it; nothing else is safe to use.
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        got += static_cast<std::size_t>(n);
    }
    std::string token;
    token.reserve(2 * count);
    for (unsigned char b : bytes) token += fmt::format("{:02x}", b);
    return token;
}

// ---- the server ----

namespace {

std::string transport_errno_text(int error) {
    return std::system_category().message(error);
}

// Thread names are limited to 15 bytes on Linux: "tervix-api-accept" is kept as far as it fits.
void name_thread(std::string_view name) {
    char buffer[16] = {};
    // At most 15 bytes are copied, so the last byte of the buffer stays zero and ends the name:
    // "tervix-api-dispatch" becomes "tervix-api-disp".
    std::memcpy(buffer, name.data(), std::min<std::size_t>(name.size(), 15));
    pthread_setname_np(pthread_self(), buffer);
}

}  // namespace

// One queued request and the one-slot channel its connection waits on.
struct ReplySlot {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<ApiReply> reply;
    // Set by ~ApiJob when the job goes away without a reply. Like `reply`, it is read and written
    // with the mutex held.
    bool dropped = false;
};

// Carries a request to the dispatcher together with the duty to wake its connection: either a
// reply is put in the slot or the destructor marks it dropped.
struct ApiJob {
    ApiRequest request;
    std::shared_ptr<ReplySlot> slot;
    ApiJob(ApiRequest r, std::shared_ptr<ReplySlot> s)
        : request(std::move(r)), slot(std::move(s)) {}
    // The declared destructor suppresses the implicit moves, so they are asked for here; this also
    // leaves the job uncopyable. A moved-from job has a null slot and its destructor does nothing.
    // With copies instead, the leftover of each move would mark a live request as dropped.
    ApiJob(ApiJob&&) = default;
    ApiJob& operator=(ApiJob&&) = default;
    ~ApiJob() {
        // A job dropped unanswered tells its connection so.
        if (!slot) return;
        std::lock_guard lock(slot->mutex);
        if (!slot->reply) {
            slot->dropped = true;
            slot->cv.notify_all();
        }
    }
};

// One open connection: a duplicate of its socket (for shutting it down from outside), whether it
// has shown the token, and whether it was dropped to make room.
struct ApiConnection {
    int fd = -1;
    // Shared between the registry entry and the connection's thread: the thread sets it without
    // taking the registry lock, and make_room reads it.
    std::shared_ptr<std::atomic<bool>> authenticated = std::make_shared<std::atomic<bool>>(false);
    bool dropped = false;
};

// State common to the accept, dispatch and connection threads, each of which holds a shared_ptr to
// it. Token, port, handler and the stop pointer are set before the threads start and are read
// without a lock; the registry and the queue each have their own mutex.
struct ApiServer::Shared {
    std::string token;
    std::uint16_t port = 0;
    ApiHandler handler;
    ApiStopFlag stop;
    // Connection registry by id (ids grow with accept order, so the first is the oldest).
    std::mutex registry_mutex;
    std::map<std::uint64_t, ApiConnection> registry;
    std::uint64_t next_connection = 1;
    // Job queue (bounded).
    std::mutex queue_mutex;
    std::condition_variable queue_cv;
    std::deque<ApiJob> queue;

    // Returns false when the queue is full. The refused job is then destroyed, which locks its
    // slot's mutex, so the caller must not hold that mutex here.
    bool try_enqueue(ApiJob job) {
        std::lock_guard lock(queue_mutex);
        if (queue.size() >= kApiQueueCapacity) return false;
        queue.push_back(std::move(job));
        queue_cv.notify_one();
        return true;
    }

    // The busy reply, written once when the server starts: a turned-away connection gets it with
    // one write that never waits (a fresh socket's send buffer takes it whole).
    std::string busy_bytes = api_reply_bytes(api_busy_reply());

    void answer_busy(int fd) const {
        (void)::send(fd, busy_bytes.data(), busy_bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }

    // Shutting down the duplicate acts on the socket itself, so a thread blocked in recv or send
    // on its own descriptor wakes up. Closing is left to that thread.
    void shutdown_registered() {
        std::lock_guard lock(registry_mutex);
        for (const auto& [id, connection] : registry) ::shutdown(connection.fd, SHUT_RDWR);
    }

    // With the registry locked: whether a new connection may be registered, dropping the oldest
    // connection that has not shown the token when every place is taken.
    bool make_room() {
        // Dropped connections stay registered until their threads leave, so they are counted apart
        // from the open ones. Each group is held to kApiMaxConnections, which bounds the registry
        // at twice that number.
        std::size_t open = 0, dropped = 0;
        for (const auto& [id, connection] : registry) (connection.dropped ? dropped : open) += 1;
        if (open < kApiMaxConnections) return true;
        if (dropped >= kApiMaxConnections) return false;
        for (auto& [id, connection] : registry) {
            if (connection.dropped || connection.authenticated->load()) continue;
            answer_busy(connection.fd);
            ::shutdown(connection.fd, SHUT_RDWR);
            // Marking the entry frees its place at once, without waiting for its thread to finish,
            // and keeps it from being picked again.
            connection.dropped = true;
            return true;
        }
        return false;
    }
};

namespace {

using Shared = ApiServer::Shared;

// The only thread that calls the handler, so methods run one at a time and a long one holds up
// those queued behind it. The queue lock is released before the handler runs, so connections can
// go on adding jobs.
void dispatch_loop(std::shared_ptr<Shared> shared) {
    name_thread("tervix-api-dispatch");
    for (;;) {
        std::optional<ApiJob> job;
        {
            std::unique_lock lock(shared->queue_mutex);
            shared->queue_cv.wait_for(
                lock, kApiPoll, [&] { return !shared->queue.empty() || shared->stop->load(); });
            if (shared->stop->load()) break;  // queued jobs drop: their connections answer 503
            if (shared->queue.empty()) continue;
            job.emplace(std::move(shared->queue.front()));
            shared->queue.pop_front();
        }
        ApiResult result = [&]() -> ApiResult {
            try {
                return shared->handler(job->request.method, job->request.params, shared->stop);
            } catch (const std::exception& e) {
                return std::unexpected(std::string(e.what()));
            }
        }();
        auto reply = api_result_reply(result);
        // Declared after `job`, so this lock is released before the job is destroyed. That order
        // matters: ~ApiJob locks the same mutex and would otherwise block on it.
        std::lock_guard lock(job->slot->mutex);
        job->slot->reply = std::move(reply);
        job->slot->cv.notify_all();
    }
    std::lock_guard lock(shared->queue_mutex);
    // Destroying the jobs marks their slots as dropped and wakes the waiting connections.
    shared->queue.clear();
}

// Receives with the socket's 50 ms time-out, checking the stop flag and the deadline each turn.
std::expected<std::size_t, ApiIoError> deadline_read(int fd, const std::atomic<bool>& stop,
                                                     Clock::time_point deadline,
                                                     std::span<char> into) {
    for (;;) {
        if (stop.load()) return std::unexpected(ApiIoError{false, "API stopped"});
        if (Clock::now() >= deadline) {
            return std::unexpected(ApiIoError{true, "request read deadline exceeded"});
        }
        const ssize_t n = ::recv(fd, into.data(), into.size(), 0);
        // 0 means the peer has finished sending. It is passed on as a success, and the callers
        // decide whether the request was cut short or the drain is done.
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
        return std::unexpected(ApiIoError{false, transport_errno_text(errno)});
    }
}

// Sends the whole reply unless the stop flag is set or the deadline passes.
bool write_reply(int fd, const ApiReply& reply, const std::atomic<bool>& stop,
                 std::chrono::milliseconds timeout) {
    const std::string bytes = api_reply_bytes(reply);
    const auto deadline = Clock::now() + timeout;
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        if (stop.load() || Clock::now() >= deadline) return false;
        // send() may take only part of the bytes, so the rest is offered again. MSG_NOSIGNAL turns
        // a closed peer into an error return instead of a SIGPIPE, which by default would end the
        // process.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n == 0) {
            return false;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            return false;
        }
    }
    return true;
}

// The registry still holds a duplicate of a served socket, so close() alone would not end the
// connection; the shutdown does.
void close_both(int fd) {
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

// Lingering close after an error reply: lets a client still sending its body read the reply.
void drain_and_close(int fd, const std::atomic<bool>& stop) {
    ::shutdown(fd, SHUT_WR);
    // Bounds the wait, so a client that keeps sending cannot hold the thread longer than about
    // half a second.
    const auto deadline = Clock::now() + std::chrono::milliseconds(500);
    std::array<char, 4096> sink{};
    for (;;) {
        auto got = deadline_read(fd, stop, deadline, sink);
        if (!got || *got == 0) break;
    }
    close_both(fd);
}

void serve_connection(std::shared_ptr<Shared> shared, int fd, std::uint64_t id,
                      Clock::time_point accepted,
                      std::shared_ptr<std::atomic<bool>> authenticated) {
    name_thread("tervix-api-client");
    struct RegistryGuard {
        Shared& shared;
        std::uint64_t id;
        // Closes the duplicate and removes the entry under one lock. Other threads use registered
        // descriptors only with that lock held, so none of them can shut down a number already
        // closed and given to another file.
        ~RegistryGuard() {
            std::lock_guard lock(shared.registry_mutex);
            if (auto it = shared.registry.find(id); it != shared.registry.end()) {
                ::close(it->second.fd);
                shared.registry.erase(it);
            }
        }
    } guard{*shared, id};

    // Milliseconds to microseconds: 50 ms gives 50,000. The microsecond field must stay below
    // 1,000,000, so this form only works for a poll interval under one second.
    timeval poll{0, static_cast<suseconds_t>(kApiPoll.count() * 1000)};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &poll, sizeof poll);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &poll, sizeof poll);

    ApiLimits limits;
    limits.port = shared->port;
    const auto& stop = *shared->stop;
    // Counted from the accept and covering the whole request, so sending a byte now and then does
    // not extend it.
    const auto deadline = accepted + limits.read_timeout;
    ApiByteSource source = [&](std::span<char> into) {
        return deadline_read(fd, stop, deadline, into);
    };
    auto read =
        api_read_request(source, shared->token, limits, [&] { authenticated->store(true); });

    ApiReply reply;
    const bool read_ok = std::holds_alternative<ApiRequest>(read);
    if (!read_ok) {
        reply = std::get<ApiReply>(std::move(read));
    } else if (stop.load()) {
        reply = api_error_reply(503, "API stopped");
    } else {
        auto slot = std::make_shared<ReplySlot>();
        if (!shared->try_enqueue(ApiJob(std::get<ApiRequest>(std::move(read)), slot))) {
            reply = api_error_reply(503, kApiDispatcherBusyText);
        } else {
            std::unique_lock lock(slot->mutex);
            for (;;) {
                // Checked on each turn, because a job queued just after the dispatcher emptied the
                // queue would have no one left to answer it or drop it.
                if (stop.load()) {
                    reply = api_error_reply(503, "API stopped");
                    break;
                }
                slot->cv.wait_for(lock, kApiPoll, [&] { return slot->reply || slot->dropped; });
                if (slot->reply) {
                    reply = std::move(*slot->reply);
                    break;
                }
                if (slot->dropped) {
                    reply = api_error_reply(503, "API dispatcher stopped");
                    break;
                }
            }
        }
    }
    const bool written = write_reply(fd, reply, stop, limits.write_timeout);
    // A request that was read to its end has had its body taken in. One refused early, such as a
    // 403 after the headers, may have body bytes still unread, and closing over those can make TCP
    // send a reset that costs the client the reply.
    if (read_ok || !written) {
        close_both(fd);
    } else {
        drain_and_close(fd, stop);
    }
}

void accept_loop(std::shared_ptr<Shared> shared, int listener) {
    name_thread("tervix-api-accept");
    while (!shared->stop->load()) {
        // Woken by a connection at once, else every poll interval to look at the stop flag.
        pollfd waiting{listener, POLLIN, 0};
        if (::poll(&waiting, 1, static_cast<int>(kApiPoll.count())) <= 0) continue;
        // On Linux the new socket does not inherit the listener's non-blocking mode, so its reads
        // and writes block and the time-outs set by its thread pace them.
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ||
                errno == ECONNABORTED) {
                continue;
            }
            // Out of descriptors or buffers: the listener stays, and the next connection is
            // served once there is room.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM ||
                errno == EPROTO || errno == EPERM) {
                // The pending connection keeps the listener readable, so poll() would return at
                // once; the pause keeps the loop from spinning.
                std::this_thread::sleep_for(kApiPoll);
                continue;
            }
            break;
        }
        const auto accepted = Clock::now();
        // The head and the body of an answer are separate writes: the second must not wait for
        // the client's delayed acknowledgement of the first.
        const int no_delay = 1;
        (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &no_delay, sizeof no_delay);
        std::uint64_t id = 0;
        ApiConnection connection;
        {
            std::lock_guard lock(shared->registry_mutex);
            // The stop flag is looked at under the registry lock. stop() sets it before taking
            // that lock, so a connection is either registered in time to be shut down there or
            // refused here.
            if (shared->stop->load() || !shared->make_room()) {
                shared->answer_busy(fd);
                close_both(fd);
                continue;
            }
            // The thread owns `fd` and closes it when it likes; the registry needs a descriptor of
            // its own that stays valid until the entry is removed.
            connection.fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
            if (connection.fd < 0) {
                ::close(fd);
                continue;
            }
            id = shared->next_connection++;
            shared->registry.emplace(id, connection);
        }
        try {
            std::thread(serve_connection, shared, fd, id, accepted, connection.authenticated)
                .detach();
        } catch (const std::system_error&) {
            // No thread means no RegistryGuard, so both descriptors and the entry are cleaned up
            // here.
            std::lock_guard lock(shared->registry_mutex);
            ::close(shared->registry[id].fd);
            shared->registry.erase(id);
            ::close(fd);
        }
    }
    ::close(listener);
}

}  // namespace

std::expected<std::unique_ptr<ApiServer>, std::string> api_listen(std::string token,
                                                                  ApiHandler handler) {
    // Non-blocking, because a connection announced by poll() may be gone before accept4(), which
    // would then block and miss the stop flag.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener < 0) return std::unexpected(transport_errno_text(errno));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Port 0 lets the kernel choose a free port; getsockname() below reads back which one it was.
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, kApiListenBacklog) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // Saved first, since close() may change errno.
        const int error = errno;
        ::close(listener);
        return std::unexpected(transport_errno_text(error));
    }

    auto server = std::unique_ptr<ApiServer>(new ApiServer());
    server->port_ = ntohs(address.sin_port);
    server->stop_ = std::make_shared<std::atomic<bool>>(false);
    server->shared_ = std::make_shared<Shared>();
    server->shared_->token = std::move(token);
    server->shared_->port = server->port_;
    server->shared_->handler = std::move(handler);
    server->shared_->stop = server->stop_;
    try {
        std::thread(dispatch_loop, server->shared_).detach();
        // From here on the accept thread owns the listener and closes it when its loop ends.
        server->accept_ = std::thread(accept_loop, server->shared_, listener);
    } catch (const std::system_error& e) {
        // The dispatch thread may already be running if only the second start failed; the flag
        // makes it leave, and it holds its own reference to the shared state.
        server->stop_->store(true);
        ::close(listener);
        return std::unexpected(std::string(e.what()));
    }
    return server;
}

// Sets the flag first, so that woken threads see it, then shuts down the connections and joins the
// accept thread. The second pass runs when no further connection can be registered. Dispatch and
// connection threads are not waited for, so a handler already running may go on after this
// returns, and what it uses must still exist. Calling it again is harmless, as the accept thread
// is no longer joinable.
void ApiServer::stop() {
    if (!stop_) return;
    stop_->store(true);
    shared_->shutdown_registered();
    if (accept_.joinable()) accept_.join();
    shared_->shutdown_registered();
}

ApiServer::~ApiServer() {
    stop();
}

}  // namespace tervix::app
