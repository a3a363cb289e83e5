// The metadata inspector's entry: recognising the container, the JPEG segment walk, the driver
// over a TIFF-structured block's directories, and the finishing step (repeated rows removed,
// derived rows appended).
#include "io/metadata/metadata.h"

#include <algorithm>
#include <charconv>
#include <deque>
#include <unordered_set>

#include <fmt/format.h>

#include "base/text.h"
#include "io/metadata/exif.h"

namespace tervix::io {
namespace {

constexpr std::string_view kPngSignature{"\x89PNG\r\n\x1a\n", 8};
constexpr std::string_view kJfif{"JFIF\0", 5};
constexpr std::string_view kExifHeader{"Exif\0\0", 6};
constexpr std::string_view kXmpHeader{"http://ns.adobe.com/xap/1.0/\0", 29};
constexpr std::string_view kIccHeader{"ICC_PROFILE\0", 12};
constexpr std::string_view kMpfHeader{"MPF\0", 4};
constexpr std::size_t kIccChunkHeader = 14;
constexpr std::uint16_t kRw2Magic = 0x55;
// The generic name of the unnamed MPF tag 0xB001, the number of images.
constexpr std::string_view kMpfImageCountName = "Tag 0xb001";

struct Segment {
    std::uint8_t marker;
    std::span<const std::uint8_t> payload;
};

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view prefix) {
    return bytes.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), bytes.begin(),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

// The marker segments before the start of scan; fill bytes are not skipped.
std::vector<Segment> jpeg_segments(std::span<const std::uint8_t> jpeg) {
    std::vector<Segment> segments;
    const base::ByteView be{jpeg, false};
    for (std::uint64_t i = 2; be.has(i, 4);) {
        if (jpeg[i] != 0xFF) break;
        const std::uint8_t marker = jpeg[i + 1];
        if (marker == 0xD9 || marker == 0xDA) break;
        const std::uint64_t length = *be.u16(i + 2);
        if (length < 2 || !be.has(i + 2, length)) break;
        segments.push_back({marker, jpeg.subspan(i + 4, length - 2)});
        i += 2 + length;
    }
    return segments;
}

// An unsigned 32-bit decimal: one optional "+", digits only, no overflow.
std::optional<std::uint32_t> parse_count(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint32_t value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

void segment_rows(const Segment& s, int nesting, std::vector<MetadataRow>& rows) {
    const auto p = s.payload;
    switch (s.marker) {
        case 0xE0:
            if (p.size() >= 7 && starts_with(p, kJfif))
                rows.push_back(metadata_row_with_value("File", "JFIF Version",
                                                       fmt::format("{}.{:02}", p[5], p[6])));
            break;
        case 0xE1:
            if (p.size() >= 6 && starts_with(p, kExifHeader))
                append_rows(rows, read_tiff_block_rows(p.subspan(6), nesting));
            else if (p.size() >= kXmpHeader.size() && starts_with(p, kXmpHeader))
                append_rows(
                    rows, read_xmp_rows(base::utf8_lossy(byte_text(p.subspan(kXmpHeader.size())))));
            break;
        case 0xE2:
            if (p.size() >= 15 && starts_with(p, kIccHeader)) {
                if (p[12] == 1) append_rows(rows, read_icc_header_rows(p.subspan(kIccChunkHeader)));
            } else if (p.size() >= 4 && starts_with(p, kMpfHeader)) {
                const auto mpf = read_tiff_block_rows(p.subspan(4), nesting);
                const auto count = std::find_if(mpf.begin(), mpf.end(), [](const MetadataRow& r) {
                    return r.name == kMpfImageCountName;
                });
                if (count == mpf.end()) break;
                if (const auto n = parse_count(count->value))
                    rows.push_back(
                        metadata_row_with_value("File", "Number Of Images", fmt::format("{}", *n)));
            }
            break;
        default:
            break;
    }
}

std::vector<MetadataRow> segments_rows(std::span<const Segment> segments, int nesting) {
    std::vector<MetadataRow> rows;
    for (const Segment& s : segments) segment_rows(s, nesting, rows);
    return rows;
}

// The RAF's embedded JPEG when the header names one that starts within the bytes.
std::optional<std::span<const std::uint8_t>> raf_jpeg(std::span<const std::uint8_t> bytes) {
    const base::ByteView be{bytes, false};
    if (bytes.size() < 88 || !be.matches(0, kRafMagic) || bytes.size() < 92) return std::nullopt;
    const std::uint64_t offset = *be.u32(84);
    const std::uint64_t length = *be.u32(88);
    if (offset > bytes.size()) return std::nullopt;
    const auto jpeg = bytes.subspan(offset, std::min(length, bytes.size() - offset));
    if (jpeg.size() < 2 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return std::nullopt;
    return jpeg;
}

std::vector<MetadataRow> png_rows(std::span<const std::uint8_t> bytes) {
    std::vector<MetadataRow> rows;
    const base::ByteView be{bytes, false};
    if (bytes.size() >= 16) {
        for (std::uint64_t pos = 8; be.has(pos, 8);) {
            const std::uint64_t length = *be.u32(pos);
            if (be.matches(pos + 4, "IEND")) break;
            if (be.matches(pos + 4, "eXIf")) {
                if (be.has(pos + 8, length))
                    append_rows(rows, read_tiff_block_rows(bytes.subspan(pos + 8, length)));
                break;
            }
            pos += length + 12;
        }
    }
    if (const auto packet = png_xmp_text(bytes)) append_rows(rows, read_xmp_rows(*packet));
    return rows;
}

const MetadataRow* find_row(const std::vector<MetadataRow>& rows, std::string_view group,
                            std::string_view name) {
    const auto it = std::find_if(rows.begin(), rows.end(), [&](const MetadataRow& r) {
        return r.group == group && r.name == name;
    });
    return it == rows.end() ? nullptr : &*it;
}

// The first row found among (group, name) pairs, in order of preference.
const MetadataRow* first_of(
    const std::vector<MetadataRow>& rows,
    std::initializer_list<std::pair<std::string_view, std::string_view>> keys) {
    for (const auto& [group, name] : keys)
        if (const MetadataRow* row = find_row(rows, group, name)) return row;
    return nullptr;
}

void derived_rows(std::vector<MetadataRow>& rows) {
    std::vector<MetadataRow> derived;
    const auto add = [&](std::string_view name, std::string value) {
        derived.push_back(metadata_row_with_value("Derived", name, std::move(value)));
    };
    const MetadataRow* width = first_of(rows, {{"Panasonic", "Panasonic Image Width"},
                                               {"EXIF", "Exif Image Width"},
                                               {"EXIF", "Image Width"}});
    const MetadataRow* height = first_of(rows, {{"Panasonic", "Panasonic Image Height"},
                                                {"EXIF", "Exif Image Height"},
                                                {"EXIF", "Image Height"}});
    if (width && height) {
        const auto w = base::parse_double(width->value);
        const auto h = base::parse_double(height->value);
        if (w && h) {
            add("Image Size", fmt::format("{}x{}", number_text(*w), number_text(*h)));
            add("Megapixels", fixed_decimals_text(*w * *h / 1'000'000, 1));
        }
    }
    const MetadataRow* focal = find_row(rows, "EXIF", "Focal Length");
    const MetadataRow* focal35 = find_row(rows, "EXIF", "Focal Length In 35mm Format");
    if (focal && focal35) {
        add("Focal Length 35mm Equiv",
            fmt::format("{} (35 mm equivalent: {})", focal->value, focal35->value));
        if (focal->number && focal35->number && *focal->number > 0)
            add("Scale Factor To 35 mm Equivalent",
                fixed_decimals_text(*focal35->number / *focal->number, 1));
    }
    const MetadataRow* latitude = find_row(rows, "GPS", "GPS Latitude");
    const MetadataRow* longitude = find_row(rows, "GPS", "GPS Longitude");
    if (latitude && longitude) {
        const auto value_of = [&](std::string_view name) -> std::string_view {
            const MetadataRow* row = find_row(rows, "GPS", name);
            return row ? std::string_view(row->value) : std::string_view();
        };
        std::string position = fmt::format(
            "{} {}, {} {}", latitude->value,
            gps_ref_letter(value_of("GPS Latitude Ref"), "North", "South"), longitude->value,
            gps_ref_letter(value_of("GPS Longitude Ref"), "East", "West"));
        base::replace_all(position, "  ", " ");
        add("GPS Position", std::string(base::trim_white_space(position)));
    }
    append_rows(rows, std::move(derived));
}

}  // namespace

MetadataRow metadata_row(std::string_view group, std::string_view name, std::string_view value) {
    return MetadataRow{
        .group = std::string(group), .name = std::string(name), .value = std::string(value)};
}

MetadataRow metadata_row_with_value(std::string_view group, std::string_view name,
                                    std::string value) {
    return MetadataRow{
        .group = std::string(group), .name = std::string(name), .value = std::move(value)};
}

std::vector<MetadataRow> read_jpeg_rows(std::span<const std::uint8_t> jpeg, int nesting) {
    return segments_rows(jpeg_segments(jpeg), nesting);
}

std::vector<MetadataRow> read_tiff_block_rows(std::span<const std::uint8_t> block, int nesting) {
    std::vector<MetadataRow> rows;
    const auto little = base::tiff_byte_order(block);
    if (!little || block.size() < 8) return rows;
    const base::ByteView b{block, *little};
    const std::uint64_t first = *b.u32(4);
    if (first < 8 || first >= block.size()) return rows;
    const DirectoryKind first_kind =
        *b.u16(2) == kRw2Magic ? DirectoryKind::PanasonicRaw : DirectoryKind::Main;
    rows.push_back(
        metadata_row("EXIF", "Exif Byte Order",
                     *little ? "Little-endian (Intel, II)" : "Big-endian (Motorola, MM)"));

    std::vector<MetadataRow> thumbnail;
    std::deque<IfdChild> queue{{first, first_kind}};
    std::unordered_set<std::uint64_t> visited;
    while (!queue.empty()) {
        const IfdChild dir = queue.front();
        queue.pop_front();
        if (dir.offset == 0 || dir.offset >= block.size()) continue;
        if (!visited.insert(dir.offset).second || visited.size() > kMetadataMaxDirectories)
            continue;
        for (const IfdChild& child : read_ifd_rows(b, dir.offset, dir.kind, rows, nesting))
            queue.push_back(child);
        if (dir.kind != DirectoryKind::Main) continue;
        // The next-directory link of a main directory is its thumbnail (IFD1).
        const auto stored = b.u16(dir.offset);
        if (!stored) continue;
        const std::uint32_t entries = std::min<std::uint32_t>(*stored, kMetadataMaxEntries);
        const auto link = b.u32(dir.offset + 2 + 12 * std::uint64_t{entries});
        if (!link || *link == 0) continue;
        const std::size_t before = thumbnail.size();
        read_ifd_rows(b, *link, DirectoryKind::Main, thumbnail, nesting);
        for (std::size_t i = before; i < thumbnail.size(); ++i) thumbnail[i].group = "Thumbnail";
        visited.insert(*link);
    }
    append_rows(rows, std::move(thumbnail));
    return rows;
}

std::string gps_ref_letter(std::string_view reference, std::string_view first,
                           std::string_view second) {
    if (!second.empty() && reference.starts_with(second)) return std::string(1, second.front());
    if (!first.empty() && reference.starts_with(first)) return std::string(1, first.front());
    return {};
}

std::vector<MetadataRow> finish_metadata_rows(std::vector<MetadataRow> rows) {
    std::vector<MetadataRow> kept;
    kept.reserve(rows.size());
    std::unordered_set<std::string> seen;
    for (MetadataRow& row : rows) {
        std::string key = row.group;
        key.append(1, '\0').append(row.name).append(1, '\0').append(row.value);
        if (seen.insert(std::move(key)).second) kept.push_back(std::move(row));
    }
    derived_rows(kept);
    return kept;
}

std::vector<MetadataRow> read_metadata_rows(std::span<const std::uint8_t> bytes) {
    if (bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8) {
        const auto segments = jpeg_segments(bytes);
        if (!segments.empty()) return finish_metadata_rows(segments_rows(segments, 0));
    }
    if (const auto jpeg = raf_jpeg(bytes)) return finish_metadata_rows(read_jpeg_rows(*jpeg));
    if (starts_with(bytes, kPngSignature)) return finish_metadata_rows(png_rows(bytes));
    std::vector<MetadataRow> rows;
    if (const auto boxes = cr3_metadata_blocks(bytes)) {
        for (const auto box : *boxes) append_rows(rows, read_tiff_block_rows(box));
    } else {
        rows = read_tiff_block_rows(bytes);
    }
    return finish_metadata_rows(std::move(rows));
}

}  // namespace tervix::io
