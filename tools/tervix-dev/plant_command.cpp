// tervix-dev plant GRAPH.json RASTER OUT.pfm --key KEY [--frame WxH] [--skip ID,...]: plants the
// decoded raster under KEY (a node id, or "<node>@<role>") and carries it through the enabled
// geometry above the key's node as a render does before the engine sees it (the frame, when given,
// is the size of the picture entering the geometry; the skipped nodes are left out as a depth
// raster leaves out the geometry its model saw, `depth key`'s "geometry_seen"), then writes the
// aligned raster. Prints one JSON line with
// its size, whether it changed and the time taken; a failure's text on stderr with exit status 1;
// a bad command line exits 2.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

#include "app/lib/preview/planted_geometry.h"
#include "engine/memory.h"
#include "graph_file.h"
#include "io/image_decode.h"
#include "picture_out.h"

namespace tervix::dev {
namespace {

int plant_usage() {
    std::fputs(
        "usage: tervix-dev plant GRAPH.json RASTER OUT.pfm --key KEY [--frame WxH] "
        "[--skip ID,...]\n",
        stderr);
    return 2;
}

int plant_fail(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    return 1;
}

std::optional<std::uint64_t> whole(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value == 0) return std::nullopt;
    return value;
}

std::optional<app::PlantFrame> frame_of(std::string_view text) {
    const auto x = text.find('x');
    if (x == std::string_view::npos) return std::nullopt;
    const auto width = whole(text.substr(0, x));
    const auto height = whole(text.substr(x + 1));
    if (!width || !height) return std::nullopt;
    return app::PlantFrame{*width, *height};
}

}  // namespace

int run_plant(std::span<char*> args) {
    if (args.size() < 5) return plant_usage();
    std::optional<std::string> key;
    std::optional<app::PlantFrame> frame;
    std::unordered_set<std::string> skip;
    for (std::size_t i = 3; i < args.size(); i += 2) {
        if (i + 1 >= args.size()) return plant_usage();
        const std::string_view flag = args[i];
        if (flag == "--key" && !key) {
            key = args[i + 1];
        } else if (flag == "--skip" && skip.empty()) {
            for (std::string_view rest = args[i + 1]; !rest.empty();) {
                const auto comma = rest.find(',');
                if (comma != 0) skip.emplace(rest.substr(0, comma));
                rest =
                    comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
            }
            if (skip.empty()) return plant_usage();
        } else if (flag == "--frame" && !frame) {
            frame = frame_of(args[i + 1]);
            if (!frame) return plant_usage();
        } else {
            return plant_usage();
        }
    }
    if (!key || key->empty()) return plant_usage();
    const auto graph = read_normalized_graph_file(args[0]);
    if (!graph) return plant_fail(graph.error());
    auto decoded = io::decode_image(args[1], io::ImageDecodeOptions{});
    if (!decoded) return plant_fail(decoded.error().fmt());
    const auto raster = std::make_shared<const engine::RgbaImage>(std::move(*decoded));
    app::SourceValueMap planted;
    planted[*key] = engine::RegisteredSource{raster, 1, false};

    const auto start = std::chrono::steady_clock::now();
    try {
        app::align_planted_rasters(*graph, planted, std::span(&*key, 1), {}, frame, skip);
    } catch (const engine::MemoryError& refusal) {
        return plant_fail(refusal.message());
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const engine::RgbaImage& aligned = *planted.at(*key).image;
    if (auto failure = write_picture(aligned, args[2])) return plant_fail(*failure);
    std::printf("{\"width\":%llu,\"height\":%llu,\"changed\":%s,\"align_ms\":%.3f}\n",
                static_cast<unsigned long long>(aligned.width),
                static_cast<unsigned long long>(aligned.height),
                planted.at(*key).image == raster ? "false" : "true",
                std::chrono::duration<double, std::milli>(elapsed).count());
    return 0;
}

}  // namespace tervix::dev
