#pragma once
// Process ids for tests of what the program leaves behind for processes that no longer run.

#include <sys/types.h>

namespace tervix::test_support {

// The id of a child process that has ended and been reaped (no process runs under it, until the
// system hands the id out again).
pid_t ended_process_id();

}  // namespace tervix::test_support
