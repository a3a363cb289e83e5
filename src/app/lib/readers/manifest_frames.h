// The frames a stack or panorama document names, judged before any of them is opened: a person
// edits these files, so a name must be a plain file name of the document's own folder; and the
// size bound of the documents themselves. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tervix::app {

// A document file larger than this is refused before it is read (the line form refuses more than
// 1 MiB on its own; this bounds the JSON form).
inline constexpr std::uint64_t kManifestFileMaxBytes = 64ull << 20;

// The most frames one document may name.
inline constexpr std::size_t kMaxManifestFrames = 65536;

// True for a plain file name of the document's folder: not empty, not "." or "..", and no "/",
// "\\" or NUL in it.
bool is_plain_frame_name(std::string_view name);
// A member or document name that would lead out of the document's folder: empty, ".", "..", or
// holding "/", "\\" or a NUL. Answers "{name} is not a file name in the document's folder".
std::expected<void, std::string> check_plain_file_name(std::string_view name);
// The document's folder: its path's parent, "." when it has none.
std::filesystem::path document_folder(const std::filesystem::path& path);
// The first fault of the names in list order, as "members item {i}: {reason}" (i from 0):
// "a frame name may not be empty", "\"{name}\" is not a file name of the document's folder" (a
// "/", "\\" or NUL in it, or "." or ".."), "\"{name}\" is named twice"; more than
// kMaxManifestFrames names: "members: a document may name at most 65536 frames".
std::expected<void, std::string> check_frame_names(std::span<const std::string> members);
// The frames' paths in the document's folder, in list order, once the names pass the check.
std::expected<std::vector<std::filesystem::path>, std::string> manifest_frame_paths(
    const std::filesystem::path& folder, std::span<const std::string> members);

}  // namespace tervix::app
