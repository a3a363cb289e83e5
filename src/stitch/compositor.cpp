#include "stitch/compositor.h"

namespace tervix::stitch {

// Warping, seams and blending are not built yet: no picture is drawn, which the driver reports as
// NothingComposited.
std::optional<engine::RgbaImage> composite_panorama(std::span<const WarpRecord>,
                                                    const CompositeSettings&, const StitchProgress&,
                                                    const CancelCheck&) {
    return std::nullopt;
}

}  // namespace tervix::stitch
