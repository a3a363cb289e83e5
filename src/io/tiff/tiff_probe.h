#pragma once
// Pixel size of the largest image a TIFF-structured file (classic TIFF, DNG) declares, read from
// its directory tree only. BigTIFF and anything that is not a TIFF give none. A memory refusal
// inside the directory reader is thrown as engine::MemoryError.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>

namespace tervix::io {

using ImageSize = std::pair<std::uint32_t, std::uint32_t>;  // width, height

// The largest image of IFD0 and its SubIFDs (two levels deep, at most 64 directories).
std::optional<ImageSize> declared_image_size(std::span<const std::uint8_t> bytes);
// Only when IFD0 is flagged reduced-resolution (NewSubfileType bit 0): the largest full-resolution
// image (NewSubfileType absent, unreadable or 0).
std::optional<ImageSize> full_size_behind_reduced_ifd0(std::span<const std::uint8_t> bytes);

inline constexpr std::size_t kSizeProbeMaxDirectories = 64;
inline constexpr std::uint32_t kSizeProbeMaxSide = 1000000;  // exclusive

}  // namespace tervix::io
