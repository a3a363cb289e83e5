#pragma once
// Running a program as the shell would, for tests of command-line tools.

#include <string>

namespace tervix::test_support {

struct ShellOutcome {
    int code = -1;       // the exit code, -1 when the program did not exit normally
    std::string output;  // its standard output (add "2>&1" to the line for both streams)
};

// Runs `command_line` through /bin/sh and waits for it.
ShellOutcome run_shell(const std::string& command_line);

}  // namespace tervix::test_support
