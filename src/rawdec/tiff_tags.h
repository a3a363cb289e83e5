/*
 * Compile-time constants with no logic: tag numbers are 16-bit like TiffEntry::tag, so they pass
 * straight to Ifd::find, and photometric values are 32-bit like the results of first_u32, so the
 * two compare without conversion.
 */
#pragma once
// Numbers of the TIFF and DNG tags that more than one RAW reader or recognition test looks up,
// and the PhotometricInterpretation values of raw images.

#include <cstdint>

namespace tervix::rawdec {

inline constexpr std::uint16_t kTagNewSubfileType = 254;
inline constexpr std::uint16_t kTagImageWidth = 256;
inline constexpr std::uint16_t kTagImageLength = 257;
// Holds one value per sample, so an RGB image stores three and first_u32 gives only that of the
// first channel.
inline constexpr std::uint16_t kTagBitsPerSample = 258;
inline constexpr std::uint16_t kTagCompression = 259;
inline constexpr std::uint16_t kTagPhotometric = 262;
inline constexpr std::uint16_t kTagMake = 271;
inline constexpr std::uint16_t kTagModel = 272;
// Value n is where strip n starts and value n of kTagStripByteCounts is its length, so the two
// lists must be read together.
inline constexpr std::uint16_t kTagStripOffsets = 273;
inline constexpr std::uint16_t kTagOrientation = 274;
inline constexpr std::uint16_t kTagSamplesPerPixel = 277;
inline constexpr std::uint16_t kTagRowsPerStrip = 278;
inline constexpr std::uint16_t kTagStripByteCounts = 279;
inline constexpr std::uint16_t kTagPlanarConfiguration = 284;
inline constexpr std::uint16_t kTagGrayResponseCurve = 291;
inline constexpr std::uint16_t kTagPredictor = 317;
inline constexpr std::uint16_t kTagTileWidth = 322;
inline constexpr std::uint16_t kTagTileLength = 323;
inline constexpr std::uint16_t kTagTileOffsets = 324;
inline constexpr std::uint16_t kTagTileByteCounts = 325;
inline constexpr std::uint16_t kTagSampleFormat = 339;
inline constexpr std::uint16_t kTagCfaRepeatPatternDim = 33421;
inline constexpr std::uint16_t kTagCfaPattern = 33422;
inline constexpr std::uint16_t kTagKodakDirectory = 33424;
inline constexpr std::uint16_t kTagLeafMetadata = 34310;
inline constexpr std::uint16_t kTagDngVersion = 50706;
inline constexpr std::uint16_t kTagWhiteLevel = 50717;

inline constexpr std::uint32_t kPhotometricCfa = 32803;
inline constexpr std::uint32_t kPhotometricPixelShift = 32892;
inline constexpr std::uint32_t kPhotometricLinearRaw = 34892;

}  // namespace tervix::rawdec
