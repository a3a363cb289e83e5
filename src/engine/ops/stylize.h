// The paper print and toning, view transform and chromatic adaptation operations' settings and
// per-pixel steps ("tervix.paper", "tervix.view_transform", "tervix.chromatic_adapt"). The view
// transform and adaptation kernels themselves live with the other pixel kernels
// (engine/ops/pixel_kernels.h). All arithmetic is in 32-bit floats.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "engine/buffers.h"
#include "engine/ops/pixel_kernels.h"
#include "graph/param.h"

namespace tervix::engine {

// ---- paper print and toning ----

enum class Toner : std::uint8_t { None = 0, Selenium = 1, Sepia = 2, Gold = 3, Split = 4 };

struct PaperSettings {
    float grade = 2.0f;       // contrast grade, held to 0..5 where used
    float time = 0.0f;        // printing exposure offset
    float soft = 0.0f;        // split grade: the soft pass's offset
    float hard = 0.0f;        // split grade: the hard pass's offset
    float dmax = 2.1f;        // maximum density, 1..3
    float base = 0.0f;        // paper base tint, -100 (cool) .. 100 (warm)
    float toning = 0.0f;      // tau, 0..1
    float crossover = 50.0f;  // 0..100
    Toner toner = Toner::None;
    bool split = false;
};

// "grade", "time", "soft", "hard", "dmax", "base", "toning", "crossover", "toner", "split".
PaperSettings read_paper_settings(const graph::ParamMap& params);
// The print density in [0, dmax] of a scene density x (-log10 of the scene luminance).
float paper_density(const PaperSettings& s, float x);
// The toner and paper-base multipliers of a pixel printed at density d.
std::array<float, 3> toner_tint(const PaperSettings& s, float d);
// One pixel printed: luminance to density to reflectance keeping hue ratios, then tinted.
RgbaPixel paper_pixel(const PaperSettings& s, RgbaPixel px);

// ---- chromatic adaptation ----

// The CAT16 gains that adapt the white of an illuminant ("a", "f2", "d65", "d50"; any other text
// takes the temperature in kelvin, held to 1667..25000) to D65 at a strength of 0..1.
ChromaticAdaptSettings chromatic_adapt_gains(std::string_view illuminant, float temperature,
                                             float strength);
// True when all three gains are within 1e-6 of 1 (the operation keeps its input).
bool chromatic_adapt_is_identity(const ChromaticAdaptSettings& s);

}  // namespace tervix::engine
