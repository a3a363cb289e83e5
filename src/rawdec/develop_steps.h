#pragma once
// Inside the develop's preparation and unpacking: the checked accessors that stop the develop on
// data a consistent frame never holds, the window and white-balance helpers the preparation's
// roads share with the three-colour road of color.cpp, and small arithmetic.

#include <cstdint>
#include <expected>
#include <span>
#include <variant>

#include "rawdec/develop.h"
#include "rawdec/tiff_tags.h"

namespace tervix::rawdec::develop_steps {

// Compression values the roads tell apart.
inline constexpr std::uint32_t kCompressionJpegCrx = 0;
inline constexpr std::uint32_t kCompressionNone = 1;
inline constexpr std::uint32_t kCompressionLosslessJpeg = 7;
inline constexpr std::uint32_t kCompressionDeflate = 8;
inline constexpr std::uint32_t kCompressionVc5 = 9;
inline constexpr std::uint32_t kCompressionSony = 32767;
inline constexpr std::uint32_t kCompressionPanasonic = 34316;
inline constexpr std::uint32_t kCompressionNikon = 34713;
inline constexpr std::uint32_t kCompressionLossyJpeg = 34892;
inline constexpr std::uint32_t kCompressionKodak = 65000;
inline constexpr std::uint32_t kCompressionPentax = 65535;
inline constexpr std::uint32_t kSampleFormatUnsigned = 1;
inline constexpr std::uint32_t kSampleFormatFloat = 3;

// Whether the frame's coding is one of `Codings`.
template <class... Codings>
bool coding_is(const RawCoding& coding) {
    return (std::holds_alternative<Codings>(coding) || ...);
}

// ceil(a / b) for b > 0.
constexpr std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) {
    return a / b + (a % b != 0 ? 1 : 0);
}

// The piece's bytes; DevelopStop when they leave the file.
std::span<const std::uint8_t> checked_piece(std::span<const std::uint8_t> file,
                                            const RawPiece& piece);
// The frame's first piece; DevelopStop without one.
const RawPiece& first_piece(const RawFrame& frame);
// ceil(width / piece_width), at least 1; DevelopStop for a piece width of 0.
std::uint64_t tiles_across(const RawFrame& frame);

// The window of the active area (top, left, right - left, bottom - top); damaged "ActiveArea"
// unless top < bottom and left < right.
std::expected<void, RawdecError> set_window_to_active_area(PreparedRaw& prepared);

// True when the neutral holds exactly three values, all above 0.
bool valid_neutral(std::span<const double> neutral);
// (1 / n0, 1 / n1, 1 / n2, 1 / n1) in single precision.
std::array<float, 4> multipliers_from_neutral(std::span<const double> neutral);
// The 3 x 3 matrix narrowed to single precision.
std::array<float, 9> to_f32(const std::array<double, 9>& m);

// ---------------------------------------------------------------------------------------------
// Roads of the unpacking (develop_unpack.cpp, develop_ljpeg_roads.cpp)
// ---------------------------------------------------------------------------------------------

// The sink without its linearization table (samples placed as they are).
MosaicSink untabled(const MosaicSink& sink);
// Rows of a whole decoded frame (width samples each, at most height) placed in parallel; only
// the window's rows are visited.
void place_frame_rows(const MosaicSink& sink, std::span<const std::uint16_t> frame,
                      std::uint64_t width, std::uint64_t height);

using FileSpan = std::span<const std::uint8_t>;
// The lossless-JPEG fall-through: sequential tiles with parallel decoders when there are fewer
// tiles than threads, else one tile per task.
std::expected<void, RawdecError> unpack_ljpeg_pieces(FileSpan file, const PreparedRaw& p,
                                                     CancelFlag cancel, const MosaicSink& sink);
// Tiles whose JPEG rows carry two frame rows in 2 x 2 blocks.
std::expected<void, RawdecError> unpack_block_tiles(FileSpan file, const PreparedRaw& p,
                                                    CancelFlag cancel, const MosaicSink& sink);
// One lossless JPEG cut into vertical slices (and the 3984-column shift).
std::expected<void, RawdecError> unpack_canon_slices(FileSpan file, const PreparedRaw& p,
                                                     CancelFlag cancel, const MosaicSink& sink);
// One lossless JPEG whose rows may alternate between the top and the bottom half.
std::expected<void, RawdecError> unpack_leaf_rows(FileSpan file, const PreparedRaw& p,
                                                  CancelFlag cancel, const MosaicSink& sink);
// Uncompressed 16-bit rows of one strip in the record's byte order.
std::expected<void, RawdecError> unpack_hasselblad_strip(FileSpan file, const PreparedRaw& p,
                                                         const MosaicSink& sink);
// MIPI RAW10 rows of a fixed byte length.
std::expected<void, RawdecError> unpack_mipi_rows(FileSpan file, const PreparedRaw& p,
                                                  const MosaicSink& sink);

}  // namespace tervix::rawdec::develop_steps
