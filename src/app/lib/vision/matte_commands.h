// The polish of a selection's matte on the preview: the selection's plain matte (its polish
// strokes, baked matte and finishing settings set aside) and the picture it selects from are
// rendered on the 2048-pixel preview, the edge-refinement model decides the edge again (inside
// the polish strokes' band, reaching "matte_reach" percent of the widest stroke into the
// background, or along the whole edge without strokes), the result is carried back through the
// crops and quarter turns above the selection onto the photograph's frame, stored as an 8-bit
// PNG in "smartmasks" under a key of everything it depends on, and kept as the selection's
// raster in the session. A polish of a baked matte also stretches the contrast of what the
// model changed and records the step beside the raster in "smartinputs". Files are written
// under a temporary sibling and renamed; a failed write is logged and the answer stands.
//
// The command waits for the render gate after its model check; the body gives the gate back as
// soon as the two renders are done, so previews go on while the model runs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/lib/frame/command_call.h"
#include "app/lib/frame/render_gate.h"
#include "app/lib/frame/task.h"
#include "app/lib/graph/ui_graph.h"
#include "app/lib/readers/matte_inputs.h"

namespace tervix::app {

inline constexpr std::string_view kSelectionNotInGraphText = "the selection is not in the graph";
inline constexpr std::string_view kSelectionNoInputText = "the selection has no image input";
inline constexpr std::string_view kSelectionFeedNotImageText =
    "the selection's feed is not an image";
inline constexpr std::string_view kSelectionEmptyText =
    "the selection is empty: make one before refining";
inline constexpr std::string_view kBadStrokesPrefix = "bad strokes: ";
inline constexpr std::string_view kBakedPrefix = "baked:";
// A strokes text longer than this, or holding more points in all, is refused before it is used.
inline constexpr std::size_t kMaxPolishStrokesBytes = std::size_t{4} << 20;
inline constexpr std::size_t kMaxPolishStrokePoints = std::size_t{1} << 18;
// The refinement of the stroke band runs in tiles of this side.
inline constexpr std::uint32_t kPolishTileSide = 1536;

// The polish strokes of a "strokes" text: kBadStrokesPrefix and the reader's message for a text
// that does not read, is longer than kMaxPolishStrokesBytes or holds more than
// kMaxPolishStrokePoints points.
std::expected<std::vector<BandStroke>, std::string> read_polish_strokes(std::string_view text);

// Stroke points further outside the picture than this many widths or heights are pulled in to it
// before the band is painted.
inline constexpr double kStrokeFarOut = 16.0;

// The band the strokes paint on a width x height plane (values 0 or 1): every stroke a chain of
// discs of radius max(s, 1) pixels, s = radius x the shorter side, spaced max(s / 2, 1) along
// each segment (n + 1 positions including both ends, n = max(1, ceil(length / spacing))); a
// one-point stroke one disc. Positions whose disc cannot touch the plane are skipped, and points
// are pulled within kStrokeFarOut, so strokes far outside cost next to nothing. Its mode plays no
// part.
std::vector<float> stroke_band_plane(const std::vector<BandStroke>& strokes, std::uint32_t width,
                                     std::uint32_t height);

// The widest stroke's radius in pixels (radius x the shorter side), 0 when every radius is
// negative or there is no stroke.
float widest_stroke_pixels(const std::vector<BandStroke>& strokes, std::uint32_t width,
                           std::uint32_t height);

// The baked matte a "matte_id" names: the text after "baked:" (possibly empty); none for any
// other text, a shorter one or no text.
std::optional<std::string> baked_parent(const UiNode& node);

// The key of a polished matte: FNV-1a 64 of "<image>|<node>|polish|<fingerprint>|vitmatte", or
// with a baked parent of "bakerefine|<image>|<node>|<parent>|<fingerprint>|vitmatte"; the
// fingerprint is selection_polish_text of the node as received.
std::uint64_t polish_matte_key(std::string_view image_id, const UiNode& node);

// The copy of the graph whose selection `node_id` renders its plain matte: "strokes" "[]",
// "matte_id" "baked:<parent>" or "", "feather", "grow", "smooth" and "ramp" 0, "invert" false,
// "antialias" true.
UiGraphWire plain_matte_graph(const UiGraphWire& graph, std::string_view node_id,
                              const std::optional<std::string>& parent);

// ---- the body (run on the blocking pool) ----

// The polished matte of the selection `node_id`, holding `gate` until its renders are done:
// answers the key as 16 hexadecimal digits, or the texts above, or the preview's, the render's,
// the model's, the geometry's or the session's text.
std::expected<std::string, std::string> polish_matte_blocking(
    const AppHooks& app, const UiGraphWire& graph, std::string_view image_id,
    std::string_view node_id, const std::filesystem::path& vision, RenderGate::Guard gate);

// ---- the command task (a row of the Vision group) ----

CommandTask task_polish_matte(CallMessage message);

}  // namespace tervix::app
