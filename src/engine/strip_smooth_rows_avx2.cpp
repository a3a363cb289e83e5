// The strip smoothing's row items compiled for AVX2 (see engine/strip_smooth_stages.h).
#include "engine/flatten.h"
#include "engine/strip_smooth_stages.h"

namespace tervix::engine::strip_stages {

TERVIX_FLATTEN __attribute__((target("avx2"))) void row_item_avx2(const RowWork& work,
                                                                  std::uint64_t p) {
    // A full item's four rows give eight lines, exactly one group of eight lanes per radius; a
    // shorter item is padded up to that.
    row_item<vmath::F8>(work, p);
}

TERVIX_FLATTEN __attribute__((target("avx2"))) void strip_item_avx2(const StripRowWork& work,
                                                                    std::uint64_t p,
                                                                    const PassHandoff* from,
                                                                    PassHandoff* to) {
    // The bytes in from and to are laid out for these lanes, so neighbouring strips must run this
    // variant too, not the portable one.
    strip_item<vmath::F8>(work, p, from, to);
}

}  // namespace tervix::engine::strip_stages
