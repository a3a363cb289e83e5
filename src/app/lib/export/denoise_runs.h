// The model noise reduction run over a whole picture: one run at a time in the process, the
// installed model or a test's own, the stored 16-bit raster and the record a full-resolution
// result leaves beside it, and the export's full-size step, which reads a stored result or runs
// the model. Result and record files are written through a temporary sibling and a rename. How
// renders find stored results is app/lib/preview/denoise_cache.h.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/lib/frame/command_call.h"
#include "app/lib/graph/ui_graph.h"
#include "app/lib/preview/denoise_cache.h"
#include "engine/buffers.h"
#include "vision/denoise.h"

namespace tervix::app {

inline constexpr std::string_view kDenoiseWorkLabel = "noise reduction pixels and encoding";
inline constexpr std::string_view kDenoiseInputLabel = "noise reduction input";
// The run's fixed working set beside its 20 bytes a pixel (the model's own buffers).
inline constexpr std::uint64_t kDenoiseFixedBytes = 2'635'857'920;
inline constexpr std::uint64_t kDenoiseBytesPerPixel = 20;
inline constexpr std::string_view kDenoiseInvalidPixelsText =
    "the noise reduction model answered invalid pixels";
inline constexpr std::string_view kDenoiseNotPersistedText = "full denoise raster was not persisted";
inline constexpr std::string_view kDenoiseNoParentText = "denoise cache has no parent";

// ---- the run ----

// Held for the whole of a model denoise run: one run at a time in the process.
std::mutex& denoise_model_lock();

// The model a run talks to; the program opens the installed one, tests give their own.
using DenoiseModelOpener =
    std::function<std::expected<std::unique_ptr<vision::TileModel>, std::string>()>;
// The installed "scunet_color_real_psnr" of the store under `vision`; its loader's text.
DenoiseModelOpener installed_denoise_model(const std::filesystem::path& vision);

struct DenoiseRun {
    std::shared_ptr<const engine::RgbaImage> picture;  // display-referred, alpha 1
    std::uint64_t tiles = 0;
};
// Reserves the working set ("noise reduction pixels and encoding", 20 bytes a pixel and the fixed
// part) before anything else, feeds the model sRGB-encoded RGB clamped to 0..1 in 256-pixel tiles
// (32 overlap) with a "denoise-progress" event per tile, refuses a non-finite answer, and stores
// the result clamped to 0..1 with alpha 1 under the key. Every failure is a text and leaves no
// file at the key.
std::expected<DenoiseRun, std::string> run_model_denoise(const AppHooks& app,
                                                         const std::filesystem::path& vision,
                                                         std::string_view image_id,
                                                         const engine::RgbaImage& picture,
                                                         std::uint64_t key, bool full,
                                                         const DenoiseModelOpener& open);
// The picture as a 16-bit PNG at the key's "smartmasks" path, written atomically.
std::expected<void, std::string> store_denoise_raster(const std::filesystem::path& vision,
                                                      std::uint64_t key,
                                                      const engine::RgbaImage& picture);
// Writes through "<stem>.<pid>.<counter>.tmp" beside the target and a rename, making the folders.
std::expected<void, std::string> write_file_atomically(const std::filesystem::path& path,
                                                       std::string_view bytes);
// The record {"width","height","bytes"} of the full-resolution result of (fingerprint, identity)
// at width x height, when its file is a regular file of at least 33 bytes; else "full denoise
// raster was not persisted".
std::expected<void, std::string> record_full_denoise_raster(const std::filesystem::path& vision,
                                                            std::uint64_t fingerprint,
                                                            std::string_view identity,
                                                            std::uint64_t width,
                                                            std::uint64_t height);

// ---- the photograph's full size ----

// The photograph's full-resolution size without decoding: the session's full-resolution decode of
// its current source, else a stack's or panorama's full-size proxy file, else the file's header;
// none when nothing tells. Takes the session lock only for the cache look-up.
std::optional<std::pair<std::uint64_t, std::uint64_t>> full_source_size(
    const AppHooks& app, std::string_view image_id, const SourceDevelopOptions& options);

// Records (width, height, key) under the index text; failures are dropped.
void remember_full_denoise(const AppHooks& app, const std::string& index_text, std::uint64_t width,
                           std::uint64_t height, std::uint64_t key);
// The full-size noise reduction of the first enabled model denoise node: the stored result of
// the photograph's size when there is one, else the model run on the photograph; recorded,
// remembered and planted under the node's id. Nothing to do without such a node; the run's and
// the record's failure texts otherwise.
std::expected<void, std::string> export_model_denoise(
    const AppHooks& app, const std::filesystem::path& vision, const UiGraphWire& graph,
    std::string_view image_id, std::string_view identity, const engine::RgbaImage& photograph,
    SourceValueMap& planted, const DenoiseModelOpener& open);

}  // namespace tervix::app
