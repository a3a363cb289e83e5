// The strip smoothing's row items compiled for the portable lane set (see
// engine/strip_smooth_stages.h).
#include "engine/flatten.h"
#include "engine/strip_smooth_stages.h"

namespace tervix::engine::strip_stages {

TERVIX_FLATTEN void row_item_portable(const RowWork& work, std::uint64_t p) {
    row_item<vmath::F4>(work, p);
}

TERVIX_FLATTEN void strip_item_portable(const StripRowWork& work, std::uint64_t p,
                                        const PassHandoff* from, PassHandoff* to) {
    strip_item<vmath::F4>(work, p, from, to);
}

}  // namespace tervix::engine::strip_stages
