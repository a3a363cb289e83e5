#pragma once
// Leaf MOS files: a TIFF whose IFD0 holds the raw frame as one tile (lossless JPEG or plain
// 16-bit samples) and a block of named "PKTS" records whose values are numbers written as text:
// the back type, the colour pattern, the neutrals and the rotation.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "rawdec/camera_tables.h"
#include "rawdec/frame.h"
#include "rawdec/rawdec_error.h"

namespace tervix::rawdec {

struct LeafMetaEntry {
    std::string name;
    std::span<const std::uint8_t> data;  // inside the block
};

// The block's records in block order, nested ones included; the first record of a name wins.
std::vector<LeafMetaEntry> read_leaf_metadata(std::span<const std::uint8_t> block);
// The numbers of the record: its text up to the first zero byte, one number per line; absent
// when the record is missing, the text is not UTF-8 or a line does not read as a number.
std::optional<std::vector<double>> leaf_meta_numbers(std::span<const LeafMetaEntry> entries,
                                                     std::string_view key);

// The camera tables a MOS frame is looked up in.
struct LeafTables {
    std::span<const CameraGeometry> geometry;
    // Empty: the built-in calibration tables (main, then supplementary).
    std::span<const CameraCalibration> calibration;
};

// The frame of a MOS file, or the reader's refusal; over the built-in tables or given ones.
std::expected<RawFrame, RawdecError> decode_mos(std::span<const std::uint8_t> bytes);
std::expected<RawFrame, RawdecError> decode_mos_in(std::span<const std::uint8_t> bytes,
                                                   const LeafTables& tables);

}  // namespace tervix::rawdec
