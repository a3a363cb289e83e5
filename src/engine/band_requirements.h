// What the band planner needs to know of each operation, from its id and its parameters at a given
// frame size: the rows of context it reads above and below a band (or that it cannot be computed
// band by band at all), the input rows a crop reads, whether a blend's layer is placed so that
// only its base is banded, the per-row state it carries from band to band and the reduced-
// resolution planes of its wide-blur prepass. Pure arithmetic on parameters; no pixels.
//
// The facts live in the operation table's rows (op_table.h: band class and band facts, whose
// rules are in band_rules.h): adding a banded operation is its row there. A rule whose
// operation's own readers are not in the engine yet answers "none" (the node renders whole).
//
// Readers of frame sizes (roi_fraction and the rules built on it) use the thread's band frame when
// one is set; the planner calls these functions outside band evaluation, where none is set.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "engine/memory.h"
#include "graph/node.h"

namespace tervix::engine {

// ---- shared records ----

// Size of a planned node value; channels 4 for an image, 1 for a mask.
struct NodeDims {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t channels = 0;

    bool operator==(const NodeDims&) const = default;
};

// Rows of context above and below a band (always equal).
struct ContextRows {
    std::uint64_t above = 0;
    std::uint64_t below = 0;

    bool operator==(const ContextRows&) const = default;
};

// Half-open row range [first, end) in a node's own full-frame rows.
struct RowRange {
    std::uint64_t first = 0;
    std::uint64_t end = 0;

    std::uint64_t rows() const { return end > first ? end - first : 0; }
    bool operator==(const RowRange&) const = default;
};

// The row mapping of an enabled crop_rotate over its primary input.
struct CropMap {
    float crop_x = 0.0f;  // clamped crop rectangle, fractions of the turned frame
    float crop_y = 0.0f;
    float crop_w = 1.0f;
    float crop_h = 1.0f;
    std::uint64_t in_w = 0;  // primary input size
    std::uint64_t in_h = 0;
    std::uint64_t rot_w = 0;  // input size after the quarter turns
    std::uint64_t rot_h = 0;
    std::uint64_t out_w = 0;  // rounded crop size
    std::uint64_t out_h = 0;
    float angle = 0.0f;   // radians
    float aspect = 0.0f;  // "aspect" / 100
    std::uint8_t turns = 0;
    std::uint8_t flip_h = 0;
    std::uint8_t flip_v = 0;

    bool operator==(const CropMap&) const = default;
};

// One linked input of a blend as blend_is_placed sees it: its port and its source's planned size.
struct PlacedEdge {
    std::string_view port;
    NodeDims dims;
};

// ---- per-operation facts ----

// The rows of context a node needs at its primary input size w x h, or none when it cannot be
// computed band by band. A disabled node needs none.
std::optional<ContextRows> op_band_requirement(const graph::Node& node, std::uint64_t w,
                                               std::uint64_t h);
// The input rows that output rows [first, end) of a crop read; none for odd quarter turns.
std::optional<RowRange> crop_row_map(const CropMap& crop, std::uint64_t first, std::uint64_t end);
// True when only the "base" input of a blend of size w x h needs to be banded: every other
// linked input is used whole, placed on the base.
bool blend_is_placed(const graph::Node& node, std::span<const PlacedEdge> edges, std::uint64_t w,
                     std::uint64_t h);
// f32 values per pixel of the per-row state the operation carries from band to band (0: none).
std::uint64_t carried_state_width(std::string_view type_id);
// Reduced-resolution planes of the operation's wide-blur prepass (0: no prepass).
std::uint64_t wide_blur_count(const graph::Node& node);
// Bytes of those planes at w x h; 0 when no radius is wide. TooLarge "{} by {}, {} channels".
std::expected<std::uint64_t, MemoryError> wide_blur_prepass_bytes(const graph::Node& node,
                                                                  std::uint64_t w, std::uint64_t h);

// ---- what the planner asks beyond the numbers ----

// An operation that moves pixels and may sample a whole input (transform, grid and shape warps,
// perspective, lens correction, a layer warp whose parameters keep it band-safe).
bool is_band_warp(const graph::Node& node);
// A depth-aware operation that takes a wired depth plane whole ("depth" port from a "depth" port).
bool takes_depth_link(std::string_view type_id);
// A wide blur that joins the plan's wide blurs only when its prepass has bytes.
bool prepass_needs_bytes(std::string_view type_id);
// A blend that may place its whole layers on a banded "base".
bool places_layers(std::string_view type_id);
// An operation that renders whole when a linked edge enters a port named "depth".
bool whole_with_depth_edge(std::string_view type_id);
// An operation that renders whole while a planted raster is registered for it.
bool whole_with_planted_raster(std::string_view type_id);
// An operation whose running sums keep what it read above a band from the band before: banded,
// it reads no rows above those it computes (op_band_requirement still answers the rows a
// region of the picture reads around it when computed afresh).
bool carries_rows_above(std::string_view type_id);

// ---- helpers ----

// Rows of a Gaussian-type blur of radius r: k + 1 on a prepass reduced k = floor(r / 6) times when
// r > 12, k >= 2 and w, h >= 4k; else ceil(2.5 r) when r > 0; else 0.
std::uint64_t blur_halo_rows(std::uint64_t w, std::uint64_t h, float r);

// The three detail bands of the detail family (texture, clarity, local contrast).
struct DetailBandsOn {
    bool texture = false;
    bool clarity = false;
    bool local_contrast = false;
};
// The largest rounded band radius x sqrt(3) over the bands that are on (at least 1) at short
// side s; none when no band is on.
std::optional<std::uint64_t> detail_band_halo(DetailBandsOn bands, float s);
// True when "roi_x", "roi_y", "roi_w" or "roi_h" differs from its default (0, 0, 1, 1).
bool has_roi(const graph::ParamMap& params);
// The "turn" parameter as quarter turns 0..3.
std::uint8_t read_quarter_turns(const graph::ParamMap& params);
struct Flips {
    bool h = false;
    bool v = false;
};
// "flip_h" / "flip_v": a number whose f32 value is at least 0.5.
Flips read_flips(const graph::ParamMap& params);

// ---- context-row rules of operations (W x H: the band frame's size when one is set) ----

std::uint64_t tone_eq_halo_px(const graph::ParamMap& params, std::uint64_t w, std::uint64_t h);
std::uint64_t detail_eq_halo_rows(const graph::Node& node, std::uint64_t w, std::uint64_t h);
float key_light_halo_fraction(float s);
std::uint64_t median_radius_px(const graph::Node& node, std::uint64_t w, std::uint64_t h);
std::uint64_t morphology_radius_px(const graph::Node& node);
std::uint64_t fx_halo_rows(const graph::Node& node, std::uint64_t w, std::uint64_t h);
std::optional<std::uint64_t> halation_halo_rows(const graph::Node& node, std::uint64_t w,
                                                std::uint64_t h);
float halation_format_factor(const graph::Node& node);
std::optional<std::uint64_t> selection_mask_halo_rows(const graph::Node& node, std::uint64_t w,
                                                      std::uint64_t h);
std::optional<std::uint64_t> paint_clone_halo_rows(const graph::Node& node, std::uint64_t w,
                                                   std::uint64_t h);
bool regions_need_whole_image(const graph::Node& node);

}  // namespace tervix::engine
