/*
 * Serves a temporary folder over https through a python script and points the program's HTTP
 * client at the site's own certificate authority through an environment variable, for as long as
 * the object lives.
 */
#include "support/release_site.h"

#include <cstdlib>
#include <stdexcept>

#include "net/http_client.h"

namespace tervix::test_support {

// Both folders are built before the server, which needs their paths as arguments.
ReleaseSite::ReleaseSite()
    : files_("release-site"),
      certs_("release-certs"),
      server_(fixtures_folder() / "fake_release_server.py",
              {files_.path().string(), certs_.path().string()}) {
    ::setenv(net::kTestCaFileVariable, ca_file().c_str(), 1);
}

ReleaseSite::~ReleaseSite() {
    ::unsetenv(net::kTestCaFileVariable);
}

std::string ReleaseSite::url(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(server_.port()) + "/" + std::string(path);
}

int ReleaseSite::hits() const {
    net::HttpRequest request;
    request.url = url("hits");
    auto answer = net::http_fetch(request);
    if (!answer) throw std::runtime_error("the release site does not answer: " + answer.error().text);
    return std::stoi(answer->body);
}

}  // namespace tervix::test_support
