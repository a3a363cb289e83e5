#include "app/serve/share_response.h"

#include <sys/socket.h>

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <ctime>
#include <system_error>

namespace tervix::app::serve {

namespace {

struct StatusPhrase {
    std::uint16_t status;
    std::string_view phrase;
};
constexpr std::array<StatusPhrase, 7> kPhrases = {{
    {200, "OK"},
    {303, "See Other"},
    {400, "Bad Request"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {431, "Request Header Fields Too Large"},
    {503, "Service Unavailable"},
}};

constexpr std::array<std::string_view, 7> kWeekdays = {"Thu", "Fri", "Sat", "Sun",
                                                       "Mon", "Tue", "Wed"};  // from 1970-01-01
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct CivilDate {
    std::int64_t year;
    unsigned month;  // 1..12
    unsigned day;    // 1..31
};

// The proleptic Gregorian date of a day count since 1970-01-01 (non-negative here). The count is
// shifted to start on 0000-03-01, so that the leap day ends a computation year, and split into
// 400-year eras of 146,097 days.
CivilDate civil_from_days(std::int64_t days) {
    const std::int64_t shifted = days + 719'468;  // days from 0000-03-01 to 1970-01-01
    const std::int64_t era = shifted / 146'097;
    const std::int64_t day_of_era = shifted - era * 146'097;  // 0..146096
    const std::int64_t year_of_era =
        (day_of_era - day_of_era / 1'460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
    const std::int64_t day_of_year =
        day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);  // 0..365
    const std::int64_t month_index = (5 * day_of_year + 2) / 153;                // 0 = March
    const auto day = static_cast<unsigned>(day_of_year - (153 * month_index + 2) / 5 + 1);
    const auto month = static_cast<unsigned>(month_index < 10 ? month_index + 3 : month_index - 9);
    const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
    return {year, month, day};
}

// Sends every byte of `bytes`.
std::expected<void, ShareIoError> send_whole(int fd, std::string_view bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0) return std::unexpected(ShareIoError{0, "failed to write whole buffer"});
        const int error = errno;
        if (error == EINTR) continue;
        return std::unexpected(ShareIoError{error, std::system_category().message(error)});
    }
    return {};
}

}  // namespace

std::string_view share_reason_phrase(std::uint16_t status) {
    for (const StatusPhrase& row : kPhrases) {
        if (row.status == status) return row.phrase;
    }
    return {};
}

std::string http_date(std::int64_t unix_seconds) {
    const std::int64_t seconds = unix_seconds < 0 ? 0 : unix_seconds;
    const std::int64_t days = seconds / 86'400;
    const std::int64_t of_day = seconds % 86'400;
    const CivilDate date = civil_from_days(days);
    return fmt::format("{}, {:02} {} {} {:02}:{:02}:{:02} GMT", kWeekdays[days % 7], date.day,
                       kMonths[date.month - 1], date.year, of_day / 3'600, of_day / 60 % 60,
                       of_day % 60);
}

std::string share_response_head(const ShareResponse& response, std::int64_t unix_seconds) {
    std::string head =
        fmt::format("HTTP/1.1 {} {}\r\n", response.status, share_reason_phrase(response.status));
    head += fmt::format("Date: {}\r\n", http_date(unix_seconds));
    for (const auto& [name, value] : response.headers) {
        head += name;
        head += ": ";
        head += value;
        head += "\r\n";
    }
    head += fmt::format("Content-Length: {}\r\nConnection: close\r\n\r\n", response.body.size());
    return head;
}

std::expected<void, ShareIoError> write_share_response(int fd, const ShareResponse& response,
                                                       bool head_only) {
    const std::string head =
        share_response_head(response, static_cast<std::int64_t>(std::time(nullptr)));
    if (auto sent = send_whole(fd, head); !sent) return sent;
    if (head_only || response.body.empty()) return {};
    return send_whole(fd, response.body);
}

}  // namespace tervix::app::serve
