#include "stitch/blend.h"

#include <algorithm>

#include <fmt/format.h>

#include "engine/parallel.h"
#include "stitch/buffers.h"

namespace tervix::stitch {

namespace {

// Pixels per pool task of the per-pixel loops.
constexpr std::uint64_t kChunk = 1 << 15;

template <class Fn>
void for_each_pixel(std::uint64_t count, Fn&& fn) {
    engine::parallel_rows((count + kChunk - 1) / kChunk, [&](std::uint64_t c0, std::uint64_t c1) {
        const std::uint64_t end = std::min(count, c1 * kChunk);
        for (std::uint64_t p = c0 * kChunk; p < end; ++p) fn(p);
    });
}

// A blurred mask spreads past the frame's own pixels, where its colour planes hold 0; kept there
// it would mix black into the other frames' bands along every coverage edge. The mask is held to
// the pixels the frame covers.
GrayPlane held_to_coverage(std::optional<GrayPlane> mask, const GrayPlane& weight) {
    const float* w = weight.samples.data();
    float* m = mask->samples.data();
    for_each_pixel(mask->samples.size(), [&](std::uint64_t p) {
        if (!(w[p] > 0)) m[p] = 0.0f;
    });
    return std::move(*mask);
}

}  // namespace

PixelOwnerMap highest_weight_owners(std::span<const WarpedFrame> frames, std::uint64_t width,
                                    std::uint64_t height) {
    auto bytes = engine::buffer_byte_size(width, height, 1, 4);
    if (!bytes) throw std::move(bytes.error());
    const std::uint64_t count = *bytes / 4;
    PixelOwnerMap map{alloc_filled_or_raise<std::int32_t>(count, -1, kSeamOwnershipLabel), width,
                      height};
    auto best = alloc_filled_or_raise<float>(count, 0.0f, kSeamWeightsLabel);
    for (std::uint64_t k = 0; k < frames.size(); ++k) {
        const float* w = frames[k].weight.samples.data();
        for_each_pixel(count, [&](std::uint64_t p) {
            if (w[p] > best[p]) {
                best[p] = w[p];
                map.owners[p] = static_cast<std::int32_t>(k);
            }
        });
    }
    return map;
}

BandStack band_planes(std::uint64_t width, std::uint64_t height, std::uint64_t bands) {
    BandStack stack;
    const std::uint64_t b = std::max<std::uint64_t>(bands, 1);
    for (std::uint64_t l = 0; l < b; ++l) {
        stack.colour.push_back({new_gray_plane(width, height), new_gray_plane(width, height),
                                new_gray_plane(width, height)});
    }
    for (std::uint64_t l = 0; l < b; ++l) stack.weight.push_back(new_gray_plane(width, height));
    return stack;
}

bool accumulate_frame_bands(const WarpedFrame& frame, const PixelOwnerMap& owners, std::int32_t t,
                            std::uint64_t bands, BandStack& stack, const CancelCheck& cancel) {
    const std::uint64_t b = std::max<std::uint64_t>(bands, 1);
    const std::uint64_t count = owners.owners.size();
    GrayPlane mask = new_gray_plane(owners.width, owners.height);
    for_each_pixel(count,
                   [&](std::uint64_t p) { mask.samples[p] = owners.owners[p] == t ? 1.0f : 0.0f; });
    std::array<GrayPlane, 3> colour = {clone_plane(frame.red), clone_plane(frame.green),
                                       clone_plane(frame.blue)};
    if (b == 1) {
        auto feathered = gaussian_blur_plane(mask, kFirstBandSigma, cancel);
        if (!feathered) return false;
        mask = held_to_coverage(std::move(feathered), frame.weight);
    }
    float sigma = kFirstBandSigma;
    for (std::uint64_t l = 0; l + 1 < b; ++l) {
        std::array<std::optional<GrayPlane>, 3> low;
        for (int ch = 0; ch < 3; ++ch) {
            low[ch] = gaussian_blur_plane(colour[ch], sigma, cancel);
            if (!low[ch]) return false;
        }
        const float* m = mask.samples.data();
        float* wsum = stack.weight[l].samples.data();
        std::array<float*, 3> acc;
        std::array<const float*, 3> c;
        std::array<const float*, 3> lo;
        for (int ch = 0; ch < 3; ++ch) {
            acc[ch] = stack.colour[l][ch].samples.data();
            c[ch] = colour[ch].samples.data();
            lo[ch] = low[ch]->samples.data();
        }
        for_each_pixel(count, [&](std::uint64_t p) {
            for (int ch = 0; ch < 3; ++ch) acc[ch][p] += (c[ch][p] - lo[ch][p]) * m[p];
            wsum[p] += m[p];
        });
        // The colour moves on to its low pass before the mask is blurred, so the old colour's
        // planes are gone while the mask's blur allocates.
        for (int ch = 0; ch < 3; ++ch) colour[ch] = std::move(*low[ch]);
        low = {};
        auto blurred = gaussian_blur_plane(mask, sigma, cancel);
        if (!blurred) return false;
        mask = held_to_coverage(std::move(blurred), frame.weight);
        sigma *= 2;
    }
    const float* m = mask.samples.data();
    float* wsum = stack.weight[b - 1].samples.data();
    for_each_pixel(count, [&](std::uint64_t p) {
        for (int ch = 0; ch < 3; ++ch)
            stack.colour[b - 1][ch].samples[p] += colour[ch].samples[p] * m[p];
        wsum[p] += m[p];
    });
    return true;
}

engine::RgbaImage assemble_bands(const BandStack& stack, const PixelOwnerMap& owners) {
    engine::RgbaImage out = engine::RgbaImage::create(owners.width, owners.height);
    float* dst = out.data.data();
    const std::uint64_t bands = stack.weight.size();
    for_each_pixel(owners.owners.size(), [&](std::uint64_t p) {
        if (owners.owners[p] < 0) return;
        float rgb[3] = {0, 0, 0};
        for (std::uint64_t l = 0; l < bands; ++l) {
            const float w = stack.weight[l].samples[p];
            if (!(w > 1e-6f)) continue;
            for (int ch = 0; ch < 3; ++ch) rgb[ch] += stack.colour[l][ch].samples[p] / w;
        }
        float* px = dst + p * 4;
        for (int ch = 0; ch < 3; ++ch) px[ch] = std::max(rgb[ch], 0.0f);
        px[3] = 1.0f;
    });
    return out;
}

std::optional<engine::RgbaImage> blend_panorama(std::span<const WarpedFrame> frames,
                                                const PixelOwnerMap& owners, std::uint64_t bands,
                                                const StitchProgress& progress,
                                                const CancelCheck& cancel) {
    const std::uint64_t n = frames.size();
    BandStack stack = band_planes(owners.width, owners.height, bands);
    for (std::uint64_t t = 0; t < n; ++t) {
        if (cancel && cancel()) return std::nullopt;
        if (progress)
            progress(0.55f + 0.4f * static_cast<float>(t) / static_cast<float>(n),
                     fmt::format("Blending frame {} of {}", t + 1, n));
        if (!accumulate_frame_bands(frames[t], owners, static_cast<std::int32_t>(t), bands, stack,
                                    cancel))
            return std::nullopt;
    }
    if (cancel && cancel()) return std::nullopt;
    if (progress) progress(0.95f, "Assembling the panorama");
    return assemble_bands(stack, owners);
}

}  // namespace tervix::stitch
