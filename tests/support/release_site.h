#pragma once
// A release site for the tests of downloads and list fetches: a folder served over https on
// 127.0.0.1 by tests/fixtures/fake_release_server.py, whose certificate authority (made with
// openssl for the site) the program trusts through TERVIX_TEST_CA_FILE while the site lives.
// Changes the process environment: make and drop it while no other thread reads it.

#include <filesystem>
#include <string>
#include <string_view>

#include "support/script_server.h"
#include "support/temp_dir.h"

namespace tervix::test_support {

class ReleaseSite {
public:
    ReleaseSite();
    ~ReleaseSite();
    ReleaseSite(const ReleaseSite&) = delete;
    ReleaseSite& operator=(const ReleaseSite&) = delete;

    // "https://127.0.0.1:<port>/<path>"
    std::string url(std::string_view path) const;
    // The folder the site serves.
    const std::filesystem::path& folder() const { return files_.path(); }
    std::filesystem::path ca_file() const { return certs_ / "ca.pem"; }
    // Requests answered so far (the /hits request itself counted).
    int hits() const;

private:
    TempDir files_;
    TempDir certs_;
    ScriptServer server_;
};

}  // namespace tervix::test_support
