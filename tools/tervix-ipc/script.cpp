#include "tervix-ipc/script.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <thread>

#include "base/json_write.h"

namespace tervix::ipc {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kEventMark = "$event.";

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

// The first word and the trimmed rest.
std::pair<std::string_view, std::string_view> split_word(std::string_view text) {
    const auto end = std::ranges::find_if(text, is_blank);
    const std::size_t at = static_cast<std::size_t>(end - text.begin());
    return {text.substr(0, at), trim(text.substr(at))};
}

std::optional<std::uint64_t> whole_number(std::string_view text) {
    if (text.empty() || text.size() > 19) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

bool is_field_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.';
}

// A JSON text as a value to embed: itself when it parses, else as a string.
std::string embedded_json(std::string_view text) {
    if (json::parse_json_value(text)) return std::string(text);
    return json::json_string_literal(text);
}

std::string_view extension_of(std::string_view header) {
    const auto parsed = json::parse_json_value(header);
    const json::JsonValue* mime = parsed ? parsed->find("mime") : nullptr;
    const std::string* text = mime ? mime->if_string() : nullptr;
    if (text == nullptr) return "bin";
    if (*text == "image/jpeg") return "jpg";
    if (*text == "image/png") return "png";
    if (*text == "image/webp") return "webp";
    return "bin";
}

std::expected<std::filesystem::path, std::string> keep_bytes(const std::filesystem::path& dir,
                                                             std::uint64_t serial,
                                                             std::string_view command,
                                                             std::string_view extension,
                                                             std::span<const std::uint8_t> bytes) {
    std::string name = fmt::format("{:04}-", serial);
    for (char c : command) name += is_field_char(c) && c != '.' ? c : '_';
    name += '.';
    name += extension;
    const std::filesystem::path path = dir / name;
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    if (!file.flush()) return std::unexpected(path.string() + ": cannot be written");
    return path;
}

std::string binary_result(std::string_view command, std::span<const std::uint8_t> bytes,
                          const std::optional<std::filesystem::path>& out_dir, std::uint64_t serial,
                          std::string& error) {
    const auto envelope = split_preview_envelope(bytes);
    if (!out_dir) {
        if (envelope) {
            return "{\"header\":" + std::string(envelope->header) +
                   ",\"bytes\":" + std::to_string(envelope->image.size()) + "}";
        }
        return "{\"bytes\":" + std::to_string(bytes.size()) + "}";
    }
    if (envelope) {
        auto path =
            keep_bytes(*out_dir, serial, command, extension_of(envelope->header), envelope->image);
        if (!path) {
            error = path.error();
            return {};
        }
        return "{\"header\":" + std::string(envelope->header) +
               ",\"image\":" + json::json_string_literal(path->string()) + "}";
    }
    auto path = keep_bytes(*out_dir, serial, command, "bin", bytes);
    if (!path) {
        error = path.error();
        return {};
    }
    return "{\"file\":" + json::json_string_literal(path->string()) +
           ",\"bytes\":" + std::to_string(bytes.size()) + "}";
}

double elapsed_ms(Clock::time_point since) {
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - since).count();
    return std::round(ms * 1000.0) / 1000.0;
}

std::string event_line(const Event& event) {
    return "{\"event\":" + json::json_string_literal(event.name) +
           ",\"payload\":" + embedded_json(event.payload) + "}";
}

}  // namespace

std::expected<std::vector<ScriptStep>, std::string> parse_script(std::string_view text) {
    if (text.size() > kMaxScriptBytes) {
        return std::unexpected(fmt::format("the script is larger than {} bytes", kMaxScriptBytes));
    }
    std::vector<ScriptStep> steps;
    std::size_t number = 0;
    while (!text.empty()) {
        ++number;
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view raw = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        auto fail = [&](std::string why) {
            return std::unexpected(fmt::format("line {}: {}", number, why));
        };
        if (raw.size() > kMaxScriptLineBytes) {
            return fail(fmt::format("longer than {} bytes", kMaxScriptLineBytes));
        }
        const std::string_view line = trim(raw);
        if (line.empty() || line.starts_with('#')) continue;
        const auto [verb, rest] = split_word(line);
        ScriptStep step;
        step.line = number;
        if (verb == "call" || verb == "send") {
            const auto [command, args] = split_word(rest);
            if (command.empty()) return fail(std::string(verb) + " needs a command name");
            step.kind = verb == "call" ? StepKind::Call : StepKind::Send;
            step.command = std::string(command);
            step.args = args.empty() ? std::string("{}") : std::string(args);
            if (step.args.find(kEventMark) == std::string::npos) {
                const auto parsed = json::parse_json_value(step.args);
                if (!parsed) return fail("the arguments are not JSON: " + parsed.error().text());
                if (!parsed->if_object()) return fail("the arguments are not a JSON object");
            }
        } else if (verb == "wait") {
            if (rest.empty()) {
                step.kind = StepKind::WaitAll;
            } else {
                const auto n = whole_number(rest);
                if (!n || *n == 0) return fail("wait takes the number of a send, from 1");
                step.kind = StepKind::Wait;
                step.number = *n;
            }
        } else if (verb == "dialog") {
            if (rest.empty()) return fail("dialog takes a path or cancel");
            step.kind = rest == "cancel" ? StepKind::CancelDialog : StepKind::Dialog;
            step.text = std::string(rest);
        } else if (verb == "dialog-files") {
            auto value = json::parse_json_value(rest);
            const json::JsonValue::Array* items = value ? value->if_array() : nullptr;
            if (items == nullptr || items->empty())
                return fail("dialog-files takes a JSON array of paths");
            for (const json::JsonValue& item : *items) {
                const std::string* path = item.if_string();
                if (path == nullptr) return fail("dialog-files takes a JSON array of paths");
                step.paths.push_back(*path);
            }
            step.kind = StepKind::DialogFiles;
        } else if (verb == "expect-event") {
            const auto [name, extra] = split_word(rest);
            if (name.empty() || !extra.empty()) return fail("expect-event takes one event name");
            step.kind = StepKind::ExpectEvent;
            step.text = std::string(name);
        } else if (verb == "sleep") {
            const auto ms = whole_number(rest);
            if (!ms || *ms > kMaxSleepMs) {
                return fail(fmt::format("sleep takes milliseconds up to {}", kMaxSleepMs));
            }
            step.kind = StepKind::Sleep;
            step.number = *ms;
        } else {
            return fail("unknown step '" + std::string(verb) + "'");
        }
        steps.push_back(std::move(step));
    }
    return steps;
}

std::expected<std::string, std::string> substitute_event_fields(std::string_view json_text,
                                                                const json::JsonValue* payload) {
    std::string out;
    out.reserve(json_text.size());
    bool in_string = false;
    for (std::size_t i = 0; i < json_text.size();) {
        const char c = json_text[i];
        if (in_string) {
            out += c;
            if (c == '\\' && i + 1 < json_text.size()) {
                out += json_text[i + 1];
                i += 2;
                continue;
            }
            in_string = c != '"';
            ++i;
            continue;
        }
        if (c == '"') in_string = true;
        if (!json_text.substr(i).starts_with(kEventMark)) {
            out += c;
            ++i;
            continue;
        }
        std::size_t end = i + kEventMark.size();
        while (end < json_text.size() && is_field_char(json_text[end])) ++end;
        const std::string_view path =
            json_text.substr(i + kEventMark.size(), end - i - kEventMark.size());
        if (payload == nullptr) {
            return std::unexpected("no event to take $event." + std::string(path) +
                                   " from: expect one first");
        }
        const json::JsonValue* value = payload;
        for (std::string_view rest = path; value != nullptr;) {
            const std::size_t dot = std::min(rest.find('.'), rest.size());
            value = value->find(rest.substr(0, dot));
            if (dot == rest.size()) break;
            rest.remove_prefix(dot + 1);
        }
        if (value == nullptr || path.empty()) {
            return std::unexpected("the last event has no field " + std::string(path));
        }
        out += json::to_json_text(*value);
        i = end;
    }
    return out;
}

std::expected<std::string, std::string> answer_line(
    std::string_view command, const Answer& answer, double ms,
    const std::optional<std::filesystem::path>& out_dir, std::uint64_t serial) {
    std::string line = "{\"cmd\":" + json::json_string_literal(command);
    if (!answer.ok) {
        line += ",\"ok\":false,\"error\":" + json::json_string_literal(answer.error);
        if (!answer.error_kind.empty())
            line += ",\"kind\":" + json::json_string_literal(answer.error_kind);
    } else if (answer.bytes) {
        std::string error;
        std::string result = binary_result(command, *answer.bytes, out_dir, serial, error);
        if (!error.empty()) return std::unexpected(error);
        line += ",\"ok\":true,\"result\":" + result;
    } else {
        line += ",\"ok\":true,\"result\":" + embedded_json(answer.json);
    }
    return line + ",\"ms\":" + json::format_json_float(ms) + "}";
}

std::expected<void, std::string> run_script(PageClient& client, std::span<const ScriptStep> steps,
                                            const RunOptions& options,
                                            const std::function<void(const std::string&)>& print) {
    if (options.print_events) {
        client.on_event([print](const Event& event) { print(event_line(event)); });
    }
    struct Sent {
        std::string command;
        std::uint32_t id = 0;
        Clock::time_point at;
        bool waited = false;
    };
    std::vector<Sent> sent;
    std::optional<json::JsonValue> last_event;
    std::uint64_t serial = 0;
    for (const ScriptStep& step : steps) {
        auto fail = [&](const std::string& why) {
            return std::unexpected(fmt::format("line {}: {}", step.line, why));
        };
        auto show = [&](const std::string& command,
                        const std::expected<Answer, std::string>& answer,
                        Clock::time_point since) -> std::expected<void, std::string> {
            if (!answer) return fail(answer.error());
            auto line = answer_line(command, *answer, elapsed_ms(since), options.out_dir, ++serial);
            if (!line) return fail(line.error());
            print(*line);
            return {};
        };
        switch (step.kind) {
            case StepKind::Call:
            case StepKind::Send: {
                auto args = substitute_event_fields(step.args, last_event ? &*last_event : nullptr);
                if (!args) return fail(args.error());
                const auto at = Clock::now();
                auto id = client.send(step.command, *args);
                if (!id) return fail(id.error());
                if (step.kind == StepKind::Send) {
                    sent.push_back({step.command, *id, at});
                    break;
                }
                if (auto shown = show(step.command, client.wait_answer(*id, options.limit), at);
                    !shown) {
                    return shown;
                }
                break;
            }
            case StepKind::Wait:
            case StepKind::WaitAll: {
                if (step.kind == StepKind::Wait &&
                    (step.number > sent.size() || sent[step.number - 1].waited)) {
                    return fail(fmt::format("there is no send {} to wait for", step.number));
                }
                for (std::size_t i = 0; i < sent.size(); ++i) {
                    Sent& s = sent[i];
                    if (s.waited || (step.kind == StepKind::Wait && i + 1 != step.number)) continue;
                    s.waited = true;
                    if (auto shown = show(s.command, client.wait_answer(s.id, options.limit), s.at);
                        !shown) {
                        return shown;
                    }
                }
                break;
            }
            case StepKind::Dialog:
            case StepKind::DialogFiles:
            case StepKind::CancelDialog: {
                auto request = client.wait_dialog(options.limit);
                if (!request) return fail(request.error());
                std::vector<std::string> paths = step.paths;
                if (step.kind == StepKind::Dialog) paths = {step.text};
                if (auto answered = client.answer_dialog_paths(request->id, paths); !answered) {
                    return fail(answered.error());
                }
                break;
            }
            case StepKind::ExpectEvent: {
                auto event = client.wait_event(step.text, options.limit);
                if (!event) return fail(event.error());
                auto payload = json::parse_json_value(event->payload);
                last_event = payload ? std::move(*payload) : json::JsonValue{event->payload};
                break;
            }
            case StepKind::Sleep:
                std::this_thread::sleep_for(std::chrono::milliseconds(step.number));
                break;
        }
    }
    return {};
}

}  // namespace tervix::ipc
