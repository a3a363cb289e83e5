#pragma once
// The other Kodak TIFF readers: DCR files (the segmented 65000 coding with the curve of the Kodak
// maker directory), KDC files (plain 12-bit samples located through tag 64772) and the KDC files
// of the DC120 (an 848 x 976 frame of rotated rows or a byte-swapped JPEG, pixels not square).
// Recognition is the dispatch's probe_kodak_dcr, probe_kdc and probe_dc120; the shared rules are
// in rawdec/dcs.h. Pure functions over the file's bytes.

#include <cstdint>
#include <expected>
#include <span>

#include "rawdec/camera_tables.h"
#include "rawdec/frame.h"
#include "rawdec/rawdec_error.h"

namespace tervix::rawdec {

// A DCR frame coded Kodak65000 (segment offsets, curve, data offset, segment width). Refuses
// "not a DCR" and the reader's other phrases.
std::expected<RawFrame, RawdecError> decode_dcr(std::span<const std::uint8_t> bytes);

// A KDC frame of plain 12-bit samples with the file's white balance (modes 0, 3 and 6); an odd
// stated height is used one row taller. Refuses "not a KDC" and the reader's other phrases.
std::expected<RawFrame, RawdecError> decode_kdc(std::span<const std::uint8_t> bytes);

// The DC120's 848 x 976 frame coded Dc120 (the JPEG flag), white 510 for the JPEG and 255 for
// the rows, stretched 976 / 636 horizontally. Refuses "not a DC120 KDC" and the reader's other
// phrases.
std::expected<RawFrame, RawdecError> decode_dc120(std::span<const std::uint8_t> bytes);
// The same over given tables (the built-in tables hold no geometry row for the DC120 yet): the
// geometry rows, and the calibration rows asked before the built-in lookup.
std::expected<RawFrame, RawdecError> decode_dc120_with(
    std::span<const std::uint8_t> bytes, std::span<const CameraGeometry> geometry,
    std::span<const CameraCalibration> calibration);

}  // namespace tervix::rawdec
