// The steps of an export between its planted rasters and its render, in order: the planted
// rasters carried through the geometry above their nodes, the full-size depth maps, the matte
// planes read from the photograph's file, the key-light normals of its own pass, the model noise
// reduction at full size, then the Output node's alpha and the Export Layer nodes. The program's
// export runs them with its own hooks; renders without a window (batch exports, the share's
// pictures) open their photograph as the export does and run the same steps with windowless
// hooks, whose session of their own keeps what the steps remember for one photograph and whose
// photograph is listed in it, so that no step reaches a catalog.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/lib/export/export_job.h"
#include "app/lib/export/export_layers.h"
#include "app/lib/export/export_naming.h"
#include "app/lib/frame/command_call.h"
#include "app/lib/preview/planted_geometry.h"
#include "app/lib/preview/source_identity.h"

namespace tervix::app {

// Marks the end of a named step ("planted rasters", "depth refinement", "mattes", "normals",
// "denoise", "export layers"); a failure (the export was cancelled) ends the export with its text.
using ExportStepMark = std::function<std::expected<void, std::string>(std::string_view step)>;

struct ExportInputs {
    std::string image_id;
    std::filesystem::path source_file;
    // The model store; none: depth, matte planes and the model noise reduction are passed over.
    std::optional<std::filesystem::path> vision;
    // The size of the photograph the planted rasters were made for; none when it is unknown.
    std::optional<PlantFrame> frame;
    ExtensionCaps caps;
    WarningSink notes;
    // Every depth map wired to a depth port gets its full-size map, as for a layered format (a
    // bake, which carries no layers, still renders its depth at the photograph's size).
    bool full_depth = false;
};

// The results the vision tools stored, planted before the export's own steps: a selection's
// full-resolution matte at full size, smart masks, depth rasters and stored noise reductions.
// Answers the model store the later steps use: none when the graph needs none or there is none;
// only a graph with a model noise reduction fails without it (the store's text). A memory refusal
// is its text.
std::expected<std::optional<std::filesystem::path>, std::string> plant_export_vision_inputs(
    const AppHooks& app, const UiGraphWire& graph, std::string_view image_id,
    engine::SourceTable& planted);

// Runs the steps on the request (its graph, source or rows and planted rasters filled in): the
// source is decoded whole where a step needs it. A memory refusal, a failed step or a failed
// mark is the answer's text.
std::expected<void, std::string> prepare_export_inputs(const AppHooks& app,
                                                       const ExportInputs& inputs,
                                                       ExportRequest& request,
                                                       const ExportStepMark& mark);

// Hooks for one render without a window: a session of their own that lists the photograph at
// `path`, the application-data folder, no catalog and no events.
AppHooks windowless_export_hooks(std::optional<std::filesystem::path> app_data,
                                 const std::string& image_id, const std::string& path);

// The size of the request's photograph, which its planted rasters are made for; none without a
// source or rows.
std::optional<PlantFrame> export_request_frame(const ExportRequest& request);

// A render without a window opens its photograph as the program's export does
// (open_export_photograph over windowless hooks): a row source where the file has one, else the
// file decoded whole. The request's source or rows and its source file are filled in; a failure
// is the decoder's text.
std::expected<void, std::string> open_windowless_source(
    const std::optional<std::filesystem::path>& app_data, const std::string& image_id,
    const std::filesystem::path& path, const SourceDevelopOptions& options, ExportRequest& request);

// The request's source decoded whole, kept for the render (its rows dropped); the decoder's text.
std::expected<void, std::string> decode_whole_export_source(ExportRequest& request);

}  // namespace tervix::app
