#pragma once
// Helpers of headerless RAW files (sample data with no header, recognised by their exact size):
// the five Kodak sizes that a look at the first bytes tells apart, and the row unpacking that turns
// a headerless file's packed rows into 16-bit samples, into the develop's mosaic or into a shared
// row buffer. Rows are unpacked in parallel on the engine's pool; each mosaic row is written by one
// task.

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "rawdec/camera_tables.h"
#include "rawdec/frame.h"
#include "rawdec/rawdec_error.h"

namespace tervix::rawdec {

// ---------------------------------------------------------------------------------------------
// Kodak headerless sizes
// ---------------------------------------------------------------------------------------------

// The files of this size are the row's model only when they begin (or, for the other rows, do
// not begin) with these 15 bytes.
inline constexpr std::string_view kKodakCommonInfo = "KodakCommonInfo";

// One Kodak headerless layout; the make is always "Kodak".
struct HeaderlessKodakFormat {
    std::string_view model;
    std::uint64_t file_size = 0;
    std::uint64_t raw_width = 0;
    std::uint64_t raw_height = 0;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint8_t coding_kind = 0;  // read by the headerless reader
    bool needs_common_info = false;
};

// The five rows.
std::span<const HeaderlessKodakFormat> kodak_headerless_table();

// The row whose size is the file's length and whose prefix rule holds; none for files shorter
// than 15 bytes.
const HeaderlessKodakFormat* find_kodak_headerless(std::span<const std::uint8_t> bytes);

// ---------------------------------------------------------------------------------------------
// Row unpacking
// ---------------------------------------------------------------------------------------------

// How the rows of one headerless frame are packed.
struct HeaderlessLayout {
    std::uint64_t row_bytes = 0;
    std::uint64_t byte_group = 1;  // bytes whose order is reversed before the bits are read
    std::uint32_t bits = 0;        // bits per sample, most significant first (at most 32)
    std::uint32_t shift = 0;       // each sample is shifted right by this many bits
    bool interlaced = false;       // even rows from the start, odd rows from half the file
};

// What a headerless unpack reads: where the rows are and how many samples each holds.
struct HeaderlessRows {
    HeaderlessLayout layout;
    std::optional<std::uint64_t> data_start;  // none: the rows end at the end of the file
    std::uint64_t rows = 0;
    std::uint64_t samples_per_row = 0;
};

// The develop's mosaic: the active area's rows and columns of the unpacked frame, active width
// samples per mosaic row, each sample through the curve when there is one.
struct HeaderlessMosaic {
    std::span<std::uint16_t> samples;  // at least active height x active width
    std::uint64_t first_row = 0;
    std::uint64_t active_height = 0;
    std::uint64_t first_column = 0;
    std::uint64_t active_width = 0;
    std::span<const std::uint16_t> curve;  // empty: none
};

// A row buffer shared with other writers: every unpacked row is copied whole under the lock.
struct HeaderlessSharedRows {
    std::mutex lock;
    std::span<std::uint16_t> samples;  // at least rows x samples per row
};

// Fills the mosaic. Damaged "a headerless file shorter than its rows" when the rows do not fit
// (refused before any row is read when the rows end at the end of the file). A target smaller
// than it says stops with the develop's damage "the develop stopped on data it could not read".
std::expected<void, RawdecError> unpack_headerless_rows(std::span<const std::uint8_t> file,
                                                        const HeaderlessRows& rows,
                                                        const HeaderlessMosaic& target);
// Fills the shared buffer with every row, uncropped: row r at r x samples per row.
std::expected<void, RawdecError> unpack_headerless_rows_shared(std::span<const std::uint8_t> file,
                                                               const HeaderlessRows& rows,
                                                               HeaderlessSharedRows& target);

// One row's samples (out.size() of them) from its bytes: byte k taken is row byte
// (k / g + 1) g - (k mod g) - 1 (0 past the row), bits read most significant first.
void unpack_headerless_samples(std::span<const std::uint8_t> row_bytes,
                               const HeaderlessLayout& layout, std::span<std::uint16_t> out);

// ---------------------------------------------------------------------------------------------
// The reader
// ---------------------------------------------------------------------------------------------

// The probe offset and threshold of the one second identity: a 6,573,120-byte PowerShot A610
// file whose byte 36,684 is 16 or more is a PowerShot S2 IS.
inline constexpr std::uint64_t kHeaderlessProbeOffset = 36684;
inline constexpr std::uint8_t kHeaderlessProbeThreshold = 16;

// The second identity of the probe above.
inline constexpr std::string_view kHeaderlessProbedModel = "Canon PowerShot S2 IS";

// The geometry the reader states itself for a size-table body rather than asking the geometry
// table (the PowerShot A610, and the S2 IS its probe tells apart, and the S100), or none.
std::optional<CameraGeometry> headerless_stated_geometry(std::string_view model);

// A frame for a file recognised by its size: the Kodak rows first (coding KodakHeaderless), then
// the size table (coding HeaderlessPacked). Refuses "a headerless file of an unknown size" (also
// for a TIFF of a table size), "a Kodak header", "no stated white balance" (a DiMAGE G600
// without its four values), "a camera and frame size without geometry" and "a camera without
// calibrations".
std::expected<RawFrame, RawdecError> decode_headerless(std::span<const std::uint8_t> bytes);
// The same over given geometry rows for the size-table bodies without a row of their own (the
// built-in table has none yet for the DiMAGE G600).
std::expected<RawFrame, RawdecError> decode_headerless_with(
    std::span<const std::uint8_t> bytes, std::span<const CameraGeometry> geometry);

}  // namespace tervix::rawdec
