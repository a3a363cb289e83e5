// The metadata inspector's directory walker: one TIFF directory's entries as rows, with the child
// directories it points to, and XMP packets, Panasonic maker notes and RW2 previews followed in
// place of their entries.
#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "base/text.h"
#include "io/metadata/metadata.h"
#include "io/metadata/metadata_names.h"
#include "io/tiff/tiff_dir.h"
#include "io/tiff/tiff_values.h"
#include "io/tiff/tiff_write.h"

namespace tervix::io {
namespace {

constexpr std::uint16_t kSubIfdTag = 330;
constexpr std::uint16_t kXmpTag = 700;
constexpr std::uint16_t kRw2PreviewTag = 46;
constexpr std::uint16_t kMakerNoteTag = 37500;
constexpr std::string_view kPanasonicMakerNote{"Panasonic\0\0\0", 12};

struct Pointer {
    std::uint16_t tag;
    DirectoryKind child;
};
constexpr Pointer kPointers[] = {{34665, DirectoryKind::Exif},
                                 {34853, DirectoryKind::Gps},
                                 {40965, DirectoryKind::Interop},
                                 {kSubIfdTag, DirectoryKind::SubIfd}};

// Entries whose row carries its first number (for the derived rows), in main and EXIF
// directories: image width and height, focal length, EXIF image width and height, 35 mm focal.
constexpr std::uint16_t kNumberTags[] = {256, 257, 37386, 40962, 40963, 41989};

struct KindInfo {
    std::string_view group;
    std::optional<std::string_view> (*name)(std::uint16_t tag);
};
// Indexed by DirectoryKind.
constexpr std::array<KindInfo, 7> kKinds = {{
    {"EXIF", exif_tag_name},
    {"EXIF", exif_tag_name},
    {"GPS", gps_tag_name},
    {"Interop", interop_tag_name},
    {"Sub IFD", exif_tag_name},
    {"Panasonic", panasonic_raw_tag_name},
    {"Panasonic", panasonic_note_tag_name},
}};

const KindInfo& info(DirectoryKind kind) {
    return kKinds[static_cast<std::size_t>(kind)];
}

// The kind of directory a pointer entry leads to; tag 330 points only from main and
// sub-directories.
std::optional<DirectoryKind> pointer_kind(std::uint16_t tag, DirectoryKind kind) {
    for (const Pointer& p : kPointers) {
        if (p.tag != tag) continue;
        if (tag == kSubIfdTag && kind != DirectoryKind::Main && kind != DirectoryKind::SubIfd)
            return std::nullopt;
        return p.child;
    }
    return std::nullopt;
}

struct WalkEntry {
    std::uint64_t pos;
    std::uint16_t tag;
    std::uint16_t type;
    std::uint32_t count;
    std::uint64_t byte_length;
};

// The entry's value bytes (inline or at the stored offset) cut at the block's end; none when the
// value field lies outside the block or the range is empty.
std::optional<std::span<const std::uint8_t>> clipped_value_bytes(const base::ByteView& b,
                                                                 const WalkEntry& e) {
    if (!b.has(e.pos + 8, 4) || e.byte_length == 0) return std::nullopt;
    const std::uint64_t start = e.byte_length <= 4 ? e.pos + 8 : *b.u32(e.pos + 8);
    if (start >= b.size()) return std::nullopt;
    return b.data.subspan(start, std::min(e.byte_length, b.size() - start));
}

void collect_children(const base::ByteView& b, const WalkEntry& e, DirectoryKind child,
                      std::vector<IfdChild>& children) {
    if (e.byte_length == 0 || e.type != kTiffLong || !b.has(e.pos + 8, 4)) return;
    const std::uint64_t base = e.byte_length <= 4 ? e.pos + 8 : *b.u32(e.pos + 8);
    const std::uint32_t n = std::min(e.count, kMetadataMaxChildren);
    for (std::uint32_t i = 0; i < n; ++i)
        if (const auto offset = b.u32(base + 4 * std::uint64_t{i}))
            children.push_back(IfdChild{*offset, child});
}

bool is_xmp_packet_type(std::uint16_t type) {
    return type == kTiffByte || type == kTiffAscii || type == kTiffUndefined;
}

bool is_panasonic_maker_note(const base::ByteView& b, const WalkEntry& e, std::uint64_t& note) {
    const auto p = entry_value_offset(b, e.pos, e.type, e.count);
    if (!p || !b.matches(*p, kPanasonicMakerNote)) return false;
    note = *p + kPanasonicMakerNote.size();
    return true;
}

}  // namespace

std::vector<IfdChild> read_ifd_rows(const base::ByteView& b, std::uint64_t offset,
                                    DirectoryKind kind, std::vector<MetadataRow>& rows,
                                    int nesting) {
    std::vector<IfdChild> children;
    const auto stored = b.u16(offset);
    if (!stored) return children;
    const std::uint32_t count = std::min<std::uint32_t>(*stored, kMetadataMaxEntries);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t pos = offset + 2 + 12 * std::uint64_t{i};
        if (!b.has(pos, 8)) continue;
        WalkEntry e{pos, *b.u16(pos), *b.u16(pos + 2), *b.u32(pos + 4), 0};
        e.byte_length = std::uint64_t{tiff_type_size(e.type)} * e.count;

        if (const auto child = pointer_kind(e.tag, kind)) {
            collect_children(b, e, *child, children);
            continue;
        }
        if (e.tag == kXmpTag && is_xmp_packet_type(e.type)) {
            if (const auto packet = clipped_value_bytes(b, e)) {
                append_rows(rows, read_xmp_rows(base::utf8_lossy(byte_text(*packet))));
            }
            continue;
        }
        if (kind == DirectoryKind::PanasonicRaw && e.tag == kRw2PreviewTag) {
            const auto jpeg = clipped_value_bytes(b, e);
            if (jpeg && jpeg->size() >= 3 && (*jpeg)[0] == 0xFF && (*jpeg)[1] == 0xD8 &&
                (*jpeg)[2] == 0xFF && nesting < kMetadataMaxNesting)
                append_rows(rows, read_jpeg_rows(*jpeg, nesting + 1));
            continue;
        }
        std::uint64_t note = 0;
        if (kind == DirectoryKind::Exif && e.tag == kMakerNoteTag &&
            is_panasonic_maker_note(b, e, note)) {
            // One level only: a maker-note directory never follows a maker note of its own.
            read_ifd_rows(b, note, DirectoryKind::PanasonicNote, rows, nesting);
            continue;
        }

        auto value = ifd_value_text(kind, b, e.tag, e.pos, e.type, e.count);
        if (!value) continue;
        const auto name = info(kind).name(e.tag);
        MetadataRow row = metadata_row_with_value(
            info(kind).group, name ? std::string(*name) : fmt::format("Tag 0x{:04x}", e.tag),
            std::move(*value));
        if ((kind == DirectoryKind::Main || kind == DirectoryKind::Exif) &&
            std::find(std::begin(kNumberTags), std::end(kNumberTags), e.tag) !=
                std::end(kNumberTags)) {
            const auto numbers = ifd_numbers(b, e.pos, e.type, e.count);
            if (!numbers.empty()) row.number = numbers.front();
        }
        rows.push_back(std::move(row));
    }
    return children;
}

}  // namespace tervix::io
