// The recolour parameter readers (curves, surfaces, pairs) on arbitrary text: never a crash, at
// most three pairs, each within its ranges; and the colour grade's curves text through the
// operation on a small picture.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/dispatch.h"
#include "engine/recolor.h"
#include "graph/node.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tervix::engine;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const RecolorCurveBank bank = read_recolor_curves(text);
    for (const RecolorAxisCurves& axis : bank)
        for (const auto& curve : axis.curves)
            for (const EqPoint& p : curve)
                if (!std::isfinite(p.x) || !std::isfinite(p.y)) std::abort();
    (void)read_recolor_surfaces(text);
    const auto pairs = parse_recolor_pairs(text);
    if (pairs.size() > kMaxRecolorPairs) std::abort();
    for (const RecolorPair& p : pairs) {
        if (!(p.a_hue >= 0.0f && p.a_hue <= 360.0f) || !(p.width >= 5.0f && p.width <= 90.0f) ||
            !(std::fabs(p.sep) <= 1.0f) || !(std::fabs(p.sat) <= 1.0f) ||
            !(std::fabs(p.lum) <= 1.0f))
            std::abort();
    }
    (void)recolor_curves_active(text, text);
    (void)recolor_pairs_active(text);

    static const SharedImage picture =
        std::make_shared<const RgbaImage>(RgbaImage::filled(6, 4, {0.4f, 0.2f, 0.1f, 1.0f}));
    for (const char* type : {"tervix.recolor", "tervix.color_grade"}) {
        tervix::graph::Node node;
        node.id = "n";
        node.type_id = type;
        for (const char* name : {"curves", "surfaces", "pairs"})
            node.params.insert_or_assign(name, tervix::graph::ParamValue::Text(std::string(text)));
        const auto out = dispatch_op(node, {{"in", NodeValue{std::in_place_index<0>, picture}}});
        if (!out) std::abort();
    }
    return 0;
}
