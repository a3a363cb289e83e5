#include "app/serve/request.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <ctime>
#include <mutex>

#include "app/lib/frame/names.h"
#include "app/serve/pages.h"
#include "base/text.h"
#include "base/unique_fd.h"

namespace tervix::app::serve {

using Clock = std::chrono::steady_clock;

// ---- answers ----

ShareResponse make_share_response(std::uint16_t status, std::string_view content_type,
                                  std::string body) {
    ShareResponse response;
    response.status = status;
    response.headers.emplace_back("Content-Type", std::string(content_type));
    response.body = std::move(body);
    return response;
}

ShareResponse share_not_found() {
    return make_share_response(404, "text/plain", "not found");
}

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string percent_decode_text(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int hi = hex_value(text[i + 1]);
            const int lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                bytes += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        bytes += text[i];
    }
    return base::utf8_lossy(bytes);
}

void add_share_fixed_headers(ShareResponse& response) {
    response.headers.emplace_back("X-Content-Type-Options", "nosniff");
    response.headers.emplace_back("Referrer-Policy", "no-referrer");
}

// ---- reading ----

ShareHead read_share_head(const ApiByteSource& source) {
    ShareHead result;
    std::string buffer;
    std::array<char, kShareReadChunk> chunk{};
    std::size_t searched = 0;  // the blank line cannot start before this offset
    for (;;) {
        if (buffer.size() >= 4) {
            const std::size_t at = buffer.find("\r\n\r\n", searched);
            if (at != std::string::npos) {
                if (at > kShareMaxHead) {
                    result.outcome = HeadOutcome::Oversize;
                } else {
                    result.outcome = HeadOutcome::Complete;
                    buffer.resize(at);
                    result.head = std::move(buffer);
                }
                return result;
            }
            searched = buffer.size() - 3;
            // A head of the largest size still needs its four bytes of blank line to arrive.
            if (buffer.size() >= kShareMaxHead + 4) {
                result.outcome = HeadOutcome::Oversize;
                return result;
            }
        }
        auto got = source(chunk);
        if (!got || *got == 0) return result;  // dropped
        buffer.append(chunk.data(), *got);
    }
}

// ---- answering ----

namespace {

constexpr std::string_view kHtml = "text/html; charset=utf-8";

ShareAnswer error_answer(std::uint16_t status, std::string_view body) {
    return {make_share_response(status, "text/plain", std::string(body)), false};
}

// The request line split at single spaces into method, target and version; false when
// malformed.
bool split_request_line(std::string_view line, std::string_view (&parts)[3]) {
    std::size_t count = 0;
    std::size_t start = 0;
    for (;;) {
        const std::size_t space = line.find(' ', start);
        const std::string_view part = line.substr(
            start, space == std::string_view::npos ? std::string_view::npos : space - start);
        if (part.empty() || count == 3) return false;
        parts[count++] = part;
        if (space == std::string_view::npos) break;
        start = space + 1;
    }
    return count == 3;
}

bool has_item(const ShareState& state_unlocked, std::mutex& mutex, std::string_view id) {
    std::lock_guard lock(mutex);
    for (const ServeItem& item : state_unlocked.items) {
        if (item.id == id) return true;
    }
    return false;
}

// The rendered file of a listed item, opened inside the cache folder by its sanitised name,
// never through a symlink, only when it is a regular file of bounded size.
std::optional<std::string> read_picture(const std::filesystem::path& folder, std::string_view id) {
    base::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.ok()) return std::nullopt;
    const std::string file = sanitize_identifier(id) + ".webp";
    base::UniqueFd fd(
        ::openat(dir.get(), file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.ok()) return std::nullopt;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) > kShareMaxPicture) {
        return std::nullopt;
    }
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // shrunk while reading: serve what is there
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

ShareResponse picture_route(std::string_view rest, const ShareContext& context) {
    std::string_view stem;
    if (rest.ends_with(".webp")) {
        stem = rest.substr(0, rest.size() - 5);
    } else if (rest.ends_with(".jpg")) {
        stem = rest.substr(0, rest.size() - 4);
    }
    if (stem.empty()) return share_not_found();
    const std::string id = percent_decode_text(stem);
    if (!has_item(*context.state, context.state->mutex, id)) return share_not_found();
    auto bytes = read_picture(context.cache_dir, id);
    if (!bytes) return share_not_found();
    return make_share_response(200, "image/webp", std::move(*bytes));
}

ShareResponse route(std::string_view path, const ShareContext& context) {
    if (path.empty() || path == "/") {
        return make_share_response(200, kHtml, render_share_page(context.name, context.token));
    }
    if (path == "/live" || path == "/live/") {
        return make_share_response(200, kHtml, render_live_page(context.name, context.token));
    }
    constexpr std::string_view kView = "/view/";
    if (path.starts_with(kView)) {
        while (path.starts_with(kView)) path.remove_prefix(kView.size());
        const std::string id = percent_decode_text(path);
        if (id.empty() || !has_item(*context.state, context.state->mutex, id)) {
            return share_not_found();
        }
        return make_share_response(200, kHtml, render_view_page(context.name, context.token, id));
    }
    if (path == "/manifest.json") {
        std::string manifest;
        {
            std::lock_guard lock(context.state->mutex);
            manifest = share_manifest_json(context.name, context.state->items, context.state->live);
        }
        return make_share_response(200, "application/json", std::move(manifest));
    }
    for (std::string_view folder : {std::string_view("/img/"), std::string_view("/thumb/")}) {
        if (path.starts_with(folder)) return picture_route(path.substr(folder.size()), context);
    }
    return share_not_found();
}

}  // namespace

ShareAnswer answer_share_request(const ShareHead& head, const ShareContext& context) {
    if (head.outcome == HeadOutcome::Oversize) return error_answer(431, "request too large");
    if (!base::is_valid_utf8(head.head)) return error_answer(400, "bad request");
    const std::string_view text = head.head;
    const std::string_view line = text.substr(0, text.find("\r\n"));
    std::string_view parts[3];
    if (!split_request_line(line, parts) || !parts[1].starts_with('/') || parts[2].size() < 7 ||
        !parts[2].starts_with("HTTP/1.")) {
        return error_answer(400, "bad request");
    }
    const std::string_view method = parts[0];
    if (method != "GET" && method != "HEAD") {
        ShareAnswer answer = error_answer(405, "method not allowed");
        answer.response.headers.emplace_back("Allow", "GET, HEAD");
        return answer;
    }
    const bool head_only = method == "HEAD";
    std::string_view target = parts[1];
    // The token is compared in time independent of where it differs.
    const std::size_t prefix_size = 3 + context.token.size();
    const bool under_token = target.size() >= prefix_size && target.starts_with("/t/") &&
                             token_matches(target.substr(3, context.token.size()), context.token);
    if (!under_token) {
        // A simple share's short link: only the bare root leads on to the gallery.
        const std::string_view bare = target.substr(0, target.find('?'));
        if (context.simple && bare == "/") {
            ShareResponse redirect;
            redirect.status = 303;
            redirect.headers.emplace_back("Location", fmt::format("/t/{}/", context.token));
            return {std::move(redirect), head_only};
        }
        return {share_not_found(), head_only};
    }
    std::string_view path = target.substr(prefix_size);
    path = path.substr(0, path.find('?'));
    return {route(path, context), head_only};
}

// ---- one connection ----

namespace {

void set_timeout(int fd, int option, std::chrono::milliseconds wait) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(wait.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((wait.count() % 1000) * 1000);
    (void)::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

// After an answer the sending side is shut and what the visitor still sends (a body it was not
// asked for) is read and dropped, bounded in bytes and time, so closing does not reset the
// connection before the visitor has read the answer.
void drain_and_close(int fd, const std::atomic<bool>& stop) {
    ::shutdown(fd, SHUT_WR);
    const auto start = Clock::now();
    std::array<char, kShareDrainChunk> sink{};
    std::size_t drained = 0;
    while (drained < kShareDrainLimit && Clock::now() - start < kShareDrainWait && !stop.load()) {
        const std::size_t want = std::min(sink.size(), kShareDrainLimit - drained);
        const ssize_t n = ::recv(fd, sink.data(), want, 0);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            break;
        }
        drained += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

}  // namespace

void handle_share_request(int fd, const ShareContext& context) {
    set_timeout(fd, SO_RCVTIMEO, kShareReadPoll);
    set_timeout(fd, SO_SNDTIMEO, kShareSendTimeout);
    const auto start = Clock::now();
    const std::atomic<bool>& stop = *context.stop;
    bool any_byte = false;
    ApiByteSource source = [&](std::span<char> into) -> std::expected<std::size_t, ApiIoError> {
        for (;;) {
            const ssize_t n = ::recv(fd, into.data(), into.size(), 0);
            if (n > 0) {
                any_byte = true;
                return static_cast<std::size_t>(n);
            }
            if (n == 0) return 0;
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                return std::unexpected(ApiIoError{false, "read failed"});
            }
            // A visitor gets 2 s for its first byte and 10 s for the whole head.
            const auto waited = Clock::now() - start;
            if (stop.load() || waited >= kShareHeadWait ||
                (!any_byte && waited >= kShareFirstByteWait)) {
                return std::unexpected(ApiIoError{true, "request head too slow"});
            }
        }
    };
    const ShareHead head = read_share_head(source);
    if (head.outcome == HeadOutcome::Dropped) {
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
        return;
    }
    ShareAnswer answer = answer_share_request(head, context);
    add_share_fixed_headers(answer.response);
    // A visitor that left early hears nothing more; the connection closes either way.
    (void)write_share_response(fd, answer.response, answer.head_only);
    drain_and_close(fd, stop);
}

}  // namespace tervix::app::serve
