// The full-resolution matte computation: a selection's matte recomputed at the size of its frame,
// band by band through its recipe chain. A band starts from the selection's regions rendered at
// full size (or from the band before), and the edge-refinement model runs only in the window
// around the band's brush strokes, or where the preview matte differs from the plain regions.
// The caller has decoded the photograph and reserved the memory; nothing is written here.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "app/fullmatte/chain.h"
#include "app/lib/frame/command_call.h"
#include "app/lib/graph/ui_graph.h"
#include "app/lib/library/session.h"
#include "engine/executor.h"

namespace tervix::vision {
struct RefineModel;
}

namespace tervix::app {

inline constexpr std::uint32_t kFullMatteTileSide = 768;
inline constexpr std::uint32_t kFullMatteTileOverlap = 128;
// Pixels of photograph around a refined window's box.
inline constexpr std::uint64_t kFullMatteWindowMargin = 128;

inline constexpr std::string_view kMattePreviewMissingText =
    "the preview matte this refines is missing";
inline constexpr std::string_view kFeedNotAnImageText = "the selection's feed is not an image";

// What the driver hands in, read only.
struct FullMatteJob {
    const AppHooks* app = nullptr;
    const std::vector<MatteBand>* bands = nullptr;
    std::string token;                   // progress events and cancel checks
    const UiGraphWire* graph = nullptr;  // never changed: each band edits a copy
    std::string selection_id;
    bool baked = false;
    std::uint64_t base_id = 0;  // the chain's base; 0 when not baked
    SharedImage photograph;     // the full-size decode
    std::string image_id;
    std::filesystem::path vision;
    std::uint64_t matte_id = 0;
    engine::Executor* executor = nullptr;  // one render context for every render of the call
    std::string feed_id;                   // the node wired into the selection's "in"
};

// Working slots the driver owns; empty at the call and freed by the driver afterwards.
struct FullMatteSlots {
    std::optional<std::vector<float>> carried;  // the last finished band's matte
    std::uint64_t width = 0;                    // the selection's frame, set on band 0
    std::uint64_t height = 0;
    std::optional<std::vector<std::uint8_t>> photo_bytes;  // the feed as 8-bit sRGB, 3 a pixel
    std::shared_ptr<vision::RefineModel> model;
    std::uint64_t tiles = 0;
};

// A window of the frame in pixels.
struct MatteWindow {
    std::uint64_t x = 0;
    std::uint64_t y = 0;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};

// The matte (width x height of the frame, in the slots), none when the work stopped on
// cancellation, or the failing step's text.
std::expected<std::optional<std::vector<float>>, std::string> compute_full_matte(
    const FullMatteJob& job, FullMatteSlots& slots);

// ---- pieces ----

// Completes a full-size render's table for the graph's source-side nodes: the vision results the
// tools stored, the full-resolution mattes that exist at their own size, all through the
// geometry above their nodes (`earlier`: the keys planted before, left as they are). The session
// lock is taken for brief look-ups only; a memory refusal or the lock's failure is the text.
std::expected<void, std::string> eval_source_for_full_matte(
    const AppHooks& app, const UiGraphWire& graph, std::string_view image_id,
    const std::filesystem::path& vision, engine::SourceTable& table,
    const std::unordered_set<std::string>& earlier);

// The window's rows and columns of a row-major plane (`row` values a row).
std::vector<float> crop_plane(std::span<const float> plane, std::uint64_t row,
                              const MatteWindow& window);
// The same of a 3-bytes-a-pixel picture (`row` pixels a row).
std::vector<std::uint8_t> crop_rgb_bytes(std::span<const std::uint8_t> bytes, std::uint64_t row,
                                         const MatteWindow& window);
// The clean-up radius of a frame: round(4 x max(1, longer side / 2048)).
std::uint32_t matte_cleanup_radius(std::uint64_t width, std::uint64_t height);
// " (part i of n)" for more than one band, else empty; `band` counts from 0.
std::string matte_band_suffix(std::size_t band, std::size_t bands);
// "Refining the matte at full resolution{suffix}: tile {min(done + 1, max(total, 1))} of {total}".
std::string matte_tile_message(std::string_view suffix, std::uint64_t done, std::uint64_t total);
// The margin around a band's strokes: ceil(b) + k + kFullMatteWindowMargin, where b is the
// stroke band width (min(reach, 100) x the largest radius in pixels / 100). The strokes come from
// the graph, so b may be any float: it counts as a whole number of pixels saturating at the 64-bit
// range (negative and NaN give 0), and the sum saturates too.
std::uint64_t stroke_window_margin(float band_width, std::uint32_t cleanup_radius);
// The box of the pixels where `set` holds, grown by `margin` on every side and clipped to the
// frame (a margin past the frame takes the whole side); none when no pixel is set.
template <class Set>
std::optional<MatteWindow> matte_window_around(std::uint64_t width, std::uint64_t height,
                                               std::uint64_t margin, Set&& set);
// A baked matte's contrast on the pixels the refinement changed against `coarse`.
void apply_band_contrast(std::span<float> matte, std::span<const float> coarse,
                         std::uint32_t contrast);
// The changed flags (|a - b| > 2/255) dilated by 3 pixels along rows, then along columns.
std::vector<std::uint8_t> dilated_changes(std::span<const float> a, std::span<const float> b,
                                          std::uint64_t width, std::uint64_t height);
// The feed's picture as 8-bit sRGB bytes, R, G, B a pixel (alpha ignored).
std::vector<std::uint8_t> srgb_rgb_bytes(const engine::RgbaImage& image);

template <class Set>
std::optional<MatteWindow> matte_window_around(std::uint64_t width, std::uint64_t height,
                                               std::uint64_t margin, Set&& set) {
    std::uint64_t x0 = UINT64_MAX, y0 = UINT64_MAX, x1 = 0, y1 = 0;
    for (std::uint64_t y = 0; y < height; ++y) {
        for (std::uint64_t x = 0; x < width; ++x) {
            if (!set(y * width + x)) continue;
            x0 = std::min(x0, x);
            y0 = std::min(y0, y);
            x1 = std::max(x1, x);
            y1 = std::max(y1, y);
        }
    }
    if (x0 == UINT64_MAX) return std::nullopt;
    MatteWindow w;
    w.x = x0 > margin ? x0 - margin : 0;
    w.y = y0 > margin ? y0 - margin : 0;
    const std::uint64_t right = margin >= width - 1 - x1 ? width - 1 : x1 + margin;
    const std::uint64_t bottom = margin >= height - 1 - y1 ? height - 1 : y1 + margin;
    w.width = right - w.x + 1;
    w.height = bottom - w.y + 1;
    return w;
}

}  // namespace tervix::app
