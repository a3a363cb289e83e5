#include "app/shell/window_state.h"

#include <filesystem>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/fs.h"

namespace tervix::shell {

namespace {

using nlohmann::json;

template <class T>
bool read_field(const json& entry, const char* key, T& out) {
    const auto it = entry.find(key);
    if (it == entry.end()) return false;
    if constexpr (std::is_same_v<T, bool>) {
        if (!it->is_boolean())
            throw std::invalid_argument(std::string(key) + " must be true or false");
        out = it->get<bool>();
    } else {
        if (!it->is_number_integer())
            throw std::invalid_argument(std::string(key) + " must be a whole number");
        const auto v = it->get<std::int64_t>();
        if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) {
            throw std::invalid_argument(std::string(key) + " is out of range");
        }
        out = static_cast<T>(v);
    }
    return true;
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

std::expected<WindowStates, std::string> parse_window_states(std::string_view text) {
    const json all = json::parse(text, nullptr, false);
    if (all.is_discarded() || !all.is_object()) {
        return std::unexpected(std::string("the window state file is not a JSON object"));
    }
    WindowStates states;
    try {
        for (const auto& [label, entry] : all.items()) {
            if (!entry.is_object()) throw std::invalid_argument("an entry is not an object");
            WindowState s;
            if (read_field(entry, "width", s.width) & read_field(entry, "height", s.height))
                s.flags |= kWindowStateSize;
            if (read_field(entry, "x", s.x) & read_field(entry, "y", s.y))
                s.flags |= kWindowStatePosition;
            if (read_field(entry, "maximized", s.maximized)) s.flags |= kWindowStateMaximized;
            if (read_field(entry, "visible", s.visible)) s.flags |= kWindowStateVisible;
            if (read_field(entry, "decorated", s.decorated)) s.flags |= kWindowStateDecorations;
            if (read_field(entry, "fullscreen", s.fullscreen)) s.flags |= kWindowStateFullscreen;
            states.emplace(label, s);
        }
    } catch (const std::invalid_argument& e) {
        return std::unexpected(std::string("the window state file is malformed: ") + e.what());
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

std::expected<void, std::string> write_window_states(const std::string& path,
                                                     const WindowStates& states,
                                                     std::uint32_t flags) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    auto written = base::write_file_atomic(path, window_states_json(states, flags));
    if (!written) return std::unexpected(written.error().text());
    return {};
}

}  // namespace tervix::shell
