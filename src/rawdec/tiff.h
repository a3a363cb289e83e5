#pragma once
// The TIFF structure reader of every TIFF-based RAW format: the header check (TIFF 6.0 with
// classic 32-bit offsets; BigTIFF refused), image file directories parsed into entry lists, a walk
// of the directory tree with hard limits, and entry values read as text, unsigned integers or
// doubles. It never interprets tags and never fails as a whole: bad parts are skipped (walk) or
// read as none (entry readers); the caller words the refusal. Maker notes that are directories
// themselves are parsed with the same calls on a view whose start is moved.
//
// Every offset and length is compared with overflow-safe arithmetic before a read; no read leaves
// its view. Lists sized by the file are bounded (kMaxEntryValues) and checked against the
// thread's memory allowance; a list the allowance cannot hold throws engine::MemoryError, which
// the RAW front end turns back into its memory error. Stateless; views may be shared by threads.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/byte_view.h"

namespace tervix::rawdec {

// The bytes of a whole file or of a block inside it, with the byte order (true "II", false "MM").
// Offsets count from the view's first byte.
using TiffView = base::ByteView;

// ---------------------------------------------------------------------------------------------
// Limits and field types
// ---------------------------------------------------------------------------------------------

// The walk never descends to this depth (IFD0 and its chain are depth 0).
inline constexpr std::uint32_t kMaxIfdDepth = 5;
// The walk collects at most this many directories.
inline constexpr std::size_t kMaxCollectedIfds = 128;
// Directories start past the 8-byte header.
inline constexpr std::uint64_t kMinIfdOffset = 8;
// Entry value lists longer than this read as none (about 16 million values: far beyond any real
// tag, and it keeps a BYTE entry of a huge file from becoming gigabytes of doubles).
inline constexpr std::uint64_t kMaxEntryValues = 1ull << 24;

// Size in bytes of one value of field types 1 to 13 (BYTE, ASCII, SHORT, LONG, RATIONAL, SBYTE,
// UNDEFINED, SSHORT, SLONG, SRATIONAL, FLOAT, DOUBLE, IFD); 0 for type 0 and types above 13.
inline constexpr std::array<std::uint8_t, 14> kTiffTypeSizes = {0, 1, 1, 2, 4, 8, 1,
                                                                1, 2, 4, 8, 4, 8, 4};
std::uint32_t tiff_type_size(std::uint16_t field_type);
// Field type UNDEFINED: bytes.
inline constexpr std::uint16_t kTiffUndefined = 7;

// Tags the walk follows.
inline constexpr std::uint16_t kTagSubIfds = 330;
inline constexpr std::uint16_t kTagExifIfd = 34665;

// ---------------------------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------------------------

// One parsed 12-byte directory entry.
struct TiffEntry {
    // Where the values lie: the stored 32-bit offset when count x type size exceeds 4, else the
    // entry's own value field (entry start + 8). Readers never tell the two apart.
    std::uint64_t data_offset = 0;
    std::uint32_t count = 0;
    std::uint16_t tag = 0;
    std::uint16_t field_type = 0;  // as stored, unexamined when parsed

    // count x type size.
    std::uint64_t byte_size() const;
    // [data_offset, data_offset + byte_size()), or none when it overflows or leaves the view.
    std::optional<std::span<const std::uint8_t>> data(const TiffView& view) const;
    // BYTE and UNDEFINED widened, SHORT, LONG and IFD; none for any other type (whatever the
    // count), when the data leaves the view, or past kMaxEntryValues values.
    std::optional<std::vector<std::uint32_t>> values_u32(const TiffView& view) const;
    // The first of values_u32; none when that is none or empty (the list bound does not apply:
    // only the first value is read).
    std::optional<std::uint32_t> first_u32(const TiffView& view) const;
    // Value i as a double by its field type: unsigned and signed integers, RATIONAL and
    // SRATIONAL as a quotient in double (a zero denominator gives an infinity or NaN), FLOAT
    // widened, DOUBLE as stored. None for ASCII, type 0 and types above 13, i >= count, or bytes
    // outside the view.
    std::optional<double> value_f64_at(const TiffView& view, std::uint32_t i) const;
    // Every value by value_f64_at; a count of 0 gives an empty list for every type. None when any
    // value cannot be read or past kMaxEntryValues values.
    std::optional<std::vector<double>> values_f64(const TiffView& view) const;
    // The data's bytes up to the first zero byte, UTF-8 with invalid sequences replaced by
    // U+FFFD, leading and trailing white space removed. Any field type is read this way; none when
    // the data leaves the view.
    std::optional<std::string> ascii(const TiffView& view) const;

    // The first value of the first entry with the tag, as values_u32 reads it.
    static std::optional<std::uint32_t> find_u32(std::span<const TiffEntry> entries,
                                                 std::uint16_t tag, const TiffView& view);

    bool operator==(const TiffEntry&) const = default;
};

// One image file directory.
struct Ifd {
    std::vector<TiffEntry> entries;  // in file order
    std::uint64_t offset = 0;        // where the directory starts

    // The first entry with the tag (the first entry with a tag decides), or nullptr.
    const TiffEntry* find(std::uint16_t tag) const;

    bool operator==(const Ifd&) const = default;
};

// A directory with the next-directory offset stored after it (0 when those bytes are missing).
struct ParsedIfd {
    Ifd ifd;
    std::uint32_t next_offset = 0;
};

// ---------------------------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------------------------

struct TiffHeader {
    // The view of bytes that start with "II" or "MM" and 42 in that byte order; BigTIFF (43) and
    // anything else give none. The IFD0 offset is not read here.
    static std::optional<TiffView> parse(std::span<const std::uint8_t> bytes);
};

struct TiffReader {
    // The directory at offset: none when its entry count or any entry's tag, type, count or
    // indirect offset leaves the view. An inline value field cut by the end still parses.
    static std::optional<ParsedIfd> parse_ifd(const TiffView& view, std::uint64_t offset);
    // Depth-first walk from the IFD0 offset at byte 4: each directory, then its SubIFDs in listed
    // order (each with its own subtree and chain), then its Exif directory, then the next one of
    // its chain. Skips offsets below 8, depth 5 and deeper, offsets seen before and directories
    // that do not parse; stops at 128 directories. Never fails; the list may be empty.
    static std::vector<Ifd> collect_ifds(const TiffView& view);
    // The 32-bit value at a view position in the view's byte order.
    static std::optional<std::uint32_t> u32_at(const TiffView& view, std::uint64_t position);
};

// A copy of the data of the first entry with the tag; empty when there is none, the data is
// empty, or it leaves the view.
std::vector<std::uint8_t> copy_tag_bytes(const TiffView& view, const Ifd& ifd, std::uint16_t tag);

// OpcodeList1, 2 and 3 (tags 51008, 51009, 51022) of a directory, by copy_tag_bytes.
inline constexpr std::array<std::uint16_t, 3> kOpcodeListTags = {51008, 51009, 51022};
std::array<std::vector<std::uint8_t>, 3> read_opcode_lists(const Ifd& ifd, const TiffView& view);

// Per tag: the first value of its first entry (values_u32), or none when the tag is missing,
// unreadable or empty.
std::array<std::optional<std::uint32_t>, 3> read_tag_u32s(const std::array<std::uint16_t, 3>& tags,
                                                          std::span<const TiffEntry> entries,
                                                          const TiffView& view);

}  // namespace tervix::rawdec
