#include "support/file_server.h"

#include "support/script_server.h"

namespace tervix::test_support {

FileServer::FileServer(const std::filesystem::path& folder)
    : server_(std::make_unique<ScriptServer>(
          std::filesystem::path(TERVIX_TESTS_DIR) / "support" / "serve_files.py",
          std::vector<std::string>{folder.string()})) {}

FileServer::~FileServer() = default;

std::string FileServer::url(std::string_view name) const {
    return "http://127.0.0.1:" + std::to_string(server_->port()) + "/" + std::string(name);
}

}  // namespace tervix::test_support
