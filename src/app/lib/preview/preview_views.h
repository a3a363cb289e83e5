// What a preview shows and how it is encoded: the diagnostic view names carried in the request's
// mask node text, the picture of a mask, the gamut warning, the mask overlay in a signal colour,
// and the choice of encoder and JPEG quality. Pure pixel and text work on the engine's pool; no
// lock, any thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/buffers.h"
#include "engine/node_value.h"

namespace tervix::app {

// ---- view names ----

// The diagnostic views named in the mask node text.
enum class PreviewViewKind : std::uint8_t {
    DetailBand,
    Halation,
    Depth,
    DepthSubject,
    Zones,
    Collision,
    Influence,
};

// The mask node text read: the view its name forms (matched whole or by prefix), or the id of a
// node whose mask is shown. A view name never names a mask node.
struct PreviewView {
    std::optional<PreviewViewKind> view;
    std::optional<std::string> mask_node;
};
PreviewView read_preview_view(const std::optional<std::string>& mask_node);
// Texts beginning "__depth__" drop the source identity of the answer.
bool is_depth_view_text(const std::optional<std::string>& mask_node);

// ---- pictures of views ----

// The memory labels of the pictures made here.
inline constexpr std::string_view kMaskViewFrameLabel = "mask view frame";

// A mask shown as a grey opaque picture (R = G = B = the mask value), reserved under "mask view
// frame"; the memory error's text when refused.
std::expected<engine::RgbaImage, std::string> mask_view_frame(const engine::MaskPlane& mask);

// The gamut warning: a pixel with a channel below -0.0001 red (1, 0.06, 0.06), else with one
// above 1.001 white, else grey 0.3 x Rec.709 luma limited to 0..0.6; alpha kept. Throws the
// engine's MemoryError when the picture cannot be made.
engine::RgbaImage gamut_view_image(const engine::RgbaImage& picture);

// The overlay colour of a name ("red", "cyan", "green", "magenta", compared exactly) as 8-bit
// sRGB; red for none and every other text.
std::array<std::uint8_t, 3> overlay_color(const std::optional<std::string>& name);
// The picture with the mask painted over it in display values: weight opacity (default 0.5,
// clamped to 0..1) times the sRGB-encoded mask, the encoded colour mixed in and decoded back;
// pixels of weight 0 copied bit for bit. A picture value serves as a mask by its red channel.
// None when the sizes differ. Throws the engine's MemoryError when the picture cannot be made.
std::optional<engine::RgbaImage> render_mask_overlay(const engine::RgbaImage& picture,
                                                     const engine::NodeValue& mask,
                                                     std::optional<float> opacity,
                                                     const std::optional<std::string>& color);

// ---- encoding ----

inline constexpr std::string_view kPngMime = "image/png";
inline constexpr std::string_view kJpegMime = "image/jpeg";
// JPEG quality of previews, and of 1:1 renders without a region when none is asked.
inline constexpr std::uint8_t kPreviewJpegQuality = 94;
inline constexpr std::uint8_t kSettleJpegQuality = 85;
inline constexpr std::uint8_t kLowestSettleQuality = 60;

// 94, except for a 1:1 request without a region: the settle quality clamped to 60..94, else 85.
std::uint8_t preview_jpeg_quality(bool full_res, bool has_roi,
                                  std::optional<std::uint8_t> settle_quality);
// The fast encoder, then the standard one when that fails; the second failure's text.
std::expected<std::vector<std::uint8_t>, std::string> encode_preview_jpeg(
    const engine::RgbaImage& picture, std::uint8_t quality);

struct EncodedPreview {
    std::string_view mime;
    std::vector<std::uint8_t> bytes;
};
// A mask view as PNG (display values without the transfer curve when `raw_encode`), everything
// else as JPEG at `quality`; the encoder's text on failure.
std::expected<EncodedPreview, std::string> encode_preview(const engine::RgbaImage& picture,
                                                          bool mask_view, bool raw_encode,
                                                          std::uint8_t quality);

}  // namespace tervix::app
