/*
 * Keeps one Python process alive between requests and matches answers to requests by number.
 * run_python_console holds the console lock for the whole exchange: it starts a session if there
 * is none, writes one JSON line to the child and waits on a queue that a reader thread fills from
 * the child's output. A timeout, an oversized line, a failed write or the child's end destroys the
 * session, while an unreadable reply leaves it running. The process id and folder are also kept
 * under a second mutex, which lets the exit path kill and tidy up while a request is still
 * waiting.
 */
#include "app/py/console.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "app/lib/frame/locks.h"
#include "app/py/interpreter.h"
#include "base/json.h"
#include "base/json_write.h"

namespace tervix::app::py {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadBuffer = 8'192;

// Lines read from the interpreter, shared by the reader thread and the console.
struct LineQueue {
    // Guards lines, ended and overlong; stop is atomic because the reader tests it without the
    // lock.
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::string> lines;
    bool ended = false;
    bool overlong = false;
    std::atomic<bool> stop{false};
};

// Runs on the session's reader thread and owns fd, which it closes on the way out. Text left
// without a line feed when the output ends is dropped, not queued.
void read_lines(int fd, std::shared_ptr<LineQueue> queue) {
    std::string line;
    bool skipping = false;  // inside a line that went past the limit
    char buffer[kReadBuffer];
    while (!queue->stop.load()) {
        pollfd pfd{fd, POLLIN, 0};
        // The 50 ms limit bounds how long a set stop flag goes unseen, and so how long ~Session
        // waits in join. End of file alone would not do, since a process started by the script may
        // still hold the pipe open.
        const int ready = ::poll(&pfd, 1, 50);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        if (ready == 0) continue;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        std::size_t pos = 0;
        const std::size_t got = static_cast<std::size_t>(n);
        // One read may hold several lines or part of one. With "ab\ncd" (5 bytes) the first pass
        // queues "ab" and moves pos to 3; the second finds no line feed, keeps "cd" in line and
        // leaves the loop, and the next read adds to it.
        while (pos < got) {
            const char* nl = static_cast<const char*>(std::memchr(buffer + pos, '\n', got - pos));
            const std::size_t end = nl ? static_cast<std::size_t>(nl - buffer) : got;
            if (!skipping) line.append(buffer + pos, end - pos);
            // Tested after each append, so line exceeds the limit by at most one buffer, 8,192
            // bytes. The rest is skipped up to its line feed, and overlong stays set for the life
            // of the queue.
            if (line.size() > kDriverReplyLineLimit) {
                line.clear();
                skipping = true;
                std::lock_guard lock(queue->mutex);
                queue->overlong = true;
                queue->ready.notify_all();
            }
            if (!nl) break;
            if (!skipping) {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                std::lock_guard lock(queue->mutex);
                queue->lines.push_back(std::move(line));
                queue->ready.notify_all();
            }
            line.clear();
            skipping = false;
            pos = end + 1;
        }
    }
    ::close(fd);
    // Setting ended under the mutex keeps a waiter from testing its condition, missing the change
    // and then sleeping through the notification.
    std::lock_guard lock(queue->mutex);
    queue->ended = true;
    queue->ready.notify_all();
}

// What the program's end needs of the running interpreter, readable without the console lock.
struct ExitFacts {
    std::mutex mutex;
    pid_t pid = -1;
    std::filesystem::path folder;
};

ExitFacts& exit_facts() {
    // Allocated once and not freed, so it is still valid if the exit path runs while static
    // objects are being destroyed.
    static auto* facts = new ExitFacts;
    return *facts;
}

void note_exit_facts(pid_t pid, std::filesystem::path folder) {
    std::lock_guard lock(exit_facts().mutex);
    exit_facts().pid = pid;
    exit_facts().folder = std::move(folder);
}

// One running interpreter.
struct Session {
    WorkFolder folder;
    Child child;
    std::shared_ptr<LineQueue> queue = std::make_shared<LineQueue>();
    std::thread reader;

    // The order matters. The exit facts are cleared first, because once the child is reaped its
    // pid may pass to another process, which the exit path would then kill. The reader must be
    // joined before its std::thread is destroyed, or the program terminates. Members then go in
    // reverse order, so the folder is removed after the child is gone.
    ~Session() {
        note_exit_facts(-1, {});
        child.kill();
        queue->stop = true;
        if (reader.joinable()) reader.join();
    }
};

struct ConsoleSlot {
    std::unique_ptr<Session> session;
    std::uint64_t next_id = 1;
};

PoisonMutex<ConsoleSlot>& console_slot() {
    // Not destroyed at exit, so ~Session does not run for a session still open then;
    // end_python_console_at_exit does the killing and removal instead.
    static auto* slot = new PoisonMutex<ConsoleSlot>("console");
    return *slot;
}

std::expected<std::unique_ptr<Session>, std::string> start_session(const ApiEndpointSource& api) {
    auto endpoint = api();
    if (!endpoint) return std::unexpected(endpoint.error());
    auto python = find_python_from_environment();
    if (!python) return std::unexpected(python.error());
    auto folder = make_driver_folder(kConsoleFolderPrefix);
    if (!folder) return std::unexpected(folder.error());
    ChildSpec spec;
    spec.program = *python;
    // -u keeps Python from holding output back in a buffer; -P keeps it from putting the script's
    // folder at the front of sys.path.
    spec.args = {"-u", "-P", (folder->path() / "driver.py").string()};
    spec.cwd = folder->path();
    spec.env_add = {{"TERVIX_API_PORT", std::to_string(endpoint->port)},
                    {"TERVIX_API_TOKEN", endpoint->token}};
    spec.discard_stderr = true;
    auto child = Child::start(spec);
    if (!child) return std::unexpected(child.error());
    auto session = std::make_unique<Session>();
    session->folder = std::move(*folder);
    session->child = std::move(*child);
    // From here only the reader closes this descriptor. A second close by the child object could
    // hit a number already reused for something else.
    session->reader = std::thread(read_lines, session->child.release_stdout(), session->queue);
    note_exit_facts(session->child.pid(), session->folder.path());
    return session;
}

}  // namespace

std::string console_reply_json(const ConsoleReply& reply) {
    std::string out = "{\"out\":";
    json::append_json_string(out, reply.out);
    out += ",\"err\":";
    json::append_json_string(out, reply.err);
    out += ",\"value\":";
    if (reply.value) {
        json::append_json_string(out, *reply.value);
    } else {
        out += "null";
    }
    out += '}';
    return out;
}

std::expected<std::optional<ConsoleReply>, std::string> read_driver_reply(std::string_view line,
                                                                          std::uint64_t id) {
    if (line.size() > kDriverReplyLineLimit) {
        return std::unexpected(std::string("the Python reply is too long"));
    }
    auto parsed = json::parse_json_value(line);
    if (!parsed) return std::unexpected(parsed.error().text());
    const json::JsonValue* got = parsed->find("id");
    const json::JsonNumber* number = got ? got->if_number() : nullptr;
    // A missing id or one of another kind counts as a different request's reply, not as an error,
    // so the caller goes on waiting.
    if (!number || number->kind != json::JsonNumber::Kind::Unsigned || number->u != id) {
        return std::optional<ConsoleReply>();
    }
    const auto text_of = [&](std::string_view key) -> const std::string* {
        const json::JsonValue* member = parsed->find(key);
        return member ? member->if_string() : nullptr;
    };
    ConsoleReply reply;
    if (const std::string* out = text_of("out")) reply.out = *out;
    if (const std::string* err = text_of("err")) reply.err = *err;
    if (const std::string* value = text_of("value")) reply.value = *value;
    if (const json::JsonValue* written = parsed->find("errWritten")) {
        reply.err_written = written->if_bool() && *written->if_bool();
    }
    return std::optional<ConsoleReply>(std::move(reply));
}

std::string console_request_line(std::string_view op, std::string_view text, std::uint64_t id) {
    std::string line;
    // Any op other than "run" is sent as "exec". The branches differ in layout to keep the keys
    // sorted: code comes before id, path after op.
    if (op == "run") {
        line = fmt::format("{{\"id\":{},\"op\":\"run\",\"path\":", id);
        json::append_json_string(line, text);
    } else {
        line = "{\"code\":";
        json::append_json_string(line, text);
        line += fmt::format(",\"id\":{},\"op\":\"exec\"", id);
    }
    line += "}\n";
    return line;
}

std::string streamed_run_request_line(std::string_view path, std::uint64_t id, int stream_fd) {
    std::string line = console_request_line("run", path, id);
    // With path /a.py, id 4 and descriptor 3, the tail "}\n" is cut off and the line becomes
    // {"id":4,"op":"run","path":"/a.py","streamFd":3} plus a line feed. The new key sorts last, so
    // the order holds.
    line.resize(line.size() - 2);  // the closing brace and the line feed
    line += fmt::format(",\"streamFd\":{}}}\n", stream_fd);
    return line;
}

std::expected<ConsoleReply, std::string> run_python_console(const ApiEndpointSource& api,
                                                            std::string_view op,
                                                            std::string_view text,
                                                            std::chrono::milliseconds limit) {
    auto slot = console_slot().lock();
    if (!slot) return std::unexpected(slot.error());
    ConsoleSlot& console = **slot;
    if (!console.session) {
        auto started = start_session(api);
        if (!started) return std::unexpected(started.error());
        console.session = std::move(*started);
    }
    Session& session = *console.session;
    const std::uint64_t id = console.next_id++;
    if (!session.child.write_all(console_request_line(op, text, id))) {
        console.session.reset();
        return std::unexpected(std::string(kConsoleWriteFailedText));
    }
    // The limit counts from here, after the request has been written in full.
    const auto deadline = Clock::now() + limit;
    std::unique_lock lock(session.queue->mutex);
    while (true) {
        session.queue->ready.wait_until(lock, deadline, [&] {
            return !session.queue->lines.empty() || session.queue->ended || session.queue->overlong;
        });
        if (session.queue->overlong) {
            // The queue mutex must be free before the session goes: ~Session joins the reader,
            // which takes this mutex to set ended, so holding it would deadlock.
            lock.unlock();
            console.session.reset();
            return std::unexpected(
                std::string("the Python reply is too long; the Python session was stopped"));
        }
        // Lines are taken before ended is looked at, so a reply written just before the
        // interpreter exited is still delivered.
        if (!session.queue->lines.empty()) {
            std::string line = std::move(session.queue->lines.front());
            session.queue->lines.pop_front();
            auto reply = read_driver_reply(line, id);
            if (!reply) return std::unexpected(reply.error());
            if (*reply) return std::move(**reply);
            continue;  // an earlier request's reply
        }
        const bool ended = session.queue->ended;
        lock.unlock();
        console.session.reset();
        return std::unexpected(std::string(ended ? kConsoleEndedText : kConsoleTimeoutText));
    }
}

std::expected<void, std::string> reset_python_console() {
    auto slot = console_slot().lock();
    if (!slot) return std::unexpected(slot.error());
    (*slot)->session.reset();
    return {};
}

void end_python_console_at_exit() {
    std::lock_guard lock(exit_facts().mutex);
    // The test for a positive pid matters: kill with 0 or -1 signals a whole group of processes,
    // not one.
    if (exit_facts().pid > 0) ::kill(exit_facts().pid, SIGKILL);
    if (!exit_facts().folder.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(exit_facts().folder, ec);
    }
    exit_facts().pid = -1;
    exit_facts().folder.clear();
}

std::optional<long> python_console_pid() {
    // Waits while a request is in progress, because run_python_console keeps this lock until it
    // returns.
    auto slot = console_slot().lock();
    if (!slot || !(*slot)->session) return std::nullopt;
    return static_cast<long>((*slot)->session->child.pid());
}

}  // namespace tervix::app::py
