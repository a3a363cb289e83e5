#pragma once
// The Canon CR2 reader: the directory chain, the raw strip and its lossless-JPEG frame header
// (a sliced Bayer mosaic, or a subsampled YCbCr stream of the small-RAW modes), the maker notes'
// ColorData (white balance as shot, per-channel black levels, the sRAW level multipliers) or the
// older shot-info white balance, and every level, colour and geometry value the develop needs.
// It never decodes a sample: the lossless-JPEG decoders unpack the mosaic later, and sraw.h
// converts the small-RAW stream. Pure functions of the file's bytes and the built-in tables.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "rawdec/frame.h"
#include "rawdec/ljpeg.h"
#include "rawdec/rawdec_error.h"
#include "rawdec/tiff.h"

namespace tervix::rawdec {

inline constexpr std::uint16_t kTagCanonSlices = 50752;
inline constexpr std::uint16_t kTagCanonColorData = 0x4001;
inline constexpr std::uint16_t kTagCanonCameraSettings = 0x0004;
inline constexpr std::uint16_t kTagCanonShotWhiteBalance = 0x0029;

// The frame of a CR2 file, or the first refusal of its steps.
std::expected<RawFrame, RawdecError> decode_cr2(std::span<const std::uint8_t> bytes);

// The ColorData tag as 16-bit values widened: an UNDEFINED entry's bytes (count bytes, inside the
// file) as u16 in the file's order, any other type as its values. None when unreadable.
std::optional<std::vector<std::uint32_t>> read_color_data(const TiffView& view,
                                                          const TiffEntry& entry);

// Where ColorData of n values keeps the four as-shot levels R, G, G, B: 25 for 582 values, 34 for
// 653, 71 for 2560, else 63.
std::uint64_t cr2_white_balance_index(std::uint64_t n);

// The white balance of the older bodies: value 7 of tag 0x0004 picks a 32-byte record of tag
// 0x0029, whose u32 values at bytes 8, 12, 16 and 20 are G, R, B and the second G. Answered as R,
// G, B, second G; none when a tag is missing or short, a value runs past the file or is not
// positive.
std::optional<std::array<std::uint32_t, 4>> canon_wb_from_shot_info(
    const TiffView& view, std::span<const TiffEntry> maker_note);
// The record slot of a white-balance index (0 for an index not in the table).
std::uint64_t canon_wb_slot(std::uint32_t index);

// A subsampled stream's layout before the levels and the output size are known: slices from tag
// 50752 when it holds exactly three values of non-zero sum, the luma sampling and the MCU grid.
coding::CanonSrawLayout sraw_layout_from_header(const TiffView& view,
                                                std::span<const TiffEntry> raw_ifd,
                                                const LjpegHeader& header);
// The hue term of the bodies whose ColorData versions 6, 7 and 9 convert by hue; HV is the luma
// block's sample count. Refuses "an sRAW of a body whose conversion is not known".
std::expected<std::uint64_t, RawdecError> sraw_hue_for_body(std::uint64_t hv,
                                                            std::string_view model);

}  // namespace tervix::rawdec
