#include "app/entry.h"

#include <cstdio>
#include <cstdlib>

#include <fmt/core.h>

#include "app/dispatcher.h"
#include "app/recovery/cli.h"
#include "app/serve/cli.h"
#include "app/startup.h"

namespace tervix::app {

namespace {

constexpr ConsoleMode kConsoleModes[] = {
    {"recovery", &recovery_cli},
    {"-x", &batch_cli},
    {"serve", &serve_cli},
};

}  // namespace

int recovery_cli(const std::vector<std::string>& args) {
    return recovery::run_recovery_cli(args, stdout, stderr);
}
int serve_cli(const std::vector<std::string>& args) {
    return serve::run_serve_command(args);
}

std::span<const ConsoleMode> console_modes() {
    return kConsoleModes;
}

const ConsoleMode* select_console_mode(const std::vector<std::string>& args) {
    if (args.size() < 2) return nullptr;
    for (const ConsoleMode& mode : kConsoleModes) {
        if (args[1] == mode.word) return &mode;
    }
    return nullptr;
}

std::vector<std::string> console_mode_arguments(const std::vector<std::string>& args) {
    if (args.size() < 2) return {};
    return {args.begin() + 2, args.end()};
}

int main_entry(int argc, char** argv, shell::AssetTable assets) {
    // Arguments are taken as bytes; one that is not valid UTF-8 never equals a mode word.
    const std::vector<std::string> args(argv, argv + argc);
    if (const ConsoleMode* mode = select_console_mode(args)) {
        const int code = mode->run(console_mode_arguments(args));
        std::fflush(stdout);
        std::exit(code);
    }
    run_app(assets);
    return 0;
}

}  // namespace tervix::app
