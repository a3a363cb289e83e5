#include "app/shell/protocol.h"

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "app/shell/dialogs.h"
#include "base/json.h"
#include "base/json_write.h"
#include "base/text.h"

namespace tervix::shell {

namespace {

using nlohmann::json;
using tervix::json::JsonKind;
using tervix::json::JsonReader;
using tervix::json::JsonSpan;

constexpr std::string_view kIdText = "message id must be a whole number from 1 to 4294967295";

// The members of a page message as the page wrote them: name and where its value lies in the
// text. A name given twice means its last value.
struct Members {
    std::string_view text;
    std::vector<std::pair<std::string, JsonSpan>> list;

    const JsonSpan* find(std::string_view name) const {
        for (auto it = list.rbegin(); it != list.rend(); ++it) {
            if (it->first == name) return &it->second;
        }
        return nullptr;
    }
    std::string_view value_text(const JsonSpan& span) const {
        return text.substr(span.begin, span.end - span.begin);
    }
    // The kind of a member's value; none when absent.
    std::optional<JsonKind> kind(std::string_view name) const {
        const JsonSpan* span = find(name);
        if (span == nullptr) return std::nullopt;
        JsonReader reader(value_text(*span));
        auto kind = reader.peek();
        return kind ? std::optional<JsonKind>(*kind) : std::nullopt;
    }
    // The member's string value; none when absent or of another kind.
    std::optional<std::string> text_of(std::string_view name) const {
        const JsonSpan* span = find(name);
        if (span == nullptr) return std::nullopt;
        JsonReader reader(value_text(*span));
        auto kind = reader.peek();
        if (!kind || *kind != JsonKind::String) return std::nullopt;
        auto value = reader.read_string("a string");
        return value ? std::optional<std::string>(*value) : std::nullopt;
    }
};

// Reads the top-level object's members in one pass. On a failure (bad JSON, nesting beyond the
// reader's limit) the members read before it are kept, so a call's id may still be known.
std::expected<void, std::string> read_members(std::string_view text, Members& out) {
    out.text = text;
    JsonReader reader(text);
    auto kind = reader.peek();
    if (!kind || *kind != JsonKind::Object)
        return std::unexpected("page message is not a JSON object");
    auto fail = [](const tervix::json::JsonError& error) {
        return std::unexpected("page message is not valid JSON: " + error.text());
    };
    if (auto begun = reader.begin_object("a page message"); !begun) return fail(begun.error());
    for (;;) {
        auto key = reader.next_key();
        if (!key) return fail(key.error());
        if (!*key) break;
        std::string name(**key);
        auto span = reader.capture_value();
        if (!span) return fail(span.error());
        out.list.emplace_back(std::move(name), *span);
    }
    if (auto done = reader.finish(); !done) return fail(done.error());
    return {};
}

std::expected<std::uint32_t, std::string> read_id(const Members& m) {
    const JsonSpan* span = m.find("id");
    if (span != nullptr) {
        JsonReader reader(m.value_text(*span));
        auto number = reader.peek();
        if (number && *number == JsonKind::Number) {
            auto n = reader.read_number("an id");
            if (n && n->kind == tervix::json::JsonNumber::Kind::Unsigned && n->u >= 1 &&
                n->u <= 0xffffffffu) {
                return static_cast<std::uint32_t>(n->u);
            }
        }
    }
    return std::unexpected(std::string(kIdText));
}

std::expected<std::string, std::string> read_text(const Members& m, std::string_view key) {
    auto text = m.text_of(key);
    if (!text)
        return std::unexpected("message field \"" + std::string(key) + "\" must be a string");
    return std::move(*text);
}

// A member's JSON text, "{}" when absent or null; `object_only` refuses every other kind.
std::expected<std::string, std::string> read_args_text(const Members& m, std::string_view key,
                                                       bool object_only) {
    const auto kind = m.kind(key);
    if (!kind || *kind == JsonKind::Null) return std::string("{}");
    if (object_only && *kind != JsonKind::Object) {
        return std::unexpected("message field \"" + std::string(key) + "\" must be an object");
    }
    return std::string(m.value_text(*m.find(key)));
}

using Reader = std::expected<PageMessage, std::string> (*)(const Members&, std::uint32_t id);

std::expected<PageMessage, std::string> read_hello(const Members& m, std::uint32_t) {
    auto token = read_text(m, "token");
    if (!token) return std::unexpected(token.error());
    std::string label = "main";
    if (const auto kind = m.kind("label"); kind && *kind != JsonKind::Null) {
        auto given = m.text_of("label");
        if (!given || !valid_window_label(*given)) {
            return std::unexpected(
                std::string("window label must be 1 to 64 letters, digits, - or _"));
        }
        label = std::move(*given);
    }
    return HelloMessage{std::move(*token), std::move(label)};
}

// Arguments of a command call may be any JSON value: the command's argument readers answer a
// payload that is not an object with their missing-key text.
std::expected<PageMessage, std::string> read_invoke(const Members& m, std::uint32_t id) {
    auto command = read_text(m, "cmd");
    if (!command) return std::unexpected(command.error());
    auto args = read_args_text(m, "args", false);
    if (!args) return std::unexpected(args.error());
    return InvokeMessage{id, std::move(*command), std::move(*args)};
}

std::expected<PageMessage, std::string> read_window_op(const Members& m, std::uint32_t id) {
    auto op = read_text(m, "op");
    if (!op) return std::unexpected(op.error());
    auto args = read_args_text(m, "args", true);
    if (!args) return std::unexpected(args.error());
    return WindowOpMessage{id, std::move(*op), std::move(*args)};
}

std::expected<PageMessage, std::string> read_emit(const Members& m, std::uint32_t) {
    auto event = read_text(m, "event");
    if (!event) return std::unexpected(event.error());
    EmitMessage out{std::move(*event), "null", std::nullopt};
    if (const JsonSpan* payload = m.find("payload")) out.payload_json = m.value_text(*payload);
    if (const auto kind = m.kind("target"); kind && *kind != JsonKind::Null) {
        auto target = m.text_of("target");
        if (!target) return std::unexpected(std::string("emit target must be a window label"));
        out.target = std::move(*target);
    }
    return out;
}

// No file system takes a NUL byte in a path: the text after it would name another file.
constexpr std::string_view kDialogNulText = "a dialog path cannot hold a NUL byte (\\u0000)";

bool holds_nul(std::string_view path) {
    return path.find('\0') != std::string_view::npos;
}

// The "paths" array: strings only, at most kMaxDialogPaths of them, none holding a NUL byte.
std::expected<std::vector<std::string>, std::string> read_dialog_paths(const Members& m,
                                                                       const JsonSpan& span) {
    const std::string refusal =
        fmt::format("dialog paths must be an array of at most {} strings", kMaxDialogPaths);
    JsonReader reader(m.value_text(span));
    std::vector<std::string> paths;
    if (!reader.begin_array("an array")) return std::unexpected(refusal);
    for (;;) {
        auto more = reader.next_element();
        if (!more) return std::unexpected(refusal);
        if (!*more) break;
        auto path = reader.read_string("a string");
        if (!path || paths.size() == kMaxDialogPaths) return std::unexpected(refusal);
        if (holds_nul(*path)) return std::unexpected(std::string(kDialogNulText));
        paths.emplace_back(*path);
    }
    return paths;
}

std::expected<PageMessage, std::string> read_dialog_answer(const Members& m, std::uint32_t id) {
    DialogAnswerMessage out{id, {}};
    if (const auto kind = m.kind("paths"); kind && *kind != JsonKind::Null) {
        auto paths = read_dialog_paths(m, *m.find("paths"));
        if (!paths) return std::unexpected(std::move(paths.error()));
        out.paths = std::move(*paths);
    } else if (const auto kind = m.kind("path"); kind && *kind != JsonKind::Null) {
        auto path = m.text_of("path");
        if (!path) return std::unexpected(std::string("dialog path must be a string"));
        if (holds_nul(*path)) return std::unexpected(std::string(kDialogNulText));
        out.paths.push_back(std::move(*path));
    }
    return out;
}

struct Kind {
    std::string_view name;
    Reader read;
    // Messages of this kind carry an id and a failure is settled under it.
    PageMessageError::Settle settle;
};

using Settle = PageMessageError::Settle;

constexpr Kind kKinds[] = {
    {"hello", read_hello, Settle::Close},
    {"invoke", read_invoke, Settle::AnswerCall},
    {"win", read_window_op, Settle::AnswerCall},
    {"emit", read_emit, Settle::Close},
    {"dialog-answer", read_dialog_answer, Settle::CancelDialog},
};

const Kind* find_kind(const Members& m) {
    const auto name = m.text_of("t");
    if (!name) return nullptr;
    for (const Kind& kind : kKinds) {
        if (kind.name == *name) return &kind;
    }
    return nullptr;
}

// The failure of a message of `kind`: settled under its id when the id can be read.
PageMessageError failure(const Kind* kind, const Members& m, std::string text) {
    PageMessageError error{std::move(text), Settle::Close, 0};
    if (kind == nullptr || kind->settle == Settle::Close) return error;
    if (auto id = read_id(m)) {
        error.settle = kind->settle;
        error.id = *id;
    }
    return error;
}

std::string dump(const json& j) {
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

bool valid_window_label(std::string_view label) {
    if (label.empty() || label.size() > kMaxLabelBytes) return false;
    for (const char c : label) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

std::string invalid_label_text(std::string_view label) {
    return "window label " + base::clip_for_message(label) +
           " is not 1 to 64 letters, digits, - or _";
}

std::expected<PageMessage, PageMessageError> parse_page_message(std::string_view text) {
    Members members;
    auto read = read_members(text, members);
    const Kind* kind = find_kind(members);
    if (!read) return std::unexpected(failure(kind, members, std::move(read.error())));
    if (kind == nullptr) {
        if (!members.text_of("t")) {
            return std::unexpected(PageMessageError{"page message has no kind", Settle::Close, 0});
        }
        return std::unexpected(PageMessageError{
            "unknown page message kind \"" + base::clip_for_message(*members.text_of("t")) + "\"",
            Settle::Close, 0});
    }
    std::uint32_t id = 0;
    if (kind->settle != Settle::Close) {
        auto read_call_id = read_id(members);
        if (!read_call_id) return std::unexpected(failure(kind, members, read_call_id.error()));
        id = *read_call_id;
    }
    auto message = kind->read(members, id);
    if (!message) return std::unexpected(failure(kind, members, std::move(message.error())));
    return std::move(*message);
}

std::string ready_message(std::string_view label, std::string_view paths_json) {
    json paths = json::parse(paths_json, nullptr, false);
    if (paths.is_discarded()) paths = json::object();
    return dump(json{{"t", "ready"}, {"label", label}, {"paths", paths}});
}

// Written by hand: the text may be a large data URL, which is copied and escaped once here
// (the members in the order the other messages' writer gives them).
std::string answer_json_message(std::uint32_t id, std::string_view text) {
    std::string out = fmt::format(R"({{"id":{},"json":)", id);
    out.reserve(out.size() + text.size() + text.size() / 8 + 32);
    if (base::is_valid_utf8(text)) {
        tervix::json::append_json_string(out, text);
    } else {
        tervix::json::append_json_string(out, base::utf8_lossy(text));
    }
    out += R"(,"ok":true,"t":"answer"})";
    return out;
}

std::string answer_error_message(std::uint32_t id, std::string_view error, std::string_view kind) {
    json message{{"t", "answer"}, {"id", id}, {"ok", false}, {"error", error}};
    if (!kind.empty()) message["kind"] = kind;
    return dump(message);
}

std::vector<std::uint8_t> answer_binary_frame(std::uint32_t id,
                                              const std::vector<std::uint8_t>& bytes) {
    std::vector<std::uint8_t> frame;
    frame.reserve(bytes.size() + 4);
    for (int shift = 0; shift < 32; shift += 8)
        frame.push_back(static_cast<std::uint8_t>(id >> shift));
    frame.insert(frame.end(), bytes.begin(), bytes.end());
    return frame;
}

std::string event_message(std::string_view event, std::string_view payload_json) {
    return dump(json{{"t", "event"}, {"event", event}, {"payload", payload_json}});
}

std::string open_message(std::string_view label, std::string_view url) {
    return dump(json{{"t", "open"}, {"label", label}, {"url", url}});
}

std::string close_message() {
    return R"({"t":"close"})";
}

std::string dialog_message(std::uint32_t id, std::string_view kind, std::string_view title) {
    return dump(json{{"t", "dialog"}, {"id", id}, {"kind", kind}, {"title", title}});
}

}  // namespace tervix::shell
