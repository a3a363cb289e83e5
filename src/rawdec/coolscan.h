#pragma once
// The Nikon Coolscan film-scan reader: a scanner NEF is a TIFF whose main image is an
// uncompressed RGB scan of 8 or 16 bits per channel. The reader describes it as a LinearRaw frame
// of three samples per pixel (coding::CoolscanRgb, make and model in the layout's two byte lists);
// the develop unpacks it to 16-bit RGB and develops it with grey-world multipliers.

#include <cstdint>
#include <expected>
#include <span>

#include "engine/memory.h"
#include "rawdec/frame.h"
#include "rawdec/rawdec_error.h"

namespace tervix::rawdec {

inline constexpr RawdecReason kScanPastEnd = "a scan past the end of the file";

// A TIFF (no DNGVersion) whose IFD0 Make, upper-cased, begins with "NIKON" and whose Model
// holds "COOLSCAN" as written.
bool is_coolscan_nef(std::span<const std::uint8_t> bytes);

// The scan's layout, or the first refusal.
std::expected<coding::CoolscanLayout, RawdecError> parse_coolscan_nef(
    std::span<const std::uint8_t> bytes);

// The frame of a scanner NEF.
std::expected<RawFrame, RawdecError> decode_coolscan_nef(std::span<const std::uint8_t> bytes);

// The scan as width x height x 3 u16 ("RAW samples"): 8-bit samples x 257, 16-bit words in the
// file's byte order. Damaged "a scan past the end of the file", or the budget's refusal.
std::expected<engine::OwnedArray<std::uint16_t>, RawdecError> unpack_coolscan_scan(
    std::span<const std::uint8_t> file, const coding::CoolscanLayout& scan);

}  // namespace tervix::rawdec
