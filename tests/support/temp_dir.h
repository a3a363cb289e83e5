#pragma once
// Temporary folders and a temporary home for tests: fresh and unique (also between test programs
// running in parallel), removed with everything in them when the object goes.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tervix::test_support {

// Disk: the system temporary folder. Memory: /dev/shm when writable, else the system temporary
// folder; for tests that sync often (a catalog syncs every commit, and on a disk that sync
// dominates the run time of small tests).
enum class TempStorage { Disk, Memory };

// A fresh empty folder named `prefix` plus a unique suffix, removed with its content on
// destruction. Throws std::runtime_error when the folder cannot be made.
class TempDir {
public:
    explicit TempDir(std::string_view prefix = "tervix-test",
                     TempStorage storage = TempStorage::Disk);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// A temporary folder standing in for the user's home while the object lives: HOME points at it,
// XDG_DATA_HOME, XDG_CACHE_HOME and XDG_CONFIG_HOME at its "data", "cache" and "config" folders.
// The former values (or their absence) come back on destruction. Changes the process environment:
// make and drop it while no other thread reads the environment.
class TempHome {
public:
    explicit TempHome(std::string_view prefix = "tervix-home");
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& path() const { return dir_.path(); }

private:
    TempDir dir_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The names of the entries of `folder`, sorted. Throws std::filesystem::filesystem_error when the
// folder cannot be read.
std::vector<std::string> names_in(const std::filesystem::path& folder);

// Writes a small fixture file, making its missing folders; throws std::runtime_error on failure.
void write_fixture(const std::filesystem::path& path, std::string_view bytes);
// The whole content of a file, or "<unreadable>".
std::string fixture_text(const std::filesystem::path& path);

}  // namespace tervix::test_support
