// The messages that travel over a page's one WebSocket. Pages send JSON text frames; the shell
// answers with JSON text frames, and with binary frames for byte answers (4-byte little-endian
// call id, then the bytes).
//
//   page -> shell
//     {"t":"hello","token":"<32 hex>","label":"main"}           first message, nothing before it
//     {"t":"invoke","id":7,"cmd":"build_info","args":{...}}     a command call
//     {"t":"win","id":8,"op":"close","args":{...}}              an operation on the page's window
//     {"t":"emit","event":"tervix:cmd","payload":...,"target":"graph"}   page-to-page event
//     {"t":"dialog-answer","id":3,"path":"/home/a.jpg"}         browser-mode file dialog answer
//     {"t":"dialog-answer","id":3,"paths":["/a.jpg","/b.jpg"]}  the same for several files
//   shell -> page
//     {"t":"ready","label":"main","paths":{...}}
//     {"t":"answer","id":7,"ok":true,"json":"<JSON text>"}  or
//     {"t":"answer","id":7,"ok":false,"error":"..."}  or, when the failure's kind is known,
//     {"t":"answer","id":7,"ok":false,"error":"...","kind":"unsupported"}
//     {"t":"event","event":"tervix:dock","payload":"<JSON text>"}
//     {"t":"open","label":"console","url":"/index.html?view=console"}   browser mode: open a pop-up
//     {"t":"close"}                                                     browser mode: close
//     yourself
//     {"t":"dialog","id":3,"kind":"open_file","title":"..."}            browser mode: ask the user
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tervix::shell {

// Largest text or binary frame a page may send once it has presented the token (graphs and batch
// lists are large, pictures are not sent this way).
inline constexpr std::size_t kMaxPageMessageBytes = 64u << 20;
// Largest frame before the token: the hello is a few hundred bytes, and nothing large is held
// for a socket that has not proved it belongs to a page.
inline constexpr std::size_t kMaxHelloMessageBytes = 4096;
// Largest window label; labels are also window names in browser mode.
inline constexpr std::size_t kMaxLabelBytes = 64;

struct HelloMessage {
    std::string token;
    std::string label;  // "main" when the page named none
};
struct InvokeMessage {
    std::uint32_t id = 0;
    std::string command;
    std::string args_json;  // "{}" when absent or null; otherwise the value's text, any kind
};
struct WindowOpMessage {
    std::uint32_t id = 0;
    std::string op;
    std::string args_json;
};
struct EmitMessage {
    std::string event;
    std::string payload_json;
    std::optional<std::string> target;
};
// The chosen paths: "paths" (an array of strings) or "path" (one string); none when cancelled
// (absent or null).
struct DialogAnswerMessage {
    std::uint32_t id = 0;
    std::vector<std::string> paths;
};

using PageMessage =
    std::variant<HelloMessage, InvokeMessage, WindowOpMessage, EmitMessage, DialogAnswerMessage>;

// Why a page message cannot be carried out, and how the page is told. A call ("invoke", "win")
// whose id could be read is answered under that id with the text; a dialog answer whose id could
// be read cancels that dialog; anything else ends the page's socket (policy violation).
struct PageMessageError {
    enum class Settle : std::uint8_t { Close, AnswerCall, CancelDialog };
    std::string text;
    Settle settle = Settle::Close;
    std::uint32_t id = 0;  // AnswerCall, CancelDialog
};

// Reads one text frame from a page with the JSON pull reader (nesting limited to 127 levels; the
// reader never recurses deeper). "args" of a call and "payload" of an event are handed on as the
// page wrote them: a call's arguments may be any JSON value, and argument readers judge them.
std::expected<PageMessage, PageMessageError> parse_page_message(std::string_view text);

// True for labels made of 1..64 ASCII letters, digits, '-' and '_'.
bool valid_window_label(std::string_view label);
// "window label {label} is not 1 to 64 letters, digits, - or _"
std::string invalid_label_text(std::string_view label);

// Shell -> page frames.
std::string ready_message(std::string_view label, std::string_view paths_json);
std::string answer_json_message(std::uint32_t id, std::string_view json);
// The "kind" key is written only for a non-empty kind, so older pages read the same answer.
std::string answer_error_message(std::uint32_t id, std::string_view error,
                                 std::string_view kind = {});
std::vector<std::uint8_t> answer_binary_frame(std::uint32_t id,
                                              const std::vector<std::uint8_t>& bytes);
std::string event_message(std::string_view event, std::string_view payload_json);
std::string open_message(std::string_view label, std::string_view url);
std::string close_message();
std::string dialog_message(std::uint32_t id, std::string_view kind, std::string_view title);

}  // namespace tervix::shell
