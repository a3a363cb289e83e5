// The compositor: warps the solved frames onto the panorama surface, matches their exposure,
// finds seams and blends them. Reports its own fractions 0..1 through progress.
#pragma once

#include <optional>
#include <span>

#include "stitch/stitch.h"

namespace tervix::stitch {

// The panorama, or nothing (also when cancel answered true).
std::optional<engine::RgbaImage> composite_panorama(std::span<const WarpRecord> records,
                                                    const CompositeSettings& settings,
                                                    const StitchProgress& progress,
                                                    const CancelCheck& cancel);

}  // namespace tervix::stitch
