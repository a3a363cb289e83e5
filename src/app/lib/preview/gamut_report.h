// The gamut report: every node of the main chain rendered over the photograph's preview source
// (on the session's executor, so what the preview rendered is not computed again), each rendered
// picture measured on an even stride of about 200,000 pixels, and the figures reduced to how
// much of the finished picture leaves the displayable range and which node first pushed it out.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "app/lib/frame/command_call.h"
#include "app/lib/frame/records/results_jobs.h"
#include "app/lib/graph/ui_graph.h"
#include "engine/buffers.h"

namespace tervix::app {

// About this many pixels are measured per picture.
inline constexpr std::uint64_t kGamutSamples = 200'000;
// A node counts as pushing the picture out when its share rises by more than this.
inline constexpr float kGamutRise = 0.002f;

// Shares of the measured pixels: the smallest of R, G, B below -0.0001; the largest above 1.001;
// the largest at 0.995 or more. NaN channels never decide; alpha is not looked at.
struct GamutStats {
    float out_of_gamut = 0;
    float over_range = 0;
    float near_clip = 0;
};

// Pixels 0, s, 2s, ... (s = pixels / 200,000, at least 1) in row-major order; all 0 for a
// picture without pixels.
GamutStats gamut_stats(const engine::RgbaImage& image);

struct ChainFigure {
    std::string id;
    GamutStats stats;
};

// "fraction" and "clip_fraction" of the last figure, "source_fraction" and
// "source_clip_fraction" (near_clip) of the first; "first_node" the first later node whose
// out_of_gamut exceeds its predecessor's by more than kGamutRise, "first_clip_node" the first
// whose over_range exceeds both its predecessor's over_range and the first node's near_clip by
// more than kGamutRise. All zero and null for no figure.
GamutReport summarize_gamut_chain(std::span<const ChainFigure> chain);

// The report of the graph's main chain over the 2048 preview source; nodes whose render fails or
// yields a mask are left out. Fails only when the source cannot be opened, the graph cannot be
// built or the executor cannot be taken.
std::expected<GamutReport, std::string> gamut_report_blocking(const AppHooks& app,
                                                              const UiGraphWire& ui,
                                                              std::string_view image_id);

}  // namespace tervix::app
