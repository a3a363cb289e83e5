// Program entry: the first argument chooses one of the three console modes ("recovery", "-x",
// "serve"), which get the remaining arguments and end the process with their code; "--help" (or
// "-h") prints the program's usage instead, as a mode does with its own when "--help" or "-h" is
// among its arguments; anything else starts the windowed application.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/assets.h"

namespace tervix::app {

// A console mode: takes every argument after the mode word, in order, and returns the exit code.
using ConsoleModeEntry = int (*)(const std::vector<std::string>& args);

struct ConsoleMode {
    std::string_view word;  // compared exactly and case-sensitively with the first argument
    ConsoleModeEntry run;
    std::string_view usage;  // printed for "--help"
};

// What "tervix --help" prints: the windowed start and each console mode.
inline constexpr std::string_view kProgramUsageText =
    "usage: tervix                       start the photo editor\n"
    "       tervix serve CATALOG ...     share one collection on the local network\n"
    "       tervix -x SCRIPT ...         run a script against a catalog\n"
    "       tervix recovery verify|restore ...   check or restore a recovery bundle\n"
    "\n"
    "Each mode prints its own usage with --help (tervix serve --help).";

// The usage the arguments ask for ("--help" or "-h" first, or among a mode's arguments), or
// none: the program's, or the chosen mode's.
std::optional<std::string_view> asked_usage(const std::vector<std::string>& args);

// "recovery", "-x", "serve", in the order they are tried.
std::span<const ConsoleMode> console_modes();

// The mode chosen by `args` (args[0] is the program path), or nullptr for the windowed app.
const ConsoleMode* select_console_mode(const std::vector<std::string>& args);

// The arguments a chosen mode receives: every element from the third on.
std::vector<std::string> console_mode_arguments(const std::vector<std::string>& args);

// The console modes' entries: the recovery tool, batch mode and the network share. Each reports
// its own failures and chooses its own exit code.
int recovery_cli(const std::vector<std::string>& args);
int batch_cli(const std::vector<std::string>& args);
int serve_cli(const std::vector<std::string>& args);

// The program's main function: a console mode ends the process with its code (standard output
// flushed); otherwise the windowed application runs (and ends the process itself).
int main_entry(int argc, char** argv, shell::AssetTable assets);

}  // namespace tervix::app
