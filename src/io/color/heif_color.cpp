/*
 * Finds the primary image's colour and orientation properties by walking length-prefixed
 * big-endian boxes, without decoding image data. The top level is scanned up to the first meta
 * box, in memory or through a FileReader, and its payload goes to one shared walk: pitm names the
 * item, ipma lists its property numbers and ipco holds the properties. The colour and orientation
 * queries then filter that ordered list. Boxes hold spans into the caller's bytes, so those bytes
 * must outlive them. Failures travel as short texts, and an empty text in a box list means
 * success.
 */
#include "io/color/heif_color.h"

#include <array>
#include <cstring>
#include <optional>

#include "base/byte_view.h"

namespace tervix::io {

namespace {

constexpr std::array<std::string_view, 6> kHeifBrands = {"mif1", "msf1", "heic",
                                                         "heix", "hevc", "hevx"};

// Later boxes of the same type are ignored. The pointer refers into the vector, which must stay
// alive and unchanged while it is used.
const HeifBox* first_box(const std::vector<HeifBox>& boxes, std::string_view type) {
    for (const HeifBox& box : boxes) {
        if (box.type == type) return &box;
    }
    return nullptr;
}

// Reads one ipma payload, appending the primary item's property numbers (0-based).
std::string read_ipma(std::span<const std::uint8_t> payload, std::uint32_t primary,
                      std::vector<std::uint32_t>& out) {
    // Results are appended to out without clearing it, so the associations of several ipma boxes
    // add up.
    const base::ByteView view{payload, false};
    if (payload.size() < 4) return "HEIF association header";
    if (payload.size() < 8) return "HEIF associations";
    const std::uint32_t version_flags = *view.u32(0);
    const std::uint8_t version = static_cast<std::uint8_t>(version_flags >> 24);
    const bool wide = (version_flags & 1) != 0;
    const std::uint32_t entries = *view.u32(4);
    std::uint64_t p = 8;
    // The entry count comes from the file, but a huge value cannot run on: an entry takes at least
    // three bytes, so a read soon fails at the end of the payload. Entries of other items are
    // still parsed, because the next entry's position is known only by walking them.
    for (std::uint32_t e = 0; e < entries; ++e) {
        std::uint32_t item;
        if (version == 0) {
            const auto v = view.u16(p);
            if (!v) return "HEIF item association";
            item = *v;
            p += 2;
        } else {
            const auto v = view.u32(p);
            if (!v) return "HEIF item association";
            item = *v;
            p += 4;
        }
        const auto n = view.u8(p);
        if (!n) return "HEIF association count";
        p += 1;
        for (std::uint8_t a = 0; a < *n; ++a) {
            std::uint32_t index;
            if (wide) {
                const auto v = view.u16(p);
                if (!v) return "HEIF association";
                // The top bit is the "essential" flag that shares the field with the number, so it
                // is masked off.
                index = *v & 0x7FFF;
                p += 2;
            } else {
                const auto v = view.u8(p);
                if (!v) return "HEIF association";
                index = *v & 0x7F;
                p += 1;
            }
            // Property numbers count from 1 and 0 means no property, so 0 is dropped and the
            // others shift down: the byte 0x83 gives index 3 and stores 2.
            if (item == primary && index != 0) out.push_back(index - 1);
        }
    }
    return {};
}

struct TopBox {
    std::string type;
    std::uint64_t header = 0;
    std::uint64_t size = 0;
};

}  // namespace

bool is_heif_file(std::span<const std::uint8_t> bytes) {
    const base::ByteView view{bytes};
    if (bytes.size() < 12 || !view.matches(4, "ftyp")) return false;
    for (std::string_view brand : kHeifBrands) {
        if (view.matches(8, brand)) return true;
    }
    return false;
}

HeifBoxes split_heif_boxes(std::span<const std::uint8_t> bytes) {
    HeifBoxes out;
    const base::ByteView view{bytes, false};
    std::uint64_t p = 0;
    while (p < bytes.size()) {
        const std::uint64_t left = bytes.size() - p;
        // Four bytes hold the size; a box shorter than its header fails on its extent below.
        if (left < 4) return {{}, "truncated HEIF box"};
        std::uint64_t size = *view.u32(p);
        std::uint64_t header = 8;
        if (size == 0) {
            // A size of 0 means that the box runs to the end of the enclosing data.
            size = left;
        } else if (size == 1) {
            if (left < 16) return {{}, "truncated HEIF box"};
            size = *view.u64(p + 8);
            header = 16;
        }
        // Both tests matter. The upper one keeps the subspan and p in bounds; the lower one makes
        // size at least 8, which guarantees progress and makes the four type bytes at p + 4
        // readable. With 6 bytes left and a size field of 0, size becomes 6 and fails here.
        if (size > left || size < header) return {{}, "invalid HEIF property extent"};
        out.boxes.push_back({std::string(reinterpret_cast<const char*>(bytes.data() + p + 4), 4),
                             bytes.subspan(p + header, size - header)});
        p += size;
    }
    return out;
}

namespace {

// The primary item's properties in association order. A damaged structure gives only the failure;
// an association past the property list gives the properties before it and "HEIF property
// index", so a reader that stops at an earlier property never meets it.
HeifBoxes primary_properties(std::span<const std::uint8_t> meta) {
    const auto failed = [](std::string text) { return HeifBoxes{{}, std::move(text)}; };
    if (meta.size() < 4) return failed("HEIF meta header");
    // Four bytes of version and flags come before the child boxes of meta.
    const HeifBoxes children = split_heif_boxes(meta.subspan(4));
    if (!children.failure.empty()) return failed(children.failure);
    const HeifBox* pitm = first_box(children.boxes, "pitm");
    if (!pitm) return failed("HEIF primary item missing");
    const base::ByteView pitm_view{pitm->payload, false};
    if (pitm->payload.empty()) return failed("HEIF primary item");
    const std::uint8_t pitm_version = pitm->payload[0];
    std::uint32_t primary;
    // Version 0 stores the item number in 16 bits, later versions in 32, both after the four
    // version and flag bytes.
    if (pitm_version == 0) {
        if (pitm->payload.size() < 6) return failed("HEIF primary item");
        primary = *pitm_view.u16(4);
    } else {
        if (pitm->payload.size() < 8) return failed("HEIF primary item");
        primary = *pitm_view.u32(4);
    }
    const HeifBox* iprp = first_box(children.boxes, "iprp");
    // No property container means no properties, so the result is an empty list without a failure,
    // unlike a missing pitm.
    if (!iprp) return {};
    const HeifBoxes iprp_children = split_heif_boxes(iprp->payload);
    if (!iprp_children.failure.empty()) return failed(iprp_children.failure);
    const HeifBox* ipco = first_box(iprp_children.boxes, "ipco");
    if (!ipco) return {};
    const HeifBoxes properties = split_heif_boxes(ipco->payload);
    if (!properties.failure.empty()) return failed(properties.failure);

    std::vector<std::uint32_t> associated;
    // All ipma boxes are read, as the primary item's associations may be spread over several;
    // their order in the file then sets the property order.
    for (const HeifBox& box : iprp_children.boxes) {
        if (box.type != "ipma") continue;
        std::string failure = read_ipma(box.payload, primary, associated);
        if (!failure.empty()) return failed(std::move(failure));
    }
    HeifBoxes out;
    for (std::uint32_t index : associated) {
        if (index >= properties.boxes.size()) {
            out.failure = "HEIF property index";
            break;
        }
        out.boxes.push_back(properties.boxes[index]);
    }
    return out;
}

}  // namespace

std::expected<std::vector<HeifBox>, std::string> heif_primary_properties(
    std::span<const std::uint8_t> meta) {
    // Stricter than parse_heif_meta: properties gathered before a bad index are thrown away and
    // just the failure is returned.
    HeifBoxes properties = primary_properties(meta);
    if (!properties.failure.empty()) return std::unexpected(std::move(properties.failure));
    return std::move(properties.boxes);
}

IccExtraction parse_heif_meta(std::span<const std::uint8_t> meta, HeifColorMode mode) {
    // The failure is not looked at until after the loop, so in FirstIcc mode a profile that
    // precedes a bad index is still returned.
    const HeifBoxes properties = primary_properties(meta);
    std::vector<std::uint8_t> collected;
    for (const HeifBox& property : properties.boxes) {
        if (property.type != "colr") continue;
        if (mode == HeifColorMode::CollectAll) {
            const auto n = static_cast<std::uint32_t>(property.payload.size());
            // The length goes first so that joined payloads keep their boundaries: an 11-byte
            // payload is preceded by 00 00 00 0B.
            for (int shift = 24; shift >= 0; shift -= 8)
                collected.push_back(static_cast<std::uint8_t>(n >> shift));
            collected.insert(collected.end(), property.payload.begin(), property.payload.end());
            continue;
        }
        const base::ByteView view{property.payload};
        // A colr of another kind falls through to the next property, so one placed ahead of the
        // ICC profile does not hide it.
        if (property.payload.size() >= 4 && (view.matches(0, "rICC") || view.matches(0, "prof"))) {
            if (property.payload.size() - 4 > kMaxIccProfileBytes)
                return IccExtraction::failed("ICC profile too large");
            return IccExtraction::of({property.payload.begin() + 4, property.payload.end()});
        }
    }
    // In CollectAll mode this discards what was collected, so a partial list is not passed off as
    // complete.
    if (!properties.failure.empty()) return IccExtraction::failed(properties.failure);
    if (mode == HeifColorMode::FirstIcc || collected.empty()) return IccExtraction::none();
    return IccExtraction::of(std::move(collected));
}

// Steps from box to box without building a list and stops at the first meta, so damage after it
// goes unnoticed. The returned span points into bytes.
std::expected<std::optional<std::span<const std::uint8_t>>, std::string> find_heif_meta(
    std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return std::nullopt;
    const base::ByteView view{bytes, false};
    std::uint64_t p = 0;
    for (;;) {
        const std::uint64_t left = bytes.size() - p;
        if (left < 8) return std::unexpected("HEIF box");
        std::uint64_t size = *view.u32(p);
        std::uint64_t header = 8;
        if (size == 1) {
            if (left < 16) return std::unexpected("HEIF extended box");
            size = *view.u64(p + 8);
            header = 16;
        } else if (size == 0) {
            size = left;
        }
        if (size < header || size > left) return std::unexpected("HEIF box extent");
        if (view.matches(p + 4, "meta")) {
            if (size - header > kMaxHeifMetaBytes)
                return std::unexpected("HEIF metadata too large");
            return bytes.subspan(p + header, size - header);
        }
        p += size;
        // Ending exactly on the last byte is the normal way to have no meta box. Thanks to this
        // return, left is above zero on each pass.
        if (p >= bytes.size()) return std::nullopt;
    }
}

IccExtraction extract_heif_icc(std::span<const std::uint8_t> bytes) {
    const auto meta = find_heif_meta(bytes);
    // The result has two layers: the outer one holds a failure of the walk, the inner one tells
    // whether a meta box exists.
    if (!meta) return IccExtraction::failed(meta.error());
    if (!*meta) return IccExtraction::none();
    return parse_heif_meta(**meta, HeifColorMode::FirstIcc);
}

bool heif_primary_is_transformed(std::span<const std::uint8_t> bytes) {
    const auto meta = find_heif_meta(bytes);
    if (!meta || !*meta) return false;
    const auto properties = heif_primary_properties(**meta);
    if (!properties) return false;
    for (const HeifBox& property : *properties) {
        if (property.type == "irot" || property.type == "imir") return true;
    }
    return false;
}

std::optional<std::uint16_t> heif_primary_rotation(std::span<const std::uint8_t> bytes) {
    // Orientation of a rotation by 0, 1, 2 or 3 quarter turns anticlockwise.
    constexpr std::uint16_t kQuarterTurns[4] = {1, 8, 3, 6};
    const auto meta = find_heif_meta(bytes);
    if (!meta || !*meta) return std::nullopt;
    const auto properties = heif_primary_properties(**meta);
    if (!properties) return std::nullopt;
    std::uint16_t orientation = 1;
    for (const HeifBox& property : *properties) {
        if (property.type == "imir" || property.type == "clap") return std::nullopt;
        if (property.type == "irot") {
            // A second rotation is refused once an earlier one has turned the image, because the
            // table covers one rotation and not a sum. After a rotation by 0 turns, another is
            // still accepted.
            if (property.payload.empty() || orientation != 1) return std::nullopt;
            // The low two bits hold the number of quarter turns: a payload byte of 3 gives
            // orientation 6.
            orientation = kQuarterTurns[property.payload[0] & 3];
        }
    }
    return orientation;
}

IccExtraction read_heif_color_properties(FileReader& reader) {
    const auto length = reader.seek_end();
    if (!length) return IccExtraction::failed("HEIF length");
    // Finding the length moved the reader to the end, so the walk has to return to the start.
    if (!reader.seek(0)) return IccExtraction::failed("HEIF seek");
    for (;;) {
        const auto position = reader.position();
        if (!position) return IccExtraction::failed("HEIF seek");
        if (*position >= *length) return IccExtraction::none();
        // Measured from the start of the box, before its header is read, because size includes the
        // header.
        const std::uint64_t left = *length - *position;
        std::uint8_t head[16];
        if (!reader.read_exact({head, 8})) return IccExtraction::failed("HEIF box");
        // The view has to look at head itself: an extended size read into bytes 8..15 further down
        // is fetched through it.
        const base::ByteView view{head, false};
        std::uint64_t size = *view.u32(0);
        std::uint64_t header = 8;
        if (size == 1) {
            if (!reader.read_exact({head + 8, 8}))
                return IccExtraction::failed("HEIF extended box");
            size = *view.u64(8);
            header = 16;
        } else if (size == 0) {
            size = left;
        }
        if (size < header || size > left) return IccExtraction::failed("HEIF box extent");
        if (view.matches(4, "meta")) {
            // Checked before the allocation, because size comes from the file and is otherwise
            // bounded just by the file's length.
            if (size - header > kMaxHeifMetaBytes)
                return IccExtraction::failed("HEIF metadata too large");
            std::vector<std::uint8_t> meta(size - header);
            // The reader stands right after the 8 or 16 header bytes, at the payload, so no seek
            // is needed.
            if (!reader.read_exact(meta)) return IccExtraction::failed("HEIF metadata");
            return parse_heif_meta(meta, HeifColorMode::CollectAll);
        }
        // Counted from the box's start, so it holds for both header lengths; size <= left keeps
        // the target within the file.
        if (!reader.seek(*position + size)) return IccExtraction::failed("HEIF seek");
    }
}

}  // namespace tervix::io
