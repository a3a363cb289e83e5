#pragma once
// The RAW front end as image decoding calls it: one table of its entry points (develops, developed
// and frame sizes, working bytes). The installed table is the RAW code's own front end (raw/
// raw_front.h) with the engine's capture sharpening, whole and banded; tests install synthetic
// develops, or the refusing table, whose every call is refused with the reason "not a TIFF" so that
// RAW files take the codec and embedded-preview roads.
//
// The records at this boundary are the RAW front end's own (raw::RawError, raw::RawDevelopOutput,
// rawdec::RawDevelopOptions): the decode maps its refusals by their kinds and reason phrases.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>

#include "engine/buffers.h"
#include "engine/errors.h"
#include "engine/row_source.h"
#include "io/tiff/tiff_probe.h"
#include "raw/raw_error.h"
#include "rawdec/develop_options.h"

namespace tervix::engine {
struct SharpenProbe;  // engine/capture_sharpen.h
}  // namespace tervix::engine

namespace tervix::io {

using RawDevelopOptions = rawdec::RawDevelopOptions;
// A develop: 16-bit RGB in display orientation, its value scale (highlight_gain) and whether it
// wants capture sharpening (mosaic: the frame was demosaiced).
using RawDevelop = raw::RawDevelopOutput;
using RawDevelopResult = std::expected<RawDevelop, raw::RawError>;

// The reason phrase of the built-in refusal, which the decode reads as "not RAW data after all".
inline constexpr std::string_view kRawNotATiff = "not a TIFF";

// Rows [first, end) of a developed frame, unsharpened: what banded capture sharpening reads (made
// new, or developed into the sharpening's band buffer).
using DevelopedRowReader = engine::RowReader;

// The capture sharpening of one developed frame, measured once by the gate and then applied to any
// run of rows, reading the rows it needs (with its own margins) through the reader. It may keep a
// window of sharpened rows behind its own lock; callers share it read-only.
class SharpenPlan {
public:
    virtual ~SharpenPlan() = default;
    // The working bytes one sharpen_rows call needs on top of its result.
    virtual std::expected<std::uint64_t, engine::MemoryError> working_bytes() const = 0;
    // Rows [first, end) sharpened, width x (end - first).
    virtual std::expected<engine::RgbaImage, engine::EngineError> sharpen_rows(
        std::uint64_t first, std::uint64_t end, const DevelopedRowReader& rows) const = 0;
    // The pixels of a probe the gate measured, sharpened as sharpen_rows gives them: `rgba` holds
    // their unsharpened RGBA (four floats a listed pixel, in the probe's order), changed in place.
    virtual void sharpen_probe(const engine::SharpenProbe& probe, std::span<float> rgba) const = 0;
};
// The banded gate: (amount, radius in pixels, width, height, reader, probe) -> a plan, or null
// when it sharpens nothing (a side below 3, an amount or radius not above 0). A probe (or null)
// gets the luma and smoothing of its pixels on the gate's own pass (engine/capture_sharpen.h).
using SharpenGate = std::expected<std::shared_ptr<const SharpenPlan>, engine::EngineError> (*)(
    float amount, float radius, std::uint64_t width, std::uint64_t height,
    const DevelopedRowReader& rows, engine::SharpenProbe* probe);

// The front end's entry points. develop honours the stop flag when it is not null (a stopped
// develop returns whatever the front end returns for a stop). capture_sharpen is the engine's
// whole-image capture sharpening (amount, radius in pixels) applied to develops that want it,
// installed with the front end; null leaves develops unsharpened. capture_sharpen_gate is its
// banded form for the RAW row sources; without it a develop that wants sharpening gets no row
// source while the whole-image form is installed (the file is then decoded whole).
struct RawFrontEnd {
    RawDevelopResult (*develop)(std::span<const std::uint8_t> bytes,
                                const RawDevelopOptions& options, rawdec::CancelFlag stop);
    std::expected<std::uint64_t, raw::RawError> (*develop_memory_bytes)(
        std::span<const std::uint8_t> bytes, const RawDevelopOptions& options);
    std::expected<ImageSize, raw::RawError> (*develop_size)(std::span<const std::uint8_t> bytes);
    std::expected<ImageSize, raw::RawError> (*frame_size)(std::span<const std::uint8_t> bytes);
    std::expected<std::uint64_t, raw::RawError> (*demosaic_scratch_bytes)(
        std::span<const std::uint8_t> bytes);
    void (*capture_sharpen)(engine::RgbaImage& image, float amount, float radius) = nullptr;
    SharpenGate capture_sharpen_gate = nullptr;
};

// Installs a table (it must outlive its use); null puts the RAW code's front end back.
void set_raw_front_end(const RawFrontEnd* front_end);
// The table that refuses every file with "not a TIFF".
const RawFrontEnd& refusing_raw_front_end();
// The installed table.
const RawFrontEnd& raw_front_end();

// --- The calls, over the installed table -------------------------------------------------------

RawDevelopResult develop_raw_file_simple(std::span<const std::uint8_t> bytes,
                                         const RawDevelopOptions& options);
// The same develop, giving up when *stop becomes non-zero (written with an atomic store).
RawDevelopResult develop_raw_file_cancelable(std::span<const std::uint8_t> bytes,
                                             const RawDevelopOptions& options,
                                             rawdec::CancelFlag stop);
// The default options (highlight clip, demosaic -1, as-shot white balance, camera matrix), at
// full or at half size.
RawDevelopResult develop_raw_full_default(std::span<const std::uint8_t> bytes);
RawDevelopResult develop_raw_half_default(std::span<const std::uint8_t> bytes);
std::expected<std::uint64_t, raw::RawError> raw_develop_memory_bytes(
    std::span<const std::uint8_t> bytes, const RawDevelopOptions& options);
// The developed size with the default options; a refusal when the front end cannot develop it.
std::expected<ImageSize, raw::RawError> raw_develop_size(std::span<const std::uint8_t> bytes);
std::expected<ImageSize, raw::RawError> raw_frame_size(std::span<const std::uint8_t> bytes);
std::expected<std::uint64_t, raw::RawError> raw_demosaic_scratch_bytes(
    std::span<const std::uint8_t> bytes);

// True when IFD0 of the TIFF-structured bytes carries Compression 9 (a VC-5 DNG).
bool is_vc5_dng(std::span<const std::uint8_t> bytes);
// The installed capture sharpening on the whole image; nothing without one, when a side is below 3
// or when the amount or the radius is not above 0.
void capture_sharpen_image(engine::RgbaImage& image, float amount, float radius);

}  // namespace tervix::io
