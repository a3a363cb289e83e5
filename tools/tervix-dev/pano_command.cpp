// tervix-dev pano: the panorama stitcher on real frames.
//
//   tervix-dev pano solve [--lens-correct] [--straighten] [--threads N] FRAME...
//   tervix-dev pano stitch [--surface planar|cylindrical|spherical|auto] [--bands N] [--no-gain]
//                          [--max-edge N] [--crop] [--threads N] OUT.tif FRAME...
//
// Decodes the frames, runs the stitcher's stages up to the projection surface (features, pair
// matching, linking and the camera solve) and prints one JSON object: "frames_used", "rms_error",
// "estimated_distortion", "surface", "cameras" (each {"frame", "focal" in the frame's own pixels,
// "rotation": nine numbers row-major}), "pairs" (each {"a", "b", "inliers"}, frame indices) and
// "ms" per stage. --lens-correct takes each frame's distortion from the lens database beside this
// executable (by the lens named in its EXIF data, at its focal length) and, when no frame has one,
// estimates one shared radial term. --threads caps the pool. Exit status 0 on a solve, 1 when the
// frames do not solve or a frame does not decode, 2 on a bad command line.
//
// stitch runs the whole stitch (4 bands, at most 8; exposure matching and an 8000-pixel canvas
// edge unless told otherwise), writes the panorama as a 16-bit RGBA TIFF (uncovered pixels
// transparent) and prints one JSON line: "frames_used", "rms_error", "surface", "canvas" {"width",
// "height"}, "gains", "crop" (the largest clean rectangle as fractions {"left", "top", "width",
// "height"}, or null; applied to the written picture with --crop), "peak_reserved_bytes" (the
// composite's reservation) and "ms" per stage.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <oneapi/tbb/global_control.h>

#include "app/lib/preview/lens_database.h"
#include "base/text.h"
#include "io/encode/tiff_encode.h"
#include "io/image_decode.h"
#include "io/lensdb.h"
#include "io/metadata/exif.h"
#include "json.h"
#include "stitch/composite.h"
#include "stitch/crop.h"
#include "stitch/stitch.h"

namespace tervix::dev {
namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// Bytes of a frame read for its EXIF data: the APP1 block of a JPEG, or a TIFF's directories,
// lie within this prefix in practice.
constexpr std::uint64_t kExifPrefixBytes = 16ull << 20;
constexpr unsigned kMaxThreads = 1024;
// Each band below the last blurs the whole canvas with sigma 5, 10, 20 ...: eight bands reach
// sigma 320 (a radius of 960 pixels), and every further band doubles the widest blur's cost.
constexpr double kMaxBands = 8;

int pano_usage() {
    std::fputs(
        "usage: tervix-dev pano solve [--lens-correct] [--straighten] [--threads N] FRAME...\n"
        "       tervix-dev pano stitch [--surface planar|cylindrical|spherical|auto] [--bands N]\n"
        "                              [--no-gain] [--max-edge N] [--crop] [--threads N]\n"
        "                              OUT.tif FRAME...\n",
        stderr);
    return 2;
}

// A whole number in [lo, hi].
std::optional<std::uint64_t> parse_count(std::string_view text, double lo, double hi) {
    const auto n = base::parse_float(text);
    if (!n || !(*n >= lo) || !(*n <= hi) ||
        *n != static_cast<double>(static_cast<std::uint64_t>(*n)))
        return std::nullopt;
    return static_cast<std::uint64_t>(*n);
}

// Every frame decoded in order, or the first failure printed.
std::optional<std::vector<engine::RgbaImage>> decode_frames(
    std::span<const std::filesystem::path> paths) {
    std::vector<engine::RgbaImage> frames;
    for (const auto& path : paths) {
        auto decoded = io::decode_image_default(path);
        if (!decoded) {
            std::fprintf(stderr, "%s: %s\n", path.string().c_str(), decoded.error().fmt().c_str());
            return std::nullopt;
        }
        frames.push_back(std::move(*decoded));
    }
    return frames;
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::vector<std::uint8_t> read_prefix(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes(kExifPrefixBytes);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return bytes;
}

// The frame's distortion record from the lens database, or None.
stitch::LensDistortion lens_profile_of(const std::filesystem::path& path,
                                       const io::LensDatabase& db) {
    const io::ExportMetadata meta = io::read_embedded_exif(read_prefix(path));
    if (!meta.lens_model) return stitch::NoDistortion{};
    const io::LensRecord* lens = db.find_lens(*meta.lens_model);
    if (lens == nullptr) return stitch::NoDistortion{};
    std::optional<float> focal;
    if (meta.focal_length && meta.focal_length->den != 0)
        focal = static_cast<float>(static_cast<double>(meta.focal_length->num) /
                                   static_cast<double>(meta.focal_length->den));
    const auto d = io::lens_interpolate_by_focal(*lens, focal);
    if (!d) return stitch::NoDistortion{};
    return stitch::ModelDistortion{d->model, d->a, d->b, d->c, 1.0f};
}

Json solved_json(const stitch::SolvedPanorama& solved,
                 std::span<const engine::RgbaImage* const> frames, double decode_ms) {
    Json cameras = Json::array();
    for (std::size_t c = 0; c < solved.cameras.size(); ++c) {
        const std::uint64_t f = solved.frames_used[c];
        const double scale =
            static_cast<double>(frames[f]->width) /
            static_cast<double>(std::max<std::uint64_t>(solved.plane_sizes[c].first, 1));
        Json rotation = Json::array();
        for (double v : solved.cameras[c].rotation) rotation.push_back(v);
        cameras.push_back({{"frame", f},
                           {"focal", solved.cameras[c].focal * scale},
                           {"rotation", std::move(rotation)}});
    }
    Json pairs = Json::array();
    for (const stitch::PairEdge& e : solved.edges)
        pairs.push_back({{"a", solved.frames_used[e.a]},
                         {"b", solved.frames_used[e.b]},
                         {"inliers", e.inliers.size()}});
    return {{"frames_used", solved.frames_used},
            {"rms_error", solved.rms_error},
            {"estimated_distortion",
             solved.estimated_distortion ? Json(*solved.estimated_distortion) : Json(nullptr)},
            {"surface", stitch::surface_name(solved.surface)},
            {"cameras", std::move(cameras)},
            {"pairs", std::move(pairs)},
            {"ms",
             {{"decode", decode_ms},
              {"features", solved.times.features_ms},
              {"matching", solved.times.matching_ms},
              {"solve", solved.times.solve_ms}}}};
}

std::string_view failure_text(stitch::StitchFailure failure) {
    switch (failure) {
        case stitch::StitchFailure::TooFewFrames:
            return "too few frames";
        case stitch::StitchFailure::NoLinkedFrames:
            return "no frames overlap";
        case stitch::StitchFailure::NothingComposited:
            return "nothing composited";
        case stitch::StitchFailure::Canceled:
            return "canceled";
    }
    return "failed";
}

int run_solve(std::span<char*> args) {
    stitch::StitchOptions options;
    bool lens_correct = false;
    std::optional<unsigned> threads;
    std::vector<std::filesystem::path> paths;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view a = args[i];
        if (a == "--lens-correct") {
            lens_correct = true;
        } else if (a == "--straighten") {
            options.straighten = true;
        } else if (a == "--threads") {
            if (i + 1 >= args.size()) return pano_usage();
            const auto n = base::parse_float(args[++i]);
            if (!n || *n < 1 || *n > kMaxThreads) return pano_usage();
            threads = static_cast<unsigned>(*n);
        } else if (a.starts_with("--")) {
            return pano_usage();
        } else {
            paths.emplace_back(a);
        }
    }
    if (paths.empty()) return pano_usage();
    std::optional<tbb::global_control> cap;
    if (threads) cap.emplace(tbb::global_control::max_allowed_parallelism, *threads);

    const auto start = Clock::now();
    auto decoded = decode_frames(paths);
    if (!decoded) return 1;
    std::vector<engine::RgbaImage> frames = std::move(*decoded);
    if (lens_correct) {
        const io::LensDatabase& db = app::process_lens_database();
        for (const auto& path : paths) options.lens_profiles.push_back(lens_profile_of(path, db));
        options.estimate_distortion = true;
    }
    const double decode_ms = ms_since(start);
    std::vector<const engine::RgbaImage*> ptrs;
    for (const auto& f : frames) ptrs.push_back(&f);
    try {
        const auto solved = stitch::solve_panorama(ptrs, options, {}, {});
        if (!solved) {
            const Json out = {{"error", failure_text(solved.error())}};
            std::puts(out.dump(2).c_str());
            return 1;
        }
        std::puts(solved_json(*solved, ptrs, decode_ms).dump(2).c_str());
        return 0;
    } catch (const engine::MemoryError& e) {
        std::fprintf(stderr, "%s\n", e.message().c_str());
        return 1;
    }
}

std::optional<stitch::Surface> parse_surface(std::string_view text) {
    const stitch::Surface surface = stitch::surface_from_text(text);
    if (surface == stitch::Surface::Auto && text != "auto") return std::nullopt;
    return surface;
}

// The picture's pixels inside the crop's rectangle.
engine::RgbaImage cropped(const engine::RgbaImage& image, const stitch::AutoCrop& crop) {
    const auto x0 = static_cast<std::uint64_t>(crop.left * static_cast<float>(image.width) + 0.5f);
    const auto y0 = static_cast<std::uint64_t>(crop.top * static_cast<float>(image.height) + 0.5f);
    const std::uint64_t w = std::min<std::uint64_t>(
        image.width - x0,
        static_cast<std::uint64_t>(crop.width * static_cast<float>(image.width) + 0.5f));
    const std::uint64_t h = std::min<std::uint64_t>(
        image.height - y0,
        static_cast<std::uint64_t>(crop.height * static_cast<float>(image.height) + 0.5f));
    engine::RgbaImage out = engine::RgbaImage::create(w, h);
    for (std::uint64_t y = 0; y < h; ++y)
        std::copy_n(image.data.data() + ((y0 + y) * image.width + x0) * 4, w * 4,
                    out.data.data() + y * w * 4);
    return out;
}

int run_stitch(std::span<char*> args) {
    stitch::StitchOptions options;
    options.bands = 4;
    options.gain_compensation = true;
    options.max_long_side = stitch::kFullSizeMaxEdge;
    bool crop = false;
    std::optional<unsigned> threads;
    std::vector<std::filesystem::path> paths;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view a = args[i];
        const bool has_value = i + 1 < args.size();
        if (a == "--surface" && has_value) {
            const auto surface = parse_surface(args[++i]);
            if (!surface) return pano_usage();
            options.surface = *surface;
        } else if (a == "--bands" && has_value) {
            const auto n = parse_count(args[++i], 0, kMaxBands);
            if (!n) return pano_usage();
            options.bands = *n;
        } else if (a == "--max-edge" && has_value) {
            const auto n = parse_count(args[++i], 1, 1e9);
            if (!n) return pano_usage();
            options.max_long_side = *n;
        } else if (a == "--threads" && has_value) {
            const auto n = parse_count(args[++i], 1, kMaxThreads);
            if (!n) return pano_usage();
            threads = static_cast<unsigned>(*n);
        } else if (a == "--no-gain") {
            options.gain_compensation = false;
        } else if (a == "--crop") {
            crop = true;
        } else if (a.starts_with("--")) {
            return pano_usage();
        } else {
            paths.emplace_back(a);
        }
    }
    if (paths.size() < 2) return pano_usage();
    const std::filesystem::path out_path = paths.front();
    const std::span<const std::filesystem::path> frame_paths(paths.data() + 1, paths.size() - 1);
    std::optional<tbb::global_control> cap;
    if (threads) cap.emplace(tbb::global_control::max_allowed_parallelism, *threads);

    auto start = Clock::now();
    auto decoded = decode_frames(frame_paths);
    if (!decoded) return 1;
    const double decode_ms = ms_since(start);
    std::vector<const engine::RgbaImage*> ptrs;
    for (const auto& f : *decoded) ptrs.push_back(&f);
    try {
        stitch::CompositeReport report;
        auto stitched = stitch::stitch_panorama(ptrs, options, {}, {}, &report);
        if (!stitched) {
            const Json out = {{"error", failure_text(stitched.error())}};
            std::puts(out.dump().c_str());
            return 1;
        }
        decoded->clear();
        start = Clock::now();
        const stitch::AutoCrop found = stitch::auto_crop_panorama(stitched->image);
        const double crop_ms = ms_since(start);
        start = Clock::now();
        const engine::RgbaImage written =
            crop && found.found != 0 ? cropped(stitched->image, found) : engine::RgbaImage{};
        auto bytes = io::encode_tiff_layer_rgba(
            crop && found.found != 0 ? written : stitched->image, "Tervix panorama", std::nullopt);
        if (!bytes) {
            std::fprintf(stderr, "%s\n", bytes.error().fmt().c_str());
            return 1;
        }
        std::ofstream file(out_path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(bytes->data()),
                   static_cast<std::streamsize>(bytes->size()));
        file.close();
        if (!file) {
            std::fprintf(stderr, "%s: cannot write\n", out_path.string().c_str());
            return 1;
        }
        const double write_ms = ms_since(start);
        const Json crop_json = found.found != 0 ? Json{{"left", found.left},
                                                       {"top", found.top},
                                                       {"width", found.width},
                                                       {"height", found.height}}
                                                : Json(nullptr);
        const Json out = {
            {"frames_used", stitched->frames_used},
            {"rms_error", stitched->rms_error},
            {"surface", stitch::surface_name(stitched->surface)},
            {"canvas", {{"width", report.canvas_width}, {"height", report.canvas_height}}},
            {"gains", report.gains},
            {"crop", crop_json},
            {"cropped", crop && found.found != 0},
            {"peak_reserved_bytes", report.reserved_bytes},
            {"ms",
             {{"decode", decode_ms},
              {"features", stitched->times.features_ms},
              {"matching", stitched->times.matching_ms},
              {"solve", stitched->times.solve_ms},
              {"canvas", report.canvas_ms},
              {"warp", report.warp_ms},
              {"exposure", report.exposure_ms},
              {"seams", report.seams_ms},
              {"blend", report.blend_ms},
              {"crop", crop_ms},
              {"write", write_ms}}}};
        std::puts(out.dump().c_str());
        return 0;
    } catch (const engine::MemoryError& e) {
        std::fprintf(stderr, "%s\n", e.message().c_str());
        return 1;
    }
}

}  // namespace

int run_pano(std::span<char*> args) {
    if (args.empty()) return pano_usage();
    const std::string_view sub = args[0];
    if (sub == "solve") return run_solve(args.subspan(1));
    if (sub == "stitch") return run_stitch(args.subspan(1));
    return pano_usage();
}

}  // namespace tervix::dev
