// The shared parse of the dispatch and the probes it shares with the readers.
#include "rawdec/dispatch_probes.h"

#include <algorithm>

#include "base/text.h"
#include "rawdec/tiff_tags.h"

namespace tervix::rawdec {
namespace {

// The 65024 tag steers two tests: probe_kdc needs it and follows it, while probe_dc120 refuses a
// file as soon as IFD0 holds it, so no file can pass both.
constexpr std::uint16_t kTagKdcIfd = 65024;
constexpr std::uint16_t kTagKdcRaw = 64019;
constexpr std::uint16_t kTagCanonJpeg = 0x0081;

// Both positions count from the start of the raw block, not from the start of the file.
constexpr std::uint64_t kRpiNameAt = 16;
constexpr std::uint64_t kRpiModeAt = 176;

// The pointer is a four-byte value at bytes 16 to 19, which is why 20 bytes is the shortest length
// that can be read.
constexpr std::uint64_t kIiqDirectoryPointer = 16;
constexpr std::uint64_t kIiqMinLength = 20;

// The first entry with the tag read as text.
std::optional<std::string> ifd0_text(const TiffView& view, const Ifd& ifd0, std::uint16_t tag) {
    const TiffEntry* entry = ifd0.find(tag);
    return entry ? entry->ascii(view) : std::nullopt;
}

// The directory at the first value of the directory's first entry with the tag.
std::optional<Ifd> ifd_at_tag(const TiffView& view, const Ifd& ifd, std::uint16_t tag) {
    // A missing tag, an unreadable value and a directory that does not parse all give the same
    // empty answer, so callers test once.
    const auto offset = TiffEntry::find_u32(ifd.entries, tag, view);
    if (!offset) return std::nullopt;
    auto parsed = TiffReader::parse_ifd(view, *offset);
    if (!parsed) return std::nullopt;
    return std::move(parsed->ifd);
}

// The byte after the name must exist and end it, which makes the match exact: "full" does not
// match a block that says "full2", because the next byte is '2'.
bool name_follows(const base::ByteView& block, std::uint64_t at, std::string_view name) {
    const auto after = block.u8(at + name.size());
    return block.matches(at, name) && after && (*after == 0x00 || *after == 0x20);
}

}  // namespace

// When the header does not parse, the early return leaves the directory list empty. A non-null
// ifd0() therefore implies that the view is set, and the probes rely on this when they dereference
// the view after testing only ifd0().
ParsedTiff ParsedTiff::parse(std::span<const std::uint8_t> bytes) {
    ParsedTiff out;
    out.bytes = bytes;
    out.view = TiffHeader::parse(bytes);
    if (!out.view) return out;
    out.ifds = TiffReader::collect_ifds(*out.view);
    if (const Ifd* ifd0 = out.ifd0()) {
        out.make = ifd0_text(*out.view, *ifd0, kTagMake);
        out.model = ifd0_text(*out.view, *ifd0, kTagModel);
        out.has_dng_version = ifd0->find(kTagDngVersion) != nullptr;
    }
    return out;
}

// The pointer refers into this object's own list and lasts only as long as that list is unchanged;
// the probes copy the directory into their results.
const Ifd* ParsedTiff::ifd0() const {
    return ifds.empty() ? nullptr : &ifds.front();
}

bool equals_any_case(std::string_view text, std::string_view name) {
    return text.size() == name.size() && base::ascii_lower(text) == base::ascii_lower(name);
}

// Both sides are folded, so the case of the prefix does not affect the result; a text shorter than
// the prefix gives false.
bool upper_starts_with(std::string_view text, std::string_view prefix) {
    return base::ascii_lower(text).starts_with(base::ascii_lower(prefix));
}

std::optional<KdcProbe> probe_kdc(const ParsedTiff& file) {
    const Ifd* ifd0 = file.ifd0();
    if (ifd0 == nullptr || !file.make || !equals_any_case(*file.make, "Eastman Kodak Company") ||
        file.has_dng_version) {
        return std::nullopt;
    }
    auto kodak = ifd_at_tag(*file.view, *ifd0, kTagKdcIfd);
    if (!kodak || kodak->find(kTagKdcRaw) == nullptr) return std::nullopt;
    return KdcProbe{*file.view, *ifd0, std::move(*kodak)};
}

std::optional<DcsProbe> probe_kodak_dcs(const ParsedTiff& file) {
    const Ifd* ifd0 = file.ifd0();
    if (ifd0 == nullptr || !file.make || file.has_dng_version) return std::nullopt;
    const bool kodak = *file.make == "KODAK" || *file.make == "Kodak";
    // The model is compared as an optional, so a missing Model is simply unequal and a Canon file
    // without one is refused.
    if (!kodak && !(*file.make == "Canon" && file.model == "EOS D2000C")) return std::nullopt;
    // Only the presence of either tag counts here; their values are not read.
    if (ifd0->find(kTagKodakDirectory) == nullptr && ifd0->find(kTagGrayResponseCurve) == nullptr) {
        return std::nullopt;
    }
    auto raw = widest_sub_ifd(*file.view, *ifd0, is_dcs_raw_ifd);
    if (!raw) return std::nullopt;
    return DcsProbe{*file.view, *ifd0, std::move(raw->ifd)};
}

std::optional<DcrProbe> probe_kodak_dcr(const ParsedTiff& file) {
    const Ifd* ifd0 = file.ifd0();
    if (ifd0 == nullptr || file.make != "Kodak" || file.has_dng_version) return std::nullopt;
    // A Make of "Kodak" also passes the Make test in probe_kodak_dcs. This probe differs in that
    // the Kodak directory must parse, not just be named, and in the kind of raw sub-directory it
    // looks for.
    auto kodak = ifd_at_tag(*file.view, *ifd0, kTagKodakDirectory);
    if (!kodak) return std::nullopt;
    auto raw = find_dcr_raw_ifd(*file.view, *ifd0);
    if (!raw) return std::nullopt;
    return DcrProbe{*file.view, *ifd0, std::move(*kodak), std::move(raw->ifd)};
}

std::optional<Dc120Probe> probe_dc120(const ParsedTiff& file) {
    const Ifd* ifd0 = file.ifd0();
    if (ifd0 == nullptr || file.make != "Eastman Kodak Company" ||
        file.model != "Kodak DC120 ZOOM Digital Camera" || ifd0->find(kTagKdcIfd) != nullptr) {
        return std::nullopt;
    }
    const auto raw = ifd_at_tag(*file.view, *ifd0, kTagSubIfds);
    if (!raw) return std::nullopt;
    const auto first = [&](std::uint16_t tag) {
        return TiffEntry::find_u32(raw->entries, tag, *file.view);
    };
    const auto compression = first(kTagCompression);
    const auto strip = first(kTagStripOffsets);
    const auto count = first(kTagStripByteCounts);
    // Empty optionals differ from every number, so a missing Photometric or Compression is refused
    // too. The sum is made in 64 bits: offset 4,294,967,295 plus count 1 would wrap to 0 in 32
    // bits and pass. A strip that ends exactly at the file's last byte is accepted.
    if (first(kTagPhotometric) != kPhotometricCfa || (compression != 1u && compression != 7u) ||
        !strip || !count || std::uint64_t{*strip} + *count > file.bytes.size()) {
        return std::nullopt;
    }
    return Dc120Probe{*file.view, *ifd0, *strip, *count, compression == 7u};
}

// The result points into the caller's list, or is null when no directory fits.
const Ifd* find_sti_raw_ifd(const TiffView& view, std::span<const Ifd> ifds) {
    for (const Ifd& ifd : ifds) {
        if (TiffEntry::find_u32(ifd.entries, kTagPhotometric, view) != kPhotometricCfa ||
            TiffEntry::find_u32(ifd.entries, kTagBitsPerSample, view) != 16u ||
            TiffEntry::find_u32(ifd.entries, kTagCompression, view) != 1u) {
            continue;
        }
        const TiffEntry* tiles = ifd.find(kTagTileOffsets);
        const auto offsets = tiles ? tiles->values_u32(view) : std::nullopt;
        // A directory with several tiles, or with unreadable offsets, does not end the search; the
        // next one is tried.
        if (offsets && offsets->size() == 1) return &ifd;
    }
    return nullptr;
}

std::optional<StiProbe> probe_sti(const ParsedTiff& file) {
    const Ifd* ifd0 = file.ifd0();
    if (ifd0 == nullptr || file.make != "Sinar AG" || file.has_dng_version) return std::nullopt;
    const Ifd* raw = find_sti_raw_ifd(*file.view, file.ifds);
    if (raw == nullptr) return std::nullopt;
    return StiProbe{*file.view, *ifd0, *raw};
}

std::optional<CanonTifProbe> probe_canon_tif(const ParsedTiff& file) {
    const Ifd* ifd0 = file.ifd0();
    if (ifd0 == nullptr || file.make != "Canon" ||
        (file.model != "Canon EOS-1D" && file.model != "Canon EOS-1DS") || file.has_dng_version) {
        return std::nullopt;
    }
    const TiffView& view = *file.view;
    const auto exif = ifd_at_tag(view, *ifd0, kTagExifIfd);
    // A missing Exif directory and a missing MakerNote both end up as a null note, so one test
    // covers them.
    const TiffEntry* note = exif ? exif->find(kTagMakerNote) : nullptr;
    if (note == nullptr) return std::nullopt;
    auto maker = TiffReader::parse_ifd(view, note->data_offset);
    if (!maker) return std::nullopt;
    const auto jpeg = TiffEntry::find_u32(maker->ifd.entries, kTagCanonJpeg, view);
    if (!jpeg || !view.matches(*jpeg, "\xFF\xD8")) return std::nullopt;
    return CanonTifProbe{view, *ifd0, std::move(maker->ifd), *jpeg};
}

std::optional<std::uint64_t> probe_rpi_block(std::span<const std::uint8_t> bytes,
                                             std::uint64_t rows) {
    // The size test comes first because the subtraction would wrap for a shorter file. Dividing
    // instead of multiplying keeps a huge row count from overflowing: 2,464 rows need 10,171,392 +
    // 32,768 = 10,204,160 bytes, and a file one byte shorter yields 2,463 and is refused.
    if (bytes.size() < kRpiHeaderBytes || rows > (bytes.size() - kRpiHeaderBytes) / kRpiRowBytes) {
        return std::nullopt;
    }
    const std::uint64_t block_size = rows * kRpiRowBytes + kRpiHeaderBytes;
    // The block is measured back from the end of the file, so a wrong row count looks for the
    // signature at the wrong place and fails. With 12,000,000 bytes and 2,464 rows the start is
    // 1,795,840.
    const std::uint64_t start = bytes.size() - block_size;
    const base::ByteView block{bytes.subspan(start), false};
    if (!block.matches(0, "BRCM") || !name_follows(block, kRpiNameAt, "imx219")) {
        return std::nullopt;
    }
    if (name_follows(block, kRpiModeAt, "full") || name_follows(block, kRpiModeAt, "full2")) {
        return start;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> find_rpi_block(std::span<const std::uint8_t> bytes) {
    if (!base::ByteView{bytes, false}.matches(0, "\xFF\xD8")) return std::nullopt;
    // Each further row moves the candidate start back by 4,128 bytes; the smallest count that
    // passes wins.
    for (std::uint64_t rows = kRpiFirstRowCount; rows <= kRpiLastRowCount; ++rows) {
        if (const auto start = probe_rpi_block(bytes, rows)) return start;
    }
    return std::nullopt;
}

std::optional<std::vector<IiqEntry>> read_iiq_directory(std::span<const std::uint8_t> bytes) {
    const base::ByteView view{bytes, true};
    // The explicit length 4 keeps the zero byte, since a string_view made from the bare literal
    // would stop after the '*'.
    if (!view.matches(0, std::string_view("II*\0", 4))) return std::nullopt;
    return read_phase_one_directory(bytes);
}

std::optional<std::vector<IiqEntry>> read_phase_one_directory(std::span<const std::uint8_t> bytes) {
    const base::ByteView view{bytes, true};
    // The length test must precede the pointer read below, which is dereferenced unchecked.
    if (!view.matches(8, "IIII") || bytes.size() < kIiqMinLength) return std::nullopt;
    // The pointer counts from byte 8, so a value of 100 means file byte 108. It is widened before
    // the addition because 4,294,967,295 + 8 would wrap to 7 in 32 bits.
    const std::uint64_t directory = std::uint64_t{*view.u32(kIiqDirectoryPointer)} + 8;
    const auto count = view.u32(directory);
    // The count comes from the file, so it is capped before any entry is read.
    if (!count || *count > kMaxIiqEntries) return std::nullopt;
    return read_iiq_entries(bytes, directory, *count);
}

}  // namespace tervix::rawdec
