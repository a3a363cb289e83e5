// The answer of a file dialog as a file path. The desktop's chooser answers paths; the page's own
// prompt (browser mode) may answer a URL instead, which is converted here.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tervix::app {

// A path ("/photos/a.jpg", or any text without a URL scheme) is used unchanged. A URL must have
// a hierarchical path ("scheme:/..." or "scheme://host/..."); without a host or with the host
// "localhost" its percent-decoded path is the local path; with another host and the scheme
// "file" it becomes the network path "//host/path". Anything else is refused with "the chosen
// file is not a local path: {picked}".
std::expected<std::filesystem::path, std::string> picked_path_to_file_path(std::string_view picked);

// A path the pages send back into one of the program's folders, resolved: the canonical folder
// and the canonical path (links and ".." followed) of an existing entry strictly inside it,
// compared component by component; none when either cannot be resolved or the entry lies outside.
struct PathInFolder {
    std::filesystem::path folder;
    std::filesystem::path file;
};
std::optional<PathInFolder> canonical_path_inside(const std::filesystem::path& folder,
                                                  const std::filesystem::path& path);

}  // namespace tervix::app
