// Capture sharpening: a luminance-only, noise-gated unsharp mask that restores the fine detail
// demosaicing and lens softness take from a freshly developed photograph. The detail is the
// display-encoded luma minus its self-guided smoothing (guided_smooth_sigma); it is shaped by
// d^3 / (d^2 + g^2), which passes detail well above the noise gate g and hardly touches detail
// below it, and applied as one gain on R, G and B held to [0.5, 2] (hue and alpha unchanged;
// pixels with luma at most 1e-6 never change). The gate is twice the tenth percentile of the
// RMS detail of the frame's whole 16 x 16 blocks, at least 1/510.
//
// A row source may also make the luma of its rows itself (RowReader's luma form, from the
// values its rows would hold, through perceptual_luma_planes): the gate then reads no rows.
//
// Two forms give the same floats: the whole-image form (capture_sharpen_image) for decoded
// pictures, and the banded form for developed rows streaming to an encoder, which never holds
// the frame: it measures the gate band by band (capture_sharpen_gate_banded), then serves row
// requests (capture_sharpen_banded) from 64-row bands read from an inner row source (a band's
// rows and the halo rows below it that its smoothing reads; a filling source writes them into one
// buffer the state reuses), keeping up to 256 sharpened rows behind the current band so lagging or
// overlapping requests are served without recomputation. What it holds is bounded by bands: the
// gate and the row calls each smooth their own bands, and nothing of the frame's size outlives a
// call. Both forms run the strip smoothing
// (engine/strip_smooth.h), making luma rows as it reads them; the banded form resumes it
// band by band (a StripCursor carries its rings and column running sums in the state), so each row
// is smoothed once and sharpened as its smoothing comes out. The whole-image form smooths to
// measure the blocks while keeping the smoothing in a plane reserved from the memory budget, then
// sharpens the rows from it; when the budget has no room for that plane it runs the smoothing again
// instead and sharpens each row as its smoothing comes out.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/buffers.h"
#include "engine/errors.h"
#include "engine/row_source.h"
#include "engine/strip_smooth.h"

namespace tervix::engine {

// ---- constants ----

inline constexpr std::uint64_t kSharpenBandRows = 64;
inline constexpr std::uint64_t kSharpenBlockSide = 16;
// Sharpened rows kept behind the band being computed.
inline constexpr std::uint64_t kSharpenKeptRows = 256;
// The noise gate's floor (also the gate of frames without a whole block).
inline constexpr float kSharpenGateFloor = 1.0f / 510.0f;
inline constexpr float kSharpenMinLuma = 1e-6f;
inline constexpr float kSharpenMinGain = 0.5f;
inline constexpr float kSharpenMaxGain = 2.0f;
// The standard deviation of the smoothing behind full-size develops and decodes.
inline constexpr float kCaptureSharpenSigma = 0.8f;

// ---- records ----

// Frame rows [first, end) at the frame's width, or the inner source's error. A source with the
// fill form writes each band's fetch into one buffer the state keeps and reuses.
using SharpenRowSource = RowReader;

// What row calls change: the carried smoothing, the window of sharpened rows and the band
// cursor, guarded by `lock` for a whole row call (the inner source runs under it and must not
// call back into the same state).
struct SharpenCursor {
    std::mutex lock;
    StripCursor carried;               // the smoothing of the frame's luma, resumed band by band
    OwnedArray<float> kept;            // sharpened RGBA rows, frame row r at row r mod its rows
    std::uint64_t kept_values = 0;     // floats of `kept` in use
    std::uint64_t next_band = 0;       // the next band to compute
    std::uint64_t first_kept_row = 0;  // frame row of the first kept row
    // The rows a filling source writes each band's fetch into: the largest haloed band, made on
    // the first fetch and reused by every band of the gate and the row calls.
    RgbaImage fetch_rows;
};

struct CaptureSharpenState {
    std::uint32_t mode = 0;  // 0: rows pass unchanged; 1: sharpened with `gate`
    float gate = 0.0f;       // the noise gate (mode 1), never below kSharpenGateFloor
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t halo = 0;  // rows fetched above and below a band: 2 floor(sigma sqrt 3) + 4
    float amount = 0.0f;
    float sigma = 0.0f;
    std::unique_ptr<SharpenCursor> cursor = std::make_unique<SharpenCursor>();
};

// Where a band's rows go as their smoothing comes out, on pool threads: row(context, frame row y,
// c0, c1, the fetched RGBA row, its luma row, its smoothing row) for the columns [c0, c1), every
// row pointer indexed from column 0 (in the gate, which fetches only the rows its smoothing reads,
// the RGBA row of a row fetched with an earlier band is null). The columns of a row come in pieces
// starting at multiples of 16, each piece of a column after the rows above it.
struct SharpenBandRows {
    void* context = nullptr;
    void (*row)(void* context, std::uint64_t y, std::uint64_t c0, std::uint64_t c1,
                const float* rgba, const float* luma, const float* smooth) = nullptr;
};

// Pixels whose luma and smoothing the gate keeps as its measuring pass gives them, so that their
// sharpened values come without smoothing the frame again (sharpen_probe): frame pixel indices
// (y x width + x) in order, a pixel possibly listed twice in a row. The gate sizes `luma` and
// `smooth` to a value for each listed pixel and sets `measured` when its pass gave all of them
// (never for a frame it does not read: mode 0, or no whole 16 x 16 block).
struct SharpenProbe {
    std::vector<std::uint64_t> pixels;
    std::vector<float> luma;
    std::vector<float> smooth;
    bool measured = false;
};

// ---- banded form ----

// Measures the frame band by band. Mode 0 (nothing read) unless width and height are at least 3
// and amount and sigma above 0; a frame under 16 pixels on a side gets the floor gate without a
// read. Reserves its working bytes under "capture sharpening gate"; the state it returns holds
// nothing of the frame's size. Row source errors come back unchanged, memory refusals as Memory,
// refusals of the band evaluation as Banded "capture sharpening: ...". With a probe, the luma and
// smoothing of its pixels are kept on the way.
std::expected<CaptureSharpenState, EngineError> capture_sharpen_gate_banded(
    float amount, float sigma, std::uint64_t width, std::uint64_t height,
    const SharpenRowSource& rows, SharpenProbe* probe = nullptr);

// The perceptual luma of `count` pixels given as three planes, into `luma`: the values the banded
// form makes of the same pixels' RGBA (for row sources that make the gate's luma themselves).
void perceptual_luma_planes(const float* r, const float* g, const float* b, float* luma,
                            std::uint64_t count);

// A measured probe's pixels as the row calls sharpen them: `rgba` holds their unsharpened RGBA
// (four floats a listed pixel, in the probe's order) and is sharpened in place with the state's
// gate and the kept luma and smoothing, bit for bit as in the rows. Mode 0 leaves it unchanged.
void sharpen_probe(const CaptureSharpenState& state, const SharpenProbe& probe,
                   std::span<float> rgba);

// Frame rows [first_row, end_row) sharpened (first_row <= end_row <= height): served from the
// kept rows and from bands computed in order; a request that starts before the kept rows
// restarts from band 0. Mode 0 returns the inner rows unchanged. Reserves its working bytes and
// its output under "capture sharpening rows". Calls on one state are serialised.
std::expected<RgbaImage, EngineError> capture_sharpen_banded(const CaptureSharpenState& state,
                                                             std::uint64_t first_row,
                                                             std::uint64_t end_row,
                                                             const SharpenRowSource& rows);

// Bytes one sharpening call holds besides its output rows: 128 per pixel of a haloed band, 16 per
// pixel of the 320-row window, 32 per column and 4096; 0 for a disabled mode-0 state. TooLarge
// "{} by {}, {} channels" or "working buffers" on overflow.
std::expected<std::uint64_t, MemoryError> capture_sharpen_working_bytes(
    const CaptureSharpenState& state);

// Band k's rows [64k, min(64k + 64, height)) and the halo rows below it the smoothing reads,
// fetched in one call from the first of them the carried smoothing has not read yet (into the
// state's band buffer, under the state's lock, when the source fills), their luma smoothed by
// resuming the carried strip smoothing (band 0 starts it), and the band's rows handed to `sink`.
// The carried smoothing must have given every row above the band (else Banded "capture
// sharpening: a running sum ...", the smoothing unchanged); row source errors come back unchanged.
std::expected<void, EngineError> capture_sharpen_band(const CaptureSharpenState& state,
                                                      std::uint64_t band, StripCursor& carried,
                                                      const SharpenRowSource& rows,
                                                      const SharpenBandRows& sink);

// ---- whole-image form ----

// Sharpens the image in place with the same measurement and per-pixel step as the banded form
// (whose rows equal it bit for bit). Nothing when a side is below 3 or amount or sigma is not
// above 0. Fits the RAW front end's capture_sharpen entry (io/raw_front_end.h).
void capture_sharpen_image(RgbaImage& image, float amount, float sigma);

// ---- shared steps ----

// Perceptual luma of every pixel: the sRGB encoding of max(0.2126 R + 0.7152 G + 0.0722 B, 0)
// (NaN 0), into `luma` (one value per pixel of `rgba`).
void perceptual_luma_plane(std::span<const float> rgba, std::span<float> luma);
// The RMS of luma - smooth over the 16 x 16 block whose top-left pixel is (x0, y0) of planes of
// `stride` values per row.
float sharpen_block_rms(const float* luma, const float* smooth, std::uint64_t stride,
                        std::uint64_t x0, std::uint64_t y0);
// The gate of the block values: twice the element of rank floor(n / 10) in the total order of
// floats, at least the floor (a NaN gives the floor). The list is reordered.
float sharpen_gate_of_blocks(std::span<float> blocks);
// The per-pixel step over RGBA pixels with their luma and smoothing (one value per pixel).
void sharpen_pixels(std::span<float> rgba, std::span<const float> luma,
                    std::span<const float> smooth, float amount, float gate);

}  // namespace tervix::engine
