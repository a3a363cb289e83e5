// The second half of the banded-equals-full-frame table of rows: maths and logic, fields, warps,
// selections, paint, layer effects, grain, flares and the rest.
#include "banded_operation_rows.h"

#include <string>

#include "banded_fixtures.h"

namespace tervix::engine::test {

// Each row gives a node type, its parameters, the port fed by the main picture, the side inputs
// and, where needed, a tolerance. An empty port name is used where the main picture is not wired
// in: rows such as math, logic and remap fill "in" with a mask instead. Shorter rows leave the
// remaining fields at their defaults. A type may appear more than once to reach another mode, for
// example flare and halation with and without a depth plane.
std::vector<OperationRow> field_warp_and_effect_rows() {
    // Fields are matched by position, so the grain rows must spell out "in" and an empty side list
    // just to reach their 1e-6 tolerance. Adjacent raw string literals join into one JSON text, so
    // the comma between two objects has to sit inside one of the pieces. In the clipped paint row,
    // "clip" is itself JSON held in a JSON string; its backslashes must reach the parser, which
    // the raw literal ensures.
    return {
        {"tervix.math",
         with_text(params_of({{"scale", 0.8}}), "op", "multiply"),
         "",
         {mask_side("in", 0), mask_side("fg", 1)}},
        {"tervix.logic", with_text({}, "op", "xor"), "", {mask_side("in", 0), mask_side("fg", 1)}},
        {"tervix.remap", params_of({{"in_low", 0.1}, {"gamma", 2}}), "", {mask_side("in", 1)}},
        {"tervix.compare", params_of({{"softness", 0.3}}), "", {mask_side("in", 0)}},
        {"tervix.measure", with_text(params_of({{"smoothing", 2}}), "metric", "hue")},
        {"tervix.conditional",
         {},
         "in",
         {{"fg", "tervix.exposure", params_of({{"exposure", 1}})}, mask_side("mask", 1)}},
        {"tervix.channel_join",
         {},
         "",
         {mask_side("r", 0), mask_side("g", 1), mask_side("alpha", 0)}},
        {"tervix.edge_field", with_text(params_of({{"scale", 2.5}}), "operator", "scharr")},
        {"tervix.edge_field",
         params_of({{"scale", 1}, {"threshold", 0.1}, {"softness", 0.3}}),
         "",
         {mask_side("field", 1)}},
        {"tervix.morphology",
         with_text(params_of({{"radius", 4}}), "mode", "open"),
         "",
         {mask_side("in", 1)}},
        {"tervix.morphology",
         with_text(with_text(params_of({{"radius", 6}}), "mode", "dilate"), "shape", "square"),
         "",
         {mask_side("in", 0)}},
        {"tervix.guided_filter", params_of({{"radius", 3.5}, {"epsilon", 0.02}})},
        {"tervix.guided_filter_mask", params_of({{"radius", 4}}), "in", {mask_side("target", 1)}},
        {"tervix.median", params_of({{"radius", 3}, {"percentile", 40}})},
        {"tervix.median", with_text(params_of({{"radius", 2}}), "rank", "channel")},
        {"tervix.alpha_association", with_text({}, "mode", "premultiply")},
        {"tervix.distance_field", params_of({{"max_distance", 12}}), "", {mask_side("in", 1)}},
        {"tervix.displacement_map",
         params_of({{"strength", 6}}),
         "in",
         {mask_side("x", 0), mask_side("y", 1)}},
        {"tervix.color_transform", with_text(with_text({}, "from", "srgb"), "to", "acescct")},
        {"tervix.chroma_key_despill", params_of({{"spill", 0.8}})},
        {"tervix.soft_clip", params_of({{"ceiling", 0.9}, {"toe", 0.05}})},
        {"tervix.grid_warp", with_text(with_text(params_of({{"cols", 2}, {"rows", 2}}), "mesh",
                                                 "[0,0,0,0,0,0, 0,0,0.06,-0.04,0,0, 0,0,0,0,0,0]"),
                                       "edges", "transparent")},
        {"tervix.shape_warp",
         with_text({}, "shapes", R"([{"cx":0.4,"cy":0.6,"radius":0.3,"scale":1.3,"dx":0.05}])")},
        {"tervix.layer_warp",
         with_text({}, "shapes", R"([{"cx":0.6,"cy":0.4,"radius":0.25,"angle":20,"dx":-0.04}])")},
        {"tervix.selection_mask",
         with_text(
             params_of({{"grow", 0.03}, {"smooth", 0.02}, {"feather", 0.02}}), "regions",
             R"([{"kind":"path","points":[[0.1,0.1],[0.8,0.2],[0.6,0.9]],"smooth":0.4},)"
             R"({"kind":"bezier","points":[[0.3,0.5,0.1,0],[0.7,0.6,0,0.1],[0.5,0.9,0,0]]},)"
             R"({"kind":"brush","points":[[0.2,0.8],[0.9,0.7]],"radius":0.03,"op":"subtract"},)"
             R"({"kind":"marquee","x0":0.6,"y0":0,"x1":1,"y1":0.3,"shape":"ellipse"},)"
             R"({"kind":"range","channel":"green","lo":0.2,"hi":0.6,"soft":0.1,"op":"intersect"}])")},
        {"tervix.brush_mask",
         with_text(
             with_text(params_of({{"base.feather", 0.02}}), "base.regions",
                       R"([{"kind":"marquee","x0":0.2,"y0":0.1,"x1":0.7,"y1":0.8}])"),
             "strokes",
             R"([{"points":[[0.1,0.9],[0.5,0.5]],"radius":0.05,"hardness":0.6},)"
             R"({"points":[[0.4,0.2],[0.6,0.6]],"radius":0.04,"erase":true,"brush":"square"}])")},
        {"tervix.selection_mask",
         with_text(params_of({{"feather", 0.01}}), "regions",
                   R"([{"kind":"range","channel":"contrast","lo":0.05,"hi":1,"soft":0.05}])")},
        // Without a planted raster (the rasters' own bands are in the selection operations'
        // tests): the regions, the feather and the pass-through.
        {"tervix.smart_mask",
         with_text(
             params_of({{"feather", 10}}), "regions",
             R"([{"kind":"marquee","x0":0.2,"y0":0.3,"x1":0.7,"y1":0.6,"shape":"ellipse"}])")},
        {"tervix.matte_mask",
         with_text(params_of({{"feather", 10}, {"invert", 1}}), "regions",
                   R"([{"kind":"path","points":[[0.1,0.2],[0.9,0.4],[0.3,0.8]]}])")},
        {"tervix.inpaint", with_text({}, "hole", "layer")},
        {"tervix.recolor", with_text(params_of({{"smoothing", 50}, {"neutral_guard", 5}}), "curves",
                                     R"({"hue_hue":[{"x":0,"y":20},{"x":180,"y":-15}],)"
                                     R"("hue_sat":[{"x":60,"y":30},{"x":240,"y":-40}],)"
                                     R"("around_lum":[{"x":0,"y":0.5},{"x":200,"y":-0.5}]})")},
        {"tervix.color_grade", params_of({{"saturation", 20},
                                          {"vibrance", 30},
                                          {"hue_shift", 15},
                                          {"exposure", 0.3},
                                          {"uniformity", 20}})},
        {"tervix.gamut_map", params_of({{"amount", 70}})},
        {"tervix.color_checker",
         params_of(
             {{"m00", 1.2}, {"m01", -0.1}, {"m12", 0.05}, {"exposure", 0.4}, {"amount", 80}})},
        {"tervix.paper",
         with_text(params_of({{"grade", 3}, {"toning", 60}, {"base", 30}}), "toner", "split")},
        {"tervix.view_transform", with_text(params_of({{"exposure_ev", 0.5}}), "mode", "agx")},
        {"tervix.chromatic_adapt", with_text(params_of({{"strength", 80}}), "illuminant", "a")},
        {"tervix.paint",
         with_text(
             {}, "strokes",
             R"([{"points":[[0.1,0.2],[0.8,0.6]],"radius":0.05,"color":"#ff8000"},)"
             R"({"points":[[0.3,0.1],[0.4,0.9]],"radius":0.04,"erase":true,"flow":0.6},)"
             R"({"points":[[0.2,0.7],[0.7,0.3]],"radius":0.03,"blur":true,"blur_build":true},)"
             R"({"points":[[0.6,0.2],[0.5,0.8]],"radius":0.04,"src_dx":-0.1,"src_dy":0.05},)"
             R"({"points":[[0.4,0.4],[0.6,0.5]],"radius":0.05,"blend":true}])")},
        // A clip on the local contrast channel blurs the whole picture at a radius taken from
        // its size.
        {"tervix.paint",
         with_text({}, "strokes",
                   R"([{"points":[[0.1,0.3],[0.9,0.6]],"radius":0.2,"color":"#ff8000",)"
                   R"("clip":"[{\"kind\":\"range\",\"channel\":\"contrast\",)"
                   R"(\"lo\":0.02,\"hi\":1,\"soft\":0.05}]"}])")},
        {"tervix.fx_shadow",
         with_text(params_of({{"size", 12}, {"distance", 9}, {"angle", 120}, {"opacity", 90}}),
                   "color", "#203040")},
        {"tervix.fx_glow", with_text(params_of({{"size", 16}, {"inner", 1}}), "color", "#ffd080")},
        {"tervix.fx_bevel", params_of({{"size", 5}, {"depth", 250}, {"angle", 60}})},
        {"tervix.fx_color_overlay", with_text(params_of({{"opacity", 40}}), "color", "#3366cc")},
        {"tervix.fx_gradient_overlay",
         with_text(with_text(params_of({{"opacity", 70}, {"angle", 35}}), "shape", "radial"),
                   "stops",
                   R"([{"pos":10,"color":"#ff0000","alpha":80},{"pos":60,"color":"#00ff00",)"
                   R"("mid":30},{"pos":90,"color":"#0000ff","alpha":40}])")},
        {"tervix.gradient", with_text(with_text(params_of({{"angle", 70}}), "color_a", "#102030"),
                                      "color_b", "#f0e0d0")},
        {"tervix.fill", with_text({}, "color", "#804020")},
        {"tervix.gradient_map",
         with_text(params_of({{"midpoint", 35}, {"amount", 80}}), "color_mid", "#806040")},
        {"tervix.color_bend",
         params_of({{"src_hue", 20}, {"src_sat", 0.3}, {"dst_hue", 200}, {"falloff", 0.6}})},
        {"tervix.color_console",
         with_text(params_of({{"smoothing", 100}}), "bands",
                   R"([{"id":"r","sat":-40,"hue":15},{"id":"g","wheel":[0.3,0.4],"lum":0.5},)"
                   R"({"id":"sky","center":230,"width":50,"vib":60}])")},
        {"tervix.vignette",
         params_of({{"vignette", -80}, {"vignette_mid", 40}, {"softness", 0.7}})},
        {"tervix.noise", with_text(params_of({{"size", 40}, {"seed", 3}, {"color_grain", 1}}),
                                   "pattern", "coarse")},
        // The field's statistics are summed over the whole frame in another order in a band.
        {"tervix.grain",
         params_of({{"intensity", 60}, {"size", 30}, {"shadows_gain", 150}, {"red_gain", 80}}),
         "in",
         {},
         1e-6f},
        {"tervix.grain",
         with_text(params_of({{"intensity", 40}, {"color_grain", 1}}), "pattern", "cinema"),
         "in",
         {},
         1e-6f},
        {"tervix.grain",
         with_text(params_of({{"intensity", 50}, {"by_frame", 1}, {"size", 60}}), "format", "6x7"),
         "in",
         {},
         1e-6f},
        {"tervix.flare",
         with_text(with_text(with_text(params_of({{"bright", 1},
                                                  {"rays", 5},
                                                  {"ghosts", 3},
                                                  {"anamorphic", 60},
                                                  {"streak_noise", 40},
                                                  {"temp", 30}}),
                                       "lights",
                                       R"([{"kind":"point","px":0.3,"py":0.4,"flare":true},)"
                                       R"({"azimuth":120,"elevation":30,"flare":true,)"
                                       R"("color":"#ffc080"}])"),
                             "spots", R"([{"x":0.7,"y":0.6,"strength":1,"color":[1,0.8,0.5]}])"),
                   "streak_stops",
                   R"([{"pos":0,"color":"#ffffff"},{"pos":100,"color":"#3060ff","alpha":50}])")},
        {"tervix.flare",
         with_text(params_of({{"occlusion", 80}, {"veil_depth", 50}, {"ghosts", 2}}), "lights",
                   R"([{"kind":"spot","px":0.6,"py":0.3,"depth":40,"flare":true}])"),
         "in",
         {depth_side()}},
        {"tervix.halation",
         params_of({{"threshold", 10}, {"diffusion", 40}, {"bloom", 30}, {"blue_comp", 50}})},
        {"tervix.halation",
         params_of({{"threshold", 5}, {"by_depth", 60}, {"radius", 2}}),
         "in",
         {depth_side()}},
        {"tervix.clone",
         with_text({}, "strokes",
                   R"([{"points":[[0.2,0.3],[0.6,0.7]],"radius":0.06,"hardness":0.5,)"
                   R"("src_dx":0.2,"src_dy":-0.08},)"
                   R"({"points":[[0.5,0.2],[0.5,0.8]],"radius":0.05,"src_dy":0.1,)"
                   R"("sample_layer":true,"brush":"square"}])")},
    };
}

}  // namespace tervix::engine::test
