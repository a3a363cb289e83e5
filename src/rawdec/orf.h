#pragma once
// The Olympus (and OM System) ORF reader: the header, the first directory, the maker note and
// its image-processing directory, the choice of sample layout (whole 16-bit samples, the
// compressed stream, or one of three packed 12-bit layouts) and every level, colour and geometry
// value the develop needs. It never touches the samples; orf_codec unpacks them later. Also the
// strip helpers that other TIFF-based maker readers share. Pure functions of the file's bytes and
// the built-in tables.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "rawdec/camera_tables.h"
#include "rawdec/frame.h"
#include "rawdec/makernote.h"
#include "rawdec/rawdec_error.h"
#include "rawdec/tiff.h"

namespace tervix::rawdec {

inline constexpr std::uint16_t kTagOlympusImageProcessing = 0x2040;

// True when the bytes begin with IIRO, IIRS, MMOR or MMSR (a TIFF header of another magic).
bool is_orf(std::span<const std::uint8_t> bytes);

// The frame of an ORF file, or the first refusal of its steps.
std::expected<RawFrame, RawdecError> decode_orf(std::span<const std::uint8_t> bytes);

// The first MakerNote entry (walk order) read as an Olympus note: "OM SYSTEM\0" with its byte
// order at 12 and its directory at 16, or "OLYMPUS\0" with its byte order at 8 and its directory
// at 12 (both a view from the note's first byte to the end of the file); otherwise, at 6 bytes or
// more, "OLYMP\0" with the file's view and the directory at the note's offset + 8. None when that
// entry fails; no later entry is tried.
std::optional<MakerNoteIfd> find_olympus_maker_note(const TiffView& file,
                                                    std::span<const Ifd> ifds);
// The image-processing directory of tag 0x2040: at its data (type UNDEFINED) or at its first
// value, in the note's view. None when absent or unreadable.
std::optional<MakerNoteIfd> find_image_processing_ifd(const MakerNoteIfd& note);

// Strips as pieces: one (offset, byte count) per strip, as many as the shorter list holds.
struct StripPieces {
    std::vector<RawPiece> pieces;
    std::uint64_t piece_width = 0;
    std::uint64_t piece_height = 0;
};
StripPieces pieces_from_strips(std::uint64_t width, std::uint64_t rows_per_piece,
                               std::span<const std::uint32_t> offsets,
                               std::span<const std::uint32_t> counts);
// A directory's StripOffsets and StripByteCounts: damaged "StripOffsets" or "StripByteCounts"
// when missing or unreadable, "a raw strip past the end of the file" when the lists are empty, of
// different lengths, or a strip leaves the file. `total` is the sum of the byte counts.
struct StripLists {
    std::vector<std::uint32_t> offsets;
    std::vector<std::uint32_t> counts;
    std::uint64_t total = 0;
};
std::expected<StripLists, RawdecError> read_strip_lists(const TiffView& view, const Ifd& ifd,
                                                        std::uint64_t file_size);

// The first strip alone, its piece the whole frame.
StripPieces single_strip_piece(std::uint64_t width, std::uint64_t height,
                               std::span<const std::uint32_t> offsets,
                               std::span<const std::uint32_t> counts);

// The first value of IFD0's entry with the tag (none when absent or unreadable), and its text
// (empty when absent).
std::optional<std::uint32_t> ifd_first_u32(const TiffView& view, const Ifd& ifd, std::uint16_t tag);
std::string ifd_text(const TiffView& view, const Ifd& ifd, std::uint16_t tag);

// What a maker reader's frame takes from the camera tables and states for every 2 x 2 CFA frame:
// the calibration's matrices, illuminants and profile flag, the active area of the geometry
// record, the pattern and repeat sizes, the CFA kind and the unique camera model; the area, the
// pattern and the white level are marked as the tables' (a reader that takes one from the file, or
// from a rule of its own, says so afterwards).
void fill_maker_frame(RawFrame& frame, const CameraCalibration& calibration,
                      const CameraGeometry& geometry, const std::array<std::uint8_t, 4>& pattern);

// The 2 x 2 colour pattern a file states at its frame origin: EXIF CFAPattern (0xA302: two
// 16-bit repeat sizes of 2 in either byte order, then four colours) or TIFF-EP CFAPattern
// (33422, four colours), first found in walk order. Colours 0 to 2 only; none otherwise.
std::optional<std::array<std::uint8_t, 4>> file_cfa_pattern(const TiffView& view,
                                                            std::span<const Ifd> ifds);

// The pattern as seen from an origin moved by (dy, dx): new[r][c] = old[(r + dy) % 2][(c + dx) %
// 2], positions in row order; the default when there is none.
std::array<std::uint8_t, 4> shift_cfa_pattern(const std::optional<std::array<std::uint8_t, 4>>& old,
                                              std::uint64_t dy, std::uint64_t dx,
                                              const std::array<std::uint8_t, 4>& fallback);

}  // namespace tervix::rawdec
