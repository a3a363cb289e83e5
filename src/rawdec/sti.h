#pragma once
// Sinar STI files: a TIFF whose CFA frame is one uncompressed tile of 16-bit samples and whose
// white balance is a "Neutral" line of a text block in IFD0.

#include <array>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "rawdec/frame.h"
#include "rawdec/rawdec_error.h"

namespace tervix::rawdec {

// The frame of an STI file, or the reader's refusal.
std::expected<RawFrame, RawdecError> decode_sti(std::span<const std::uint8_t> bytes);

// The red, green and blue multipliers of the text's first line that starts "Neutral " (after
// white space is trimmed): exactly three decimal numbers above 0, else none.
std::optional<std::array<float, 3>> parse_sti_neutral(std::string_view text);

}  // namespace tervix::rawdec
