// The maximize button the pages draw in their own title bar. There is no snap-layout flyout on
// Linux, so no child window lies over the button and no hover events are sent; the shell only
// keeps each window's button rectangle (placed, moved or hidden) and answers hit tests with it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "app/dispatcher.h"
#include "app/shell/handle.h"

namespace tervix::app {

// The button of one window: created on the first valid rectangle, then moved or hidden; never
// removed before its window.
struct SnapButton {
    ButtonRect rect;
    bool visible = false;
};

// A rectangle is valid when x >= 0, y >= 0, w >= 1 and h >= 1.
bool button_rect_valid(const ButtonRect& rect);

// Places (valid rectangle) or hides (none) the button of the window `label`. With no rectangle
// and no button yet nothing is created. Fails with the shell's text when the window is not open.
std::expected<void, std::string> apply_maximize_button_rect(const shell::ShellOps& app,
                                                            const std::string& label,
                                                            std::optional<ButtonRect> rect);

// The button of the window `label`, when one was ever created.
std::optional<SnapButton> snap_button(const std::string& label);

// True when the point (window client pixels) lies on the visible button of `label`:
// left <= x < right and top <= y < bottom.
bool snap_button_hit(const std::string& label, std::int32_t x, std::int32_t y);

// Forgets every button (tests).
void reset_snap_buttons();

}  // namespace tervix::app
