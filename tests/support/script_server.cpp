/*
 * Spawns a python script with its standard output on a pipe, reads the port from the first line,
 * and kills and reaps the process on destruction. A constructor that throws after the spawn does
 * its own reaping, because the destructor does not run then.
 */
#include "support/script_server.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

extern char** environ;

namespace tervix::test_support {

ScriptServer::ScriptServer(const std::filesystem::path& script,
                           const std::vector<std::string>& args) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> words = {"/usr/bin/python3", script.string()};
    words.insert(words.end(), args.begin(), args.end());
    // These pointers refer into the strings of `words`, which must not change until the spawn
    // returns.
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        throw std::runtime_error("cannot start " + script.string());
    }
    // The parent's write end is closed by now, so a script that dies early gives end of file
    // instead of a read that never returns.
    std::string line;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(out[0]);
    // An empty or non-numeric line makes stoi throw.
    try {
        port_ = std::stoi(line);
    } catch (const std::exception&) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        throw std::runtime_error(script.string() + " did not start: " + line);
    }
}

ScriptServer::~ScriptServer() {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
}

std::filesystem::path fixtures_folder() {
    return std::filesystem::path(TERVIX_TESTS_DIR) / "fixtures";
}

}  // namespace tervix::test_support
