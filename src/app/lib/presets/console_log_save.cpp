/*
 * Stores a console text at a place the user picks. The size is checked first, then the save dialog
 * is shown with a time-stamped name, and the target is opened only once a path was chosen.
 * Cancelling is an ordinary result without a path, kept apart from errors all the way to the
 * command's answer.
 */
#include "app/lib/presets/console_log_save.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <utility>

#include <fmt/core.h>

#include "app/lib/catalog/pickers.h"
#include "app/lib/frame/args.h"
#include "app/lib/frame/command_frame.h"
#include "app/lib/frame/console_log.h"
#include "app/lib/frame/text_files.h"
#include "base/json_write.h"

namespace tervix::app {

// For example, 86400 seconds gives "tervix-console-19700102-000000.log".
std::string console_log_file_name(std::int64_t unix_seconds) {
    return "tervix-console-" + compact_utc_stamp_at(unix_seconds) + ".log";
}

namespace {

// Creates the file or truncates it, then writes every byte (an interrupted write is repeated).
// A plain write: the file keeps its place, its links and its permissions.
std::expected<void, int> write_whole_file(const std::filesystem::path& path,
                                          std::string_view text) {
    // O_TRUNC empties an older file as it is opened. The mode 0666 applies to a newly created file
    // and is reduced by the process's umask.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return std::unexpected(errno);
    std::size_t done = 0;
    // A write may take fewer bytes than asked: if 60 of 100 are taken, the next round offers the
    // remaining 40 from offset 60. An empty text skips the loop and leaves an empty file.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A return of 0 sets no errno, so EIO stands in for it. The code is saved before
            // close, which may overwrite errno.
            const int err = n < 0 ? errno : EIO;
            ::close(fd);
            return std::unexpected(err);
        }
        done += static_cast<std::size_t>(n);
    }
    // Close can report a write error that surfaced late, so its result counts too, except for an
    // interruption.
    if (::close(fd) != 0 && errno != EINTR) return std::unexpected(errno);
    return {};
}

}  // namespace

std::expected<std::optional<std::string>, std::string> save_console_log_blocking(
    const AppHooks& app, std::string_view text, const std::string& window_label) {
    // Exactly 64 MB still passes. The shift by 20 gives whole megabytes: 73400320 bytes are told
    // as 70.
    if (text.size() > kMaxConsoleLogBytes) {
        return std::unexpected(
            fmt::format("the console text is {} MB; a saved log may be at most "
                        "64 MB",
                        text.size() >> 20));
    }
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    shell::DialogRequest request;
    request.kind = shell::DialogKind::SaveFile;
    request.default_path = console_log_file_name(now);
    request.filters.push_back({"Log", {"log", "txt"}});
    if (!window_label.empty()) request.window_label = window_label;
    auto target = ask_for_path(app, request);
    if (!target) return std::unexpected(std::move(target.error()));
    // The outer value is present and the inner one empty: no error, but nothing saved.
    if (!*target) return std::optional<std::string>();
    if (auto written = write_whole_file(**target, text); !written) {
        return std::unexpected(fmt::format("could not write {}: {}", shown_path(**target),
                                           os_error_text(written.error())));
    }
    return std::optional<std::string>(shown_path(**target));
}

CommandTask task_save_console_log(CallMessage message) {
    auto text = SaveConsoleLogArgs::read<"text">(message);
    if (!text) co_return std::unexpected(std::move(text.error()));
    // The body owns its text and label by value, so it does not depend on this coroutine's locals.
    auto body = [app = message.app, text = std::move(*text),
                 window = message.window_label]() -> CommandResult {
        auto saved = save_console_log_blocking(*app, text, window);
        if (!saved) return std::unexpected(std::move(saved.error()));
        if (!*saved) return CommandValue::null();
        return CommandValue::json(json::json_string_literal(**saved));
    };
    auto running = run_command_body(std::move(body));
    co_return co_await std::move(running);
}

}  // namespace tervix::app
