// The loopback page server: serves the embedded page set over HTTP and carries every page's
// calls, answers, events and window operations over one WebSocket per page, on 127.0.0.1 only.
// One network thread ("tervix-shell-net") runs all sockets; every public method is thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/assets.h"
#include "app/shell/ipc.h"
#include "app/shell/security.h"

namespace tervix::shell {

// Connections that have not shown the token (HTTP requests, page sockets before their hello): at
// most this many in all and from one peer address. A browser opens about six connections to one
// host and a page socket is such a guest only until its hello, so these leave ample room for
// every window, while a flood of idle connections holds no more descriptors than this, far below
// any usual descriptor limit (1024 and up). A new guest past either cap closes the longest-idle
// guest (of its own peer when its peer's cap is reached).
inline constexpr std::size_t kMaxGuestConnections = 64;
inline constexpr std::size_t kMaxGuestConnectionsPerPeer = 32;

// An operation a page asks of its own window ("close", "minimize", "toggleMaximize", ...).
// Answered through the reply like a command call.
using WindowOpHandler = std::function<void(const std::string& label, const std::string& op,
                                           const std::string& args_json, InvokeReply reply)>;

struct PageServerConfig {
    AssetTable assets;
    PageToken token;
    // The port to try first; 0 asks for an ephemeral one. When the preferred port is taken the
    // server falls back to an ephemeral port.
    std::uint16_t preferred_port = 0;
    // JSON object handed to every page in its "ready" message (the folders of the paths API).
    std::string paths_json = "{}";
    InvokeHandler on_invoke;
    WindowOpHandler on_window_op;
    // A page presented the token and took its label / a page's socket has gone. Called on the
    // network thread; must not block.
    std::function<void(const std::string& label)> on_page_open;
    std::function<void(const std::string& label)> on_page_gone;
    // A browser-mode dialog answer (nullopt = cancelled).
    // The chosen paths of a dialog; none when it was cancelled or its answer was refused.
    std::function<void(std::uint32_t id, std::vector<std::string> paths)> on_dialog_answer;
};

class PageServer {
public:
    // Binds, starts the network thread and returns the running server, or the bind error.
    static std::expected<std::unique_ptr<PageServer>, std::string> start(PageServerConfig config);
    ~PageServer();
    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;

    std::uint16_t port() const;
    // Connections turned away so far: accepts that failed (out of descriptors or memory), guests
    // (connections that have not shown the token) closed to make room for newer ones, and page
    // sockets refused at their hello. Rises while someone is trying to reach the server.
    std::uint64_t turned_away() const;

    // Sends an event to every connected page, or only to the page with `label`.
    void emit(const std::string& event, const std::string& payload_json,
              const std::optional<std::string>& label);
    // Sends one raw text frame to the page with `label` (nothing when it is not connected).
    void send_text(const std::string& label, std::string text);
    // Labels of the pages connected now (token accepted), in connection order.
    std::vector<std::string> labels() const;
    // Closes the socket of the page with `label` (its page sees the connection end).
    void disconnect(const std::string& label);
    // Stops accepting, closes every socket and joins the network thread. Idempotent.
    void stop();

    struct State;

private:
    explicit PageServer(std::shared_ptr<State> state);

    std::shared_ptr<State> state_;
    std::mutex stop_mutex_;  // guards thread_ against two stops at once
    std::thread thread_;
};

// The per-user port tried first: stable across launches (the pages' local storage belongs to
// the origin, which includes the port), in 20000..39999.
std::uint16_t preferred_user_port();

}  // namespace tervix::shell
