#pragma once
// The Nikon small NEF: a reduced-size NEF whose raw directory holds a full-colour 4:2:2 YCbCr
// image of 12-bit components instead of a mosaic. The NEF reader asks find_small_nef first; the
// develop converts the YCbCr pairs to RGB samples through a fixed tone curve.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "engine/memory.h"
#include "rawdec/frame.h"
#include "rawdec/rawdec_error.h"

namespace tervix::rawdec {

inline constexpr RawdecReason kSmallNefPastEnd = "the frame past the end of the file";
inline constexpr std::size_t kSmallNefCurveSize = 3073;
// The TIFF Compression value of Nikon's raw strips.
inline constexpr std::uint32_t kNikonCompression = 34713;

// The strip of a small NEF: its offset and the frame size (width even).
struct SmallNefStrip {
    std::uint64_t offset = 0;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};

// A NIKON TIFF whose first CFA directory after IFD0 (NewSubfileType 0 or absent) holds one
// 12-bit strip of Compression 34713 and exactly width x height x 3 bytes inside the file, width
// even and both sizes above 0. Never refuses.
std::optional<SmallNefStrip> find_small_nef(std::span<const std::uint8_t> bytes);

// The LinearRaw three-sample frame of a small NEF (orientation 1 to 8).
RawFrame small_nef_frame(const SmallNefStrip& strip, std::string make, std::string model,
                         std::uint16_t orientation);

// The tone curve: 3073 entries from 0 to 16287, built once on first use.
const std::array<std::uint16_t, kSmallNefCurveSize>& small_nef_curve();

// One row of width x 3 bytes to width x 3 samples (R, G, B per pixel); a row narrower than 2
// pixels leaves its samples unchanged.
void convert_small_nef_row(std::span<const std::uint8_t> row, std::uint64_t width,
                           std::span<std::uint16_t> out);

// The whole frame as width x height x 3 samples ("RAW samples"); damaged "the frame past the end
// of the file", or the budget's memory refusal.
std::expected<engine::OwnedArray<std::uint16_t>, RawdecError> unpack_small_nef(
    std::span<const std::uint8_t> file, const coding::NikonSmall& strip);

}  // namespace tervix::rawdec
