// The room of the stack and panorama document tests: a real catalog and session (the library
// hooks) with a folder of shots listed in the session, its log lines, and stacks made of its
// frames.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "library_hooks_fixture.h"

namespace tervix::app::documents_testing {

struct Room : library_test::LibraryHooks {
    std::filesystem::path shots = dir / "shots";

    // A file of the open folder: on disk, in the catalog and in the session's listing.
    std::string listed(const std::filesystem::path& path, std::string_view bytes = "photo bytes");
    void list(const std::string& id, const std::filesystem::path& path);
    std::uint64_t generation(const std::string& id);
    std::vector<std::string> logs(std::string_view level) const;
    bool logged(std::string_view level, std::string_view text) const;
    // Three JPEG frames and their ids.
    std::vector<std::string> three_frames();
    // A stack of the three frames and its id.
    std::string stack_of(const std::vector<std::string>& ids, const std::string& mode = "hdr");
    std::filesystem::path path_of(const std::string& id);
};

}  // namespace tervix::app::documents_testing
