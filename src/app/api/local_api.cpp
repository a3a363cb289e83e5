/*
 * Runs the process's one local API server and answers its requests. Starting it makes a token,
 * opens the listener and then publishes port and token in a discovery file; stopping it undoes
 * both. A request is either answered here or sent to the window as an event, in which case the
 * calling thread waits on a slot filed under the request's id. The window's reply comes back
 * through deliver_api_answer, which finds the slot by that id and wakes the waiter. The server
 * state and the table of waiting requests each have their own lock, and no thread holds the
 * table's lock while it waits for an answer.
 */
#include "app/api/local_api.h"
#include "base/json_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "app/api/preview.h"
#include "app/lib/frame/locks.h"
#include "base/fs.h"
#include "base/text.h"
#include "graph/node.h"

namespace tervix::app {
namespace {

using Clock = std::chrono::steady_clock;

// Kept while the server runs, so that a repeated start can hand out the same token and port.
struct RunningApi {
    std::string token;
    std::uint16_t port = 0;
    std::unique_ptr<ApiServer> server;
};

// The object is never deleted, so threads still running at process exit do not meet a destroyed
// mutex.
PoisonMutex<std::optional<RunningApi>>& api_state() {
    static auto* state = new PoisonMutex<std::optional<RunningApi>>("api");
    return *state;
}

// One forwarded request's answer, handed over by deliver_api_answer.
struct AnswerSlot {
    std::mutex mutex;
    std::condition_variable cv;
    // Empty until the answer arrives. The waiter tests this value and not the wake-up itself, so
    // an answer delivered before the wait begins is not lost.
    std::optional<json::JsonValue> answer;
};

using PendingMap = std::unordered_map<std::uint64_t, std::shared_ptr<AnswerSlot>>;

PoisonMutex<PendingMap>& pending() {
    static auto* map = new PoisonMutex<PendingMap>("pending");
    return *map;
}

// Runs `fn` on the pending requests; false when the table is poisoned (then nothing changes).
// Its sections are short and no lock of the app's: they are not timed, write no slow-lock lines
// and add nothing to the thread's lock-wait total, which counts the session and catalog locks.
template <class F>
bool with_pending(F&& fn) {
    auto guard = pending().lock_quietly();
    if (!guard) return false;
    std::forward<F>(fn)(**guard);
    return true;
}

// Ids are not reused within a process run, so a late answer cannot reach a newer request.
std::atomic<std::uint64_t> g_next_request{1};

// Time limits of forwarded methods; any other method gets the default.
struct ForwardLimit {
    std::string_view method;
    std::chrono::seconds limit;
};
constexpr ForwardLimit kForwardLimits[] = {
    {"export.run", std::chrono::seconds(3'600)},
    {"stack.bake", std::chrono::seconds(600)},
    {"stack.create", std::chrono::seconds(600)},
    {"pano.create", std::chrono::seconds(600)},
};
constexpr std::chrono::seconds kDefaultForwardLimit{10};

// True when the folder is a real folder (not a link) of this user that only it may enter; one
// made here is 0700, and an existing one of this user is brought to 0700.
bool private_discovery_folder(const std::filesystem::path& folder) {
    // A name that already exists is not yet a failure; the checks below decide whether it can be
    // used.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    // lstat looks at the name itself, so a link to a folder fails the S_ISDIR test. The owner is
    // compared before any chmod.
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        return false;
    }
    // Any group or other bit triggers the change: 0755 & 0077 is 0055, so that folder is set to
    // 0700.
    if ((st.st_mode & 0077) != 0 && ::chmod(folder.c_str(), 0700) != 0) return false;
    return true;
}

// Writes the discovery file readable by its owner only (it holds the access token): a new
// temporary sibling (never through a link) renamed over the name, so a link planted at the name
// is replaced, not followed.
void write_discovery_file(const std::filesystem::path& path, std::string_view content) {
    std::error_code ec;
    // Creates only what lies above the discovery folder. The folder itself is left to
    // private_discovery_folder, which makes it with mode 0700 from the start. A failure here or
    // below just leaves no new file; the caller is not told.
    std::filesystem::create_directories(path.parent_path().parent_path(), ec);
    if (ec || !private_discovery_folder(path.parent_path())) return;
    const auto temp = base::sibling_temp_path(path, "tmp");
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    // The mode given to open is reduced by the umask; fchmod sets exactly 0600.
    bool ok = ::fchmod(fd, 0600) == 0;
    std::size_t written = 0;
    while (ok && written < content.size()) {
        // write may take only part of the content, so the loop goes on from the count written so
        // far. An interrupted call is repeated; any other error, or a count of 0, ends the loop as
        // a failure.
        const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            ok = false;
        else
            written += static_cast<std::size_t>(n);
    }
    // Flushes the content before the rename, so that after a crash the final name does not stand
    // for a file whose data never reached the disk. fsync comes first in the expression so that it
    // runs even after a failed write.
    ok = ::fsync(fd) == 0 && ok;
    ::close(fd);
    // Until the rename succeeds, a previous discovery file stays as it was; on failure only the
    // temporary is removed.
    if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
        std::filesystem::remove(temp, ec);
    }
}

const json::JsonValue& registry_nodes_value() {
    // Parsed once, on the first request, and kept for the life of the process. If parsing failed,
    // the default value would be kept just as long.
    static const json::JsonValue* value = [] {
        auto parsed = json::parse_json_value(registry_nodes_json());
        return new json::JsonValue(parsed ? std::move(*parsed) : json::JsonValue{});
    }();
    return *value;
}

json::JsonValue ping_answer() {
    json::JsonValue::Object object;
    object.emplace_back("app", json::JsonValue{std::string("tervix")});
    object.emplace_back("tervix", json::JsonValue{json::JsonNumber{}});
    // back() must still be the "tervix" entry, so nothing may be appended between these two lines.
    std::get<json::JsonNumber>(object.back().second.data).u = 1;
    return json::JsonValue{std::move(object)};
}

std::string param_value_json(const graph::ParamValue& value) {
    if (const bool* b = value.as_bool()) return *b ? "true" : "false";
    if (const double* n = value.as_number()) return json::format_json_float(*n);
    // as_text() is dereferenced untested: a value that is neither bool nor number must be text. A
    // further kind of value needs its own branch above.
    return json::json_string_literal(*value.as_text());
}

std::string optional_number_json(const std::optional<double>& n) {
    return n ? json::format_json_float(*n) : "null";
}

std::string ports_json(const std::vector<graph::PortSpec>& ports) {
    std::string out = "[";
    for (std::size_t i = 0; i < ports.size(); ++i) {
        if (i > 0) out += ',';
        // Doubled braces are fmt's escape for one literal brace. The name is escaped as a JSON
        // string, but the kind goes between the quotes as it is, so it must be a word that needs
        // no escaping.
        out += fmt::format(
            "{{\"kind\":\"{}\",\"name\":{},\"optional\":{}}}", graph::port_kind_json(ports[i].kind),
            json::json_string_literal(ports[i].name), ports[i].optional ? "true" : "false");
    }
    return out + "]";
}

}  // namespace

// ---- start and stop ----

std::optional<std::filesystem::path> api_discovery_path() {
    const char* home = std::getenv("HOME");
    // An empty HOME counts as unset, since it would give a path relative to the working directory.
    // Without a path the server still starts, but no file is written.
    if (home == nullptr || *home == '\0') return std::nullopt;
    return std::filesystem::path(home) / ".tervix" / "api.json";
}

std::string api_discovery_json(long pid, std::uint16_t port, std::string_view token) {
    return fmt::format("{{\"pid\":{},\"port\":{},\"token\":{}}}", pid, port,
                       json::json_string_literal(token));
}

std::expected<LocalApiInfo, std::string> start_local_api(AppHooksPtr app) {
    return with_locked(
        api_state(),
        [&](std::optional<RunningApi>& state) -> std::expected<LocalApiInfo, std::string> {
            // A second start returns the running server's details and ignores its own app
            // argument. The lock is held for the whole start, so two simultaneous calls cannot
            // open two servers.
            if (state) return LocalApiInfo{state->token, state->port};
            auto token = make_token();
            AppHooksPtr hooks = app ? app : std::make_shared<const AppHooks>();
            // The handler captures the shared hooks by value, which keeps them alive for as long
            // as the handler exists.
            auto server =
                api_listen(token, [hooks](const std::string& method, const json::JsonValue& params,
                                          const ApiStopFlag& stop) {
                    return handle_api_method(*hooks, method, params, stop);
                });
            if (!server) return std::unexpected(server.error());
            const auto port = (*server)->port();
            if (auto path = api_discovery_path()) {
                // The port is known only once the server listens, so the file cannot be written
                // earlier.
                write_discovery_file(
                    *path, api_discovery_json(static_cast<long>(::getpid()), port, token));
            }
            // The token is copied here because the next line moves it away; swapping the two would
            // store a moved-from token.
            state = RunningApi{token, port, std::move(*server)};
            return LocalApiInfo{std::move(token), port};
        });
}

std::expected<void, std::string> stop_local_api() {
    return with_locked(api_state(), [](std::optional<RunningApi>& state) {
        if (state) {
            state->server->stop();
            state.reset();
        }
        // Runs even when no server was running, so a discovery file left by an earlier run is
        // removed too.
        if (auto path = api_discovery_path()) {
            std::error_code ec;
            std::filesystem::remove(*path, ec);
        }
    });
}

// ---- forwarding ----

std::chrono::seconds api_forward_limit(std::string_view method) {
    // Names must match exactly: "export.run" gets 3600 seconds, while "export" falls through to
    // the default 10.
    for (const auto& entry : kForwardLimits) {
        if (entry.method == method) return entry.limit;
    }
    return kDefaultForwardLimit;
}

std::string api_event_json(std::uint64_t id, std::string_view method,
                           const json::JsonValue& params) {
    return fmt::format("{{\"id\":{},\"method\":{},\"params\":{}}}", id,
                       json::json_string_literal(method), json::to_json_text(params));
}

ApiResult forward_api_call(const AppHooks& app, std::string_view method,
                           const json::JsonValue& params, const ApiStopFlag& stop,
                           std::optional<std::chrono::milliseconds> limit) {
    // A null stop flag means that the call cannot be stopped early.
    auto stopped = [&] { return stop && stop->load(); };
    if (stopped()) return std::unexpected(std::string("API stopped"));
    const std::uint64_t id = g_next_request.fetch_add(1);
    auto slot = std::make_shared<AnswerSlot>();
    // The slot is filed before the event goes out; otherwise a quick answer would find no entry
    // for its id and be dropped.
    if (!with_pending([&](PendingMap& map) { map.emplace(id, slot); })) {
        return std::unexpected(std::string("pending poisoned"));
    }
    // Takes the entry out on every return path below: no window, stop, timeout or answer. After a
    // delivery the id is already gone and the erase does nothing.
    struct Remove {
        std::uint64_t id;
        ~Remove() {
            (void)with_pending([&](PendingMap& map) { map.erase(id); });
        }
    } remove{id};

    if (!app.emit) return std::unexpected(std::string("no window can answer API requests"));
    app.emit("tervix-api", api_event_json(id, method, params), std::nullopt);

    // Counted from after emit returns, so time spent sending does not use up the limit. A limit
    // from the caller replaces the one for the method.
    const auto deadline =
        Clock::now() + (limit ? *limit : std::chrono::milliseconds(api_forward_limit(method)));
    std::optional<json::JsonValue> answer;
    {
        std::unique_lock lock(slot->mutex);
        for (;;) {
            if (stopped()) return std::unexpected(std::string("API stopped"));
            const auto now = Clock::now();
            if (now >= deadline) return std::unexpected(std::string("frontend did not answer"));
            // The stop flag does not signal the condition variable, so the wait is cut into turns
            // of at most kApiPoll and the flag is read between them. The last turn is shortened to
            // the time left before the deadline.
            const auto turn = std::min<Clock::duration>(deadline - now, kApiPoll);
            if (slot->cv.wait_for(lock, turn, [&] { return slot->answer.has_value(); })) {
                answer = std::move(slot->answer);
                break;
            }
        }
    }
    // Only a text error fails the call. {"error":"x","data":1} fails with x,
    // {"error":null,"data":1} returns 1, and an object with neither key returns a default value.
    if (const json::JsonValue* error = answer->find("error")) {
        if (const std::string* text = error->if_string()) return std::unexpected(*text);
    }
    if (const json::JsonValue* data = answer->find("data")) return *data;
    return json::JsonValue{};
}

void deliver_api_answer(std::uint64_t id, json::JsonValue answer) {
    std::shared_ptr<AnswerSlot> slot;
    (void)with_pending([&](PendingMap& map) {
        if (auto it = map.find(id); it != map.end()) {
            // Taking the entry out under the table's lock means that a second answer for the same
            // id finds nothing. The slot is filled only after that lock is released, and the
            // shared pointer keeps it alive even if the waiter gives up meanwhile.
            slot = std::move(it->second);
            map.erase(it);
        }
    });
    if (!slot) return;
    std::lock_guard lock(slot->mutex);
    slot->answer = std::move(answer);
    slot->cv.notify_all();
}

// ---- the back end's own methods ----

std::string registry_nodes_json() {
    const graph::NodeRegistry registry = graph::build_node_registry();
    std::string out = "{\"nodes\":[";
    bool first = true;
    for (const auto& [id, type] : registry.types) {
        if (!first) out += ',';
        first = false;
        std::string params = "[";
        for (std::size_t i = 0; i < type.params.size(); ++i) {
            const auto& spec = type.params[i];
            if (i > 0) params += ',';
            // hard_max is null for every parameter, and hard_min is either 0.0 or null; max and
            // min are null when the parameter has no such bound.
            params += fmt::format(
                "{{\"default\":{},\"hard_max\":null,\"hard_min\":{},\"max\":{},\"min\":{},"
                "\"name\":{}}}",
                param_value_json(spec.default_value), spec.hard_min() ? "0.0" : "null",
                optional_number_json(spec.max), optional_number_json(spec.min),
                json::json_string_literal(spec.name));
        }
        params += ']';
        out += fmt::format(
            "{{\"inputs\":{},\"label\":{},\"outputs\":{},\"params\":{},\"type\":{},"
            "\"version\":{}}}",
            ports_json(type.inputs), json::json_string_literal(type.label),
            ports_json(type.outputs), params, json::json_string_literal(id), type.version);
    }
    return out + "],\"tervix\":1}";
}

ApiResult handle_api_method(const AppHooks& app, const std::string& method,
                            const json::JsonValue& params, const ApiStopFlag& stop) {
    if (method == "app.ping") return ping_answer();
    if (method == "registry.nodes") return registry_nodes_value();
    if (method == "render.preview") return api_render_preview(app, params, stop);
    // Any other name goes to the window, including one nobody knows; this function does not reject
    // methods itself.
    return forward_api_call(app, method, params, stop);
}

}  // namespace tervix::app
