#pragma once
// Inside the DNG reader: the compression values it tests and the tag steps that dng.cpp runs
// between its structure steps (dng_tags.cpp). Not part of the module's interface.

#include <cstdint>
#include <expected>
#include <span>

#include "rawdec/dng.h"
#include "rawdec/tiff_tags.h"

namespace tervix::rawdec::dng_steps {

inline constexpr std::uint32_t kCompressionNone = 1;
inline constexpr std::uint32_t kCompressionJpeg = 7;

// CFARepeatPatternDim, CFAPattern, CFAPlaneColor and ActiveArea: the only tag step that can fail.
std::expected<void, RawdecError> read_cfa_and_active_area(const DngLookup& lookup, RawFrame& frame);
// BlackLevelRepeatDim, BlackLevel, DefaultCropOrigin and DefaultCropSize.
void read_black_levels_and_crop(const DngLookup& lookup, RawFrame& frame);
// The identity, orientation, sample, level and colour tags, the opcode lists, the profile-table
// flag and BaselineExposure; dng_version holds at least four DNGVersion values.
void read_identity_and_color(const DngLookup& lookup, std::span<const std::uint32_t> dng_version,
                             RawFrame& frame);

}  // namespace tervix::rawdec::dng_steps
