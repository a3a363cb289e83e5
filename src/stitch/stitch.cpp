/*
 * Turns a set of input frames into solved cameras and then into one image. solve_panorama finds
 * keypoints on reduced planes, matches each pair of frames once, keeps the largest linked set and
 * solves a camera for each kept frame; stitch_panorama calls it, rescales the cameras to the
 * full-resolution frames and runs the compositor. Two numberings are in play: frame indices count
 * the input, camera indices count positions in the ascending frames_used, and edges_for_component
 * leads from the first to the second. Focals stay in working-plane pixels until
 * warp_records_for_cameras. Failures return as StitchFailure values.
 */
#include "stitch/stitch.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "engine/buffers.h"
#include "engine/downscale.h"
#include "stitch/buffers.h"
#include "stitch/composite.h"
#include "stitch/features.h"
#include "stitch/matching.h"
#include "stitch/radial.h"

namespace tervix::stitch {

namespace {

// Progress fractions: features fill 0 to 0.3, matching runs from 0.3 towards 0.7, the solve is
// announced at 0.78 and the composite takes the rest up to 1. kMatchStart has to agree with the
// literal 0.3f in the feature loop, or the fraction would jump between the two stages.
constexpr float kMatchStart = 0.3f;
constexpr float kMatchEnd = 0.7f;
constexpr float kSolveFraction = 0.78f;

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Walks up to the root and points each entry it stands on at its grandparent, which shortens later
// walks. With parent = {1, 2, 3, 3} and x = 0, entry 0 becomes 2, x moves to 2 and then to 3, the
// root. x must be a valid index.
std::uint64_t find_root(std::vector<std::uint64_t>& parent, std::uint64_t x) {
    while (parent[x] != x) {
        parent[x] = parent[parent[x]];
        x = parent[x];
    }
    return x;
}

// Keypoint positions are in plane pixels from the top left corner, after any lens correction. The
// plane's size is kept because centring and rescaling still need it once the plane is gone.
struct FrameFeatures {
    std::vector<Keypoint> keypoints;
    FrameSize plane_size{0, 0};
};

// The frame's working plane (reduced to the working long side when larger), its keypoints, and
// the lens correction of their positions. The plane and the reduced copy live only in here.
FrameFeatures frame_features(const engine::RgbaImage& frame, const StitchOptions& options,
                             std::span<const engine::RgbaImage* const> frames, std::uint64_t i) {
    const bool reduce = std::max(frame.width, frame.height) > kWorkingLongSide;
    const auto [pw, ph] = reduce ? engine::fit_dims(frame.width, frame.height, kWorkingLongSide)
                                 : std::pair{frame.width, frame.height};
    // The reduced copy costs 16 bytes a pixel (four floats) and the grey plane 4, so a 2048 by
    // 1024 reduction counts 33,554,432 and 8,388,608 bytes before the detector's share. Floating
    // point keeps the products from wrapping as integers would.
    const long double copy_bytes =
        reduce ? static_cast<long double>(pw) * static_cast<long double>(ph) * 16.0L : 0.0L;
    const long double plane_bytes =
        static_cast<long double>(pw) * static_cast<long double>(ph) * 4.0L;
    const long double total =
        copy_bytes + plane_bytes +
        static_cast<long double>(feature_working_bytes(pw, ph, kFeatureLimit));
    // Converting a floating value that does not fit 64 bits is undefined, so totals from 9.0e18 up
    // become a request for 2^63 bytes.
    const std::uint64_t bytes = total >= 9.0e18L ? (1ull << 63) : static_cast<std::uint64_t>(total);
    // Taken before the first allocation and held in a named local, so that it spans the copy, the
    // plane and the detector's work.
    const engine::MemoryScopeExit scope = reserve_working_memory(bytes);

    FrameFeatures out;
    {
        std::optional<GrayPlane> plane;
        // The optional lets the plane outlive this branch, while the reduced copy is freed at the
        // end of it, before detection begins.
        if (reduce) {
            const engine::RgbaImage copy = engine::fit_to_long_side(frame, kWorkingLongSide);
            plane = to_gray_plane(copy);
        } else {
            plane = to_gray_plane(frame);
        }
        out.plane_size = {plane->width, plane->height};
        out.keypoints = detect_features(*plane, kFeatureLimit);
    }
    // The correction works on offsets from the plane centre: in a 2048 by 1024 plane a keypoint at
    // (1124, 512) goes in as (100, 0). It runs before any matching, so homographies are fitted to
    // corrected positions.
    if (const auto lens = applicable_lens_profile(options.lens_profiles, frames, i)) {
        const double cx = static_cast<double>(out.plane_size.first) / 2.0;
        const double cy = static_cast<double>(out.plane_size.second) / 2.0;
        for (Keypoint& k : out.keypoints) {
            const auto [ux, uy] =
                undistort_point(*lens, static_cast<double>(k.x) - cx, static_cast<double>(k.y) - cy,
                                out.plane_size.first, out.plane_size.second);
            k.x = static_cast<float>(ux + cx);
            k.y = static_cast<float>(uy + cy);
        }
    }
    return out;
}

// Moves a match from corner-based to centre-based coordinates. The product acts from right to
// left: tj_inv adds half of plane j's size, the matched homography carries the point into plane k,
// and tk subtracts half of plane k's size. With a 100 by 80 plane j, the centred point (0, 0)
// enters the match as (50, 40). Inlier pairs index fj's keypoints first and fk's second, so the
// two arguments cannot be swapped.
PairEdge make_edge(std::uint64_t j, std::uint64_t k, const PairMatch& match,
                   const FrameFeatures& fj, const FrameFeatures& fk) {
    const double jx = static_cast<double>(fj.plane_size.first) / 2.0;
    const double jy = static_cast<double>(fj.plane_size.second) / 2.0;
    const double kx = static_cast<double>(fk.plane_size.first) / 2.0;
    const double ky = static_cast<double>(fk.plane_size.second) / 2.0;
    const Mat3 tk = {1, 0, -kx, 0, 1, -ky, 0, 0, 1};
    const Mat3 tj_inv = {1, 0, jx, 0, 1, jy, 0, 0, 1};
    PairEdge edge;
    edge.a = j;
    edge.b = k;
    edge.homography = mul3(mul3(tk, match.homography), tj_inv);
    edge.inliers.reserve(match.inliers.size());
    for (const auto& [ia, ib] : match.inliers) {
        const Keypoint& pa = fj.keypoints[ia];
        const Keypoint& pb = fk.keypoints[ib];
        edge.inliers.push_back({static_cast<double>(pa.x) - jx, static_cast<double>(pa.y) - jy,
                                static_cast<double>(pb.x) - kx, static_cast<double>(pb.y) - ky});
    }
    return edge;
}

}  // namespace

std::string_view surface_name(Surface surface) {
    switch (surface) {
        case Surface::Planar:
            return "planar";
        case Surface::Cylindrical:
            return "cylindrical";
        case Surface::Spherical:
            return "spherical";
        case Surface::Auto:
            break;
    }
    // Reached by Auto and by any value outside the enumerators, so the name is never empty.
    return "auto";
}

// Compares against surface_name itself, so the two directions cannot drift apart. The match is
// exact: "Planar" with a capital gives Auto.
Surface surface_from_text(std::string_view text) {
    for (Surface s : {Surface::Planar, Surface::Cylindrical, Surface::Spherical})
        if (text == surface_name(s)) return s;
    return Surface::Auto;
}

std::vector<std::vector<std::uint64_t>> linked_components(
    std::uint64_t frame_count, std::span<const std::pair<std::uint64_t, std::uint64_t>> links) {
    std::vector<std::uint64_t> parent(frame_count);
    for (std::uint64_t i = 0; i < frame_count; ++i) parent[i] = i;
    for (const auto& [a, b] : links) {
        // A link to a frame out of range is ignored; it would index past the end of parent.
        if (a >= frame_count || b >= frame_count) continue;
        const std::uint64_t ra = find_root(parent, a);
        const std::uint64_t rb = find_root(parent, b);
        // Links (0, 1) and (1, 2) first hang 0 under 1, then 1 under 2, which leaves the set {0,
        // 1, 2} with root 2.
        if (ra != rb) parent[ra] = rb;
    }
    std::vector<std::vector<std::uint64_t>> by_root(frame_count);
    // Visiting frames in ascending order is what makes each set ascending, and the binary search
    // in edges_for_component depends on that.
    for (std::uint64_t j = 0; j < frame_count; ++j) by_root[find_root(parent, j)].push_back(j);
    std::vector<std::vector<std::uint64_t>> out;
    for (auto& set : by_root)
        if (set.size() >= 2) out.push_back(std::move(set));
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& x, const auto& y) { return x.size() > y.size(); });
    return out;
}

std::vector<PairEdge> edges_for_component(std::span<const PairEdge> edges,
                                          std::span<const std::uint64_t> chosen) {
    // The position of a frame in chosen is its camera index. With chosen = {1, 4, 6}, frame 4 is
    // camera 1, while frame 5 lands on the 6 and yields nothing. chosen must be sorted.
    const auto camera_of = [&](std::uint64_t frame) -> std::optional<std::uint64_t> {
        const auto it = std::lower_bound(chosen.begin(), chosen.end(), frame);
        if (it == chosen.end() || *it != frame) return std::nullopt;
        return static_cast<std::uint64_t>(it - chosen.begin());
    };
    std::vector<PairEdge> out;
    for (const PairEdge& e : edges) {
        const auto a = camera_of(e.a);
        const auto b = camera_of(e.b);
        if (!a || !b) continue;
        // Only the labels change; the homography and inliers are relative to plane centres and do
        // not depend on the numbering.
        PairEdge relabelled = e;
        relabelled.a = *a;
        relabelled.b = *b;
        out.push_back(std::move(relabelled));
    }
    return out;
}

Surface choose_surface(std::span<const PanoCamera> cameras) {
    if (cameras.empty()) return Surface::Cylindrical;
    double lo = 0;
    double hi = 0;
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        // Rounding can push a rotation entry slightly past 1, where asin would return NaN, hence
        // the clamp.
        const double pitch = std::asin(std::clamp(cameras[i].rotation[7], -1.0, 1.0));
        // The first camera seeds both ends. Starting from 0 instead would turn pitches of 0.5 and
        // 0.6 into a spread of 0.6 rather than 0.1.
        lo = i == 0 ? pitch : std::min(lo, pitch);
        hi = i == 0 ? pitch : std::max(hi, pitch);
    }
    return hi - lo > kSphericalPitchSpread ? Surface::Spherical : Surface::Cylindrical;
}

std::vector<WarpRecord> warp_records_for_cameras(
    std::span<const std::uint64_t> chosen, std::span<const PanoCamera> cameras, std::uint64_t count,
    std::optional<double> radial_k, const StitchOptions& options,
    std::span<const engine::RgbaImage* const> frames, std::span<const FrameSize> plane_sizes) {
    std::vector<WarpRecord> out;
    // The shortest input bounds the loop, so no index below runs past cameras, chosen or
    // plane_sizes.
    const std::uint64_t n =
        std::min<std::uint64_t>({count, cameras.size(), chosen.size(), plane_sizes.size()});
    out.reserve(n);
    for (std::uint64_t c = 0; c < n; ++c) {
        const std::uint64_t f = chosen[c];
        const engine::RgbaImage* frame = frames[f];
        WarpRecord r;
        // The fitted shared term takes precedence over a frame's own profile; with neither, the
        // record keeps its default lens.
        if (radial_k) {
            r.lens = RadialDistortion{*radial_k};
        } else if (auto lens = applicable_lens_profile(options.lens_profiles, frames, f)) {
            r.lens = std::move(*lens);
        }
        r.frame = frame;
        // Scale from plane to frame: a 4096 by 1001 frame with a 2048 by 500 plane has sx = 2 and
        // sy = 2.002, so a focal of 1500 becomes 3000 and the aspect 1.001. The aspect absorbs the
        // unequal rounding of the two plane sides.
        const double sx = static_cast<double>(frame->width) /
                          static_cast<double>(std::max<std::uint64_t>(plane_sizes[c].first, 1));
        const double sy = static_cast<double>(frame->height) /
                          static_cast<double>(std::max<std::uint64_t>(plane_sizes[c].second, 1));
        r.focal = cameras[c].focal * sx;
        r.rotation = cameras[c].rotation;
        r.aspect = sy / sx;
        out.push_back(std::move(r));
    }
    return out;
}

// Cancel is polled before each frame, before each pair and once before the solve, but not inside
// the solve. Empty progress or cancel functions are allowed.
std::expected<SolvedPanorama, StitchFailure> solve_panorama(
    std::span<const engine::RgbaImage* const> frames, const StitchOptions& options,
    const StitchProgress& progress, const CancelCheck& cancel) {
    const std::uint64_t n = frames.size();
    if (n < 2) return std::unexpected(StitchFailure::TooFewFrames);
    const auto canceled = [&] { return cancel && cancel(); };
    const auto report = [&](float f, const std::string& text) {
        if (progress) progress(f, text);
    };
    SolvedPanorama out;

    auto start = Clock::now();
    std::vector<FrameFeatures> features(n);
    std::vector<FrameIndex> indices(n);
    for (std::uint64_t i = 0; i < n; ++i) {
        if (canceled()) return std::unexpected(StitchFailure::Canceled);
        report(0.3f * static_cast<float>(i) / static_cast<float>(n),
               fmt::format("Finding features in frame {} of {}", i + 1, n));
        features[i] = frame_features(*frames[i], options, frames, i);
        indices[i] = build_frame_index(features[i].keypoints);
    }
    out.times.features_ms = ms_since(start);

    start = Clock::now();
    // Each unordered pair is visited once, with j < k: 4 frames give 6 pairs, and p counts them
    // for the progress fraction.
    const std::uint64_t pair_total = std::max<std::uint64_t>(n * (n - 1) / 2, 1);
    std::uint64_t p = 0;
    std::vector<PairEdge> edges;
    for (std::uint64_t j = 0; j < n; ++j) {
        for (std::uint64_t k = j + 1; k < n; ++k, ++p) {
            if (canceled()) return std::unexpected(StitchFailure::Canceled);
            report(kMatchStart + (kMatchEnd - kMatchStart) * static_cast<float>(p) /
                                     static_cast<float>(pair_total),
                   fmt::format("Matching frames {} and {}", j + 1, k + 1));
            const auto match =
                match_frame_pair(features[j].keypoints, features[k].keypoints, indices[k],
                                 features[k].plane_size.first, features[k].plane_size.second);
            if (!match || !match->accepted) continue;
            // links and edges grow together, both still in frame indices; the links decide the
            // set, the edges feed the solver.
            out.links.emplace_back(j, k);
            edges.push_back(make_edge(j, k, *match, features[j], features[k]));
        }
    }
    indices.clear();
    out.times.matching_ms = ms_since(start);

    const auto components = linked_components(n, out.links);
    if (components.empty()) return std::unexpected(StitchFailure::NoLinkedFrames);
    // Only the largest set goes on; frames outside it take no part in the panorama.
    out.frames_used = components.front();
    out.edges = edges_for_component(edges, out.frames_used);
    if (out.edges.empty()) return std::unexpected(StitchFailure::NoLinkedFrames);
    const std::uint64_t m = out.frames_used.size();
    if (canceled()) return std::unexpected(StitchFailure::Canceled);
    report(kSolveFraction, fmt::format("Solving {} cameras", m));

    start = Clock::now();
    // Pushed in frames_used order so that plane_sizes[c] belongs to camera c, and copied before
    // the features are dropped.
    for (std::uint64_t f : out.frames_used) out.plane_sizes.push_back(features[f].plane_size);
    features.clear();
    const std::vector<double> focals = initial_focals(out.edges, out.plane_sizes);
    const std::vector<PanoCamera> initial = initial_cameras(m, out.edges, focals);
    out.cameras = bundle_adjust(initial, out.edges);
    out.rms_error = reprojection_rms(out.cameras, out.edges);
    // The shared radial term is tried only when no lens profile applies, since keypoints of
    // profiled frames were already corrected. If the fit yields nothing, the cameras and error
    // from bundle_adjust stand.
    if (options.estimate_distortion &&
        no_applicable_lens_profile(out.frames_used, options.lens_profiles, frames)) {
        if (auto fit = fit_radial_term(out.cameras, out.edges, out.plane_sizes)) {
            out.cameras = std::move(fit->cameras);
            out.rms_error =
                reprojection_rms_radial(out.cameras, out.edges, fit->k, out.plane_sizes);
            out.estimated_distortion = fit->k;
        }
    }
    // Straightening comes before the surface choice because choose_surface reads pitch from the
    // camera rotations.
    if (options.straighten)
        out.cameras = apply_straightening(out.cameras, straighten_rotation(out.cameras));
    out.surface = options.surface == Surface::Auto ? choose_surface(out.cameras) : options.surface;
    out.times.solve_ms = ms_since(start);
    return out;
}

std::expected<StitchedPanorama, StitchFailure> stitch_panorama(
    std::span<const engine::RgbaImage* const> frames, const StitchOptions& options,
    const StitchProgress& progress, const CancelCheck& cancel, CompositeReport* report) {
    auto solved = solve_panorama(frames, options, progress, cancel);
    if (!solved) return std::unexpected(solved.error());
    const auto canceled = [&] { return cancel && cancel(); };
    // Built while frames_used is still in place, as it is moved into the result further down. The
    // records point at the caller's frames, which must outlive the composite.
    const std::vector<WarpRecord> records = warp_records_for_cameras(
        solved->frames_used, solved->cameras,
        std::min<std::uint64_t>(solved->cameras.size(), solved->frames_used.size()),
        solved->estimated_distortion, options, frames, solved->plane_sizes);
    if (canceled()) return std::unexpected(StitchFailure::Canceled);
    const CompositeSettings settings{options.max_long_side, options.bands, solved->surface,
                                     options.gain_compensation, true};
    // Maps the compositor's 0 to 1 onto the remaining range, so its 0.5 is reported as 0.89.
    const StitchProgress composite_progress = [&](float f, std::string_view text) {
        if (progress) progress(kSolveFraction + (1.0f - kSolveFraction) * f, text);
    };
    std::optional<engine::RgbaImage> image =
        composite_panorama(records, settings, composite_progress, cancel, report);
    // Tested before the image, so a cancel during the composite is reported as Canceled and not as
    // NothingComposited.
    if (canceled()) return std::unexpected(StitchFailure::Canceled);
    if (!image) return std::unexpected(StitchFailure::NothingComposited);
    if (progress) progress(1.0f, "Done");
    StitchedPanorama result;
    result.estimated_distortion = solved->estimated_distortion;
    result.image = std::move(*image);
    result.frames_used = std::move(solved->frames_used);
    result.rms_error = solved->rms_error;
    result.surface = solved->surface;
    result.times = solved->times;
    return result;
}

}  // namespace tervix::stitch
