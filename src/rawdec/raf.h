#pragma once
// The Fujifilm RAF reader. A RAF file is a container of its own: a fixed big-endian header, a JPEG
// preview whose EXIF block names the camera, a directory of tagged records and a raw section that
// holds the samples. Later files start the raw section with a small little-endian TIFF describing
// the samples (16-bit, 12-bit packed, word-packed or compressed); earlier files describe the frame
// in the RAF directory and fill the raw section with plain 16-bit samples.
//
// decode_raf reads no samples: it gathers the frame, its coding and what the camera tables add
// (geometry, white level, calibration). Bayer, X-Trans (a 6 x 6 pattern from the RAF directory)
// and SuperCCD sensors, whose photosites lie on a grid turned 45 degrees, are read; the last get
// coding::SuperCcd, which the develop places on its diagonal grid and turns upright.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "rawdec/camera_tables.h"
#include "rawdec/frame.h"
#include "rawdec/rawdec_error.h"
#include "rawdec/stated_frame.h"
#include "rawdec/tiff.h"

namespace tervix::rawdec {

// ---------------------------------------------------------------------------------------------
// The container
// ---------------------------------------------------------------------------------------------

// The frame the container describes: its size, depth, samples, coding and levels.
struct RafLayout {
    std::vector<std::uint32_t> black_levels;  // inner TIFF 0xF00A, one per sensor pattern position
    std::optional<std::vector<std::uint32_t>> white_balance;  // green, red, blue first
    RawCoding coding;  // HeaderlessPacked rows, Plain 12-bit packed strip or FujiCompressed
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t bits = 0;  // as stated; 16 for the earlier layout
    std::uint64_t sample_offset = 0;
    std::uint64_t sample_bytes = 0;
    bool earlier_layout = false;
    std::array<std::uint32_t, 4> earlier_black{};  // record 0x4000: G(red row), R, G(blue row), B
};

// The header, the raw section and the frame description of whichever layout the file has.
// Damaged: "the RAF header", "a RAF raw section past the end of the file", "the RAF raw
// directory", "RAF samples past the end of the raw section"; not here: "a RAF frame of this size
// or depth", "a RAF packing not read here", "a RAF coding not read here", "an earlier RAF layout
// not read here"; and the compression header's refusals.
std::expected<RafLayout, RawdecError> read_raf_header(std::span<const std::uint8_t> file);

// The 6 x 6 X-Trans pattern of the RAF directory's first 0x0131 record (stored reversed), or none.
std::optional<std::array<std::uint8_t, 36>> read_raf_xtrans_pattern(
    std::span<const std::uint8_t> file);

// The 2 x 2 pattern a Bayer RAF states at its frame's origin: the CFAPattern (EXIF 0xA302 or
// TIFF-EP 33422, see file_cfa_pattern) of the preview's EXIF block, else of the raw section's
// inner TIFF; none when neither holds one.
std::optional<std::array<std::uint8_t, 4>> read_raf_bayer_pattern(
    std::span<const std::uint8_t> file);

// The usable area the RAF directory states: records 0x0110 (top, left) and 0x0111 (height,
// width), two values each; none when either is missing or of another length.
std::optional<StatedFrame::Crop> read_raf_crop(std::span<const std::uint8_t> file);

// The EXIF block of the JPEG preview (a bounded walk of its marker segments), as a TIFF view.
std::optional<TiffView> find_raf_exif(std::span<const std::uint8_t> file);

// Make and model from the preview's IFD0, or none.
std::optional<std::pair<std::string, std::string>> read_raf_make_model(
    std::span<const std::uint8_t> file);

// The first value of IFD0's Orientation, or none.
std::optional<std::uint32_t> read_raf_orientation(const TiffView& exif);

// A RAF directory record's data read as big-endian 16-bit values (an odd last byte ignored).
std::vector<std::uint32_t> be_u16_values(std::span<const std::uint8_t> data);

// ---------------------------------------------------------------------------------------------
// The reader
// ---------------------------------------------------------------------------------------------

// Entry i is lookup(row (top + i / n) mod n, column (left + i mod n) mod n): a pattern of size n
// seen from the crop origin (top, left).
template <class T>
std::vector<T> shifted_pattern_values(const std::function<T(std::uint64_t, std::uint64_t)>& lookup,
                                      std::uint64_t top, std::uint64_t left, std::uint64_t n) {
    std::vector<T> out;
    out.reserve(n * n);
    for (std::uint64_t i = 0; i < n * n; ++i) {
        out.push_back(lookup((top + i / n) % n, (left + i % n) % n));
    }
    return out;
}

// The earlier layout's four black levels (record order 1 to 4: green on red rows, red, green on
// blue rows, blue) placed on the sensor's 2 x 2 positions through the geometry's crop pattern.
std::array<std::uint32_t, 4> black_by_bayer_colour(const CameraGeometry& geometry,
                                                   const std::array<std::uint32_t, 4>& levels);

// The frame of a RAF file (the dispatch recognised its magic), or the first refusal of its steps.
std::expected<RawFrame, RawdecError> decode_raf(std::span<const std::uint8_t> file);
// The same with the geometry looked up in `geometry` instead of the built-in table.
std::expected<RawFrame, RawdecError> decode_raf_with(std::span<const std::uint8_t> file,
                                                     std::span<const CameraGeometry> geometry);

}  // namespace tervix::rawdec
