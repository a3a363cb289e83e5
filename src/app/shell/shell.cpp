#include "app/shell/shell.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <string_view>

#include <fmt/core.h>

#include "app/shell/patience.h"
#include "app/shell/protocol.h"
#include "app/shell/shell_internal.h"
#include "app/shell/window_ops.h"

namespace tervix::shell {

std::expected<std::unique_ptr<PageServer>, std::string> start_shell_server(
    const ShellConfig& config, const PageToken& token, std::shared_ptr<HandleCell> cell,
    std::function<void(const std::string&)> page_open,
    std::function<void(const std::string&)> page_gone,
    std::function<void(std::uint32_t, std::vector<std::string>)> dialog_answer) {
    PageServerConfig server;
    server.assets = config.assets;
    server.token = token;
    server.preferred_port = config.preferred_port;
    server.paths_json = config.paths_json;
    server.on_invoke = config.on_invoke;
    server.on_window_op = [cell](const std::string& label, const std::string& op,
                                 const std::string& args_json, InvokeReply reply) {
        AppHandle handle = cell->get();
        if (!handle) {
            reply(InvokeAnswer::fail("the shell is still starting"));
            return;
        }
        run_page_window_op(*handle, label, op, args_json, std::move(reply));
    };
    server.on_page_open = std::move(page_open);
    server.on_page_gone = std::move(page_gone);
    server.on_dialog_answer = std::move(dialog_answer);
    return PageServer::start(std::move(server));
}

std::string browser_address(std::uint16_t port, const PageToken& token) {
    return fmt::format("{}/#token={}", page_origin(port), token_hex(token));
}

namespace {

std::atomic<NativeShellRun> installed_native_shell{nullptr};

}  // namespace

void install_native_shell(NativeShellRun run) {
    installed_native_shell.store(run);
}

bool native_mode_available() {
    return installed_native_shell.load() != nullptr;
}

ShellMode choose_shell_mode() {
    const char* forced = std::getenv("TERVIX_SHELL");
    const std::string_view choice = forced ? forced : "";
    if (choice == "browser" || !native_mode_available()) return ShellMode::Browser;
    if (choice == "native") return ShellMode::Native;
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const bool display = (x11 && *x11) || (wayland && *wayland);
    return display ? ShellMode::Native : ShellMode::Browser;
}

std::expected<int, std::string> run_shell(ShellConfig config) {
    if (config.mode == ShellMode::Native) {
        const NativeShellRun native = installed_native_shell.load();
        if (!native) {
            return std::unexpected(
                std::string("this build has no native windows; run it in browser mode"));
        }
        return native(std::move(config));
    }
    return run_browser_shell(std::move(config));
}

// --- Browser mode: windows are the connected pages -------------------------------------------

namespace {

// A path asked of a page: answered by the page, or cancelled when the page goes away.
struct PendingDialog {
    std::string label;
    std::promise<std::vector<std::string>> answer;  // empty: cancelled
};

// A main page that goes away (a reload, a lost connection) is given this long to come back
// before the program treats the main window as closed (stretched by TERVIX_TEST_PATIENCE).
constexpr auto kMainPageReturnWait = std::chrono::seconds(3);

struct BrowserShell {
    MainQueue queue;
    // Counts the main pages that have connected; a main page gone waits for the next one.
    std::atomic<std::uint64_t> main_pages{0};
    std::unique_ptr<PageServer> server;
    std::mutex dialogs_mutex;
    std::uint32_t next_dialog = 1;
    std::map<std::uint32_t, PendingDialog> dialogs;

    void settle_dialog(std::uint32_t id, std::vector<std::string> paths) {
        std::lock_guard lock(dialogs_mutex);
        auto it = dialogs.find(id);
        if (it == dialogs.end()) return;
        it->second.answer.set_value(std::move(paths));
        dialogs.erase(it);
    }
    void cancel_dialogs_of(const std::string& label) {
        std::lock_guard lock(dialogs_mutex);
        for (auto it = dialogs.begin(); it != dialogs.end();) {
            if (it->second.label != label) {
                ++it;
                continue;
            }
            it->second.answer.set_value({});
            it = dialogs.erase(it);
        }
    }
};

bool page_is_open(const PageServer& server, const std::string& label) {
    for (const std::string& open : server.labels()) {
        if (open == label) return true;
    }
    return false;
}

// After the main page went away: once the wait has passed with no main page back, the main window
// has closed. Someone turned away meanwhile (a failed accept, a guest closed for room, a refused
// hello) may be the reloaded page that could not get in, so the wait starts again instead.
void await_main_page(const std::weak_ptr<BrowserShell>& weak, std::uint64_t seen,
                     std::uint64_t turned, std::function<void()> destroyed) {
    auto s = weak.lock();
    if (!s) return;
    s->queue.post_after(patient(kMainPageReturnWait), [weak, seen, turned, destroyed] {
        auto shell = weak.lock();
        if (!shell || shell->main_pages.load() != seen || page_is_open(*shell->server, "main"))
            return;
        const std::uint64_t now = shell->server->turned_away();
        if (now != turned) return await_main_page(weak, seen, now, destroyed);
        destroyed();
    });
}

// The page asks its user with its own prompt; the answer comes back over its socket. The chosen
// paths, none when cancelled (or the page went away).
std::expected<std::vector<std::string>, std::string> ask_page(
    const std::weak_ptr<BrowserShell>& weak, const DialogRequest& request) {
    auto s = weak.lock();
    if (!s) return std::unexpected(std::string("the shell has ended"));
    const auto labels = s->server->labels();
    std::string label = request.window_label;
    if (std::find(labels.begin(), labels.end(), label) == labels.end()) {
        if (std::find(labels.begin(), labels.end(), "main") != labels.end())
            label = "main";
        else if (!labels.empty())
            label = labels.front();
        else
            return std::unexpected(std::string("no page is open to ask for a path"));
    }
    std::future<std::vector<std::string>> answer;
    std::uint32_t id = 0;
    {
        std::lock_guard lock(s->dialogs_mutex);
        id = s->next_dialog++;
        PendingDialog& pending = s->dialogs[id];
        pending.label = label;
        answer = pending.answer.get_future();
    }
    s->server->send_text(label, dialog_message(id, dialog_kind_name(request.kind), request.title));
    std::vector<std::string> chosen = answer.get();
    // A one-path dialog answered with several takes the first.
    if (request.kind != DialogKind::OpenFiles && chosen.size() > 1) chosen.resize(1);
    return chosen;
}

AppHandle browser_handle(const std::shared_ptr<BrowserShell>& shell) {
    auto ops = std::make_shared<ShellOps>();
    std::weak_ptr<BrowserShell> weak = shell;
    // Each operation checks that the page is connected; pages have no maximize or size of their
    // own in a browser, so those succeed without effect.
    auto open_or_fail = [weak](const std::string& label) -> ShellResult {
        auto s = weak.lock();
        if (!s || !page_is_open(*s->server, label)) return std::unexpected(window_not_open(label));
        return {};
    };
    ops->window_labels = [weak] {
        auto s = weak.lock();
        return s ? s->server->labels() : std::vector<std::string>{};
    };
    ops->destroy_window = [weak, open_or_fail](const std::string& label) -> ShellResult {
        if (auto ok = open_or_fail(label); !ok) return ok;
        auto s = weak.lock();
        s->server->send_text(label, close_message());
        s->server->disconnect(label);
        return {};
    };
    ops->close_window = ops->destroy_window;
    ops->is_maximized =
        [open_or_fail](const std::string& label) -> std::expected<bool, std::string> {
        if (auto ok = open_or_fail(label); !ok) return std::unexpected(ok.error());
        return false;
    };
    ops->set_maximized = [open_or_fail](const std::string& label, bool) {
        return open_or_fail(label);
    };
    ops->minimize = open_or_fail;
    ops->set_size = [open_or_fail](const std::string& label, std::uint32_t, std::uint32_t) {
        return open_or_fail(label);
    };
    ops->is_visible = [open_or_fail](const std::string& label) -> std::expected<bool, std::string> {
        if (auto ok = open_or_fail(label); !ok) return std::unexpected(ok.error());
        return true;
    };
    ops->show_window = open_or_fail;
    ops->focus_window = open_or_fail;
    ops->start_dragging = open_or_fail;
    // A browser page cannot be opened from here: the page that is open asks its browser for a
    // pop-up named after the label, so a second request for the same label reuses that pop-up.
    ops->build_window = [weak](const WindowSpec& spec) -> ShellResult {
        if (!valid_window_label(spec.label)) return std::unexpected(invalid_label_text(spec.label));
        auto s = weak.lock();
        if (!s) return std::unexpected(std::string("the shell has ended"));
        const auto labels = s->server->labels();
        if (labels.empty())
            return std::unexpected(std::string("no page is open to show the window"));
        const bool has_main = std::find(labels.begin(), labels.end(), "main") != labels.end();
        const std::string url = fmt::format("{}?label={}", spec.page, spec.label);
        s->server->send_text(has_main ? "main" : labels.front(), open_message(spec.label, url));
        return {};
    };
    ops->run_on_main = [weak](std::function<void()> task) -> ShellResult {
        auto s = weak.lock();
        if (!s || !s->queue.post(std::move(task)))
            return std::unexpected(std::string("the event loop has ended"));
        return {};
    };
    ops->emit = [weak](const std::string& event, const std::string& payload,
                       const std::optional<std::string>& label) {
        if (auto s = weak.lock()) s->server->emit(event, payload, label);
    };
    ops->request_exit = [weak](int code) -> ShellResult {
        auto s = weak.lock();
        if (!s || !s->queue.quit(code))
            return std::unexpected(std::string("the event loop has ended"));
        return {};
    };
    ops->cleanup = [weak] {
        if (auto s = weak.lock()) s->server->stop();
    };
    ops->pick_path = [weak](const DialogRequest& request) -> DialogAnswer {
        auto chosen = ask_page(weak, request);
        if (!chosen) return std::unexpected(std::move(chosen.error()));
        if (chosen->empty()) return std::optional<std::string>();
        return std::optional(std::move(chosen->front()));
    };
    ops->pick_paths = [weak](const DialogRequest& request) -> DialogPicks {
        auto chosen = ask_page(weak, request);
        if (!chosen) return std::unexpected(std::move(chosen.error()));
        if (chosen->empty()) return std::optional<std::vector<std::string>>();
        return std::optional(std::move(*chosen));
    };
    return ops;
}

}  // namespace

std::expected<int, std::string> run_browser_shell(ShellConfig config) {
    auto shell = std::make_shared<BrowserShell>();
    auto cell = std::make_shared<HandleCell>();
    auto token = make_page_token();
    if (!token) return std::unexpected(token.error());
    std::weak_ptr<BrowserShell> weak = shell;
    auto events = config.on_window_event;
    auto server = start_shell_server(
        config, *token, cell,
        [weak](const std::string& label) {
            auto s = weak.lock();
            if (s && label == "main") s->main_pages.fetch_add(1);
        },
        [weak, events](const std::string& label) {
            auto s = weak.lock();
            if (!s) return;
            s->cancel_dialogs_of(label);
            if (!events) return;
            auto destroyed = [events, label] {
                events(WindowEvent{label, WindowEventKind::Destroyed, 0, 0});
            };
            if (label != "main") {
                s->queue.post(std::move(destroyed));
                return;
            }
            // A reload closes the page's socket and opens another: the main window ends only
            // when no main page has come back within the wait.
            const std::uint64_t seen = s->main_pages.load();
            const std::uint64_t turned = s->server ? s->server->turned_away() : 0;
            await_main_page(weak, seen, turned, std::move(destroyed));
        },
        [weak](std::uint32_t id, std::vector<std::string> paths) {
            if (auto s = weak.lock()) s->settle_dialog(id, std::move(paths));
        });
    if (!server) return std::unexpected(server.error());
    shell->server = std::move(*server);
    AppHandle handle = browser_handle(shell);
    cell->set(handle);
    if (config.setup) config.setup(handle);
    if (config.announce) config.announce(browser_address(shell->server->port(), *token));
    const int code = shell->queue.run();
    cell->set(nullptr);
    shell->server->stop();
    return code;
}

}  // namespace tervix::shell
