/*
 * Turns shell window events into calls on the table of operations reached through the context: a
 * destroyed window runs the exit path or emits its label, and a resized "spectrum" window has its
 * height recomputed from its width.
 */
#include "app/window_events.h"
#include "base/json_write.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/lib/frame/args.h"

namespace tervix::app {

std::uint32_t spectrum_target_height(std::uint32_t width) {
    const double target = std::round(static_cast<double>(width) / kSpectrumAspect);
    // Clamping comes before the cast because converting a double outside the 32-bit range is
    // undefined; it also lifts the target for width 0 to 1.
    const double limited =
        std::clamp(target, 1.0, static_cast<double>(std::numeric_limits<std::uint32_t>::max()));
    return static_cast<std::uint32_t>(limited);
}

void on_window_event(const WindowEventContext& context, const shell::WindowEvent& event) {
    const shell::ShellOps& app = *context.app;
    switch (event.kind) {
        case shell::WindowEventKind::Destroyed:
            if (event.label == "main") {
                if (context.exit_path) context.exit_path();
            } else if (app.emit) {
                app.emit("tervix:dock", json::json_string_literal(event.label), std::nullopt);
            }
            return;
        case shell::WindowEventKind::Resized: {
            if (event.label != "spectrum") return;
            if (const auto maximized = app.is_maximized(event.label); maximized && *maximized)
                return;
            if (event.width == 0) return;
            const std::uint32_t target = spectrum_target_height(event.width);
            // Subtracting the smaller from the larger keeps the unsigned difference from wrapping.
            // At width 1600 the target is 900: 901 stays, 902 is corrected.
            const std::uint32_t diff =
                target > event.height ? target - event.height : event.height - target;
            if (diff >= kSpectrumTolerance) (void)app.set_size(event.label, event.width, target);
            return;
        }
    }
}

}  // namespace tervix::app
