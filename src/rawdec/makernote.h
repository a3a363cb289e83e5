#pragma once
// Locators of one particular directory among many: a maker note that is itself a directory
// (Pentax, Samsung), the Pentax Huffman table inside such a note, and the best of several
// directories (Kodak's sub-directories and DCS raw images, the largest RGB image). Shared by the
// format recognition tests and the readers. Each returns what it found or none; the caller words
// the refusal. No read leaves its view; pure functions over read-only views.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "rawdec/frame.h"
#include "rawdec/tiff.h"

namespace tervix::rawdec {

inline constexpr std::uint16_t kTagMakerNote = 37500;
inline constexpr std::uint16_t kTagPentaxHuffman = 0x0220;

// A maker note's view (its own byte order and, where said, its own start) and the directory
// parsed in it.
struct MakerNoteIfd {
    TiffView view;
    Ifd ifd;
};

// 12 to 17 codes, each a length of 1 to 12 bits and the code right-aligned in that many bits.
struct PentaxHuffmanTable {
    std::vector<coding::PentaxCode> codes;
    bool operator==(const PentaxHuffmanTable&) const = default;
};

// A chosen directory and the measure it won by.
struct ChosenIfd {
    Ifd ifd;
    std::uint64_t measure = 0;  // ImageWidth, or width x height
};

// The first MakerNote entry in walk order, read as a Pentax note: "AOC\0" and a byte order
// ("II"/"MM"), directory at data + 6 with offsets counted from the start of the file; or
// "PENTAX \0" and a byte order at bytes 8-9, a view starting at the data with the directory at
// view offset 10. None when that entry is anything else, even when a later one would do.
std::optional<MakerNoteIfd> find_pentax_makernote(const TiffView& view, std::span<const Ifd> ifds);

// Maker-note tag 0x0220: k = the first 16-bit value, n = k + 12 codes (k below 6); lengths at
// data + 14 + 2n + i (1 to 12), codes at data + 14 + 2i shifted right by 12 - length. None when the
// data is short or any length is outside 1..12.
std::optional<PentaxHuffmanTable> read_pentax_huffman_table(const TiffView& note,
                                                            std::span<const TiffEntry> entries);

// The first MakerNote entry in walk order, read as a Samsung note: a view from its data position
// to the end (same byte order) with the directory at offset 0. No later entry is tried.
std::optional<MakerNoteIfd> find_samsung_makernote(const TiffView& view, std::span<const Ifd> ifds);

// The test a candidate sub-directory must pass.
using SubIfdTest = bool (*)(const TiffView& view, const Ifd& ifd);

// Among the sub-directories at the offsets (listed order) that parse and pass the test: the
// widest by first ImageWidth (missing or unreadable: 0); on equal widths the later. Offsets that
// do not parse are skipped.
std::optional<ChosenIfd> widest_listed_sub_ifd(const TiffView& view,
                                               std::span<const std::uint32_t> offsets,
                                               SubIfdTest test);

// widest_listed_sub_ifd over the offsets of IFD0's first SubIFDs entry; none when that entry is
// missing or unreadable. The raw sub-directory choice of the Kodak DCS and DCR tests.
std::optional<ChosenIfd> widest_sub_ifd(const TiffView& view, const Ifd& ifd0, SubIfdTest test);

// The raw directory test of a Kodak DCR: a first Compression of 65000 and a tag 65001 entry.
bool is_dcr_raw_ifd(const TiffView& view, const Ifd& ifd);

// widest_sub_ifd with is_dcr_raw_ifd.
std::optional<ChosenIfd> find_dcr_raw_ifd(const TiffView& view, const Ifd& ifd0);

// The raw image of a Kodak DCS file: a PhotometricInterpretation and a BitsPerSample first value;
// with a Compression first value, CFA (32803), lossless JPEG (7) and 12 bits, else 1 (min-is-black)
// and 8 bits; SamplesPerPixel 1 when stated; a StripOffsets that reads with exactly one value.
bool is_dcs_raw_ifd(const TiffView& view, const Ifd& ifd);

// Among the directories (walk order) with PhotometricInterpretation 2, SamplesPerPixel 3 and
// ImageWidth, ImageLength and StripOffsets entries: the largest by width x height (unreadable
// values count 0); on equal products the later.
std::optional<ChosenIfd> find_largest_rgb_ifd(const TiffView& view, std::span<const Ifd> ifds);

}  // namespace tervix::rawdec
