#include "app/startup.h"
#include "app/lib/catalog/catalog_files.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "app/api/local_api.h"
#include "app/lib/catalog/catalog_access.h"
#include "app/lib/catalog/catalog_switch.h"
#include "app/lib/catalog/leftovers.h"
#include "app/lib/frame/app_paths.h"
#include "app/lib/frame/console_log.h"
#include "app/lib/frame/locks.h"
#include "app/lib/frame/log_events.h"
#include "app/lib/frame/process_flags.h"
#include "app/lib/library/folder_upkeep.h"
#include "app/lib/library/trash.h"
#include "app/lib/library/trash_commands.h"
#include "app/lib/preview/preview_gpu.h"
#include "app/py/console.h"
#include "app/py/interpreter.h"
#include "app/shell/server.h"
#include "app/shell/window_state.h"
#include "app/shutdown.h"
#include "app/snaplayouts.h"
#include "app/window_events.h"
#include "base/text.h"
#include "catalog/catalog.h"
#include "engine/frame_pool.h"
#include "engine/memory.h"
#include "io/current_source.h"

namespace tervix::app {

namespace {

struct StatesCell {
    std::mutex mutex;
    AppStates states;
};

StatesCell& states_cell() {
    static StatesCell cell;
    return cell;
}

// Creates the process-wide memory budget (total = physical memory) if it does not exist yet and
// lets go of the handle at once: the budget then exists before any window opens.
void touch_memory_budget() {
    (void)engine::current_memory_budget();
}

// The 8 MiB stack thread of the shell's configuration; the caller waits for it.
void run_on_big_stack(const std::function<void()>& work) {
    constexpr std::size_t kStack = 8u << 20;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kStack);
    struct Box {
        const std::function<void()>* work;
        bool failed = false;
    } box{&work};
    pthread_t thread;
    const int rc = pthread_create(
        &thread, &attr,
        [](void* data) -> void* {
            auto* b = static_cast<Box*>(data);
            pthread_setname_np(pthread_self(), "tervix-context");
            try {
                (*b->work)();
            } catch (...) {
                b->failed = true;
            }
            return nullptr;
        },
        &box);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        fmt::print(stderr, "unable to create thread with 8MiB stack\n");
        std::abort();
    }
    pthread_join(thread, nullptr);
    if (box.failed) {
        fmt::print(stderr, "the generated context failed during its creation\n");
        end_process(101);
    }
}

std::string paths_json() {
    nlohmann::json paths = nlohmann::json::object();
    if (auto data = default_app_data_dir()) paths["appData"] = data->string();
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    if (cache && *cache) {
        paths["appCache"] = std::string(cache) + "/com.zorvane.tervix";
    } else if (home && *home) {
        paths["appCache"] = std::string(home) + "/.cache/com.zorvane.tervix";
    }
    if (home && *home) paths["home"] = home;
    return paths.dump();
}

}  // namespace

AppStates current_app_states() {
    auto& cell = states_cell();
    std::lock_guard lock(cell.mutex);
    return cell.states;
}

bool debug_from_environment(const char* tervix_debug) {
    return tervix_debug != nullptr && base::is_valid_utf8(tervix_debug) &&
           debug_requested(tervix_debug);
}

void app_setup(const shell::AppHandle& app, const char* tervix_debug, const ConsoleSink& console) {
    if (debug_from_environment(tervix_debug)) {
        set_debug_flag(true);
        if (console) console("debug logging on from TERVIX_DEBUG at launch");
    }
    store_global_app_handle(app);
    touch_memory_budget();
    if (console) console("=== app start ===");
}

void install_lock_log(const ConsoleSink& console) {
    if (!console) {
        set_lock_log_sink(nullptr);
        return;
    }
    set_lock_log_sink([console](const std::string& line) {
        if (debug_flag()) console(line);
    });
}

AppHooksPtr make_app_hooks(const AppStates& states) {
    auto hooks = std::make_shared<AppHooks>();
    hooks->emit = [](const std::string& event, const std::string& payload,
                     const std::optional<std::string>& label) {
        if (auto app = global_app_handle()) app->emit(event, payload, label);
    };
    hooks->catalog = states.catalog;
    hooks->session = states.session;
    hooks->pick_path = [](const shell::DialogRequest& request) -> shell::DialogAnswer {
        auto app = global_app_handle();
        if (!app || !app->pick_path)
            return std::unexpected(std::string("the application handle is not available"));
        return app->pick_path(request);
    };
    hooks->pick_paths = [](const shell::DialogRequest& request) -> shell::DialogPicks {
        auto app = global_app_handle();
        if (!app || !app->pick_paths)
            return std::unexpected(std::string("the application handle is not available"));
        return app->pick_paths(request);
    };
    std::weak_ptr<CatalogState> catalog = states.catalog;
    hooks->quit = [catalog]() -> std::expected<void, std::string> {
        auto app = global_app_handle();
        if (!app) return std::unexpected(std::string("the application handle is not available"));
        begin_app_exit(app, catalog.lock());
        return {};
    };
    hooks->set_maximize_button_rect =
        [](const std::string& label,
           std::optional<ButtonRect> rect) -> std::expected<void, std::string> {
        auto app = global_app_handle();
        if (!app) return std::unexpected(std::string("the application handle is not available"));
        return apply_maximize_button_rect(*app, label, rect);
    };
    return hooks;
}

PreparedApp prepare_app(shell::AssetTable assets, const ConsoleSink& console,
                        const std::function<void(std::string_view)>& trace) {
    const auto step = [&](std::string_view name) {
        if (trace) trace(name);
    };
    PreparedApp prepared;
    touch_memory_budget();
    step("memory budget");
    shell::ShellConfig& config = prepared.shell;
    config.mode = shell::choose_shell_mode();
    step("shell builder");
    // File dialogs come with the shell in both modes (GTK's chooser, or the page's prompt).
    step("dialog plugin");
    if (auto data = default_app_data_dir()) {
        config.window_state_file = (*data / ".window-state.json").string();
        config.website_data_dir = (*data / "webkit").string();
    }
    config.window_state_flags = shell::kWindowStateAll;
    step("window-state plugin");
    prepared.states.session = std::make_shared<SessionState>();
    step("session");
    prepared.states.catalog = std::make_shared<CatalogState>();
    // A folder rename cut short between the disk and the catalog is finished when it opens.
    prepared.states.catalog->open_repair = &finish_pending_folder_rename;
    {
        auto& cell = states_cell();
        std::lock_guard lock(cell.mutex);
        if (!cell.states.session) cell.states = prepared.states;
    }
    step("catalog state");
    // Slow-lock lines are debug log events for the pages, never console-log lines.
    install_lock_log([hooks = make_app_hooks(prepared.states)](const std::string& line) {
        emit_log(*hooks, "debug", line);
    });
    config.setup = [console](const shell::AppHandle& app) {
        app_setup(app, std::getenv("TERVIX_DEBUG"), console);
    };
    step("setup hook");
    config.on_invoke = make_invoke_handler(make_app_hooks(prepared.states));
    step("command handler");
    std::weak_ptr<CatalogState> catalog = prepared.states.catalog;
    config.on_window_event = [catalog](const shell::WindowEvent& event) {
        auto app = global_app_handle();
        if (!app) return;
        WindowEventContext context{app, [app, catalog] { begin_app_exit(app, catalog.lock()); }};
        on_window_event(context, event);
    };
    step("window events");
    config.assets = assets;
    step("assets");
    run_on_big_stack([&] {
        const char* port = std::getenv("TERVIX_SHELL_PORT");
        config.preferred_port = port ? static_cast<std::uint16_t>(std::strtoul(port, nullptr, 10))
                                     : shell::preferred_user_port();
        config.paths_json = paths_json();
        config.main_window = shell::WindowSpec{};
        config.main_window.label = "main";
        config.main_window.title = "Tervix";
        config.main_window.width = 1440;
        config.main_window.height = 900;
        config.main_window.min_width = 960;
        config.main_window.min_height = 600;
        config.announce = [](const std::string& address) {
            fmt::print("Tervix is running in browser mode. Open {}\n", address);
            std::fflush(stdout);
        };
    });
    step("context");
    return prepared;
}

void begin_app_exit(const shell::AppHandle& app, const std::shared_ptr<CatalogState>& catalog) {
    py::end_python_console_at_exit();
    (void)stop_local_api();
    if (catalog) {
        AppHooks log_to;
        if (app) log_to.emit = app->emit;
        checkpoint_catalog_at_exit(*catalog, [&log_to](const std::string& line) {
            if (debug_flag()) emit_log(log_to, "debug", line);
        });
    }
    if (!app) end_process(0);
    begin_shutdown(app);
}

namespace {

struct ExitSignals {
    std::mutex mutex;
    std::function<void(int)> on_signal;
};

ExitSignals& exit_signals() {
    static auto* signals = new ExitSignals();  // never destroyed: the thread outlives main
    return *signals;
}

constexpr int kExitSignals[] = {SIGTERM, SIGINT};

// The writing end of the signal pipe; the handler touches nothing else.
std::atomic<int> g_signal_pipe{-1};
static_assert(std::atomic<int>::is_always_lock_free);

void note_exit_signal(int signal) {
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    (void)!::write(g_signal_pipe.load(), &number, 1);
    errno = saved;
}

void watch_exit_signals(int pipe_read) {
    pthread_setname_np(pthread_self(), "tervix-signals");
    bool exiting = false;
    for (;;) {
        unsigned char number = 0;
        const ssize_t n = ::read(pipe_read, &number, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n != 1) return;
        if (exiting) end_process(128 + number);
        exiting = true;
        std::function<void(int)> on_signal;
        {
            std::lock_guard lock(exit_signals().mutex);
            on_signal = exit_signals().on_signal;
        }
        // The exit may wait for the catalog lock: it runs beside this thread, which stays ready
        // for a second signal.
        if (on_signal) std::thread(on_signal, static_cast<int>(number)).detach();
    }
}

}  // namespace

void install_exit_signals(std::function<void(int)> on_signal) {
    ExitSignals& signals = exit_signals();
    std::lock_guard lock(signals.mutex);
    signals.on_signal = std::move(on_signal);
    if (g_signal_pipe.load() >= 0) return;
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) {
        fmt::print(stderr, "termination signals keep their default action: {}\n",
                   std::strerror(errno));
        return;
    }
    g_signal_pipe.store(pipe[1]);
    std::thread(watch_exit_signals, pipe[0]).detach();
    struct sigaction action {};
    action.sa_handler = note_exit_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : kExitSignals) ::sigaction(signal, &action, nullptr);
}

namespace {

// The active catalog's folders that can name a folder here, read from its file.
std::vector<std::filesystem::path> active_catalog_folders(const std::filesystem::path& app_data) {
    const auto file = read_active_catalog_pointer(app_data);
    std::error_code ec;
    // A file the catalog opening refuses is not read here either.
    if (!std::filesystem::is_regular_file(file, ec) || catalog::catalog_start_refusal(file)) return {};
    auto folders = catalog::catalog_folder_paths(file);
    if (!folders) return {};
    std::vector<std::filesystem::path> paths;
    for (const std::string& folder : *folders) {
        // A folder stored by another system ("D:\\Photos") names nothing here.
        if (std::filesystem::path path(folder); path.is_absolute()) paths.push_back(path);
    }
    return paths;
}

}  // namespace

std::size_t remove_stale_catalog_folder_temporaries(const std::filesystem::path& app_data) {
    std::size_t removed = 0;
    for (const std::filesystem::path& path : active_catalog_folders(app_data)) {
        removed += remove_stale_manifest_temporaries(path / std::string(trash::kFolderName));
        removed += remove_stale_sidecar_temporaries(path);
    }
    return removed;
}

void finish_interrupted_trash_moves_at_start(const AppHooks& app,
                                             const std::filesystem::path& app_data) {
    const std::uint64_t queued = queued_catalog_generation(app);
    for (const std::filesystem::path& path : active_catalog_folders(app_data)) {
        for (const std::string& problem : finish_interrupted_trash_moves(app, queued, path))
            console_log(app, problem);
    }
}

void run_app(shell::AssetTable assets) {
    (void)engine::keep_freed_heap_memory();
    install_exit_signals(
        [](int) { begin_app_exit(global_app_handle(), current_app_states().catalog); });
    // Start-up's lines go to the console log file and, for whoever started the program, stderr.
    const ConsoleSink console = [](const std::string& line) {
        console_log_default(line);
        fmt::print(stderr, "{}\n", line);
    };
    // Catalog work a crash or a kill interrupted is finished (or its unfinished copy removed)
    // before anything can open the catalog.
    if (auto data = default_app_data_dir()) {
        for (const std::string& line : finish_interrupted_catalog_work(*data)) console(line);
        // Said once here; every catalog call then answers the same refusal, and the window
        // opens its catalog chooser with it.
        if (auto refused = catalog_start_refusal_text(read_active_catalog_pointer(*data))) {
            console(*refused);
        }
    }
    PreparedApp prepared = prepare_app(assets, console);
    // The GPU device opens beside the start-up once a catalog that wants GPU previews is open, so
    // the first preview does not wait for the driver.
    set_catalog_opened_step(&open_gpu_context_when_wanted);
    // What the image libraries said behind a plainly worded refusal of a damaged file.
    io::set_decode_detail_sink([](const std::string& line) { console_log_default(line); });
    if (auto data = default_app_data_dir()) {
        // Beside the start-up: the window does not wait for a walk over the catalog's folders.
        std::thread([folder = *data, hooks = make_app_hooks(prepared.states)] {
            pthread_setname_np(pthread_self(), "tervix-leftovers");
            (void)remove_stale_catalog_folder_temporaries(folder);
            (void)remove_stale_program_temporaries(folder);
            if (auto base = py::private_base_folder()) (void)py::remove_stale_work_folders(*base);
            finish_interrupted_trash_moves_at_start(*hooks, folder);
        }).detach();
    }
    auto code = shell::run_shell(std::move(prepared.shell));
    if (!code) {
        fmt::print(stderr, "error while building Tervix: {}\n", code.error());
        end_process(1);
    }
    // However the event loop ended, the discovery file of the local API and the console's
    // interpreter and work folder do not outlive it.
    py::end_python_console_at_exit();
    (void)stop_local_api();
    if (auto app = global_app_handle(); app && app->cleanup) app->cleanup();
    end_process(*code);
}

}  // namespace tervix::app
