// Native mode: frameless GTK 3 windows, each holding a WebKitGTK web view on the loopback pages.
// All GTK calls happen on the main thread; operations from other threads hop there and wait.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <map>
#include <thread>
#include <variant>

#include <fmt/core.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/shell/native.h"
#include "app/shell/opener.h"
#include "app/shell/protocol.h"
#include "app/shell/shell_internal.h"
#include "app/shell/window_ops.h"
#include "app/shell/window_state.h"

namespace tervix::shell {

namespace {

struct NativeWindow {
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
};

struct NativeShell {
    ShellConfig config;
    PageToken token;
    std::unique_ptr<PageServer> server;
    std::uint16_t port = 0;
    WebKitWebContext* context = nullptr;
    std::thread::id main_thread;
    std::atomic<bool> loop_running{false};
    std::atomic<int> exit_code{0};

    std::map<std::string, NativeWindow> windows;  // main thread only
    WindowStates saved_states;                    // main thread only
    bool keep_states = false;                     // false when the shell keeps no state file
    std::mutex labels_mutex;
    std::vector<std::string> labels;  // copy for other threads

    void publish() {
        std::vector<std::string> copy;
        for (const auto& [label, w] : windows) copy.push_back(label);
        std::lock_guard lock(labels_mutex);
        labels = std::move(copy);
    }
};

struct WindowTag {
    NativeShell* shell;
    std::string label;
};

// Runs `fn` on the main thread and waits for its result.
template <class R>
std::expected<R, std::string> on_main(NativeShell* shell,
                                      std::function<std::expected<R, std::string>()> fn) {
    if (std::this_thread::get_id() == shell->main_thread) return fn();
    if (!shell->loop_running) return std::unexpected(std::string("the event loop has ended"));
    struct Call {
        std::function<std::expected<R, std::string>()> fn;
        std::promise<std::expected<R, std::string>> done;
        bool answered = false;
    };
    auto* call = new Call{std::move(fn), {}, false};
    auto future = call->done.get_future();
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* c = static_cast<Call*>(data);
            c->done.set_value(c->fn());
            c->answered = true;
            return G_SOURCE_REMOVE;
        },
        call,
        [](gpointer data) {
            auto* c = static_cast<Call*>(data);
            if (!c->answered)
                c->done.set_value(std::unexpected(std::string("the event loop has ended")));
            delete c;
        });
    return future.get();
}

ShellResult with_window(NativeShell* shell, const std::string& label,
                        std::function<void(NativeWindow&)> fn) {
    auto done = on_main<std::monostate>(shell, [=]() -> std::expected<std::monostate, std::string> {
        auto it = shell->windows.find(label);
        if (it == shell->windows.end()) return std::unexpected(window_not_open(label));
        fn(it->second);
        return std::monostate{};
    });
    if (!done) return std::unexpected(done.error());
    return {};
}

std::expected<bool, std::string> ask_window(NativeShell* shell, const std::string& label,
                                            std::function<bool(NativeWindow&)> fn) {
    return on_main<bool>(shell, [=]() -> std::expected<bool, std::string> {
        auto it = shell->windows.find(label);
        if (it == shell->windows.end()) return std::unexpected(window_not_open(label));
        return fn(it->second);
    });
}

// Navigation stays on the page origin; an outside link that the user followed goes to the
// desktop's browser instead.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
    auto* shell = static_cast<NativeShell*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;
    }
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(navigation);
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string url = uri ? uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && url_is_page(url, shell->port)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    if (!url_is_page(url, shell->port) && webkit_navigation_action_is_user_gesture(action) &&
        external_link_allowed(url)) {
        (void)open_external(url);
    }
    return TRUE;
}

void note_state(NativeShell* shell, const std::string& label, GtkWidget* widget);

gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data) {
    auto* tag = static_cast<WindowTag*>(data);
    note_state(tag->shell, tag->label, widget);
    if (tag->shell->config.on_window_event) {
        const int scale = gtk_widget_get_scale_factor(widget);
        tag->shell->config.on_window_event(WindowEvent{
            tag->label, WindowEventKind::Resized, static_cast<std::uint32_t>(event->width * scale),
            static_cast<std::uint32_t>(event->height * scale)});
    }
    return FALSE;
}

WindowState capture_state(GtkWidget* widget) {
    GtkWindow* window = GTK_WINDOW(widget);
    WindowState state;
    int width = 0, height = 0, x = 0, y = 0;
    gtk_window_get_size(window, &width, &height);
    gtk_window_get_position(window, &x, &y);
    state.width = static_cast<std::uint32_t>(std::max(width, 1));
    state.height = static_cast<std::uint32_t>(std::max(height, 1));
    state.x = x;
    state.y = y;
    state.maximized = gtk_window_is_maximized(window) != FALSE;
    state.visible = gtk_widget_get_visible(widget) != FALSE;
    state.decorated = gtk_window_get_decorated(window) != FALSE;
    GdkWindow* gdk = gtk_widget_get_window(widget);
    state.fullscreen = gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    return state;
}

// The state is captured while the window lives (each configure) and written when it goes, so a
// window that is being torn down does not record itself as hidden.
void note_state(NativeShell* shell, const std::string& label, GtkWidget* widget) {
    if (!shell->keep_states || !gtk_widget_get_visible(widget)) return;
    auto it = shell->saved_states.find(label);
    const WindowState* before = it == shell->saved_states.end() ? nullptr : &it->second;
    shell->saved_states[label] = carry_previous_position(before, capture_state(widget));
}

void save_state(NativeShell* shell, const std::string& label, GtkWidget* widget) {
    if (!shell->keep_states) return;
    if (!shell->saved_states.contains(label))
        shell->saved_states[label] = carry_previous_position(nullptr, capture_state(widget));
    if (auto written = write_window_states(shell->config.window_state_file, shell->saved_states);
        !written) {
        fmt::print(stderr, "window state not saved: {}\n", written.error());
    }
}

// A kept state is applied to a new window before it is shown, each field as the shell's flags
// allow. Visibility is only ever restored as shown: a window the application opens is never
// hidden by an old state. A window coming back maximized or fullscreen is placed where it stood
// before, so that leaving either puts it back there.
void restore_state(NativeShell* shell, const std::string& label, GtkWindow* window) {
    auto it = shell->saved_states.find(label);
    if (it == shell->saved_states.end()) return;
    const WindowState& s = it->second;
    const std::uint32_t kept = shell->config.window_state_flags;
    if (kept & kWindowStateSize)
        gtk_window_set_default_size(window, static_cast<int>(s.width), static_cast<int>(s.height));
    if (kept & kWindowStatePosition) {
        const auto [x, y] = restored_position(s);
        gtk_window_move(window, x, y);
    }
    if (kept & kWindowStateDecorations)
        gtk_window_set_decorated(window, s.decorated ? TRUE : FALSE);
    if ((kept & kWindowStateMaximized) && s.maximized) gtk_window_maximize(window);
    if ((kept & kWindowStateFullscreen) && s.fullscreen) gtk_window_fullscreen(window);
}

void on_destroy(GtkWidget* widget, gpointer data) {
    auto* tag = static_cast<WindowTag*>(data);
    NativeShell* shell = tag->shell;
    save_state(shell, tag->label, widget);
    shell->windows.erase(tag->label);
    shell->publish();
    if (shell->config.on_window_event) {
        shell->config.on_window_event(WindowEvent{tag->label, WindowEventKind::Destroyed, 0, 0});
    }
}

std::string bridge_script(const NativeShell& shell, const std::string& label) {
    // The token reaches the page only through this script; it is never part of a served file.
    return fmt::format(R"(window.__TERVIX_SHELL__ = Object.freeze({{token: "{}", label: "{}"}});)",
                       token_hex(shell.token), label);
}

ShellResult build_native_window(NativeShell* shell, const WindowSpec& spec) {
    // The label goes into the page's bridge script and the socket hello: letters, digits, - and _.
    if (!valid_window_label(spec.label)) return std::unexpected(invalid_label_text(spec.label));
    if (shell->windows.contains(spec.label)) {
        return std::unexpected(fmt::format("a window labelled {} already exists", spec.label));
    }
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* script = webkit_user_script_new(
        bridge_script(*shell, spec.label).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell->context,
                                              "user-content-manager", content, nullptr));
    g_object_unref(content);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
    gtk_window_set_decorated(GTK_WINDOW(window), spec.decorations ? TRUE : FALSE);
    gtk_window_set_default_size(
        GTK_WINDOW(window), static_cast<int>(std::lround(std::max(spec.width, spec.min_width))),
        static_cast<int>(std::lround(std::max(spec.height, spec.min_height))));
    if (spec.min_width > 0 || spec.min_height > 0) {
        GdkGeometry geometry{};
        geometry.min_width = static_cast<int>(spec.min_width);
        geometry.min_height = static_cast<int>(spec.min_height);
        gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    }
    if (spec.x && spec.y) {
        gtk_window_move(GTK_WINDOW(window), static_cast<int>(std::lround(*spec.x)),
                        static_cast<int>(std::lround(*spec.y)));
    }
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    restore_state(shell, spec.label, GTK_WINDOW(window));

    auto* tag = new WindowTag{shell, spec.label};
    g_signal_connect_data(
        window, "destroy", G_CALLBACK(on_destroy), tag,
        [](gpointer data, GClosure*) { delete static_cast<WindowTag*>(data); },
        static_cast<GConnectFlags>(0));
    g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), tag);
    g_signal_connect(window, "map", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
                         auto* t = static_cast<WindowTag*>(data);
                         note_state(t->shell, t->label, widget);
                     }),
                     tag);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), shell);

    shell->windows[spec.label] = NativeWindow{window, view};
    shell->publish();
    webkit_web_view_load_uri(view,
                             fmt::format("{}{}", page_origin(shell->port), spec.page).c_str());
    gtk_widget_show(GTK_WIDGET(view));
    if (spec.visible) gtk_widget_show(window);
    return {};
}

// Smoke runs (TERVIX_SMOKE_SCREENSHOT=<png>): once the main page is connected, write a
// screenshot of it and close the main window as a user would.
void smoke_snapshot(NativeShell* shell, std::string path) {
    auto it = shell->windows.find("main");
    if (it == shell->windows.end()) return;
    auto* request = new std::pair<NativeShell*, std::string>(shell, std::move(path));
    webkit_web_view_get_snapshot(
        it->second.view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* req = static_cast<std::pair<NativeShell*, std::string>*>(data);
            GError* error = nullptr;
            cairo_surface_t* surface =
                webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (surface) {
                cairo_surface_write_to_png(surface, req->second.c_str());
                cairo_surface_destroy(surface);
            } else {
                fmt::print(stderr, "screenshot failed: {}\n", error ? error->message : "unknown");
                if (error) g_error_free(error);
            }
            auto main = req->first->windows.find("main");
            if (main != req->first->windows.end())
                gtk_window_close(GTK_WINDOW(main->second.window));
            delete req;
        },
        request);
}

// The desktop's file chooser, modal over the request's window; runs on the main thread. The chosen
// paths, none when the user cancelled (several only for an OpenFiles request).
std::vector<std::string> run_file_chooser(NativeShell* shell, const DialogRequest& request) {
    struct Action {
        DialogKind kind;
        GtkFileChooserAction action;
        const char* accept;
    };
    static constexpr Action kActions[] = {
        {DialogKind::OpenFile, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open"},
        {DialogKind::OpenFolder, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select"},
        {DialogKind::SaveFile, GTK_FILE_CHOOSER_ACTION_SAVE, "_Save"},
        {DialogKind::OpenFiles, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open"},
    };
    const Action* action = &kActions[0];
    for (const Action& a : kActions) {
        if (a.kind == request.kind) action = &a;
    }
    auto parent = shell->windows.find(request.window_label);
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        request.title.c_str(),
        parent == shell->windows.end() ? nullptr : GTK_WINDOW(parent->second.window),
        action->action, action->accept, "_Cancel");
    GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
    if (request.kind == DialogKind::SaveFile) {
        gtk_file_chooser_set_do_overwrite_confirmation(files, TRUE);
        if (!request.default_path.empty()) {
            const std::filesystem::path suggested(request.default_path);
            if (suggested.has_parent_path())
                gtk_file_chooser_set_current_folder(files, suggested.parent_path().c_str());
            gtk_file_chooser_set_current_name(files, suggested.filename().c_str());
        }
    } else if (!request.default_path.empty()) {
        gtk_file_chooser_set_current_folder(files, request.default_path.c_str());
    }
    for (const DialogFilter& filter : request.filters) {
        GtkFileFilter* gtk_filter = gtk_file_filter_new();
        gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
        for (const std::string& ext : filter.extensions)
            gtk_file_filter_add_pattern(gtk_filter, ("*." + ext).c_str());
        gtk_file_chooser_add_filter(files, gtk_filter);
    }
    if (request.kind == DialogKind::OpenFiles) gtk_file_chooser_set_select_multiple(files, TRUE);
    std::vector<std::string> chosen;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
        GSList* names = gtk_file_chooser_get_filenames(files);
        for (GSList* item = names; item != nullptr; item = item->next) {
            if (chosen.size() < kMaxDialogPaths)
                chosen.emplace_back(static_cast<char*>(item->data));
            g_free(item->data);
        }
        g_slist_free(names);
    }
    g_object_unref(chooser);
    return chosen;
}

AppHandle native_handle(NativeShell* shell) {
    auto ops = std::make_shared<ShellOps>();
    ops->window_labels = [shell] {
        std::lock_guard lock(shell->labels_mutex);
        return shell->labels;
    };
    ops->destroy_window = [shell](const std::string& label) {
        return with_window(shell, label, [](NativeWindow& w) { gtk_widget_destroy(w.window); });
    };
    ops->close_window = [shell](const std::string& label) {
        return with_window(shell, label,
                           [](NativeWindow& w) { gtk_window_close(GTK_WINDOW(w.window)); });
    };
    ops->is_maximized = [shell](const std::string& label) {
        return ask_window(shell, label, [](NativeWindow& w) {
            return gtk_window_is_maximized(GTK_WINDOW(w.window)) != FALSE;
        });
    };
    ops->set_maximized = [shell](const std::string& label, bool on) {
        return with_window(shell, label, [on](NativeWindow& w) {
            on ? gtk_window_maximize(GTK_WINDOW(w.window))
               : gtk_window_unmaximize(GTK_WINDOW(w.window));
        });
    };
    ops->minimize = [shell](const std::string& label) {
        return with_window(shell, label,
                           [](NativeWindow& w) { gtk_window_iconify(GTK_WINDOW(w.window)); });
    };
    ops->set_size = [shell](const std::string& label, std::uint32_t width, std::uint32_t height) {
        return with_window(shell, label, [width, height](NativeWindow& w) {
            const int scale = std::max(1, gtk_widget_get_scale_factor(w.window));
            gtk_window_resize(GTK_WINDOW(w.window), std::max(1, static_cast<int>(width) / scale),
                              std::max(1, static_cast<int>(height) / scale));
        });
    };
    ops->is_visible = [shell](const std::string& label) {
        return ask_window(shell, label, [](NativeWindow& w) {
            return gtk_widget_get_visible(w.window) != FALSE;
        });
    };
    ops->show_window = [shell](const std::string& label) {
        return with_window(shell, label, [](NativeWindow& w) { gtk_widget_show(w.window); });
    };
    ops->focus_window = [shell](const std::string& label) {
        return with_window(shell, label,
                           [](NativeWindow& w) { gtk_window_present(GTK_WINDOW(w.window)); });
    };
    ops->start_dragging = [shell](const std::string& label) {
        return with_window(shell, label, [](NativeWindow& w) {
            GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(w.window));
            GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
            if (!pointer) return;
            int x = 0, y = 0;
            gdk_device_get_position(pointer, nullptr, &x, &y);
            gtk_window_begin_move_drag(GTK_WINDOW(w.window), 1, x, y, GDK_CURRENT_TIME);
        });
    };
    ops->build_window = [shell](const WindowSpec& spec) {
        return build_native_window(shell, spec);
    };
    ops->run_on_main = [shell](std::function<void()> task) -> ShellResult {
        if (!shell->loop_running) return std::unexpected(std::string("the event loop has ended"));
        auto* boxed = new std::function<void()>(std::move(task));
        g_main_context_invoke_full(
            nullptr, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
        return {};
    };
    ops->emit = [shell](const std::string& event, const std::string& payload,
                        const std::optional<std::string>& label) {
        shell->server->emit(event, payload, label);
    };
    ops->request_exit = [shell](int code) -> ShellResult {
        if (!shell->loop_running) return std::unexpected(std::string("the event loop has ended"));
        shell->exit_code = code;
        g_main_context_invoke(
            nullptr,
            [](gpointer) -> gboolean {
                gtk_main_quit();
                return G_SOURCE_REMOVE;
            },
            nullptr);
        return {};
    };
    ops->cleanup = [shell] { shell->server->stop(); };
    ops->pick_path = [shell](const DialogRequest& request) -> DialogAnswer {
        return on_main<std::optional<std::string>>(shell, [shell, request]() -> DialogAnswer {
            std::vector<std::string> chosen = run_file_chooser(shell, request);
            if (chosen.empty()) return std::optional<std::string>();
            return std::optional(std::move(chosen.front()));
        });
    };
    ops->pick_paths = [shell](const DialogRequest& request) -> DialogPicks {
        return on_main<std::optional<std::vector<std::string>>>(
            shell, [shell, request]() -> DialogPicks {
                std::vector<std::string> chosen = run_file_chooser(shell, request);
                if (chosen.empty()) return std::optional<std::vector<std::string>>();
                return std::optional(std::move(chosen));
            });
    };
    return ops;
}

std::expected<int, std::string> run_native_shell(ShellConfig config) {
    if (!gtk_init_check(nullptr, nullptr)) {
        return std::unexpected(std::string("no display could be opened for the native windows"));
    }
    // The shell state lives until the process ends (windows and callbacks point at it).
    auto* shell = new NativeShell();
    shell->config = std::move(config);
    shell->main_thread = std::this_thread::get_id();
    auto token = make_page_token();
    if (!token) return std::unexpected(token.error());
    shell->token = *token;

    const char* smoke = std::getenv("TERVIX_SMOKE_SCREENSHOT");
    std::string smoke_path = smoke ? smoke : "";
    auto cell = std::make_shared<HandleCell>();
    auto page_open = [shell, smoke_path](const std::string& label) {
        if (smoke_path.empty() || label != "main") return;
        // A short pause lets the first frame paint before the screenshot.
        auto* request = new std::pair<NativeShell*, std::string>(shell, smoke_path);
        g_timeout_add_full(
            G_PRIORITY_DEFAULT, 500,
            [](gpointer data) -> gboolean {
                auto* req = static_cast<std::pair<NativeShell*, std::string>*>(data);
                smoke_snapshot(req->first, req->second);
                return G_SOURCE_REMOVE;
            },
            request,
            [](gpointer data) { delete static_cast<std::pair<NativeShell*, std::string>*>(data); });
    };
    auto server = start_shell_server(shell->config, shell->token, cell, page_open, nullptr);
    if (!server) return std::unexpected(server.error());
    shell->server = std::move(*server);
    shell->port = shell->server->port();

    WebKitWebsiteDataManager* data = nullptr;
    if (!shell->config.website_data_dir.empty()) {
        const std::string base = shell->config.website_data_dir;
        const std::string cache = base + "/cache";
        data = webkit_website_data_manager_new("base-data-directory", base.c_str(),
                                               "base-cache-directory", cache.c_str(), nullptr);
    }
    shell->context =
        data ? webkit_web_context_new_with_website_data_manager(data) : webkit_web_context_new();
    if (data) g_object_unref(data);

    if (!shell->config.window_state_file.empty()) {
        auto states = read_window_states(shell->config.window_state_file);
        if (states) {
            shell->saved_states = std::move(*states);
        } else {
            // A damaged file, or one in an older layout: the windows open at their own geometry
            // and the file is written anew when they close.
            fmt::print(stderr, "window state not restored (it is written anew): {}\n",
                       states.error());
        }
        shell->keep_states = true;
    }
    AppHandle handle = native_handle(shell);
    cell->set(handle);
    shell->loop_running = true;
    if (shell->config.setup) shell->config.setup(handle);
    WindowSpec main = shell->config.main_window;
    if (main.label.empty()) main.label = "main";
    if (auto built = build_native_window(shell, main); !built)
        return std::unexpected(built.error());
    gtk_main();
    shell->loop_running = false;
    cell->set(nullptr);
    shell->server->stop();
    return shell->exit_code.load();
}

}  // namespace

NativeShellRun native_shell() {
    return &run_native_shell;
}

}  // namespace tervix::shell
