/*
 * Pulls embedded ICC profiles out of TIFF and JPEG data and locates the iCCP chunk in PNG data.
 * The TIFF and JPEG walks are templates over a small adapter, so memory and file input share one
 * parser. TIFF needs random access and reads through a source that is given a position; JPEG is
 * read front to back through a cursor that keeps its own. PNG has two separate loops, which stop
 * at a chunk header and leave the compressed profile unread. Damage is reported as a fixed text in
 * the result.
 */
#include "io/color/icc_extract.h"

#include <array>
#include <cstring>
#include <map>
#include <optional>

#include "base/byte_view.h"

namespace tervix::io {

namespace {

constexpr std::uint16_t kTiffIccTag = 34675;

// Seek and Short are kept apart so that the walk can label a failed seek differently from data
// that ends early. The memory source does not return Seek.
enum class ReadStatus { Ok, Seek, Short };

// Random-access sources for the TIFF walk: bytes in memory, or a seekable file.
struct MemorySource {
    std::span<const std::uint8_t> bytes;
    std::optional<std::uint64_t> length() const { return bytes.size(); }
    ReadStatus read(std::uint64_t pos, std::size_t n, std::uint8_t* out) const {
        if (!base::ByteView{bytes}.has(pos, n)) return ReadStatus::Short;
        // An empty span may hold a null pointer, which memcpy must not be given even for zero
        // bytes.
        if (n) std::memcpy(out, bytes.data() + pos, n);
        return ReadStatus::Ok;
    }
};

struct FileSource {
    FileReader& reader;
    // This moves the file position, which does not matter because read seeks before it reads.
    std::optional<std::uint64_t> length() const { return reader.seek_end(); }
    ReadStatus read(std::uint64_t pos, std::size_t n, std::uint8_t* out) const {
        if (!reader.seek(pos)) return ReadStatus::Seek;
        return reader.read_exact({out, n}) ? ReadStatus::Ok : ReadStatus::Short;
    }
};

// Goes from the header to the directory count to the entries, reading each piece into a fixed
// buffer, so that just the profile itself is allocated. The byte order found in the first two
// bytes applies to all later fields.
template <typename Source>
IccExtraction tiff_icc_walk(const Source& source) {
    const auto length = source.length();
    if (!length) return IccExtraction::failed("TIFF length");
    std::array<std::uint8_t, 16> head{};
    auto status = source.read(0, 8, head.data());
    if (status == ReadStatus::Seek) return IccExtraction::failed("TIFF seek");
    if (status != ReadStatus::Ok) return IccExtraction::failed("TIFF header");
    const auto little = base::tiff_byte_order({head.data(), 2});
    if (!little) return IccExtraction::failed("TIFF byte order");
    base::ByteView header{{head.data(), head.size()}, *little};
    const std::uint16_t version = *header.u16(2);
    bool big = false;
    std::uint64_t ifd = 0;
    if (version == 42) {
        ifd = *header.u32(4);
    } else if (version == 43) {
        // BigTIFF states its offset width, which must be 8, followed by a zero field. Other values
        // are refused because the code below reads 64-bit offsets.
        if (*header.u16(4) != 8 || *header.u16(6) != 0)
            return IccExtraction::failed("BigTIFF header");
        // These bytes belong to the header in BigTIFF alone, so a classic file is not required to
        // have them.
        status = source.read(8, 8, head.data() + 8);
        if (status == ReadStatus::Seek) return IccExtraction::failed("TIFF seek");
        if (status != ReadStatus::Ok) return IccExtraction::failed("BigTIFF offset");
        ifd = *header.u64(8);
        big = true;
    } else {
        return IccExtraction::failed("TIFF version");
    }
    // A directory offset of 0 means that there is no directory, which counts as no profile and not
    // as damage.
    if (ifd == 0) return IccExtraction::none();
    if (ifd >= *length) return IccExtraction::failed("TIFF directory offset");

    const std::size_t count_bytes = big ? 8 : 2;
    const std::uint64_t entry_bytes = big ? 20 : 12;
    const std::uint64_t inline_bytes = big ? 8 : 4;
    std::array<std::uint8_t, 20> buf{};
    status = source.read(ifd, count_bytes, buf.data());
    if (status == ReadStatus::Seek) return IccExtraction::failed("TIFF seek");
    if (status != ReadStatus::Ok) return IccExtraction::failed("TIFF directory count");
    base::ByteView count_view{{buf.data(), count_bytes}, *little};
    const std::uint64_t count = big ? *count_view.u64(0) : *count_view.u16(0);
    // The cap also keeps count * entry_bytes at or below 65536 * 20, so the product in the extent
    // check cannot wrap.
    if (count > kMaxTiffDirectoryEntries) return IccExtraction::failed("TIFF directory extent");
    const std::uint64_t table_start = ifd + count_bytes;
    // The first test keeps the subtraction in the second from wrapping. With a classic directory
    // at 8 and 3 entries, the table starts at 10 and takes 36 bytes, so the data must be at least
    // 46 bytes long.
    if (table_start > *length || count * entry_bytes > *length - table_start) {
        return IccExtraction::failed("TIFF directory extent");
    }

    // The scan goes on after a match, so that a second ICC field is reported as a duplicate and
    // not silently ignored.
    std::optional<std::vector<std::uint8_t>> found;
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::uint64_t pos = table_start + i * entry_bytes;
        status = source.read(pos, entry_bytes, buf.data());
        if (status == ReadStatus::Seek) return IccExtraction::failed("TIFF seek");
        if (status != ReadStatus::Ok) return IccExtraction::failed("TIFF field");
        base::ByteView entry{{buf.data(), entry_bytes}, *little};
        if (*entry.u16(0) != kTiffIccTag) continue;
        if (found) return IccExtraction::failed("duplicate TIFF ICC profile");
        const std::uint16_t type = *entry.u16(2);
        // Both accepted types, BYTE and UNDEFINED, have one-byte elements, so the element count n
        // is also the size in bytes.
        if (type != 1 && type != 7) return IccExtraction::failed("invalid TIFF ICC type");
        const std::uint64_t n = big ? *entry.u64(4) : *entry.u32(4);
        if (n > kMaxIccProfileBytes) return IccExtraction::failed("ICC profile too large");
        std::vector<std::uint8_t> profile(n);
        const std::uint64_t value_field = big ? 12 : 8;
        // A value that fits is stored in the entry itself, where other entries hold an offset.
        // Classic entries have room for 4 bytes at byte 8, BigTIFF entries for 8 bytes at byte 12.
        if (n <= inline_bytes) {
            if (n) std::memcpy(profile.data(), buf.data() + value_field, n);
        } else {
            const std::uint64_t offset = big ? *entry.u64(value_field) : *entry.u32(value_field);
            // A BigTIFF offset can be any 64-bit number, so a plain sum could wrap to a small
            // value and pass the length test.
            const auto end = base::checked_add(offset, n);
            if (!end || *end > *length) return IccExtraction::failed("TIFF ICC extent");
            status = source.read(offset, n, profile.data());
            if (status == ReadStatus::Seek) return IccExtraction::failed("TIFF seek");
            if (status != ReadStatus::Ok) return IccExtraction::failed("TIFF ICC bytes");
        }
        found = std::move(profile);
    }
    if (found) return IccExtraction::of(std::move(*found));
    return IccExtraction::none();
}

// Sequential cursors for the JPEG walk.
struct MemoryCursor {
    std::span<const std::uint8_t> bytes;
    std::uint64_t pos = 0;
    bool read(std::uint8_t* out, std::size_t n) {
        if (!base::ByteView{bytes}.has(pos, n)) return false;
        if (n) std::memcpy(out, bytes.data() + pos, n);
        pos += n;
        return true;
    }
    // Moving past the end is not an error here; it shows up when the next read finds no bytes.
    bool skip(std::uint64_t n) {
        const auto next = base::checked_add(pos, n);
        if (!next) return false;
        pos = *next;
        return true;
    }
};

struct FileCursor {
    FileReader& reader;
    bool read(std::uint8_t* out, std::size_t n) { return reader.read_exact({out, n}); }
    // The walk skips at most 65533 bytes at a time, so the cast to a signed type keeps the value.
    bool skip(std::uint64_t n) { return reader.seek_relative(static_cast<std::int64_t>(n)); }
};

// Steps from segment to segment, gathers the ICC chunks by number and joins them when the scan
// data or the end marker is reached. The cursor must stand at the start of the JPEG data.
template <typename Cursor>
IccExtraction jpeg_icc_walk(Cursor& cursor) {
    std::uint8_t two[2];
    if (!cursor.read(two, 2)) return IccExtraction::failed("JPEG header");
    std::map<std::uint8_t, std::vector<std::uint8_t>> chunks;
    std::uint8_t total = 0;
    std::uint64_t sum = 0;
    std::vector<std::uint8_t> payload;
    for (;;) {
        if (!cursor.read(two, 2) || two[0] != 0xFF) return IccExtraction::failed("JPEG marker");
        std::uint8_t code = two[1];
        // Extra 0xFF bytes may pad the space before a marker code; the first other byte is the
        // code.
        while (code == 0xFF) {
            if (!cursor.read(&code, 1)) return IccExtraction::failed("JPEG padding");
        }
        if (code == 0xD9 || code == 0xDA) break;
        // These markers stand alone without a length field; reading one would swallow the marker
        // that follows.
        if (code == 0x01 || (code >= 0xD0 && code <= 0xD7)) continue;
        if (!cursor.read(two, 2)) return IccExtraction::failed("JPEG length");
        const std::uint32_t length = (std::uint32_t{two[0]} << 8) | two[1];
        // The length counts its own two bytes, so a smaller value is impossible and would make
        // length - 2 wrap.
        if (length < 2) return IccExtraction::failed("JPEG length");
        if (code != 0xE2) {
            if (!cursor.skip(length - 2)) return IccExtraction::failed("JPEG segment");
            continue;
        }
        if (length == 2) continue;
        payload.resize(length - 2);
        if (!cursor.read(payload.data(), payload.size())) return IccExtraction::failed("JPEG APP2");
        // APP2 is shared with other kinds of data, so a segment without the signature is passed
        // over, not refused.
        if (payload.size() < 12 || std::memcmp(payload.data(), "ICC_PROFILE\0", 12) != 0) continue;
        if (payload.size() < 14) return IccExtraction::failed("malformed JPEG ICC chunks");
        const std::uint8_t sequence = payload[12];
        const std::uint8_t count = payload[13];
        // Chunk numbers run from 1 to count, and the chunks must agree on the count. A count of 0
        // fails as well, since sequence is at least 1 by then.
        if (sequence == 0 || sequence > count || (!chunks.empty() && count != total) ||
            chunks.contains(sequence)) {
            return IccExtraction::failed("malformed JPEG ICC chunks");
        }
        sum += payload.size() - 14;
        // Tested before the chunk is stored, so the kept chunks stay within the limit together.
        if (sum > kMaxIccProfileBytes) return IccExtraction::failed("ICC profile too large");
        total = count;
        chunks.emplace(sequence, std::vector<std::uint8_t>(payload.begin() + 14, payload.end()));
    }
    if (chunks.empty()) return IccExtraction::none();
    // The numbers are unique and lie in 1..total, so equal sizes prove that none is missing. With
    // a total of 3 and chunks 1 and 3 present, 2 != 3 fails.
    if (chunks.size() != total) return IccExtraction::failed("missing JPEG ICC chunks");
    std::vector<std::uint8_t> profile;
    profile.reserve(sum);
    // The map iterates by rising sequence number, so the chunks may appear in any order in the
    // file.
    for (const auto& [sequence, share] : chunks)
        profile.insert(profile.end(), share.begin(), share.end());
    return IccExtraction::of(std::move(profile));
}

bool is_chunk(const std::uint8_t* type, const char* name) {
    return std::memcmp(type, name, 4) == 0;
}

}  // namespace

IccExtraction extract_tiff_icc(std::span<const std::uint8_t> bytes) {
    return tiff_icc_walk(MemorySource{bytes});
}

IccExtraction extract_tiff_icc_file(FileReader& reader) {
    return tiff_icc_walk(FileSource{reader});
}

IccExtraction read_jpeg_icc(std::span<const std::uint8_t> bytes) {
    MemoryCursor cursor{bytes};
    return jpeg_icc_walk(cursor);
}

IccExtraction read_jpeg_icc_file(FileReader& reader) {
    // The JPEG walk starts wherever the reader stands, whereas the TIFF walk passes explicit
    // positions and needs no such seek.
    if (!reader.seek(0)) return IccExtraction::failed("JPEG header");
    FileCursor cursor{reader};
    return jpeg_icc_walk(cursor);
}

PngIccProbe probe_png_icc(std::span<const std::uint8_t> bytes) {
    const base::ByteView view{bytes, false};
    // Steps over the 8 signature bytes without checking them. Shorter input starts at its own end
    // and fails the first test in the loop.
    std::uint64_t p = std::min<std::uint64_t>(bytes.size(), 8);
    for (;;) {
        if (!view.has(p, 8)) return {PngIccProbe::Kind::Failed, "PNG chunk", bytes.size()};
        const std::uint32_t n = *view.u32(p);
        const std::uint8_t* type = bytes.data() + p + 4;
        // Found is returned before the chunk's extent is checked, so it says nothing about whether
        // all the data is present.
        if (is_chunk(type, "iCCP")) return {PngIccProbe::Kind::Found, {}, p + 8};
        if (is_chunk(type, "IEND") || is_chunk(type, "IDAT"))
            return {PngIccProbe::Kind::NotFound, {}, p + 8};
        // Length, type and checksum take 12 bytes besides the data. The sum is 64-bit, so a large
        // n does not wrap it in 32 bits. An IHDR at 8 with n = 13 leads to 33.
        const std::uint64_t q = p + n + 12;
        if (q > bytes.size()) return {PngIccProbe::Kind::Failed, "PNG chunk extent", p + 8};
        p = q;
    }
}

PngIccProbe probe_png_file_icc(FileReader& reader) {
    const auto length = reader.seek_end();
    if (!length) return {PngIccProbe::Kind::Failed, "PNG length", 0};
    if (!reader.seek(8)) return {PngIccProbe::Kind::Failed, "PNG signature", 0};
    std::uint8_t header[8];
    for (;;) {
        if (!reader.read_exact(header)) return {PngIccProbe::Kind::Failed, "PNG chunk", 0};
        // On Found the reader is left at the first byte of the chunk's data, while the position
        // field stays 0.
        if (is_chunk(header + 4, "iCCP")) return {PngIccProbe::Kind::Found, {}, 0};
        if (is_chunk(header + 4, "IEND") || is_chunk(header + 4, "IDAT"))
            return {PngIccProbe::Kind::NotFound, {}, 0};
        const auto position = reader.position();
        if (!position) return {PngIccProbe::Kind::Failed, "PNG seek", 0};
        const std::uint32_t n = *base::ByteView{header, false}.u32(0);
        // The reader is already past the 8 header bytes, so the data and a 4-byte checksum remain:
        // 16 + 13 + 4 = 33, the same place as in memory.
        const std::uint64_t next = *position + n + 4;
        if (next > *length) return {PngIccProbe::Kind::Failed, "PNG chunk extent", 0};
        if (!reader.seek(next)) return {PngIccProbe::Kind::Failed, "PNG seek", 0};
    }
}

}  // namespace tervix::io
