#pragma once
// The options with which image input and output ask the RAW front end for a develop. They live
// beside the decoders because the develop reads them and every PreparedRaw carries the ones used.

#include <cstdint>

namespace tervix::rawdec {

class MosaicHandOff;  // rawdec/mosaic_hand_off.h

struct RawDevelopOptions {
    // 0 clips highlights, 2 blends them; the front end hands 2 on as 2 and anything else as 0.
    std::int32_t highlights = 0;
    // The demosaic choice; -1 is the default. The front end always hands -1 to the develop.
    std::int32_t demosaic = -1;
    // Ask for an output of half the width and half the height.
    bool half_size = false;
    // Keep the frame's stated white level even when a measured maximum would replace it.
    bool keep_white = false;
    // Use the camera's as-shot white balance.
    bool camera_wb = true;
    // Use the camera's colour matrix. The front end always hands true to the develop.
    bool camera_matrix = true;
    // The mosaic hand-off of two develops of one file at once (rawdec/mosaic_hand_off.h): this
    // develop lends its unpacked mosaic, or borrows one instead of unpacking; null: neither. The
    // hand-off must outlive the develop.
    MosaicHandOff* lend_to = nullptr;
    MosaicHandOff* borrow_from = nullptr;

    bool operator==(const RawDevelopOptions&) const = default;
};

// The caller's cancel byte, shared with the develop (non-zero: cancel requested); null when the
// work cannot be canceled. It is read without ordering at each check: a late read costs at most
// one more step.
using CancelFlag = const std::uint8_t*;

inline bool cancel_requested(CancelFlag flag) {
    return flag != nullptr && __atomic_load_n(flag, __ATOMIC_RELAXED) != 0;
}

// {0, -1, false, false, true, true}
inline constexpr RawDevelopOptions kDefaultDevelopOptions{};
// The defaults with half_size set.
inline constexpr RawDevelopOptions kHalfSizeDevelopOptions{0, -1, true, false, true, true};

}  // namespace tervix::rawdec
