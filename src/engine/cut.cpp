/*
 * Finds the smallest rectangle around the visible pixels and returns it with the mask worked into
 * its alpha. Each row is scanned from both ends in parallel, the row spans are then merged
 * serially, and the result is either the whole image, updated in place where possible, or a new
 * cropped copy. Scan and output both take alpha from cut_alpha, so the values tested are the
 * values written.
 */
#include "engine/cut.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/numeric.h"
#include "engine/parallel.h"

namespace tervix::engine {

namespace {

// last has a meaning only when first is below the width.
struct RowSpan {
    std::uint64_t first;  // first visible column, or width when none
    std::uint64_t last;   // last visible column
};

}  // namespace

float cut_alpha(float alpha, const float* mask_value, bool clamp_alpha) {
    if (mask_value == nullptr) return clamp01(alpha);
    // clamp_alpha matters for alpha above 1: alpha 2 under mask 0.5 gives 0.5 with it and 1
    // without.
    return clamp01(clamp01(*mask_value) * (clamp_alpha ? clamp01(alpha) : alpha));
}

std::optional<CutResult> cut_visible(std::shared_ptr<RgbaImage> image,
                                     std::optional<std::span<const float>> mask, bool clamp_alpha,
                                     float threshold) {
    if (!image) return std::nullopt;
    const std::uint64_t w = image->width, h = image->height;
    const auto pixels = checked_mul(w, h);
    // The products are checked for overflow before they are used, so a wrapped size cannot pass
    // for the real one.
    if (w == 0 || h == 0 || !pixels || !checked_mul(*pixels, 4) ||
        image->data.size() != *pixels * 4 || (mask && mask->size() != *pixels)) {
        return std::nullopt;
    }
    const float* m = mask ? mask->data() : nullptr;
    const auto alpha_at = [&](const float* px, std::uint64_t i) {
        return cut_alpha(px[i * 4 + 3], m ? m + i : nullptr, clamp_alpha);
    };

    // Per row, the first visible pixel from the left and the last from the right.
    std::vector<RowSpan> spans(h);
    {
        const RgbaImage& src = *image;
        parallel_rows(h, 16, [&](std::uint64_t y0, std::uint64_t y1) {
            for (std::uint64_t y = y0; y < y1; ++y) {
                const float* px = src.data.data();
                RowSpan s{w, 0};
                for (std::uint64_t x = 0; x < w; ++x) {
                    if (threshold <= alpha_at(px, y * w + x)) {
                        s.first = x;
                        break;
                    }
                }
                if (s.first < w) {
                    // Stops at s.first at the latest, since that pixel has already passed the same
                    // test.
                    for (std::uint64_t x = w; x-- > s.first;) {
                        if (threshold <= alpha_at(px, y * w + x)) {
                            s.last = x;
                            break;
                        }
                    }
                }
                spans[y] = s;
            }
        });
    }
    std::uint64_t x0 = w, x1 = 0, y0 = h, y1 = 0;
    for (std::uint64_t y = 0; y < h; ++y) {
        if (spans[y].first >= w) continue;
        x0 = std::min(x0, spans[y].first);
        x1 = std::max(x1, spans[y].last);
        y0 = std::min(y0, y);
        y1 = y;
    }
    if (x0 >= w) return std::nullopt;

    if (x0 == 0 && y0 == 0 && x1 == w - 1 && y1 == h - 1) {
        RgbaImage out;
        // The buffer is reused only if the caller moved its pointer in; a reference kept elsewhere
        // forces the copy, leaving the shared pixels unchanged.
        if (image.use_count() == 1) {
            out = std::move(*image);
        } else {
            auto data = alloc_unbudgeted<float>(*pixels * 4, 0.0f);
            if (!data) throw MemoryError::alloc_failed(kRgbaImageLabel);
            std::memcpy(data->data(), image->data.data(), *pixels * 4 * sizeof(float));
            out = RgbaImage{std::move(*data), w, h};
        }
        image.reset();
        float* px = out.data.data();
        parallel_rows(h, 16, [&](std::uint64_t r0, std::uint64_t r1) {
            // Each alpha is read and overwritten once, so the mask is not applied twice.
            for (std::uint64_t i = r0 * w; i < r1 * w; ++i) px[i * 4 + 3] = alpha_at(px, i);
        });
        return CutResult{std::move(out), 0, 0};
    }

    // Both ends are inclusive: columns 3 to 6 are 4 wide.
    const std::uint64_t cw = x1 - x0 + 1, ch = y1 - y0 + 1;
    RgbaImage out = RgbaImage::create(cw, ch);
    const float* px = image->data.data();
    parallel_rows(ch, 16, [&](std::uint64_t r0, std::uint64_t r1) {
        for (std::uint64_t r = r0; r < r1; ++r) {
            float* dst = out.row(r);
            for (std::uint64_t c = 0; c < cw; ++c) {
                // The index refers to the input, for image and mask alike: with w = 10, x0 = 3 and
                // y0 = 2, output pixel (1, 0) reads index 24. Pixels below the threshold inside
                // the rectangle are kept with their own alpha.
                const std::uint64_t i = (y0 + r) * w + x0 + c;
                dst[c * 4 + 0] = px[i * 4 + 0];
                dst[c * 4 + 1] = px[i * 4 + 1];
                dst[c * 4 + 2] = px[i * 4 + 2];
                dst[c * 4 + 3] = alpha_at(px, i);
            }
        }
    });
    return CutResult{std::move(out), x0, y0};
}

}  // namespace tervix::engine
