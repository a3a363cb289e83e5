// The client side of the program's page road, as a page or a script sees it: start the real
// `tervix` in browser mode under its own HOME (or join one that runs), open the page socket with
// the address's token, call commands, and collect answers, events and the browser-mode file
// dialogs the program asks of its page. Used by the tervix-ipc command and by the end-to-end tests
// and benchmarks. Every frame, line and envelope read is bounded; the token is held in memory only
// for the hello and never written anywhere.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tervix::ipc {

// ---- limits ----

// Largest frame the client reads from the program (a full-resolution preview envelope fits).
inline constexpr std::size_t kMaxFrameBytes = std::size_t{512} << 20;
// Largest part of the program's standard output read while looking for its address.
inline constexpr std::size_t kMaxAddressSearchBytes = 64u << 10;
// Largest JSON header of a preview envelope.
inline constexpr std::size_t kMaxEnvelopeHeaderBytes = 1u << 20;
// Events kept for later questions; older ones are dropped first.
inline constexpr std::size_t kMaxKeptEvents = 10'000;

// ---- the page address ----

// Where the page server listens and the token a page presents.
struct PageAddress {
    std::string host;  // "127.0.0.1" or "localhost"
    std::uint16_t port = 0;
    std::string token;  // 32 lower-case hexadecimal digits
};

// Reads "http://127.0.0.1:PORT/#token=HEX32" (also with "localhost"); why not otherwise.
std::expected<PageAddress, std::string> parse_page_address(std::string_view url);
// Finds the first such address in a text (the program's standard output).
std::optional<PageAddress> find_page_address(std::string_view text);

// ---- the program ----

struct ProgramOptions {
    std::filesystem::path exe;  // the tervix executable
    std::filesystem::path
        home;  // HOME; XDG_DATA_HOME, _CACHE_HOME, _CONFIG_HOME, _STATE_HOME below
    std::vector<std::pair<std::string, std::string>> env;  // set last, replacing inherited ones
    std::chrono::milliseconds start_limit{20'000};         // to announce the address
};

struct ExitReport {
    int code = -1;  // exit status, or 128 + signal
    std::uint64_t peak_rss_kib = 0;
};

// A running `tervix` in browser mode. Inherits the environment without HOME, XDG_*, TERVIX_*,
// DISPLAY and WAYLAND_DISPLAY, and with TERVIX_SHELL=browser. Its standard output is read for the
// address and then passed on to this process's standard error, except the address line itself.
class Program {
public:
    static std::expected<std::unique_ptr<Program>, std::string> start(
        const ProgramOptions& options);
    ~Program();  // kills the program if it still runs
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    const PageAddress& address() const { return address_; }
    pid_t pid() const { return pid_; }
    // The exit report once the program ends within `limit`; none while it still runs.
    std::optional<ExitReport> wait_exit(std::chrono::milliseconds limit);
    // Ends the program with SIGKILL and reaps it.
    ExitReport kill();

private:
    Program() = default;
    pid_t pid_ = -1;
    PageAddress address_;
    std::thread relay_;  // passes the program's later output on
    int stdout_fd_ = -1;
    std::optional<ExitReport> exit_;
};

// ---- the page socket ----

// One answer: JSON text, bytes (a binary answer), or the failure text.
struct Answer {
    bool ok = false;
    std::string json;
    std::optional<std::vector<std::uint8_t>> bytes;
    std::string error;
    std::string error_kind;  // the failure's kind when the answer named one
};

struct Event {
    std::string name;
    std::string payload;  // JSON text
};

// A file dialog the program asks of its page in browser mode.
struct DialogRequest {
    std::uint32_t id = 0;
    std::string kind;  // "open_file", "open_folder", "save_file"
    std::string title;
};

class PageClient {
public:
    // Opens the socket at /ws the way a page served from the address does and says hello with
    // the token and the window label; fails unless the program answers "ready".
    static std::expected<std::unique_ptr<PageClient>, std::string> connect(
        const PageAddress& address, std::string_view label = "main",
        std::chrono::milliseconds limit = std::chrono::seconds(20));
    ~PageClient();
    PageClient(const PageClient&) = delete;
    PageClient& operator=(const PageClient&) = delete;

    // Sends one call (args: JSON object text) and answers its id without waiting.
    std::expected<std::uint32_t, std::string> send(std::string_view command,
                                                   std::string_view args_json);
    // The answer of a sent call.
    std::expected<Answer, std::string> wait_answer(std::uint32_t id,
                                                   std::chrono::milliseconds limit);
    // The first answer to come of several sent calls, with its id; the others stay pending.
    std::expected<std::pair<std::uint32_t, Answer>, std::string> wait_first_answer(
        std::span<const std::uint32_t> ids, std::chrono::milliseconds limit);
    // send, then wait_answer.
    std::expected<Answer, std::string> call(std::string_view command, std::string_view args_json,
                                            std::chrono::milliseconds limit);
    // The oldest kept event of that name (taken out of the kept ones), waiting for one.
    std::expected<Event, std::string> wait_event(std::string_view name,
                                                 std::chrono::milliseconds limit);
    // The oldest dialog not answered yet, waiting for one.
    std::expected<DialogRequest, std::string> wait_dialog(std::chrono::milliseconds limit);
    // Answers a dialog with a path, or cancels it (none).
    std::expected<void, std::string> answer_dialog(std::uint32_t id,
                                                   std::optional<std::string_view> path);
    // Answers a dialog with several paths (a files dialog), or cancels it (none).
    std::expected<void, std::string> answer_dialog_paths(std::uint32_t id,
                                                         std::span<const std::string> paths);
    // Called for every event as it arrives (before it is kept).
    void on_event(std::function<void(const Event&)> sink) { event_sink_ = std::move(sink); }
    // True once the program closed the socket.
    bool closed() const { return closed_; }

private:
    struct Connection;
    PageClient();
    // Reads frames until `done` holds or the limit passes; false on the limit or a closed socket.
    bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit);
    void take_frame(std::string_view frame, bool binary);
    std::expected<void, std::string> write(const std::string& text);

    std::unique_ptr<Connection> connection_;
    std::uint32_t next_id_ = 0;
    std::set<std::uint32_t> pending_;  // sent, not answered yet
    std::map<std::uint32_t, Answer> answers_;
    std::deque<Event> events_;
    std::deque<DialogRequest> dialogs_;
    std::function<void(const Event&)> event_sink_;
    bool ready_ = false;
    bool closed_ = false;
    std::string close_reason_;
};

// ---- preview envelopes ----

// A binary answer "TPRV", a little-endian 32-bit header length, the JSON header, the image.
struct PreviewEnvelope {
    std::string_view header;  // verbatim
    std::span<const std::uint8_t> image;
};
// Splits an envelope; why not when the bytes are not one (a header that does not fit, is longer
// than kMaxEnvelopeHeaderBytes or is not a JSON object).
std::expected<PreviewEnvelope, std::string> split_preview_envelope(
    std::span<const std::uint8_t> bytes);

}  // namespace tervix::ipc
