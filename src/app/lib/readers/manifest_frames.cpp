/*
 * Judges the frame names of a document by their text alone and turns an accepted list into paths;
 * the disk is not touched. manifest_frame_paths runs check_frame_names over the whole list first,
 * so no path is built from a list with a bad name in it. That check and check_plain_file_name
 * share one test, is_plain_frame_name, and differ in the wording of their errors.
 */
#include "app/lib/readers/manifest_frames.h"

#include <fmt/core.h>

#include <string_view>
#include <unordered_set>

#include "base/text.h"

namespace tervix::app {

bool is_plain_frame_name(std::string_view name) {
    // The length 3 is given because a view made from the literal alone would end at the NUL and
    // drop it from the search set.
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::expected<void, std::string> check_plain_file_name(std::string_view name) {
    if (is_plain_frame_name(name)) return {};
    return std::unexpected(
        fmt::format("{} is not a file name in the document's folder", base::utf8_lossy(name)));
}

std::filesystem::path document_folder(const std::filesystem::path& path) {
    std::filesystem::path parent = path.parent_path();
    return parent.empty() ? std::filesystem::path(".") : parent;
}

std::expected<void, std::string> check_frame_names(std::span<const std::string> members) {
    if (members.size() > kMaxManifestFrames)
        return std::unexpected(
            fmt::format("members: a document may name at most {} frames", kMaxManifestFrames));
    std::unordered_set<std::string_view> seen;
    seen.reserve(members.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
        const std::string& name = members[i];
        if (name.empty())
            return std::unexpected(
                fmt::format("members item {}: a frame name may not be empty", i));
        if (!is_plain_frame_name(name))
            return std::unexpected(fmt::format(
                "members item {}: \"{}\" is not a file name of the document's folder", i, name));
        // Names are compared byte for byte, so "a.tif" and "A.tif" count as two frames.
        if (!seen.insert(name).second)
            return std::unexpected(fmt::format("members item {}: \"{}\" is named twice", i, name));
    }
    return {};
}

std::expected<std::vector<std::filesystem::path>, std::string> manifest_frame_paths(
    const std::filesystem::path& folder, std::span<const std::string> members) {
    if (auto ok = check_frame_names(members); !ok) return std::unexpected(std::move(ok.error()));
    std::vector<std::filesystem::path> paths;
    paths.reserve(members.size());
    for (const std::string& name : members) paths.push_back(folder / name);
    return paths;
}

}  // namespace tervix::app
