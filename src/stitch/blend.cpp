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
void hold_to_coverage(BoxedPlane& mask, const GrayPlane& weight) {
    const PixelBox& box = mask.box;
    engine::parallel_for_each_row(box.height(), [&](std::uint64_t row) {
        const float* w = weight.samples.data() + (box.y0 + row) * weight.width + box.x0;
        float* m = mask.plane.samples.data() + row * box.width();
        for (std::uint64_t x = 0; x < box.width(); ++x)
            if (!(w[x] > 0)) m[x] = 0.0f;
    });
}

// The box of the pixels where frame t has a sample other than 0 (colour or weight) or is the
// owner. Outside it every plane of the frame's bands, its mask included, is 0 on every band.
PixelBox frame_footprint(const WarpedFrame& frame, const PixelOwnerMap& owners, std::int32_t t) {
    const std::uint64_t width = owners.width;
    const std::uint64_t height = owners.height;
    std::vector<std::uint64_t> first(height, width);
    std::vector<std::uint64_t> end(height, 0);
    engine::parallel_for_each_row(height, [&](std::uint64_t y) {
        const std::uint64_t row = y * width;
        const auto used = [&](std::uint64_t x) {
            const std::uint64_t p = row + x;
            return frame.weight.samples[p] != 0 || frame.red.samples[p] != 0 ||
                   frame.green.samples[p] != 0 || frame.blue.samples[p] != 0 ||
                   owners.owners[p] == t;
        };
        std::uint64_t x0 = 0;
        while (x0 < width && !used(x0)) ++x0;
        if (x0 == width) return;
        std::uint64_t x1 = width;
        while (!used(x1 - 1)) --x1;
        first[y] = x0;
        end[y] = x1;
    });
    PixelBox box{width, height, 0, 0};
    for (std::uint64_t y = 0; y < height; ++y) {
        if (end[y] == 0) continue;
        box = {std::min(box.x0, first[y]), std::min(box.y0, y), std::max(box.x1, end[y]), y + 1};
    }
    return box.empty() ? PixelBox{} : box;
}

// Adds, over the footprint, the colour planes weighted by the mask (less their low pass when
// there is one) into one band of the stack.
void add_band(const PixelBox& footprint, const std::array<BoxedPlane, 3>& colour,
              const std::array<BoxedPlane, 3>* low, const BoxedPlane& mask, std::uint64_t width,
              std::array<GrayPlane, 3>& acc, GrayPlane& wsum) {
    const auto at = [&](const BoxedPlane& p, std::uint64_t x, std::uint64_t y) {
        return p.plane.samples.data() + (y - p.box.y0) * p.box.width() + (x - p.box.x0);
    };
    engine::parallel_for_each_row(footprint.height(), [&](std::uint64_t row) {
        const std::uint64_t y = footprint.y0 + row;
        const std::uint64_t x0 = footprint.x0;
        const std::uint64_t n = footprint.width();
        const float* m = at(mask, x0, y);
        float* ws = wsum.samples.data() + y * width + x0;
        std::array<float*, 3> a;
        std::array<const float*, 3> c;
        std::array<const float*, 3> lo{};
        for (int ch = 0; ch < 3; ++ch) {
            a[ch] = acc[ch].samples.data() + y * width + x0;
            c[ch] = at(colour[ch], x0, y);
            if (low != nullptr) lo[ch] = at((*low)[ch], x0, y);
        }
        for (std::uint64_t x = 0; x < n; ++x) {
            for (int ch = 0; ch < 3; ++ch)
                a[ch][x] += (low != nullptr ? c[ch][x] - lo[ch][x] : c[ch][x]) * m[x];
            ws[x] += m[x];
        }
    });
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
    // Everything runs over the frame's footprint, grown where a blur's reach asks for it: outside
    // it every plane holds 0 and every sum it adds to stays as it is.
    const std::uint64_t b = std::max<std::uint64_t>(bands, 1);
    const std::uint64_t width = owners.width;
    const std::uint64_t height = owners.height;
    const PixelBox footprint = frame_footprint(frame, owners, t);
    BoxedPlane mask{new_gray_plane(footprint.width(), footprint.height()), footprint};
    engine::parallel_for_each_row(footprint.height(), [&](std::uint64_t row) {
        const std::int32_t* o = owners.owners.data() + (footprint.y0 + row) * width + footprint.x0;
        float* m = mask.plane.samples.data() + row * footprint.width();
        for (std::uint64_t x = 0; x < footprint.width(); ++x) m[x] = o[x] == t ? 1.0f : 0.0f;
    });
    std::array<BoxedPlane, 3> colour = {boxed_copy(frame.red, footprint),
                                        boxed_copy(frame.green, footprint),
                                        boxed_copy(frame.blue, footprint)};
    // The mask is 0 outside the footprint and is only read inside it.
    const auto blur_mask = [&](float sigma) {
        auto blurred = gaussian_blur_box(mask, width, height, sigma, footprint, cancel);
        if (!blurred) return false;
        mask = std::move(*blurred);
        hold_to_coverage(mask, frame.weight);
        return true;
    };
    if (b == 1 && !blur_mask(kFirstBandSigma)) return false;
    // The reach still to come after each band's low pass: the low pass is needed that far out
    // from the footprint and no farther.
    std::vector<std::uint64_t> reach(b, 0);
    float sigma = kFirstBandSigma;
    std::vector<float> sigmas;
    for (std::uint64_t l = 0; l + 1 < b; ++l, sigma *= 2) sigmas.push_back(sigma);
    for (std::uint64_t l = sigmas.size(); l-- > 1;)
        reach[l - 1] = reach[l] + gaussian_radius(sigmas[l]);
    for (std::uint64_t l = 0; l + 1 < b; ++l) {
        const PixelBox out =
            box_intersection(grown_box(colour[0].box, gaussian_radius(sigmas[l]), width, height),
                             grown_box(footprint, reach[l], width, height));
        std::array<BoxedPlane, 3> low;
        for (int ch = 0; ch < 3; ++ch) {
            auto blurred = gaussian_blur_box(colour[ch], width, height, sigmas[l], out, cancel);
            if (!blurred) return false;
            low[ch] = std::move(*blurred);
        }
        add_band(footprint, colour, &low, mask, width, stack.colour[l], stack.weight[l]);
        // The colour moves on to its low pass before the mask is blurred, so the old colour's
        // planes are gone while the mask's blur allocates.
        colour = std::move(low);
        if (!blur_mask(sigmas[l])) return false;
    }
    add_band(footprint, colour, nullptr, mask, width, stack.colour[b - 1], stack.weight[b - 1]);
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
