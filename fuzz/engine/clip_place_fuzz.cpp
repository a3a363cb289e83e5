// The clip placement text of a blend node on arbitrary input, and the placement it describes
// applied to a small layer: any text is fine, a crash or a sanitizer report is a bug, and so is a
// placement of another key count than 13 to 15 or a placed picture of another size than the
// frame's width and the window's rows.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/placement.h"

namespace {

using namespace tervix;
using namespace tervix::engine;

constexpr std::uint64_t kFrameWidth = 9;
constexpr std::uint64_t kFrameHeight = 7;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    graph::Node node;
    node.id = "fuzz";
    node.type_id = "tervix.blend";
    node.params.insert_or_assign("clip_place", graph::ParamValue::Text(std::string(
                                                   reinterpret_cast<const char*>(data), size)));
    const std::optional<graph::ParamMap> params = clip_place_params(node);
    if (!params) return 0;
    if (params->size() < 13 || params->size() > 15) std::abort();

    RgbaImage layer = RgbaImage::filled(5, 3, {0.25f, 0.5f, 0.75f, 1.0f});
    const SharedImage shared = std::make_shared<const RgbaImage>(std::move(layer));
    for (const auto& [first, rows] : {std::pair<std::uint64_t, std::uint64_t>{0, kFrameHeight},
                                      std::pair<std::uint64_t, std::uint64_t>{2, 3}}) {
        const SharedImage placed =
            place_in_frame(*params, shared, kFrameWidth, kFrameHeight, first, rows);
        if (placed->width != kFrameWidth || placed->height != rows) std::abort();
    }
    MaskPlane mask = MaskPlane::create(4, 4);
    if (const auto warped = warp_mask_by_placement(*params, mask))
        if (warped->width != 4 || warped->height != 4) std::abort();
    return 0;
}
