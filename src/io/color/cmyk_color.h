#pragma once
// CMYK pictures through their embedded profile: Little CMS converts the ink samples into sRGB
// codes of the same depth (relative colorimetric), which the decode then reads as any sRGB
// picture. A picture without a CMYK profile Little CMS reads keeps the plain formula of its
// decoder.

#include <cstdint>
#include <memory>
#include <span>

#include "io/color/icc_extract.h"

namespace tervix::io {

// How a picture stores its inks: 8 or 16 bits a sample, whether 0 means full ink (Adobe's
// inverted CMYK, as Photoshop writes it into JPEG files) instead of none, and whether an alpha
// sample follows the four inks (it is copied beside the three codes).
struct CmykSamples {
    std::uint8_t bytes = 1;
    bool inverted = false;
    bool alpha = false;
};

// A prepared conversion; safe to run from several threads at once.
class CmykTransform;

// The conversion of the samples through the profile, or none when the bytes are not a CMYK
// profile Little CMS can read (or are larger than an embedded profile may be).
std::shared_ptr<const CmykTransform> cmyk_transform(std::span<const std::uint8_t> profile,
                                                    CmykSamples samples);

// For a picture that stores inks: the conversion through its embedded profile, which `state` then
// gives up (the converted codes are sRGB, read without a profile); none, with `state` left as it
// is, when the state holds no CMYK profile Little CMS reads or the current source is a RAW file
// (whose embedded preview is read as sRGB).
std::shared_ptr<const CmykTransform> take_cmyk_profile(IccExtraction& state, CmykSamples samples);

// n pixels of packed inks (native byte order for 16 bits) into packed sRGB codes of the same depth,
// with the alpha sample when the samples have one.
void cmyk_to_srgb(const CmykTransform& transform, const void* inks, void* codes, std::uint64_t n);

}  // namespace tervix::io
