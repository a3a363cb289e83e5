#pragma once
// HEIF colour properties read straight from the file's boxes (primary item only): the ICC profile
// for decoding, and every colr property joined for the input-colour key.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "io/color/icc_extract.h"
#include "io/file_reader.h"

namespace tervix::io {

inline constexpr std::uint64_t kMaxHeifMetaBytes = 16777216;  // 16 MiB

// At least 12 bytes, "ftyp" at 4..7 and a major brand mif1, msf1, heic, heix, hevc or hevx.
bool is_heif_file(std::span<const std::uint8_t> bytes);

enum class HeifColorMode : std::uint8_t { CollectAll, FirstIcc };

struct HeifBox {
    std::string type;
    std::span<const std::uint8_t> payload;
};

// Child boxes of a payload; a failure text ("truncated HEIF box", "invalid HEIF property extent").
struct HeifBoxes {
    std::vector<HeifBox> boxes;
    std::string failure;  // empty on success
};
HeifBoxes split_heif_boxes(std::span<const std::uint8_t> bytes);

// The top-level meta box's payload (none without one), or a failure label.
std::expected<std::optional<std::span<const std::uint8_t>>, std::string> find_heif_meta(
    std::span<const std::uint8_t> bytes);
// The primary item's associated property boxes, in association order, from a meta box payload;
// empty without item properties; a failure label on damage.
std::expected<std::vector<HeifBox>, std::string> heif_primary_properties(
    std::span<const std::uint8_t> meta);
// The primary item's colour properties from a meta box payload.
IccExtraction parse_heif_meta(std::span<const std::uint8_t> meta, HeifColorMode mode);

// Decoding: the primary image's first ICC colr ("rICC" or "prof").
IccExtraction extract_heif_icc(std::span<const std::uint8_t> bytes);
inline IccExtraction read_heif_icc_profile(std::span<const std::uint8_t> bytes) {
    return extract_heif_icc(bytes);
}
// True when the primary item carries a rotation (irot) or a mirror (imir), which the HEIF decoder
// applies itself; false also when the boxes cannot be read.
bool heif_primary_is_transformed(std::span<const std::uint8_t> bytes);
// The orientation (counted as the EXIF tag counts) of the primary item's transformations when they
// are a rotation (irot) alone: 1 without one, 8, 3 or 6 for a quarter, a half or three quarters of
// a turn anticlockwise; none when the item also mirrors (imir) or crops (clap), or when the boxes
// cannot be read (the decoder then applies them).
std::optional<std::uint16_t> heif_primary_rotation(std::span<const std::uint8_t> bytes);
// Keys: every colr payload of the primary item, each preceded by its 32-bit big-endian length.
IccExtraction read_heif_color_properties(FileReader& reader);

}  // namespace tervix::io
