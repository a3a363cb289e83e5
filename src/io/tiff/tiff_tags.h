#pragma once
// TIFF tag numbers read by more than one of the library's TIFF and DNG readers.

#include <cstdint>

namespace tervix::io {

inline constexpr std::uint16_t kTagNewSubFileType = 254;
inline constexpr std::uint16_t kTagImageWidth = 256;
inline constexpr std::uint16_t kTagImageLength = 257;
inline constexpr std::uint16_t kTagBitsPerSample = 258;
inline constexpr std::uint16_t kTagPhotometric = 262;
inline constexpr std::uint16_t kTagOrientation = 274;
inline constexpr std::uint16_t kTagSamplesPerPixel = 277;
inline constexpr std::uint16_t kTagSubIfds = 330;
inline constexpr std::uint16_t kTagSampleFormat = 339;

}  // namespace tervix::io
