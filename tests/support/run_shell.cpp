/*
 * Runs a command line through popen, collects its output to end of file, then turns the wait
 * status into an exit code.
 */
#include "support/run_shell.h"

#include <sys/wait.h>

#include <cstdio>

namespace tervix::test_support {

ShellOutcome run_shell(const std::string& command_line) {
    ShellOutcome outcome;
    FILE* pipe = ::popen(command_line.c_str(), "r");
    if (pipe == nullptr) return outcome;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) outcome.output.append(buffer, n);
    const int status = ::pclose(pipe);
    // A shell ended by a signal has no exit status, hence -1.
    outcome.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

}  // namespace tervix::test_support
