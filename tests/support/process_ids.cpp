/*
 * Forks a child that exits at once, then reaps it so no zombie keeps the id.
 */
#include "support/process_ids.h"

#include <sys/wait.h>
#include <unistd.h>

namespace tervix::test_support {

pid_t ended_process_id() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

}  // namespace tervix::test_support
