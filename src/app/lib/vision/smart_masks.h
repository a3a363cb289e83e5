// Smart-mask rasters for renders without the editor (the share, batch renders): every stored
// raster of the graph's vision nodes is loaded, and missing smart masks are computed on the spot
// with the subject-matte or the promptable segmentation models and stored for later renders. The
// models are reached through a small interface (the installed runners in the program, scripted
// ones in tests); within one pass a segmentation model is opened and its image embedding made
// once, however many nodes use it. Also the memory reservation of a subject-matte run, and the
// whole preparation of a windowless render's export request.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/lib/export/export_inputs.h"
#include "app/lib/graph/ui_graph.h"
#include "app/lib/vision/smart_select.h"
#include "engine/buffers.h"
#include "engine/memory.h"
#include "engine/node_value.h"
#include "vision/catalog.h"

namespace tervix::app {

class CatalogImageLookup;

// Models see the photograph at this long side at most.
inline constexpr std::uint64_t kSmartMaskWorkingEdge = 1600;
inline constexpr std::string_view kMatteMemoryLabel = "subject matte model and working buffers";
inline constexpr std::string_view kDepthMapMemoryLabel = "depth map model and refinement";
inline constexpr std::string_view kNormalsMemoryLabel = "surface normals model";
inline constexpr std::string_view kVitmatteRefinement = "+vitmatte";

// The model's view of a picture, 3 floats a pixel in row-major order: R, G and B clamped below at
// 0 (NaN as 0), sRGB-encoded, clamped at 1 and times 255, unrounded; alpha is left out.
std::vector<float> model_rgb(const engine::RgbaImage& picture);

// ---- the models' working memory ----
// Each reserves the model's part and its working buffers for a width x height picture under its
// own label before the model runs; the scope stays open while the answer lives. A byte count that
// overflows is refused as too large for "working buffers" without touching the budget; a refusal
// of the budget comes back as its text.

// The subject matte: 4 floats a pixel, and the model's download size when it must be loaded.
std::expected<engine::MemoryScopeExit, std::string> reserve_matte_memory(
    const vision::ModelSource& entry, bool load, std::uint64_t width, std::uint64_t height);
// The surface normals: 12 bytes a pixel and the normals runner's estimate.
std::expected<engine::MemoryScopeExit, std::string> reserve_normals_memory(std::uint64_t width,
                                                                           std::uint64_t height);
// The depth map: 32 bytes a pixel, and the larger of the depth runner's estimate for the model
// and requested inference size and the refinement's 216 bytes a pixel.
std::expected<engine::MemoryScopeExit, std::string> reserve_depth_memory(bool depth_anything_3,
                                                                         std::uint64_t width,
                                                                         std::uint64_t height,
                                                                         std::uint16_t size);

// ---- the models of a pass ----

// A loaded subject-matte model: one alpha a pixel for a picture of display values 0..255.
class MatteRunner {
public:
    virtual ~MatteRunner() = default;
    virtual std::expected<std::vector<float>, std::string> run(std::span<const float> rgb,
                                                               std::uint32_t width,
                                                               std::uint32_t height) = 0;
};
// A loaded segmentation model: encodes one picture, then decodes prompts on its embedding.
class SegmentRunner {
public:
    virtual ~SegmentRunner() = default;
    virtual std::expected<void, std::string> encode(std::span<const float> rgb,
                                                    std::uint32_t width, std::uint32_t height) = 0;
    // Valid after a successful encode, for as long as the runner lives.
    virtual PromptDecoder decoder() const = 0;
};
struct SmartMaskModels {
    std::function<bool(const vision::ModelSource&)> installed;
    std::function<std::expected<std::unique_ptr<MatteRunner>, std::string>(
        const vision::ModelSource&)>
        open_matte;
    std::function<std::expected<std::unique_ptr<SegmentRunner>, std::string>(
        const vision::ModelSource&)>
        open_segment;
};
// The runners of the models installed in the store under `vision`.
SmartMaskModels installed_smart_mask_models(const std::filesystem::path& vision);

// ---- the pass ----

// One node's raster (its matte value m as (m, m, m, 1)) and the key it is stored under.
struct VisionRaster {
    engine::SharedImage image;
    std::uint64_t key = 0;
};
using VisionRasters = std::unordered_map<std::string, VisionRaster>;
// The photograph's full pixels, asked for only when a model must run.
using PixelSource = std::function<std::expected<engine::SharedImage, std::string>()>;

// For each vision node in order: its stored raster (an inpaint fill back to linear light); else
// for a smart mask (not a "+vitmatte" refinement, with prompts that read) the subject matte of
// "subject" (birefnet_dynamic, else birefnet_lite, else segmentation) or the segmentation of its
// prompts, on the photograph at 1600 px at most, written as an 8-bit PNG at its key and answered
// as that PNG holds it (so that this render and every later one see one mask). A node that
// cannot be had is left out; pixels that cannot be had, a segmentation model that does not open
// or an embedding that fails end the walk with what was found. Never fails.
VisionRasters ensure_smart_masks(const std::filesystem::path& vision, const UiGraphWire& graph,
                                 std::string_view image_id, const PixelSource& pixels,
                                 const std::optional<std::filesystem::path>& source,
                                 const SmartMaskModels& models);

// ensure_smart_masks with the installed models on a photograph already decoded, as the planted
// entries of its render (the windowless share and batch renders).
engine::SourceTable unattended_smart_masks(const std::filesystem::path& vision,
                                           const UiGraphWire& graph, std::string_view image_id,
                                           const engine::SharedImage& picture,
                                           const std::optional<std::filesystem::path>& source);

// Where a windowless render finds what its graph refers to: the saved graphs, the catalog's
// photographs and, when there is one, the model store.
struct UnattendedSources {
    const std::filesystem::path& graphs;
    const CatalogImageLookup& lookup;
    std::optional<std::filesystem::path> vision;
};
// Everything a windowless render plants before it runs, as the editor's export does: the File
// nodes' pictures whole, the Catalog nodes' photographs at full size (an unknown photograph or one
// that does not render gives the transparent placeholder), then the vision results
// (ensure_smart_masks with the installed models, the photograph's pixels asked for only when a
// mask must be computed, then the selections' full-resolution mattes; none without a model
// store). Fails only with a memory refusal's text.
std::expected<engine::SourceTable, std::string> unattended_render_inputs(
    const UnattendedSources& sources, const UiGraphWire& graph, std::string_view image_id,
    const PixelSource& pixels, const std::optional<std::filesystem::path>& source);

// Everything a render without a window plants before it runs, as the program's export does, over
// windowless hooks of the photograph: File pictures, Catalog photographs and, with a model store,
// the stored and computed smart masks and the selections' full-resolution mattes
// (unattended_render_inputs, the photograph read whole only when a mask must be computed), what
// the program's vision preparation finds besides (matte planes, depth rasters, key-light normals,
// stored noise reductions), then the export's own steps (prepare_export_inputs) for an output of
// those capabilities. The request holds the graph, the source or rows and the source file; its
// planted rasters, alpha and layers are filled in. What the output cannot carry is noted to
// `notes` (none: dropped). Fails with a memory refusal's or a step's text.
std::expected<void, std::string> prepare_windowless_request(
    const UnattendedSources& sources, const std::optional<std::filesystem::path>& app_data,
    std::string_view image_id, const ExtensionCaps& caps, ExportRequest& request,
    const WarningSink& notes = {});

}  // namespace tervix::app
