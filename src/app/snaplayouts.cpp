/*
 * Keeps one button rectangle per window label in a process-wide map and answers hit tests from it.
 * Updates and lookups take the map's mutex, and lookups hand out copies, so a hit test computes on
 * its copy after the lock is released.
 */
#include "app/snaplayouts.h"

#include <algorithm>
#include <map>
#include <mutex>

#include <fmt/core.h>

namespace tervix::app {

namespace {

struct Buttons {
    std::mutex mutex;
    std::map<std::string, SnapButton, std::less<>> by_label;
};

Buttons& buttons() {
    static Buttons all;
    return all;
}

}  // namespace

bool button_rect_valid(const ButtonRect& rect) {
    return rect.x >= 0 && rect.y >= 0 && rect.w >= 1 && rect.h >= 1;
}

std::expected<void, std::string> apply_maximize_button_rect(const shell::ShellOps& app,
                                                            const std::string& label,
                                                            std::optional<ButtonRect> rect) {
    const auto labels = app.window_labels();
    if (std::find(labels.begin(), labels.end(), label) == labels.end()) {
        return std::unexpected(fmt::format("window {} is not open", label));
    }
    // An invalid rectangle counts as none: one with w = 0 hides the button and reports success.
    if (rect && !button_rect_valid(*rect)) rect.reset();
    auto& all = buttons();
    std::lock_guard lock(all.mutex);
    auto it = all.by_label.find(label);
    if (!rect) {
        // Only the flag changes; the entry and its last rectangle stay, so snap_button still finds
        // a hidden button.
        if (it != all.by_label.end()) it->second.visible = false;
        return {};
    }
    all.by_label[label] = SnapButton{*rect, true};
    return {};
}

std::optional<SnapButton> snap_button(const std::string& label) {
    auto& all = buttons();
    std::lock_guard lock(all.mutex);
    auto it = all.by_label.find(label);
    if (it == all.by_label.end()) return std::nullopt;
    return it->second;
}

bool snap_button_hit(const std::string& label, std::int32_t x, std::int32_t y) {
    const auto button = snap_button(label);
    if (!button || !button->visible) return false;
    const auto& r = button->rect;
    // The edges are summed in 64 bits: x = 2147483647 with w = 1 gives 2147483648, which 32 signed
    // bits cannot hold.
    const std::int64_t right = static_cast<std::int64_t>(r.x) + r.w;
    const std::int64_t bottom = static_cast<std::int64_t>(r.y) + r.h;
    return r.x <= x && x < right && r.y <= y && y < bottom;
}

void reset_snap_buttons() {
    auto& all = buttons();
    std::lock_guard lock(all.mutex);
    all.by_label.clear();
}

}  // namespace tervix::app
