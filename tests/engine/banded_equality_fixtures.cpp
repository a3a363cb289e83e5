// What the banded-equals-full-frame tests share (see banded_equality_fixtures.h), compiled once:
// the table of rows is one long initialiser.
#include "banded_equality_fixtures.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "banded_fixtures.h"
#include "engine/banded.h"
#include "engine/executor.h"

namespace tervix::engine::test {

// Every test program builds the whole table of rows, so the file is its process's own (programs
// running side by side would otherwise rewrite it while another one reads it), written once and
// removed at exit.
std::string cube_file() {
    struct CubeFile {
        std::string path =
            ::testing::TempDir() + "tervix_banded_rotate_" + std::to_string(::getpid()) + ".cube";
        CubeFile() {
            std::FILE* f = std::fopen(path.c_str(), "w");
            if (!f) return;
            std::fputs("LUT_3D_SIZE 2\n", f);
            for (int b = 0; b < 2; ++b)
                for (int g = 0; g < 2; ++g)
                    for (int r = 0; r < 2; ++r)
                        std::fprintf(f, "%.2f %.2f %.2f\n", 0.1 + 0.8 * g, 0.1 + 0.8 * b,
                                     0.1 + 0.8 * r);
            std::fclose(f);
        }
        ~CubeFile() { std::remove(path.c_str()); }
    };
    static const CubeFile file;
    return file.path;
}

namespace {

using graph::ParamValue;

// A depth plane made from the source (a ramp across the frame).
SideInput depth_side() {
    return {"depth", "tervix.linear_mask", params_of({{"angle", 60}, {"span", 0.8}})};
}
// One of two masks made from the source: a tilted ramp (0) or a soft ellipse (1).
SideInput mask_side(std::string_view port, int which) {
    if (which == 0) return {port, "tervix.linear_mask", params_of({{"angle", -20}, {"span", 0.6}})};
    return {port, "tervix.radial_mask", params_of({{"center_x", 0.6}, {"feather", 0.7}})};
}

}  // namespace

FrameGraph setup_for(const FrameCase& f) {
    FrameGraph s;
    add_after(s.graph, node_of("tervix.image_source", "src"), "");
    const SharedImage image = synthetic_image(f.width, f.height);
    s.sources["src"] = RegisteredSource{image, 1, false};
    if (f.streamed)
        s.streamed["src"] = std::make_shared<const SyntheticRows>(f.width, f.height);
    else
        s.banded_sources = s.sources;
    return s;
}

std::string describe(const FrameCase& f, std::uint64_t rows) {
    return std::to_string(f.width) + " x " + std::to_string(f.height) +
           (f.streamed ? " streamed" : "") + ", bands of " + std::to_string(rows);
}

void expect_banded_equals_full(const FrameGraph& s, const std::vector<std::string>& outputs,
                               const FrameCase& f, std::span<const OpRow> ops,
                               std::span<const std::uint64_t> band_heights, float tolerance) {
    std::vector<NodeValue> full;
    for (const std::string& out : outputs) {
        Executor ex{ops};
        auto r = render_graph(ex, s.graph, out, s.sources);
        ASSERT_TRUE(r) << out << ": " << r.error().message();
        full.push_back(r->value);
    }
    for (std::uint64_t rows : band_heights) {
        BandSourcesGuard registered(s.streamed);
        BandCollector collector;
        auto report =
            render_banded(s.graph, outputs, s.banded_sources, rows, collector.sink(), ops);
        ASSERT_TRUE(report) << describe(f, rows) << ": " << report.error().message();
        for (std::size_t i = 0; i < outputs.size(); ++i)
            EXPECT_TRUE(same_pixels(full[i], collector.value(i), tolerance))
                << outputs[i] << ", " << describe(f, rows);
    }
}

graph::ParamMap with_text(graph::ParamMap p, std::string name, std::string text) {
    p.insert_or_assign(std::move(name), ParamValue::Text(std::move(text)));
    return p;
}

const std::vector<OperationRow>& operation_rows() {
    static const std::vector<OperationRow> rows = {
        {"tervix.exposure", params_of({{"exposure", 0.7},
                                       {"contrast", 25},
                                       {"color_contrast", 15},
                                       {"highlights", -30},
                                       {"shadows", 20},
                                       {"whites", 10},
                                       {"blacks", -10}})},
        {"tervix.white_balance", params_of({{"temperature", 4800}, {"tint", 12}})},
        {"tervix.color_balance", params_of({{"shadows_hue", 40},
                                            {"shadows_sat", 30},
                                            {"midtones_lum", 10},
                                            {"highlights_hue", -120},
                                            {"highlights_sat", 25}})},
        {"tervix.levels", params_of({{"black", 0.05},
                                     {"white", 0.9},
                                     {"gamma", 1.4},
                                     {"black_soft", 10},
                                     {"white_soft", 20}})},
        {"tervix.channel_gain", with_text(params_of({{"gain", 140}}), "channel", "red")},
        {"tervix.channel_mixer",
         params_of({{"mix_rg", 20}, {"mix_gb", -15}, {"mix_br", 30}, {"preserve_gray", 0}})},
        {"tervix.tone_mask", with_text({}, "range", "shadows")},
        {"tervix.luminance_extract", {}},
        {"tervix.output", {}},
        {"tervix.depth_map", {}},
        {"tervix.export_layer", {}, "image"},
        {"tervix.lut", with_text(params_of({{"amount", 80}}), "path", cube_file())},
        {"tervix.lens_correct",
         params_of({{"distortion", 20}, {"ca_red", 15}, {"ca_blue", -10}, {"vignette", 30}})},
        {"tervix.tone_eq", params_of({{"ev_m2", 0.8}, {"ev_0", -0.5}, {"ev_p1", 0.6}})},
        {"tervix.black_white",
         with_text(
             with_text(with_text(params_of({{"amount", 80}}), "filter", "w25"), "film", "hp5"),
             "hue_curve", R"([{"x":60,"y":0.5},{"x":220,"y":-0.7}])")},
        {"tervix.detail", params_of({{"texture", 40}, {"clarity", -25}, {"dehaze", 30}})},
        {"tervix.clarity", params_of({{"texture", 30}, {"clarity", 50}})},
        {"tervix.detail_eq", params_of({{"fine", 40}, {"medium", -30}, {"large", 50}})},
        {"tervix.nlm_denoise", params_of({{"strength", 60}})},
        {"tervix.nlm_denoise", with_text(params_of({{"strength", 35}}), "mode", "nlm")},
        {"tervix.denoise", params_of({{"strength", 70}})},
        {"tervix.model_denoise", params_of({{"luminance", 80}})},
        {"tervix.sharpen", params_of({{"amount", 120}, {"radius", 1.4}, {"threshold", 2}})},
        {"tervix.hot_pixel", params_of({{"sensitivity", 90}})},
        {"tervix.luma_chroma_split", with_text({}, "part", "color")},
        {"tervix.luma_chroma_split", {}},
        {"tervix.luma_chroma_join",
         {},
         "in",
         {{"chroma", "tervix.luma_chroma_split", with_text({}, "part", "color")}}},
        {"tervix.curves",
         with_text({}, "points", R"({"rgb":[[0,0.05],[0.5,0.6],[1,0.95]],"r":[[0,0],[1,0.9]]})")},
        {"tervix.split_tone", params_of({{"shadow_hue", 220},
                                         {"shadow_sat", 40},
                                         {"highlight_hue", 40},
                                         {"highlight_sat", 30},
                                         {"balance", 10}})},
        {"tervix.tone_profile",
         with_text(params_of({{"contrast", 30}, {"highlight_rolloff", 40}}), "mode", "film")},
        {"tervix.standard_color",
         params_of({{"temperature", 4500}, {"saturation", 20}, {"vibrance", 15}})},
        {"tervix.channel_extract", with_text({}, "channel", "G")},
        {"tervix.luminance_range_mask", params_of({{"low", 0.2}, {"high", 0.7}, {"feather", 0.1}})},
        {"tervix.blend", with_text(params_of({{"opacity", 70}}), "mode", "multiply"), "base"},
        {"tervix.merge", params_of({{"opacity", 60}}), "base"},
        {"tervix.crop_rotate", params_of({{"angle", 3},
                                          {"flip_h", 1},
                                          {"crop_x", 0.1},
                                          {"crop_y", 0.05},
                                          {"crop_w", 0.8},
                                          {"crop_h", 0.85}})},
        {"tervix.perspective", params_of({{"vertical", -30}, {"horizontal", 20}, {"zoom", 10}})},
        {"tervix.transform",
         params_of({{"move_x", 7}, {"move_y", -5}, {"size", 90}, {"rotate", 12}})},
        {"tervix.desaturate", params_of({{"amount", 0.7}})},
        {"tervix.invert", params_of({{"amount", 0.8}})},
        {"tervix.lift", {}},
        {"tervix.to_display", params_of({{"gamma", 2.2}})},
        {"tervix.to_scene", {}},
        {"tervix.blur", params_of({{"radius", 2}})},
        {"tervix.high_pass", params_of({{"radius", 1.5}})},
        {"tervix.sharpening", params_of({{"radius", 1}, {"intensity", 80}, {"keep_color", 60}})},
        {"tervix.skin_soften", params_of({{"softening", 1.5}, {"detail_back", 1}})},
        {"tervix.chroma_key", params_of({{"key_r", 0.6}, {"key_g", 0.3}, {"key_b", 0.2}})},
        {"tervix.median_mask",
         params_of({{"radius", 4}, {"percentile", 30}}),
         "",
         {mask_side("in", 1)}},
        {"tervix.median_mask",
         params_of({{"radius", 3}, {"percentile", 100}}),
         "",
         {mask_side("in", 0)}},
        {"tervix.depth_normals", params_of({{"strength", 300}}), "", {mask_side("in", 1)}},
        {"tervix.linear_mask",
         params_of({{"angle", 30}, {"span", 0.4}, {"depth_on", 1}, {"depth_band", 1}}),
         "in",
         {depth_side()}},
        {"tervix.radial_mask",
         with_text(params_of({{"center_x", 0.4},
                              {"rotation", 20},
                              {"aspect", 2},
                              {"feather", 0.5},
                              {"depth_on", 1}}),
                   "shape", "rectangle"),
         "in",
         {depth_side()}},
        {"tervix.radial_mask", params_of({{"center_y", 0.6}, {"radius", 0.3}, {"invert", 1}})},
        {"tervix.range_mask",
         params_of({{"luma_low", 0.2}, {"hue_center", 40}, {"hue_width", 90}, {"depth_on", 1}}),
         "in",
         {depth_side()}},
        {"tervix.hue_range_mask",
         params_of({{"band_center", 60}, {"invert", 1}, {"depth_on", 1}, {"depth_black", 0.2}}),
         "in",
         {depth_side()}},
        {"tervix.color_range_mask", with_text(params_of({{"range", 0.3}}), "color", "#c08040")},
        {"tervix.dof",
         params_of(
             {{"aperture", 60}, {"focus", 30}, {"glow", 50}, {"fringe", 40}, {"field_curve", 20}}),
         "in",
         {depth_side()}},
        {"tervix.dof",
         params_of({{"aperture", 40},
                    {"focus", 60},
                    {"blades", 5},
                    {"blade_curve", 30},
                    {"bubble", 50},
                    {"squeeze", -40},
                    {"swirl", 60}}),
         "in",
         {depth_side()}},
        {"tervix.fog",
         params_of({{"density", 80}, {"texture", 70}, {"desat", 30}, {"depth_gamma", 1.6}}),
         "in",
         {depth_side()}},
        {"tervix.key_light",
         with_text(params_of({{"ambient", 30}, {"relief", 60}}), "lights",
                   R"([{"strength":90,"azimuth":120,"elevation":30,"sun_depth":40},)"
                   R"({"kind":"point","px":0.2,"py":0.7,"strength":120,"color":"#ffd0a0"},)"
                   R"({"kind":"spot","px":0.8,"py":0.1,"tx":0.5,"ty":0.6,"strength":-60}])"),
         "in",
         {depth_side()}},
        {"tervix.key_light",
         params_of({{"strength", 70}, {"depth_measured", 1}, {"invert", 1}}),
         "in",
         {depth_side()}},
        {"tervix.invert_mask", {}, "", {mask_side("mask", 0)}},
        {"tervix.mask_crop",
         params_of({{"crop_x", 0.1}, {"crop_w", 0.7}, {"crop_y", 0.2}, {"crop_h", 0.5}}),
         "",
         {mask_side("in", 0)}},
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
        {
            "tervix.smart_mask",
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
    return rows;
}

const OperationRow* row_of(std::string_view id) {
    for (const OperationRow& row : operation_rows())
        if (row.id == id) return &row;
    return nullptr;
}

}  // namespace tervix::engine::test
