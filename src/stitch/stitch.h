// The stitching driver: frames to grey working planes, features, every pair matched and verified,
// the largest linked set kept, one camera per frame solved (with the optional shared radial term
// and straightening), the projection surface chosen, and the frames with their cameras handed to
// the compositor. Runs on the caller's thread; per-row work goes to the engine's pool. Progress
// and cancel callbacks are called on the caller's thread only.
//
// Memory: each frame's working plane, scale space and descriptors are reserved under "panorama
// working plane" before they are built; a refusal leaves the driver as a thrown
// engine::MemoryError, which the caller turns back into an error value.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "stitch/bundle.h"
#include "stitch/lens.h"
#include "stitch/planes.h"

namespace tervix::stitch {

struct CompositeReport;

inline constexpr std::uint64_t kWorkingLongSide = 2048;
inline constexpr std::uint64_t kFeatureLimit = 1500;
// The largest canvas edge of a full-size stitch (a preview stitch passes its preview edge).
inline constexpr std::uint64_t kFullSizeMaxEdge = 8000;
// Pitch spread (radians) above which the cameras go on a sphere rather than a cylinder.
inline constexpr double kSphericalPitchSpread = 0.35;

enum class Surface : std::uint8_t { Planar = 0, Cylindrical = 1, Spherical = 2, Auto = 255 };
std::string_view surface_name(Surface surface);
// A recipe's surface text: "planar", "cylindrical" or "spherical"; any other text is Auto.
Surface surface_from_text(std::string_view text);

struct StitchOptions {
    std::vector<LensDistortion> lens_profiles;  // entry i for frame i; may be short or empty
    std::uint64_t max_long_side = 0;
    std::uint64_t bands = 0;
    bool gain_compensation = false;
    bool straighten = false;
    bool multiband = false;
    bool estimate_distortion = false;
    Surface surface = Surface::Auto;
};

enum class StitchFailure : std::uint8_t {
    TooFewFrames = 0,
    NoLinkedFrames = 1,
    NothingComposited = 2,
    Canceled = 3,
};

// Wall-clock milliseconds of the driver's stages.
struct StageTimes {
    double features_ms = 0;
    double matching_ms = 0;
    double solve_ms = 0;
};

struct StitchedPanorama {
    std::optional<double> estimated_distortion;
    engine::RgbaImage image;
    std::vector<std::uint64_t> frames_used;  // ascending input indices, in camera order
    double rms_error = 0;                    // working-plane pixels
    Surface surface = Surface::Cylindrical;  // the one composited
    StageTimes times;                        // of the stages before the composite
};

// What the compositor needs of one solved frame.
struct WarpRecord {
    LensDistortion lens;                       // correction to apply to the frame's pixels
    const engine::RgbaImage* frame = nullptr;  // the full-resolution input frame
    double focal = 1;                          // in the frame's own pixels
    Mat3 rotation = kIdentity3;
    double aspect = 1;  // (frame height / plane height) / (frame width / plane width)
};

struct CompositeSettings {
    std::uint64_t max_long_side = 0;
    std::uint64_t bands = 1;
    Surface surface = Surface::Cylindrical;
    bool gain_compensation = false;
    bool seam_finding = true;
};

using StitchProgress = std::function<void(float fraction, std::string_view message)>;

// Everything the driver knows before compositing.
struct SolvedPanorama {
    std::vector<std::uint64_t> frames_used;
    std::vector<PanoCamera> cameras;     // camera order, working-plane pixels
    std::vector<FrameSize> plane_sizes;  // of the cameras
    std::vector<PairEdge> edges;         // camera indices
    std::vector<std::pair<std::uint64_t, std::uint64_t>> links;  // accepted frame pairs
    double rms_error = 0;
    std::optional<double> estimated_distortion;
    Surface surface = Surface::Cylindrical;
    StageTimes times;
};

// Union-find over the frames; the linked sets of at least two frames, largest first (equal sizes
// by ascending root), each ascending.
std::vector<std::vector<std::uint64_t>> linked_components(
    std::uint64_t frame_count, std::span<const std::pair<std::uint64_t, std::uint64_t>> links);
// The edges whose two frames are both chosen, relabelled to camera indices, in their order.
std::vector<PairEdge> edges_for_component(std::span<const PairEdge> edges,
                                          std::span<const std::uint64_t> chosen);
// Spherical when the cameras' pitch spread exceeds 0.35 rad, else cylindrical.
Surface choose_surface(std::span<const PanoCamera> cameras);
// One record per camera (count of them), in camera order.
std::vector<WarpRecord> warp_records_for_cameras(
    std::span<const std::uint64_t> chosen, std::span<const PanoCamera> cameras, std::uint64_t count,
    std::optional<double> radial_k, const StitchOptions& options,
    std::span<const engine::RgbaImage* const> frames, std::span<const FrameSize> plane_sizes);

// Stages up to the surface choice (steps before compositing); progress up to "Solving {} cameras".
std::expected<SolvedPanorama, StitchFailure> solve_panorama(
    std::span<const engine::RgbaImage* const> frames, const StitchOptions& options,
    const StitchProgress& progress, const CancelCheck& cancel);
// The whole stitch; the composite's measurements go to `report` when given.
std::expected<StitchedPanorama, StitchFailure> stitch_panorama(
    std::span<const engine::RgbaImage* const> frames, const StitchOptions& options,
    const StitchProgress& progress, const CancelCheck& cancel, CompositeReport* report = nullptr);

}  // namespace tervix::stitch
