// tervix-dev: developer entry points into the back-end modules.
//
//   tervix-dev help                 lists the commands
//   tervix-dev version              prints the program version
//
// Each command is one row of the table below: a name, a one-line summary and a function that takes
// the remaining arguments and returns the process exit code.
#include <cstdio>
#include <span>
#include <string_view>

namespace {

struct DevCommand {
    std::string_view name;
    std::string_view summary;
    int (*run)(std::span<char*> args);
};

int run_help(std::span<char*> args);

int run_version(std::span<char*>) {
    std::puts("tervix-dev 0.1.0");
    return 0;
}

constexpr DevCommand kCommands[] = {
    {"help", "list the commands", run_help},
    {"version", "print the program version", run_version},
};

int run_help(std::span<char*>) {
    std::puts("usage: tervix-dev <command> [arguments]");
    for (const auto& c : kCommands) {
        std::printf("  %-12.*s %.*s\n", int(c.name.size()), c.name.data(), int(c.summary.size()),
                    c.summary.data());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string_view name = argc > 1 ? argv[1] : "help";
    for (const auto& c : kCommands) {
        if (c.name == name) return c.run(std::span<char*>(argv + 2, argc > 2 ? argc - 2 : 0));
    }
    std::fprintf(stderr, "tervix-dev: unknown command '%.*s' (try 'tervix-dev help')\n",
                 int(name.size()), name.data());
    return 2;
}
