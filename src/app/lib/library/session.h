// The Session: the one shared record of the running application's working state (open-folder
// listing, render caches, loaded models, tether state), held behind the session lock. Every
// field starts empty, absent or zero; start-up guarantees they all exist before the first
// command runs. The meaning of each cache belongs to the code that reads it.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "app/lib/frame/locks.h"
#include "engine/buffers.h"
#include "engine/executor.h"

namespace tervix::vision {
struct MattingModel;
struct SamModel;
struct RefineModel;
struct InpaintModel;
struct SamEmbedding;
struct FlorenceAnswer;
}

namespace tervix::app {

// The session's render context: its result cache keeps node results between previews.
using SessionExecutor = engine::Executor;
// A stand-in for the record whose owner has not landed yet; it becomes the owner's type (a loaded
// model session) without changing the field.
struct LoadedModel {};

// The USB camera in the slot (app/lib/tether/camera_commands.h): a shared handle, so that the
// session lock is held only to take it; the camera's own lock guards every exchange with it.
struct HeldCamera;
struct UsbCameraConnection {
    std::shared_ptr<HeldCamera> held;
};

using SharedImage = std::shared_ptr<const engine::RgbaImage>;
using SharedMask = std::shared_ptr<const engine::MaskPlane>;
using NodeValue = std::variant<SharedImage, SharedMask>;

// Where a listed photograph's file lies; `from_catalog` is true for a path read from the
// catalog rather than from a folder listing.
struct PhotoPathEntry {
    std::string path;
    bool from_catalog = false;
};

struct KeyedNodeValue {
    std::string key;
    NodeValue value;
};

// The folder watch of tethered shooting (its steps: app/lib/tether/tether_files.h). Files are
// known by their names inside `folder`, which compares them as paths would.
struct TetherWatch {
    std::optional<std::filesystem::path> folder;             // none while not watching
    std::unordered_set<std::string> seen;                    // handed on, or there at start
    std::unordered_map<std::string, std::uint64_t> pending;  // noticed: size at the last look
    // Files taken in since the start, by the watch and by the USB camera commands alike.
    std::uint64_t captures = 0;
};

// One denoised variant of a denoise key: its size and identity (variants are told apart by the
// identity alone).
struct DenoiseVariant {
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t identity = 0;
    bool operator==(const DenoiseVariant&) const = default;
};

// A planted raster carried through its geometry, kept for the next render of the same source.
struct PlantedGeometryEntry {
    std::string key;  // the geometry and the frame
    engine::RegisteredSource result;
    std::weak_ptr<const engine::RgbaImage> source;  // the raster aligned; never kept alive
    std::uint64_t origin_stamp = 0;
};
using PlantedGeometryCache = std::vector<PlantedGeometryEntry>;  // oldest first

// A selection's matte at full resolution (app/lib/preview/full_matte_files.h).
struct MatteRaster;

struct SharedRasterEntry {
    std::shared_ptr<const void> raster;
    std::uint64_t value = 0;
};

struct Session {
    // Made and destroyed in session.cpp: the members' code is large, and every file that makes a
    // SessionState would otherwise build its own copy.
    Session();
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    std::unordered_map<std::string, PhotoPathEntry> photo_path_table;               // 1
    std::unordered_map<std::string, SharedImage> render_cache_a;                    // 2
    std::vector<std::string> render_cache_a_order;                                  // 3
    std::unordered_map<std::string, SharedImage> render_cache_b;                    // 4
    std::vector<std::string> render_cache_b_order;                                  // 5
    std::unordered_map<std::string, SharedImage> image_cache_c;                     // 6
    std::vector<std::string> texts;                                                 // 7
    std::unordered_map<std::string, std::array<std::uint8_t, 16>> keyed_16;         // 8
    SessionExecutor executor;                                                       // 9
    std::vector<KeyedNodeValue> keyed_node_values;                                  // 10
    TetherWatch folder_tether;                                                      // 11
    std::optional<UsbCameraConnection> usb_camera;                                  // 12
    std::optional<std::pair<LoadedModel, LoadedModel>> segmentation_models;         // 13
    std::optional<LoadedModel> second_vision_model;                                 // 14
    // The inpainting model kept between fills, taken out while it runs.
    std::shared_ptr<vision::InpaintModel> inpainting_model;                         // 15
    // The subject-matting model, taken out while it runs and put back after a run.
    std::shared_ptr<vision::MattingModel> matting_model;                            // 16
    // The depth stamp map: "<image id>|<key hex16>" of a depth raster made from a photograph's
    // own depth pass, to that pass's stamp.
    std::unordered_map<std::string, std::uint64_t> depth_results;                   // 17
    std::vector<std::string> loaded_models;                                         // 18
    std::unordered_map<std::string, std::vector<DenoiseVariant>> denoise_variants;  // 19
    std::unordered_map<std::string, std::string> segmentation_state;                // 20
    std::unordered_map<std::string, SharedRasterEntry> vision_rasters;              // 21
    std::vector<SharedRasterEntry> shared_entries;                                  // 22
    std::vector<std::array<std::uint8_t, 16>> entries_16;                           // 23
    std::unordered_map<std::string, std::string> fullres_matte_jobs;                // 24
    std::vector<SharedImage> image_records;                                         // 25
    std::unordered_map<std::string, std::uint64_t> source_generation_table;         // 26
    // Use order of the layer masters in image_cache_c and their size before fitting.
    std::vector<std::string> master_image_use_order;
    std::unordered_map<std::string, std::pair<std::uint64_t, std::uint64_t>> master_dims_table;
    std::optional<std::int64_t> model_value;
    bool model_flag = false;
    PlantedGeometryCache planted_geometry;
    // The noise-reduction model's fingerprint, until the model store changes.
    std::optional<std::uint64_t> denoise_model_memo;
    // The segmentation model kept between smart selections, taken out while it runs.
    std::shared_ptr<vision::SamModel> sam_model;
    // Its image embeddings by "<model>|<image>|<source stamp>", and their bytes in all.
    std::unordered_map<std::string, std::shared_ptr<const vision::SamEmbedding>> sam_embeddings;
    std::uint64_t sam_embedding_bytes = 0;
    // The edge-refinement model kept between refinements, taken out while it runs.
    std::shared_ptr<vision::RefineModel> refine_model;
    // Description answers by request, oldest first, and whether one was stored since the model
    // store last changed.
    std::vector<std::pair<std::string, std::shared_ptr<const vision::FlorenceAnswer>>>
        florence_answers;
    bool florence_answered = false;
    // Full-resolution mattes read or made lately, by matte id, and their planes at the sizes
    // renders asked for, by plane key; least recently used first (app/lib/preview/full_matte_input.h).
    std::vector<std::pair<std::uint64_t, std::shared_ptr<const MatteRaster>>> full_matte_rasters;
    std::vector<std::pair<std::uint64_t, SharedImage>> full_matte_planes;
};

// The Session behind the session lock ("session lock poisoned" once a holder unwound).
// The session lock is never taken while the catalog lock is held, nor the other way round.
template <>
struct NeverNestedLock<Session> : std::true_type {};

struct SessionState {
    PoisonMutex<Session> session{"session"};
};

// True when every map and list of the Session is empty and every slot absent (the state at
// start-up, before any command ran).
bool session_is_pristine(const Session& session);

}  // namespace tervix::app
