#pragma once
// TIFF tag numbers read by more than one of the library's TIFF and DNG readers: the RAW readers'
// numbers (rawdec/tiff_tags.h), and the SubIFDs tag.

#include <cstdint>

#include "rawdec/tiff_tags.h"

namespace tervix::io {

using rawdec::kTagBitsPerSample;
using rawdec::kTagImageLength;
using rawdec::kTagImageWidth;
using rawdec::kTagNewSubfileType;
using rawdec::kTagOrientation;
using rawdec::kTagPhotometric;
using rawdec::kTagSampleFormat;
using rawdec::kTagSamplesPerPixel;
inline constexpr std::uint16_t kTagSubIfds = 330;

}  // namespace tervix::io
