// Window geometry kept across launches in ".window-state.json" in the application-data folder:
// per window label its size, position, maximized, visible, decorations and fullscreen state,
// each kept only when its flag is on.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>

namespace tervix::shell {

enum WindowStateFlag : std::uint32_t {
    kWindowStateSize = 1u << 0,
    kWindowStatePosition = 1u << 1,
    kWindowStateMaximized = 1u << 2,
    kWindowStateVisible = 1u << 3,
    kWindowStateDecorations = 1u << 4,
    kWindowStateFullscreen = 1u << 5,
};
inline constexpr std::uint32_t kWindowStateAll = 0x3f;

inline constexpr std::string_view kWindowStateFileName = ".window-state.json";
// Larger state files are refused rather than read.
inline constexpr std::size_t kMaxWindowStateBytes = 1u << 20;

struct WindowState {
    std::uint32_t width = 0;  // logical pixels
    std::uint32_t height = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool maximized = false;
    bool visible = true;
    bool decorated = false;
    bool fullscreen = false;
    std::uint32_t flags = 0;  // which of the fields above hold a kept value

    bool operator==(const WindowState&) const = default;
};

using WindowStates = std::map<std::string, WindowState, std::less<>>;

// The JSON text of the states, each window's fields limited to `flags`.
std::string window_states_json(const WindowStates& states, std::uint32_t flags);
// Reads the JSON text back; fields absent from an entry are not kept (their flag is off).
std::expected<WindowStates, std::string> parse_window_states(std::string_view text);

// A missing file reads as no states; an unreadable or malformed one is an error (and is left
// as it is).
std::expected<WindowStates, std::string> read_window_states(const std::string& path);
// Replaces the file atomically, keeping the keys of its entries that this store does not know;
// a file that already holds these states (as limited by `flags`) is left byte for byte as it is.
std::expected<void, std::string> write_window_states(const std::string& path,
                                                     const WindowStates& states,
                                                     std::uint32_t flags);

}  // namespace tervix::shell
