#include "app/shell/window_state.h"

#include <filesystem>
#include <limits>
#include <optional>
#include <system_error>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "base/fs.h"
#include "base/json.h"
#include "base/json_write.h"

namespace tervix::shell {

namespace {

using nlohmann::json;

// A malformed field: its text.
using FieldError = std::string;

// Reads `key` of an entry into `out` when present; answers whether it was.
template <class T>
std::expected<bool, FieldError> read_field(const tervix::json::JsonValue& entry, const char* key,
                                           T& out) {
    const tervix::json::JsonValue* value = entry.find(key);
    if (value == nullptr) return false;
    if constexpr (std::is_same_v<T, bool>) {
        const bool* b = value->if_bool();
        if (b == nullptr) return std::unexpected(std::string(key) + " must be true or false");
        out = *b;
    } else {
        using Kind = tervix::json::JsonNumber::Kind;
        const tervix::json::JsonNumber* n = value->if_number();
        if (n == nullptr || n->kind == Kind::Float)
            return std::unexpected(std::string(key) + " must be a whole number");
        const bool fits = n->kind == Kind::Unsigned
                              ? n->u <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())
                              : n->i >= static_cast<std::int64_t>(std::numeric_limits<T>::min());
        if (!fits) return std::unexpected(std::string(key) + " is out of range");
        out = n->kind == Kind::Unsigned ? static_cast<T>(n->u) : static_cast<T>(n->i);
    }
    return true;
}

// Reads a pair of fields that are kept together (width and height, x and y).
template <class T>
std::expected<bool, FieldError> read_pair(const tervix::json::JsonValue& entry, const char* a,
                                          T& first, const char* b, T& second) {
    auto got_a = read_field(entry, a, first);
    if (!got_a) return got_a;
    auto got_b = read_field(entry, b, second);
    if (!got_b) return got_b;
    return *got_a && *got_b;
}

std::expected<WindowState, FieldError> read_entry(const tervix::json::JsonValue& entry) {
    if (!entry.if_object()) return std::unexpected(std::string("an entry is not an object"));
    WindowState s;
    struct Flag {
        std::uint32_t bit;
        std::expected<bool, FieldError> got;
    };
    const Flag flags[] = {
        {kWindowStateSize, read_pair(entry, "width", s.width, "height", s.height)},
        {kWindowStatePosition, read_pair(entry, "x", s.x, "y", s.y)},
        {kWindowStateMaximized, read_field(entry, "maximized", s.maximized)},
        {kWindowStateVisible, read_field(entry, "visible", s.visible)},
        {kWindowStateDecorations, read_field(entry, "decorated", s.decorated)},
        {kWindowStateFullscreen, read_field(entry, "fullscreen", s.fullscreen)},
    };
    for (const Flag& flag : flags) {
        if (!flag.got) return std::unexpected(flag.got.error());
        if (*flag.got) s.flags |= flag.bit;
    }
    return s;
}

}  // namespace

std::string window_states_json(const WindowStates& states, std::uint32_t flags) {
    json all = json::object();
    for (const auto& [label, s] : states) {
        const std::uint32_t kept = s.flags & flags;
        json entry = json::object();
        if (kept & kWindowStateSize) {
            entry["width"] = s.width;
            entry["height"] = s.height;
        }
        if (kept & kWindowStatePosition) {
            entry["x"] = s.x;
            entry["y"] = s.y;
        }
        if (kept & kWindowStateMaximized) entry["maximized"] = s.maximized;
        if (kept & kWindowStateVisible) entry["visible"] = s.visible;
        if (kept & kWindowStateDecorations) entry["decorated"] = s.decorated;
        if (kept & kWindowStateFullscreen) entry["fullscreen"] = s.fullscreen;
        all[label] = std::move(entry);
    }
    return all.dump(2);
}

// Read with the pull reader: its nesting limit bounds what a damaged or hostile file can make the
// program hold.
std::expected<WindowStates, std::string> parse_window_states(std::string_view text) {
    const auto all = tervix::json::parse_json_value(text);
    if (!all || !all->if_object()) {
        return std::unexpected(std::string("the window state file is not a JSON object"));
    }
    WindowStates states;
    for (const auto& [label, entry] : *all->if_object()) {
        auto state = read_entry(entry);
        if (!state) return std::unexpected("the window state file is malformed: " + state.error());
        states.emplace(label, *state);
    }
    return states;
}

std::expected<WindowStates, std::string> read_window_states(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return WindowStates{};
    const auto size = std::filesystem::file_size(path, ec);
    if (!ec && size > kMaxWindowStateBytes) {
        return std::unexpected(path + ": the window state file is larger than 1 MiB");
    }
    auto text = base::read_file(path);
    if (!text) return std::unexpected(text.error().text());
    auto states = parse_window_states(*text);
    if (!states) return std::unexpected(path + ": " + states.error());
    return states;
}

namespace {

constexpr std::string_view kKnownKeys[] = {"width",     "height",  "x",         "y",
                                           "maximized", "visible", "decorated", "fullscreen"};

bool known_key(std::string_view key) {
    for (std::string_view k : kKnownKeys)
        if (k == key) return true;
    return false;
}

// The states as they would read back from a file written with `flags`.
WindowStates masked(const WindowStates& states, std::uint32_t flags) {
    WindowStates out = states;
    for (auto& [label, s] : out) s.flags &= flags;
    return out;
}

}  // namespace

std::expected<void, std::string> write_window_states(const std::string& path,
                                                     const WindowStates& states,
                                                     std::uint32_t flags) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    // The file as it stands, when it is one this store can read: left byte for byte as it is when
    // it already holds these states, and its entries' other keys are carried over.
    std::optional<tervix::json::JsonValue> existing;
    if (std::filesystem::exists(path, ec)) {
        const auto size = std::filesystem::file_size(path, ec);
        if (!ec && size <= kMaxWindowStateBytes) {
            if (auto text = base::read_file(path)) {
                auto old_states = parse_window_states(*text);
                if (old_states && *old_states == masked(states, flags)) return {};
                if (auto value = tervix::json::parse_json_value(*text); value && value->if_object())
                    existing = std::move(*value);
            }
        }
    }
    json all = json::parse(window_states_json(states, flags));
    if (existing) {
        for (const auto& [label, entry] : *existing->if_object()) {
            if (!all.contains(label) || !entry.if_object()) continue;
            for (const auto& [key, value] : *entry.if_object()) {
                if (known_key(key)) continue;
                // Already bounded in depth by the pull reader that read it.
                all[label][key] = json::parse(tervix::json::to_json_text(value));
            }
        }
    }
    auto written = base::write_file_atomic(path, all.dump(2));
    if (!written) return std::unexpected(written.error().text());
    return {};
}

}  // namespace tervix::shell
