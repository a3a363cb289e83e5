#pragma once
// A test server written in python3 (tests/fixtures) started on a free port: the script prints the
// port it listens on as its first line, then serves until it is killed.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace tervix::test_support {

class ScriptServer {
public:
    // Starts `script` with `args` and waits for its port. Throws std::runtime_error when it
    // cannot.
    ScriptServer(const std::filesystem::path& script, const std::vector<std::string>& args);
    ~ScriptServer();
    ScriptServer(const ScriptServer&) = delete;
    ScriptServer& operator=(const ScriptServer&) = delete;

    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

// The folder of the test fixtures (tests/fixtures).
std::filesystem::path fixtures_folder();

}  // namespace tervix::test_support
