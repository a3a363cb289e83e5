#pragma once
// A folder served over HTTP on a free port of 127.0.0.1 by python3's http.server
// (tests/support/serve_files.py), for tests of the program's downloads. Missing files answer 404.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace tervix::test_support {

class ScriptServer;

class FileServer {
public:
    // Starts the server and waits until it listens. Throws std::runtime_error when it cannot.
    explicit FileServer(const std::filesystem::path& folder);
    ~FileServer();
    FileServer(const FileServer&) = delete;
    FileServer& operator=(const FileServer&) = delete;

    // "http://127.0.0.1:<port>/<name>"
    std::string url(std::string_view name) const;

private:
    std::unique_ptr<ScriptServer> server_;
};

}  // namespace tervix::test_support
