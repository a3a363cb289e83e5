// The program's IPC vocabulary: every command name the pages can call, its kind and its handler.
// The table is fixed at build time and joined from the command groups (one file per group in the
// road folders under app/lib/, each listing its commands with their handlers); commands whose
// subsystem has not landed yet are listed with no handler and answer "<name> is not built yet".
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/lib/frame/arg_list.h"
#include "app/lib/frame/command_entry.h"

namespace tervix::app {

// ---- the table ----

// Every command, grouped by subsystem in the order of CommandGroup and alphabetical within a
// group.
std::span<const CommandEntry> command_table();
// Exact, case-sensitive whole-name lookup; null when the name is not a command.
const CommandEntry* find_command(std::string_view name);

// ---- the table as text ----

// "Sync" or "Async".
std::string_view command_kind_name(CommandKind kind);
// The enumerator's name: "App", "Render", ..., "Services".
std::string_view command_group_name(CommandGroup group);
// The table as a JSON array in table order, one entry per line:
// {"name":"<name>","kind":"<kind>","group":"<group>","built":<bool>}, then a final newline; with
// `with_args` each entry ends with "args":[{"key","type","optional"},...].
std::string command_table_json(bool with_args = false);
// The command's declared arguments (none for a command without).
ArgSpecs command_args(const CommandEntry& entry);
// "imageId: string, stars: u8, group?: string": an optional argument's key ends with "?".
std::string command_args_text(std::span<const ArgSpec> args);

// One named compound argument type of the table and its definition.
struct ArgTypeShape {
    std::string_view type;
    std::string_view shape;
};
// Every named compound type the table's arguments use, once each, in byte order of the names;
// a name that two declarations define differently is listed with each definition.
std::vector<ArgTypeShape> command_arg_shapes();

}  // namespace tervix::app
