#pragma once
// The develop: a prepared frame and the bytes of its file to 16-bit RGB in the output space of
// the frame's camera_to_output matrix, oriented by its flip and with its pixel aspect corrected.
// One of four roads by the frame's coding and photometric kind (three-colour, monochrome, mosaic;
// pixel-shift blend frames are refused until their reader lands), all inside one "RAW develop"
// memory scope sized by working_buffer_bytes, polling the cancel flag between steps.
//
// The steps are exposed for tests and for the tools: the mosaic's black subtraction, scaling,
// zero repair, the half-size develop, the full demosaic, the row conversions and the stretches.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "engine/memory.h"
#include "rawdec/develop.h"
#include "rawdec/finish_pixel.h"
#include "rawdec/levels.h"
#include "rawdec/samples_label.h"

namespace tervix::rawdec {

inline constexpr std::string_view kRawDevelopLabel = "RAW develop";
inline constexpr std::string_view kRawStretchedLabel = "RAW stretched image";

inline constexpr RawdecReason kThreeColorNotRead = "a three-color coding not read here";
inline constexpr RawdecReason kSrawOutsideImage = "an image area outside the sRAW's image";

// ---------------------------------------------------------------------------------------------
// Result
// ---------------------------------------------------------------------------------------------

// Three u16 per pixel (R, G, B), row-major, after orientation, half size and the aspect stretch.
struct DevelopedRaw {
    engine::OwnedArray<std::uint16_t> samples;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    float highlight_gain = 1.0f;
    double prepare_seconds = 0.0;  // from the caller's start to the open memory scope
    double unpack_seconds = 0.0;   // reading the samples
    double develop_seconds = 0.0;  // from the end of reading to the end
};

using DevelopClock = std::chrono::steady_clock;

// The develop of a prepared frame of `file` with the given options (highlight mode, half size,
// keep white); `started` is the instant the caller began (parsing included).
std::expected<DevelopedRaw, RawdecError> develop_raw(std::span<const std::uint8_t> file,
                                                     const PreparedRaw& prepared,
                                                     const RawDevelopOptions& options,
                                                     CancelFlag cancel,
                                                     DevelopClock::time_point started);

// ---------------------------------------------------------------------------------------------
// Mosaic steps
// ---------------------------------------------------------------------------------------------

// Subtracts the black table row by row (a pattern row of zeros leaves its mosaic row alone) and
// returns the largest sample left; none for an empty mosaic.
std::optional<std::uint16_t> subtract_black_and_maximum(std::span<std::uint16_t> mosaic,
                                                        const PreparedRaw& prepared);
// The largest sample of the even rows-and-columns area; none when it is empty.
std::optional<std::uint16_t> even_area_maximum(std::span<const std::uint16_t> mosaic,
                                               std::uint64_t width, std::uint64_t height);
// Fills dead (zero) samples of RW2 frames and of headerless frames that ask for it from their
// same-colour neighbours two samples away, in row-major order; other frames are untouched.
void repair_zero_pixels(std::span<std::uint16_t> mosaic, const PreparedRaw& prepared);
// The developed window's mosaic cut from a frame of the given stored width (one task per row);
// damaged data when the window leaves the frame.
std::expected<engine::OwnedArray<std::uint16_t>, RawdecError> cut_window(
    std::span<const std::uint16_t> full, std::uint64_t width, const PreparedRaw& prepared);
// Black measured on the sensor's masked border of a full stored-frame mosaic, one value per
// position of the 2 x 2 cell at the window origin: the stated masked rectangles of Hasselblad
// streams (damaged "empty masked areas" when a position gets no sample), else masked columns
// (left border, right border or the darkest columns outside the window; not here "no masked border
// to measure black on" with fewer than 4). Rounded means, truncated for CRW and headerless frames.
std::expected<std::array<std::uint32_t, 4>, RawdecError> measure_masked_black(
    std::span<const std::uint16_t> full, std::uint64_t width, const PreparedRaw& prepared);
struct MaskedBlackMosaic {
    engine::OwnedArray<std::uint16_t> mosaic;  // the developed window
    std::array<std::uint32_t, 4> black{};      // the measured 2 x 2 black cell
};
// The whole stored frame unpacked, its black measured on the masked border, the window cut out.
std::expected<MaskedBlackMosaic, RawdecError> unpack_masked_black_mosaic(
    std::span<const std::uint8_t> file, const PreparedRaw& prepared, CancelFlag cancel);
// The window of a Phase One file with its back's calibration applied: the samples of the whole
// stored frame unpacked, calibrated and cut, each row calibrated as it is decoded.
std::expected<engine::OwnedArray<std::uint16_t>, RawdecError> unpack_calibrated_mosaic(
    std::span<const std::uint8_t> file, const PreparedRaw& prepared,
    const coding::PhaseOneCoded& coded, CancelFlag cancel);
// Multiplies every sample by the scale of its colour (Bayer greens of a blue row use index 3),
// clamped to 0..65535.
void scale_mosaic(std::span<std::uint16_t> mosaic, const PreparedRaw& prepared,
                  const DevelopLevels& levels);
// The same scale of `mosaic` into `out` (as many samples), leaving `mosaic` as it is.
void scale_mosaic_into(std::span<const std::uint16_t> mosaic, std::span<std::uint16_t> out,
                       const PreparedRaw& prepared, const DevelopLevels& levels);

// An oriented three-channel picture under "RAW samples".
struct DevelopedImage {
    engine::OwnedArray<std::uint16_t> samples;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};

// A zero-filled output for a stage of w x h pixels, its size exchanged when flip transposes.
std::expected<DevelopedImage, RawdecError> oriented_output(const PreparedRaw& prepared,
                                                           std::uint64_t w, std::uint64_t h);

// The finishing of a stage of w x h pixels into `output`: the frame's matrix and flip, the levels'
// highlight mode and clip level, and the planned output-stage gains.
FinishContext finish_context(const PreparedRaw& prepared, const DevelopLevels& levels,
                             std::span<const PreparedCorrection> gains, std::uint64_t w,
                             std::uint64_t h, std::span<std::uint16_t> output);

// One output pixel per 2 x 2 block of the scaled mosaic (Bayer: floor halves; X-Trans: ceil
// halves, all-green blocks borrowing red and blue from their neighbours), finished like a
// demosaiced pixel.
std::expected<DevelopedImage, RawdecError> develop_half_size(std::span<const std::uint16_t> mosaic,
                                                             const PreparedRaw& prepared,
                                                             const DevelopLevels& levels);
// The full-size demosaic of the scaled mosaic (AHD for Bayer, the 6 x 6 demosaic for X-Trans),
// every pixel finished into the oriented output. SuperCCD frames are refused.
std::expected<DevelopedImage, RawdecError> demosaic_frame(std::span<const std::uint16_t> mosaic,
                                                          const PreparedRaw& prepared,
                                                          const DevelopLevels& levels,
                                                          CancelFlag cancel);

// ---------------------------------------------------------------------------------------------
// Pixel aspect
// ---------------------------------------------------------------------------------------------

// (1, 2) pixels: every row doubled, or every column when the develop transposed.
std::expected<DevelopedImage, RawdecError> stretch_aspect_double(DevelopedImage image,
                                                                 bool transposed);
// (1.5345911949685536, 1) pixels: columns (rows when transposed) stretched by 244/159.
std::expected<DevelopedImage, RawdecError> stretch_aspect_wide(DevelopedImage image,
                                                               bool transposed);

// ---------------------------------------------------------------------------------------------
// Front-end helpers
// ---------------------------------------------------------------------------------------------

// Each output pixel the rounded mean of a 2 x 2 block of a three-channel picture (an odd last
// row or column dropped), for a half size the develop itself refused.
std::vector<std::uint16_t> average_half_size(std::span<const std::uint16_t> samples,
                                             std::uint64_t width, std::uint64_t height);

}  // namespace tervix::rawdec
