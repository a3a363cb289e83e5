#pragma once
// The Canon small-RAW conversion: a subsampled three-component lossless-JPEG stream (a luma block
// of H x V samples and one Cb and one Cr sample per MCU, stored in vertical slices) decoded, put
// back into rows, its chroma interpolated between neighbouring MCUs and every pixel converted to
// 16-bit R, G, B with the camera's level multipliers. Runs on the caller's thread.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "rawdec/frame.h"
#include "rawdec/rawdec_error.h"

namespace tervix::rawdec {

// The two conversion forms of CanonSrawLayout::version.
inline constexpr std::uint32_t kSrawLumaOffset = 0;
inline constexpr std::uint32_t kSrawHue = 1;

// (H x E / S, V x rows) of the layout (S = H x V + 2 samples per MCU, E samples per un-sliced row);
// none when the slices do not fit the MCU grid.
std::optional<std::pair<std::uint64_t, std::uint64_t>> sraw_frame_size(
    const coding::CanonSrawLayout& layout);

// The stream of the frame's one piece as output width x output height R, G, B triples, rows top
// to bottom. Damaged "sRAW slices that do not fit the scan", "an sRAW scan not its frame's size",
// "an sRAW image larger than its frame", or the lossless-JPEG decoder's refusal.
std::expected<std::vector<std::uint16_t>, RawdecError> convert_sraw(
    std::span<const std::uint8_t> stream, const coding::CanonSrawLayout& layout);

// One pixel's conversion before the levels: luma and the biased chroma samples to R, G, B.
std::array<std::int64_t, 3> sraw_pixel(const coding::CanonSrawLayout& layout, std::int64_t y,
                                       std::int64_t cb, std::int64_t cr);
// (value x level) >> 10 clamped to 0..65535.
std::uint16_t sraw_level(std::int64_t value, std::int32_t level);

}  // namespace tervix::rawdec
