#include "app/shell/server.h"

#include <utility>  // before asio's awaitable header with g++ 12

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/core.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "app/shell/protocol.h"
#include "base/text.h"

namespace tervix::shell {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using asio::awaitable;
using asio::ip::tcp;

namespace {

// Request header block limit; pages only ever GET.
constexpr std::uint32_t kHeaderLimit = 16 * 1024;
constexpr std::uint64_t kBodyLimit = 16 * 1024;
// A page must present the token this soon after connecting.
constexpr auto kHelloDeadline = std::chrono::seconds(10);
// Idle HTTP keep-alive connections are closed after this.
constexpr auto kHttpIdle = std::chrono::seconds(60);
// The WebSocket is pinged after half of this idle time and dropped when the ping goes unanswered.
constexpr auto kSocketIdle = std::chrono::seconds(60);
constexpr std::string_view kSocketPath = "/ws";
// A page's read buffer larger than this after a message is given back.
constexpr std::size_t kKeptReadBuffer = 1u << 20;
// A close frame's reason holds at most 123 bytes.
constexpr std::size_t kMaxCloseReason = 123;

// The reason text of a close frame: the text cut to what a close frame holds, on a whole UTF-8
// character.
std::string close_reason_text(std::string_view text) {
    return std::string(base::utf8_prefix(text, kMaxCloseReason));
}

std::string_view sv(beast::string_view text) {
    return {text.data(), text.size()};
}
beast::string_view bsv(std::string_view text) {
    return {text.data(), text.size()};
}

struct Outgoing {
    bool binary = false;
    std::string text;
    std::vector<std::uint8_t> bytes;
};

}  // namespace

struct PageConnection;

struct PageServer::State : std::enable_shared_from_this<PageServer::State> {
    PageServerConfig config;
    // Owned by the PageServer, which outlives every coroutine: destroying the context destroys
    // the suspended coroutines and with them their references to this state.
    asio::io_context* ioc = nullptr;
    std::unique_ptr<tcp::acceptor> acceptor;
    std::uint16_t port = 0;
    std::atomic<bool> stopped{false};

    // Connected pages by label (network thread only), and a copy of the labels for other threads.
    std::vector<std::pair<std::string, std::shared_ptr<PageConnection>>> pages;
    mutable std::mutex labels_mutex;
    std::vector<std::string> label_copy;

    // Decompressed assets by path, filled on first request (network thread only).
    std::map<std::string, std::string, std::less<>> decoded;

    void publish_labels() {
        std::vector<std::string> copy;
        for (const auto& [label, conn] : pages) copy.push_back(label);
        std::lock_guard lock(labels_mutex);
        label_copy = std::move(copy);
    }
    std::shared_ptr<PageConnection> find(const std::string& label) const {
        for (const auto& [name, conn] : pages) {
            if (name == label) return conn;
        }
        return nullptr;
    }
};

struct PageConnection : std::enable_shared_from_this<PageConnection> {
    websocket::stream<beast::tcp_stream> ws;
    std::shared_ptr<PageServer::State> state;
    std::deque<Outgoing> queue;
    bool writing = false;
    bool closing = false;
    std::string label;
    bool ready = false;

    PageConnection(beast::tcp_stream stream, std::shared_ptr<PageServer::State> s)
        : ws(std::move(stream)), state(std::move(s)) {}

    void send(Outgoing out) {
        if (closing) return;
        queue.push_back(std::move(out));
        if (!writing) {
            writing = true;
            asio::co_spawn(ws.get_executor(), write_loop(shared_from_this()), asio::detached);
        }
    }

    static awaitable<void> write_loop(std::shared_ptr<PageConnection> self) {
        while (!self->queue.empty()) {
            Outgoing out = std::move(self->queue.front());
            self->queue.pop_front();
            beast::error_code ec;
            self->ws.binary(out.binary);
            if (out.binary) {
                co_await self->ws.async_write(asio::buffer(out.bytes),
                                              asio::redirect_error(asio::use_awaitable, ec));
            } else {
                co_await self->ws.async_write(asio::buffer(out.text),
                                              asio::redirect_error(asio::use_awaitable, ec));
            }
            if (ec) {
                self->queue.clear();
                break;
            }
        }
        self->writing = false;
        if (self->closing)
            co_await self->close_now(websocket::close_code::normal, "closed by the shell");
    }

    awaitable<void> close_now(websocket::close_code code, std::string reason) {
        beast::error_code ec;
        if (ws.is_open()) {
            co_await ws.async_close(websocket::close_reason(code, reason),
                                    asio::redirect_error(asio::use_awaitable, ec));
        }
    }

    void request_close() {
        closing = true;
        if (!writing) {
            asio::co_spawn(
                ws.get_executor(),
                [self = shared_from_this()]() -> awaitable<void> {
                    co_await self->close_now(websocket::close_code::normal, "closed by the shell");
                },
                asio::detached);
        }
    }

    // Replies may come from any thread: they hop to the network thread before writing.
    InvokeReply make_reply(std::uint32_t id) {
        std::weak_ptr<PageConnection> weak = shared_from_this();
        auto executor = ws.get_executor();
        auto once = std::make_shared<std::atomic<bool>>(false);
        return [weak, executor, id, once](InvokeAnswer answer) {
            if (once->exchange(true)) return;
            asio::post(executor, [weak, id, answer = std::move(answer)]() mutable {
                auto self = weak.lock();
                if (!self) return;
                switch (answer.kind) {
                    case InvokeAnswer::Kind::Json:
                        self->send({false, answer_json_message(id, answer.json), {}});
                        break;
                    case InvokeAnswer::Kind::Binary:
                        self->send({true, {}, answer_binary_frame(id, answer.bytes)});
                        break;
                    case InvokeAnswer::Kind::Error:
                        self->send(
                            {false, answer_error_message(id, answer.error, answer.error_kind), {}});
                        break;
                }
            });
        };
    }

    // Returns false when the connection must end (a refused hello).
    bool handle(const PageMessage& message) {
        if (!ready) {
            const auto* hello = std::get_if<HelloMessage>(&message);
            if (hello == nullptr || !token_matches(state->config.token, hello->token)) return false;
            if (state->find(hello->label)) return false;
            label = hello->label;
            ready = true;
            beast::get_lowest_layer(ws).expires_never();
            state->pages.emplace_back(label, shared_from_this());
            state->publish_labels();
            send({false, ready_message(label, state->config.paths_json), {}});
            if (state->config.on_page_open) state->config.on_page_open(label);
            return true;
        }
        if (const auto* call = std::get_if<InvokeMessage>(&message)) {
            InvokeReply reply = make_reply(call->id);
            if (!state->config.on_invoke) {
                reply(InvokeAnswer::fail(
                    fmt::format("Command {} not found", base::clip_for_message(call->command))));
                return true;
            }
            state->config.on_invoke(InvokeRequest{call->command, call->args_json, label},
                                    std::move(reply));
        } else if (const auto* op = std::get_if<WindowOpMessage>(&message)) {
            InvokeReply reply = make_reply(op->id);
            if (!state->config.on_window_op) {
                reply(InvokeAnswer::fail("window operations are not available"));
                return true;
            }
            state->config.on_window_op(label, op->op, op->args_json, std::move(reply));
        } else if (const auto* emit = std::get_if<EmitMessage>(&message)) {
            const std::string text = event_message(emit->event, emit->payload_json);
            for (const auto& [name, conn] : state->pages) {
                if (!emit->target || *emit->target == name) conn->send({false, text, {}});
            }
        } else if (const auto* answer = std::get_if<DialogAnswerMessage>(&message)) {
            if (state->config.on_dialog_answer)
                state->config.on_dialog_answer(answer->id, answer->path);
        }
        // A second hello is ignored.
        return true;
    }

    // A message that cannot be carried out after the hello: answered under its call id when one
    // could be read, else the socket ends (false).
    bool settle_failure(const PageMessageError& error) {
        switch (error.settle) {
            case PageMessageError::Settle::AnswerCall:
                make_reply(error.id)(InvokeAnswer::fail(error.text));
                return true;
            case PageMessageError::Settle::CancelDialog:
                if (state->config.on_dialog_answer)
                    state->config.on_dialog_answer(error.id, std::nullopt);
                return true;
            case PageMessageError::Settle::Close:
                break;
        }
        return false;
    }

    static awaitable<void> run(std::shared_ptr<PageConnection> self,
                               http::request<http::string_body> req) {
        beast::error_code ec;
        // Until the token is presented only a small frame is read: a larger one ends the socket
        // at its header, before any of its payload is held.
        self->ws.read_message_max(kMaxHelloMessageBytes);
        beast::get_lowest_layer(self->ws).expires_after(kHelloDeadline);
        co_await self->ws.async_accept(req, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        beast::flat_buffer buffer;
        std::string refusal;
        for (;;) {
            co_await self->ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
            if (ec) break;
            if (!self->ready && self->ws.got_binary()) {
                refusal = "refused";
                break;
            }
            if (self->ws.got_binary()) {
                buffer.consume(buffer.size());
                continue;  // pages send no binary frames
            }
            const auto data = buffer.data();
            auto message = parse_page_message(
                std::string_view(static_cast<const char*>(data.data()), data.size()));
            buffer.consume(buffer.size());
            // A large message leaves a large buffer behind; it is not kept for the next one.
            if (buffer.capacity() > kKeptReadBuffer) buffer.shrink_to_fit();
            if (!message) {
                if (self->ready && self->settle_failure(message.error())) continue;
                refusal = self->ready ? message.error().text : "refused";
                break;
            }
            const bool was_ready = self->ready;
            if (!self->handle(*message)) {
                refusal = "refused";
                break;
            }
            if (self->ready && !was_ready) {
                self->ws.read_message_max(kMaxPageMessageBytes);
                websocket::stream_base::timeout timeouts{};
                timeouts.handshake_timeout = std::chrono::seconds(30);
                timeouts.idle_timeout = kSocketIdle;
                timeouts.keep_alive_pings = true;
                self->ws.set_option(timeouts);
            }
        }
        if (!refusal.empty()) {
            self->closing = true;
            self->queue.clear();
            co_await self->close_now(websocket::close_code::policy_error,
                                     close_reason_text(refusal));
        }
        if (self->ready) {
            auto& pages = self->state->pages;
            std::erase_if(pages, [&](const auto& entry) { return entry.second == self; });
            self->state->publish_labels();
            if (self->state->config.on_page_gone) self->state->config.on_page_gone(self->label);
        }
    }
};

namespace {

http::response<http::string_body> plain_response(const http::request<http::string_body>& req,
                                                 http::status status, std::string body) {
    http::response<http::string_body> res{status, req.version()};
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.set(http::field::cache_control, "no-store");
    res.keep_alive(false);
    res.body() = std::move(body);
    res.prepare_payload();
    return res;
}

http::response<http::string_body> asset_response(PageServer::State& state,
                                                 const http::request<http::string_body>& req) {
    if (req.method() != http::verb::get && req.method() != http::verb::head) {
        auto res =
            plain_response(req, http::status::method_not_allowed, "only GET and HEAD are served\n");
        res.set(http::field::allow, "GET, HEAD");
        return res;
    }
    const std::string_view path = asset_path_of_target(sv(req.target()));
    auto found = state.decoded.find(path);
    if (found == state.decoded.end()) {
        const Asset* asset = find_asset(state.config.assets, path);
        if (asset == nullptr) return plain_response(req, http::status::not_found, "not found\n");
        auto bytes = decompress_asset(*asset);
        if (!bytes)
            return plain_response(req, http::status::internal_server_error, bytes.error() + "\n");
        found = state.decoded.emplace(std::string(path), std::move(*bytes)).first;
    }
    http::response<http::string_body> res{http::status::ok, req.version()};
    res.set(http::field::content_type, bsv(content_type_for(path)));
    res.set(http::field::access_control_allow_origin, page_origin(state.port));
    res.set("X-Content-Type-Options", "nosniff");
    res.set(http::field::cache_control,
            path == "/index.html" ? "no-cache" : "max-age=31536000, immutable");
    res.keep_alive(req.keep_alive());
    if (req.method() == http::verb::head) {
        res.content_length(found->second.size());
    } else {
        res.body() = found->second;
        res.prepare_payload();
    }
    return res;
}

// g++ 12 inlines this coroutine's frame allocation (asio's class operator new, which takes its
// memory from ::operator new) into the accept loop, then takes the frame's class operator delete
// for a mismatch with that ::operator new. The pair is asio's own and matched: a false positive of
// -Wmismatched-new-delete, silenced for this function only.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
awaitable<void> serve_connection(tcp::socket socket, std::shared_ptr<PageServer::State> state) {
    beast::tcp_stream stream(std::move(socket));
    beast::flat_buffer buffer;
    for (;;) {
        beast::error_code ec;
        http::request_parser<http::string_body> parser;
        parser.header_limit(kHeaderLimit);
        parser.body_limit(kBodyLimit);
        stream.expires_after(kHttpIdle);
        co_await http::async_read(stream, buffer, parser,
                                  asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
        http::request<http::string_body> req = parser.release();
        http::response<http::string_body> res;
        if (!host_allowed(sv(req[http::field::host]), state->port)) {
            res = plain_response(req, http::status::misdirected_request, "refused: wrong Host\n");
        } else if (websocket::is_upgrade(req)) {
            if (asset_path_of_target(sv(req.target())) != kSocketPath) {
                res = plain_response(req, http::status::not_found, "not found\n");
            } else if (!origin_allowed(sv(req[http::field::origin]), state->port)) {
                res = plain_response(req, http::status::forbidden, "refused: wrong Origin\n");
            } else {
                auto conn = std::make_shared<PageConnection>(std::move(stream), state);
                co_await PageConnection::run(conn, std::move(req));
                co_return;
            }
        } else {
            res = asset_response(*state, req);
        }
        const bool keep = res.keep_alive();
        co_await http::async_write(stream, res, asio::redirect_error(asio::use_awaitable, ec));
        if (ec || !keep) break;
    }
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Accepts with accept4 so that every connection is close-on-exec from its first instant: no
// child the program starts (the web view's processes, the desktop opener) inherits a page socket.
awaitable<void> accept_loop(std::shared_ptr<PageServer::State> state) {
    for (;;) {
        beast::error_code ec;
        co_await state->acceptor->async_wait(tcp::acceptor::wait_read,
                                             asio::redirect_error(asio::use_awaitable, ec));
        if (state->stopped || ec == asio::error::operation_aborted) co_return;
        const int fd = ::accept4(state->acceptor->native_handle(), nullptr, nullptr,
                                 SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EBADF || errno == EINVAL || errno == ENOTSOCK) co_return;  // closed
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // Out of descriptors or memory: back off briefly instead of spinning.
                asio::steady_timer pause(*state->ioc, std::chrono::milliseconds(50));
                co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            }
            continue;  // EAGAIN, a connection reset before it was taken, ...
        }
        tcp::socket socket(*state->ioc);
        socket.assign(tcp::v4(), fd, ec);
        if (ec) {
            ::close(fd);
            continue;
        }
        // An answer goes out in several writes (head, frames): each leaves at once instead of
        // waiting for the page's delayed acknowledgement of the one before.
        socket.set_option(tcp::no_delay(true), ec);
        asio::co_spawn(*state->ioc, serve_connection(std::move(socket), state), asio::detached);
    }
}

// The listening socket is made close-on-exec and non-blocking here (asio opens its own without
// close-on-exec).
std::expected<std::uint16_t, std::string> bind_loopback(tcp::acceptor& acceptor,
                                                        std::uint16_t port) {
    beast::error_code ec;
    const tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), port);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return std::unexpected(std::system_category().message(errno));
    acceptor.assign(endpoint.protocol(), fd, ec);
    if (ec) ::close(fd);
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        beast::error_code ignored;
        acceptor.close(ignored);
        return std::unexpected(ec.message());
    }
    return acceptor.local_endpoint().port();
}

}  // namespace

std::expected<std::unique_ptr<PageServer>, std::string> PageServer::start(PageServerConfig config) {
    auto ioc = std::make_unique<asio::io_context>(1);
    auto state = std::make_shared<State>();
    state->config = std::move(config);
    state->ioc = ioc.get();
    state->acceptor = std::make_unique<tcp::acceptor>(*ioc);
    auto port = state->config.preferred_port != 0
                    ? bind_loopback(*state->acceptor, state->config.preferred_port)
                    : std::expected<std::uint16_t, std::string>(std::unexpected(std::string()));
    if (!port) port = bind_loopback(*state->acceptor, 0);
    if (!port) {
        return std::unexpected(
            fmt::format("the page server could not listen on 127.0.0.1: {}", port.error()));
    }
    state->port = *port;
    asio::co_spawn(*ioc, accept_loop(state), asio::detached);
    std::unique_ptr<PageServer> server(new PageServer(state, std::move(ioc)));
    server->thread_ = std::thread([context = server->ioc_.get()] {
        pthread_setname_np(pthread_self(), "tervix-shell-net");
        context->run();
    });
    return server;
}

PageServer::PageServer(std::shared_ptr<State> state, std::unique_ptr<asio::io_context> ioc)
    : state_(std::move(state)), ioc_(std::move(ioc)) {}

template <class F>
void PageServer::post(F&& task) {
    std::lock_guard lock(post_mutex_);
    if (ioc_ && !state_->stopped) asio::post(*ioc_, std::forward<F>(task));
}

PageServer::~PageServer() {
    stop();
}

std::uint16_t PageServer::port() const {
    return state_->port;
}

void PageServer::emit(const std::string& event, const std::string& payload_json,
                      const std::optional<std::string>& label) {
    post([state = state_, text = event_message(event, payload_json), label] {
        for (const auto& [name, conn] : state->pages) {
            if (!label || *label == name) conn->send({false, text, {}});
        }
    });
}

void PageServer::send_text(const std::string& label, std::string text) {
    post([state = state_, label, text = std::move(text)]() mutable {
        if (auto conn = state->find(label)) conn->send({false, std::move(text), {}});
    });
}

std::vector<std::string> PageServer::labels() const {
    std::lock_guard lock(state_->labels_mutex);
    return state_->label_copy;
}

void PageServer::disconnect(const std::string& label) {
    post([state = state_, label] {
        if (auto conn = state->find(label)) conn->request_close();
    });
}

void PageServer::stop() {
    std::unique_ptr<asio::io_context> ioc;
    {
        std::lock_guard lock(post_mutex_);
        if (!ioc_) return;
        state_->stopped = true;
        ioc_->stop();
        ioc = std::move(ioc_);
    }
    if (thread_.joinable()) thread_.join();
    state_->pages.clear();
    state_->publish_labels();
    state_->acceptor.reset();
    // Destroying the context destroys the suspended coroutines and the sockets they hold.
    ioc.reset();
}

std::uint16_t preferred_user_port() {
    return static_cast<std::uint16_t>(20000 +
                                      (static_cast<std::uint32_t>(getuid()) * 7919u) % 20000u);
}

}  // namespace tervix::shell
