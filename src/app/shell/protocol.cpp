#include "app/shell/protocol.h"

#include <nlohmann/json.hpp>

namespace tervix::shell {

namespace {

using nlohmann::json;

std::expected<std::uint32_t, std::string> read_id(const json& message) {
    const auto it = message.find("id");
    if (it == message.end() || !it->is_number_unsigned() || it->get<std::uint64_t>() == 0 ||
        it->get<std::uint64_t>() > 0xffffffffu) {
        return std::unexpected(
            std::string("message id must be a whole number from 1 to 4294967295"));
    }
    return static_cast<std::uint32_t>(it->get<std::uint64_t>());
}

std::expected<std::string, std::string> read_text(const json& message, const char* key) {
    const auto it = message.find(key);
    if (it == message.end() || !it->is_string()) {
        return std::unexpected(std::string("message field \"") + key + "\" must be a string");
    }
    return it->get<std::string>();
}

std::expected<std::string, std::string> read_object_text(const json& message, const char* key) {
    const auto it = message.find(key);
    if (it == message.end() || it->is_null()) return std::string("{}");
    if (!it->is_object()) {
        return std::unexpected(std::string("message field \"") + key + "\" must be an object");
    }
    return it->dump();
}

using Reader = std::expected<PageMessage, std::string> (*)(const json&);

std::expected<PageMessage, std::string> read_hello(const json& m) {
    auto token = read_text(m, "token");
    if (!token) return std::unexpected(token.error());
    std::string label = "main";
    if (const auto it = m.find("label"); it != m.end() && !it->is_null()) {
        if (!it->is_string() || !valid_window_label(it->get<std::string>())) {
            return std::unexpected(
                std::string("window label must be 1 to 64 letters, digits, - or _"));
        }
        label = it->get<std::string>();
    }
    return HelloMessage{std::move(*token), std::move(label)};
}

std::expected<PageMessage, std::string> read_invoke(const json& m) {
    auto id = read_id(m);
    if (!id) return std::unexpected(id.error());
    auto command = read_text(m, "cmd");
    if (!command) return std::unexpected(command.error());
    auto args = read_object_text(m, "args");
    if (!args) return std::unexpected(args.error());
    return InvokeMessage{*id, std::move(*command), std::move(*args)};
}

std::expected<PageMessage, std::string> read_window_op(const json& m) {
    auto id = read_id(m);
    if (!id) return std::unexpected(id.error());
    auto op = read_text(m, "op");
    if (!op) return std::unexpected(op.error());
    auto args = read_object_text(m, "args");
    if (!args) return std::unexpected(args.error());
    return WindowOpMessage{*id, std::move(*op), std::move(*args)};
}

std::expected<PageMessage, std::string> read_emit(const json& m) {
    auto event = read_text(m, "event");
    if (!event) return std::unexpected(event.error());
    EmitMessage out{std::move(*event), "null", std::nullopt};
    if (const auto it = m.find("payload"); it != m.end()) out.payload_json = it->dump();
    if (const auto it = m.find("target"); it != m.end() && !it->is_null()) {
        if (!it->is_string())
            return std::unexpected(std::string("emit target must be a window label"));
        out.target = it->get<std::string>();
    }
    return out;
}

std::expected<PageMessage, std::string> read_dialog_answer(const json& m) {
    auto id = read_id(m);
    if (!id) return std::unexpected(id.error());
    DialogAnswerMessage out{*id, std::nullopt};
    if (const auto it = m.find("path"); it != m.end() && !it->is_null()) {
        if (!it->is_string()) return std::unexpected(std::string("dialog path must be a string"));
        out.path = it->get<std::string>();
    }
    return out;
}

struct Kind {
    std::string_view name;
    Reader read;
};

constexpr Kind kKinds[] = {
    {"hello", read_hello},
    {"invoke", read_invoke},
    {"win", read_window_op},
    {"emit", read_emit},
    {"dialog-answer", read_dialog_answer},
};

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
    return "window label " + std::string(label) + " is not 1 to 64 letters, digits, - or _";
}

std::expected<PageMessage, std::string> parse_page_message(std::string_view text) {
    const json message = json::parse(text, nullptr, false);
    if (message.is_discarded() || !message.is_object()) {
        return std::unexpected(std::string("page message is not a JSON object"));
    }
    const auto kind = message.find("t");
    if (kind == message.end() || !kind->is_string()) {
        return std::unexpected(std::string("page message has no kind"));
    }
    const std::string& name = kind->get_ref<const std::string&>();
    for (const Kind& entry : kKinds) {
        if (entry.name == name) return entry.read(message);
    }
    return std::unexpected("unknown page message kind \"" + name + "\"");
}

std::string ready_message(std::string_view label, std::string_view paths_json) {
    json paths = json::parse(paths_json, nullptr, false);
    if (paths.is_discarded()) paths = json::object();
    return dump(json{{"t", "ready"}, {"label", label}, {"paths", paths}});
}

std::string answer_json_message(std::uint32_t id, std::string_view text) {
    return dump(json{{"t", "answer"}, {"id", id}, {"ok", true}, {"json", text}});
}

std::string answer_error_message(std::uint32_t id, std::string_view error) {
    return dump(json{{"t", "answer"}, {"id", id}, {"ok", false}, {"error", error}});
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
