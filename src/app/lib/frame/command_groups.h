// The command groups. Each group file (in the road folder it serves) lists its group's commands,
// alphabetical, with their handlers defined beside them, and exports the rows here; commands.cpp
// joins the groups in the order of CommandGroup. A new command is one row (and its handler) in
// its group's file.
#pragma once

#include <span>
#include <string_view>

#include "app/lib/frame/command_entry.h"

namespace tervix::app {

// ---- the groups, in table order ----

std::span<const CommandEntry> app_group_commands();           // app_commands.cpp
std::span<const CommandEntry> render_group_commands();        // render_commands.cpp
std::span<const CommandEntry> library_group_commands();       // library_commands.cpp
std::span<const CommandEntry> catalog_file_group_commands();  // recovery/commands.cpp
std::span<const CommandEntry> vision_group_commands();        // vision_commands.cpp
std::span<const CommandEntry> presets_group_commands();       // presets_commands.cpp
std::span<const CommandEntry> tether_group_commands();        // tether_commands.cpp
std::span<const CommandEntry> services_group_commands();      // services_commands.cpp

// ---- rows of the group files ----

// A synchronous command: `handler` answers on the calling thread.
// `args` are the handler's declared arguments (its ArgList's kSpecs).
constexpr CommandEntry sync_command(CommandGroup group, std::string_view name, SyncHandler handler,
                                    ArgSpecsOf args = nullptr) {
    return {name, CommandKind::Sync, group, handler, nullptr, args};
}
// An asynchronous command: `task` builds its coroutine on the command runtime.
constexpr CommandEntry task_command(CommandGroup group, std::string_view name, TaskBuilder task,
                                    ArgSpecsOf args = nullptr) {
    return {name, CommandKind::Async, group, nullptr, task, args};
}
// An asynchronous command whose subsystem has not landed: it answers "<name> is not built yet".
constexpr CommandEntry unbuilt_command(CommandGroup group, std::string_view name) {
    return {name, CommandKind::Async, group, nullptr, nullptr};
}

}  // namespace tervix::app
