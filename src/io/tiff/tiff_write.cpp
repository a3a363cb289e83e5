/*
 * Builds classic little-endian TIFF files in memory, from directory entries and one strip of
 * pixels. Callers collect entries from the builders, and the two main writers compute the whole
 * layout from entry counts and value lengths before a byte is written, because the directory must
 * already hold the strip's offset. `write_ifd_block` then serialises each directory and gathers
 * long values in a shared area, and `assemble` joins header, directories, area and strip. The
 * computed sizes and the serialised bytes must agree exactly, so a change to padding or entry
 * layout has to be made on both sides.
 */
#include "io/tiff/tiff_write.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "io/encode/output_memory.h"

namespace tervix::io {
namespace {

void put16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

// Low byte first whatever the host's byte order: 0x01020304 is appended as 04 03 02 01.
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int s = 0; s < 32; s += 8) out.push_back(static_cast<std::uint8_t>(v >> s));
}

// Predicts how far `write_ifd_block` will grow the area, so it must use the same 4-byte limit and
// the same rounding to even lengths. Values of 4, 5 and 8 bytes give 0 + 6 + 8 = 14.
std::uint64_t padded_long_bytes(const std::vector<IfdEntry>& entries) {
    std::uint64_t total = 0;
    for (const auto& e : entries)
        if (e.value.size() > 4) total += e.value.size() + (e.value.size() & 1);
    return total;
}

// Overwrites the first StripOffsets entry. The new value is a 4-byte LONG, as is the placeholder
// from `base_tiff_entries`, so it stays inline and the layout computed beforehand still holds.
// Without such an entry nothing changes.
void set_strip_offset(std::vector<IfdEntry>& entries, std::uint32_t offset) {
    for (auto& e : entries) {
        if (e.tag == 273) {
            e = long_entry(273, offset);
            return;
        }
    }
}

// TIFF wants entries in ascending tag order; entries with equal tags keep the order in which they
// were added.
void sort_by_tag(std::vector<IfdEntry>& entries) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const IfdEntry& a, const IfdEntry& b) { return a.tag < b.tag; });
}

// pixel offset + pixel count, refused as "working buffers" when it leaves the signed 64-bit range.
std::uint64_t checked_total(std::uint64_t offset, std::uint64_t pixels) {
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // Compares by subtraction, since adding first could wrap around and slip past the limit.
    if (offset > kMax || pixels > kMax - offset) throw_memory_too_large("working buffers");
    return offset + pixels;
}

// Header "II", 42, offset 8; the directories and their long values from offset 8; the strip,
// written in place, from `pixel_offset` (right after the long values) to the end. A strip without
// a writer ends the bytes at `pixel_offset`.
std::vector<std::uint8_t> assemble(const TiffStrip& strip, std::uint64_t pixel_offset,
                                   std::string_view label, const std::vector<std::uint8_t>& dirs,
                                   const std::vector<std::uint8_t>& area) {
    const std::uint64_t total = checked_total(pixel_offset, strip.write ? strip.bytes : 0);
    // Reserved before the buffer is allocated, so that a refusal comes first.
    ScopedReservation scope = reserve_or_throw(total, label);
    std::vector<std::uint8_t> out(static_cast<std::size_t>(total));
    constexpr std::uint8_t kHeader[8] = {'I', 'I', 42, 0, 8, 0, 0, 0};
    std::uint8_t* at = std::copy(std::begin(kHeader), std::end(kHeader), out.data());
    at = std::copy(dirs.begin(), dirs.end(), at);
    // `dirs` and `area` together must fill the bytes from 8 up to `pixel_offset`; nothing here
    // checks that.
    std::copy(area.begin(), area.end(), at);
    // Calling an empty std::function would throw, so a strip without a writer is skipped.
    if (strip.bytes != 0 && strip.write)
        strip.write(std::span(out).subspan(static_cast<std::size_t>(pixel_offset)));
    return out;
}

}  // namespace

IfdEntry ascii_entry(std::uint16_t tag, std::string_view text) {
    IfdEntry e{std::vector<std::uint8_t>(text.begin(), text.end()),
               static_cast<std::uint32_t>(text.size() + 1), tag, kTiffAscii};
    e.value.push_back(0);
    return e;
}

IfdEntry byte_entry(std::uint16_t tag, std::span<const std::uint8_t> bytes) {
    return {std::vector<std::uint8_t>(bytes.begin(), bytes.end()),
            static_cast<std::uint32_t>(bytes.size()), tag, kTiffByte};
}

IfdEntry undefined_entry(std::uint16_t tag, std::span<const std::uint8_t> bytes) {
    return {std::vector<std::uint8_t>(bytes.begin(), bytes.end()),
            static_cast<std::uint32_t>(bytes.size()), tag, kTiffUndefined};
}

IfdEntry short_entry(std::uint16_t tag, std::span<const std::uint16_t> values) {
    // The count is in values, not bytes: three SHORTs have count 3 and 6 bytes of value.
    IfdEntry e{{}, static_cast<std::uint32_t>(values.size()), tag, kTiffShort};
    for (auto v : values) put16(e.value, v);
    return e;
}

IfdEntry short_entry(std::uint16_t tag, std::uint16_t value) {
    return short_entry(tag, std::span(&value, 1));
}

IfdEntry long_entry(std::uint16_t tag, std::uint32_t value) {
    IfdEntry e{{}, 1, tag, kTiffLong};
    put32(e.value, value);
    return e;
}

IfdEntry rational_entry(std::uint16_t tag,
                        std::span<const std::pair<std::uint32_t, std::uint32_t>> pairs) {
    // The count is in pairs of 8 bytes, so even a single rational is stored outside the entry.
    IfdEntry e{{}, static_cast<std::uint32_t>(pairs.size()), tag, kTiffRational};
    for (auto [n, d] : pairs) {
        put32(e.value, n);
        put32(e.value, d);
    }
    return e;
}

IfdEntry srational_entry(std::uint16_t tag,
                         std::span<const std::pair<std::int32_t, std::int32_t>> pairs) {
    IfdEntry e{{}, static_cast<std::uint32_t>(pairs.size()), tag, kTiffSRational};
    for (auto [n, d] : pairs) {
        // The conversion keeps the two's complement bits: -1 is written as FF FF FF FF, which
        // `read_entry_rational` extends back to -1.
        put32(e.value, static_cast<std::uint32_t>(n));
        put32(e.value, static_cast<std::uint32_t>(d));
    }
    return e;
}

IfdEntry description_entry(std::string_view text) {
    return ascii_entry(270, text);
}

IfdEntry icc_profile_entry(std::span<const std::uint8_t> profile) {
    return undefined_entry(34675, profile);
}

std::array<IfdEntry, 3> resolution_entries(std::uint32_t dpi) {
    // A dpi of 0 becomes 1 and 70000 becomes 65535.
    const std::uint32_t d = std::clamp<std::uint32_t>(dpi, 1, 65535);
    const std::pair<std::uint32_t, std::uint32_t> r{d, 1};
    return {rational_entry(282, std::span(&r, 1)), rational_entry(283, std::span(&r, 1)),
            short_entry(296, 2)};
}

std::vector<IfdEntry> base_tiff_entries(std::uint32_t width, std::uint32_t height,
                                        std::uint64_t strip_bytes, std::uint16_t photometric,
                                        std::uint16_t samples_per_pixel,
                                        std::uint16_t bits_per_sample,
                                        std::uint16_t sample_format) {
    // BitsPerSample and SampleFormat carry one value per sample, so RGB needs 6 bytes for each and
    // grey fits inline.
    const std::vector<std::uint16_t> bits(samples_per_pixel, bits_per_sample);
    const std::vector<std::uint16_t> formats(samples_per_pixel, sample_format);
    std::vector<IfdEntry> entries;
    entries.push_back(long_entry(254, 0));
    entries.push_back(long_entry(256, width));
    entries.push_back(long_entry(257, height));
    entries.push_back(short_entry(258, bits));
    entries.push_back(short_entry(259, 1));
    entries.push_back(short_entry(262, photometric));
    entries.push_back(long_entry(273, 0));
    entries.push_back(short_entry(274, 1));
    entries.push_back(short_entry(277, samples_per_pixel));
    // RowsPerStrip equals the height, which makes the whole image a single strip.
    entries.push_back(long_entry(278, height));
    // The cast loses nothing as long as the size is below 2^32, which is the limit
    // `check_tiff_pixel_bytes` enforces.
    entries.push_back(long_entry(279, static_cast<std::uint32_t>(strip_bytes)));
    entries.push_back(short_entry(284, 1));
    entries.push_back(short_entry(339, formats));
    // Software (305) is out of tag order here; the writers sort before serialising.
    entries.push_back(ascii_entry(305, "Tervix"));
    if (samples_per_pixel == 4) entries.push_back(short_entry(338, 2));
    return entries;
}

std::vector<std::uint8_t> write_ifd_block(std::vector<IfdEntry> entries, std::uint32_t base,
                                          std::vector<std::uint8_t>& area) {
    sort_by_tag(entries);
    std::vector<std::uint8_t> out;
    // 2 bytes of count, 12 per entry and 4 for the next-directory offset.
    out.reserve(6 + 12 * entries.size());
    put16(out, static_cast<std::uint16_t>(entries.size()));
    for (const auto& e : entries) {
        put16(out, e.tag);
        put16(out, e.type);
        put32(out, e.count);
        if (e.value.size() <= 4) {
            // Unused bytes of the field are zero: a SHORT of 2 is written as 02 00 00 00.
            std::uint8_t field[4] = {0, 0, 0, 0};
            std::copy(e.value.begin(), e.value.end(), field);
            out.insert(out.end(), field, field + 4);
        } else {
            // The offset is taken before the value is appended. With base 100 and an empty area, a
            // 5-byte value lands at 100 and is padded to 6, so the next one lands at 106. An area
            // already filled by another directory is continued, provided both calls use the same
            // base.
            put32(out, static_cast<std::uint32_t>(base + area.size()));
            area.insert(area.end(), e.value.begin(), e.value.end());
            if (area.size() & 1) area.push_back(0);
        }
    }
    put32(out, 0);
    return out;
}

TiffStrip::TiffStrip(std::span<const std::uint8_t> pixels)
    : bytes(pixels.size()), write([pixels](std::span<std::uint8_t> out) {
          std::copy(pixels.begin(), pixels.end(), out.begin());
      }) {}

std::vector<std::uint8_t> write_tiff(const TiffStrip& strip, std::vector<IfdEntry> entries) {
    sort_by_tag(entries);
    // 14 is the 8-byte header, the 2-byte count and the 4-byte next offset. The 14 base entries of
    // an RGB image end at 14 + 168 = 182; their long values take 6 + 6 + 8 = 20 bytes, so the
    // pixels start at 202.
    const std::uint64_t dir_end = 14 + 12 * static_cast<std::uint64_t>(entries.size());
    const std::uint64_t pixel_offset = dir_end + padded_long_bytes(entries);
    set_strip_offset(entries, static_cast<std::uint32_t>(pixel_offset));
    std::vector<std::uint8_t> area;
    const auto dir = write_ifd_block(std::move(entries), static_cast<std::uint32_t>(dir_end), area);
    return assemble(strip, pixel_offset, "TIFF output and metadata", dir, area);
}

std::vector<std::uint8_t> write_tiff(std::span<const std::uint8_t> pixels,
                                     std::vector<IfdEntry> entries) {
    return write_tiff(TiffStrip(pixels), std::move(entries));
}

std::vector<std::uint8_t> write_tiff_with_exif(std::span<const std::uint8_t> pixels,
                                               std::vector<IfdEntry> entries,
                                               std::vector<IfdEntry> exif_entries) {
    return write_tiff_with_exif(TiffStrip(pixels), std::move(entries), std::move(exif_entries));
}

std::vector<std::uint8_t> write_tiff_with_exif(const TiffStrip& strip,
                                               std::vector<IfdEntry> entries,
                                               std::vector<IfdEntry> exif_entries) {
    sort_by_tag(entries);
    const std::uint64_t n = entries.size();
    const std::uint64_t e = exif_entries.size();
    // Counts the header (8), directory 0 with the pointer entry still to be added (6 + 12(n + 1))
    // and the EXIF directory (6 + 12e). With n = 14 and e = 3 the area starts at 236.
    const std::uint64_t area_base = 32 + 12 * n + 12 * e;
    const std::uint64_t pixel_offset =
        area_base + padded_long_bytes(entries) + padded_long_bytes(exif_entries);
    set_strip_offset(entries, static_cast<std::uint32_t>(pixel_offset));
    // The EXIF directory follows directory 0 directly, at 8 + 6 + 12(n + 1) = 26 + 12n, or 194 for
    // n = 14. The pointer's value is inline, so it adds nothing to the area.
    entries.push_back(long_entry(34665, static_cast<std::uint32_t>(26 + 12 * n)));
    std::vector<std::uint8_t> area;
    // Both calls share `area` and its base, so the EXIF values follow those of directory 0. The
    // directories must then be joined in this same order, as the pointer above assumes.
    auto dirs = write_ifd_block(std::move(entries), static_cast<std::uint32_t>(area_base), area);
    const auto exif_dir =
        write_ifd_block(std::move(exif_entries), static_cast<std::uint32_t>(area_base), area);
    dirs.insert(dirs.end(), exif_dir.begin(), exif_dir.end());
    return assemble(strip, pixel_offset, "TIFF output and EXIF", dirs, area);
}

std::expected<std::uint64_t, ImageIoError> check_tiff_pixel_bytes(std::uint64_t width,
                                                                  std::uint64_t height,
                                                                  std::uint64_t bytes_per_pixel) {
    auto bytes = pixel_buffer_bytes(width, height, 1, bytes_per_pixel);
    if (!bytes) return std::unexpected(ImageIoError(std::move(bytes.error())));
    // The limit is exclusive: 30000 by 30000 at 4 bytes is 3.6 billion bytes and passes, while
    // 65536 by 65536 at 1 byte is exactly 2^32 and is refused.
    if (*bytes >= (std::uint64_t{1} << 32))
        return std::unexpected(ImageIoError::unsupported_detail(
            fmt::format("{} by {} is {} bytes of pixels, past the 4 GB a TIFF directory can point "
                        "at; this writer does not write BigTIFF",
                        width, height, *bytes)));
    return *bytes;
}

}  // namespace tervix::io
