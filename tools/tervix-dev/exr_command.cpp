// tervix-dev exr: the OpenEXR reader and writer from the command line.
//
//   tervix-dev exr passes FILE                  the pass layout as JSON (the record's field names)
//   tervix-dev exr plane FILE NAME [--out x.pfm]
//   tervix-dev exr plane FILE --matte LAYER OBJ... [--out x.pfm]
//                                               a channel clamped to 0..1, or an object matte: its
//                                               size and value range as JSON (--out: a grey PFM)
//   tervix-dev exr pick FILE LAYER U V          the Cryptomatte object under the position (U and V
//                                               fractions of the picture) as JSON
//   tervix-dev exr write OUT LAYOUT.json          writes layers: {"width", "height", "layers":
//                                               [{"name", "channels": {"R": [values...], ...}}],
//                                               "attributes": {"name": "value", ...}}
//
// Each call prints one JSON document; a failure prints {"error"} and exits 1, a bad command line
// exits 2.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/fs.h"
#include "exr_layout_json.h"
#include "io/exr/exr_passes.h"
#include "io/exr/exr_planes.h"
#include "io/exr/exr_write.h"
#include "io/image_work.h"
#include "json.h"

namespace tervix::dev {

namespace {

using Json = nlohmann::ordered_json;

int exr_usage() {
    std::fputs(
        "usage: tervix-dev exr passes FILE\n"
        "       tervix-dev exr plane FILE NAME|--matte LAYER OBJ... [--out x.pfm]\n"
        "       tervix-dev exr pick FILE LAYER U V\n"
        "       tervix-dev exr write OUT LAYOUT.json\n",
        stderr);
    return 2;
}

int exr_print(const Json& document, int status) {
    std::puts(document.dump(2).c_str());
    return status;
}

int exr_fail(std::string_view text) {
    return exr_print(Json{{"error", text}}, 1);
}

std::optional<double> exr_number(std::string_view text) {
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A grey portable float map: little-endian floats, rows bottom to top.
std::string grey_pfm(std::span<const float> values, std::uint64_t width, std::uint64_t height) {
    std::string out = fmt::format("Pf\n{} {}\n-1.0\n", width, height);
    for (std::uint64_t y = height; y-- > 0;)
        out.append(reinterpret_cast<const char*>(values.data() + y * width), width * sizeof(float));
    return out;
}

int run_exr_passes(std::span<char*> args) {
    if (args.size() != 1) return exr_usage();
    const auto layout =
        io::run_in_image_work_scope([&] { return io::inspect_exr_passes(args[0]); });
    if (!layout) return exr_fail(layout.error().fmt());
    return exr_print(exr_layout_json(*layout), 0);
}

int run_plane(std::span<char*> args) {
    if (args.size() < 2) return exr_usage();
    const std::filesystem::path file = args[0];
    std::optional<std::filesystem::path> out;
    std::vector<std::string> words;
    for (std::size_t i = 1; i < args.size(); ++i) {
        if (std::string_view(args[i]) == "--out" && i + 1 < args.size()) {
            out = args[++i];
        } else {
            words.emplace_back(args[i]);
        }
    }
    io::ExrPlaneSelector selector;
    if (!words.empty() && words.front() == "--matte") {
        if (words.size() < 2) return exr_usage();
        selector = io::ExrMatteSelector{words[1], {words.begin() + 2, words.end()}};
    } else if (words.size() == 1) {
        selector = io::ExrChannelSelector{words.front()};
    } else {
        return exr_usage();
    }
    auto summary = io::run_in_image_work_scope([&]() -> std::expected<Json, io::ImageIoError> {
        auto layout = io::inspect_exr_passes(file);
        if (!layout) return std::unexpected(std::move(layout.error()));
        auto plane = io::read_exr_plane(file, *layout, selector);
        if (!plane) return std::unexpected(std::move(plane.error()));
        const std::uint64_t width = std::max<std::uint64_t>(layout->display_width, 1);
        const std::uint64_t height = plane->size() / width;
        if (out) {
            auto written = base::write_file_atomic(*out, grey_pfm(*plane, width, height));
            if (!written)
                return std::unexpected(
                    io::ImageIoError::unsupported_detail(written.error().text()));
        }
        double sum = 0;
        float lo = plane->empty() ? 0.0f : plane->front();
        float hi = lo;
        for (const float v : *plane) {
            sum += v;
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        return Json{{"width", width},
                    {"height", height},
                    {"min", lo},
                    {"max", hi},
                    {"mean", plane->empty() ? 0.0 : sum / static_cast<double>(plane->size())},
                    {"non_zero", std::count_if(plane->begin(), plane->end(),
                                               [](float v) { return v != 0.0f; })}};
    });
    if (!summary) return exr_fail(summary.error().fmt());
    return exr_print(*summary, 0);
}

int run_pick(std::span<char*> args) {
    if (args.size() != 4) return exr_usage();
    const auto u = exr_number(args[2]);
    const auto v = exr_number(args[3]);
    if (!u || !v) return exr_usage();
    const std::filesystem::path file = args[0];
    const std::string layer = args[1];
    auto picked = io::run_in_image_work_scope([&]() -> std::expected<Json, io::ImageIoError> {
        auto layout = io::inspect_exr_passes(file);
        if (!layout) return std::unexpected(std::move(layout.error()));
        const auto [column, row] = io::exr_pick_pixel(*layout, *u, *v);
        auto name = io::pick_cryptomatte_name(file, *layout, layer, column, row);
        if (!name) return std::unexpected(std::move(name.error()));
        return Json{{"column", column}, {"row", row}, {"name", exr_optional_text(*name)}};
    });
    if (!picked) return exr_fail(picked.error().fmt());
    return exr_print(*picked, 0);
}

int run_write(std::span<char*> args) {
    if (args.size() != 2) return exr_usage();
    auto layout = read_exr_write_layout(args[1]);
    if (!layout) return exr_fail(layout.error());
    auto& [width, height, layers, attributes] = *layout;
    const auto written = io::run_in_image_work_scope(
        [&] { return io::write_exr_layers(args[0], width, height, layers, attributes); });
    if (!written) return exr_fail(written.error().fmt());
    return exr_print(Json{{"written", args[0]}}, 0);
}

struct ExrVerb {
    std::string_view name;
    int (*run)(std::span<char*> args);
};

constexpr ExrVerb kExrVerbs[] = {
    {"passes", run_exr_passes},
    {"plane", run_plane},
    {"pick", run_pick},
    {"write", run_write},
};

}  // namespace

int run_exr(std::span<char*> args) {
    if (args.empty()) return exr_usage();
    for (const ExrVerb& verb : kExrVerbs) {
        if (verb.name == args[0]) return verb.run(args.subspan(1));
    }
    return exr_usage();
}

}  // namespace tervix::dev
