// The exr command's pass layout as JSON, apart from its commands: its ordered values built from
// initialiser lists are most of the command's compile time.
#include "exr_layout_json.h"

#include <variant>

#include "io/exr/exr_passes.h"

namespace tervix::dev {

using Json = nlohmann::ordered_json;

// A missing optional prints as an explicit null, so the key stays in the document and a reader can
// tell an absent value from an empty string.
Json exr_optional_text(const std::optional<std::string>& text) {
    return text ? Json(*text) : Json(nullptr);
}

// Builds the nested values first, then assigns the keys one by one. An ordered_json keeps
// insertion order, so the sequence of assignments below is the order of the printed keys.
Json exr_layout_json(const io::ExrPassLayout& layout) {
    Json beauty = nullptr;
    if (layout.beauty) {
        if (const auto* rgb = std::get_if<io::ExrRgbBeauty>(&*layout.beauty)) {
            // A braced list becomes a JSON object only when every element is a pair starting with
            // a string; otherwise it becomes an array. The extra braces here give {"Rgb": {"r":
            // ..., "a": null}}, with the variant's name as the single key.
            beauty = {
                {"Rgb",
                 {{"r", rgb->r}, {"g", rgb->g}, {"b", rgb->b}, {"a", exr_optional_text(rgb->a)}}}};
        } else {
            // std::get throws if the variant holds another type, so a further kind of beauty needs
            // its own branch before this one.
            const auto& y = std::get<io::ExrLuminanceBeauty>(*layout.beauty);
            beauty = {{"Luminance", {{"y", y.y}, {"a", exr_optional_text(y.a)}}}};
        }
    }
    const auto& c = layout.chromaticities.xy;
    // Started as an array so that a file with no Cryptomatte layers prints [] instead of null.
    Json cryptomattes = Json::array();
    for (const io::CryptomatteLayer& layer : layout.cryptomattes) {
        Json manifest = Json::array();
        for (const io::CryptomatteEntry& e : layer.manifest)
            manifest.push_back({{"name", e.name}, {"id", e.id}});
        Json ranks = Json::array();
        for (const io::CryptomatteRank& r : layer.ranks)
            ranks.push_back(
                {{"id_channel", r.id_channel}, {"coverage_channel", r.coverage_channel}});
        cryptomattes.push_back({{"name", layer.name}, {"manifest", manifest}, {"ranks", ranks}});
    }
    Json out;
    out["channels"] = layout.channels;
    out["beauty"] = beauty;
    out["beauty_part"] = layout.beauty_part;
    out["display_width"] = layout.display_width;
    out["display_height"] = layout.display_height;
    // xy is flat, an x and a y for each colour: green takes entries 2 and 3, white 6 and 7. Pairs
    // of numbers do not start with a string, so they stay arrays.
    out["chromaticities"] = {{"red", {c[0], c[1]}},
                             {"green", {c[2], c[3]}},
                             {"blue", {c[4], c[5]}},
                             {"white", {c[6], c[7]}}};
    out["camera_rotation"] = layout.camera_rotation ? Json(*layout.camera_rotation) : Json(nullptr);
    out["depth"] = layout.depth ? Json{{"channel", layout.depth->channel},
                                       {"is_distance", layout.depth->is_distance}}
                                : Json(nullptr);
    out["normal"] =
        layout.normal
            ? Json{{"x", layout.normal->x}, {"y", layout.normal->y}, {"z", layout.normal->z}}
            : Json(nullptr);
    out["scalar_passes"] = layout.scalar_passes;
    out["cryptomattes"] = cryptomattes;
    return out;
}

}  // namespace tervix::dev
