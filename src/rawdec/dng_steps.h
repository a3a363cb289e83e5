#pragma once
// Inside the DNG reader: the tag numbers it reads and the tag steps that dng.cpp runs between its
// structure steps (dng_tags.cpp). Not part of the module's interface.

#include <cstdint>
#include <expected>
#include <span>

#include "rawdec/dng.h"

namespace tervix::rawdec::dng_steps {

inline constexpr std::uint16_t kNewSubfileType = 254;
inline constexpr std::uint16_t kImageWidth = 256;
inline constexpr std::uint16_t kImageLength = 257;
inline constexpr std::uint16_t kBitsPerSample = 258;
inline constexpr std::uint16_t kCompression = 259;
inline constexpr std::uint16_t kPhotometric = 262;
inline constexpr std::uint16_t kStripOffsets = 273;
inline constexpr std::uint16_t kOrientation = 274;
inline constexpr std::uint16_t kSamplesPerPixel = 277;
inline constexpr std::uint16_t kRowsPerStrip = 278;
inline constexpr std::uint16_t kStripByteCounts = 279;
inline constexpr std::uint16_t kPredictor = 317;
inline constexpr std::uint16_t kTileWidth = 322;
inline constexpr std::uint16_t kTileLength = 323;
inline constexpr std::uint16_t kTileOffsets = 324;
inline constexpr std::uint16_t kTileByteCounts = 325;
inline constexpr std::uint16_t kSampleFormat = 339;
inline constexpr std::uint16_t kDngVersion = 50706;

inline constexpr std::uint32_t kPhotometricCfa = 32803;
inline constexpr std::uint32_t kPhotometricLinearRaw = 34892;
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
