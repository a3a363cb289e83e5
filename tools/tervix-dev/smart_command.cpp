// tervix-dev smart key GRAPH.json IMAGE NODE [--id ID] [--vision DIR]: the stamp under which a
// vision node's result (smart mask, matte, inpaint fill, selection) is stored for the photograph,
// and the two files a render reads it from ("smartinputs" first, then "smartmasks"), so that a
// raster can be placed by hand or by a test. For a model noise reduction node, the key and files
// of its full-size result instead: the raster and the record beside it, for the model the store
// holds now.
// For a selection node also "polish": the key its polish answers and stores its matte under.
// tervix-dev smart strokes TEXT [--size W H]: the polish strokes of a selection as the polish
// reads them, or its "bad strokes: …" refusal; with a size, the pixels their band paints on a
// plane of that size and the widest stroke's radius in pixels.
// tervix-dev smart prompts TEXT: the prompt list of a smart selection as the commands read it
// ({x, y, positive} objects or [x, y, positive] arrays), or its "bad prompts: …" refusal.
// Prints one JSON line; a failure's text on stderr with exit status 1; a bad command line exits 2.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/lib/preview/decoded_dimensions.h"
#include "app/lib/preview/denoise_cache.h"
#include "app/lib/preview/denoise_map.h"
#include "app/lib/preview/raster_keys.h"
#include "app/lib/preview/vision_inputs.h"
#include "app/lib/vision/matte_commands.h"
#include "app/lib/vision/selection_commands.h"
#include "json.h"
#include "photo_key_args.h"

namespace tervix::dev {
namespace {

int smart_usage() {
    std::fputs(
        "usage: tervix-dev smart key GRAPH.json IMAGE NODE [--id ID] [--vision DIR]\n"
        "       tervix-dev smart strokes TEXT [--size W H]\n"
        "       tervix-dev smart prompts TEXT\n",
        stderr);
    return 2;
}

int smart_fail(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    return 1;
}

int run_smart_key(std::span<char*> args) {
    auto read = read_photo_key_args(args, 1);
    if (!read) return read.error().empty() ? smart_usage() : smart_fail(read.error());
    const std::string& node_id = read->positional.front();
    const app::UiNode* node = nullptr;
    for (const app::UiNode& n : read->graph.nodes)
        if (n.id == node_id) node = &n;
    if (node == nullptr) return smart_fail("no node " + node_id + " in the graph");
    nlohmann::json out = {{"image_id", read->id}, {"node", node_id}, {"type", node->type}};
    if (node->type == app::kModelDenoiseNodeType) {
        const auto size = app::probe_file_dimensions(read->image);
        if (!size)
            return smart_fail("the photograph's size cannot be read: " + read->image.string());
        const std::uint64_t fingerprint = app::denoise_model_fingerprint_of(read->vision);
        const std::uint64_t key =
            app::denoise_cache_key(fingerprint, read->identity, size->first, size->second);
        out["key"] = app::raster_key_hex(key);
        out["size"] = {size->first, size->second};
        out["smartinputs"] = app::smart_input_path(read->vision, key).string();
        out["smartmasks"] = app::smart_mask_path(read->vision, key).string();
        out["record"] =
            app::denoise_record_path(read->vision, fingerprint, read->identity).string();
    } else {
        // A freshly started program has no depth input for a photograph without a depth node.
        const app::PhotoDepth photo{read->image, app::exr_pass_source(read->image), std::nullopt};
        const auto file_key =
            photo.exr ? std::optional(app::file_depth_key(photo.exr->fingerprint)) : std::nullopt;
        const auto input = app::depth_input_fingerprint(read->graph, read->identity, file_key);
        const std::uint64_t stamp = app::vision_node_stamp(
            read->id, *node, app::depth_map_settings(read->graph), input, read->image);
        out["key"] = app::raster_key_hex(stamp);
        out["uses_model"] = app::node_uses_vision_model(*node);
        if (node->type == app::kSelectionMaskType)
            out["polish"] = app::raster_key_hex(app::polish_matte_key(read->id, *node));
        out["smartinputs"] = app::smart_input_path(read->vision, stamp).string();
        out["smartmasks"] = app::smart_mask_path(read->vision, stamp).string();
    }
    std::printf("%s\n", out.dump().c_str());
    return 0;
}

int run_prompts(std::span<char*> args) {
    if (args.size() != 1) return smart_usage();
    auto prompts = app::read_prompt_list(args[0]);
    if (!prompts) return smart_fail(prompts.error());
    nlohmann::json out = nlohmann::json::array();
    for (const app::SmartPrompt& p : *prompts)
        out.push_back({{"x", p.x}, {"y", p.y}, {"positive", p.positive}});
    std::printf("%s\n", out.dump().c_str());
    return 0;
}

// A side of at most 16384 pixels.
std::optional<std::uint32_t> smart_side(std::string_view text) {
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value == 0 || value > 16384)
        return std::nullopt;
    return value;
}

int run_smart_strokes(std::span<char*> args) {
    if (args.size() != 1 && args.size() != 4) return smart_usage();
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    if (args.size() == 4) {
        width = smart_side(args[2]);
        height = smart_side(args[3]);
        if (std::string_view(args[1]) != "--size" || !width || !height) return smart_usage();
    }
    auto strokes = app::read_polish_strokes(args[0]);
    if (!strokes) return smart_fail(strokes.error());
    nlohmann::json list = nlohmann::json::array();
    for (const app::BandStroke& stroke : *strokes) {
        nlohmann::json points = nlohmann::json::array();
        for (const app::StrokePoint& p : stroke.points) points.push_back({p[0], p[1]});
        list.push_back({{"points", points}, {"radius", stroke.radius}, {"mode", stroke.mode}});
    }
    nlohmann::json out = {{"strokes", list}};
    if (width) {
        const auto band = app::stroke_band_plane(*strokes, *width, *height);
        out["band_pixels"] = std::ranges::count(band, 1.0f);
        out["widest_pixels"] = app::widest_stroke_pixels(*strokes, *width, *height);
    }
    std::printf("%s\n", out.dump().c_str());
    return 0;
}

}  // namespace

int run_smart(std::span<char*> args) {
    if (args.empty()) return smart_usage();
    if (std::string_view(args[0]) == "key") return run_smart_key(args.subspan(1));
    if (std::string_view(args[0]) == "prompts") return run_prompts(args.subspan(1));
    if (std::string_view(args[0]) == "strokes") return run_smart_strokes(args.subspan(1));
    return smart_usage();
}

}  // namespace tervix::dev
