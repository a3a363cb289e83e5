/*
 * Forwards RAW develops, size queries and memory estimates through one atomic pointer to a table
 * of functions, so a single store redirects them together. Two constant tables live here: one
 * built on the raw:: functions and installed from the start, and one whose file calls all refuse.
 * Results and refusals pass through unchanged, except that the built-in table's size calls first
 * narrow 64-bit sides to an ImageSize. Switching tables does not wait for running calls, so a call
 * already under way finishes with the function it loaded.
 */
#include "io/raw_front_end.h"

#include <atomic>
#include <limits>

#include "engine/capture_sharpen.h"
#include "io/image_work.h"
#include "raw/raw_front.h"

namespace tervix::io {

namespace {

raw::RawError not_a_tiff() {
    return raw::RawError::not_supported(kRawNotATiff);
}

RawDevelopResult refuse_develop(std::span<const std::uint8_t>, const RawDevelopOptions&,
                                rawdec::CancelFlag) {
    return std::unexpected(not_a_tiff());
}
std::expected<std::uint64_t, raw::RawError> refuse_bytes(std::span<const std::uint8_t>,
                                                         const RawDevelopOptions&) {
    return std::unexpected(not_a_tiff());
}
std::expected<ImageSize, raw::RawError> refuse_size(std::span<const std::uint8_t>) {
    return std::unexpected(not_a_tiff());
}
std::expected<std::uint64_t, raw::RawError> refuse_scratch(std::span<const std::uint8_t>) {
    return std::unexpected(not_a_tiff());
}

// refuse_size fills both size slots because they share one signature. The two sharpening slots are
// null, which capture_sharpen_image takes as nothing to do.
constexpr RawFrontEnd kRefusingFrontEnd{refuse_develop, refuse_bytes, refuse_size, refuse_size,
                                        refuse_scratch, nullptr,      nullptr};

// The RAW code's own front end, with the engine's whole-image capture sharpening.
std::expected<ImageSize, raw::RawError> image_size(
    std::expected<raw::FrameSize, raw::RawError> size) {
    if (!size) return std::unexpected(std::move(size.error()));
    constexpr std::uint64_t kMaxSide = std::numeric_limits<std::uint32_t>::max();
    // A side of 4294967295 still fits in 32 bits, but 4294967296 would turn into 0 in the casts
    // below, so it is refused before they run.
    if (size->first > kMaxSide || size->second > kMaxSide) {
        return std::unexpected(raw::RawError::from_memory(
            engine::MemoryError::too_large(engine::kWorkingBuffersLabel)));
    }
    return ImageSize{static_cast<std::uint32_t>(size->first),
                     static_cast<std::uint32_t>(size->second)};
}
RawDevelopResult develop(std::span<const std::uint8_t> bytes, const RawDevelopOptions& options,
                         rawdec::CancelFlag stop) {
    return raw::develop_raw_file(bytes, options, stop);
}
std::expected<ImageSize, raw::RawError> develop_size(std::span<const std::uint8_t> bytes) {
    return image_size(raw::raw_develop_size(bytes));
}
std::expected<ImageSize, raw::RawError> frame_size(std::span<const std::uint8_t> bytes) {
    return image_size(raw::raw_frame_size(bytes));
}
std::expected<std::uint64_t, raw::RawError> scratch_bytes(std::span<const std::uint8_t> bytes) {
    return raw::raw_demosaic_scratch_bytes(bytes);
}

// The entries must follow the field order of RawFrontEnd. develop_size and frame_size have the
// same type, so the compiler would accept them swapped.
constexpr RawFrontEnd kRawFrontEnd{develop,
                                   raw::raw_develop_memory_bytes,
                                   develop_size,
                                   frame_size,
                                   scratch_bytes,
                                   engine::capture_sharpen_image,
                                   engine_capture_sharpen_gate};

// Holds a valid table before any install, and set_raw_front_end replaces null with the built-in
// one, so raw_front_end can dereference it without a test.
std::atomic<const RawFrontEnd*> g_front_end{&kRawFrontEnd};

}  // namespace

void set_raw_front_end(const RawFrontEnd* front_end) {
    g_front_end.store(front_end ? front_end : &kRawFrontEnd);
}

const RawFrontEnd& refusing_raw_front_end() {
    return kRefusingFrontEnd;
}

const RawFrontEnd& raw_front_end() {
    return *g_front_end.load();
}

RawDevelopResult develop_raw_file_simple(std::span<const std::uint8_t> bytes,
                                         const RawDevelopOptions& options) {
    // The null flag means that this develop cannot be stopped by the caller.
    return raw_front_end().develop(bytes, options, nullptr);
}

RawDevelopResult develop_raw_file_cancelable(std::span<const std::uint8_t> bytes,
                                             const RawDevelopOptions& options,
                                             rawdec::CancelFlag stop) {
    return raw_front_end().develop(bytes, options, stop);
}

RawDevelopResult develop_raw_full_default(std::span<const std::uint8_t> bytes) {
    return develop_raw_file_simple(bytes, rawdec::kDefaultDevelopOptions);
}

RawDevelopResult develop_raw_half_default(std::span<const std::uint8_t> bytes) {
    return develop_raw_file_simple(bytes, rawdec::kHalfSizeDevelopOptions);
}

std::expected<std::uint64_t, raw::RawError> raw_develop_memory_bytes(
    std::span<const std::uint8_t> bytes, const RawDevelopOptions& options) {
    return raw_front_end().develop_memory_bytes(bytes, options);
}

std::expected<ImageSize, raw::RawError> raw_develop_size(std::span<const std::uint8_t> bytes) {
    return raw_front_end().develop_size(bytes);
}

std::expected<ImageSize, raw::RawError> raw_frame_size(std::span<const std::uint8_t> bytes) {
    return raw_front_end().frame_size(bytes);
}

std::expected<std::uint64_t, raw::RawError> raw_demosaic_scratch_bytes(
    std::span<const std::uint8_t> bytes) {
    return raw_front_end().demosaic_scratch_bytes(bytes);
}

// Asks the RAW code directly, so the answer does not depend on the installed table.
bool is_vc5_dng(std::span<const std::uint8_t> bytes) {
    return raw::is_vc5_dng(bytes);
}

void capture_sharpen_image(engine::RgbaImage& image, float amount, float radius) {
    // Copied once, so that the null test and the call use the same function even if another table
    // is installed in between.
    const auto sharpen = raw_front_end().capture_sharpen;
    // The negated comparisons also catch a NaN amount or radius, which a plain <= 0 test would let
    // through.
    if (!sharpen || image.width < 3 || image.height < 3 || !(amount > 0.0f) || !(radius > 0.0f))
        return;
    sharpen(image, amount, radius);
}

}  // namespace tervix::io
