/*
 * Finds one brightness factor per member of a stack. find_stack_exposures first reads EXIF from
 * all members and uses it only if each gives a usable value; otherwise estimate_merge_exposures
 * decodes the frames and estimates from brightness samples. Both go through in_member_batches,
 * which runs chunks in parallel by way of run_member_batch, keeps results in member order and
 * checks for cancellation between chunks. A refused memory reservation or a cancellation ends the
 * job with an error text, while an unreadable frame merely yields no value.
 */
#include "app/lib/stacks/stack_exposure.h"

#include <cmath>
#include <fstream>
#include <limits>
#include <system_error>
#include <utility>

#include "engine/parallel.h"
#include "engine/stack_align.h"
#include "io/metadata/exif.h"

namespace tervix::app {

namespace fs = std::filesystem;

// Each call of `work` runs under the given memory share, entered and restored around it. Calls may
// run at the same time, so `work` should write only to its own index.
void run_member_batch(std::uint64_t count, const engine::MemoryShare& share,
                      const std::function<void(std::uint64_t)>& work) {
    engine::parallel_for_each_row(count, [&](std::uint64_t i) {
        engine::MemoryContextGuard guard = engine::enter_memory_share(share);
        work(i);
        engine::restore_memory_context(std::move(guard));
    });
}

// ---- factors from EXIF ----

namespace {

// A zero denominator gives 0, which exif_exposure_value then rejects together with real zeros.
double rational_value(std::int64_t num, std::int64_t den) {
    if (den == 0) return 0.0;
    return static_cast<double>(num) / static_cast<double>(den);
}

// The whole file, or none when it cannot be read.
std::optional<std::vector<std::uint8_t>> read_sized_file(const fs::path& path, std::uint64_t size) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    // A file shorter than expected sets the end and fail flags but not the bad flag, so the bytes
    // that were read are still returned, trimmed to their count.
    if (in.bad()) return std::nullopt;
    return bytes;
}

// 2^-150: the smallest ratio a frame may have to the first before its factor means nothing.
constexpr double kSmallestExposureRatio = 7.006492321624085e-46;

}  // namespace

std::optional<double> exif_exposure_value(const io::ExportMetadata& meta) {
    if (!meta.exposure_time || !meta.f_number || !meta.iso) return std::nullopt;
    const double time = rational_value(meta.exposure_time->num, meta.exposure_time->den);
    const double f_number = rational_value(meta.f_number->num, meta.f_number->den);
    // Written as !(x > 0) so that NaN would be refused as well.
    if (!(time > 0.0) || !(f_number > 0.0) || *meta.iso == 0) return std::nullopt;
    // Exposure time times ISO over the squared f-number: 1/100 s at ISO 200 and f/2 gives 0.01 *
    // 200 / 4 = 0.5.
    const double value = time * static_cast<double>(*meta.iso) / (f_number * f_number);
    if (!std::isfinite(value) || !(value > 0.0)) return std::nullopt;
    return value;
}

std::expected<std::optional<double>, std::string> read_frame_exposure_metadata(
    const fs::path& path) {
    std::error_code ec;
    const std::uintmax_t found = fs::file_size(path, ec);
    // A size that cannot be found becomes 0 and is not an error here.
    const std::uint64_t size = ec ? 0 : static_cast<std::uint64_t>(found);
    // The reservation lives until the function returns and so covers the buffer while EXIF is
    // parsed. Its refusal is the only error returned from here.
    auto reserved = engine::reserve_memory_scoped(size, kExposureMetadataLabel);
    if (!reserved) return std::unexpected(reserved.error().message());
    const auto bytes = read_sized_file(path, size);
    if (!bytes) return std::optional<double>{};
    return exif_exposure_value(io::read_embedded_exif(*bytes));
}

// Values 0.5, 1 and 2 give the factors 1, 2 and 4, relative to the first frame. One unusable value
// discards the whole list, so a stack never mixes measured and missing factors.
std::optional<std::vector<float>> metadata_exposure_factors(
    std::span<const std::optional<double>> values) {
    if (values.empty() || !values.front()) return std::nullopt;
    const double first = *values.front();
    std::vector<float> factors;
    factors.reserve(values.size());
    for (const std::optional<double>& value : values) {
        // The first frame passes this test too, before its own division, so a first value of zero
        // is refused and never divides.
        if (!value || !std::isfinite(*value) || !(*value > 0.0)) return std::nullopt;
        const double ratio = *value / first;
        // A ratio of 2^-150 or less would round to zero as a float, so such a list is given up.
        if (!(ratio > kSmallestExposureRatio)) return std::nullopt;
        const auto factor = static_cast<float>(ratio);
        // The opposite end: a ratio such as 1e40 is finite as a double but beyond the float range.
        if (std::isinf(factor)) return std::nullopt;
        factors.push_back(factor);
    }
    return factors;
}

// ---- factors from samples ----

std::expected<ExposureFrameSamples, std::string> sample_exposure_frame(const fs::path& path,
                                                                       const FrameDecode& decode) {
    auto frame = decode(path);
    if (!frame) {
        // Running out of memory must stop the job, so that error is passed on. After another
        // decoding error the frame just has no samples and ends up without a factor.
        if (engine::is_out_of_memory_text(frame.error())) {
            return std::unexpected(std::move(frame.error()));
        }
        return ExposureFrameSamples{};
    }
    ExposureFrameSamples sampled;
    sampled.width = frame->width;
    sampled.height = frame->height;
    sampled.samples = engine::stack_luma_samples(*frame);
    return sampled;
}

// Frames of a different size are left out. The indices come in ascending order, and the caller
// uses them to put the estimates back in place.
std::vector<std::size_t> collect_sampled_frame_indices(std::span<const ExposureFrameSamples> frames,
                                                       std::uint64_t width, std::uint64_t height) {
    std::vector<std::size_t> indices;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (frames[i].samples && frames[i].width == width && frames[i].height == height) {
            indices.push_back(i);
        }
    }
    return indices;
}

// True means stop. The estimator's poll carries only a bool, so the cancel text is put aside in
// `stored` for the caller to return.
bool exposure_cancel_poll(const StackCancelCheck& cancel, std::optional<std::string>& stored) {
    if (!cancel) return false;
    auto go = cancel();
    if (go) return false;
    stored = std::move(go.error());
    return true;
}

namespace {

std::expected<void, std::string> check_cancel(const StackCancelCheck& cancel) {
    if (!cancel) return {};
    return cancel();
}

// Runs `work` for the members in chunks of `batch`, a cancel check before and after each chunk;
// `work(i)` fills slot i of the caller's results. The first error of a chunk, in member order,
// ends the walk.
template <class T, class Work>
std::expected<std::vector<T>, std::string> in_member_batches(std::uint64_t count,
                                                             std::uint64_t batch,
                                                             const engine::MemoryShare& share,
                                                             const StackCancelCheck& cancel,
                                                             const Work& work) {
    std::vector<T> results;
    results.reserve(static_cast<std::size_t>(count));
    // A batch of 0 would never advance the loop, so it counts as 1. With 5 members and a batch of
    // 2 the chunks are 0-1, 2-3 and 4.
    const std::uint64_t step = std::max<std::uint64_t>(batch, 1);
    for (std::uint64_t start = 0; start < count; start += step) {
        if (auto go = check_cancel(cancel); !go) return std::unexpected(std::move(go.error()));
        const std::uint64_t end = std::min(count, start + step);
        // Each slot is created beforehand, so parallel calls write to separate elements and the
        // vector never grows under them.
        std::vector<std::expected<T, std::string>> chunk(static_cast<std::size_t>(end - start),
                                                         std::unexpected(std::string()));
        run_member_batch(end - start, share, [&](std::uint64_t k) {
            // The exception is caught inside the parallel call and becomes that member's error, to
            // be handled like the others below.
            try {
                chunk[static_cast<std::size_t>(k)] = work(start + k);
            } catch (const engine::MemoryError& refused) {
                chunk[static_cast<std::size_t>(k)] = std::unexpected(refused.message());
            }
        });
        // Going through the slots in order makes results[i] belong to member i, and the error
        // returned does not depend on which thread finished first.
        for (auto& result : chunk) {
            if (!result) return std::unexpected(std::move(result.error()));
            results.push_back(std::move(*result));
        }
        // Also runs after the last chunk, so a cancellation during it is not overlooked.
        if (auto go = check_cancel(cancel); !go) return std::unexpected(std::move(go.error()));
    }
    return results;
}

}  // namespace

std::expected<StackExposures, std::string> estimate_merge_exposures(
    std::span<const fs::path> members, std::uint64_t batch, const engine::MemoryShare& share,
    const FrameDecode& decode, const StackNotice& notice, const StackCancelCheck& cancel,
    std::uint64_t step_total) {
    // Held until the function returns, so it spans both the decoding and the estimate.
    auto reserved = engine::reserve_memory_scoped(step_total, kExposureSamplesLabel);
    if (!reserved) return std::unexpected(reserved.error().message());
    auto sampled = in_member_batches<ExposureFrameSamples>(
        members.size(), batch, share, cancel,
        [&](std::uint64_t i) { return sample_exposure_frame(members[i], decode); });
    if (!sampled) return std::unexpected(std::move(sampled.error()));

    StackExposures result;
    result.strict = true;
    result.factors.assign(members.size(), std::nullopt);
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    // The first frame with samples sets the size that the others must match. If there is none, the
    // list of indices stays empty.
    for (const ExposureFrameSamples& frame : *sampled) {
        if (frame.samples) {
            width = frame.width;
            height = frame.height;
            break;
        }
    }
    const std::vector<std::size_t> listed = collect_sampled_frame_indices(*sampled, width, height);
    std::vector<std::vector<float>> samples;
    samples.reserve(listed.size());
    // Moves the samples out to avoid a copy; `sampled` is not read after this.
    for (const std::size_t i : listed) samples.push_back(std::move(*(*sampled)[i].samples));
    std::optional<std::string> stored;
    const auto estimates = engine::estimate_stack_exposures(
        samples,
        [&](std::string_view text) {
            if (notice) notice(text);
        },
        [&] { return exposure_cancel_poll(cancel, stored); });
    if (!estimates) {
        // The caller's own cancel text wins when the poll stored one; otherwise the fixed text is
        // used.
        return std::unexpected(stored ? std::move(*stored)
                                      : std::string(kExposureEstimateCanceledText));
    }
    // Maps estimates back to members: with listed = {0, 2, 3}, estimate 1 goes to factors[2], and
    // factors[1] stays empty because member 1 was left out.
    for (std::size_t j = 0; j < listed.size() && j < estimates->size(); ++j) {
        result.factors[listed[j]] = (*estimates)[j];
    }
    return result;
}

std::expected<StackExposures, std::string> find_stack_exposures(
    std::span<const fs::path> members, std::uint64_t batch, const engine::MemoryShare& share,
    const FrameDecode& decode, const StackNotice& notice, const StackCancelCheck& cancel,
    std::uint64_t step_total) {
    // EXIF is tried first because it needs no decoding. Frames without a value do not fail this
    // pass; they make the next step return nothing.
    auto values = in_member_batches<std::optional<double>>(
        members.size(), batch, share, cancel,
        [&](std::uint64_t i) { return read_frame_exposure_metadata(members[i]); });
    if (!values) return std::unexpected(std::move(values.error()));
    if (auto factors = metadata_exposure_factors(*values)) {
        StackExposures result;
        result.factors.assign(factors->begin(), factors->end());
        return result;
    }
    // Starts over for all members, so the factors of one stack come from a single method. Only
    // this path sets `strict` to true here.
    return estimate_merge_exposures(members, batch, share, decode, notice, cancel, step_total);
}

}  // namespace tervix::app
