// The parts the USB camera command files share: the held camera taken out of the session, a camera
// operation under the camera's lock, and the answer of a record. Only the camera command files
// include this header.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "app/lib/frame/command_frame.h"
#include "app/lib/frame/result_writers.h"
#include "app/lib/tether/camera_commands.h"

namespace tervix::app::camera_parts {

inline constexpr std::uint32_t kAutofocusParameter = 0x03000024;

// The held camera, taken out of the slot under a short session lock.
std::expected<std::shared_ptr<HeldCamera>, std::string> held_camera(const AppHooks& app);

// Runs `op` on the held camera under its lock; `none` answers when the slot is empty.
template <class Op, class None>
CommandResult on_camera(const AppHooks& app, Op&& op, None&& none) {
    auto held = held_camera(app);
    if (!held) return std::unexpected(std::move(held.error()));
    if (!*held) return none();
    std::lock_guard lock((*held)->lock);
    // A disconnect that ran while this waited for the camera has released it.
    if (!(*held)->camera.device) return none();
    return op(**held);
}

// The answer when no camera is connected.
CommandResult no_camera();

CommandValue json_of(const auto& record) {
    return CommandValue::json(write_result(record));
}

}  // namespace tervix::app::camera_parts
