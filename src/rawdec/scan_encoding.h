#pragma once
// The display encoding of a film scan's samples: the tone curves of the ICC profile embedded in
// the scan (InterColorProfile, tag 34675), or, without a profile, the sRGB curve when the scan's
// EXIF data states the sRGB colour space. The develop linearises display-encoded samples through
// these curves before it treats them as light, so that an unedited develop shows the scan as it
// is stored. The profile is read within fixed bounds: its stated size, a limited tag count, tags
// and curves that lie inside it.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "rawdec/frame.h"
#include "rawdec/tiff.h"

namespace tervix::rawdec {

using coding::ScanToneCurve;

inline constexpr std::uint16_t kTagInterColorProfile = 34675;
inline constexpr std::uint16_t kTagExifColorSpace = 0xA001;
// Bounds of the profile reader.
inline constexpr std::uint32_t kMaxIccTags = 256;
inline constexpr std::uint32_t kMaxIccCurveEntries = 65536;

// The three channels' tone curves of an ICC profile (rTRC, gTRC and bTRC of an RGB profile, kTRC
// thrice of a grey one); none when the bytes are no profile, a curve is missing or unreadable.
std::optional<std::array<ScanToneCurve, 3>> icc_tone_curves(std::span<const std::uint8_t> profile);

// The sRGB curve as an ICC parametric curve of type 3.
ScanToneCurve srgb_tone_curve();

// The encoding a scan states: the profile of its directory or IFD0, else sRGB when an EXIF
// ColorSpace of 1 is found in the directory tree; none (linear samples) otherwise.
std::optional<std::array<ScanToneCurve, 3>> scan_encoding(const TiffView& view,
                                                          std::span<const Ifd> ifds,
                                                          const Ifd& scan_ifd);

// The curve at x (0 to 1), clamped to 0 to 1.
double eval_tone_curve(const ScanToneCurve& curve, double x);

// True when any channel has a curve.
bool display_encoded(const std::array<ScanToneCurve, 3>& curves);

}  // namespace tervix::rawdec
