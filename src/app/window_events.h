// The window-event handler of the windowed application: the main window's destruction ends the
// program, any other window's destruction tells the pages to dock it back, and the "spectrum"
// window keeps a 16:9 aspect.
#pragma once

#include <cstdint>
#include <functional>

#include "app/shell/handle.h"

namespace tervix::app {

inline constexpr double kSpectrumAspect = 1.7777777777777777;
// A height this close to the target (in physical pixels) is left alone, so the resize that a
// correction causes does not trigger another.
inline constexpr std::uint32_t kSpectrumTolerance = 2;

// The height that keeps a window of width `width` at 16:9: width / aspect rounded half away
// from zero, at least 1, within 32 bits.
std::uint32_t spectrum_target_height(std::uint32_t width);

// What the handler needs besides the handle: the exit path (catalog checkpoint, then
// begin_shutdown), supplied by start-up.
struct WindowEventContext {
    shell::AppHandle app;
    std::function<void()> exit_path;
};

// Runs on the main thread.
//   Destroyed "main" (exact, case-sensitive): the exit path, nothing else.
//   Destroyed any other label: "tervix:dock" with the label (a JSON string) to every window.
//   Resized "spectrum", not maximized, width > 0: height set to the 16:9 target when it is off
//   by 2 or more. Failures of the queries, the resize and the emit are dropped.
void on_window_event(const WindowEventContext& context, const shell::WindowEvent& event);

}  // namespace tervix::app
