// tervix-dev commands: the program's IPC command table, as text or (--json) as the JSON array
// the UI's drift check reads from ui/src/ipc/commands.json.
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
        std::printf("%-30.*s %-6.*s %-12.*s %s\n", int(entry.name.size()), entry.name.data(),
                    int(kind.size()), kind.data(), int(group.size()), group.data(),
                    is_built ? "built" : "not built");
    }
    std::printf("%zu commands, %zu built\n", table.size(), built);
}

}  // namespace

namespace tervix::dev {

// Returns the exit code: 0, or 2 for an argument other than --json.
int run_commands(std::span<char*> args) {
    if (args.empty()) {
        print_table();
        return 0;
    }
    if (args.size() == 1 && std::string_view(args[0]) == "--json") {
        std::fputs(tervix::app::command_table_json().c_str(), stdout);
        return 0;
    }
    std::fputs("usage: tervix-dev commands [--json]\n", stderr);
    return 2;
}

}  // namespace tervix::dev
