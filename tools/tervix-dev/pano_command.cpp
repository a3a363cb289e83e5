// tervix-dev pano: the panorama stitcher's camera solve on real frames.
//
//   tervix-dev pano solve [--lens-correct] [--straighten] [--threads N] FRAME...
//
// Decodes the frames, runs the stitcher's stages up to the projection surface (features, pair
// matching, linking and the camera solve) and prints one JSON object: "frames_used", "rms_error",
// "estimated_distortion", "surface", "cameras" (each {"frame", "focal" in the frame's own pixels,
// "rotation": nine numbers row-major}), "pairs" (each {"a", "b", "inliers"}, frame indices) and
// "ms" per stage. --lens-correct takes each frame's distortion from the lens database beside this
// executable (by the lens named in its EXIF data, at its focal length) and, when no frame has one,
// estimates one shared radial term. --threads caps the pool. Exit status 0 on a solve, 1 when the
// frames do not solve or a frame does not decode, 2 on a bad command line.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <oneapi/tbb/global_control.h>

#include "base/text.h"
#include "io/image_decode.h"
#include "io/lensdb.h"
#include "io/metadata/exif.h"
#include "stitch/stitch.h"

namespace tervix::dev {
namespace {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

// Bytes of a frame read for its EXIF data: the APP1 block of a JPEG, or a TIFF's directories,
// lie within this prefix in practice.
constexpr std::uint64_t kExifPrefixBytes = 16ull << 20;
constexpr unsigned kMaxThreads = 1024;

int usage() {
    std::fputs(
        "usage: tervix-dev pano solve [--lens-correct] [--straighten] [--threads N] FRAME...\n",
        stderr);
    return 2;
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::filesystem::path database_folder() {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return (ec ? std::filesystem::current_path() : exe.parent_path()) / "lensfun-db" / "db";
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
            if (i + 1 >= args.size()) return usage();
            const auto n = base::parse_float(args[++i]);
            if (!n || *n < 1 || *n > kMaxThreads) return usage();
            threads = static_cast<unsigned>(*n);
        } else if (a.starts_with("--")) {
            return usage();
        } else {
            paths.emplace_back(a);
        }
    }
    if (paths.empty()) return usage();
    std::optional<tbb::global_control> cap;
    if (threads) cap.emplace(tbb::global_control::max_allowed_parallelism, *threads);

    const auto start = Clock::now();
    std::vector<engine::RgbaImage> frames;
    for (const auto& path : paths) {
        auto decoded = io::decode_image_default(path);
        if (!decoded) {
            std::fprintf(stderr, "%s: %s\n", path.string().c_str(), decoded.error().fmt().c_str());
            return 1;
        }
        frames.push_back(std::move(*decoded));
    }
    if (lens_correct) {
        const io::LensDatabase db = io::load_lens_database(database_folder());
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

}  // namespace

int run_pano(std::span<char*> args) {
    if (args.empty() || std::string_view(args[0]) != "solve") return usage();
    return run_solve(args.subspan(1));
}

}  // namespace tervix::dev
