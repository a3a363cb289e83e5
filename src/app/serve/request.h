// One connection of the LAN share: read one request head (bounded in size and time), answer it
// from the share's context and state, close. GET and HEAD only, every route under
// "/t/<token>/", nothing served but the listed items' rendered files.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/api/transport.h"
#include "app/serve/server.h"
#include "app/serve/share_response.h"

namespace tervix::app::serve {

// ---- limits of one connection ----

inline constexpr std::size_t kShareMaxHead = 16'384;  // bytes before the blank line
inline constexpr std::size_t kShareReadChunk = 2'048;
inline constexpr std::chrono::milliseconds kShareReadPoll{100};
inline constexpr std::chrono::milliseconds kShareFirstByteWait{2'000};
inline constexpr std::chrono::milliseconds kShareHeadWait{10'000};
inline constexpr std::chrono::milliseconds kShareSendTimeout{30'000};
inline constexpr std::size_t kShareDrainLimit = 1'048'576;
inline constexpr std::size_t kShareDrainChunk = 8'192;
inline constexpr std::chrono::milliseconds kShareDrainWait{2'000};
// A rendered picture larger than this is not served (renders are a few megabytes).
inline constexpr std::uint64_t kShareMaxPicture = 256ull << 20;

// ---- answers ----

// The only header is ("Content-Type", content_type).
ShareResponse make_share_response(std::uint16_t status, std::string_view content_type,
                                  std::string body);
// 404, "text/plain", "not found".
ShareResponse share_not_found();
// "%" and two hexadecimal digits become that byte, once; everything else stays ("+" included).
// The result is read as UTF-8, ill-formed sequences becoming U+FFFD.
std::string percent_decode_text(std::string_view text);
// Appends the headers every answer of the share carries after its own: nosniff and
// no-referrer (a shared picture's page never tells where the visitor came from).
void add_share_fixed_headers(ShareResponse& response);

// ---- reading and answering (pure, over a byte source) ----

enum class HeadOutcome {
    Complete,  // `head` holds everything before the first CR LF CR LF
    Oversize,  // more than kShareMaxHead bytes before any blank line
    Dropped,   // closed, timed out or failed: ended without an answer
};

struct ShareHead {
    HeadOutcome outcome = HeadOutcome::Dropped;
    std::string head;
};

// Reads up to the blank line in chunks of kShareReadChunk; bytes after it are never asked for
// beyond the chunk that held it. A time-out or error from the source drops the connection.
ShareHead read_share_head(const ApiByteSource& source);

// What to send for a head: the answer, whether the body is left out (HEAD on a normal answer).
struct ShareAnswer {
    ShareResponse response;
    bool head_only = false;
};

// Checks the head (400, 431, 405) and answers its route under the token prefix.
ShareAnswer answer_share_request(const ShareHead& head, const ShareContext& context);

// ---- one connection ----

// Serves one accepted connection and always closes `fd`.
void handle_share_request(int fd, const ShareContext& context);

}  // namespace tervix::app::serve
