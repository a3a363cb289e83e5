#include "app/entry.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include <fmt/core.h>

#include "app/batch/batch_cli.h"
#include "app/dispatcher.h"
#include "app/recovery/cli.h"
#include "app/serve/cli.h"
#include "app/startup.h"

namespace tervix::app {

namespace {

constexpr ConsoleMode kConsoleModes[] = {
    {"recovery", &recovery_cli, recovery::kRecoveryUsageText},
    {"-x", &batch_cli, batch::kBatchUsageText},
    {"serve", &serve_cli, serve::kServeUsageText},
};

bool is_help_word(std::string_view word) {
    return word == "--help" || word == "-h";
}

// Many shells start programs with a soft descriptor limit of 1024 and a far higher hard one. The
// program holds a descriptor per page connection, catalog file, photograph being read and child
// pipe, so it takes what the hard limit allows; nothing here waits on descriptors with select().
// When the raise is refused the soft limit stays as it was. A hard limit above the kernel's usual
// ceiling (1,048,576, some containers allow a billion) is not taken whole: children the program
// starts inherit the soft limit, and some close every descriptor up to it one by one.
constexpr rlim_t kMaxDescriptorLimit = rlim_t{1} << 20;

void raise_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    const rlim_t wanted = std::min(limit.rlim_max, std::max(limit.rlim_cur, kMaxDescriptorLimit));
    if (limit.rlim_cur >= wanted) return;
    limit.rlim_cur = wanted;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

int recovery_cli(const std::vector<std::string>& args) {
    return recovery::run_recovery_cli(args, stdout, stderr);
}
int batch_cli(const std::vector<std::string>& args) {
    return batch::run_batch(args);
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

std::optional<std::string_view> asked_usage(const std::vector<std::string>& args) {
    if (args.size() < 2) return std::nullopt;
    if (is_help_word(args[1])) return kProgramUsageText;
    const ConsoleMode* mode = select_console_mode(args);
    if (mode == nullptr) return std::nullopt;
    const auto rest = console_mode_arguments(args);
    if (std::ranges::any_of(rest, is_help_word)) return mode->usage;
    return std::nullopt;
}

int main_entry(int argc, char** argv, shell::AssetTable assets) {
    // Arguments are taken as bytes; one that is not valid UTF-8 never equals a mode word.
    const std::vector<std::string> args(argv, argv + argc);
    // A request for usage is answered on standard output and starts nothing.
    if (const auto usage = asked_usage(args)) {
        std::fwrite(usage->data(), 1, usage->size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
        std::exit(0);
    }
    raise_descriptor_limit();
    if (const ConsoleMode* mode = select_console_mode(args)) {
        const int code = mode->run(console_mode_arguments(args));
        std::fflush(stdout);
        std::exit(code);
    }
    run_app(assets);
    return 0;
}

}  // namespace tervix::app
