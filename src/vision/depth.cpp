/*
 * Runs a depth model over a photograph and shapes its raw answer into a plane of the photograph's
 * size. The `depth_anything_3` flag, set once at loading, selects the allowed sizes and whether a
 * sky output is read; the memory estimate takes the same flag from its caller and shares the run's
 * size calculation, so both count the same tokens. A run resizes the photo, feeds it to the model,
 * settles the sky, normalises, and only then scales the plane back up. The percentile stretch is a
 * separate step over a finished plane and needs no model.
 */
#include "vision/depth.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <utility>

namespace tervix::vision {

namespace {

// Coefficients of a quadratic in the token count T, in bytes. With the row {173015040, 143360, 47}
// and T = 1000 the sum is 173015040 + 143360000 + 47000000 = 363375040, and the added quarter
// makes it 454218800.
struct MemoryRow {
    std::uint64_t base;
    std::uint64_t per_token;
    std::uint64_t per_token_squared;
};
constexpr MemoryRow kDepthV2Memory = {173'015'040, 143'360, 47};
constexpr MemoryRow kDepth3Memory = {706'740'224, 210'944, 202};

constexpr float kSkyThreshold = 0.3f;
// Applied to both sides: the ground and the remaining pixels must each number at least 11, or the
// depth is left as it came.
constexpr std::uint64_t kLeastSkyPixels = 10;
constexpr std::size_t kStretchBins = 4096;

// The IEEE total order of single floats as a signed integer key.
std::int32_t total_order_key(float v) {
    // Negative floats grow in magnitude as their bits grow, so flipping every bit but the sign
    // reverses their order: -2 gets a smaller key than -1. NaN gets a definite place too, which
    // plain `<` cannot give and which `std::nth_element` needs for a valid ordering.
    const auto bits = std::bit_cast<std::int32_t>(v);
    return bits < 0 ? bits ^ std::numeric_limits<std::int32_t>::max() : bits;
}

// The sky pixels take the first percentile of the ground when both are more than ten.
void place_sky(std::vector<float>& depth, std::span<const float> sky) {
    std::vector<float> ground;
    ground.reserve(depth.size());
    // A NaN sky value fails both this test and the one in the last loop, so such a pixel is
    // neither sampled as ground nor overwritten.
    for (std::size_t i = 0; i < depth.size(); ++i)
        if (sky[i] <= kSkyThreshold) ground.push_back(depth[i]);
    const std::uint64_t n = ground.size();
    if (n <= kLeastSkyPixels || depth.size() - n <= kLeastSkyPixels) return;
    // The rank counts from the smallest value, which is the far end: 1001 ground pixels give
    // round(1000 x 0.01) = 10, the eleventh smallest. The early return guarantees that the rank
    // lies inside `ground`.
    const auto k = static_cast<std::size_t>(std::round(static_cast<double>(n - 1) * 0.01));
    std::nth_element(ground.begin(), ground.begin() + static_cast<std::ptrdiff_t>(k), ground.end(),
                     [](float a, float b) { return total_order_key(a) < total_order_key(b); });
    const float v = ground[k];
    for (std::size_t i = 0; i < depth.size(); ++i)
        if (sky[i] > kSkyThreshold) depth[i] = v;
}

// Largest model value (nearest) to 0, smallest to 1.
void normalise_depth(std::vector<float>& depth) {
    float lo = std::numeric_limits<float>::max();
    float hi = std::numeric_limits<float>::lowest();
    for (const float v : depth) {
        // NaN is kept out of the extremes but stays NaN in the result.
        if (std::isnan(v)) continue;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    float range = hi - lo;
    // A flat plane has range 0, and a plane of nothing but NaN a negative one; the floor avoids
    // dividing by either. Every pixel of a flat plane then becomes 1. Normally, with extremes 2
    // and 10, a value of 4 becomes 1 - 2/8 = 0.75.
    if (!(range > 1e-6f)) range = 1e-6f;
    for (float& v : depth) v = 1.0f - (v - lo) / range;
}

}  // namespace

std::span<const std::uint16_t> depth_sizes(bool depth_anything_3) {
    // The offsets follow the order of `kDepthSizes`, so the two must change together. Each part
    // must stay ascending, because callers use its front and back as the clamp range and the snap
    // relies on meeting smaller sizes first.
    const std::span<const std::uint16_t> all(kDepthSizes);
    return depth_anything_3 ? all.subspan(3, 2) : all.subspan(0, 3);
}

std::uint16_t snap_depth_input_size(bool depth_anything_3, double requested) {
    const std::span<const std::uint16_t> sizes = depth_sizes(depth_anything_3);
    std::uint16_t best = sizes.front();
    double distance = std::abs(best - requested);
    for (const std::uint16_t size : sizes.subspan(1)) {
        const double d = std::abs(size - requested);
        // The strict comparison keeps the earlier size on a tie: 609 is 91 away from both 518 and
        // 700 and gives 518. A NaN request never compares as nearer, so it gives the first size.
        if (d < distance) {
            best = size;
            distance = d;
        }
    }
    return best;
}

WorkingSize depth_working_size(bool depth_anything_3, std::uint64_t width, std::uint64_t height,
                               std::uint16_t requested) {
    const std::span<const std::uint16_t> sizes = depth_sizes(depth_anything_3);
    // The request is only clamped, not snapped to a listed size: 600 stays 600 for the first
    // model, while 400 becomes 518.
    const std::uint16_t side = std::clamp(requested, sizes.front(), sizes.back());
    return patch_working_size(width, height, side);
}

std::uint64_t depth_model_memory_estimate(bool depth_anything_3, std::uint64_t width,
                                          std::uint64_t height, std::uint16_t requested) {
    const MemoryRow& row = depth_anything_3 ? kDepth3Memory : kDepthV2Memory;
    const std::uint64_t tokens =
        depth_working_size(depth_anything_3, width, height, requested).tokens();
    // Saturating steps keep a huge token count at the top of the range instead of wrapping round
    // to a small estimate.
    std::uint64_t bytes = saturating_add(row.base, saturating_mul(row.per_token, tokens));
    bytes = saturating_add(bytes,
                           saturating_mul(row.per_token_squared, saturating_mul(tokens, tokens)));
    return with_a_quarter_more(bytes);
}

VisionResult<DepthModel> load_depth_model(const std::filesystem::path& base,
                                          const ModelSource& source) {
    auto session = open_model_file(base, source, 0);
    if (!session) return std::unexpected(std::move(session.error()));
    return DepthModel{std::move(*session), source.id == kDepthAnything3Id};
}

VisionResult<FloatPlane> run_depth_model(const DepthModel& model, std::span<const float> pixels,
                                         std::uint32_t width, std::uint32_t height,
                                         std::uint16_t requested) {
    require(pixels.size() == std::size_t{width} * height * 3, kHwcRgbExpected);
    const WorkingSize size = depth_working_size(model.depth_anything_3, width, height, requested);
    const std::vector<float> resized =
        resize_rgb_hwc(pixels, width, height, size.width, size.height);
    auto outputs =
        run_inputs(model.session,
                   std::pair{"pixel_values",
                             model_input_f32({1, 3, size.height, size.width},
                                             imagenet_planes(resized, size.width, size.height))});
    if (!outputs) return std::unexpected(std::move(outputs.error()));
    auto answer = output_f32(*outputs, "predicted_depth");
    if (!answer) return std::unexpected(std::move(answer.error()));
    const std::size_t rank = answer->dims.size();
    // `rank - 2` below is unsigned and would wrap for a smaller rank. Counting from the end finds
    // the plane whatever number of axes precedes it.
    if (rank < 2) return std::unexpected(inference_error("the depth answer has no plane"));
    auto plane = output_planes(*outputs, "predicted_depth", rank - 2, rank - 1, 1);
    if (!plane) return std::unexpected(std::move(plane.error()));
    const std::uint64_t ow = plane->width, oh = plane->height, count = ow * oh;
    std::vector<float> depth(plane->values.begin(), plane->values.end());
    // The sky must be settled before normalising, since raw values under it would otherwise take
    // part in the extremes and squeeze the ground's range. The mask is matched pixel by pixel at
    // the model's own output size, so this also comes before the resize.
    if (model.depth_anything_3) {
        auto sky = output_at_least(*outputs, "sky", count);
        if (!sky) return std::unexpected(std::move(sky.error()));
        place_sky(depth, sky->values.first(count));
    }
    normalise_depth(depth);
    return FloatPlane{resize_plane(depth, ow, oh, width, height), width, height};
}

std::vector<float> depth_percentile_stretch(std::span<const float> plane, float low, float high) {
    low = std::clamp(std::isnan(low) ? 0.0f : low, 0.0f, 0.5f);
    high = std::clamp(std::isnan(high) ? 0.0f : high, 0.0f, 0.5f);
    std::vector<float> out(plane.begin(), plane.end());
    // This path returns the values untouched, without the clamp to 0..1 that the stretch ends
    // with.
    if (low <= 0.0f && high <= 0.0f) return out;
    std::vector<std::uint64_t> bins(kStretchBins, 0);
    for (const float v : plane) {
        const float c = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
        // Scaling by 4095 puts 0 in the first bin and 1 in the last, so no index leaves the
        // histogram. NaN is counted as 0, which keeps the bins' total equal to the pixel count.
        ++bins[static_cast<std::size_t>(std::round(c * 4095.0f))];
    }
    const auto count = static_cast<double>(plane.size());
    float lo = 0.0f, hi = 1.0f;
    if (low > 0.0f) {
        const auto target = static_cast<std::uint64_t>(std::round(low * count));
        std::uint64_t sum = 0;
        for (std::size_t b = 0; b < kStretchBins; ++b) {
            sum += bins[b];
            // With 1000 pixels and a low fraction of 0.02 the target is 20, and `lo` is the first
            // bin where the running count reaches it. A target that rounds to 0 is met at once in
            // bin 0, leaving `lo` at 0.
            if (sum >= target) {
                lo = static_cast<float>(b) / 4095.0f;
                break;
            }
        }
    }
    if (high > 0.0f) {
        const auto target = static_cast<std::uint64_t>(std::round(high * count));
        std::uint64_t sum = 0;
        // The same search from the top; the decrement inside the condition lets the unsigned index
        // visit bin 0 and then stop.
        for (std::size_t b = kStretchBins; b-- > 0;) {
            sum += bins[b];
            if (sum >= target) {
                hi = static_cast<float>(b) / 4095.0f;
                break;
            }
        }
    }
    // Both points can fall in the same bin, as on a flat plane, so the divisor has a floor. With
    // `lo` 0.2 and `hi` 0.7, a value of 0.45 becomes 0.5, and values outside the two points are
    // clipped to 0 or 1.
    const float span = std::max(hi - lo, 0.001f);
    for (float& v : out) v = std::clamp((v - lo) / span, 0.0f, 1.0f);
    return out;
}

}  // namespace tervix::vision
