#include "app/shell/window_state.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/fs.h"
#include "base/json.h"
#include "base/json_record.h"
#include "base/json_write.h"

namespace tervix::shell {

// Found by argument lookup from the record reader.
const tervix::json::JsonRecordDesc& json_description(WindowState*) {
    using tervix::json::FieldNeed;
    using tervix::json::json_field;
    static constexpr tervix::json::JsonField kFields[] = {
        json_field<&WindowState::width>("width", FieldNeed::Required),
        json_field<&WindowState::height>("height", FieldNeed::Required),
        json_field<&WindowState::x>("x", FieldNeed::Required),
        json_field<&WindowState::y>("y", FieldNeed::Required),
        json_field<&WindowState::prev_x>("prev_x", FieldNeed::Required),
        json_field<&WindowState::prev_y>("prev_y", FieldNeed::Required),
        json_field<&WindowState::maximized>("maximized", FieldNeed::Required),
        json_field<&WindowState::visible>("visible", FieldNeed::Required),
        json_field<&WindowState::decorated>("decorated", FieldNeed::Required),
        json_field<&WindowState::fullscreen>("fullscreen", FieldNeed::Required),
    };
    static constexpr tervix::json::JsonRecordDesc kDesc{"struct WindowState", kFields, 10};
    return kDesc;
}

namespace {

using Ordered = nlohmann::ordered_json;

bool set_aside(const WindowState& s) {
    return s.maximized || s.fullscreen;
}

Ordered entry_json(const WindowState& s) {
    Ordered entry = Ordered::object();
    entry["width"] = s.width;
    entry["height"] = s.height;
    entry["x"] = s.x;
    entry["y"] = s.y;
    entry["prev_x"] = s.prev_x;
    entry["prev_y"] = s.prev_y;
    entry["maximized"] = s.maximized;
    entry["visible"] = s.visible;
    entry["decorated"] = s.decorated;
    entry["fullscreen"] = s.fullscreen;
    return entry;
}

// Two-space indent. Labels and keys reach here as valid UTF-8 (the reader checks what it reads);
// should one not be, it is written with replacement characters rather than ending the write.
std::string file_text(const Ordered& all) {
    return all.dump(2, ' ', false, Ordered::error_handler_t::replace);
}

}  // namespace

WindowState carry_previous_position(const WindowState* before, WindowState now) {
    if (!set_aside(now) || before == nullptr) {
        now.prev_x = now.x;
        now.prev_y = now.y;
    } else if (set_aside(*before)) {
        now.prev_x = before->prev_x;
        now.prev_y = before->prev_y;
    } else {
        now.prev_x = before->x;
        now.prev_y = before->y;
    }
    return now;
}

std::pair<std::int32_t, std::int32_t> restored_position(const WindowState& state) {
    if (set_aside(state)) return {state.prev_x, state.prev_y};
    return {state.x, state.y};
}

std::string window_states_json(const WindowStates& states) {
    Ordered all = Ordered::object();
    for (const auto& [label, s] : states) all[label] = entry_json(s);
    return file_text(all);
}

// Read with the pull reader: its nesting limit bounds what a damaged or hostile file can make the
// program hold, and nothing here recurses on the file's depth.
std::expected<WindowStates, std::string> parse_window_states(std::string_view text) {
    tervix::json::JsonReader reader(text);
    if (auto ok = reader.begin_object("a map"); !ok) return std::unexpected(ok.error().text());
    WindowStates states;
    for (;;) {
        auto key = reader.next_key();
        if (!key) return std::unexpected(key.error().text());
        if (!*key) break;
        std::string label(**key);  // the view dies with the next read
        auto state = tervix::json::read_as<WindowState>(reader);
        if (!state) return std::unexpected(state.error().text());
        states.insert_or_assign(std::move(label), *state);
    }
    if (auto ok = reader.finish(); !ok) return std::unexpected(ok.error().text());
    return states;
}

namespace {

// The file's text when it is there and not too large to consider; nothing otherwise.
std::expected<std::optional<std::string>, std::string> state_file_text(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return std::nullopt;
    const auto size = std::filesystem::file_size(path, ec);
    if (!ec && size > kMaxWindowStateBytes) {
        return std::unexpected(path + ": the window state file is larger than 1 MiB");
    }
    auto text = base::read_file(path);
    if (!text) return std::unexpected(text.error().text());
    return std::optional<std::string>(std::move(*text));
}

constexpr std::string_view kFieldKeys[] = {"width",     "height",    "x",         "y",
                                           "prev_x",    "prev_y",    "maximized", "visible",
                                           "decorated", "fullscreen"};

bool field_key(std::string_view key) {
    for (std::string_view k : kFieldKeys)
        if (k == key) return true;
    return false;
}

}  // namespace

std::expected<WindowStates, std::string> read_window_states(const std::string& path) {
    auto text = state_file_text(path);
    if (!text) return std::unexpected(text.error());
    if (!*text) return WindowStates{};
    auto states = parse_window_states(**text);
    if (!states) return std::unexpected(path + ": " + states.error());
    return states;
}

std::expected<void, std::string> write_window_states(const std::string& path,
                                                     const WindowStates& states) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    // The file as it stands: left byte for byte as it is when it already holds these states, and
    // the keys of its entries that are not fields are carried over (also from a file in an older
    // layout, which does not read as states).
    std::optional<tervix::json::JsonValue> existing;
    if (auto text = state_file_text(path); text && *text) {
        auto old_states = parse_window_states(**text);
        if (old_states && *old_states == states) return {};
        if (auto value = tervix::json::parse_json_value(**text); value && value->if_object())
            existing = std::move(*value);
    }
    Ordered all = Ordered::object();
    for (const auto& [label, s] : states) {
        Ordered entry = entry_json(s);
        const tervix::json::JsonValue* old = existing ? existing->find(label) : nullptr;
        if (old != nullptr && old->if_object()) {
            for (const auto& [key, value] : *old->if_object()) {
                if (field_key(key)) continue;
                // Already bounded in depth by the pull reader that read it.
                entry[key] = Ordered::parse(tervix::json::to_json_text(value));
            }
        }
        all[label] = std::move(entry);
    }
    auto written = base::write_file_atomic(path, file_text(all));
    if (!written) return std::unexpected(written.error().text());
    return {};
}

}  // namespace tervix::shell
