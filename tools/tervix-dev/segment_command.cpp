// tervix-dev segment IN X Y [--cells C]
//
// The click segmentation on a picture: IN decoded with the default decode options, shrunk to a
// long side of 320 pixels, segmented with k = 0.05 x 400^0.5 (the middle tolerance) and a minimum
// region of 24 pixels; prints as JSON the shrunk size, the label count and the C x C coverage grid
// (C from 32 to 512, default 160) of the region under the click (X, Y fractions of the picture).
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "engine/segment.h"
#include "float_arg.h"
#include "io/image_decode.h"
#include "json.h"

namespace tervix::dev {

namespace {

constexpr std::uint32_t kLongSide = 320;
constexpr std::uint32_t kMinRegion = 24;
constexpr float kTolerance = 0.5f;

int segment_usage() {
    std::fputs("usage: tervix-dev segment IN X Y [--cells C]\n", stderr);
    return 2;
}

}  // namespace

int run_segment(std::span<char*> args) {
    if (args.size() != 3 && args.size() != 5) return segment_usage();
    float x = 0.0f, y = 0.0f;
    if (!parse_float(args[1], x) || !parse_float(args[2], y)) return segment_usage();
    std::uint32_t cells = 160;
    if (args.size() == 5) {
        const std::string_view flag = args[3], value = args[4];
        float c = 0.0f;
        if (flag != "--cells" || !parse_float(value, c)) return segment_usage();
        cells = static_cast<std::uint32_t>(std::clamp(c, 32.0f, 512.0f));
    }
    auto decoded = io::decode_image(args[0], io::ImageDecodeOptions{});
    if (!decoded) {
        std::fprintf(stderr, "tervix-dev segment: %s\n", decoded.error().fmt().c_str());
        return 1;
    }
    const engine::RgbaImage small = engine::segment_downscale(*decoded, kLongSide);
    const float k = 0.05f * std::pow(400.0f, std::clamp(kTolerance, 0.01f, 1.0f));
    const auto labels = engine::segment_graph(small, k, kMinRegion);
    const auto grid = engine::region_coverage_grid(labels, small.width, small.height, x, y, cells);
    nlohmann::json out = {{"width", small.width},
                          {"height", small.height},
                          {"labels", engine::label_count(labels)},
                          {"cells", cells},
                          {"grid", grid}};
    std::puts(out.dump().c_str());
    return 0;
}

}  // namespace tervix::dev
