#pragma once
// A folder of one test's own under the system's temporary folder, removed with its contents when
// the test ends; for files that reference tools read or write.

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace tervix::rawdec::testing {

class ScratchDir {
public:
    explicit ScratchDir(const std::string& name)
        : path_(std::filesystem::temp_directory_path() /
                ("tervix_" + name + "_" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(path_);
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace tervix::rawdec::testing
