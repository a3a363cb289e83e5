/*
 * Finds the EXIF data of an image held in memory and turns it into one metadata record.
 * read_embedded_exif tries the containers in turn (JPEG, RAF, PNG, CR3, bare TIFF), and their
 * readers pass TIFF-structured blocks to the same directory walk. Offsets inside a block count
 * from the block's own start, so a reader has to cut it exactly at the byte-order mark. The walk
 * gathers values in one shared record, so the order in which directories are read decides which
 * value stays when a tag repeats. Damaged input gives an empty optional or a record with fewer
 * fields.
 */
#include "io/metadata/exif.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "base/text.h"
#include "io/codecs/codec_jpeg.h"
#include "io/codecs/codec_png.h"
#include "io/encode/dng_write.h"
#include "io/metadata/metadata_embed.h"
#include "io/metadata/render_xmp.h"
#include "io/tiff/tiff_dir.h"
#include "io/tiff/tiff_values.h"

namespace tervix::io {
namespace {

// Compared with the first 16 payload bytes of a uuid box; cr3_cmt_boxes enters the first box that
// matches.
constexpr std::uint8_t kCr3MetadataUuid[16] = {0x85, 0xC0, 0xB6, 0x87, 0x82, 0x0F, 0x11, 0xE0,
                                               0x81, 0x11, 0xF4, 0xCE, 0x46, 0x2B, 0x6A, 0x48};
// A lens text equal to this counts as no lens, which leaves lens_model open for another source.
constexpr std::string_view kNoLens = "NO-LENS";

// The callers take 0 as a type without a known size and pass the entry over.
std::uint64_t type_size(std::uint16_t type) {
    return tiff_type_size(type);
}

// One 12-byte directory entry as read; `pos` is its position in the block.
struct Entry {
    std::uint64_t pos;
    std::uint16_t tag;
    std::uint16_t type;
    std::uint32_t count;
};

// The position comes from file data, so callers check it against the block before they read there.
std::optional<std::uint64_t> value_offset(const base::ByteView& b, const Entry& e) {
    return entry_value_offset(b, e.pos, e.type, e.count);
}

// The entry's first `n` value bytes when they lie inside the block.
std::optional<std::span<const std::uint8_t>> leading_value_bytes(const base::ByteView& b,
                                                                 const Entry& e, std::uint64_t n) {
    const auto off = value_offset(b, e);
    if (!off || !b.has(*off, n)) return std::nullopt;
    return b.data.subspan(*off, n);
}

std::optional<std::string> read_text(const base::ByteView& b, const Entry& e) {
    return read_tiff_string_value(b, e.pos, e.type, e.count);
}

std::optional<std::uint32_t> read_integer(const base::ByteView& b, const Entry& e) {
    return read_tiff_integer_value(b, e.pos, e.type, e.count);
}

std::optional<Rational> read_rational(const base::ByteView& b, const Entry& e) {
    const auto r = read_tiff_rational_value(b, e.pos, e.type, e.count);
    if (!r) return std::nullopt;
    return Rational{r->first, r->second};
}

// A present value replaces an earlier one and an absent value changes nothing, so the last
// readable entry wins. A width of 160 in IFD0 followed by 6000 in a sub-directory ends as 6000.
template <class T>
void set_if(std::optional<T>& field, std::optional<T> value) {
    if (value) field = std::move(value);
}

bool contains_bytes(std::span<const std::uint8_t> hay, std::string_view needle) {
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

// Declared ahead because the two call each other: the walker parses the block of an embedded JPEG
// through this function, which builds a new walker.
std::optional<ExportMetadata> parse_exif_ifds_at(std::span<const std::uint8_t> block, int depth);

// The directory walk over one TIFF-structured block.
class IfdWalker {
public:
    IfdWalker(base::ByteView block, int depth) : b_(block), depth_(depth) {}

    // Depth-first walk with an explicit stack. IFD0 is read in full before its sub-directories,
    // and the one found last is read first: with sub-directories at 200 and 300, the one at 300
    // and its children come before 200. The next-directory link that TIFF puts after the entries
    // is not followed. The record is moved out at the end, so a walker serves one walk.
    ExportMetadata walk(std::uint64_t ifd0) {
        std::vector<std::uint64_t> stack{ifd0};
        std::vector<std::uint64_t> visited;
        while (!stack.empty()) {
            const std::uint64_t off = stack.back();
            stack.pop_back();
            // The visited list ends loops of directories that point at each other, and its size
            // caps the work. Once the cap is reached, the remaining offsets are popped without
            // being read.
            if (off == 0 || off >= b_.size() || visited.size() >= kExifMaxDirectories ||
                std::find(visited.begin(), visited.end(), off) != visited.end())
                continue;
            const auto count = b_.u16(off);
            if (!count) continue;
            visited.push_back(off);
            std::vector<std::uint64_t> found;
            const std::size_t n = std::min<std::size_t>(*count, kExifMaxEntries);
            for (std::size_t i = 0; i < n; ++i) {
                // Two count bytes come first, then 12 bytes per entry: in a directory at 8, entry
                // i = 3 starts at 8 + 2 + 36 = 46.
                const std::uint64_t pos = off + 2 + 12 * i;
                const auto tag = b_.u16(pos);
                const auto type = b_.u16(pos + 2);
                const auto cnt = b_.u32(pos + 4);
                // In a directory cut off by the end of the block, the entries that can still be
                // read count and the others are skipped.
                if (!tag || !type || !cnt) continue;
                handle(Entry{pos, *tag, *type, *cnt}, found);
            }
            stack.insert(stack.end(), found.begin(), found.end());
        }
        return std::move(meta_);
    }

private:
    // Tags are matched by number alone, whichever directory they come from.
    void handle(const Entry& e, std::vector<std::uint64_t>& sub_dirs) {
        switch (e.tag) {
            case 0x0004:
            case 0x0005:
            case 0x0006:
            case 0x0007:
                if (const auto v = read_integer(b_, e)) {
                    // Tags 4 to 7 fill slots 0 to 3. The first one found creates the array with
                    // zeros, so a border without a readable entry stays 0.
                    if (!meta_.sensor_borders)
                        meta_.sensor_borders = std::array<std::uint32_t, 4>{0, 0, 0, 0};
                    (*meta_.sensor_borders)[e.tag - 4] = *v;
                }
                break;
            case 0x0017:
                // This is a fallback for tag 0x8827, which overwrites whatever is here. With 200
                // here and 400 there, the result is 400 in either order.
                if (const auto v = read_integer(b_, e);
                    !meta_.iso && v && *v >= 25 && *v <= 1000000)
                    meta_.iso = v;
                break;
            case 0x002E:
                read_embedded_jpeg_lens(e);
                break;
            case 0x0100:
            case 0xA002:
                set_if(meta_.pixel_width, read_integer(b_, e));
                break;
            case 0x0101:
            case 0xA003:
                set_if(meta_.pixel_height, read_integer(b_, e));
                break;
            case 0x010F:
                set_if(meta_.make, read_text(b_, e));
                break;
            case 0x0110:
                set_if(meta_.model, read_text(b_, e));
                break;
            case 0x0112:
                if (const auto v = read_integer(b_, e))
                    meta_.orientation = static_cast<std::uint16_t>(*v);
                break;
            case 0x0131:
                // An unreadable text is an empty optional and compares unequal. The flag is only
                // ever raised, so a later entry cannot take it back.
                if (read_text(b_, e) == kRenderedBakeSoftware) meta_.rendered = true;
                break;
            case 0x0132:
            case 0x9003:
                set_if(meta_.date_time, read_text(b_, e));
                break;
            case 0x013B:
                set_if(meta_.artist, read_text(b_, e));
                break;
            case 0x014A:
            case 0x8769:
                collect_sub_dirs(e, sub_dirs);
                break;
            case 0x02BC:
                // The count is used as a length in bytes. A packet that runs past the end of the
                // block is not searched, not even in part.
                if (type_size(e.type) != 0 && e.count >= kRenderedMarker.size()) {
                    if (const auto bytes = leading_value_bytes(b_, e, e.count);
                        bytes && contains_bytes(*bytes, kRenderedMarker))
                        meta_.rendered = true;
                }
                break;
            case 0x8298:
                set_if(meta_.copyright, read_text(b_, e));
                break;
            case 0x829A:
                set_if(meta_.exposure_time, read_rational(b_, e));
                break;
            case 0x829D:
                set_if(meta_.f_number, read_rational(b_, e));
                break;
            case 0x8827:
                set_if(meta_.iso, read_integer(b_, e));
                break;
            case 0x9204:
                set_if(meta_.exposure_bias, read_rational(b_, e));
                break;
            case 0x920A:
                set_if(meta_.focal_length, read_rational(b_, e));
                break;
            case 0x927C:
                read_maker_note(e);
                break;
            case 0xA405:
                set_if(meta_.focal_length_35mm, read_integer(b_, e));
                break;
            case 0xA434:
            case 0xFDEA:
                // These tags replace a lens found earlier, while the maker note and the embedded
                // JPEG fill in a lens only when none is set.
                if (auto t = read_text(b_, e); t && *t != kNoLens) meta_.lens_model = std::move(t);
                break;
            case 0xC68B:
                set_if(meta_.raw_file_name, read_text(b_, e));
                break;
            default:
                break;
        }
    }

    // Adds the offsets as written; walk does the range and repeat checks when it pops them.
    void collect_sub_dirs(const Entry& e, std::vector<std::uint64_t>& sub_dirs) {
        if (e.type != kTiffLong || e.count == 0) return;
        const auto field = b_.u32(e.pos + 8);
        if (!field) return;
        // A single LONG fits in the entry's value field, so the field is the offset itself. With
        // more, the field points to a list: count 3 and field 500 read the offsets at 500, 504 and
        // 508.
        if (e.count == 1) {
            sub_dirs.push_back(*field);
            return;
        }
        const std::size_t n = std::min<std::size_t>(e.count, kExifMaxSubIfdOffsets);
        for (std::size_t i = 0; i < n; ++i)
            if (const auto off = b_.u32(std::uint64_t{*field} + 4 * i)) sub_dirs.push_back(*off);
    }

    // Panasonic RAW: the lens of the embedded JPEG's own EXIF block.
    void read_embedded_jpeg_lens(const Entry& e) {
        // The depth limit stops a preview nested in a preview from recursing without end.
        if (meta_.lens_model || depth_ >= kExifMaxNesting || type_size(e.type) == 0 || e.count == 0)
            return;
        const auto off = value_offset(b_, e);
        if (!off || *off >= b_.size()) return;
        // The length is clipped to the block instead of rejected, since the EXIF data can be found
        // near the start of a JPEG that is cut off.
        const auto bytes =
            b_.data.subspan(*off, std::min<std::uint64_t>(e.count, b_.size() - *off));
        if (!is_jpeg_signature(bytes)) return;
        const auto header =
            find_exif_header(bytes.first(std::min(bytes.size(), kExifHeaderSearchBytes)));
        if (!header) return;
        // The 6 skips the "Exif" signature with its two zero bytes, so the inner offsets count
        // from the byte-order mark. Only the lens is taken over; the other inner values, such as
        // the preview's pixel size, are dropped.
        if (auto inner = parse_exif_ifds_at(bytes.subspan(*header + 6), depth_ + 1);
            inner && inner->lens_model)
            meta_.lens_model = std::move(inner->lens_model);
    }

    void read_maker_note(const Entry& e) {
        // The explicit length keeps the zero bytes in the view, which would otherwise end at the
        // first one.
        constexpr std::string_view kPanasonic{"Panasonic\0\0\0", 12};
        if (e.count < kPanasonic.size()) return;
        const auto off = value_offset(b_, e);
        if (!off || !b_.has(*off, e.count) || !b_.matches(*off, kPanasonic)) return;
        // The whole outer block is passed, not a slice of the note, because the note's value
        // offsets are resolved against that block.
        read_panasonic_lens(b_, *off + kPanasonic.size(), meta_);
    }

    base::ByteView b_;
    int depth_;  // 0 for the file's own block, 1 inside an embedded preview's block
    ExportMetadata meta_;
};

std::optional<ExportMetadata> parse_exif_ifds_at(std::span<const std::uint8_t> block, int depth) {
    const auto order = base::tiff_byte_order(block);
    // The size check must come before the read at 4, whose result is used without a test. An
    // offset below 8 would put the directory inside the header. A block that passes gives a record
    // even when no known tag is found in it.
    if (block.size() < 8 || !order) return std::nullopt;
    const base::ByteView b{block, *order};
    const std::uint64_t ifd0 = *b.u32(4);
    if (ifd0 < 8 || ifd0 >= block.size()) return std::nullopt;
    return IfdWalker(b, depth).walk(ifd0);
}

// The top-level (or child) box of a type in [from, to).
std::optional<BmffBox> find_box(std::span<const std::uint8_t> bytes, std::uint64_t from,
                                std::uint64_t to, std::string_view type) {
    std::uint64_t pos = from;
    while (pos < to) {
        // The view ends at the parent's end, so a child cannot reach beyond it. read_bmff_box
        // returns an end greater than the position, which keeps the loop moving.
        const auto box = read_bmff_box(bytes.first(to), pos);
        if (!box) return std::nullopt;
        if (std::string_view(box->type.data(), 4) == type) return box;
        pos = box->end;
    }
    return std::nullopt;
}

// The CMT1..CMT4 child boxes of a CR3's metadata uuid box: (digit, payload) in file order.
std::optional<std::vector<std::pair<char, std::span<const std::uint8_t>>>> cr3_cmt_boxes(
    std::span<const std::uint8_t> file) {
    const base::ByteView be{file, false};
    if (file.size() < 8 || !be.matches(4, "ftyp")) return std::nullopt;
    const auto moov = find_box(file, 0, file.size(), "moov");
    if (!moov) return std::nullopt;
    std::optional<BmffBox> uuid;
    for (std::uint64_t pos = moov->payload; pos < moov->end;) {
        const auto box = read_bmff_box(file.first(moov->end), pos);
        if (!box) break;
        // The length test must come before the comparison, which reads 16 bytes of payload.
        if (std::string_view(box->type.data(), 4) == "uuid" && box->end - box->payload >= 16 &&
            std::memcmp(file.data() + box->payload, kCr3MetadataUuid, 16) == 0) {
            uuid = box;
            break;
        }
        pos = box->end;
    }
    if (!uuid) return std::nullopt;
    std::vector<std::pair<char, std::span<const std::uint8_t>>> blocks;
    for (std::uint64_t pos = uuid->payload + 16; pos < uuid->end;) {
        const auto box = read_bmff_box(file.first(uuid->end), pos);
        // A damaged child ends the list but keeps the blocks found before it, so the result can be
        // present and empty.
        if (!box) break;
        const std::string_view type(box->type.data(), 4);
        if (type.starts_with("CMT") && type[3] >= '1' && type[3] <= '4')
            blocks.emplace_back(type[3], file.subspan(box->payload, box->end - box->payload));
        pos = box->end;
    }
    return blocks;
}

std::optional<ExportMetadata> parse_raf(std::span<const std::uint8_t> file) {
    const base::ByteView be{file, false};
    if (file.size() < 92 || !be.matches(0, kRafMagic)) return std::nullopt;
    const std::uint64_t offset = *be.u32(84);
    const std::uint64_t length = *be.u32(88);
    // Tested first because the subtraction in the next step would wrap for an offset past the end.
    // The length is only clipped.
    if (offset > file.size()) return std::nullopt;
    const auto jpeg = file.subspan(offset, std::min<std::uint64_t>(length, file.size() - offset));
    if (!has_jpeg_start_of_image(jpeg)) return std::nullopt;
    if (const auto block = jpeg_find_exif_block(jpeg)) return parse_exif_ifds(*block);
    return std::nullopt;
}

// PNG: the first eXIf chunk; nullopt also when the search should go on.
std::optional<ExportMetadata> parse_png(std::span<const std::uint8_t> file) {
    const base::ByteView be{file, false};
    // Skips the 8-byte signature, which the caller has already checked.
    std::uint64_t pos = 8;
    while (be.has(pos, 8)) {
        const std::uint64_t len = *be.u32(pos);
        if (be.matches(pos + 4, "IEND")) break;
        if (be.matches(pos + 4, "eXIf")) {
            if (!be.has(pos + 8, len)) return std::nullopt;
            return parse_exif_ifds(file.subspan(pos + 8, len));
        }
        // A chunk is 4 bytes of length, 4 of type, the data and 4 of checksum: a chunk at 8 with
        // 13 data bytes is followed by one at 33.
        pos += 12 + len;
    }
    return std::nullopt;
}

std::optional<ExportMetadata> parse_cr3(std::span<const std::uint8_t> file) {
    const auto boxes = cr3_cmt_boxes(file);
    if (!boxes) return std::nullopt;
    ExportMetadata merged;
    bool any = false;
    // CMT3 holds the maker notes, which are not read here.
    for (const auto& [digit, payload] : *boxes) {
        if (digit == '3') continue;
        // Each block has its own header and offsets, so it is parsed alone and then merged. One
        // that does not parse is passed over, and a single success is enough for a result.
        if (auto record = parse_exif_ifds(payload)) {
            merged.fill_missing_from(std::move(*record));
            any = true;
        }
    }
    if (!any) return std::nullopt;
    return merged;
}

}  // namespace

// Returns the position of the signature itself, so a caller adds 6 to reach the block. It looks at
// raw bytes without regard to JPEG segments.
std::optional<std::size_t> find_exif_header(std::span<const std::uint8_t> bytes) {
    constexpr std::string_view kHeader{"Exif\0\0", 6};
    const auto it = std::search(bytes.begin(), bytes.end(), kHeader.begin(), kHeader.end());
    if (it == bytes.end()) return std::nullopt;
    return static_cast<std::size_t>(it - bytes.begin());
}

std::optional<std::span<const std::uint8_t>> jpeg_find_exif_block(
    std::span<const std::uint8_t> jpeg) {
    const base::ByteView be{jpeg, false};
    if (jpeg.size() < 6 || !has_jpeg_start_of_image(jpeg)) return std::nullopt;
    std::uint64_t pos = 2;
    while (be.has(pos, 4)) {
        if (jpeg[pos] != 0xFF) return std::nullopt;
        const std::uint8_t marker = jpeg[pos + 1];
        // The walk stops at the end of the image or at the start of a scan, after which compressed
        // data follows instead of plain segments.
        if (marker == 0xD9 || marker == 0xDA) return std::nullopt;
        const std::uint64_t length = *be.u16(pos + 2);
        if (length < 2) return std::nullopt;
        // The stored length counts its own two bytes but not the two marker bytes: a segment at 2
        // with length 16 ends at 20.
        const std::uint64_t end = pos + 2 + length;
        if (end > jpeg.size()) return std::nullopt;
        // XMP uses the same marker, so the signature decides. The block starts after 2 marker, 2
        // length and 6 signature bytes; a length of 108 leaves 100 bytes.
        if (marker == 0xE1 && length - 2 > 5 &&
            be.matches(pos + 4, std::string_view{"Exif\0\0", 6}))
            return jpeg.subspan(pos + 10, length - 8);
        pos = end;
    }
    return std::nullopt;
}

std::optional<ExportMetadata> parse_exif_ifds(std::span<const std::uint8_t> block) {
    return parse_exif_ifds_at(block, 0);
}

// The offset is that of the entry count, as this directory has no TIFF header before it. The first
// 0x0051 entry settles the search, even when its text is unreadable or means no lens.
void read_panasonic_lens(const base::ByteView& b, std::uint64_t offset, ExportMetadata& meta) {
    if (meta.lens_model) return;
    const auto count = b.u16(offset);
    if (!count) return;
    const std::size_t n = std::min<std::size_t>(*count, kExifMaxEntries);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t pos = offset + 2 + 12 * i;
        // The reads below are used without a test and depend on all 12 bytes being present.
        if (!b.has(pos, 12)) continue;
        if (*b.u16(pos) != 0x0051) continue;
        auto text = read_text(b, Entry{pos, 0x0051, *b.u16(pos + 2), *b.u32(pos + 4)});
        if (text && *text != kNoLens) meta.lens_model = std::move(text);
        return;
    }
}

std::optional<BmffBox> read_bmff_box(std::span<const std::uint8_t> bytes, std::uint64_t offset) {
    const base::ByteView be{bytes, false};
    if (!be.has(offset, 8)) return std::nullopt;
    std::uint64_t size = *be.u32(offset);
    std::uint64_t header = 8;
    // A size of 1 means that a 64-bit size follows the type, and 0 means that the box runs to the
    // end of the bytes. Sizes count from the start of the box: size 24 at 100 gives payload 108
    // and end 124.
    if (size == 1) {
        if (!be.has(offset, 16)) return std::nullopt;
        size = *be.u64(offset + 8);
        header = 16;
    } else if (size == 0) {
        size = bytes.size() - offset;
    }
    const auto end = base::checked_add(offset, size);
    // Rejects an overflowing sum and a 64-bit size of 0, either of which would stall or turn back
    // a loop that steps to the box's end.
    if (!end || *end <= offset) return std::nullopt;
    BmffBox box;
    std::memcpy(box.type.data(), bytes.data() + offset + 4, 4);
    box.end = std::min<std::uint64_t>(*end, bytes.size());
    // Clipped so that end minus payload cannot wrap: a size of 4 at 100 gives payload and end 104,
    // an empty box.
    box.payload = std::min<std::uint64_t>(box.end, offset + header);
    return box;
}

// Unlike parse_cr3, this keeps the CMT3 block. The spans point into the file's bytes, which must
// outlive them.
std::optional<std::vector<std::span<const std::uint8_t>>> cr3_metadata_blocks(
    std::span<const std::uint8_t> file) {
    auto boxes = cr3_cmt_boxes(file);
    if (!boxes) return std::nullopt;
    std::vector<std::span<const std::uint8_t>> blocks;
    for (const auto& box : *boxes) blocks.push_back(box.second);
    return blocks;
}

std::optional<std::string> png_xmp_text(std::span<const std::uint8_t> png) {
    constexpr std::string_view kKeyword{"XML:com.adobe.xmp\0", 18};
    if (!is_png_signature(png)) return std::nullopt;
    const base::ByteView be{png, false};
    std::uint64_t pos = 8;
    while (be.has(pos, 8)) {
        const std::uint64_t len = *be.u32(pos);
        if (be.matches(pos + 4, "IEND")) break;
        if (!be.has(pos + 8, len)) break;
        const auto data = png.subspan(pos + 8, len);
        // Byte 18 must be 0, meaning uncompressed; a compressed packet is passed over and the
        // search goes on.
        if (be.matches(pos + 4, "iTXt") && len > 18 &&
            base::ByteView{data, false}.matches(0, kKeyword) && data[18] == 0) {
            if (len <= 20) return std::nullopt;
            // data[18] compression flag, data[19] method, then language tag and translated keyword.
            const auto rest = data.subspan(20);
            // Two zero-terminated strings precede the text. When both are empty, bytes 20 and 21
            // are their terminators and the text starts at 22.
            const auto lang_end = std::find(rest.begin(), rest.end(), 0);
            if (lang_end == rest.end()) return std::nullopt;
            const auto key_end = std::find(lang_end + 1, rest.end(), 0);
            if (key_end == rest.end()) return std::nullopt;
            const auto text = std::span<const std::uint8_t>(key_end + 1, rest.end());
            return base::utf8_lossy(
                std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
        }
        pos += 12 + len;
    }
    return std::nullopt;
}

// A container that yields no record falls through to the next, but a record without any fields
// ends the search. Bare TIFF comes last and takes the whole file as its block. A caller cannot
// tell missing metadata from an empty record.
ExportMetadata read_embedded_exif(std::span<const std::uint8_t> file) {
    if (const auto block = jpeg_find_exif_block(file))
        if (auto record = parse_exif_ifds(*block)) return std::move(*record);
    if (auto record = parse_raf(file)) return std::move(*record);
    if (is_png_signature(file))
        if (auto record = parse_png(file)) return std::move(*record);
    if (auto record = parse_cr3(file)) return std::move(*record);
    if (auto record = parse_exif_ifds(file)) return std::move(*record);
    return {};
}

}  // namespace tervix::io
