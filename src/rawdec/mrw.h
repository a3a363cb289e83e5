#pragma once
// The Minolta MRW reader: the header's named blocks (PRD for the frame size and storage, WBG for
// the white balance, TTW for a little TIFF with Make, Model and Orientation), the plain samples
// after the blocks (16-bit big-endian words or 12-bit pairs, most significant bits first), and
// the camera tables' geometry, white level and calibration; a body the geometry table has no row
// for takes the whole frame and the Bayer pattern PRD states. It never touches the samples.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "rawdec/frame.h"
#include "rawdec/rawdec_error.h"

namespace tervix::rawdec {

// One block of the header: where its content starts, its four name bytes (big-endian) and length.
struct MrwBlock {
    std::uint64_t content = 0;
    std::uint32_t name = 0;
    std::uint64_t length = 0;
};

struct MrwBlocks {
    std::vector<MrwBlock> blocks;
    std::uint64_t data_offset = 0;  // where the samples start
};

// The header's blocks in file order; none when a block header leaves the file or a position
// overflows. The block list is bounded by the header's stated length, itself inside the file.
std::optional<MrwBlocks> parse_mrw_blocks(std::span<const std::uint8_t> bytes);

// The frame of an MRW file (the dispatch recognises the file), or the first refusal of its steps.
std::expected<RawFrame, RawdecError> decode_mrw(std::span<const std::uint8_t> bytes);

}  // namespace tervix::rawdec
