// tervix-dev spots | noise-level | influence: the engine's sides of the bright-spot command, the
// noise estimate and the editor's influence view, from a shell.
//   spots IN [--count N]              the bright spots as JSON, strongest first (strength 1)
//   noise-level IN                    the luma and chroma noise levels as JSON
//   influence BEFORE AFTER OUT [--mode M]
//                                     the influence view written as a picture; M is 0 tonal,
//                                     1 colour, 2 both (the default), 3 difference, or its name
// Pictures are decoded with the default decode options into linear light. A failure's text goes
// to stderr with exit status 1, a bad command line exits 2.
#include <charconv>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "engine/flare_spots.h"
#include "engine/influence.h"
#include "engine/noise_level.h"
#include "io/image_decode.h"
#include "json.h"
#include "picture_out.h"

namespace tervix::dev {

namespace {

using Json = nlohmann::ordered_json;

int effects_usage(const char* text) {
    std::fprintf(stderr, "usage: tervix-dev %s\n", text);
    return 2;
}

std::optional<engine::RgbaImage> effects_decode(const char* command, const char* path) {
    auto decoded = io::decode_image_default(path);
    if (!decoded) {
        std::fprintf(stderr, "tervix-dev %s: %s\n", command, decoded.error().fmt().c_str());
        return std::nullopt;
    }
    return std::move(*decoded);
}

std::optional<long long> effects_whole_number(std::string_view s) {
    long long v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc{} || r.ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

std::optional<std::uint8_t> mode_of(std::string_view s) {
    constexpr std::pair<std::string_view, std::uint8_t> kNames[] = {
        {"tonal", engine::kInfluenceTonal},           {"color", engine::kInfluenceColour},
        {"colour", engine::kInfluenceColour},         {"both", engine::kInfluenceBoth},
        {"difference", engine::kInfluenceDifference},
    };
    for (const auto& [name, mode] : kNames)
        if (s == name) return mode;
    const auto v = effects_whole_number(s);
    if (!v || *v < 0 || *v > 255) return std::nullopt;
    return static_cast<std::uint8_t>(*v);
}

}  // namespace

int run_spots(std::span<char*> args) {
    constexpr const char* kUsage = "spots IN [--count N]";
    if (args.size() != 1 && args.size() != 3) return effects_usage(kUsage);
    graph::ParamMap params;
    if (args.size() == 3) {
        const auto n = effects_whole_number(args[2]);
        if (std::string_view(args[1]) != "--count" || !n) return effects_usage(kUsage);
        params.insert_or_assign("spot_count", graph::ParamValue::Number(static_cast<double>(*n)));
    }
    auto picture = effects_decode("spots", args[0]);
    if (!picture) return 1;
    const auto spots = engine::detect_bright_spots(*picture, engine::spot_options(params));
    Json list = Json::array();
    for (const engine::BrightSpot& s : spots)
        list.push_back({{"x", s.x},
                        {"y", s.y},
                        {"strength", s.strength},
                        {"color", {s.color[0], s.color[1], s.color[2]}},
                        {"size", s.size}});
    std::puts(Json{{"count", spots.size()}, {"spots", std::move(list)}}.dump().c_str());
    return 0;
}

int run_noise_level(std::span<char*> args) {
    if (args.size() != 1) return effects_usage("noise-level IN");
    auto picture = effects_decode("noise-level", args[0]);
    if (!picture) return 1;
    const engine::NoiseLevels n = engine::estimate_noise_levels(*picture);
    std::puts(Json{{"luma", n.luma}, {"chroma", n.chroma}}.dump().c_str());
    return 0;
}

int run_influence(std::span<char*> args) {
    constexpr const char* kUsage = "influence BEFORE AFTER OUT [--mode M]";
    if (args.size() != 3 && args.size() != 5) return effects_usage(kUsage);
    std::uint8_t mode = engine::kInfluenceBoth;
    if (args.size() == 5) {
        const auto m = mode_of(args[4]);
        if (std::string_view(args[3]) != "--mode" || !m) return effects_usage(kUsage);
        mode = *m;
    }
    auto before = effects_decode("influence", args[0]);
    if (!before) return 1;
    auto after = effects_decode("influence", args[1]);
    if (!after) return 1;
    const auto view = engine::influence_view(*before, *after, mode);
    if (!view) {
        std::fprintf(stderr,
                     "tervix-dev influence: the pictures differ in size (%llu x %llu and "
                     "%llu x %llu)\n",
                     static_cast<unsigned long long>(before->width),
                     static_cast<unsigned long long>(before->height),
                     static_cast<unsigned long long>(after->width),
                     static_cast<unsigned long long>(after->height));
        return 1;
    }
    if (auto e = write_picture(*view, args[2])) {
        std::fprintf(stderr, "tervix-dev influence: %s\n", e->c_str());
        return 1;
    }
    return 0;
}

}  // namespace tervix::dev
