// Window geometry kept across launches in ".window-state.json" in the application-data folder:
// one JSON object keyed by window label, each value the window's ten fields (width, height, x, y,
// prev_x, prev_y, maximized, visible, decorated, fullscreen) in that order, indented by two
// spaces. Every field is always written and every one is required on reading; the shell's flags
// choose which of them a new window takes back.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace tervix::shell {

// Which saved fields a new window takes back (the file always holds them all).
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
    // Where the window stood before it was last maximized or made fullscreen (its own position
    // while it is neither), so that leaving either puts it back there.
    std::int32_t prev_x = 0;
    std::int32_t prev_y = 0;
    bool maximized = false;
    bool visible = true;
    bool decorated = false;
    bool fullscreen = false;

    bool operator==(const WindowState&) const = default;
};

using WindowStates = std::map<std::string, WindowState, std::less<>>;

// A freshly captured state with its previous position carried over from the state it replaces
// (`before`, or none): a window that is neither maximized nor fullscreen is at its previous
// position; one that is keeps the position it had before.
WindowState carry_previous_position(const WindowState* before, WindowState now);
// Where a new window is placed to take back `state`: its previous position when it comes back
// maximized or fullscreen, else its own.
std::pair<std::int32_t, std::int32_t> restored_position(const WindowState& state);

// The file's text: labels in byte order, each entry's ten fields in order.
std::string window_states_json(const WindowStates& states);
// Reads the text back. Every entry needs all ten fields ("missing field `fullscreen` at line 4
// column 3"); keys it does not know are skipped with their values; a label given twice keeps its
// last entry.
std::expected<WindowStates, std::string> parse_window_states(std::string_view text);

// A missing file reads as no states; an unreadable or malformed one is an error naming the file.
std::expected<WindowStates, std::string> read_window_states(const std::string& path);
// Replaces the file atomically. The keys of its entries that this store does not know follow
// the ten fields of their entry; a file that already holds these states is left byte for byte as
// it is. A file that does not read (damaged, or an older layout) is written over.
std::expected<void, std::string> write_window_states(const std::string& path,
                                                     const WindowStates& states);

}  // namespace tervix::shell
