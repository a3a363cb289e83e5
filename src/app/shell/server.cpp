#include "app/shell/server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <map>
#include <system_error>
#include <variant>

#include <fmt/core.h>

#include "app/shell/patience.h"
#include "app/shell/protocol.h"
#include "app/shell/wire.h"
#include "base/text.h"

// One thread runs every socket with poll(): the listener, a wake-up eventfd for work posted from
// other threads, and each connection, which reads HTTP requests until it upgrades to the page's
// WebSocket. Nothing here blocks: reads and writes are non-blocking, and a connection's unsent
// bytes wait in its queue for the socket to take them.

namespace tervix::shell {

namespace {

using Clock = std::chrono::steady_clock;

// Request header block limit; pages only ever GET.
constexpr std::size_t kHeaderLimit = 16 * 1024;
constexpr std::uint64_t kBodyLimit = 16 * 1024;
// A page must present the token this soon after the upgrade (stretched by TERVIX_TEST_PATIENCE).
constexpr auto kHelloDeadline = std::chrono::seconds(10);
// Idle HTTP keep-alive connections are closed after this.
constexpr auto kHttpIdle = std::chrono::seconds(60);
// The WebSocket is pinged after half of this idle time and dropped when nothing comes back.
constexpr auto kSocketIdle = std::chrono::seconds(60);
// How long the server waits for the page's answer to its close frame.
constexpr auto kCloseHandshake = std::chrono::seconds(30);
// A pause in accepting when the process is out of descriptors or memory.
constexpr auto kAcceptBackoff = std::chrono::milliseconds(50);
constexpr std::string_view kSocketPath = "/ws";
// Bytes read from a socket at a time.
constexpr std::size_t kReadChunk = 64 * 1024;
// A connection's read buffer larger than this once emptied is given back.
constexpr std::size_t kKeptReadBuffer = 1u << 20;

}  // namespace

// Bytes waiting to be written: a head (HTTP head or frame head) and a body that is either owned
// or one of the server's decoded assets.
struct Outgoing {
    std::string head;
    std::string text;
    std::vector<std::uint8_t> bytes;
    const std::string* shared = nullptr;
    std::size_t sent = 0;

    std::string_view body() const {
        if (shared != nullptr) return *shared;
        if (!bytes.empty()) return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
        return text;
    }
    std::size_t size() const { return head.size() + body().size(); }
};

namespace {

Outgoing text_frame(std::string text) {
    Outgoing out;
    out.head = wire::frame_head(wire::kText, text.size());
    out.text = std::move(text);
    return out;
}

Outgoing binary_frame(std::vector<std::uint8_t> bytes) {
    Outgoing out;
    out.head = wire::frame_head(wire::kBinary, bytes.size());
    out.bytes = std::move(bytes);
    return out;
}

Outgoing control_frame(std::uint8_t opcode, std::string payload) {
    Outgoing out;
    out.head = wire::frame_head(opcode, payload.size());
    out.text = std::move(payload);
    return out;
}

}  // namespace

struct PageConnection {
    enum class Phase { http, socket };

    std::uint64_t id = 0;
    int fd = -1;
    std::uint32_t peer = 0;         // the peer's IPv4 address (host order)
    Clock::time_point last_active;  // the last byte read from or written to the socket
    Phase phase = Phase::http;
    bool ended = false;
    bool read_closed = false;  // the peer sent its last byte; what is queued still goes
    std::string in;            // bytes read and not yet taken
    std::deque<Outgoing> out;
    bool end_after_flush = false;  // the last answer is queued: end once it has left
    Clock::time_point deadline;    // HTTP idle limit, or the hello's deadline before the token

    // The page socket.
    bool ready = false;
    std::string label;
    bool closing = false;     // no more messages: the close frame is queued or sent
    bool close_sent = false;  // the close frame has been queued
    Clock::time_point close_deadline;
    Clock::time_point last_heard;
    bool pinged = false;
    std::uint64_t max_message = kMaxHelloMessageBytes;
    std::string message;            // fragments of the message being joined
    std::uint8_t message_kind = 0;  // its opcode; 0 between messages
};

struct PageServer::State {
    PageServerConfig config;
    int listen_fd = -1;
    int wake_fd = -1;
    std::uint16_t port = 0;
    std::atomic<bool> stopped{false};
    // Connections turned away: failed accepts, guests closed for a newer one, refused pages.
    std::atomic<std::uint64_t> turned_away{0};

    // Work posted from other threads for the network thread.
    std::mutex tasks_mutex;
    std::vector<std::function<void()>> tasks;

    // Network thread only: connections by id, connected pages by label in connection order.
    std::map<std::uint64_t, PageConnection> connections;
    std::uint64_t next_id = 1;
    std::vector<std::pair<std::string, std::uint64_t>> pages;
    Clock::time_point accept_paused_until{};
    // Decompressed assets by path, filled on first request.
    std::map<std::string, std::string, std::less<>> decoded;

    mutable std::mutex labels_mutex;
    std::vector<std::string> label_copy;

    ~State() {
        for (auto& [id, conn] : connections)
            if (conn.fd >= 0) ::close(conn.fd);
        if (listen_fd >= 0) ::close(listen_fd);
        if (wake_fd >= 0) ::close(wake_fd);
    }

    void post(std::function<void()> task) {
        {
            std::lock_guard lock(tasks_mutex);
            if (stopped) return;
            tasks.push_back(std::move(task));
        }
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_fd, &one, sizeof one);
    }

    void publish_labels() {
        std::vector<std::string> copy;
        for (const auto& [label, id] : pages) copy.push_back(label);
        std::lock_guard lock(labels_mutex);
        label_copy = std::move(copy);
    }

    PageConnection* find(std::uint64_t id) {
        auto it = connections.find(id);
        return it == connections.end() || it->second.ended ? nullptr : &it->second;
    }
    PageConnection* find_page(std::string_view label) {
        for (const auto& [name, id] : pages)
            if (name == label) return find(id);
        return nullptr;
    }

    // ---- writing ----

    // Writes what the socket takes now; a failed write ends the connection.
    void flush(PageConnection& conn) {
        while (!conn.ended && !conn.out.empty()) {
            Outgoing& front = conn.out.front();
            const std::string_view body = front.body();
            iovec parts[2];
            int count = 0;
            if (front.sent < front.head.size()) {
                parts[count++] = {front.head.data() + front.sent, front.head.size() - front.sent};
                if (!body.empty()) parts[count++] = {const_cast<char*>(body.data()), body.size()};
            } else {
                const std::size_t done = front.sent - front.head.size();
                parts[count++] = {const_cast<char*>(body.data()) + done, body.size() - done};
            }
            msghdr message{};
            message.msg_iov = parts;
            message.msg_iovlen = static_cast<std::size_t>(count);
            const ssize_t n = ::sendmsg(conn.fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) return;
                return end(conn);
            }
            front.sent += static_cast<std::size_t>(n);
            conn.last_active = Clock::now();
            if (front.sent >= front.size()) conn.out.pop_front();
        }
        if (!conn.ended && conn.out.empty() && conn.end_after_flush) end(conn);
    }

    void queue(PageConnection& conn, Outgoing out) {
        if (conn.ended) return;
        conn.out.push_back(std::move(out));
        flush(conn);
    }

    // One message to a page; dropped once its socket is closing.
    void send(PageConnection& conn, Outgoing out) {
        if (conn.closing) return;
        queue(conn, std::move(out));
    }

    // Starts the close handshake: what is queued goes first unless `discard` (then only the part
    // of a frame already begun), then the close frame; the socket ends when the page answers or
    // the handshake's time runs out.
    void start_close(PageConnection& conn, std::uint16_t code, std::string_view reason,
                     bool discard) {
        if (conn.close_sent || conn.ended) return;
        if (discard) {
            while (conn.out.size() > 1) conn.out.pop_back();
            if (!conn.out.empty() && conn.out.front().sent == 0) conn.out.clear();
        }
        conn.closing = true;
        conn.close_sent = true;
        conn.close_deadline = Clock::now() + kCloseHandshake;
        queue(conn, control_frame(wire::kClose, wire::close_payload(code, reason)));
    }

    // Ends the socket after telling the page why, without waiting for its answer.
    void fail(PageConnection& conn, std::uint16_t code) {
        start_close(conn, code, "", true);
        conn.end_after_flush = true;
        flush(conn);
    }

    // Lets the socket go; a page that had presented the token is gone.
    void end(PageConnection& conn) {
        if (conn.ended) return;
        conn.ended = true;
        if (conn.fd >= 0) {
            ::shutdown(conn.fd, SHUT_RDWR);
            ::close(conn.fd);
            conn.fd = -1;
        }
        conn.out.clear();
        if (conn.ready) {
            std::erase_if(pages, [&](const auto& entry) { return entry.second == conn.id; });
            publish_labels();
            if (config.on_page_gone) config.on_page_gone(conn.label);
        }
    }

    // ---- HTTP ----

    Outgoing plain_response(const wire::HttpRequest& req, int status, std::string body,
                            std::string_view extra_name = {}, std::string extra_value = {}) {
        std::vector<std::pair<std::string_view, std::string>> headers = {
            {"Content-Type", "text/plain; charset=utf-8"}, {"Cache-Control", "no-store"}};
        if (!extra_name.empty()) headers.emplace_back(extra_name, std::move(extra_value));
        Outgoing out;
        out.head = wire::response_head(req.minor_version, status, headers, body.size(), false);
        if (req.method != "HEAD") out.text = std::move(body);
        return out;
    }

    Outgoing asset_response(const wire::HttpRequest& req, bool& keep) {
        keep = false;
        if (req.method != "GET" && req.method != "HEAD")
            return plain_response(req, 405, "only GET and HEAD are served\n", "Allow", "GET, HEAD");
        const std::string_view path = asset_path_of_target(req.target);
        auto found = decoded.find(path);
        if (found == decoded.end()) {
            const Asset* asset = find_asset(config.assets, path);
            if (asset == nullptr) return plain_response(req, 404, "not found\n");
            auto bytes = decompress_asset(*asset);
            if (!bytes) return plain_response(req, 500, bytes.error() + "\n");
            found = decoded.emplace(std::string(path), std::move(*bytes)).first;
        }
        keep = req.keep_alive();
        const std::vector<std::pair<std::string_view, std::string>> headers = {
            {"Content-Type", std::string(content_type_for(path))},
            {"Access-Control-Allow-Origin", page_origin(port)},
            {"X-Content-Type-Options", "nosniff"},
            {"Cache-Control", path == "/index.html" ? "no-cache" : "max-age=31536000, immutable"},
        };
        Outgoing out;
        out.head = wire::response_head(req.minor_version, 200, headers, found->second.size(), keep);
        if (req.method != "HEAD") out.shared = &found->second;
        return out;
    }

    // Answers the requests read so far, in order; an upgrade hands the connection to its page.
    void serve_http(PageConnection& conn) {
        while (!conn.ended && !conn.end_after_flush && conn.phase == PageConnection::Phase::http) {
            const wire::HeadParse parsed = wire::parse_request_head(conn.in, kHeaderLimit);
            if (parsed.status == wire::HeadStatus::need_more) return;
            if (parsed.status == wire::HeadStatus::refused ||
                parsed.request.content_length > kBodyLimit) {
                wire::HttpRequest any;
                queue(conn, plain_response(any, 400, "bad request\n"));
                conn.end_after_flush = true;
                return flush(conn);
            }
            const wire::HttpRequest& req = parsed.request;
            const std::size_t whole = parsed.head_bytes + req.content_length;
            if (conn.in.size() < whole) return;  // the body (dropped) has not all arrived
            conn.in.erase(0, whole);
            conn.deadline = Clock::now() + kHttpIdle;

            if (!host_allowed(req.header("host"), port)) {
                queue(conn, plain_response(req, 421, "refused: wrong Host\n"));
                conn.end_after_flush = true;
            } else if (req.is_websocket_upgrade()) {
                if (asset_path_of_target(req.target) != kSocketPath) {
                    queue(conn, plain_response(req, 404, "not found\n"));
                    conn.end_after_flush = true;
                } else if (!origin_allowed(req.header("origin"), port)) {
                    queue(conn, plain_response(req, 403, "refused: wrong Origin\n"));
                    conn.end_after_flush = true;
                } else if (req.header("sec-websocket-version") != "13") {
                    queue(conn, plain_response(req, 426, "WebSocket version 13 only\n",
                                               "Sec-WebSocket-Version", "13"));
                    conn.end_after_flush = true;
                } else if (!wire::websocket_key_valid(req.header("sec-websocket-key"))) {
                    queue(conn, plain_response(req, 400, "bad WebSocket key\n"));
                    conn.end_after_flush = true;
                } else {
                    Outgoing upgrade;
                    upgrade.head =
                        wire::websocket_upgrade_response(req.header("sec-websocket-key"));
                    queue(conn, std::move(upgrade));
                    conn.phase = PageConnection::Phase::socket;
                    // Until the token is presented only a small frame is read: a larger one ends
                    // the socket at its header, before any of its payload is held.
                    conn.max_message = kMaxHelloMessageBytes;
                    conn.deadline = Clock::now() + patient(kHelloDeadline);
                    conn.last_heard = Clock::now();
                    return serve_socket(conn);
                }
            } else {
                bool keep = false;
                queue(conn, asset_response(req, keep));
                if (!keep) conn.end_after_flush = true;
            }
            flush(conn);
        }
    }

    // ---- the page socket ----

    // Replies may come from any thread: they hop to the network thread before writing.
    InvokeReply make_reply(std::uint64_t conn_id, std::uint32_t id) {
        std::weak_ptr<State> weak = self;
        auto once = std::make_shared<std::atomic<bool>>(false);
        return [weak, conn_id, id, once](InvokeAnswer answer) {
            if (once->exchange(true)) return;
            auto state = weak.lock();
            if (!state) return;
            state->post([raw = state.get(), conn_id, id, answer = std::move(answer)]() mutable {
                PageConnection* conn = raw->find(conn_id);
                if (conn == nullptr) return;
                switch (answer.kind) {
                    case InvokeAnswer::Kind::Json:
                        raw->send(*conn, text_frame(answer_json_message(id, answer.json)));
                        break;
                    case InvokeAnswer::Kind::Binary:
                        raw->send(*conn, binary_frame(answer_binary_frame(id, answer.bytes)));
                        break;
                    case InvokeAnswer::Kind::Error:
                        raw->send(*conn, text_frame(answer_error_message(id, answer.error,
                                                                         answer.error_kind)));
                        break;
                }
            });
        };
    }

    // Returns false when the connection must end (a refused hello).
    bool handle(PageConnection& conn, const PageMessage& message) {
        if (!conn.ready) {
            const auto* hello = std::get_if<HelloMessage>(&message);
            if (hello == nullptr || !token_matches(config.token, hello->token)) return false;
            if (find_page(hello->label) != nullptr) return false;
            conn.label = hello->label;
            conn.ready = true;
            pages.emplace_back(conn.label, conn.id);
            publish_labels();
            send(conn, text_frame(ready_message(conn.label, config.paths_json)));
            if (config.on_page_open) config.on_page_open(conn.label);
            return true;
        }
        if (const auto* call = std::get_if<InvokeMessage>(&message)) {
            InvokeReply reply = make_reply(conn.id, call->id);
            if (!config.on_invoke) {
                reply(InvokeAnswer::fail(
                    fmt::format("Command {} not found", base::clip_for_message(call->command))));
                return true;
            }
            config.on_invoke(InvokeRequest{call->command, call->args_json, conn.label},
                             std::move(reply));
        } else if (const auto* op = std::get_if<WindowOpMessage>(&message)) {
            InvokeReply reply = make_reply(conn.id, op->id);
            if (!config.on_window_op) {
                reply(InvokeAnswer::fail("window operations are not available"));
                return true;
            }
            config.on_window_op(conn.label, op->op, op->args_json, std::move(reply));
        } else if (const auto* emit = std::get_if<EmitMessage>(&message)) {
            const std::string text = event_message(emit->event, emit->payload_json);
            for (const auto& [name, id] : pages)
                if (!emit->target || *emit->target == name)
                    if (PageConnection* page = find(id)) send(*page, text_frame(text));
        } else if (const auto* answer = std::get_if<DialogAnswerMessage>(&message)) {
            if (config.on_dialog_answer) config.on_dialog_answer(answer->id, answer->paths);
        }
        // A second hello is ignored.
        return true;
    }

    // A message that cannot be carried out after the hello: answered under its call id when one
    // could be read, else the socket ends (false).
    bool settle_failure(PageConnection& conn, const PageMessageError& error) {
        switch (error.settle) {
            case PageMessageError::Settle::AnswerCall:
                make_reply(conn.id, error.id)(InvokeAnswer::fail(error.text));
                return true;
            case PageMessageError::Settle::CancelDialog:
                if (config.on_dialog_answer) config.on_dialog_answer(error.id, {});
                return true;
            case PageMessageError::Settle::Close:
                break;
        }
        return false;
    }

    // Ends the page's socket with a policy close carrying `why`.
    void refuse(PageConnection& conn, std::string_view why) {
        if (!conn.ready) turned_away.fetch_add(1);
        start_close(conn, wire::kClosePolicy, why, true);
    }

    // One whole message from the page.
    void take_message(PageConnection& conn, std::uint8_t kind, std::string& text) {
        if (conn.closing) return;  // after the close frame nothing more is carried out
        if (kind == wire::kBinary) {
            if (!conn.ready) refuse(conn, "refused");
            return;  // pages send no binary frames
        }
        if (!base::is_valid_utf8(text)) return fail(conn, wire::kCloseBadData);
        auto message = parse_page_message(text);
        if (!message) {
            if (conn.ready && settle_failure(conn, message.error())) return;
            return refuse(conn, conn.ready ? message.error().text : std::string("refused"));
        }
        const bool was_ready = conn.ready;
        if (!handle(conn, *message)) return refuse(conn, "refused");
        if (conn.ready && !was_ready) conn.max_message = kMaxPageMessageBytes;
    }

    // Takes every whole frame read so far.
    void serve_socket(PageConnection& conn) {
        std::size_t taken = 0;
        while (!conn.ended) {
            const std::string_view unread = std::string_view(conn.in).substr(taken);
            wire::FrameHead head;
            const std::uint64_t room =
                conn.max_message - std::min<std::uint64_t>(conn.max_message, conn.message.size());
            const wire::FrameStatus status =
                wire::parse_frame_head(unread, std::max<std::uint64_t>(room, 125), head);
            if (status == wire::FrameStatus::need_more) break;
            if (status == wire::FrameStatus::protocol_error) {
                fail(conn, wire::kCloseProtocolError);
                break;
            }
            const bool data = (head.opcode & 0x8) == 0;
            if (status == wire::FrameStatus::too_big || (data && head.payload_size > room)) {
                fail(conn, wire::kCloseTooBig);
                break;
            }
            if (unread.size() - head.head_bytes < head.payload_size) break;
            std::string payload(unread.substr(head.head_bytes, head.payload_size));
            wire::unmask(payload, head.mask);
            taken += head.head_bytes + head.payload_size;
            take_frame(conn, head, payload);
        }
        if (conn.ended) return;
        conn.in.erase(0, taken);
        if (conn.in.empty() && conn.in.capacity() > kKeptReadBuffer) std::string().swap(conn.in);
    }

    void take_frame(PageConnection& conn, const wire::FrameHead& head, std::string& payload) {
        switch (head.opcode) {
            case wire::kPing:
                if (!conn.close_sent) queue(conn, control_frame(wire::kPong, std::move(payload)));
                return;
            case wire::kPong:
                return;
            case wire::kClose:
                if (!conn.close_sent) {
                    // The page closes: answer with its code and end once the answer has left.
                    const std::uint16_t code = wire::close_code_of(payload);
                    conn.closing = true;
                    conn.close_sent = true;
                    conn.end_after_flush = true;
                    queue(conn,
                          control_frame(wire::kClose,
                                        code == 0 ? std::string() : wire::close_payload(code, "")));
                } else {
                    end(conn);  // the page answered the server's close
                }
                return;
            case wire::kText:
            case wire::kBinary:
                if (conn.message_kind != 0) return fail(conn, wire::kCloseProtocolError);
                conn.message_kind = head.opcode;
                conn.message = std::move(payload);
                break;
            case wire::kContinuation:
                if (conn.message_kind == 0) return fail(conn, wire::kCloseProtocolError);
                conn.message += payload;
                break;
        }
        if (!head.final) return;
        const std::uint8_t kind = conn.message_kind;
        std::string message = std::move(conn.message);
        conn.message.clear();
        conn.message_kind = 0;
        take_message(conn, kind, message);
    }

    // ---- the loop ----

    void read_from(PageConnection& conn) {
        char chunk[kReadChunk];
        for (;;) {
            const ssize_t n = ::recv(conn.fd, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n > 0) {
                conn.last_active = Clock::now();
                // After the last answer of a closing HTTP connection nothing more is read.
                if (!conn.end_after_flush) conn.in.append(chunk, static_cast<std::size_t>(n));
                if (conn.phase == PageConnection::Phase::socket) {
                    conn.last_heard = Clock::now();
                    conn.pinged = false;
                }
                if (static_cast<std::size_t>(n) < sizeof chunk) break;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
            if (n == 0 && conn.phase == PageConnection::Phase::http) {
                // A client that shut its side after the request still gets the answers.
                conn.read_closed = true;
                conn.end_after_flush = true;
                break;
            }
            return end(conn);  // the peer has gone, or the socket failed
        }
        if (conn.phase == PageConnection::Phase::http) {
            serve_http(conn);
        } else {
            serve_socket(conn);
        }
        if (!conn.ended && conn.end_after_flush && conn.out.empty()) end(conn);
    }

    // Deadlines: HTTP idle, the hello, the socket's idle ping and drop, the close handshake.
    void check_time(PageConnection& conn, Clock::time_point now) {
        if (conn.ended) return;
        if (conn.close_sent && !conn.end_after_flush && now >= conn.close_deadline)
            return end(conn);
        if (conn.phase == PageConnection::Phase::http || !conn.ready) {
            if (now >= conn.deadline) end(conn);
            return;
        }
        if (conn.close_sent) return;
        if (now - conn.last_heard >= kSocketIdle) return end(conn);
        if (!conn.pinged && now - conn.last_heard >= kSocketIdle / 2) {
            conn.pinged = true;
            queue(conn, control_frame(wire::kPing, std::string()));
        }
    }

    Clock::time_point next_deadline(const PageConnection& conn) const {
        if (conn.close_sent && !conn.end_after_flush) return conn.close_deadline;
        if (conn.phase == PageConnection::Phase::http || !conn.ready) return conn.deadline;
        if (conn.close_sent) return Clock::time_point::max();
        return conn.last_heard + (conn.pinged ? kSocketIdle : kSocketIdle / 2);
    }

    // A guest is a connection that has not shown the token.
    static bool is_guest(const PageConnection& conn) { return !conn.ended && !conn.ready; }

    // Makes room for one more guest from `peer`: past a cap, the guest longest without a byte
    // either way that has nothing queued goes first, else the one longest without a byte.
    void make_guest_room(std::uint32_t peer) {
        std::size_t guests = 0;
        std::size_t from_peer = 0;
        for (const auto& [id, conn] : connections) {
            if (!is_guest(conn)) continue;
            ++guests;
            if (conn.peer == peer) ++from_peer;
        }
        const bool peer_full = from_peer >= kMaxGuestConnectionsPerPeer;
        if (!peer_full && guests < kMaxGuestConnections) return;
        PageConnection* oldest = nullptr;
        for (auto& [id, conn] : connections) {
            if (!is_guest(conn) || (peer_full && conn.peer != peer)) continue;
            if (oldest == nullptr) {
                oldest = &conn;
                continue;
            }
            const bool idle = conn.out.empty();
            const bool oldest_idle = oldest->out.empty();
            if (idle != oldest_idle ? idle : conn.last_active < oldest->last_active) oldest = &conn;
        }
        if (oldest == nullptr) return;
        turned_away.fetch_add(1);
        end(*oldest);
    }

    void accept_all() {
        for (;;) {
            sockaddr_in address{};
            socklen_t length = sizeof address;
            const int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&address), &length,
                                     SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                if (errno == EINTR) continue;
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    // Out of descriptors or memory: back off briefly instead of spinning.
                    turned_away.fetch_add(1);
                    accept_paused_until = Clock::now() + kAcceptBackoff;
                }
                return;  // EAGAIN, a connection reset before it was taken, ...
            }
            const std::uint32_t peer =
                address.sin_family == AF_INET ? ntohl(address.sin_addr.s_addr) : 0;
            make_guest_room(peer);
            // An answer goes out in several writes (head, frames): each leaves at once instead of
            // waiting for the page's delayed acknowledgement of the one before.
            const int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            PageConnection& conn = connections[next_id];
            conn.id = next_id++;
            conn.fd = fd;
            conn.peer = peer;
            conn.last_active = Clock::now();
            conn.deadline = conn.last_active + kHttpIdle;
        }
    }

    void run_tasks() {
        std::uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = ::read(wake_fd, &count, sizeof count);
        std::vector<std::function<void()>> now;
        {
            std::lock_guard lock(tasks_mutex);
            now.swap(tasks);
        }
        for (auto& task : now) task();
    }

    void run() {
        std::vector<pollfd> polled;
        std::vector<std::uint64_t> ids;
        while (!stopped) {
            const auto now = Clock::now();
            polled.clear();
            ids.clear();
            polled.push_back({wake_fd, POLLIN, 0});
            const bool accepting = now >= accept_paused_until;
            polled.push_back({accepting ? listen_fd : -1, POLLIN, 0});
            Clock::time_point wake = now + std::chrono::seconds(1);
            if (!accepting) wake = std::min(wake, accept_paused_until);
            for (auto& [id, conn] : connections) {
                short events = conn.read_closed ? 0 : POLLIN;
                if (!conn.out.empty()) events |= POLLOUT;
                polled.push_back({conn.fd, events, 0});
                ids.push_back(id);
                wake = std::min(wake, next_deadline(conn));
            }
            const auto wait = std::chrono::ceil<std::chrono::milliseconds>(
                std::max(wake - now, Clock::duration{}));
            const int ready = ::poll(polled.data(), polled.size(), static_cast<int>(wait.count()));
            if (ready < 0 && errno != EINTR) break;
            if (stopped) break;
            if (ready > 0) {
                if (polled[0].revents & POLLIN) run_tasks();
                if (polled[1].fd >= 0 && (polled[1].revents & POLLIN)) accept_all();
                for (std::size_t i = 0; i < ids.size(); ++i) {
                    const short revents = polled[i + 2].revents;
                    if (revents == 0) continue;
                    PageConnection* conn = find(ids[i]);
                    if (conn == nullptr) continue;
                    if (revents & POLLOUT) flush(*conn);
                    if (!conn->ended && (revents & (POLLIN | POLLHUP | POLLERR))) read_from(*conn);
                }
            }
            const auto after = Clock::now();
            for (auto& [id, conn] : connections) check_time(conn, after);
            std::erase_if(connections, [](const auto& entry) { return entry.second.ended; });
        }
    }

    std::weak_ptr<State> self;
};

namespace {

// The listening socket, close-on-exec and non-blocking from its first instant: no child the
// program starts (the web view's processes, the desktop opener) inherits it.
std::expected<std::pair<int, std::uint16_t>, std::string> bind_loopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return std::unexpected(std::system_category().message(errno));
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, SOMAXCONN) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::string why = std::system_category().message(errno);
        ::close(fd);
        return std::unexpected(std::move(why));
    }
    return std::pair{fd, static_cast<std::uint16_t>(ntohs(address.sin_port))};
}

}  // namespace

std::expected<std::unique_ptr<PageServer>, std::string> PageServer::start(PageServerConfig config) {
    auto state = std::make_shared<State>();
    state->self = state;
    state->config = std::move(config);
    auto bound = state->config.preferred_port != 0
                     ? bind_loopback(state->config.preferred_port)
                     : std::expected<std::pair<int, std::uint16_t>, std::string>(
                           std::unexpected(std::string()));
    if (!bound) bound = bind_loopback(0);
    if (!bound) {
        return std::unexpected(
            fmt::format("the page server could not listen on 127.0.0.1: {}", bound.error()));
    }
    state->listen_fd = bound->first;
    state->port = bound->second;
    state->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state->wake_fd < 0) {
        return std::unexpected(fmt::format("the page server could not start: {}",
                                           std::system_category().message(errno)));
    }
    std::unique_ptr<PageServer> server(new PageServer(state));
    server->thread_ = std::thread([state] {
        pthread_setname_np(pthread_self(), "tervix-shell-net");
        state->run();
    });
    return server;
}

PageServer::PageServer(std::shared_ptr<State> state) : state_(std::move(state)) {}

PageServer::~PageServer() {
    stop();
}

std::uint16_t PageServer::port() const {
    return state_->port;
}

std::uint64_t PageServer::turned_away() const {
    return state_->turned_away.load();
}

void PageServer::emit(const std::string& event, const std::string& payload_json,
                      const std::optional<std::string>& label) {
    state_->post([state = state_.get(), text = event_message(event, payload_json), label] {
        for (const auto& [name, id] : state->pages)
            if (!label || *label == name)
                if (PageConnection* conn = state->find(id)) state->send(*conn, text_frame(text));
    });
}

void PageServer::send_text(const std::string& label, std::string text) {
    state_->post([state = state_.get(), label, text = std::move(text)]() mutable {
        if (PageConnection* conn = state->find_page(label))
            state->send(*conn, text_frame(std::move(text)));
    });
}

std::vector<std::string> PageServer::labels() const {
    std::lock_guard lock(state_->labels_mutex);
    return state_->label_copy;
}

void PageServer::disconnect(const std::string& label) {
    state_->post([state = state_.get(), label] {
        if (PageConnection* conn = state->find_page(label))
            state->start_close(*conn, wire::kCloseNormal, "closed by the shell", false);
    });
}

void PageServer::stop() {
    std::lock_guard lock(stop_mutex_);
    if (!thread_.joinable()) return;
    {
        std::lock_guard tasks(state_->tasks_mutex);
        state_->stopped = true;
        state_->tasks.clear();
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(state_->wake_fd, &one, sizeof one);
    thread_.join();
    // The sockets close with the state; no page is told it has gone after a stop.
    for (auto& [id, conn] : state_->connections) {
        if (conn.fd >= 0) ::close(conn.fd);
        conn.fd = -1;
    }
    state_->connections.clear();
    state_->pages.clear();
    state_->publish_labels();
    if (state_->listen_fd >= 0) ::close(state_->listen_fd);
    state_->listen_fd = -1;
}

std::uint16_t preferred_user_port() {
    return static_cast<std::uint16_t>(20000 +
                                      (static_cast<std::uint32_t>(getuid()) * 7919u) % 20000u);
}

}  // namespace tervix::shell
