#pragma once
// The vocabulary of the metadata inspector: tag names per directory kind, the names of
// enumerated EXIF and TIFF values, the Flash sentence, the Panasonic value labels and the GPS
// reference words. Every table is data, looked up by (tag) or (tag, value).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/byte_view.h"

namespace tervix::io {

// ---- EXIF and TIFF values -----------------------------------------------------------------------

// The name of an enumerated value (Orientation 6 "Rotate 90 CW", MeteringMode 5
// "Multi-segment", ...); none for pairs without one.
std::optional<std::string_view> exif_value_name(std::uint16_t tag, std::uint32_t value);
// The Flash sentence of the tag's low 8 bits ("Off, Did not fire", "Auto, Fired", ...).
std::string describe_flash(std::uint8_t flash_bits);
// The first (numerator, denominator) words of a RATIONAL or SRATIONAL entry (read as signed by
// the caller for SRATIONAL); none for other types, a zero count or bytes outside the data.
std::optional<std::pair<std::uint32_t, std::uint32_t>> read_first_rational(
    const base::TiffBytes& tiff, std::uint64_t entry, std::uint16_t type, std::uint32_t count);

// ---- Tag names ----------------------------------------------------------------------------------

// Main, EXIF and sub-directories.
std::optional<std::string_view> exif_tag_name(std::uint16_t tag);
std::optional<std::string_view> gps_tag_name(std::uint16_t tag);
std::optional<std::string_view> interop_tag_name(std::uint16_t tag);
// The first directory of an RW2 file.
std::optional<std::string_view> panasonic_raw_tag_name(std::uint16_t tag);
// A Panasonic maker note.
std::optional<std::string_view> panasonic_note_tag_name(std::uint16_t tag);

// ---- Panasonic and GPS value words --------------------------------------------------------------

std::optional<std::string_view> panasonic_note_value_label(std::uint16_t tag, std::int64_t value);
std::optional<std::string_view> panasonic_raw_value_label(std::uint16_t tag, std::int64_t value);
// The word for a one-letter GPS reference ("N" of Latitude Ref is "North").
std::optional<std::string_view> gps_reference_word(std::uint16_t tag, char letter);

}  // namespace tervix::io
