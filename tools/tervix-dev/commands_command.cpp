// tervix-dev commands: the program's IPC command table with each command's arguments (key and
// type, "?" after the key of one that may be left out) and the definition of every named
// compound type they use, as text; or (--json) as the JSON array
// the UI's drift check reads from ui/src/ipc/commands.json, and with --args that array with each
// command's "args".
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "app/commands.h"

namespace {

void print_table() {
    const auto table = tervix::app::command_table();
    std::size_t built = 0;
    for (const auto& entry : table) {
        const bool is_built = tervix::app::command_built(entry);
        built += is_built ? 1 : 0;
        const std::string_view kind = tervix::app::command_kind_name(entry.kind);
        const std::string_view group = tervix::app::command_group_name(entry.group);
        const std::string args = tervix::app::command_args_text(tervix::app::command_args(entry));
        std::printf("%-30.*s %-6.*s %-12.*s %-9s %s\n", int(entry.name.size()), entry.name.data(),
                    int(kind.size()), kind.data(), int(group.size()), group.data(),
                    is_built ? "built" : "not built", args.empty() ? "-" : args.c_str());
    }
    std::printf("%zu commands, %zu built\n", table.size(), built);
    std::printf("\ntypes:\n");
    for (const auto& [type, shape] : tervix::app::command_arg_shapes()) {
        std::printf("  %.*s: %.*s\n", int(type.size()), type.data(), int(shape.size()),
                    shape.data());
    }
}

}  // namespace

namespace tervix::dev {

// Returns the exit code: 0, or 2 for other arguments than --json and --json --args.
int run_commands(std::span<char*> args) {
    if (args.empty()) {
        print_table();
        return 0;
    }
    const bool json = std::string_view(args[0]) == "--json";
    if (json && args.size() == 1) {
        std::fputs(tervix::app::command_table_json().c_str(), stdout);
        return 0;
    }
    if (json && args.size() == 2 && std::string_view(args[1]) == "--args") {
        std::fputs(tervix::app::command_table_json(true).c_str(), stdout);
        return 0;
    }
    std::fputs("usage: tervix-dev commands [--json [--args]]\n", stderr);
    return 2;
}

}  // namespace tervix::dev
