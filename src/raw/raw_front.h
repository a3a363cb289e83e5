#pragma once
// The RAW front end: the one door through which image input and output reach a camera RAW file
// held in memory. Every entry point decodes from the bytes (the front end keeps no state) and runs
// the decoders and the develop under a guard: a memory refusal raised inside becomes
// RawError::Memory, anything else raised inside becomes "damaged RAW data: the develop stopped on
// data it could not read". VC-5 DNGs (Compression 9) report their refusals as "GoPro GPR: {}"
// and their damage as every file's.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "raw/raw_error.h"
#include "rawdec/develop_raw.h"
#include "rawdec/frame.h"

namespace tervix::raw {

inline constexpr std::string_view kDevelopStopped = "the develop stopped on data it could not read";

using FrameSize = std::pair<std::uint64_t, std::uint64_t>;  // width, height

// ---------------------------------------------------------------------------------------------
// Preparation and develop
// ---------------------------------------------------------------------------------------------

// The options handed to the develop: highlights 2 stays 2 and anything else becomes 0, demosaic
// -1, the camera matrix always; half size, keep-white and camera white balance as given.
RawDevelopOptions develop_settings(const RawDevelopOptions& caller);

// The file decoded and checked with the develop settings; when half size is refused the file is
// prepared at full size instead (half_size_fallback set). Both failing: the half-size error.
std::expected<rawdec::PreparedRaw, RawError> prepare_raw_file(std::span<const std::uint8_t> bytes,
                                                              const RawDevelopOptions& options);

// Prepare, then decode and develop again from the bytes; a half-size fallback is averaged 2 x 2
// here. A set cancel flag gives "RAW develop canceled" before the bytes are read. The develop's
// durations (prepare, unpack, develop seconds) go to `durations` when given.
std::expected<RawDevelopOutput, RawError> develop_raw_file(
    std::span<const std::uint8_t> bytes, const RawDevelopOptions& options,
    rawdec::CancelFlag cancel = nullptr, std::array<double, 3>* durations = nullptr);
// A develop's result with its samples where the develop left them (no copy): `samples` views
// `developed` (the develop's own storage, charged like it) or `averaged` (a half-size fallback's
// 2 x 2 average). Move-only; the view stays valid across moves.
struct RawDevelopView {
    engine::OwnedArray<std::uint16_t> developed;
    std::vector<std::uint16_t> averaged;
    std::span<const std::uint16_t> samples;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    float highlight_gain = 1.0f;
    bool mosaic = false;
};
// develop_raw_file without the copy into a RawDevelopOutput.
std::expected<RawDevelopView, RawError> develop_raw_file_view(
    std::span<const std::uint8_t> bytes, const RawDevelopOptions& options,
    rawdec::CancelFlag cancel = nullptr, std::array<double, 3>* durations = nullptr);
// The view as a RawDevelopOutput: the develop's storage moved (an averaged fallback copied into a
// new array; its refusal is thrown as MemoryError).
RawDevelopOutput output_of(RawDevelopView view);
std::expected<RawDevelopOutput, RawError> develop_raw_file_simple(
    std::span<const std::uint8_t> bytes, const RawDevelopOptions& options);
std::expected<RawDevelopOutput, RawError> develop_raw_file_cancelable(
    std::span<const std::uint8_t> bytes, const RawDevelopOptions& options,
    rawdec::CancelFlag cancel);
std::expected<RawDevelopOutput, RawError> develop_raw_full_default(
    std::span<const std::uint8_t> bytes);
std::expected<RawDevelopOutput, RawError> develop_raw_half_default(
    std::span<const std::uint8_t> bytes);

// prepare_develop then develop_raw, timed from the call; not guarded.
std::expected<rawdec::DevelopedRaw, rawdec::RawdecError> decode_and_develop(
    std::span<const std::uint8_t> bytes, const RawDevelopOptions& settings,
    rawdec::CancelFlag cancel);

// True when the develop output of a prepared frame is a demosaiced mosaic (not a three-colour
// coding, not a three-sample LinearRaw frame).
bool develops_mosaic(const rawdec::PreparedRaw& prepared);

// ---------------------------------------------------------------------------------------------
// Probes
// ---------------------------------------------------------------------------------------------

// The stored frame's size (a VC-5 DNG answers from its first directory without decoding).
std::expected<FrameSize, RawError> raw_frame_size(std::span<const std::uint8_t> bytes);
// The developed size at full size with the default options.
std::expected<FrameSize, RawError> raw_develop_size(std::span<const std::uint8_t> bytes);
// The working bytes of the develop with these options (a half-size fallback adds its output).
std::expected<std::uint64_t, RawError> raw_develop_memory_bytes(std::span<const std::uint8_t> bytes,
                                                                const RawDevelopOptions& options);
// The demosaic scratch bytes; 0 when the file cannot be prepared.
std::uint64_t raw_demosaic_scratch_bytes(std::span<const std::uint8_t> bytes);

// From the TIFF header and the first directory only: Compression 9 in its first entry of tag 259.
bool is_vc5_dng(std::span<const std::uint8_t> bytes);
// ImageWidth and ImageLength of a VC-5 DNG's first directory.
std::optional<FrameSize> gpr_frame_size(std::span<const std::uint8_t> bytes);

}  // namespace tervix::raw
