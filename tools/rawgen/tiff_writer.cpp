// The TIFF writer: directories laid out one after another, each followed by its out-of-line
// values, then its pieces, then its SubIFDs.
#include <algorithm>
#include <bit>
#include <cmath>
#include <stdexcept>

#include "rawgen/rawgen.h"

namespace tervix::rawgen {

namespace {

// Builds a TIFF in memory as one growing buffer, Out, whose positions are the file offsets.
// write_tiff puts the header down and calls write_dir for each directory of the chain, storing its
// offset in the link left by the one before. write_dir reserves zeroed slots for offsets it can't
// know yet, appends what they point at, then fills them in, calling itself for SubIFDs and linked
// directories. The TiffDir setters and number converters prepare raw 64-bit values, which put cuts
// to the field's width and byte order.
std::uint32_t type_size(std::uint16_t type) {
    switch (type) {
        case kShort:
            return 2;
        case kLong:
        case kSLong:
        case kFloat:
            return 4;
        case kRational:
        case kSRational:
        case kDouble:
            return 8;
        default:
            return 1;
    }
}

class Out {
public:
    explicit Out(bool little) : little_(little) {}
    Bytes bytes;

    // Writes the low n bytes of v, n at most 8, growing the buffer with zeros when the range runs
    // past its end. The same call therefore appends new data and patches earlier slots. For v = 42
    // and n = 2, big-endian shifts by 8, then 0, and gives 00 2A.
    void put(std::uint64_t at, std::uint64_t v, std::uint32_t n) {
        if (bytes.size() < at + n) bytes.resize(at + n, 0);
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::uint32_t shift = little_ ? 8 * i : 8 * (n - 1 - i);
            bytes[at + i] = static_cast<std::uint8_t>(v >> shift);
        }
    }
    void align() {
        if (bytes.size() % 2) bytes.push_back(0);
    }

private:
    bool little_;
};

// Number of values a field writes (rationals count pairs).
std::uint64_t field_count(const TiffField& f) {
    return (f.type == kRational || f.type == kSRational) ? f.values.size() / 2 : f.values.size();
}

void put_values(Out& out, std::uint64_t at, const TiffField& f) {
    // A rational is two 4-byte numbers, while type_size gives 8 for the pair: six values make a
    // count of 3 and 24 bytes either way.
    const std::uint32_t size =
        (f.type == kRational || f.type == kSRational) ? 4 : type_size(f.type);
    for (std::size_t i = 0; i < f.values.size(); ++i) out.put(at + i * size, f.values[i], size);
}

// Writes dir at the end of out; returns its offset. next: offset to chain (patched later).
std::uint64_t write_dir(Out& out, const TiffDir& dir, std::uint64_t& next_field_at,
                        std::vector<PlacedPiece>* placed) {
    std::vector<TiffField> fields = dir.fields;
    const bool has_pieces = !dir.pieces.empty();
    const std::uint16_t offsets_tag = dir.tiled ? 324 : 273;
    const std::uint16_t counts_tag = dir.tiled ? 325 : 279;
    auto drop = [&](std::uint16_t tag) {
        std::erase_if(fields, [tag](const TiffField& f) { return f.tag == tag; });
    };
    if (has_pieces) {
        drop(offsets_tag);
        drop(counts_tag);
        // Zeros hold the room, one per piece, because the table needs its full size before a piece
        // can be placed.
        TiffField offsets{offsets_tag, kLong, std::vector<std::uint64_t>(dir.pieces.size(), 0)};
        TiffField counts{counts_tag, kLong, {}};
        for (const Bytes& p : dir.pieces) counts.values.push_back(p.size());
        fields.push_back(offsets);
        fields.push_back(counts);
    }
    if (!dir.sub_dirs.empty()) {
        drop(330);
        fields.push_back({330, kLong, std::vector<std::uint64_t>(dir.sub_dirs.size(), 0)});
    }
    for (const TaggedDir& linked : dir.tagged_dirs) {
        drop(linked.tag);
        fields.push_back({linked.tag, kLong, {0}});
    }
    // TIFF wants entries in ascending tag order. value_at and field_index use positions in the
    // sorted list, so nothing may be added or moved after this.
    std::stable_sort(fields.begin(), fields.end(),
                     [](const TiffField& a, const TiffField& b) { return a.tag < b.tag; });
    out.align();
    const std::uint64_t at = out.bytes.size();
    const std::uint64_t n = fields.size();
    out.put(at, n, 2);
    next_field_at = at + 2 + 12 * n;
    // Zero ends the chain unless write_tiff links another directory here. This write also
    // stretches the buffer over the whole entry table, so out-of-line values land behind it: three
    // entries at offset 8 put this field at 46 and the first such values at 50.
    out.put(next_field_at, 0, 4);
    std::vector<std::uint64_t> value_at(n, 0);
    for (std::uint64_t i = 0; i < n; ++i) {
        const TiffField& f = fields[i];
        const std::uint64_t e = at + 2 + 12 * i;
        const std::uint64_t bytes = type_size(f.type) * field_count(f);
        out.put(e, f.tag, 2);
        out.put(e + 2, f.type, 2);
        out.put(e + 4, field_count(f), 4);
        // Up to four bytes sit in the entry itself: two SHORTs fit, three need 6 bytes and go out
        // of line.
        if (bytes <= 4) {
            value_at[i] = e + 8;
        } else {
            out.align();
            value_at[i] = out.bytes.size();
            out.put(e + 8, value_at[i], 4);
            out.bytes.resize(out.bytes.size() + bytes, 0);
        }
        put_values(out, value_at[i], f);
    }
    auto field_index = [&](std::uint16_t tag) {
        for (std::uint64_t i = 0; i < n; ++i)
            if (fields[i].tag == tag) return i;
        throw std::logic_error("field missing");
    };
    if (has_pieces) {
        const std::uint64_t oi = field_index(offsets_tag);
        for (std::size_t p = 0; p < dir.pieces.size(); ++p) {
            out.align();
            const std::uint64_t piece_at = out.bytes.size();
            out.bytes.insert(out.bytes.end(), dir.pieces[p].begin(), dir.pieces[p].end());
            // The recorded offset is final, since later writes only append or patch. A directory's
            // own pieces are listed before those of its SubIFDs.
            if (placed != nullptr) placed->push_back({piece_at, dir.pieces[p].size()});
            out.put(value_at[oi] + 4 * p, piece_at, 4);
        }
    }
    if (!dir.sub_dirs.empty()) {
        const std::uint64_t si = field_index(330);
        for (std::size_t s = 0; s < dir.sub_dirs.size(); ++s) {
            // A SubIFD's next field stays zero; the parent reaches it through the offset array
            // instead.
            std::uint64_t ignored = 0;
            const std::uint64_t sub_at = write_dir(out, dir.sub_dirs[s], ignored, placed);
            out.put(value_at[si] + 4 * s, sub_at, 4);
        }
    }
    for (const TaggedDir& linked : dir.tagged_dirs) {
        std::uint64_t ignored = 0;
        const std::uint64_t linked_at = write_dir(out, linked.dir.front(), ignored, placed);
        out.put(value_at[field_index(linked.tag)], linked_at, 4);
    }
    return at;
}

}  // namespace

void TiffDir::set(std::uint16_t tag, std::uint16_t type, std::vector<std::uint64_t> values) {
    std::erase_if(fields, [tag](const TiffField& f) { return f.tag == tag; });
    fields.push_back({tag, type, std::move(values)});
}

void TiffDir::set_ascii(std::uint16_t tag, const std::string& text) {
    std::vector<std::uint64_t> v(text.begin(), text.end());
    v.push_back(0);
    set(tag, kAscii, std::move(v));
}

void TiffDir::set_bytes(std::uint16_t tag, std::uint16_t type, std::span<const std::uint8_t> b) {
    set(tag, type, std::vector<std::uint64_t>(b.begin(), b.end()));
}

void TiffDir::link(std::uint16_t tag, TiffDir dir) {
    std::erase_if(tagged_dirs, [tag](const TaggedDir& t) { return t.tag == tag; });
    TaggedDir linked{tag, {}};
    // write_dir reads this one element through front(), so the vector must not be empty.
    linked.dir.push_back(std::move(dir));
    tagged_dirs.push_back(std::move(linked));
}

std::vector<std::uint64_t> srationals(std::span<const double> values, std::int32_t denominator) {
    std::vector<std::uint64_t> out;
    for (const double v : values) {
        // The rounded product must fit 32 signed bits. The cast through uint32_t below keeps a
        // negative one to 32 bits: -0.5 over 100 becomes -50, stored as 0xFFFFFFCE.
        const auto numerator = static_cast<std::int32_t>(std::lround(v * denominator));
        out.push_back(static_cast<std::uint32_t>(numerator));
        out.push_back(static_cast<std::uint32_t>(denominator));
    }
    return out;
}

std::vector<std::uint64_t> rationals(std::span<const double> values, std::uint32_t denominator) {
    std::vector<std::uint64_t> out;
    for (const double v : values) {
        out.push_back(static_cast<std::uint32_t>(std::llround(v * denominator)));
        out.push_back(denominator);
    }
    return out;
}

std::vector<std::uint64_t> doubles(std::span<const double> values) {
    std::vector<std::uint64_t> out;
    for (const double v : values) out.push_back(std::bit_cast<std::uint64_t>(v));
    return out;
}

std::vector<std::uint64_t> floats(std::span<const double> values) {
    std::vector<std::uint64_t> out;
    for (const double v : values)
        out.push_back(std::bit_cast<std::uint32_t>(static_cast<float>(v)));
    return out;
}

Bytes write_tiff(std::span<const TiffDir> chain, bool little_endian,
                 std::vector<PlacedPiece>* placed, std::uint64_t first_ifd_at) {
    Out out(little_endian);
    out.put(0, little_endian ? 0x4949 : 0x4D4D, 2);
    out.put(2, 42, 2);
    // Stands only when the chain is empty; otherwise the loop overwrites it with where the first
    // directory landed, 10 for a request of 9.
    out.put(4, first_ifd_at, 4);
    out.bytes.resize(std::max<std::uint64_t>(first_ifd_at, 8), 0);
    std::uint64_t link = 4;
    for (const TiffDir& dir : chain) {
        std::uint64_t next_field = 0;
        const std::uint64_t at = write_dir(out, dir, next_field, placed);
        out.put(link, at, 4);
        link = next_field;
    }
    return std::move(out.bytes);
}

// Offsets inside the directory count from the start of the returned buffer, which keeps its
// leading zero bytes. An odd start moves the directory one byte on.
Bytes write_dir_at(const TiffDir& dir, bool little_endian, std::uint64_t start) {
    Out out(little_endian);
    out.bytes.resize(start, 0);
    std::uint64_t next_field = 0;
    write_dir(out, dir, next_field, nullptr);
    return std::move(out.bytes);
}

}  // namespace tervix::rawgen
