#include "app/lib/preview/preview_views.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "engine/memory.h"
#include "engine/ops/pixel_kernels.h"
#include "engine/parallel.h"
#include "io/color/srgb.h"
#include "io/encode/encode_8bit.h"
#include "io/encode/jpeg_encode.h"
#include "io/encode/png_encode.h"

namespace tervix::app {
namespace {

// How a view name is recognised: the whole text, or its beginning.
struct ViewName {
    std::string_view text;
    bool whole;
    PreviewViewKind kind;
};
// Whole names first, so that "__depth__@subject" is not taken for a prefix of another.
constexpr ViewName kViewNames[] = {
    {"__halation__", true, PreviewViewKind::Halation},
    {"__depth__", true, PreviewViewKind::Depth},
    {"__depth__@subject", true, PreviewViewKind::DepthSubject},
    {"__detaileq__", false, PreviewViewKind::DetailBand},
    {"__zones__", false, PreviewViewKind::Zones},
    {"__collision__", false, PreviewViewKind::Collision},
    {"__influence__", false, PreviewViewKind::Influence},
};

constexpr std::string_view kDepthPrefix = "__depth__";

struct OverlayColor {
    std::string_view name;
    std::array<std::uint8_t, 3> rgb;
};
constexpr OverlayColor kOverlayColors[] = {
    {"red", {220, 64, 58}},
    {"cyan", {48, 190, 210}},
    {"green", {74, 190, 105}},
    {"magenta", {218, 72, 190}},
};
constexpr float kDefaultOverlayOpacity = 0.5f;

// Gamut thresholds and colours.
constexpr float kGamutLow = -0.0001f;
constexpr float kGamutHigh = 1.001f;
constexpr float kGamutLowColor[3] = {1.0f, 0.06f, 0.06f};
constexpr float kGamutGreyScale = 0.3f;
constexpr float kGamutGreyCeiling = 0.6f;
constexpr float kLuma[3] = {0.2126f, 0.7152f, 0.0722f};

float unit(float v) {
    return std::clamp(v, 0.0f, 1.0f);
}

}  // namespace

PreviewView read_preview_view(const std::optional<std::string>& mask_node) {
    if (!mask_node) return {};
    for (const ViewName& name : kViewNames) {
        if (name.whole ? *mask_node == name.text : mask_node->starts_with(name.text))
            return {name.kind, std::nullopt};
    }
    return {std::nullopt, *mask_node};
}

bool is_depth_view_text(const std::optional<std::string>& mask_node) {
    return mask_node && mask_node->starts_with(kDepthPrefix);
}

std::expected<engine::RgbaImage, std::string> mask_view_frame(const engine::MaskPlane& mask) {
    auto bytes = engine::buffer_byte_size(mask.width, mask.height, 4, 4);
    if (!bytes) return std::unexpected(bytes.error().message());
    auto held = engine::reserve_memory_scoped(*bytes, kMaskViewFrameLabel);
    if (!held) return std::unexpected(held.error().message());
    try {
        auto frame = engine::RgbaImage::create_uninit(mask.width, mask.height);
        const float* in = mask.data.data();
        float* out = frame.data.data();
        engine::parallel_rows(mask.height, 16, [&](std::uint64_t y0, std::uint64_t y1) {
            for (std::uint64_t i = y0 * mask.width; i < y1 * mask.width; ++i) {
                out[i * 4] = out[i * 4 + 1] = out[i * 4 + 2] = in[i];
                out[i * 4 + 3] = 1.0f;
            }
        });
        return frame;
    } catch (const engine::MemoryError& refusal) {
        return std::unexpected(refusal.message());
    }
}

engine::RgbaImage gamut_view_image(const engine::RgbaImage& picture) {
    struct NoSettings {};
    return engine::map_pixels(picture, NoSettings{}, [](NoSettings, engine::RgbaPixel p) {
        const float low = std::min({p[0], p[1], p[2]});
        const float high = std::max({p[0], p[1], p[2]});
        if (low < kGamutLow)
            return engine::RgbaPixel{kGamutLowColor[0], kGamutLowColor[1], kGamutLowColor[2], p[3]};
        if (high > kGamutHigh) return engine::RgbaPixel{1.0f, 1.0f, 1.0f, p[3]};
        const float luma = kLuma[0] * p[0] + kLuma[1] * p[1] + kLuma[2] * p[2];
        const float grey = std::min(kGamutGreyCeiling, std::max(0.0f, kGamutGreyScale * luma));
        return engine::RgbaPixel{grey, grey, grey, p[3]};
    });
}

std::array<std::uint8_t, 3> overlay_color(const std::optional<std::string>& name) {
    if (name) {
        for (const OverlayColor& color : kOverlayColors)
            if (color.name == *name) return color.rgb;
    }
    return kOverlayColors[0].rgb;
}

std::optional<engine::RgbaImage> render_mask_overlay(const engine::RgbaImage& picture,
                                                     const engine::NodeValue& mask,
                                                     std::optional<float> opacity,
                                                     const std::optional<std::string>& color) {
    // The mask's values and their stride (1 for a plane, 4 for a picture's red channel).
    const float* values = nullptr;
    std::uint64_t stride = 1;
    if (const auto* plane = engine::as_mask(mask); plane && *plane) {
        if ((*plane)->width != picture.width || (*plane)->height != picture.height)
            return std::nullopt;
        values = (*plane)->data.data();
    } else if (const auto* image = engine::as_image(mask); image && *image) {
        if ((*image)->width != picture.width || (*image)->height != picture.height)
            return std::nullopt;
        values = (*image)->data.data();
        stride = 4;
    } else {
        return std::nullopt;
    }
    const auto rgb = overlay_color(color);
    const float paint[3] = {rgb[0] / 255.0f, rgb[1] / 255.0f, rgb[2] / 255.0f};
    const float o = std::isnan(opacity.value_or(kDefaultOverlayOpacity))
                        ? 0.0f
                        : unit(opacity.value_or(kDefaultOverlayOpacity));
    auto out = engine::RgbaImage::create_uninit(picture.width, picture.height);
    const float* in = picture.data.data();
    float* dst = out.data.data();
    const std::uint64_t width = picture.width;
    engine::parallel_rows(picture.height, 16, [&](std::uint64_t y0, std::uint64_t y1) {
        for (std::uint64_t i = y0 * width; i < y1 * width; ++i) {
            const float* p = in + i * 4;
            float* q = dst + i * 4;
            const float w = o * std::min(1.0f, io::srgb_encode_curve(unit(values[i * stride])));
            if (!(w > 0.0f)) {
                std::copy_n(p, 4, q);
                continue;
            }
            for (int c = 0; c < 3; ++c) {
                const float mixed = io::srgb_encode_curve(unit(p[c])) * (1.0f - w) + paint[c] * w;
                q[c] = io::srgb_decode_value(mixed);
            }
            q[3] = p[3];
        }
    });
    return out;
}

std::uint8_t preview_jpeg_quality(bool full_res, bool has_roi,
                                  std::optional<std::uint8_t> settle_quality) {
    if (!full_res || has_roi) return kPreviewJpegQuality;
    if (!settle_quality) return kSettleJpegQuality;
    return std::clamp(*settle_quality, kLowestSettleQuality, kPreviewJpegQuality);
}

std::expected<std::vector<std::uint8_t>, std::string> encode_preview_jpeg(
    const engine::RgbaImage& picture, std::uint8_t quality) {
    if (auto fast = io::encode_jpeg_fast(picture, quality)) return std::move(*fast);
    auto standard = io::encode_jpeg(picture, quality);
    if (!standard) return std::unexpected(standard.error().fmt());
    return std::move(*standard);
}

std::expected<EncodedPreview, std::string> encode_preview(const engine::RgbaImage& picture,
                                                          bool mask_view, bool raw_encode,
                                                          std::uint8_t quality) {
    if (mask_view) {
        auto png = raw_encode ? io::encode_png8_display(picture) : io::encode_png8(picture);
        if (!png) return std::unexpected(png.error().fmt());
        return EncodedPreview{kPngMime, std::move(*png)};
    }
    auto jpeg = encode_preview_jpeg(picture, quality);
    if (!jpeg) return std::unexpected(std::move(jpeg.error()));
    return EncodedPreview{kJpegMime, std::move(*jpeg)};
}

}  // namespace tervix::app
