/*
 * Formats UTC times and appends lines to the console log. A message is stamped and wrapped into a
 * line, the log's path is resolved from the hooks, and one function does the file work: make the
 * folder, move an oversized log aside, append the batch. A failing step is skipped or ends the
 * append silently, so callers get no result to check.
 */
#include "app/lib/frame/console_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include <fmt/core.h>

#include "app/lib/frame/app_paths.h"

namespace tervix::app {
namespace {

struct CivilTime {
    std::int64_t year = 1970;
    unsigned month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

// Days since 1970-01-01 to the proleptic Gregorian date (eras of 400 years from 0000-03-01).
CivilTime civil_from_unix(std::int64_t seconds) {
    // Keeps the divisions and remainders below non-negative, since C++ integer division truncates
    // towards zero.
    if (seconds < 0) seconds = 0;
    const std::int64_t days = seconds / 86'400;
    const std::int64_t rest = seconds % 86'400;
    // Counting from 1 March puts the leap day at the end of a year, so month lengths need no leap
    // case. Day 11016 gives z 730484, era 4, doe 146096, yoe 399, doy 365 and mp 11, hence 29
    // February 2000.
    const std::int64_t z = days + 719'468;
    const std::int64_t era = z / 146'097;
    const std::int64_t doe = z - era * 146'097;
    // Takes out the leap days before dividing by 365; without the last term, doe 146096 would give
    // year 400, past the era's end.
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    CivilTime t;
    t.day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    t.month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    // January and February close the March-based year, so they fall in the next calendar year: 399
    // + 1600 + 1 is 2000.
    t.year = yoe + era * 400 + (t.month <= 2 ? 1 : 0);
    t.hour = static_cast<unsigned>(rest / 3600);
    t.minute = static_cast<unsigned>(rest / 60 % 60);
    t.second = static_cast<unsigned>(rest % 60);
    return t;
}

std::int64_t now_unix_seconds() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
    return seconds < 0 ? 0 : seconds;
}

}  // namespace

std::string utc_timestamp_at(std::int64_t unix_seconds) {
    const CivilTime t = civil_from_unix(unix_seconds);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", t.year, t.month, t.day, t.hour,
                       t.minute, t.second);
}

std::string utc_timestamp() {
    return utc_timestamp_at(now_unix_seconds());
}

std::string compact_utc_stamp_at(std::int64_t unix_seconds) {
    const CivilTime t = civil_from_unix(unix_seconds);
    return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", t.year, t.month, t.day, t.hour, t.minute,
                       t.second);
}

std::string compact_utc_stamp() {
    return compact_utc_stamp_at(now_unix_seconds());
}

std::string console_line(std::string_view timestamp, std::string_view message) {
    return fmt::format("[{}] NATV {}", timestamp, message);
}

void append_console_lines_to(const std::filesystem::path& log, std::span<const std::string> lines) {
    std::error_code ec;
    if (log.has_parent_path()) std::filesystem::create_directories(log.parent_path(), ec);
    const auto size = std::filesystem::file_size(log, ec);
    // A failed size query, as for a log that does not exist yet, skips the move. The rename
    // replaces an earlier old log, and if it fails the lines still go into the large file.
    if (!ec && size > kConsoleLogRotateBytes) {
        std::filesystem::rename(log, log.parent_path() / kConsoleOldLogName, ec);
    }
    const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    // The whole batch goes out in one appending write, so concurrent writers keep lines whole
    // and a batch is never interleaved with another.
    std::string batch;
    for (const std::string& line : lines) {
        batch += line;
        batch += '\n';
    }
    std::string_view rest = batch;
    // A partial write goes on with the remaining bytes and an interrupted one is retried; another
    // failure drops what is left of the batch.
    while (!rest.empty()) {
        const ssize_t wrote = ::write(fd, rest.data(), rest.size());
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(wrote));
    }
    ::close(fd);
}

void append_console_log_lines(const AppHooks& app, std::span<const std::string> lines) {
    if (auto path = console_log_path(app)) append_console_lines_to(*path, lines);
}

void console_log(const AppHooks& app, std::string_view message) {
    const std::string line = console_line(utc_timestamp(), message);
    append_console_log_lines(app, std::span(&line, 1));
}

void console_log_default(std::string_view message) {
    console_log(AppHooks{}, message);
}

}  // namespace tervix::app
