/*
 * Starts the program under a private home directory, picks its page address out of its standard
 * output, and then plays the part of the browser page over a web socket. Program owns the child
 * process, the pipe and the thread that relays later output. PageClient sends numbered calls, and
 * its waits share one loop, pump, which reads frames and hands them to take_frame to be sorted
 * into answers, events and dialogs. Whatever arrives while another thing is awaited is kept for a
 * later wait, and this state has no lock.
 */
#include "tervix-ipc/client.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "base/json.h"
#include "base/json_write.h"
#include "tervix-ipc/websocket.h"

// POSIX leaves the declaration of this variable to the program that uses it.
extern char** environ;

namespace tervix::ipc {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kScheme = "http://";
// Serves both to check an address and to find the line that must be kept from standard error.
constexpr std::string_view kTokenMark = "/#token=";
constexpr std::size_t kTokenDigits = 32;

// Environment names the child gets from this process's options, never inherited.
constexpr std::string_view kOwnPrefixes[] = {"HOME=", "XDG_", "TERVIX_",
                                             "DISPLAY=", "WAYLAND_DISPLAY="};

bool is_lower_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

// The code is a parameter because posix_spawn returns its error instead of setting errno.
std::string errno_text(std::string_view what, int code) {
    return std::string(what) + ": " + std::strerror(code);
}

// A short write continues with the rest of the text and an interrupted one is repeated. Any other
// failure drops the rest without a report, so trouble on standard error does not stop the relay.
void write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

// The text without the line that holds `mark` (the address line carries the token).
std::string without_line_of(std::string_view text, std::size_t mark) {
    // The text before the line keeps its newline and the text after it starts past the line's own,
    // so "a\nADDRESS\nb" becomes "a\nb". Without a newline before or after the mark, the cut runs
    // to that end of the text.
    const std::size_t begin = text.rfind('\n', mark);
    const std::size_t end = text.find('\n', mark);
    std::string out(text.substr(0, begin == std::string_view::npos ? 0 : begin + 1));
    if (end != std::string_view::npos) out += text.substr(end + 1);
    return out;
}

// A member of a parsed frame as text, or empty.
std::string text_member(const json::JsonValue& frame, std::string_view key) {
    const json::JsonValue* value = frame.find(key);
    return value && value->if_string() ? *value->if_string() : std::string();
}

// The same, moved out of the frame: an answer's text may be megabytes.
std::string take_text_member(json::JsonValue& frame, std::string_view key) {
    // Works on the variant directly because the text is to be moved, which needs mutable access.
    // The member stays in the frame with a moved-from string, so it can be taken once.
    auto* members = std::get_if<json::JsonValue::Object>(&frame.data);
    if (members == nullptr) return {};
    // A parsed object holds each name once.
    auto member = std::ranges::find(*members, key, &json::JsonValue::Object::value_type::first);
    if (member == members->end()) return {};
    auto* text = std::get_if<std::string>(&member->second.data);
    return text ? std::move(*text) : std::string();
}

// Accepts whole numbers from 0 to 4294967295. A missing id, a string such as "7", a negative
// number or 4294967296 gives nullopt, so a wrong id is never narrowed onto another call's.
std::optional<std::uint32_t> id_member(const json::JsonValue& frame) {
    const json::JsonValue* value = frame.find("id");
    const json::JsonNumber* number = value ? value->if_number() : nullptr;
    if (number == nullptr || number->kind != json::JsonNumber::Kind::Unsigned ||
        number->u > 0xffffffffu) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(number->u);
}

}  // namespace

// ---- the page address ----

std::expected<PageAddress, std::string> parse_page_address(std::string_view url) {
    // A fixed text, so that a refused address does not put its token into the message.
    const std::string shown = "not a page address (http://127.0.0.1:PORT/#token=...)";
    if (!url.starts_with(kScheme)) return std::unexpected(shown);
    url.remove_prefix(kScheme.size());
    const std::size_t colon = url.find(':');
    if (colon == std::string_view::npos) return std::unexpected(shown);
    PageAddress address;
    address.host = std::string(url.substr(0, colon));
    if (address.host != "127.0.0.1" && address.host != "localhost") {
        return std::unexpected("the page server listens on 127.0.0.1 only, not " + address.host);
    }
    url.remove_prefix(colon + 1);
    std::uint32_t port = 0;
    std::size_t digits = 0;
    // Five digits at most keep the value at or below 99999, far from overflow. With
    // "123456/#token=..." the loop stops at 12345 and the "6" left over fails the token mark test
    // below.
    while (digits < url.size() && url[digits] >= '0' && url[digits] <= '9' && digits < 5) {
        port = port * 10 + static_cast<std::uint32_t>(url[digits] - '0');
        ++digits;
    }
    if (digits == 0 || port == 0 || port > 65535) return std::unexpected(shown);
    address.port = static_cast<std::uint16_t>(port);
    url.remove_prefix(digits);
    if (!url.starts_with(kTokenMark)) return std::unexpected(shown);
    url.remove_prefix(kTokenMark.size());
    // The exact length also refuses anything that follows the token, and a token of which only
    // part has been read so far.
    if (url.size() != kTokenDigits || !std::ranges::all_of(url, is_lower_hex)) {
        return std::unexpected(shown);
    }
    address.token = std::string(url);
    return address;
}

std::optional<PageAddress> find_page_address(std::string_view text) {
    for (std::size_t at = text.find(kScheme); at != std::string_view::npos;
         at = text.find(kScheme, at + 1)) {
        std::size_t end = at;
        while (end < text.size() && !std::isspace(static_cast<unsigned char>(text[end]))) ++end;
        if (auto address = parse_page_address(text.substr(at, end - at))) return *address;
    }
    return std::nullopt;
}

// ---- the program ----

std::expected<std::unique_ptr<Program>, std::string> Program::start(const ProgramOptions& options) {
    // Builds the child's directories and environment, spawns it with its output on a pipe, then
    // blocks until the address shows up or the limit passes. A Program is returned only with its
    // address known and its relay thread running.
    std::error_code error;
    // The empty name stands for the home directory itself. Directories that already exist are no
    // error, so a home can be used again.
    for (const char* sub : {"", "data", "cache", "config", "state"}) {
        std::filesystem::create_directories(options.home / sub, error);
        if (error) return std::unexpected((options.home / sub).string() + ": " + error.message());
    }
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string_view entry = *e;
        const bool own = std::ranges::any_of(
            kOwnPrefixes, [&](std::string_view prefix) { return entry.starts_with(prefix); });
        if (!own) env.emplace_back(entry);
    }
    env.push_back("HOME=" + options.home.string());
    env.push_back("XDG_DATA_HOME=" + (options.home / "data").string());
    env.push_back("XDG_CACHE_HOME=" + (options.home / "cache").string());
    env.push_back("XDG_CONFIG_HOME=" + (options.home / "config").string());
    env.push_back("XDG_STATE_HOME=" + (options.home / "state").string());
    env.push_back("TERVIX_SHELL=browser");
    // The caller's entries come last and replace what was inherited or set above, TERVIX_SHELL and
    // HOME included. The "=" in the prefix keeps a key FOO from also removing FOOBAR=.
    for (const auto& [key, value] : options.env) {
        const std::string prefix = key + "=";
        std::erase_if(env, [&](const std::string& entry) { return entry.starts_with(prefix); });
        env.push_back(prefix + value);
    }
    // These pointers lead into the strings of env, so env must not be changed between here and the
    // spawn.
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);

    int out[2];
    // Both pipe ends close on exec. The child keeps only the copy that dup2 makes as its standard
    // output, since a duplicate does not inherit the flag.
    if (::pipe2(out, O_CLOEXEC) != 0) return std::unexpected(errno_text("pipe", errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // The program gets standard input, output and error only: every other descriptor it holds is
    // its own, whatever the caller left open.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::string program = options.exe.string();
    char* argv[] = {program.data(), nullptr};
    auto started = std::unique_ptr<Program>(new Program());
    const int rc =
        ::posix_spawn(&started->pid_, program.c_str(), &actions, nullptr, argv, envp.data());
    // The parent must also give up its write end here: while it stays open, reads on the pipe
    // would never reach end of file and the relay thread would never finish.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        // A failed spawn leaves the pid unspecified, and the destructor calls kill, which signals
        // any pid above 0.
        started->pid_ = -1;
        return std::unexpected(errno_text(program, rc));
    }
    started->stdout_fd_ = out[0];

    // Read the output until the address line (bounded in time and size).
    std::string seen;
    const auto deadline = Clock::now() + options.start_limit;
    std::optional<PageAddress> address;
    // The whole text so far is searched again after each read, because the address may be split
    // across two reads.
    while (!address && seen.size() < kMaxAddressSearchBytes) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) break;
        pollfd ready{out[0], POLLIN, 0};
        // A poll that times out or is interrupted goes back to the top, where the deadline decides
        // whether to go on.
        if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[4096];
        const ssize_t n =
            ::read(out[0], buffer, std::min(sizeof buffer, kMaxAddressSearchBytes - seen.size()));
        if (n <= 0) break;
        seen.append(buffer, static_cast<std::size_t>(n));
        address = find_page_address(seen);
    }
    // Reached with no address after the deadline, the size bound, end of output or a read error.
    // The child is killed and reaped before the error is returned.
    if (!address) {
        started->kill();
        return std::unexpected("the program did not announce its page address within " +
                               std::to_string(options.start_limit.count()) + " ms");
    }
    started->address_ = std::move(*address);
    // Everything but the address line goes on to standard error, now and later.
    write_all(2, without_line_of(seen, seen.find(kTokenMark)));
    const int fd = out[0];
    // The pipe has to be drained for as long as the child runs, or a full pipe would block its
    // writes. The thread holds only the descriptor's number, so the descriptor must stay open
    // until the thread is joined.
    started->relay_ = std::thread([fd] {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            write_all(2, std::string_view(buffer, static_cast<std::size_t>(n)));
        }
    });
    return started;
}

// Polls about every 10 ms and returns nullopt if the child still runs at the limit; a limit of
// zero checks once. The report is stored because a child can be reaped only once, so later calls
// return the same one.
std::optional<ExitReport> Program::wait_exit(std::chrono::milliseconds limit) {
    if (exit_) return exit_;
    const auto deadline = Clock::now() + limit;
    while (pid_ > 0) {
        int status = 0;
        rusage usage{};
        const pid_t r = ::wait4(pid_, &status, WNOHANG, &usage);
        if (r == pid_) {
            // Once reaped, the pid may be given to another process. Resetting it keeps kill from
            // signalling that one.
            pid_ = -1;
            // A death by signal is reported as 128 plus the signal number, as shells do: SIGKILL,
            // 9, gives 137. On Linux ru_maxrss counts kilobytes.
            exit_ = ExitReport{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
                               static_cast<std::uint64_t>(usage.ru_maxrss)};
            return exit_;
        }
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return exit_;
}

// Sends SIGKILL and blocks until the child is reaped. If the child was reaped earlier it sends
// nothing and returns the stored report, or a default one when there is none, so calling it again
// does no harm.
ExitReport Program::kill() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        rusage usage{};
        if (::wait4(pid_, &status, 0, &usage) == pid_) {
            exit_ = ExitReport{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
                               static_cast<std::uint64_t>(usage.ru_maxrss)};
        }
        pid_ = -1;
    }
    return exit_.value_or(ExitReport{});
}

// The order matters: the child's end lets the relay read end of file, the join then returns, and
// only after that may the descriptor be closed, as the thread reads from it until then. The token
// is overwritten last.
Program::~Program() {
    kill();
    if (relay_.joinable()) relay_.join();  // the output ended with the program
    if (stdout_fd_ >= 0) ::close(stdout_fd_);
    std::fill(address_.token.begin(), address_.token.end(), '\0');
}

// ---- the page socket ----

struct PageClient::Connection {
    ws::Client socket;
};

PageClient::PageClient() : connection_(std::make_unique<Connection>()) {}

// Defaulted here and not earlier because deleting a Connection needs its complete type, which is
// defined just above.
PageClient::~PageClient() = default;

// Opens the socket, sends the hello with the token and pumps until the "ready" frame. The limit
// applies to the handshake and then afresh to the wait for ready, so the whole may take up to
// about twice as long.
std::expected<std::unique_ptr<PageClient>, std::string> PageClient::connect(
    const PageAddress& address, std::string_view label, std::chrono::milliseconds limit) {
    auto client = std::unique_ptr<PageClient>(new PageClient());
    // The page server admits exactly this Host and Origin, whichever name the address used.
    const std::string origin_host = "127.0.0.1:" + std::to_string(address.port);
    ws::ConnectOptions options;
    options.port = address.port;
    options.host = origin_host;
    options.origin = "http://" + origin_host;
    options.max_message_bytes = kMaxFrameBytes;
    options.handshake_limit = limit;
    if (std::string error = client->connection_->socket.open(options); !error.empty())
        return std::unexpected("cannot open the page socket: " + error);
    std::string hello = "{\"t\":\"hello\",\"token\":";
    json::append_json_string(hello, address.token);
    hello += ",\"label\":";
    json::append_json_string(hello, label);
    hello += '}';
    auto sent = client->write(hello);
    // The text holds the token, so it is overwritten before either outcome of the write is looked
    // at.
    std::fill(hello.begin(), hello.end(), '\0');
    if (!sent) return std::unexpected(sent.error());
    if (!client->pump([&] { return client->ready_; }, limit)) {
        return std::unexpected(client->closed_ ? "the program refused the page's hello"
                                               : "the program did not answer the page's hello");
    }
    return client;
}

std::expected<void, std::string> PageClient::write(const std::string& text) {
    if (!connection_->socket.send_text(text))
        return std::unexpected(std::string("cannot write to the page socket: it has closed"));
    return {};
}

// The one place that reads the socket. The condition is tested before the closed flag and the
// deadline, so something already kept is found even after the socket has closed or with a limit of
// zero. False means closed or out of time, and callers look at closed_ to tell which.
bool PageClient::pump(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (closed_) return false;
        // Rounded up, so that a remaining 0.4 ms becomes a wait of 1 ms and not an early timeout.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left <= std::chrono::milliseconds::zero()) return false;
        ws::Message message = connection_->socket.next(left);
        switch (message.kind) {
            case ws::Message::Kind::timeout:
                return false;
            case ws::Message::Kind::closed:
                closed_ = true;
                close_reason_ = message.close_code == ws::kNoCloseCode
                                    ? "the connection ended"
                                    : "closed with code " + std::to_string(message.close_code);
                return false;
            case ws::Message::Kind::text:
            case ws::Message::Kind::binary:
                take_frame(message.payload, message.kind == ws::Message::Kind::binary);
                break;
        }
    }
    return true;
}

// Files one frame into the state the waits look at. Frames that are too short, do not parse or are
// of an unknown kind are dropped without an error.
void PageClient::take_frame(std::string_view frame, bool binary) {
    if (binary) {
        // The call id, four bytes little-endian, then the answer's bytes.
        if (frame.size() < 4) return;
        std::uint32_t id = 0;
        // Starts from the highest byte: 01 02 00 00 gives 2 after three steps, then 2 * 256 + 1 =
        // 513.
        for (int i = 3; i >= 0; --i) id = (id << 8) | static_cast<std::uint8_t>(frame[i]);
        // Only an id that was sent and is not yet answered is accepted, so a second answer to the
        // same call is dropped. A wait that timed out leaves its id pending, and a late answer is
        // still kept for another wait.
        if (!pending_.erase(id)) return;
        Answer answer;
        answer.ok = true;
        // A frame of exactly four bytes gives bytes that are present but empty, which differs from
        // a JSON answer, where they are not set.
        answer.bytes.emplace(frame.begin() + 4, frame.end());
        answers_.emplace(id, std::move(answer));
        return;
    }
    auto parsed = json::parse_json_value(frame);
    if (!parsed) return;
    const std::string kind = text_member(*parsed, "t");
    if (kind == "ready") {
        ready_ = true;
    } else if (kind == "answer") {
        const auto id = id_member(*parsed);
        if (!id || !pending_.erase(*id)) return;
        Answer answer;
        const json::JsonValue* ok = parsed->find("ok");
        // A missing "ok", or one that is not a boolean, counts as a failed call.
        answer.ok = ok && ok->if_bool() && *ok->if_bool();
        answer.json = take_text_member(*parsed, "json");
        answer.error = text_member(*parsed, "error");
        answer.error_kind = text_member(*parsed, "kind");
        answers_.emplace(*id, std::move(answer));
    } else if (kind == "event") {
        Event event{text_member(*parsed, "event"), text_member(*parsed, "payload")};
        // The sink runs inside pump, before the event is moved into the queue, and so sees events
        // that no wait ever asks for.
        if (event_sink_) event_sink_(event);
        // At the bound the oldest event makes room, so a wait_event that comes late may no longer
        // find it.
        if (events_.size() >= kMaxKeptEvents) events_.pop_front();
        events_.push_back(std::move(event));
    } else if (kind == "dialog") {
        const auto id = id_member(*parsed);
        if (!id) return;
        dialogs_.push_back({*id, text_member(*parsed, "kind"), text_member(*parsed, "title")});
    }
    // "open" and "close" concern browser windows: this client has none to open or close.
}

std::expected<std::uint32_t, std::string> PageClient::send(std::string_view command,
                                                           std::string_view args_json) {
    // The arguments are pasted into the message as they stand, so they must first be shown to be
    // one whole JSON object; broken text would spoil the frame around it.
    const auto args = json::parse_json_value(args_json);
    if (!args || !args->if_object()) {
        return std::unexpected("the arguments of " + std::string(command) +
                               " are not a JSON object");
    }
    const std::uint32_t id = ++next_id_;
    std::string message = "{\"t\":\"invoke\",\"id\":" + std::to_string(id) + ",\"cmd\":";
    json::append_json_string(message, command);
    message += ",\"args\":";
    message += args_json;
    message += '}';
    if (auto sent = write(message); !sent) return std::unexpected(sent.error());
    // Registering after the write loses nothing, since answers are read only in pump. It has to
    // happen before the next pump, though, or take_frame would drop the answer as unknown.
    pending_.insert(id);
    return id;
}

std::expected<Answer, std::string> PageClient::wait_answer(std::uint32_t id,
                                                           std::chrono::milliseconds limit) {
    auto first = wait_first_answer({&id, 1}, limit);
    if (!first) return std::unexpected(std::move(first.error()));
    return std::move(first->second);
}

// Waits until any of the ids has an answer. If several are already kept, the order of ids decides
// and not that of arrival: with {7, 9} and both answered, 7 is returned. An empty list can only
// end in an error.
std::expected<std::pair<std::uint32_t, Answer>, std::string> PageClient::wait_first_answer(
    std::span<const std::uint32_t> ids, std::chrono::milliseconds limit) {
    const auto answered = [&] {
        return std::ranges::find_if(ids, [&](std::uint32_t id) { return answers_.contains(id); });
    };
    if (!pump([&] { return answered() != ids.end(); }, limit)) {
        if (closed_) return std::unexpected("the program closed the page socket");
        return std::unexpected("no answer within " + std::to_string(limit.count()) + " ms");
    }
    // The answer leaves the map, so a second wait for the same id finds nothing and runs to its
    // limit.
    auto node = answers_.extract(*answered());
    return std::pair{node.key(), std::move(node.mapped())};
}

std::expected<Answer, std::string> PageClient::call(std::string_view command,
                                                    std::string_view args_json,
                                                    std::chrono::milliseconds limit) {
    auto id = send(command, args_json);
    if (!id) return std::unexpected(id.error());
    return wait_answer(*id, limit);
}

// Takes the oldest kept event of that name, which may have arrived before this call. Events with
// other names stay queued in their order.
std::expected<Event, std::string> PageClient::wait_event(std::string_view name,
                                                         std::chrono::milliseconds limit) {
    auto kept = [&] { return std::ranges::find(events_, name, &Event::name); };
    if (!pump([&] { return kept() != events_.end(); }, limit)) {
        if (closed_) return std::unexpected("the program closed the page socket");
        return std::unexpected("no " + std::string(name) + " event within " +
                               std::to_string(limit.count()) + " ms");
    }
    auto it = kept();
    Event event = std::move(*it);
    events_.erase(it);
    return event;
}

// Hands out requests in order of arrival and removes them; the id in the request is what
// answer_dialog or answer_dialog_paths needs.
std::expected<DialogRequest, std::string> PageClient::wait_dialog(std::chrono::milliseconds limit) {
    if (!pump([&] { return !dialogs_.empty(); }, limit)) {
        if (closed_) return std::unexpected("the program closed the page socket");
        return std::unexpected("no dialog within " + std::to_string(limit.count()) + " ms");
    }
    DialogRequest request = std::move(dialogs_.front());
    dialogs_.pop_front();
    return request;
}

std::expected<void, std::string> PageClient::answer_dialog(std::uint32_t id,
                                                           std::optional<std::string_view> path) {
    std::string message = "{\"t\":\"dialog-answer\",\"id\":" + std::to_string(id) + ",\"path\":";
    if (path) {
        json::append_json_string(message, *path);
    } else {
        // No path goes out as JSON null, which keeps it apart from an empty string.
        message += "null";
    }
    return write(message + "}");
}

std::expected<void, std::string> PageClient::answer_dialog_paths(
    std::uint32_t id, std::span<const std::string> paths) {
    // An empty span still sends a list, "paths":[], and not null.
    std::string message = "{\"t\":\"dialog-answer\",\"id\":" + std::to_string(id) + ",\"paths\":[";
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (i > 0) message += ',';
        json::append_json_string(message, paths[i]);
    }
    return write(message + "]}");
}

// ---- preview envelopes ----

std::expected<PreviewEnvelope, std::string> split_preview_envelope(
    std::span<const std::uint8_t> bytes) {
    // The layout is four magic bytes, a little-endian header length, the JSON header and then the
    // body. With 100 bytes and a length of 20, the header is bytes 8 to 27 and the body the 72
    // bytes from 28. Both results are views, so the caller's bytes must outlive them.
    constexpr std::string_view kMagic = "TPRV";
    if (bytes.size() < 8 || !std::equal(kMagic.begin(), kMagic.end(), bytes.begin())) {
        return std::unexpected(std::string("not a preview envelope"));
    }
    const std::uint32_t length = std::uint32_t{bytes[4]} | (std::uint32_t{bytes[5]} << 8) |
                                 (std::uint32_t{bytes[6]} << 16) | (std::uint32_t{bytes[7]} << 24);
    // The size test above guarantees at least 8 bytes, so the subtraction cannot wrap. A length
    // equal to what remains is accepted and leaves an empty body.
    if (length > kMaxEnvelopeHeaderBytes || length > bytes.size() - 8) {
        return std::unexpected("the envelope header of " + std::to_string(length) +
                               " bytes does not fit");
    }
    const std::string_view header(reinterpret_cast<const char*>(bytes.data() + 8), length);
    // Parsed only to check that it is an object; the caller gets the header's text, not this tree.
    const auto parsed = json::parse_json_value(header);
    if (!parsed || !parsed->if_object()) {
        return std::unexpected(std::string("the envelope header is not a JSON object"));
    }
    return PreviewEnvelope{header, bytes.subspan(8 + length)};
}

}  // namespace tervix::ipc
