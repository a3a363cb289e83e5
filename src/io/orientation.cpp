/*
 * Walks TIFF directories and JPEG segments in place to find an orientation, and locates the
 * largest JPEG held inside a file. The raw path joins the two: when the file's own directories
 * give no orientation, the embedded JPEG is found and its EXIF block is read by the same TIFF
 * code. ByteView reads yield an optional, which is dereferenced untested only where an earlier
 * size check covers it. Nothing is copied, so a returned span is valid only as long as the
 * caller's bytes.
 */
#include "io/orientation.h"

#include <algorithm>
#include <vector>

#include "base/byte_view.h"
#include "io/codecs/codec_jpeg.h"

namespace tervix::io {

namespace {

// A byte range taken from the file's own claims; it may lie outside the file until valid_candidate
// has accepted it.
struct Candidate {
    std::uint64_t offset;
    std::uint64_t length;
};

bool valid_candidate(std::span<const std::uint8_t> bytes, const Candidate& c) {
    if (c.length <= 4) return false;
    // The sum is checked for overflow before it is compared with the size. In a file of 1000
    // bytes, offset 900 with length 100 passes and length 101 does not.
    const auto end = base::checked_add(c.offset, c.length);
    if (!end || *end > bytes.size()) return false;
    return has_bytes_at(bytes, c.offset, kJpegStartOfImage);
}

// Longest valid candidate; a later one wins on equal lengths.
std::optional<Candidate> choose(std::span<const std::uint8_t> bytes,
                                const std::vector<Candidate>& candidates) {
    std::optional<Candidate> best;
    for (const Candidate& c : candidates) {
        if (!valid_candidate(bytes, c)) continue;
        if (!best || c.length >= best->length) best = c;
    }
    return best;
}

std::optional<Candidate> scan_for_jpeg(std::span<const std::uint8_t> bytes) {
    std::vector<Candidate> candidates;
    const std::uint64_t n = bytes.size();
    // The last EOI whose FF lies at or after a position; computed once from the end, because the
    // search for every SOI starts from the end of the bytes and meets the same last EOI.
    std::optional<std::uint64_t> last_eoi;
    // The first q tested is n - 2, so q + 1 is the last byte; with fewer than two bytes the loop
    // does not run.
    for (std::uint64_t q = n >= 2 ? n - 2 + 1 : 0; q-- > 0;) {
        if (bytes[q] == 0xFF && bytes[q + 1] == 0xD9) {
            last_eoi = q;
            break;
        }
    }
    std::uint64_t p = 0;
    while (p + 3 < n) {
        if (!(bytes[p] == 0xFF && bytes[p + 1] == 0xD8 && bytes[p + 2] == 0xFF)) {
            ++p;
            continue;
        }
        // The end marker must lie beyond the three bytes just matched. The length includes both of
        // its bytes: a start at 100 and an end marker at 5000 give 4902.
        if (last_eoi && *last_eoi >= p + 3) {
            const std::uint64_t length = *last_eoi + 2 - p;
            if (length >= kEmbeddedJpegMinScanBytes) candidates.push_back({p, length});
        }
        // Steps over the start marker only, not the whole span, so a JPEG nested inside another is
        // also considered.
        p += 2;
    }
    // All spans end at the same EOI, so the earliest SOI is the longest.
    std::optional<Candidate> best;
    for (const Candidate& c : candidates) {
        if (!valid_candidate(bytes, c)) continue;
        if (!best || c.length > best->length) best = c;
    }
    return best;
}

std::optional<Candidate> tiff_jpeg_candidates(std::span<const std::uint8_t> bytes) {
    const auto little = base::tiff_byte_order(bytes);
    if (!little || bytes.size() < 8) return std::nullopt;
    const base::ByteView view{bytes, *little};
    // Any other number here gives none, and find_embedded_jpeg then falls back to the byte scan.
    if (*view.u16(2) != 42) return std::nullopt;
    std::vector<std::uint64_t> stack{*view.u32(4)};
    std::vector<std::uint64_t> visited;
    std::vector<Candidate> candidates;
    while (!stack.empty()) {
        const std::uint64_t o = stack.back();
        stack.pop_back();
        // Directories can point back to one another; skipping visited offsets ends such loops, and
        // the limit below bounds the work on large trees.
        if (std::find(visited.begin(), visited.end(), o) != visited.end()) continue;
        if (visited.size() + 1 > kEmbeddedJpegMaxDirectories) continue;
        visited.push_back(o);
        const auto count = view.u16(o);
        if (!count) continue;
        std::optional<std::uint32_t> compression, photometric, strip_offset, strip_count,
            jpeg_offset, jpeg_length;
        for (std::uint32_t i = 0; i < *count; ++i) {
            // A directory is a 2-byte count followed by 12-byte entries: with o = 8, entry 2
            // starts at 34.
            const std::uint64_t e = o + 2 + 12 * std::uint64_t{i};
            if (!view.has(e, 12)) continue;
            const std::uint16_t tag = *view.u16(e);
            const std::uint16_t type = *view.u16(e + 2);
            const std::uint32_t n = *view.u32(e + 4);
            const std::uint32_t value = *view.u32(e + 8);
            // A SHORT fills only the first two bytes of the 4-byte value field. Read as 32 bits in
            // a big-endian file, 7 would come out as 458752.
            const auto short_or_long = [&]() -> std::optional<std::uint32_t> {
                if (n != 1) return std::nullopt;
                if (type == 3) return *view.u16(e + 8);
                if (type == 4) return value;
                return std::nullopt;
            };
            switch (tag) {
                case 259:
                    if (auto v = short_or_long()) compression = v;
                    break;
                case 262:
                    if (auto v = short_or_long()) photometric = v;
                    break;
                case 273:
                    // With more than one strip the field holds the position of an array, not of
                    // image data, so only single strips are taken.
                    if (n == 1) strip_offset = value;
                    break;
                case 279:
                    if (n == 1) strip_count = value;
                    break;
                case 330:
                    if (type != 4) break;
                    if (n == 1) {
                        stack.push_back(value);
                    } else {
                        // With several sub-directories, value is the position of an array of
                        // 32-bit offsets: for value 200, the offset for k = 3 is read at 212.
                        const std::uint32_t take =
                            std::min<std::uint32_t>(n, kEmbeddedJpegMaxSubIfds);
                        for (std::uint32_t k = 0; k < take; ++k) {
                            if (const auto sub = view.u32(std::uint64_t{value} + 4 * k))
                                stack.push_back(*sub);
                        }
                    }
                    break;
                case 513:
                    jpeg_offset = value;
                    break;
                case 514:
                    jpeg_length = value;
                    break;
                default:
                    break;
            }
        }
        if (jpeg_offset && jpeg_length) candidates.push_back({*jpeg_offset, *jpeg_length});
        // CFA and linear raw images may be JPEG-compressed too, but hold sensor data rather than a
        // picture. A missing photometric tag passes this test, since an empty optional differs
        // from any number; a missing compression tag fails it.
        if (photometric != 32803u && photometric != 34892u &&
            (compression == 6u || compression == 7u) && strip_offset && strip_count) {
            candidates.push_back({*strip_offset, *strip_count});
        }
        const std::uint64_t next_pos = o + 2 + 12 * std::uint64_t{*count};
        if (const auto next = view.u32(next_pos); next && *next != 0 && *next < bytes.size()) {
            stack.push_back(*next);
        }
    }
    return choose(bytes, candidates);
}

}  // namespace

// Follows only the chain of next-directory offsets, not sub-directories, and does not test the
// number at byte 2 as tiff_jpeg_candidates does.
std::optional<std::uint16_t> tiff_orientation(std::span<const std::uint8_t> bytes) {
    const auto little = base::tiff_byte_order(bytes);
    if (bytes.size() < 8 || !little) return std::nullopt;
    const base::ByteView view{bytes, *little};
    std::uint64_t o = *view.u32(4);
    if (o == 0) return std::nullopt;
    // The fixed count also ends a chain that loops back on itself.
    for (std::size_t d = 0; d < kOrientationChainDirectories; ++d) {
        const auto count = view.u16(o);
        if (!count) return std::nullopt;
        for (std::uint32_t i = 0; i < *count; ++i) {
            const std::uint64_t e = o + 2 + 12 * std::uint64_t{i};
            const auto tag = view.u16(e);
            if (!tag || *tag != 274) continue;
            const auto value = view.u16(e + 8);
            // An out-of-range value ends the search with none; later directories are not tried.
            if (!value || *value < 1 || *value > 8) return std::nullopt;
            return *value;
        }
        const auto next = view.u32(o + 2 + 12 * std::uint64_t{*count});
        if (!next || *next == 0) return std::nullopt;
        o = *next;
    }
    return std::nullopt;
}

std::optional<std::uint16_t> jpeg_exif_orientation(std::span<const std::uint8_t> bytes) {
    // JPEG segment lengths are big-endian. The EXIF block states its own byte order, which
    // tiff_orientation reads.
    const base::ByteView view{bytes, false};
    if (bytes.size() < 6 || !has_jpeg_start_of_image(bytes)) return std::nullopt;
    std::uint64_t p = 2;
    while (p + 4 <= bytes.size()) {
        if (bytes[p] != 0xFF) return std::nullopt;
        const std::uint8_t code = bytes[p + 1];
        // These markers carry no length field, so only their two bytes are skipped.
        if (code >= 0xD0 && code <= 0xD9) {
            p += 2;
            continue;
        }
        const std::uint64_t length = *view.u16(p + 2);
        if (code == 0xE1 && view.matches(p + 4, "Exif") && view.has(p + 8, 2) &&
            bytes[p + 8] == 0 && bytes[p + 9] == 0 && p + 10 < bytes.size()) {
            // The length counts its own two bytes. With p = 2 and length 100, end is 104 and the
            // TIFF data is the 92 bytes from 12. Its offsets count from that point, hence the
            // subspan.
            const std::uint64_t end = p + 2 + length;
            if (end > bytes.size() || end < p + 10) return std::nullopt;
            return tiff_orientation(bytes.subspan(p + 10, end - (p + 10)));
        }
        if (code == 0xDA) return std::nullopt;
        // Advances at least two bytes even when the length is 0, so the loop ends.
        p += 2 + length;
    }
    return std::nullopt;
}

std::uint16_t image_orientation(std::span<const std::uint8_t> bytes) {
    if (const auto o = jpeg_exif_orientation(bytes)) return *o;
    if (const auto o = tiff_orientation(bytes)) return *o;
    return 1;
}

std::uint16_t raw_orientation(std::span<const std::uint8_t> bytes) {
    // The file's own tag wins over the one in its embedded JPEG.
    if (const auto o = tiff_orientation(bytes)) return *o;
    if (const auto jpeg = find_embedded_jpeg(bytes)) {
        if (const auto o = jpeg_exif_orientation(*jpeg)) return *o;
    }
    return 1;
}

std::optional<std::span<const std::uint8_t>> find_embedded_jpeg(
    std::span<const std::uint8_t> bytes) {
    std::optional<Candidate> found = tiff_jpeg_candidates(bytes);
    if (!found) found = scan_for_jpeg(bytes);
    if (!found) return std::nullopt;
    // Both finders return only ranges that valid_candidate accepted, so the subspan lies within
    // the input.
    return bytes.subspan(found->offset, found->length);
}

}  // namespace tervix::io
