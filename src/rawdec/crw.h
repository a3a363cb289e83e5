#pragma once
// The Canon CRW reader: the CIFF heap tree walked into a flat record list (with an explicit
// stack and hard limits on depth, heaps and records), the make and model record, the white
// balance, the sensor size and decoder table, the low-bit detection, and the frames of the Bayer
// bodies and of the four-colour bodies. It never decodes a sample: crw_codec.h unpacks the
// Huffman-coded blocks later. Pure functions of the file's bytes and the built-in tables.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "rawdec/frame.h"
#include "rawdec/rawdec_error.h"

namespace tervix::rawdec {

// One record of the walked heap tree: where its data lies in the file and its tag's low 14 bits.
struct CiffEntry {
    std::uint64_t position = 0;
    std::uint64_t length = 0;
    std::uint16_t tag = 0;
    bool operator==(const CiffEntry&) const = default;
};

inline constexpr std::uint16_t kCiffMakeModel = 0x080A;
inline constexpr std::uint16_t kCiffRawData = 0x2005;
inline constexpr std::uint16_t kCiffSensorInfo = 0x1031;
inline constexpr std::uint16_t kCiffDecoderTable = 0x1835;
inline constexpr std::uint16_t kCiffImageInfo = 0x1810;
inline constexpr std::uint16_t kCiffWhiteBalance = 0x10A9;
inline constexpr std::uint16_t kCiffColorInfo = 0x102C;
inline constexpr std::uint16_t kCiffJpeg = 0x2007;  // the camera's own rendering

// Limits of the walk: heaps nest at most this deep (the root is depth 0), a file holds at most
// this many heaps, a heap's first records are read up to this count, and the list stops growing
// past this many entries.
inline constexpr std::uint64_t kCiffMaxDepth = 8;
inline constexpr std::uint64_t kCiffMaxHeaps = 4096;
inline constexpr std::uint64_t kCiffMaxRecords = 1024;
inline constexpr std::uint64_t kCiffMaxEntries = 65536;

// At least 14 bytes, "II" and "HEAPCCDR" at byte 6.
bool is_crw(std::span<const std::uint8_t> bytes);

// Every record of the heap tree in walk order, a nested heap's records before the record that
// holds it; none when the header check fails or any heap breaks a limit or leaves the file.
std::optional<std::vector<CiffEntry>> parse_ciff_heap(std::span<const std::uint8_t> bytes);

// True for a CIFF file whose root heap's table would lie past the end of the file (a file cut
// short).
bool ciff_cut_short(std::span<const std::uint8_t> bytes);

// The camera's JPEG (record 0x2007) and the area of the frame it shows (the inclusive borders of
// the sensor record at bytes 10 to 17), when both are there and fit a frame of width x height.
std::optional<CameraRendering> crw_rendering(std::span<const std::uint8_t> bytes,
                                             std::span<const CiffEntry> entries,
                                             const CiffEntry& sensor, std::uint64_t width,
                                             std::uint64_t height);

// The first entry with the tag, or nullptr.
const CiffEntry* find_ciff_entry(std::span<const CiffEntry> entries, std::uint16_t tag);

// The make (up to the record's first zero byte, which must exist) and the model (up to the next
// zero byte or the record's end) of the first 0x080A record, trimmed; none without it.
std::optional<std::pair<std::string, std::string>> ciff_make_model(
    std::span<const std::uint8_t> bytes);

// The CRW reader's name for ciff_make_model.
inline std::optional<std::pair<std::string, std::string>> crw_make_model(
    std::span<const std::uint8_t> bytes) {
    return ciff_make_model(bytes);
}

// The as-shot white balance R, G, second G, B from record 0x10A9, else 0x102C; none unless all
// four lie in 1 to 16383.
std::optional<std::array<double, 4>> crw_white_balance(std::span<const std::uint8_t> bytes,
                                                       std::span<const CiffEntry> entries);

// The orientation of record 0x1810's rotation: 270 -> 8, 180 -> 3, 90 -> 6, else 1.
std::uint16_t crw_orientation(std::span<const std::uint8_t> bytes,
                              std::span<const CiffEntry> entries);

// Whether raw data of a width x height frame carries the two low bits per sample before its
// 514 skipped bytes.
bool crw_has_low_bits(std::span<const std::uint8_t> raw, std::uint64_t width, std::uint64_t height);

// The frame of a four-colour body: its 8 x 2 pattern, black levels by colour, white level (1023
// at 10 bits), matrix and orientation. Refuses without geometry or calibration.
std::expected<RawFrame, RawdecError> build_four_color_crw_frame(
    std::span<const std::uint8_t> bytes, std::span<const CiffEntry> entries,
    const std::string& make, const std::string& model, std::uint64_t width, std::uint64_t height,
    std::uint32_t bits, RawPiece raw, RawCoding coding);

// The frame of a CRW file, or the first refusal of its steps.
std::expected<RawFrame, RawdecError> decode_crw(std::span<const std::uint8_t> bytes);

}  // namespace tervix::rawdec
