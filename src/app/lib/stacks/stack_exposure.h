// Exposure factors of an "hdr" stack merge: one factor per member relative to the first member,
// from the photographs' EXIF exposure (time x ISO / f-number^2) when every frame has a usable one,
// otherwise from luminance samples of every frame compared by the engine's estimate. Factors from
// EXIF are trusted for every frame; factors from the estimate exist only for the frames it could
// compare, and the merge leaves the others out (the list is "strict").
//
// Everything here runs on the merge's thread except the per-member workers, which run on the
// parallel pool under the merge's lent memory share; their results are handled in member order.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/buffers.h"
#include "engine/memory.h"

namespace tervix::io {
struct ExportMetadata;
}

namespace tervix::app {

// One frame decoded (at preview or full size); the decoder's text on failure.
using FrameDecode =
    std::function<std::expected<engine::RgbaImage, std::string>(const std::filesystem::path&)>;
// Receives the estimate's notices and the merge's left-out notice.
using StackNotice = std::function<void(std::string_view)>;
// Asked between batches: nothing to go on, a text to stop with it.
using StackCancelCheck = std::function<std::expected<void, std::string>()>;

inline constexpr std::string_view kExposureMetadataLabel = "stack exposure metadata";
inline constexpr std::string_view kExposureSamplesLabel = "HDR exposure samples and decode batch";
inline constexpr std::string_view kExposureEstimateCanceledText = "HDR exposure estimate canceled";

// ---- batches on the pool ----

// Runs work(i) for every i in [0, count) on the parallel pool, each call under `share` (the
// share's budget, a fixed limit of its bytes, offset 0, its scope pushed; the worker's own
// context restored afterwards, also when the work throws). Results come back in index order. A
// memory refusal thrown by the work becomes that index's error text.
void run_member_batch(std::uint64_t count, const engine::MemoryShare& share,
                      const std::function<void(std::uint64_t)>& work);

// ---- factors from EXIF ----

// time x ISO / f-number^2 of the photograph's EXIF, only when all three are present, time and
// f-number above 0 (a zero denominator reads as 0), ISO not 0 and the value positive and finite.
std::optional<double> exif_exposure_value(const io::ExportMetadata& meta);
// The member's exposure value: its size reserved first under "stack exposure metadata" (a
// refusal is the error text), the file read whole (none when it cannot be read), its EXIF block
// found and exif_exposure_value taken.
std::expected<std::optional<double>, std::string> read_frame_exposure_metadata(
    const std::filesystem::path& path);
// e(i) / e(0) as floats when the first value exists and every value is positive and finite, with
// each ratio above 2^-150 and finite as a float; none otherwise.
std::optional<std::vector<float>> metadata_exposure_factors(
    std::span<const std::optional<double>> values);

// ---- factors from samples ----

// One member's samples: the decoded frame's size and its luminance samples, or no samples when
// the decode failed for another reason than memory.
struct ExposureFrameSamples {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::optional<std::vector<float>> samples;
};
// Decodes the member and samples it on the coarse grid, dropping the pixels at once; a decode
// failure for lack of memory is the error text.
std::expected<ExposureFrameSamples, std::string> sample_exposure_frame(
    const std::filesystem::path& path, const FrameDecode& decode);
// Ascending indices of the members with samples whose size equals the reference size.
std::vector<std::size_t> collect_sampled_frame_indices(std::span<const ExposureFrameSamples> frames,
                                                       std::uint64_t width, std::uint64_t height);
// The estimate's polling callback: true (stop) when the cancel check answers a text, which is
// kept in `stored` (replacing an earlier one).
bool exposure_cancel_poll(const StackCancelCheck& cancel, std::optional<std::string>& stored);

// One optional factor per member, and whether a member without one is left out.
struct StackExposures {
    std::vector<std::optional<float>> factors;
    bool strict = false;
};

// The sampled estimate, under a reservation of `step_total` bytes ("HDR exposure samples and
// decode batch"; a refusal is its text alone), in batches of `batch` members. Strict.
std::expected<StackExposures, std::string> estimate_merge_exposures(
    std::span<const std::filesystem::path> members, std::uint64_t batch,
    const engine::MemoryShare& share, const FrameDecode& decode, const StackNotice& notice,
    const StackCancelCheck& cancel, std::uint64_t step_total);

// The factors of an hdr merge: EXIF first, in batches of `batch` members with a cancel check
// before and after each; the sampled estimate when any member lacks a usable value.
std::expected<StackExposures, std::string> find_stack_exposures(
    std::span<const std::filesystem::path> members, std::uint64_t batch,
    const engine::MemoryShare& share, const FrameDecode& decode, const StackNotice& notice,
    const StackCancelCheck& cancel, std::uint64_t step_total);

}  // namespace tervix::app
