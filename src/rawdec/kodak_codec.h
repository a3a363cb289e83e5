#pragma once
// Kodak's sample codings: the segmented difference coding of DCR files (Compression 65000), the
// two frame forms of the DC120 (rotated 8-bit rows, or a byte-swapped baseline JPEG packing two
// mosaic rows into each of its rows) and the frame kinds of the headerless C330 and C603 files
// (one byte per sample through a curve, or luma with shared chroma, "YRGB"). Every decoder runs
// on the calling thread and reserves its output from the memory budget under "RAW samples" (the
// DC120 JPEG's planes under "JPEG planes"), so a frame size read from a file cannot allocate
// outside the budget. A decoder's refusal is a damaged-data error with the decoder's own phrase,
// which the develop replaces by the coding's fixed phrase; a memory refusal is passed on.

#include <array>
#include <cstdint>
#include <expected>
#include <span>

#include "engine/memory.h"
#include "rawdec/rawdec_error.h"

namespace tervix::rawdec {

using KodakSamples = std::expected<engine::OwnedArray<std::uint16_t>, RawdecError>;

// ---------------------------------------------------------------------------------------------
// Compression 65000
// ---------------------------------------------------------------------------------------------

// Where a 65000 frame's segments are: segment 0 at data_offset, segment k at data_offset +
// segment_offsets[k - 1]; each row cut into ceil(width / segment_width) segments.
struct Kodak65000Frame {
    std::uint64_t data_offset = 0;
    std::span<const std::uint32_t> segment_offsets;
    std::uint64_t segment_width = 0;
    std::uint64_t width = 0;
    std::uint64_t rows = 0;
    std::span<const std::uint16_t> curve;  // empty: none
};

// rows x width samples, row-major. Refuses "a 65000 frame without a segment width", "fewer 65000
// segment offsets than segments" and "a 65000 segment past the end of the file"; bit data that
// ends early reads as zeros.
KodakSamples decode_kodak_65000(std::span<const std::uint8_t> file, const Kodak65000Frame& frame);
// The refusals of decode_kodak_65000 without decoding: the segment width, the count of offsets,
// every segment's length bytes inside the file.
std::expected<void, RawdecError> check_kodak_65000(std::span<const std::uint8_t> file,
                                                   const Kodak65000Frame& frame);
// Rows [first, end) of a frame that passed check_kodak_65000 into out ((end - first) x width
// samples). Each segment decodes on its own, so bands of rows may decode side by side.
void decode_kodak_65000_rows(std::span<const std::uint8_t> file, const Kodak65000Frame& frame,
                             std::uint64_t first, std::uint64_t end, std::span<std::uint16_t> out);

// Decodes one segment of out.size() samples from its bytes (length nibbles, then bit data; bytes
// past the end read as 0). The two predictors start at 0.
void decode_kodak_65000_segment(std::span<const std::uint8_t> segment,
                                std::span<const std::uint16_t> curve, std::span<std::uint16_t> out);

// ---------------------------------------------------------------------------------------------
// DC120
// ---------------------------------------------------------------------------------------------

inline constexpr std::uint64_t kDc120Width = 848;
inline constexpr std::uint64_t kDc120Height = 976;
inline constexpr std::uint64_t kDc120JpegHeight = 488;

// The rotated 8-bit rows: row r shifted right by (r x M[r mod 4]) mod 848, M = 50, 20, 25, 120.
// Refuses "a DC120 strip shorter than its frame".
KodakSamples decode_dc120_strip(std::span<const std::uint8_t> strip);
// The row shift of the rotated strip.
std::uint64_t dc120_row_shift(std::uint64_t row);

// The byte-swapped JPEG of 848 x 488 pixels sampled 2x1, 1x1, 1x1, converted to RGB and spread
// over two mosaic rows per JPEG row (samples 0..510). Refuses "a DC120 JPEG not 848 by 488", "a
// JPEG not sampled 2x1, 1x1, 1x1" and "a JPEG that does not decode".
KodakSamples decode_dc120_jpeg(std::span<const std::uint8_t> strip);

// ---------------------------------------------------------------------------------------------
// Headerless C330 and C603 frames
// ---------------------------------------------------------------------------------------------

// The stored byte values of the frame kinds (4 never occurs).
enum class KodakFrameKind : std::uint8_t {
    Yrgb422 = 0,
    Yrgb422Banded = 1,
    Eight = 2,
    EightWithHeader = 3,
    Yrgb420 = 5,
};

// The RGB kinds (0, 1 and 5) as opposed to the one-byte mosaic kinds (2 and 3).
bool kodak_kind_is_rgb(std::uint8_t kind);

// The header of the header kind: at least 680 bytes; data offset at byte 84, 256-entry curve at
// bytes 168..679, little-endian.
inline constexpr std::uint64_t kKodakHeaderBytes = 680;

// The built-in 256-entry curve: floor(65536 v) clamped, v = exp(3.6489987 (x - 1)) on the
// exponential part (3.6489987 x >= 1), else 0.258064455225186 x, x = i / 255.
const std::array<std::uint16_t, 256>& kodak_log_curve();

// sample i = curve[byte i]; "an 8-bit frame past the end of the file" when bytes are short.
KodakSamples decode_kodak_8bit(std::span<const std::uint8_t> bytes, std::uint64_t width,
                               std::uint64_t height, std::span<const std::uint16_t, 256> curve);

// The YRGB colour rule for a luma byte and the pixel's two chroma bytes (blue, then red
// difference): R, G, B through the log curve.
std::array<std::uint16_t, 3> kodak_yrgb_pixel(std::uint8_t y, std::uint8_t c1, std::uint8_t c2);

// 4:2:0 rows (Y row, chroma row, Y row per row pair) cut to `keep` columns of each row: keep x
// height RGB triples. "a YRGB image of odd size", "a YRGB image past the end of the file".
KodakSamples decode_kodak_yrgb(std::span<const std::uint8_t> bytes, std::uint64_t width,
                               std::uint64_t height, std::uint64_t keep);
// 4:2:2 rows of Y0 c1 Y1 c2 groups (banded: 32 rows in every 96 x width bytes), cut to `keep`
// columns: keep x height triples. "a YRGB image of odd width", "a YRGB image past the end of
// the file".
KodakSamples decode_kodak_yrgb_interleaved(std::span<const std::uint8_t> bytes, std::uint64_t width,
                                           std::uint64_t height, bool banded, std::uint64_t keep);

// One headerless frame of the kind: the mosaic kinds at the raw size, the RGB kinds cut to width
// x height triples. Damaged "a Kodak header" for a short header or an offset past the file; any
// decoder refusal becomes "a Kodak frame that does not decode".
KodakSamples decode_kodak_headerless_frame(std::span<const std::uint8_t> file, std::uint8_t kind,
                                           std::uint64_t raw_width, std::uint64_t raw_height,
                                           std::uint64_t width, std::uint64_t height);

}  // namespace tervix::rawdec
