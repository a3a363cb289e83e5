// The depth tools of the editor: the depth map a graph's depth node asks for (made by a depth
// model, or read from the photograph's own OpenEXR depth pass, then stretched and refined by the
// node's settings), the subject matte the depth tools see, the surface normals of the developed
// photograph, the depth under a point, the depth histogram, and forgetting the depth rasters of
// the current settings.
//
// Every result is a PNG in the vision folder's "smartmasks", named by the key of everything its
// pixels depend on (depth_inputs.h), so renders and exports find it again. A raster is written
// whole under a temporary sibling name and renamed into place: a killed write never leaves a
// partial file under a key. Locks: the depth-model lock (depth maps and normals, one run at a
// time) or the vision-model lock (subject matting) is taken first; the session lock is taken
// only for a look-up or an update, never across a decode, a model run or a file write. A cache
// hit takes neither model lock.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/lib/frame/arg_list.h"
#include "app/lib/frame/args.h"
#include "app/lib/frame/command_call.h"
#include "app/lib/frame/records/results_jobs.h"
#include "app/lib/frame/task.h"
#include "app/lib/graph/graph_arg.h"
#include "app/lib/graph/ui_graph.h"
#include "app/lib/preview/depth_inputs.h"
#include "engine/buffers.h"
#include "engine/memory.h"
#include "vision/catalog.h"
#include "vision/prepare.h"

namespace tervix::app {

inline constexpr std::string_view kDepthNotComputedText =
    "Depth has not been computed for this photograph yet: move a depth dial first";
inline constexpr std::string_view kModelNotInstalledText = "model not installed";
inline constexpr std::string_view kNormalsModelId = "moge_2_vits_normal";
// The depth tools work on the preview fitted to this long edge, never on the whole photograph.
inline constexpr std::uint64_t kDepthToolsEdge = 2048;
inline constexpr std::size_t kDepthHistogramBins = 64;

// How a raster came to be: already on disk, the model ran, only the refinement ran over the
// stored unrefined depth, or the depth came from the photograph's own depth pass.
inline constexpr std::string_view kWorkCached = "cached";
inline constexpr std::string_view kWorkModel = "model";
inline constexpr std::string_view kWorkRefine = "refine";
inline constexpr std::string_view kWorkFile = "file";

// ---- pieces ----

// Held around every depth-model and normals-model run.
std::mutex& depth_model_lock();

// The store's id of the depth model the settings choose.
std::string_view depth_model_id(const DepthMapSettings& settings);

// A picture as a model reads it: red, green and blue of every pixel floored at 0, sRGB-encoded,
// capped at 1 and times 255, left fractional; alpha dropped. Throws the engine's MemoryError.
vision::HwcRgbImage model_input_image(const engine::RgbaImage& picture);

// The picture the depth model reads for a graph: what feeds the first enabled depth-map node's
// "in", rendered on a fresh executor at the preview's scale with the preview planted under the
// graph's image-source and group nodes, and without the geometry above the node that its depth
// key leaves out (graph_without_depth_geometry: all of it unless a warp is among it). None
// without such a node or wire, for a failed render or a mask. Throws the engine's MemoryError.
std::optional<engine::SharedImage> render_graph_at_preview_scale(
    const AppHooks& app, const UiGraphWire& graph, std::string_view image_id,
    const engine::SharedImage& preview);

// The depth stamp map's entry name: "<image id>|<key as 16 hex digits>".
std::string depth_stamp_name(std::string_view image_id, std::uint64_t key);

// Bytes reserved before a matting run (under kMatteMemoryLabel): w h 32, the model's square
// input and answer, and the model's files when it must be opened. TooLarge "working buffers" when
// a sum overflows.
std::expected<std::uint64_t, engine::MemoryError> subject_matte_memory_bytes(
    const vision::ModelSource& model, bool open, std::uint64_t width, std::uint64_t height);

// The reservation of a matting run: whether the model must be opened -> the open scope, or the
// refusal's text.
using MatteReservation =
    std::function<std::expected<engine::MemoryScopeExit, std::string>(bool open)>;
// `bytes` reserved under `label`; the refusal's text.
std::expected<engine::MemoryScopeExit, std::string> reserve_bytes(
    const std::expected<std::uint64_t, engine::MemoryError>& bytes, std::string_view label);
// The subject matte of a model input (one alpha a pixel) under the vision-model lock, with the
// session's matting model when it is `model`, else opened afresh after `reserve`; the model goes
// back into the session after a clean run, and after a failed one only with
// `AfterFailedRun::PutBack`. The reservation's, the model's or the session's text on failure.
// `finish`, when given, runs on a clean matte after the put-back, still under the lock and the
// reservation (the caller's encode and write); its text is the answer when it fails.
enum class AfterFailedRun { Drop, PutBack };
using MatteFinish = std::function<std::expected<void, std::string>(const std::vector<float>&)>;
std::expected<std::vector<float>, std::string> session_matte(
    const AppHooks& app, const std::filesystem::path& vision, const vision::ModelSource& model,
    const vision::HwcRgbImage& pixels, const MatteReservation& reserve,
    AfterFailedRun after_failure = AfterFailedRun::Drop, const MatteFinish& finish = {});

// The 64 bins of a depth raster's red channel (bin 0 holds the values nearest 1), each divided by
// the largest; through the graph's depth levels first unless `raw`. Throws the engine's
// MemoryError.
std::vector<float> depth_histogram_of(const UiGraphWire& graph, const engine::RgbaImage& raster,
                                      bool raw);

// The answer of depth_histogram: the bins in their shortest 32-bit forms, or null.
std::string depth_histogram_json(const std::optional<std::vector<float>>& bins);

// ---- the bodies (run on the blocking pool) ----

// The depth map of the settings: {version, work} as its key's hex and one of the work words;
// "cached" costs one existence check (and, for a depth pass, a stamp look-up). Fails with the
// preview's, the memory refusal's, the pass reader's or the model's text, or "depth raster
// persist failed: …".
std::expected<ModelRunResult, std::string> depth_map_blocking(
    const AppHooks& app, const UiGraphWire& graph, std::string_view image_id,
    const std::filesystem::path& vision, const DepthMapSettings& settings, const PhotoDepth& photo);
// The subject matte of the picture the depth node sees, with the given matting model (kept in
// the session between runs): "cached" or "model"; "subject matte persist failed: …".
std::expected<ModelRunResult, std::string> depth_subject_blocking(
    const AppHooks& app, const UiGraphWire& graph, std::string_view image_id,
    const std::filesystem::path& vision, const vision::ModelSource& model);
// The surface normals of the developed photograph (the graph's operations do not enter): "cached"
// when the stored raster decodes, else "model"; "normals raster persist failed: …".
std::expected<ModelRunResult, std::string> surface_normals_blocking(
    const AppHooks& app, const UiGraphWire& graph, std::string_view image_id,
    const std::filesystem::path& vision);
// The depth under (x, y) (fractions of the frame the user sees), one pixel or the median of a
// window of half-width min(patch, 32), through the depth node's levels. Fails with
// kDepthNotComputedText when the current raster cannot be read, or with the decoder's text.
std::expected<float, std::string> depth_at_blocking(const AppHooks& app, const UiGraphWire& graph,
                                                    std::string_view image_id, double x, double y,
                                                    std::uint32_t patch);
// The histogram of the current raster; none when it is missing or does not decode.
std::expected<std::optional<std::vector<float>>, std::string> depth_histogram_blocking(
    const AppHooks& app, const UiGraphWire& graph, std::string_view image_id,
    const std::filesystem::path& vision, bool raw);
// Deletes the current settings' depth rasters (deletion failures ignored) and makes the session's
// copies of them stale.
std::expected<void, std::string> depth_forget_blocking(const AppHooks& app,
                                                       const UiGraphWire& graph,
                                                       std::string_view image_id);

// ---- the command tasks (rows of the Vision group) ----

// The two arguments the graph's vision commands read first: "graph" and "imageId".
struct GraphAndImage {
    UiGraphWire graph;
    std::string image_id;
};
using GraphAndImageArgs =
    ArgList<Arg<"graph", &parse_graph_arg>, Arg<"imageId", &command_arg_string>>;
ArgResult<GraphAndImage> read_graph_and_image(const CallMessage& message);
// What the commands read after those two.
using DepthAtArgs = ArgList<Arg<"x", &command_arg_f64>, Arg<"y", &command_arg_f64>,
                            Arg<"patch", &optional_arg<&command_arg_u32>>>;
using DepthHistogramArgs = ArgList<Arg<"raw", &optional_arg<&command_arg_bool>>>;
using DenoiseMapArgs = ArgList<Arg<"edge", &optional_arg<&command_arg_u64>>>;
using FlareSpotsArgs = ArgList<Arg<"nodeId", &command_arg_string>>;

CommandTask task_depth_map(CallMessage message);
CommandTask task_depth_subject(CallMessage message);
CommandTask task_surface_normals(CallMessage message);
CommandTask task_depth_at(CallMessage message);
CommandTask task_depth_histogram(CallMessage message);
CommandTask task_depth_forget(CallMessage message);

}  // namespace tervix::app
