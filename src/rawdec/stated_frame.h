#pragma once
// The frame a maker file states of itself, for the bodies the geometry table has no row for at
// their frame size (new bodies, new crop modes): where its file states the usable area and the
// 2 x 2 colour pattern, the reader takes them from the file rather than refusing the file, and
// the frame records that the area and the pattern are the file's. A table row wins wherever it
// exists; a row without a pattern takes the file's pattern.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "rawdec/camera_tables.h"
#include "rawdec/frame.h"
#include "rawdec/rawdec_error.h"
#include "rawdec/tiff.h"

namespace tervix::rawdec {

// What a file states: the usable area of the coded frame and the pattern at the coded frame's
// origin (row by row, 0 red, 1 green, 2 blue).
struct StatedFrame {
    struct Crop {
        std::uint64_t top = 0;
        std::uint64_t left = 0;
        std::uint64_t width = 0;
        std::uint64_t height = 0;
    };
    std::optional<Crop> crop;  // none: the whole coded frame is the usable area
    std::optional<std::array<std::uint8_t, 4>> cfa;
};

// The geometry a reader places the frame with and whether its area and pattern are the file's.
struct ChosenGeometry {
    CameraGeometry geometry;  // cfa always set
    bool area_from_file = false;
    bool cfa_from_file = false;
};

// The geometry table's row for make, model and frame size (a row without a pattern takes the
// stated one, moved to the row's origin); without a row, the stated frame: its crop when it lies
// inside the frame and is not empty, else the whole frame, and the stated pattern moved to the
// crop's origin, with no white level. Refused, not developed here, "a camera and frame size
// without geometry" when the pattern is neither in the row nor stated.
std::expected<ChosenGeometry, RawdecError> geometry_or_stated(
    std::span<const CameraGeometry> table, std::string_view make, std::string_view model,
    std::uint64_t width, std::uint64_t height, const StatedFrame& stated);

// Marks the frame's area and pattern as the file's where the chosen geometry took them from it
// (after fill_maker_frame, which marks them the tables').
void note_stated_sources(RawFrame& frame, const ChosenGeometry& chosen);

// The crop of DefaultCropOrigin (x, y) and DefaultCropSize (width, height) in a directory, each
// exactly two whole values; none otherwise.
std::optional<StatedFrame::Crop> tiff_default_crop(const TiffView& view, const Ifd& ifd);

}  // namespace tervix::rawdec
