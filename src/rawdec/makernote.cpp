/*
 * Locates the directories of TIFF-based RAW files that hold maker data or image data, and reads a
 * Huffman table out of one of them. The MakerNote finders start from the first MakerNote entry,
 * settle the byte order and the base for offsets, and return the parsed directory together with
 * the view that reads its values. read_pentax_huffman_table needs that same view with the entries.
 * The image searches filter candidate directories and keep the largest by width or by pixel count,
 * the later one on a tie. Absent or malformed data gives an empty result, not an error.
 */
#include "rawdec/makernote.h"

#include <algorithm>
#include <string_view>

#include "rawdec/tiff_tags.h"

namespace tervix::rawdec {
namespace {

constexpr std::uint16_t kTagKodakRaw = 65001;
constexpr std::uint32_t kKodakCompression = 65000;

// The two raw image kinds of DCS files: CFA samples in one lossless JPEG stream of 12 bits, or
// plain 8-bit samples.
constexpr std::uint32_t kDcsCfa = 32803;
constexpr std::uint32_t kDcsLosslessJpeg = 7;
constexpr std::uint32_t kDcsJpegBits = 12;
constexpr std::uint32_t kDcsMinIsBlack = 1;
constexpr std::uint32_t kDcsPlainBits = 8;

// Both directory positions follow the signature and a two-byte order mark: 4 + 2 = 6 for AOC and 8
// + 2 = 10 for PENTAX.
constexpr std::uint64_t kAocDirectory = 6;
constexpr std::uint64_t kPentaxDirectory = 10;
constexpr std::uint64_t kPentaxHuffmanHead = 14;
constexpr std::uint32_t kPentaxMinCodes = 12;
constexpr std::uint32_t kPentaxMaxLength = 12;

// The first MakerNote entry in walk order.
const TiffEntry* first_maker_note(std::span<const Ifd> ifds) {
    for (const Ifd& ifd : ifds) {
        if (const TiffEntry* e = ifd.find(kTagMakerNote)) return e;
    }
    return nullptr;
}

// The byte order named by two bytes at pos: true "II", false "MM".
std::optional<bool> order_at(const TiffView& view, std::uint64_t pos) {
    return base::tiff_byte_order(view.slice(pos, 2));
}

// offset counts from the start of note, so the caller sets the base by the slice it passes. The
// view is returned with the directory because values must be read with the same base and byte
// order.
std::optional<MakerNoteIfd> note_at(TiffView note, std::uint64_t offset) {
    auto parsed = TiffReader::parse_ifd(note, offset);
    if (!parsed) return std::nullopt;
    return MakerNoteIfd{note, std::move(parsed->ifd)};
}

// A missing entry and an unreadable value both count as 0, which ranks a directory lowest in the
// size comparisons.
std::uint32_t first_value_or_zero(const TiffView& view, const Ifd& ifd, std::uint16_t tag) {
    const TiffEntry* e = ifd.find(tag);
    return e ? e->first_u32(view).value_or(0) : 0;
}

}  // namespace

// The two signatures differ in their base. An AOC note is read through a view of the whole file, a
// PENTAX note through a view that begins at the note itself.
std::optional<MakerNoteIfd> find_pentax_makernote(const TiffView& view, std::span<const Ifd> ifds) {
    const TiffEntry* entry = first_maker_note(ifds);
    if (entry == nullptr) return std::nullopt;
    const auto data = entry->data(view);
    if (!data || data->size() < 4) return std::nullopt;
    const std::uint64_t at = entry->data_offset;
    // The explicit length 4 makes the zero byte part of the match; a plain literal would end
    // before it.
    if (view.matches(at, std::string_view("AOC\0", 4))) {
        const auto little = data->size() >= 6 ? order_at(view, at + 4) : std::nullopt;
        if (!little) return std::nullopt;
        return note_at(TiffView{view.data, *little}, at + kAocDirectory);
    }
    if (data->size() < 10 || !view.matches(at, std::string_view("PENTAX \0", 8))) {
        return std::nullopt;
    }
    const auto little = order_at(view, at + 8);
    if (!little) return std::nullopt;
    return note_at(TiffView{view.data.subspan(at), *little}, kPentaxDirectory);
}

// The table is a 16-bit k, then n = k + 12 codes of two bytes from byte 14, then n lengths of one
// byte. For k = 3, n is 15: the codes fill bytes 14 to 43, the lengths 44 to 58, and 59 bytes are
// needed.
std::optional<PentaxHuffmanTable> read_pentax_huffman_table(const TiffView& note,
                                                            std::span<const TiffEntry> entries) {
    // The first 0x0220 entry whose values lie inside the note decides; one whose values leave it
    // is passed over.
    std::optional<std::span<const std::uint8_t>> found;
    for (const TiffEntry& entry : entries) {
        if (entry.tag != kTagPentaxHuffman) continue;
        found = entry.data(note);
        if (found) break;
    }
    if (!found) return std::nullopt;
    const auto data = *found;
    const TiffView table{data, note.little_endian};
    const auto k = table.u16(0);
    if (!k || *k >= 6) return std::nullopt;
    const std::uint32_t n = *k + kPentaxMinCodes;
    // This check covers the reads in the loop below, which index data and dereference table.u16
    // without testing them.
    if (data.size() < 3 * n + kPentaxHuffmanHead) return std::nullopt;
    PentaxHuffmanTable out;
    out.codes.reserve(n);
    for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint32_t length = data[kPentaxHuffmanHead + 2 * n + i];
        // One bad length rejects the whole table. The range also keeps the shift below between 0
        // and 11.
        if (length < 1 || length > kPentaxMaxLength) return std::nullopt;
        const std::uint32_t code = *table.u16(kPentaxHuffmanHead + 2 * i);
        // Codes are stored left-aligned in 12 bits: 0xC00 with length 2 is shifted right by 10 and
        // becomes binary 11.
        out.codes.push_back({length, code >> (kPentaxMaxLength - length)});
    }
    return out;
}

// No signature is checked: the directory is expected at the first byte of the note, in the file's
// own byte order, with offsets counted from the note.
std::optional<MakerNoteIfd> find_samsung_makernote(const TiffView& view,
                                                   std::span<const Ifd> ifds) {
    const TiffEntry* entry = first_maker_note(ifds);
    // subspan needs an offset no greater than the size, so an entry pointing past the end is
    // turned away first.
    if (entry == nullptr || entry->data_offset > view.size()) return std::nullopt;
    return note_at(TiffView{view.data.subspan(entry->data_offset), view.little_endian}, 0);
}

std::optional<ChosenIfd> widest_listed_sub_ifd(const TiffView& view,
                                               std::span<const std::uint32_t> offsets,
                                               SubIfdTest test) {
    std::optional<ChosenIfd> best;
    for (const std::uint32_t offset : offsets) {
        auto parsed = TiffReader::parse_ifd(view, offset);
        // A directory that does not parse or fails the test is skipped, and the search goes on
        // with the next offset.
        if (!parsed || !test(view, parsed->ifd)) continue;
        const std::uint64_t width = first_value_or_zero(view, parsed->ifd, kTagImageWidth);
        // With >= the later of equal widths wins: of 4000, 6000 and 6000 the third is kept. A
        // directory without a width can still win when no other passes.
        if (!best || width >= best->measure) best = ChosenIfd{std::move(parsed->ifd), width};
    }
    return best;
}

// Only the listed sub-directories are candidates; ifd0 itself is not tested.
std::optional<ChosenIfd> widest_sub_ifd(const TiffView& view, const Ifd& ifd0, SubIfdTest test) {
    const TiffEntry* sub_ifds = ifd0.find(kTagSubIfds);
    if (sub_ifds == nullptr) return std::nullopt;
    const auto offsets = sub_ifds->values_u32(view);
    if (!offsets) return std::nullopt;
    return widest_listed_sub_ifd(view, *offsets, test);
}

bool is_dcr_raw_ifd(const TiffView& view, const Ifd& ifd) {
    const TiffEntry* compression = ifd.find(kTagCompression);
    // An unreadable compression value is an empty optional, which compares unequal and so fails
    // the test.
    return compression != nullptr && compression->first_u32(view) == kKodakCompression &&
           ifd.find(kTagKodakRaw) != nullptr;
}

std::optional<ChosenIfd> find_dcr_raw_ifd(const TiffView& view, const Ifd& ifd0) {
    return widest_sub_ifd(view, ifd0, is_dcr_raw_ifd);
}

bool is_dcs_raw_ifd(const TiffView& view, const Ifd& ifd) {
    const auto photometric = TiffEntry::find_u32(ifd.entries, kTagPhotometric, view);
    const auto bits = TiffEntry::find_u32(ifd.entries, kTagBitsPerSample, view);
    if (!photometric || !bits) return false;
    // The presence of a compression value picks the kind: with one, the directory must describe
    // 12-bit lossless JPEG CFA data; without one, plain 8-bit samples.
    if (const auto compression = TiffEntry::find_u32(ifd.entries, kTagCompression, view)) {
        if (*photometric != kDcsCfa || *compression != kDcsLosslessJpeg || *bits != kDcsJpegBits) {
            return false;
        }
    } else if (*photometric != kDcsMinIsBlack || *bits != kDcsPlainBits) {
        return false;
    }
    const auto samples = TiffEntry::find_u32(ifd.entries, kTagSamplesPerPixel, view);
    // An absent sample count is accepted; only a stated count other than 1 is refused.
    if (samples && *samples != 1) return false;
    const TiffEntry* strips = ifd.find(kTagStripOffsets);
    if (strips == nullptr) return false;
    const auto offsets = strips->values_u32(view);
    // Exactly one strip is required, so image data split over several strips does not qualify.
    return offsets && offsets->size() == 1;
}

std::optional<ChosenIfd> find_largest_rgb_ifd(const TiffView& view, std::span<const Ifd> ifds) {
    std::optional<ChosenIfd> best;
    for (const Ifd& ifd : ifds) {
        const TiffEntry* photometric = ifd.find(kTagPhotometric);
        const TiffEntry* samples = ifd.find(kTagSamplesPerPixel);
        // Photometric 2 is RGB in TIFF. The size and strip entries need only be present here;
        // their values are not judged.
        if (photometric == nullptr || photometric->first_u32(view) != 2u || samples == nullptr ||
            samples->first_u32(view) != 3u || ifd.find(kTagImageWidth) == nullptr ||
            ifd.find(kTagImageLength) == nullptr || ifd.find(kTagStripOffsets) == nullptr) {
            continue;
        }
        // The first factor is widened before multiplying, since 70000 x 70000 pixels would
        // overflow 32 bits.
        const std::uint64_t pixels = std::uint64_t{first_value_or_zero(view, ifd, kTagImageWidth)} *
                                     first_value_or_zero(view, ifd, kTagImageLength);
        if (!best || pixels >= best->measure) best = ChosenIfd{ifd, pixels};
    }
    return best;
}

}  // namespace tervix::rawdec
