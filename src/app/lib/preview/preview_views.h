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

#include "app/lib/graph/ui_graph.h"
#include "engine/buffers.h"
#include "engine/node_value.h"
#include "graph/node.h"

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

// ---- the parts of a view name ----

// An unsigned decimal number read in full, one leading "+" allowed; none otherwise (also for a
// lone sign and for a value beyond 32 bits).
std::optional<std::uint32_t> view_number(std::string_view text);

// "__detaileq__@B@N": band B (1..5) of the detail equaliser N (not empty).
struct DetailBandName {
    std::uint32_t band = 0;
    std::string node_id;
};
std::optional<DetailBandName> read_detail_band_name(std::string_view text);

// "__zones__" shows all zones; "__zones__@Z" highlights zone Z when Z parses.
std::optional<std::uint32_t> read_zones_name(std::string_view text);

// "__collision__", optionally "@x,y" (a picked point, fractions of the frame) and "~C" (the
// tolerance in tone bands: 1 when empty or unparsable, at most 16).
inline constexpr std::uint32_t kDefaultCollisionCount = 1;
inline constexpr std::uint32_t kMostCollisionCount = 16;
struct CollisionName {
    std::optional<std::array<float, 2>> point;
    std::uint32_t count = kDefaultCollisionCount;
};
CollisionName read_collision_name(std::string_view text);

// "__influence__@M@N": mode word M ("luma" 0, "color" 1, "both" 2, "isolate" 3) and node N (not
// empty).
struct InfluenceName {
    std::uint8_t mode = 0;
    std::string node_id;
};
std::optional<InfluenceName> read_influence_name(std::string_view text);

// ---- the working graph of a view ----

// The halation operation draws its source when its "view" is "source".
inline constexpr bool kHalationSourceViewBuilt = true;

// The copy of the graph a view renders, or none when it renders the graph as it is: for a detail
// band of an existing "tervix.detail_eq" node, that node with "view" = "band:B"; for the halation
// view (once its operation draws the source) halation_source_graph.
std::optional<UiGraphWire> graph_for_view(const UiGraphWire& graph,
                                          const std::optional<std::string>& mask_node);
// Every "tervix.halation" node (enabled or not) with "view" = "source"; none without one.
std::optional<UiGraphWire> halation_source_graph(const UiGraphWire& graph);
// The detail equaliser whose band graph_for_view turned on, if any.
std::optional<std::string> detail_band_target(const UiGraphWire& graph,
                                              const std::optional<std::string>& mask_node);
// The first enabled "tervix.halation" met walking from the output node against the wires,
// through inputs the registry does not mark as side inputs, each node visited once.
std::optional<std::string> upstream_halation_node(const UiGraphWire& graph,
                                                  const graph::NodeRegistry& registry);
// The node feeding "in" of the first enabled "tervix.black_white" whose "amount" is above 0.
std::optional<std::string> black_white_feed_node(const UiGraphWire& graph);

// The influence view's node, the node feeding its "in" port and the mode, when the text names an
// influence view of an enabled node of the graph that has a wire into "in".
struct InfluenceTarget {
    std::string node_id;
    std::string input_id;
    std::uint8_t mode = 0;
};
std::optional<InfluenceTarget> influence_target(const UiGraphWire& graph,
                                                const std::optional<std::string>& mask_node);

// ---- the pictures of the zone and collision views ----

// The picture after the zone map or the collision view the mask node text asks for, or none when
// the text asks for neither or the view cannot be made (the plain picture is shown then). A point
// is moved into the region's coordinates when the render shows a region other than the whole
// frame (x, y, width, height as fractions). Throws the engine's MemoryError.
std::optional<engine::RgbaImage> picture_view(const std::optional<std::string>& mask_node,
                                              const engine::RgbaImage& picture,
                                              const engine::NodeValue* feed,
                                              const std::array<double, 4>& region);
// The collision view with the picked point moved into the region (x' = (x - rx) / max(rw, 1e-6),
// likewise y) when the region is not (0, 0, 1, 1).
std::optional<engine::RgbaImage> run_separation_view(const engine::RgbaImage& picture,
                                                     const engine::RgbaImage& feed,
                                                     std::optional<std::array<float, 2>> point,
                                                     std::uint32_t count,
                                                     const std::array<double, 4>& region);

// ---- pictures of views ----

// Where and how a node changed its input (the picture before and after it, of one size): none
// when the sizes differ, the memory error's text when the view frame cannot be reserved or made.
std::expected<std::optional<engine::RgbaImage>, std::string> influence_view_frame(
    const engine::RgbaImage& before, const engine::RgbaImage& after, std::uint8_t mode);

// The memory labels of the pictures made here.
inline constexpr std::string_view kMaskViewFrameLabel = "mask view frame";
inline constexpr std::string_view kZoneMapFrameLabel = "zone map frame";
inline constexpr std::string_view kCollisionFrameLabel = "collision view frame";
inline constexpr std::string_view kInfluenceFrameLabel = "influence view frame";
// Bytes per pixel a view reserves: its picture, and for the collision view its measures too.
inline constexpr std::uint64_t kViewFrameBytesPerPixel = 16;
inline constexpr std::uint64_t kCollisionBytesPerPixel = 32;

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
