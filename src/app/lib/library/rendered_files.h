// Whether a photograph's file already holds a rendered, display-referred picture: the program's
// own bakes (read cheaply from a DNG's head and XMP packet), DNG files a phone's pipeline
// rendered, and stack or panorama documents all of whose frames are rendered. The library's
// photograph rows carry these answers as flags. Nothing here fails: what cannot be read answers
// "not rendered".
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "io/metadata/export_metadata.h"

namespace tervix::app {

// The bytes of a DNG read for its bake record, and the most of its XMP packet read after them.
inline constexpr std::uint64_t kBakeHeaderBytes = 65536;
inline constexpr std::uint64_t kBakeXmpMaxBytes = 1048576;
// Panorama recipes met on one phone-rendered walk at most (recipes naming recipes); past it the
// walk answers false.
inline constexpr std::size_t kMaxRecipeWalk = 16;

// The bake record of a file: for a ".dng" (any case) the camera facts of its first 64 KiB with the
// rendered mark also set when its XMP packet, read up to 1 MiB under the memory labels "bake
// metadata header" and "bake metadata xmp", holds the program's mark; the empty record for any
// other file, and as far as it was read on any failure.
io::ExportMetadata read_bake_metadata(const std::filesystem::path& path);

// The same reading over a file's leading bytes (at most kBakeHeaderBytes) and a reader of
// `count` bytes at `offset` (none on failure), the second used only for a packet lying beyond
// the leading bytes. Holds no reservations of its own.
using ByteRangeReader = std::function<std::optional<std::vector<std::uint8_t>>(
    std::uint64_t offset, std::uint64_t count)>;
io::ExportMetadata bake_metadata_from_head(std::span<const std::uint8_t> head,
                                           const ByteRangeReader& read_range);

// A ".dng" file with a profile gain table and a tone curve of more than three values, or a ".pano"
// recipe whose members (in its folder) all are, walked in recipe order without recursion; a recipe
// met again on the walk answers false.
bool is_phone_rendered(const std::filesystem::path& path);

// One frame of a stack or panorama (`member` joined onto `folder`): false for ".exr", true for
// any file that is not RAW (a missing frame decides by its name), for a RAW file true only when it
// is a DNG bake, or a phone-rendered DNG when `phone_counts`.
bool frame_is_rendered(const std::filesystem::path& folder, std::string_view member,
                       bool phone_counts);

// For a stack document (phone DNGs do not count) or a panorama recipe (they do): true when its
// member list is not empty and every member is rendered; false for unreadable documents and every
// other file.
bool document_frames_rendered(const std::filesystem::path& path);

}  // namespace tervix::app
