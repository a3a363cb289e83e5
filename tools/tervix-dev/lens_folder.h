#pragma once
// Where the lens commands find the lens-calibration database.

#include <filesystem>
#include <system_error>

namespace tervix::dev {

// The folder "lensfun-db/db" beside the running executable.
inline std::filesystem::path lens_database_folder() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return (ec ? std::filesystem::current_path() : exe.parent_path()) / "lensfun-db" / "db";
}

}  // namespace tervix::dev
