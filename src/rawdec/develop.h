#pragma once
// The develop's gate and its sample unpacking. The preparation decodes a RAW file and decides,
// before any pixel is touched, whether the develop can develop it: it refuses with the reason a
// photographer reads, or extends the frame into a PreparedRaw that fixes the developed window, the
// black table, the white level, the white balance, the output matrix, the mosaic arrangement and
// the orientation. The sizes and memory estimates follow from a PreparedRaw alone. The unpacking
// turns the stored samples (every uncompressed packing, floats, lossless JPEG, DCT and VC-5 tiles,
// and the in-house maker layouts) into the developed window's 16-bit mosaic.
//
// Where a consistent frame keeps a position inside its buffer, the position is checked once by an
// accessor hoisted to the loop's entry; a frame that breaks it (no first piece, a piece outside the
// file on a road without a reason of its own, a piece width of 0, slices wider than their buffer)
// stops the develop by throwing DevelopStop, which the front end reports as damaged data. Memory
// refusals deep inside travel as engine::MemoryError exceptions or as RawdecError::Memory values.
// Every parallel road runs on the engine's pool under the first-error rule of first_error.h.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/memory.h"
#include "rawdec/develop_options.h"
#include "rawdec/frame.h"
#include "rawdec/gain_map.h"
#include "rawdec/pieces.h"
#include "rawdec/rawdec_error.h"

namespace tervix::rawdec {

// ---------------------------------------------------------------------------------------------
// Stops and labels
// ---------------------------------------------------------------------------------------------

// Thrown when the develop meets data a consistent frame never holds; nothing partial survives.
struct DevelopStop {};
// Stops the develop there.
[[noreturn]] inline void stop_develop() {
    throw DevelopStop{};
}

// The damage a stop becomes at the front end ("damaged RAW data: {}").
inline constexpr RawdecReason kDevelopStopReason = kPieceOutsideFile;

// Runs the work; a DevelopStop becomes RawdecError::Damaged with the stop's reason and a memory
// refusal raised as an exception becomes RawdecError::Memory.
template <class Work>
auto catch_develop_stop(Work&& work) -> decltype(work()) {
    try {
        return work();
    } catch (const DevelopStop&) {
        return std::unexpected(RawdecError::damaged(kDevelopStopReason));
    } catch (const engine::MemoryError& e) {
        return std::unexpected(RawdecError::from_memory(e));
    }
}

inline constexpr RawdecReason kTilePastEnd = "a tile past the end of the file";

inline constexpr std::string_view kRawMosaicLabel = "RAW mosaic";
inline constexpr std::string_view kRawFrameLabel = "RAW frame";
inline constexpr std::string_view kLjpegSamplesLabel = "RAW lossless JPEG samples";

// ---------------------------------------------------------------------------------------------
// Preparation
// ---------------------------------------------------------------------------------------------

// The roads of the preparation, in the order they are tried.
enum class DevelopRoad : std::uint8_t { FourColor, ThreeColor, Monochrome, Bayer, XTrans };

// decode_raw_file, then prepare_frame; a decoding error is returned unchanged.
std::expected<PreparedRaw, RawdecError> prepare_develop(std::span<const std::uint8_t> file,
                                                        const RawDevelopOptions& options);
// The checks of one road over a decoded frame of the file (its pieces index the file); a refusal
// drops the frame. The options are stored in the result.
std::expected<PreparedRaw, RawdecError> prepare_frame(RawFrame frame,
                                                      std::span<const std::uint8_t> file,
                                                      const RawDevelopOptions& options);

// The road a frame takes, or the refusal "not a CFA image".
std::expected<DevelopRoad, RawdecError> choose_develop_road(const RawFrame& frame);
// True for the codings that carry three colours per pixel (the subsampled, YCbCr, scan and pixel
// shift codings, and the three-colour Kodak kinds).
bool three_color_coding(const RawCoding& coding);

// The white level: 65535 without a stated level; else the first level, refused "no white level"
// below 1 (or not a number), capped at 65535 and truncated.
std::expected<std::uint32_t, RawdecError> settle_white_level(const RawFrame& frame);

// The black table of the Bayer (period 2 x 2), X-Trans (6 x 6) and four-colour (8 x 2) roads:
// BlackLevelRepeatDim widened to a multiple of the period (a repeat of 0 counts as 1), refused "a
// black level pattern this large" beyond 4096 cells; cell (r, c) is the level at (r mod rows) x
// cols + (c mod cols) (the first level past the list, 0 without levels), in 0..4294967295.
struct BlackTable {
    std::vector<std::uint32_t> levels;
    std::uint64_t rows = 1;
    std::uint64_t columns = 1;
};
std::expected<BlackTable, RawdecError> fold_black_table(const RawFrame& frame,
                                                        std::uint64_t row_period,
                                                        std::uint64_t column_period);
inline constexpr std::uint64_t kMaxBlackTableCells = 4096;

// ---------------------------------------------------------------------------------------------
// Output size and memory estimates
// ---------------------------------------------------------------------------------------------

using SizeWh = std::pair<std::uint64_t, std::uint64_t>;  // width, height

inline constexpr double kSuperCcdDiagonal = 0.7071067811865476;
inline constexpr double kWideAspect = 1.5345911949685536;
inline constexpr std::uint64_t kDemosaicScratchPerThread = 538680;
inline constexpr std::uint64_t kXTransScratchPerThread = 571320;
inline constexpr std::uint64_t kDevelopFixedOverhead = 397312;

// The pool's worker count, the "threads" of the estimates.
std::uint64_t develop_threads();

// True when the frame develops as three colours (three-colour coding, or LinearRaw with one or
// three samples); half-size never applies to it.
bool counts_as_three_color(const PreparedRaw& prepared);
// The developed grid before the aspect stretch and orientation (SuperCCD: the square grid).
SizeWh develop_base_size(const PreparedRaw& prepared, bool half_size);
// The finished image: base size, stretched for (1, 2) and (1.5345911949685536, 1), transposed by
// flip bit 2.
SizeWh raw_output_size(const PreparedRaw& prepared, bool half_size);
// The base size without half-size and without the stretch, transposed by flip bit 2.
SizeWh develop_image_size(const PreparedRaw& prepared);
// threads x 538,680 (571,320 for X-Trans) + 32 x ceil(h / 128) x ceil(w / 128) of the window.
std::uint64_t demosaic_scratch_bytes(const PreparedRaw& prepared,
                                     std::uint64_t threads = develop_threads());
// The sum of the nine working buffers; TooLarge "{w} by {h}, {c} channels" or "working buffers".
std::expected<std::uint64_t, engine::MemoryError> working_buffer_bytes(
    const PreparedRaw& prepared, bool half_size, std::uint64_t threads = develop_threads());
// Bytes of the OpcodeList3 tables for the base size, summed with saturation.
std::uint64_t pixel_gain_bytes(const PreparedRaw& prepared, bool half_size);
// The OpcodeList3 corrections prepared for the base size (one channel for a one-sample LinearRaw
// frame, else three).
std::vector<PreparedCorrection> plan_pixel_gains(const PreparedRaw& prepared, bool half_size);

// ---------------------------------------------------------------------------------------------
// The mosaic and its sink
// ---------------------------------------------------------------------------------------------

// Where stored rows land: the developed window of the stored frame and the linearization table.
// Shared by all workers of one unpack; concurrent calls always concern different stored rows.
struct MosaicSink {
    std::span<std::uint16_t> mosaic;  // crop_width x crop_height, row-major
    std::uint64_t crop_top = 0;
    std::uint64_t crop_left = 0;
    std::uint64_t crop_width = 0;
    std::uint64_t crop_height = 0;
    std::span<const std::uint16_t> table;  // empty: samples placed as they are

    // Stored row `row`, samples s[i] at stored columns first_column + i: those inside the window
    // are written (s through the table, clamped to its last entry); the rest are dropped.
    void put_row(std::uint64_t row, std::span<const std::uint16_t> samples,
                 std::uint64_t first_column = 0) const;
    // The window's part of stored row `row` from stored column `first_column` on: the first
    // mosaic index and how many samples of a run of `count` land, with the run's offset of the
    // first one; count 0 when the row misses the window.
    struct Landing {
        std::uint64_t index = 0;
        std::uint64_t offset = 0;
        std::uint64_t count = 0;
    };
    Landing land(std::uint64_t row, std::uint64_t first_column, std::uint64_t count) const;
};

// The sink of a prepared frame over its mosaic (linearization applied when present).
MosaicSink mosaic_sink(const PreparedRaw& prepared, std::span<std::uint16_t> mosaic);

// ---------------------------------------------------------------------------------------------
// Unpacking
// ---------------------------------------------------------------------------------------------

// The developed window's mosaic (crop_width x crop_height u16, "RAW mosaic", zero where no road
// writes), or the first refusal of its road; Canceled once the flag is seen set. A frame of three
// samples per pixel has no mosaic: refused with kThreeColorNotMosaic (unpack_three_color reads it).
std::expected<engine::OwnedArray<std::uint16_t>, RawdecError> unpack_mosaic(
    std::span<const std::uint8_t> file, const PreparedRaw& prepared, CancelFlag cancel);

inline constexpr RawdecReason kThreeColorNotMosaic = "a frame of three samples per pixel";
inline constexpr RawdecReason kMosaicNotThreeColor = "a mosaic frame";

// True when the frame develops from three samples per pixel instead of a mosaic: small RAWs,
// YCbCr and pixel-shift frames, scans, the RGB Kodak frames and three-sample LinearRaw frames.
bool three_color_frame(const PreparedRaw& prepared);

// The developed window of such a frame as stored (crop_width x crop_height x 3 u16, red, green,
// blue, "RAW samples"), or the first refusal of its reading; a mosaic frame is refused with
// kMosaicNotThreeColor.
std::expected<engine::OwnedArray<std::uint16_t>, RawdecError> unpack_three_color(
    std::span<const std::uint8_t> file, const PreparedRaw& prepared, CancelFlag cancel);

// The origin (row, column) of piece k of a frame cut into tiles `across` wide.
std::pair<std::uint64_t, std::uint64_t> piece_origin(const RawFrame& frame, std::uint64_t across,
                                                     std::uint64_t k);

// MIPI RAW10: n samples from 5-byte groups, sample k of a group = byte k x 4 + ((byte 4 >> 2k)
// and 3). The row holds at least ceil(n / 4) x 5 bytes.
void unpack_mipi10_row(std::span<const std::uint8_t> row, std::span<std::uint16_t> out);

// Four planes of plane_width x plane_height samples, one per position of the 2 x 2 cell (even row
// even column, even row odd column, odd row even column, odd row odd column), interleaved into the
// window: plane p's sample (o, i) lands at stored row 2o + p / 2, column 2i + p mod 2 when inside
// the window, as decoded (no table). Planes write disjoint samples and run in parallel.
void place_cfa_planes(const MosaicSink& sink,
                      std::span<const std::span<const std::uint16_t>, 4> planes,
                      std::uint64_t plane_width, std::uint64_t plane_height);

// ---------------------------------------------------------------------------------------------
// Three-sample LinearRaw pieces and packed samples
// ---------------------------------------------------------------------------------------------

// The whole stored frame as width x height x 3 u16 ("RAW samples", zeros where pieces hold no
// rows): uncompressed pieces unpacked row by row, other pieces through the lossless-JPEG decoder;
// damaged "a piece past the end of the file" for a piece outside the file.
std::expected<engine::OwnedArray<std::uint16_t>, RawdecError> read_linear_rgb_pieces(
    std::span<const std::uint8_t> file, const PreparedRaw& prepared);

// The complete stored rows of piece k of a three-sample frame in order, each as piece_width x 3
// samples before any table: uncompressed rows unpacked, other pieces through the lossless-JPEG
// decoder; damaged "a piece past the end of the file" for a piece outside the file.
using LinearPieceRow = std::function<void(std::uint64_t row, std::span<const std::uint16_t>)>;
std::expected<void, RawdecError> read_linear_piece_rows(std::span<const std::uint8_t> file,
                                                        const RawFrame& frame, std::uint64_t k,
                                                        const LinearPieceRow& row);

// Fills `out` from packed bytes: 8 bits, min(L, N) samples; 16 bits, min(L / 2, N) samples in the
// given byte order; other depths (1 to 32), exactly N samples most significant bit first, bytes
// past the input reading 0. A depth of 0 or above 32 stops the develop.
void unpack_packed_samples(std::span<const std::uint8_t> in, std::uint32_t bits, bool little_endian,
                           std::span<std::uint16_t> out);

// ---------------------------------------------------------------------------------------------
// Level and white-point kernels
// ---------------------------------------------------------------------------------------------

// The largest sample of the first even number of columns of each whole row of `row_length`
// samples (the caller passes an even number of rows), in parallel; none without such samples.
std::optional<std::uint16_t> mosaic_maximum(std::span<const std::uint16_t> samples,
                                            std::uint64_t row_length);

// A masked border column and the mean of its samples over the active rows.
struct ColumnMean {
    std::uint64_t column = 0;
    double mean = 0.0;
    bool operator==(const ColumnMean&) const = default;
};
// The candidates whose mean over rows top .. top + height - 1 is at least 16.0, in candidate
// order (columns in parallel).
std::vector<ColumnMean> masked_column_means(std::span<const std::uint16_t> mosaic,
                                            std::uint64_t stride, std::uint64_t top,
                                            std::uint64_t height,
                                            std::span<const std::uint64_t> candidates);
// Level i = list[i mod n] clamped to 0..65535 and truncated (NaN 0); n at least 1.
std::array<std::uint32_t, 3> three_channel_black_levels(std::span<const double> levels);
// Every value divided by the second (the caller checks that it is positive).
std::vector<double> normalise_to_second(std::span<const double> values);

}  // namespace tervix::rawdec
