// The metadata inspector's rows of an ICC profile header and of an XMP packet. The XMP reader is
// a small scanner of its own (no XML parser, no namespace resolution), bounded in start tags and
// open elements.
#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "base/text.h"
#include "io/metadata/metadata.h"

namespace tervix::io {
namespace {

constexpr std::string_view kIccGroup = "ICC Profile";
constexpr std::string_view kXmpGroup = "XMP";
// The 128-byte header plus the 4-byte tag count, so this is also the offset of the first tag table
// entry.
constexpr std::size_t kIccHeaderBytes = 132;
constexpr std::size_t kIccTagTableOffset = 128;
constexpr std::size_t kIccTagEntry = 12;

struct Signature {
    std::string_view signature;
    std::string_view text;
};

constexpr Signature kProfileClasses[] = {
    {"scnr", "Input Device Profile"},
    {"mntr", "Display Device Profile"},
    {"prtr", "Output Device Profile"},
    {"link", "Device Link Profile"},
    {"spac", "Color Space Conversion Profile"},
    {"abst", "Abstract Profile"},
    {"nmcl", "Named Color Profile"},
};

// Indexed by the header's rendering intent number, so the order of the texts is fixed: 0 is
// Perceptual, 3 is ICC-Absolute Colorimetric.
constexpr std::string_view kRenderingIntents[] = {"Perceptual", "Media-Relative Colorimetric",
                                                  "Saturation", "ICC-Absolute Colorimetric"};

// Header fields shown only when their signature text is not empty, by offset.
struct SignatureRow {
    std::size_t offset;
    std::string_view name;
};
constexpr SignatureRow kPlatformRows[] = {
    {40, "Primary Platform"}, {48, "Device Manufacturer"}, {52, "Device Model"}};

struct TagRow {
    std::string_view signature;
    std::string_view name;
};
constexpr TagRow kIccTextTags[] = {{"desc", "Profile Description"}, {"cprt", "Profile Copyright"}};

// The text of a 'text', 'desc' or 'mluc' tag whose data is `tag` (its whole size), or none.
std::optional<std::string> icc_tag_text(std::span<const std::uint8_t> tag) {
    const base::ByteView be{tag, false};
    const std::uint64_t size = tag.size();
    if (be.matches(0, "text")) {
        // Bytes 0 to 3 hold the type and 4 to 7 are reserved, so the text starts at 8.
        if (size < 8) return std::nullopt;
        return base::utf8_lossy(byte_text(tag.subspan(8)));
    }
    if (be.matches(0, "desc")) {
        if (size < 12) return std::nullopt;
        // The size test above makes this read valid. The count is widened to 64 bits, so count +
        // 12 cannot wrap: a count of 20 needs a tag of at least 32 bytes.
        const std::uint64_t count = *be.u32(8);
        if (size < count + 12) return std::nullopt;
        return base::utf8_lossy(byte_text(tag.subspan(12, count)));
    }
    if (be.matches(0, "mluc")) {
        // The first record's length and offset sit at 20 and 24, hence the 28 bytes. Just this
        // record is read, whatever its language; further translations are passed over.
        if (size < 28) return std::nullopt;
        const std::uint64_t length = *be.u32(20);
        const std::uint64_t offset = *be.u32(24);
        if (size < length + offset) return std::nullopt;
        // The offset counts from the start of the tag. Clearing the lowest bit of the length keeps
        // whole UTF-16 units: 11 bytes are read as 10.
        const auto units = collect_be_u16(tag.subspan(offset, length & ~std::uint64_t{1}));
        return base::utf16_lossy(units);
    }
    return std::nullopt;
}

bool is_ascii_space(char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

void skip_ascii_space(std::string_view s, std::size_t& i) {
    while (i < s.size() && is_ascii_space(s[i])) ++i;
}

// Stage 1: the attributes of one rdf:Description start tag (from "<" to before ">").
void description_attribute_rows(std::string_view tag, std::vector<MetadataRow>& rows) {
    std::size_t i = 0;
    while (i < tag.size() && !is_ascii_space(tag[i])) ++i;
    while (i < tag.size()) {
        skip_ascii_space(tag, i);
        const std::size_t name_start = i;
        while (i < tag.size() && !is_ascii_space(tag[i]) && tag[i] != '/' && tag[i] != '=') ++i;
        const std::string_view name = tag.substr(name_start, i - name_start);
        skip_ascii_space(tag, i);
        if (i >= tag.size()) break;
        if (name.empty() || tag[i] != '=') {
            // Stepping over one character keeps the loop moving: at the '/' of a self-closing tag
            // the name is empty, and without the step the same place would be scanned forever.
            ++i;
            continue;
        }
        if (i + 1 == tag.size()) break;
        ++i;
        skip_ascii_space(tag, i);
        if (i >= tag.size()) break;
        const char quote = tag[i];
        if (quote != '"' && quote != '\'') continue;  // this character starts the next name
        ++i;
        // With no closing quote, find gives npos and the value runs to the end of the tag; i then
        // lies past the end and the loop stops.
        const std::size_t end = std::min(tag.find(quote, i), tag.size());
        const std::string_view value = tag.substr(i, end - i);
        i = end + 1;
        // Namespace declarations, the rdf:about attribute and empty values describe no property,
        // so they give no row.
        if (name.starts_with("xmlns") || name == "rdf:about" || value.empty()) continue;
        rows.push_back(metadata_row_with_value(kXmpGroup, xmp_property_label(name),
                                               unescape_xml_entities(value)));
    }
}

// An open element on the walk's stack. The name is a view into the packet, which must outlive it.
// li_count also counts list items without usable text, so it can exceed items.size();
// close_element relies on that difference.
struct XmpElement {
    std::string_view name;
    std::vector<std::string> items{};
    std::size_t content_start = 0;
    std::size_t li_count = 0;
    bool has_child = false;
};

// The first token of a start tag's text, split at Unicode white space.
std::string_view first_token(std::string_view text) {
    text = base::trim_white_space(text);
    for (std::size_t i = 0; i < text.size();) {
        const auto cp = base::decode_utf8_at(text, i);
        if (cp && base::is_white_space(cp->value)) return text.substr(0, i);
        // An ill-formed byte counts as one non-space character, so the scan goes on past it.
        i += cp ? cp->length : 1;
    }
    return text;
}

// A closed element's effect on its parent and the rows it gives.
void close_element(XmpElement closed, XmpElement* parent, std::string_view text,
                   std::vector<MetadataRow>& rows) {
    // An item is counted on its parent even when it is empty or holds child elements, but its text
    // is kept in simple cases alone. For dc:subject holding an rdf:Bag with items a and b, the Bag
    // collects both, hands them to dc:subject when it closes, and dc:subject gives the row
    // "Subject" with "a, b".
    if (closed.name == "rdf:li") {
        if (!parent) return;
        ++parent->li_count;
        if (closed.has_child) return;
        const std::string_view item = base::trim_white_space(text);
        if (!item.empty()) parent->items.push_back(unescape_xml_entities(item));
        return;
    }
    if (parent) parent->has_child = true;
    // Wrappers such as rdf:Bag or rdf:Alt give no row. They pass items and count up to the
    // property around them, so the property's end tag must come after theirs.
    if (closed.name.starts_with("rdf:") || closed.name.starts_with("x:")) {
        if (!parent) return;
        for (std::string& item : closed.items) parent->items.push_back(std::move(item));
        parent->li_count += closed.li_count;
        return;
    }
    if (closed.name.find(':') == std::string_view::npos) return;
    const std::string label = xmp_property_label(closed.name);
    if (closed.li_count == 0) {
        // A property with children but no list items is a structure: its children gave their own
        // rows when they closed.
        if (closed.has_child) return;
        const std::string_view value = base::trim_white_space(text);
        if (!value.empty())
            rows.push_back(metadata_row_with_value(kXmpGroup, label, unescape_xml_entities(value)));
        return;
    }
    std::string value;
    // Items existed but none had plain text, for instance three nested structures, which show as
    // "(3 items)".
    if (closed.items.empty()) {
        value = fmt::format("({} items)", closed.li_count);
    } else {
        for (const std::string& item : closed.items) {
            if (!value.empty()) value += ", ";
            value += item;
        }
    }
    rows.push_back(metadata_row_with_value(kXmpGroup, label, std::move(value)));
}

// Stage 2: the element walk.
void element_rows(std::string_view packet, std::vector<MetadataRow>& rows) {
    std::vector<XmpElement> stack;
    std::size_t start_tags = 0;
    for (std::size_t pos = 0;;) {
        const auto lt = packet.find('<', pos);
        if (lt == std::string_view::npos) return;
        const auto gt = packet.find('>', lt);
        if (gt == std::string_view::npos) return;
        const std::string_view tag = packet.substr(lt + 1, gt - lt - 1);
        pos = gt + 1;
        if (tag.starts_with('!') || tag.starts_with('?')) continue;
        if (tag.starts_with('/')) {
            const std::string_view name = base::trim_white_space(tag.substr(1));
            // Searches from the innermost element outwards. An end tag that matches nothing open
            // is ignored.
            const auto open = std::find_if(stack.rbegin(), stack.rend(),
                                           [&](const XmpElement& e) { return e.name == name; });
            if (open == stack.rend()) continue;
            // Turns the reverse position into an index: with 4 open elements and a match one step
            // in from the top, 4 - 1 - 1 = 2.
            const std::size_t index = stack.size() - 1 - (open - stack.rbegin());
            XmpElement closed = std::move(stack[index]);
            // Drops the closed element and those left open inside it, which then give no rows. The
            // element has to be moved out first, since this destroys its slot.
            stack.resize(index);
            const std::string_view text =
                packet.substr(closed.content_start, lt - closed.content_start);
            close_element(std::move(closed), stack.empty() ? nullptr : &stack.back(), text, rows);
            continue;
        }
        const std::string_view name = first_token(tag);
        if (name.empty()) continue;
        if (tag.ends_with('/')) {
            // A self-closing element never reaches the stack, so its effect on the parent is
            // applied here. It has no text and gives no row, but a self-closing rdf:li still
            // counts as an item.
            if (!stack.empty()) {
                stack.back().has_child = true;
                if (name == "rdf:li") ++stack.back().li_count;
            }
            continue;
        }
        // Reaching either limit ends the walk. Rows already made stay; elements still open give
        // none.
        if (++start_tags > kXmpMaxStartTags || stack.size() >= kXmpMaxDepth) return;
        stack.push_back(XmpElement{.name = name, .content_start = pos});
    }
}

}  // namespace

std::string icc_signature_text(std::span<const std::uint8_t> profile, std::size_t offset) {
    // Testing the offset first keeps the subtraction from wrapping. Too few bytes give an empty
    // text, the same result as a blank signature.
    if (offset > profile.size() || profile.size() - offset < 4) return {};
    const std::string text = base::utf8_lossy(byte_text(profile.subspan(offset, 4)));
    // Signatures are padded to four characters, so "RGB " becomes "RGB". The trimmed view points
    // into the local text and is copied before that goes away.
    return std::string(base::trim_white_space(trim_nul_characters(text)));
}

std::optional<std::string> clean_icc_text(std::string_view text) {
    const std::string_view clean = base::trim_white_space(trim_nul_characters(text));
    if (clean.empty()) return std::nullopt;
    return std::string(clean);
}

std::vector<char16_t> collect_be_u16(std::span<const std::uint8_t> bytes) {
    std::vector<char16_t> units;
    units.reserve(bytes.size() / 2);
    // A last odd byte is left out. The bytes 00 41 give the unit 0x0041, the letter A.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
        units.push_back(static_cast<char16_t>(bytes[i] << 8 | bytes[i + 1]));
    return units;
}

std::vector<MetadataRow> read_icc_header_rows(std::span<const std::uint8_t> profile) {
    std::vector<MetadataRow> rows;
    const base::ByteView be{profile, false};
    const std::uint64_t n = profile.size();
    // This length test covers each fixed offset read below, up to the tag count at 128 to 131,
    // which is why those reads are dereferenced without a check.
    if (n < kIccHeaderBytes || !be.matches(36, "acsp")) return rows;
    const auto add = [&](std::string_view name, std::string value) {
        rows.push_back(metadata_row_with_value(kIccGroup, name, std::move(value)));
    };
    if (auto cmm = icc_signature_text(profile, 4); !cmm.empty())
        add("Profile CMM Type", std::move(cmm));
    // Byte 8 is the major version and byte 9 holds two digits in its halves: 04 30 gives "4.3.0".
    add("Profile Version", fmt::format("{}.{}.{}", profile[8], profile[9] >> 4, profile[9] & 0x0F));
    for (const Signature& c : kProfileClasses)
        if (be.matches(12, c.signature)) add("Profile Class", std::string(c.text));
    add("Color Space Data", icc_signature_text(profile, 16));
    add("Profile Connection Space", icc_signature_text(profile, 20));
    std::array<std::uint16_t, 6> date{};
    for (std::size_t i = 0; i < date.size(); ++i) date[i] = *be.u16(24 + 2 * i);
    // A zero year marks an unset date, which gives no row.
    if (date[0] != 0)
        add("Profile Date Time", fmt::format("{:04}:{:02}:{:02} {:02}:{:02}:{:02}", date[0],
                                             date[1], date[2], date[3], date[4], date[5]));
    for (const SignatureRow& r : kPlatformRows)
        if (auto text = icc_signature_text(profile, r.offset); !text.empty())
            add(r.name, std::move(text));
    const std::uint32_t intent = *be.u32(64);
    add("Rendering Intent",
        std::string(intent < std::size(kRenderingIntents) ? kRenderingIntents[intent] : "Unknown"));

    const std::uint32_t count = std::min(*be.u32(kIccTagTableOffset), kIccMaxTags);
    for (std::uint32_t i = 0; i < count; ++i) {
        // Entry 2 lies at 132 + 12 * 2 = 156. It holds a signature, then offset and size at 4 and
        // 8. A table cut short ends the loop, while an entry pointing outside the profile is
        // skipped and the next one tried.
        const std::uint64_t entry = kIccHeaderBytes + kIccTagEntry * std::uint64_t{i};
        if (entry + kIccTagEntry > n) break;
        const std::uint64_t offset = *be.u32(entry + 4);
        const std::uint64_t size = *be.u32(entry + 8);
        if (offset + size > n || size < 4) continue;
        const auto row =
            std::find_if(std::begin(kIccTextTags), std::end(kIccTextTags),
                         [&](const TagRow& t) { return be.matches(entry, t.signature); });
        if (row == std::end(kIccTextTags)) continue;
        const auto text = icc_tag_text(profile.subspan(offset, size));
        if (!text) continue;
        if (auto clean = clean_icc_text(*text)) add(row->name, std::move(*clean));
    }
    return rows;
}

// One pass from left to right, so text produced by a replacement is not read again: "&amp;lt;"
// becomes "&lt;", not "<". Other references, such as numeric ones, stay as written.
std::string unescape_xml_entities(std::string_view text) {
    struct Entity {
        std::string_view reference;
        char character;
    };
    constexpr Entity kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '&') {
            const auto e = std::find_if(
                std::begin(kEntities), std::end(kEntities),
                [&](const Entity& e) { return text.substr(i).starts_with(e.reference); });
            if (e != std::end(kEntities)) {
                out += e->character;
                i += e->reference.size();
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

std::string xmp_property_label(std::string_view name) {
    if (const auto colon = name.rfind(':'); colon != std::string_view::npos)
        name.remove_prefix(colon + 1);
    // The name as code points; an ill-formed byte stands for itself.
    struct Unit {
        char32_t cp;
        std::string_view bytes;
    };
    std::vector<Unit> units;
    for (std::size_t i = 0; i < name.size();) {
        const auto d = base::decode_utf8_at(name, i);
        const std::size_t len = d ? d->length : 1;
        // U+FFFD serves the case tests alone; the label gets the original bytes.
        units.push_back({d ? d->value : char32_t{0xFFFD}, name.substr(i, len)});
        i += len;
    }
    const auto is_upper = [](char32_t c) {
        return (c >= 'A' && c <= 'Z') || (c >= 0xC0 && base::is_upper_code_point(c));
    };
    const auto is_lower = [](char32_t c) {
        return (c >= 'a' && c <= 'z') || (c >= 0xAA && base::is_lower_code_point(c));
    };
    std::string label;
    label.reserve(name.size() + 8);
    for (std::size_t i = 0; i < units.size(); ++i) {
        const Unit& u = units[i];
        if (i == 0) {
            if (base::decode_utf8_at(name, 0))
                base::append_utf8(label, base::upper_code_point(u.cp));
            else
                label += u.bytes;
            continue;
        }
        // A space goes before a capital that follows a small letter or precedes one, which keeps
        // runs of capitals together: "ISOSpeedRatings" becomes "ISO Speed Ratings", "FNumber"
        // becomes "F Number".
        if (is_upper(u.cp) &&
            (is_lower(units[i - 1].cp) || (i + 1 < units.size() && is_lower(units[i + 1].cp))))
            label += ' ';
        label += u.bytes;
    }
    return label;
}

// Makes two passes, since a simple property may be an attribute of rdf:Description or an element
// of its own. Attribute rows come first, whatever the order in the packet, and a property written
// both ways gives two rows.
std::vector<MetadataRow> read_xmp_rows(std::string_view packet) {
    std::vector<MetadataRow> rows;
    constexpr std::string_view kDescription = "<rdf:Description";
    for (std::size_t pos = 0;;) {
        const auto start = packet.find(kDescription, pos);
        if (start == std::string_view::npos) break;
        const auto end = packet.find('>', start);
        if (end == std::string_view::npos) break;
        description_attribute_rows(packet.substr(start, end - start), rows);
        pos = end + 1;
    }
    element_rows(packet, rows);
    return rows;
}

}  // namespace tervix::io
