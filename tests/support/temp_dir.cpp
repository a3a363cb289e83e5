/*
 * Gives tests a uniquely named folder that is removed with its object, a home built on such a
 * folder, and helpers to list, write and read files. The home redirects HOME and the XDG variables
 * for the whole process and puts the earlier values back on destruction, so homes that overlap
 * must end in reverse order.
 */
#include "support/temp_dir.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tervix::test_support {

namespace fs = std::filesystem;

namespace {

// Memory storage is a preference: without a writable /dev/shm the ordinary temporary folder is
// used.
fs::path temp_root(TempStorage storage) {
    if (storage == TempStorage::Memory && fs::is_directory("/dev/shm") &&
        ::access("/dev/shm", W_OK) == 0) {
        return "/dev/shm";
    }
    return fs::temp_directory_path();
}

}  // namespace

TempDir::TempDir(std::string_view prefix, TempStorage storage) {
    // mkdtemp replaces the six X characters in this string, which then holds the real path.
    std::string pattern = (temp_root(storage) / prefix).string() + "-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot make a temporary folder " + pattern + ": " +
                                 std::strerror(errno));
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error_code overload reports failure without throwing, which a destructor must not do.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

TempHome::TempHome(std::string_view prefix) : dir_(prefix) {
    const std::pair<const char*, fs::path> homes[] = {
        {"HOME", dir_.path()},
        {"XDG_DATA_HOME", dir_.path() / "data"},
        {"XDG_CACHE_HOME", dir_.path() / "cache"},
        {"XDG_CONFIG_HOME", dir_.path() / "config"},
    };
    for (const auto& [name, value] : homes) {
        const char* before = std::getenv(name);
        // Copied before setenv, which may invalidate the pointer from getenv. An unset variable is
        // kept apart from an empty one, so it is unset again later.
        saved_.emplace_back(name, before ? std::optional<std::string>(before) : std::nullopt);
        ::setenv(name, value.c_str(), 1);
    }
}

TempHome::~TempHome() {
    for (const auto& [name, value] : saved_) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order; sorting makes results comparable.
    std::sort(names.begin(), names.end());
    return names;
}

void write_fixture(const fs::path& path, std::string_view bytes) {
    // A bare file name has no parent to create.
    if (path.has_parent_path()) fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushing here brings out write errors that the destructor would swallow.
    if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

std::string fixture_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<unreadable>";
    std::ostringstream text;
    // An empty file inserts nothing and sets only the fail state of `text`, so the result is still
    // "".
    text << in.rdbuf();
    return text.str();
}

}  // namespace tervix::test_support
