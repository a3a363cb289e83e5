// The share server's answers on the wire: one whole HTTP/1.1 response per connection (status
// line, Date, the answer's own headers, Content-Length, "Connection: close", the body), written
// to a connected socket that the caller closes afterwards.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tervix::app::serve {

struct ShareResponse {
    std::uint16_t status = 200;
    std::vector<std::pair<std::string, std::string>> headers;  // written as they stand, in order
    std::string body;
};

// A socket write that failed: errno (0 when the socket took no bytes) and its text.
struct ShareIoError {
    int code = 0;
    std::string text;
};

// The reason phrase of the statuses the share answers; empty for any other code.
std::string_view share_reason_phrase(std::uint16_t status);

// The HTTP date of a time in seconds since 1970 in UTC, from the day count alone (no locale, no
// time zone): "Thu, 01 Jan 1970 00:00:00 GMT". Times before 1970 give the epoch.
std::string http_date(std::int64_t unix_seconds);

// The head at the given time: "HTTP/1.1 {status} {phrase}", Date, the response's headers,
// Content-Length (the body's, also when the body is left out for HEAD), "Connection: close" and
// the blank line.
std::string share_response_head(const ShareResponse& response, std::int64_t unix_seconds);

// Writes the head (dated now) and, unless `head_only` is set or the body is empty, the body.
// Never raises SIGPIPE when the visitor has gone; an interrupted write is retried; a write that
// takes no bytes is "failed to write whole buffer"; any other error is answered at once (what was
// sent stays sent). Reads nothing.
std::expected<void, ShareIoError> write_share_response(int fd, const ShareResponse& response,
                                                       bool head_only);

}  // namespace tervix::app::serve
