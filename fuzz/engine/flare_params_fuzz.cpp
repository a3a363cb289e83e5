// The lens flare's texts on arbitrary input: the input is cut at bytes 0x1E into the "lights",
// "spots", "spots_off" and "streak_stops" texts (the first also read as a light's colour), and the
// flare is rendered on a small picture. No crash; colours never negative, alpha passed through.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "engine/dispatch.h"
#include "engine/ops/flare.h"
#include "graph/node.h"

namespace {

constexpr const char* kTexts[] = {"lights", "spots", "spots_off", "streak_stops"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tervix;
    if (size > 1 << 16) return 0;
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    engine::ops::flare_light_colour(rest.substr(0, 16));
    graph::Node node;
    node.id = "flare";
    node.type_id = "tervix.flare";
    for (const char* name : kTexts) {
        const std::size_t cut = rest.find('\x1e');
        node.params.insert_or_assign(name,
                                     graph::ParamValue::Text(std::string(rest.substr(0, cut))));
        rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
    }
    node.params.insert_or_assign("bright", graph::ParamValue::Number(1));
    node.params.insert_or_assign("ghosts", graph::ParamValue::Number(3));
    node.params.insert_or_assign("rays", graph::ParamValue::Number(5));
    node.params.insert_or_assign("anamorphic", graph::ParamValue::Number(40));
    node.params.insert_or_assign("streak_noise", graph::ParamValue::Number(50));
    const auto in = std::make_shared<const engine::RgbaImage>(
        engine::RgbaImage::filled(9, 7, {0.2f, 0.3f, 0.4f, 0.5f}));
    const engine::OpFn op = engine::find_op("tervix.flare");
    if (!op) std::abort();
    auto r = op(node, {{"in", engine::NodeValue{std::in_place_index<0>, in}}});
    if (!r) std::abort();
    const engine::SharedImage* out = engine::as_image(*r);
    if (!out || (*out)->width != 9 || (*out)->height != 7) std::abort();
    for (std::size_t i = 0; i < (*out)->values().size(); ++i) {
        const float v = (*out)->values()[i];
        if (i % 4 == 3 ? v != 0.5f : v < 0.0f) std::abort();
    }
    return 0;
}
