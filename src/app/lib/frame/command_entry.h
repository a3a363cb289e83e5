// One row of the program's command table: a command's name, kind and group, its handler or task
// builder, and the arguments it reads. The command groups of the road folders list their rows;
// the program's table (app/commands.h) joins them.
#pragma once

#include <cstdint>
#include <string_view>

#include "app/lib/frame/arg_list.h"
#include "app/lib/frame/command_call.h"

namespace tervix::app {

enum class CommandKind : std::uint8_t { Sync, Async };

// The subsystem that specifies a command.
enum class CommandGroup : std::uint8_t {
    App,          // small application commands
    Render,       // render, panorama, stack and export
    Library,      // folders, collections, keywords, ratings, graphs
    CatalogFile,  // catalog files, trash and upkeep
    Vision,       // machine-learning tools and the model store
    Presets,      // presets, charts, tone profiles, recipes, pickers
    Tether,       // camera tethering
    Services,     // assistant, updates, pop-outs, docs, scripts, local API, share
};

// Synchronous: reads its arguments, runs on the calling thread and settles the reply before it
// returns.
using SyncHandler = void (*)(CommandCall&& call);
// Asynchronous: builds the (not yet started) task from the message.
using TaskBuilder = CommandTask (*)(CallMessage message);

struct CommandEntry {
    std::string_view name;
    CommandKind kind;
    CommandGroup group;
    SyncHandler sync = nullptr;  // Sync entries; null when not built yet
    TaskBuilder task = nullptr;  // Async entries; null when not built yet
    // The arguments the handler reads, from its ArgList (arg_list.h), in the order it reads them;
    // null for a command without arguments.
    ArgSpecsOf args = nullptr;
};

// True when the entry has its handler or task builder.
inline bool command_built(const CommandEntry& entry) {
    return entry.sync != nullptr || entry.task != nullptr;
}

}  // namespace tervix::app
