// The world of the trash fault tests: twenty photographs in one folder, opened once by the real
// program, each rated and keyworded, with the requests the tests send and the checks every fault
// must pass. Compiled once for the test files of the trash under faults.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.h"

namespace tervix::ipc {
class PageClient;
}

namespace trash_faults {

constexpr int kPhotos = 20;

// Sends `command` with `args` (its JSON text) and answers the answer's text. Requests are their
// text: built from nested initialiser lists they were most of a test file's compile time.
std::string call(tervix::ipc::PageClient& page, std::string_view command,
                 const std::string& args = "{}");

// {"imageIds": [...]} with `ids`.
std::string ids_args(const std::vector<std::string>& ids);

// {"imageIds": [...], "root": root}.
std::string relink_args(const std::vector<std::string>& ids, const std::filesystem::path& root);

// F/p00.jpg ... F/p19.jpg (each its own bytes), opened once by the program, each rated 3 and
// keyworded "sea"; the program ended.
struct World {
    World();

    tervix::test_support::TempDir dir{"trash-faults"};
    std::filesystem::path home = dir / "home";
    std::filesystem::path f = dir / "F";
    std::filesystem::path trash = f / ".trash";
    std::filesystem::path data = home / "data" / "com.zorvane.tervix";
    std::filesystem::path catalog = data / "catalog.sqlite";
    std::map<std::filesystem::path, std::string> sums;
    std::vector<std::string> ids;

    // Ratings and keywords, which no fault may touch.
    std::string work() const;
    std::string trashed_count() const;
    // The index entries still pending.
    std::size_t pending() const;
    // Every photograph once with its bytes, and a sound catalog.
    void expect_sound() const;
    // Runs one command in a plain start of the program and answers its answer.
    std::string run(const std::string& command, const std::string& args) const;
};

}  // namespace trash_faults
