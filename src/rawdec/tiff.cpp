/*
 * Reads the structure of a TIFF held in memory. The header check settles the byte order and yields
 * a view; directories are then found by following links from the offset at byte 4. Parsing an
 * entry records only where its values lie, and the value methods decode them on request, so they
 * need the same view the entry was parsed from. Data that runs past the end gives none instead of
 * a partial result. Value lists, entry tables and copied tag bytes are checked against the list
 * budget before memory is taken for them.
 */
#include "rawdec/tiff.h"

#include <algorithm>
#include <bit>

#include "base/text.h"
#include "rawdec/list_budget.h"

namespace tervix::rawdec {
namespace {

constexpr std::uint64_t kHeaderBytes = 8;
constexpr std::uint64_t kEntryBytes = 12;

constexpr std::uint16_t kTypeByte = 1;
constexpr std::uint16_t kTypeAscii = 2;
constexpr std::uint16_t kTypeShort = 3;
constexpr std::uint16_t kTypeLong = 4;
constexpr std::uint16_t kTypeRational = 5;
constexpr std::uint16_t kTypeSbyte = 6;
constexpr std::uint16_t kTypeUndefined = 7;
constexpr std::uint16_t kTypeSshort = 8;
constexpr std::uint16_t kTypeSlong = 9;
constexpr std::uint16_t kTypeSrational = 10;
constexpr std::uint16_t kTypeFloat = 11;
constexpr std::uint16_t kTypeDouble = 12;
constexpr std::uint16_t kTypeIfd = 13;

// Types values_u32 reads.
bool is_unsigned_integer_type(std::uint16_t type) {
    return type == kTypeByte || type == kTypeUndefined || type == kTypeShort || type == kTypeLong ||
           type == kTypeIfd;
}

// Value i of an unsigned integer type whose data is known to lie inside the view.
std::uint32_t unsigned_value(const TiffView& view, std::uint64_t position, std::uint16_t type) {
    switch (type) {
        case kTypeShort:
            return *view.u16(position);
        case kTypeLong:
        case kTypeIfd:
            return *view.u32(position);
        // BYTE and UNDEFINED land here, but so would a type that is not an unsigned integer, so
        // callers filter the type first.
        default:
            return *view.u8(position);
    }
}

// A value list of count elements of element_bytes each, bounded and checked against the budget.
template <class T>
std::optional<std::vector<T>> sized_list(std::uint64_t count) {
    if (count > kMaxEntryValues) return std::nullopt;
    check_list_budget(count * sizeof(T), kTagValuesLabel);
    std::vector<T> out;
    out.reserve(count);
    return out;
}

// A pending SubIFDs or Exif entry of the walk: its values are read one at a time when popped, so
// a long list never becomes a long stack.
struct PendingList {
    // A copy, because the directory that held the entry is moved into the result while the list is
    // still pending.
    TiffEntry entry;
    std::uint32_t next = 0;  // index of the next value to hand out
};

// One stack element in either of two forms: when list is set, the offset is unused and the
// directory offsets come from the list's values.
struct WalkItem {
    std::uint64_t offset = 0;  // a single directory offset (when list is none)
    std::uint32_t depth = 0;
    std::optional<PendingList> list;
};

// The entry's values as a pending list, or none when values_u32 would not read it.
std::optional<PendingList> pending_children(const TiffView& view, const Ifd& ifd,
                                            std::uint16_t tag) {
    const TiffEntry* entry = ifd.find(tag);
    if (entry == nullptr || !is_unsigned_integer_type(entry->field_type)) return std::nullopt;
    // An empty list must not reach the stack: the walk reads a value before it compares the index
    // with the count, so a count of 0 would not end it.
    if (!entry->data(view) || entry->count == 0) return std::nullopt;
    return PendingList{*entry, 0};
}

}  // namespace

// An unknown type has size 0, which the numeric readers treat as unreadable, except that
// values_f64 answers a count of 0 first.
std::uint32_t tiff_type_size(std::uint16_t field_type) {
    return field_type < kTiffTypeSizes.size() ? kTiffTypeSizes[field_type] : 0;
}

std::uint64_t TiffEntry::byte_size() const {
    // The count is widened before the product: 1000000000 RATIONAL values take 8000000000 bytes,
    // which 32 bits cannot hold.
    return std::uint64_t{count} * tiff_type_size(field_type);
}

// The span borrows the view's bytes, and it covers the whole entry or there is none.
std::optional<std::span<const std::uint8_t>> TiffEntry::data(const TiffView& view) const {
    const std::uint64_t n = byte_size();
    if (!view.has(data_offset, n)) return std::nullopt;
    return view.data.subspan(data_offset, n);
}

std::optional<std::vector<std::uint32_t>> TiffEntry::values_u32(const TiffView& view) const {
    // The full range is checked before the list is reserved, so a count larger than the file can
    // back costs no memory. A count of 0 gives an empty list here, whereas first_u32 gives none.
    if (!is_unsigned_integer_type(field_type) || !data(view)) return std::nullopt;
    auto out = sized_list<std::uint32_t>(count);
    if (!out) return std::nullopt;
    const std::uint32_t size = tiff_type_size(field_type);
    for (std::uint32_t i = 0; i < count; ++i) {
        out->push_back(unsigned_value(view, data_offset + std::uint64_t{i} * size, field_type));
    }
    return out;
}

std::optional<std::uint32_t> TiffEntry::first_u32(const TiffView& view) const {
    if (!is_unsigned_integer_type(field_type) || !data(view) || count == 0) return std::nullopt;
    return unsigned_value(view, data_offset, field_type);
}

std::optional<double> TiffEntry::value_f64_at(const TiffView& view, std::uint32_t i) const {
    const std::uint32_t size = tiff_type_size(field_type);
    if (size == 0 || field_type == kTypeAscii || i >= count) return std::nullopt;
    const std::uint64_t p = data_offset + std::uint64_t{i} * size;
    // The first test catches a sum that wrapped, since p itself could then look like a valid
    // position.
    if (data_offset > UINT64_MAX - std::uint64_t{i} * size || !view.has(p, size)) {
        return std::nullopt;
    }
    switch (field_type) {
        case kTypeRational:
            // A zero denominator is not refused: 1/0 gives infinity and 0/0 gives NaN, so callers
            // have to test for both.
            return static_cast<double>(*view.u32(p)) / static_cast<double>(*view.u32(p + 4));
        case kTypeSbyte:
            return static_cast<std::int8_t>(*view.u8(p));
        case kTypeSshort:
            return static_cast<std::int16_t>(*view.u16(p));
        case kTypeSlong:
            return static_cast<std::int32_t>(*view.u32(p));
        case kTypeSrational:
            return static_cast<double>(static_cast<std::int32_t>(*view.u32(p))) /
                   static_cast<double>(static_cast<std::int32_t>(*view.u32(p + 4)));
        case kTypeFloat:
            return std::bit_cast<float>(*view.u32(p));
        case kTypeDouble:
            return std::bit_cast<double>(*view.u64(p));
        default:
            return unsigned_value(view, p, field_type);  // BYTE, UNDEFINED, SHORT, LONG, IFD
    }
}

std::optional<std::vector<double>> TiffEntry::values_f64(const TiffView& view) const {
    // This comes before the type test, so an entry without values gives an empty list even when
    // its type is ASCII or unknown.
    if (count == 0) return std::vector<double>{};
    if (tiff_type_size(field_type) == 0 || field_type == kTypeAscii || !data(view)) {
        return std::nullopt;
    }
    auto out = sized_list<double>(count);
    if (!out) return std::nullopt;
    // The checks above already exclude every case in which value_f64_at returns none, so the
    // result can be dereferenced.
    for (std::uint32_t i = 0; i < count; ++i) out->push_back(*value_f64_at(view, i));
    return out;
}

std::optional<std::string> TiffEntry::ascii(const TiffView& view) const {
    const auto bytes = data(view);
    if (!bytes) return std::nullopt;
    // The text ends at the first zero byte, so of several strings in one entry only the first is
    // returned; without a zero byte the whole field is used.
    const auto zero = std::find(bytes->begin(), bytes->end(), std::uint8_t{0});
    const std::string_view raw(reinterpret_cast<const char*>(bytes->data()),
                               static_cast<std::size_t>(zero - bytes->begin()));
    const std::string text = base::utf8_lossy(raw);
    return std::string(base::trim_white_space(text));
}

std::optional<std::uint32_t> TiffEntry::find_u32(std::span<const TiffEntry> entries,
                                                 std::uint16_t tag, const TiffView& view) {
    for (const TiffEntry& e : entries) {
        // The first entry with the tag decides: if it can't be read the result is none, even when
        // a later duplicate could be.
        if (e.tag == tag) return e.first_u32(view);
    }
    return std::nullopt;
}

// The pointer leads into the entries vector and is valid only while that vector is neither changed
// nor destroyed.
const TiffEntry* Ifd::find(std::uint16_t tag) const {
    for (const TiffEntry& e : entries) {
        if (e.tag == tag) return &e;
    }
    return nullptr;
}

std::optional<TiffView> TiffHeader::parse(std::span<const std::uint8_t> bytes) {
    const auto little = base::tiff_byte_order(bytes);
    if (!little) return std::nullopt;
    const TiffView view{bytes, *little};
    // Comparing with an optional also refuses input too short to hold the number, since an empty
    // result is unequal to 42.
    if (view.u16(2) != std::optional<std::uint16_t>{42}) return std::nullopt;
    return view;
}

std::optional<ParsedIfd> TiffReader::parse_ifd(const TiffView& view, std::uint64_t offset) {
    const auto count = view.u16(offset);
    if (!count) return std::nullopt;
    const std::uint64_t first = offset + 2;
    // Entries are contiguous, so the last one decides whether every tag, type and count lies
    // inside the view; only the last entry's offset field can be cut among the indirect ones.
    if (*count > 0) {
        // With 3 entries in a directory at offset 8, the first starts at 10 and the last at 34, so
        // the view must reach byte 42 to cover the last one's tag, type and count.
        const std::uint64_t last = first + kEntryBytes * (*count - 1);
        if (!view.has(last, 8)) return std::nullopt;
    }
    check_list_budget(std::uint64_t{*count} * sizeof(TiffEntry), kTagValuesLabel);
    ParsedIfd out;
    out.ifd.offset = offset;
    out.ifd.entries.reserve(*count);
    for (std::uint32_t k = 0; k < *count; ++k) {
        const std::uint64_t e = first + kEntryBytes * k;
        TiffEntry entry;
        entry.tag = *view.u16(e);
        entry.field_type = *view.u16(e + 2);
        entry.count = *view.u32(e + 4);
        // Values of up to 4 bytes sit in the offset field itself, so two SHORTs are stored inline
        // and three, at 6 bytes, elsewhere. Either way data_offset points at the values, and
        // readers need not tell the cases apart. Whether the target lies in the view is tested
        // only when the values are read.
        if (entry.byte_size() > 4) {
            const auto stored = view.u32(e + 8);
            if (!stored) return std::nullopt;
            entry.data_offset = *stored;
        } else {
            entry.data_offset = e + 8;
        }
        out.ifd.entries.push_back(entry);
    }
    // A file cut before the link to the next directory is read as 0, TIFF's mark for the last one.
    out.next_offset = view.u32(first + kEntryBytes * *count).value_or(0);
    return out;
}

// Walks depth first with an explicit stack. For a first directory with SubIFDs A and B, an Exif
// directory E and a next directory N, the result is the first, A, B, E, N; whatever hangs from A
// comes before B.
std::vector<Ifd> TiffReader::collect_ifds(const TiffView& view) {
    std::vector<Ifd> result;
    // Only directories that parsed are remembered: a directory that failed to parse would fail
    // again and add nothing, so skipping it or parsing it again gives the same walk.
    std::vector<std::uint64_t> visited;
    std::vector<WalkItem> stack;
    // The offset occupies bytes 4 to 7, so the size test makes the dereference valid.
    if (view.size() > 7) stack.push_back({*view.u32(4), 0, std::nullopt});
    while (!stack.empty() && result.size() < kMaxCollectedIfds) {
        std::uint64_t offset = 0;
        std::uint32_t depth = stack.back().depth;
        if (auto& list = stack.back().list) {
            const std::uint32_t size = tiff_type_size(list->entry.field_type);
            offset =
                unsigned_value(view, list->entry.data_offset + std::uint64_t{list->next} * size,
                               list->entry.field_type);
            // The value has been read by now; popping destroys the list, which must not be used
            // afterwards.
            if (++list->next == list->entry.count) stack.pop_back();
        } else {
            offset = stack.back().offset;
            stack.pop_back();
        }
        if (depth >= kMaxIfdDepth || offset < kMinIfdOffset) continue;
        // Stops links that form a loop and keeps a directory reached by two paths from being
        // listed twice.
        if (std::find(visited.begin(), visited.end(), offset) != visited.end()) continue;
        auto parsed = parse_ifd(view, offset);
        if (!parsed) continue;
        visited.push_back(offset);
        // The next directory keeps the depth while children get one more, so a long chain is
        // bounded by the number of directories collected, not by depth.
        stack.push_back({parsed->next_offset, depth, std::nullopt});
        // Pushed in reverse of the visiting order: the Exif list under the SubIFDs list.
        for (const std::uint16_t tag : {kTagExifIfd, kTagSubIfds}) {
            if (auto children = pending_children(view, parsed->ifd, tag)) {
                stack.push_back({0, depth + 1, std::move(children)});
            }
        }
        result.push_back(std::move(parsed->ifd));
    }
    return result;
}

std::optional<std::uint32_t> TiffReader::u32_at(const TiffView& view, std::uint64_t position) {
    return view.u32(position);
}

std::vector<std::uint8_t> copy_tag_bytes(const TiffView& view, const Ifd& ifd, std::uint16_t tag) {
    const TiffEntry* entry = ifd.find(tag);
    if (entry == nullptr) return {};
    const auto bytes = entry->data(view);
    if (!bytes) return {};
    // The type is ignored and the bytes stay in file order. A missing tag, data outside the view
    // and an entry without bytes all give an empty vector, which callers can't tell apart.
    check_list_budget(bytes->size(), kTagValuesLabel);
    return {bytes->begin(), bytes->end()};
}

std::array<std::vector<std::uint8_t>, 3> read_opcode_lists(const Ifd& ifd, const TiffView& view) {
    return {copy_tag_bytes(view, ifd, kOpcodeListTags[0]),
            copy_tag_bytes(view, ifd, kOpcodeListTags[1]),
            copy_tag_bytes(view, ifd, kOpcodeListTags[2])};
}

std::array<std::optional<std::uint32_t>, 3> read_tag_u32s(const std::array<std::uint16_t, 3>& tags,
                                                          std::span<const TiffEntry> entries,
                                                          const TiffView& view) {
    // Each result keeps its tag's position, with none for a tag that is absent or unreadable.
    return {TiffEntry::find_u32(entries, tags[0], view),
            TiffEntry::find_u32(entries, tags[1], view),
            TiffEntry::find_u32(entries, tags[2], view)};
}

}  // namespace tervix::rawdec
