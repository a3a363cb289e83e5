// Cutting the visible part out of an image: the smallest rectangle holding every pixel whose
// effective alpha (alpha, optionally times a mask) reaches a threshold, with the mask multiplied
// into the alpha of the result. Layer export writes each layer cropped this way.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "engine/buffers.h"

namespace tervix::engine {

struct CutResult {
    RgbaImage image;       // the cut rectangle with its new alpha
    std::uint64_t x0 = 0;  // offset of the rectangle's top-left corner in the input image
    std::uint64_t y0 = 0;
};

// Threshold used by layer export: the f32 with bits 0x37000080, just above 2^-17.
inline constexpr float kLayerCutThreshold = 7.6295109e-06f;

// Effective (and new) alpha of a pixel: clamp(A, 0, 1) without a mask; with a mask
// clamp(clamp(M, 0, 1) * (clamp_alpha ? clamp(A, 0, 1) : A), 0, 1). NaN gives 0.
float cut_alpha(float alpha, const float* mask_value, bool clamp_alpha);

// Takes the image over (its buffer is reused when this was the only reference). Nothing for an
// empty or inconsistent image or mask (mask.size() must be width * height) or when no pixel
// reaches the threshold. The whole-image result is an ordinary allocation when the buffer cannot
// be reused; a cropped result comes from RgbaImage::create and throws like it.
std::optional<CutResult> cut_visible(std::shared_ptr<RgbaImage> image,
                                     std::optional<std::span<const float>> mask, bool clamp_alpha,
                                     float threshold);

}  // namespace tervix::engine
