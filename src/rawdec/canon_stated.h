#pragma once
// What Canon's maker notes state for the bodies the camera tables leave short: the white levels
// kept in ColorData (the normal level and the specular level, the sensor's clipping point) and the
// sensor's active area kept in SensorInfo. The CR2 and CR3 readers take them where the tables'
// rows have none; a row of the tables always wins. Pure functions of the values read.

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "rawdec/camera_tables.h"
#include "rawdec/tiff.h"

namespace tervix::rawdec {

inline constexpr std::uint16_t kTagCanonSensorInfo = 0x00E0;

// Where a ColorData of n values and this version keeps its normal white level (the specular level
// follows it). CR2 layouts are told apart by their length and version, CR3 layouts by their
// version alone. None for the layouts that state no white level (among them the PowerShot
// layout of version -3).
std::optional<std::uint64_t> canon_white_level_index(std::uint64_t n, std::int32_t version,
                                                     bool cr3);

// True for the PowerShot and EOS M layout of 2560 values and version -3, which keeps per-channel
// black levels but no white level: the bodies that write it (PowerShot G1 X to G16, S90 to S120,
// SX1 to SX60, EOS M3 and M10) clip at the top of their samples' range.
bool canon_layout_without_white(std::uint64_t n, std::int32_t version);

// The white level a ColorData states for samples of `bits` bits: the specular level, else the
// normal one. A level stated on the 14-bit scale of a body with fewer bits is brought down to
// them. None when neither is above every black level and within the samples' range.
std::optional<std::uint32_t> canon_stated_white(std::span<const std::uint32_t> color_data,
                                                std::uint64_t index, std::uint32_t bits,
                                                std::uint32_t black_max);

// The sensor's active area of a SensorInfo tag (sensor width and height at values 1 and 2, the
// inclusive left, top, right and bottom borders at 5 to 8) for a frame of width x height, as a
// size-free geometry row of no white level; its pattern is the frame's 2 x 2 pattern at its origin
// moved to the area's origin. None when the tag is short, its sensor is not the frame, or its
// borders leave the frame or cross.
std::optional<CameraGeometry> canon_sensor_geometry(std::span<const std::uint32_t> sensor_info,
                                                    std::uint64_t width, std::uint64_t height,
                                                    const std::array<std::uint8_t, 4>& frame_cfa);

// SensorInfo of a maker-note directory, as its values; none when absent or unreadable.
std::optional<std::vector<std::uint32_t>> canon_sensor_info(const TiffView& view,
                                                            const Ifd& maker_note);

}  // namespace tervix::rawdec
