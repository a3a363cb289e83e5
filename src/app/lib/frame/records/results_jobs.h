// Answer records of the render, analysis, bake, vision and document commands: layer bakes, the
// full-resolution matte, samples and probes of a picture, model runs, and the panorama and stack
// documents' state.
//
// Every record is written by the answer rules of result_writers.h: one compact JSON object, keys
// in the order of its members below, each always present (an absent optional value as null;
// 32-bit floats in their shortest form, null when not finite).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tervix::app {

// bake_layer_copy, bake_warp_layer: the baked layer's file and where it sits (x, y, width, height
// as fractions of the picture; aspect = width / height of the picture).
struct LayerBakeResult {
    std::string path;
    std::array<double, 4> box{};
    double aspect = 0.0;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t bytes = 0;
};

// polish_matte_full: "done" with the computed matte's figures, or a status word and its message
// with every figure 0.
struct FullMatteStatus {
    std::string status;
    std::string message;
    std::uint64_t tiles = 0;
    std::uint64_t ms = 0;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};

// The status words and their messages.
enum class FullMatteOutcome : std::uint8_t {
    AlreadyFull,    // "done": "already at full resolution"
    ModelMissing,   // "kept": the matting model is not installed
    StrokePending,  // "wait": "a brush stroke is still being read"
    Nothing,        // "none": ""
    Canceled,       // "canceled"
};
FullMatteStatus full_matte_done(std::uint64_t tiles, std::uint64_t ms, std::uint64_t width,
                                std::uint64_t height);
FullMatteStatus full_matte_status(FullMatteOutcome outcome);

// sample_image.
struct ColorSample {
    float luma = 0;
    float hue = 0;
    float sat = 0;
    float r = 0;
    float g = 0;
    float b = 0;
    float luma_linear = 0;
    std::string source;
};

// curve_lookup.
struct CurveLookup {
    float value = 0;
    float chroma = 0;
};

// place_zone.
struct ZonePlacement {
    float exposure = 0;
    std::optional<float> contrast;
    std::optional<float> development;
    std::vector<float> landed;
};

// gamut_report.
struct GamutReport {
    float fraction = 0;
    float clip_fraction = 0;
    float source_fraction = 0;
    std::optional<std::string> first_node;
    float source_clip_fraction = 0;
    std::optional<std::string> first_clip_node;
};

// estimate_noise.
struct NoiseEstimate {
    float luma_sigma = 0;
    float chroma_sigma = 0;
};

// lut_info: the cube's title and its "LUT_3D_SIZE" edge.
struct LutInfo {
    std::string title;
    std::uint32_t size = 0;
};

// image_layer_probe.
struct LayerProbe {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::optional<std::string> missing;
};

// depth_map, depth_subject, surface_normals: the model version used and how the answer was
// obtained ("cached", "model").
struct ModelRunResult {
    std::string version;
    std::string work;
};

// denoise_map.
struct DenoiseMapPlan {
    std::string version;
    std::string work;
    std::uint64_t tiles = 0;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};

// denoise_full_status.
struct DenoiseFullStatus {
    bool full = false;
    std::optional<std::string> version;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
};

// pano_info, update_pano.
struct PanoInfo {
    std::string surface;
    bool gain_compensation = false;
    bool straighten = false;
    std::uint32_t bands = 0;
    std::vector<std::string> members;
    std::vector<std::string> missing;
    bool lens_correction = false;
    std::optional<std::string> lens_profile;
    std::uint64_t lens_frames = 0;
    bool auto_crop = false;
};

// stack_info, stack_add_frames, update_stack, stack_append.
struct StackInfo {
    std::string mode;
    bool align = false;
    std::vector<std::string> members;
    std::vector<std::string> missing;
    std::vector<std::string> rendered;
};

// One matte layer of a file and its object names.
struct MatteLayer {
    std::string layer;
    std::vector<std::string> names;
};

// file_passes, file_passes_at: the extra planes a photograph's file offers.
struct FilePasses {
    std::optional<std::string> depth;
    std::vector<MatteLayer> mattes;
    std::vector<std::string> channels;
    std::optional<std::string> normals;
    bool camera = false;
    std::vector<std::string> pages;
    std::vector<std::string> layers;
    bool layered = false;
};

// lens_profile_for: the lens profile matched to a photograph (tca: the six chromatic aberration
// terms in the order the Lens Correction node names them, vig: the three vignetting terms; scale 1
// when the crop factors are unknown).
struct LensProfileMatch {
    std::string name;
    std::string maker;
    bool matched = false;
    bool calibrated = false;
    std::optional<std::string> model;
    float a = 0;
    float b = 0;
    float c = 0;
    float scale = 1;
    std::optional<float> focal;
    std::optional<std::array<float, 6>> tca;  // vr, cr, br, vb, cb, bb
    std::optional<std::array<float, 3>> vig;  // k1, k2, k3
    std::optional<std::string> file_warp;
};

std::string write_result(const LayerBakeResult& record);
std::string write_result(const FullMatteStatus& record);
std::string write_result(const ColorSample& record);
std::string write_result(const CurveLookup& record);
std::string write_result(const ZonePlacement& record);
std::string write_result(const GamutReport& record);
std::string write_result(const NoiseEstimate& record);
std::string write_result(const LutInfo& record);
std::string write_result(const LayerProbe& record);
std::string write_result(const ModelRunResult& record);
std::string write_result(const DenoiseMapPlan& record);
std::string write_result(const DenoiseFullStatus& record);
std::string write_result(const PanoInfo& record);
std::string write_result(const StackInfo& record);
std::string write_result(const FilePasses& record);
std::string write_result(const LensProfileMatch& record);

}  // namespace tervix::app
