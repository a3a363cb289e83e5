// The Nikon Coolscan film-scan reader and its unpacker.
#include "rawdec/coolscan.h"

#include <cmath>
#include <string>

#include "engine/parallel.h"
#include "rawdec/helpers.h"
#include "rawdec/makernote.h"
#include "rawdec/orf.h"
#include "rawdec/samples_label.h"
#include "rawdec/scan_encoding.h"
#include "rawdec/tiff.h"
#include "rawdec/tiff_tags.h"

namespace tervix::rawdec {
namespace {

using Wide = unsigned __int128;
// What an unpacked sample is divided by to give back its stored value: 1 for 16-bit scans, 257
// for 8-bit ones (whose bytes are spread over the 16 bits).
constexpr std::array<std::uint32_t, 2> kEightBitScale = {1, 257};

// TIFF opens with "II" for little-endian words; anything else, including a span shorter than two
// bytes, counts as big-endian.
bool little_endian_file(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 2 && bytes[0] == 'I' && bytes[1] == 'I';
}

// The scan's byte count, none when it does not fit in 64 bits.
std::optional<std::uint64_t> scan_bytes(const coding::CoolscanLayout& s) {
    // Worked out in 128 bits because two 32-bit sides times 6 can pass 64 bits. A 4000 x 3000 scan
    // at 16 bits gives 4000 * 3000 * 3 * 2 = 72,000,000 bytes. Callers check first that the depth
    // is 8 or 16, so that bits / 8 is 1 or 2.
    const Wide size = Wide{s.width} * s.height * 3 * (s.bits / 8);
    if (size > UINT64_MAX) return std::nullopt;
    return static_cast<std::uint64_t>(size);
}

// The sum is widened so that it cannot wrap. A scan ending exactly on the file's last byte passes.
bool scan_in_file(const coding::CoolscanLayout& s, std::uint64_t size, std::uint64_t file) {
    return Wide{s.offset} + size <= file;
}

// A channel's linear value (0 to 65535) for each stored value of a scan of `bits` bits.
std::vector<std::uint16_t> linear_table(const ScanToneCurve& curve, std::uint32_t bits) {
    // One entry for each value a sample can hold, 256 or 65536, since the unpacker indexes the
    // table without a bounds check.
    const std::uint32_t levels = 1u << bits;
    std::vector<std::uint16_t> table(levels);
    for (std::uint32_t v = 0; v < levels; ++v) {
        // Dividing by levels - 1 puts the highest stored value at exactly 1.0: 255 / 255 for 8
        // bits.
        const double linear = eval_tone_curve(curve, v / static_cast<double>(levels - 1));
        table[v] = static_cast<std::uint16_t>(std::lround(linear * 65535.0));
    }
    return table;
}

}  // namespace

bool is_coolscan_nef(std::span<const std::uint8_t> bytes) {
    const auto header = TiffHeader::parse(bytes);
    if (!header) return false;
    const std::vector<Ifd> ifds = TiffReader::collect_ifds(*header);
    // A DNG can carry the same Make and Model, so the tag rules it out before the text is looked
    // at.
    if (ifds.empty() || ifds[0].find(kTagDngVersion) != nullptr) return false;
    std::string make = ifd_text(*header, ifds[0], kTagMake);
    for (char& c : make) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return make.starts_with("NIKON") &&
           ifd_text(*header, ifds[0], kTagModel).find("COOLSCAN") != std::string::npos;
}

std::expected<coding::CoolscanLayout, RawdecError> parse_coolscan_nef(
    std::span<const std::uint8_t> bytes) {
    if (!is_coolscan_nef(bytes)) return fail_not_here("not a scanner NEF");
    const auto header = TiffHeader::parse(bytes);
    if (!header) return fail_not_here("not a TIFF");
    const TiffView view = *header;
    const std::vector<Ifd> ifds = TiffReader::collect_ifds(view);
    if (ifds.empty()) return fail_not_here("no directory");
    // Size, depth, compression and offset come from this directory, but Orientation, Make and
    // Model come from the first one.
    const auto chosen = find_largest_rgb_ifd(view, ifds);
    if (!chosen) return fail_not_here("no RGB image");
    const Ifd& ifd = chosen->ifd;
    // A missing tag takes TIFF's default of 1, uncompressed.
    if (ifd_first_u32(view, ifd, kTagCompression).value_or(1) != 1) {
        return fail_not_here("a compressed scan");
    }
    // Value 1, also the default, means interleaved R, G, B samples; the unpacker relies on it when
    // it picks a channel by i % 3.
    if (ifd_first_u32(view, ifd, kTagPlanarConfiguration).value_or(1) != 1) {
        return fail_not_here("a scan in planes");
    }
    const TiffEntry* bits_entry = ifd.find(kTagBitsPerSample);
    const auto bits = bits_entry ? bits_entry->values_u32(view) : std::nullopt;
    if (!bits) return fail_damaged("BitsPerSample");
    // One count stands for all three channels; three counts must agree, so 8, 8, 8 passes and 8,
    // 8, 16 is refused. An empty list fails both tests, which keeps the condition below from
    // reading its first element.
    const bool one = bits->size() == 1;
    const bool three = bits->size() == 3 && (*bits)[0] == (*bits)[1] && (*bits)[1] == (*bits)[2];
    if ((!one && !three) || ((*bits)[0] != 8 && (*bits)[0] != 16)) {
        return fail_not_here("a scan of this depth");
    }
    const auto width = ifd_first_u32(view, ifd, kTagImageWidth);
    if (!width) return fail_damaged("ImageWidth");
    const auto height = ifd_first_u32(view, ifd, kTagImageLength);
    if (!height) return fail_damaged("ImageLength");
    // A zero side would give a size of 0 and pass the bounds check below.
    if (*width == 0 || *height == 0) return fail_damaged("an empty scan");
    const auto offset = ifd_first_u32(view, ifd, kTagStripOffsets);
    if (!offset) return fail_damaged("StripOffsets");
    coding::CoolscanLayout scan;
    scan.width = *width;
    scan.height = *height;
    scan.offset = *offset;
    scan.bits = (*bits)[0];
    if (const auto encoding = scan_encoding(view, ifds, ifd)) scan.curves = *encoding;
    const auto size = scan_bytes(scan);
    if (!size) return fail_damaged("a scan this large");
    if (!scan_in_file(scan, *size, bytes.size())) return fail_damaged(kScanPastEnd);
    // A file without the tag counts as 1, upright. The layout does not carry the value, so
    // decode_coolscan_nef reads it again.
    const std::uint32_t orient = ifd_first_u32(view, ifds[0], kTagOrientation).value_or(1);
    if (orient < 1 || orient > 8) return fail_not_here("an orientation tag outside 1 to 8");
    const std::string make = ifd_text(view, ifds[0], kTagMake);
    const std::string model = ifd_text(view, ifds[0], kTagModel);
    scan.first.assign(make.begin(), make.end());
    scan.second.assign(model.begin(), model.end());
    return scan;
}

std::expected<RawFrame, RawdecError> decode_coolscan_nef(std::span<const std::uint8_t> bytes) {
    auto scan = parse_coolscan_nef(bytes);
    if (!scan) return std::unexpected(scan.error());
    // The parse above succeeded on the same bytes, so the header is present and the directory list
    // is not empty.
    const TiffView view = *TiffHeader::parse(bytes);
    const std::vector<Ifd> ifds = TiffReader::collect_ifds(view);
    const std::uint32_t orient = ifd_first_u32(view, ifds[0], kTagOrientation).value_or(1);
    RawFrame f;
    f.make.assign(scan->first.begin(), scan->first.end());
    f.model.assign(scan->second.begin(), scan->second.end());
    f.unique_camera_model = f.model;
    f.piece_width = scan->width;
    f.piece_height = scan->height;
    f.black_levels = {0.0};
    // Both depths end on the same scale, as an 8-bit 255 becomes 255 * 257 = 65535.
    f.white_levels = {65535.0};
    f.sources.white = ValueSource::Reader;
    f.sources.black = ValueSource::Reader;  // a scan's black is 0
    f.as_shot_neutral = std::vector<double>{1.0, 1.0, 1.0};
    f.stated_white = std::array<float, 4>{1.0f, 1.0f, 1.0f, 1.0f};
    f.width = scan->width;
    f.height = scan->height;
    f.active_area = {0, 0, scan->height, scan->width};
    // The depth of the unpacked samples, 16 even for an 8-bit scan.
    f.bits_per_sample = 16;
    f.compression = 1;
    f.photometric = kPhotometricLinearRaw;
    f.samples_per_pixel = 3;
    f.orientation = static_cast<std::uint16_t>(orient);
    f.format = RawFormat::Nef;
    // Comes after the last read of the layout, because the move empties it.
    f.coding = coding::CoolscanRgb{std::move(*scan)};
    return f;
}

std::expected<engine::OwnedArray<std::uint16_t>, RawdecError> unpack_coolscan_scan(
    std::span<const std::uint8_t> file, const coding::CoolscanLayout& scan) {
    // Depth and bounds are tested again because the layout is an argument of its own, and the
    // subspans below do no checking.
    if (scan.bits != 8 && scan.bits != 16) return fail_damaged(kScanPastEnd);
    const auto size = scan_bytes(scan);
    if (!size || !scan_in_file(scan, *size, file.size())) return fail_damaged(kScanPastEnd);
    const std::uint64_t row_samples = scan.width * 3;
    auto samples =
        engine::alloc_filled<std::uint16_t>(row_samples * scan.height, 0, kRawSamplesLabel);
    if (!samples) return std::unexpected(RawdecError::from_memory(samples.error()));
    const std::uint64_t row_bytes = row_samples * (scan.bits / 8);
    const bool little = little_endian_file(file);
    const std::span<std::uint16_t> out(samples->data(), samples->size());
    // Each row writes only its own slice of the output, so the rows can run in parallel without
    // locks.
    engine::parallel_for_each_row(scan.height, [&](std::uint64_t r) {
        convert_scan_row(out.subspan(r * row_samples, row_samples),
                         file.subspan(scan.offset + r * row_bytes, row_bytes), scan.bits, little);
    });
    // This pass rewrites the samples in place, so it has to follow the conversion of the rows.
    if (display_encoded(scan.curves)) {
        // Display-encoded samples become linear light through the scan's own curves.
        std::array<std::vector<std::uint16_t>, 3> tables;
        for (std::size_t c = 0; c < 3; ++c) tables[c] = linear_table(scan.curves[c], scan.bits);
        engine::parallel_for_each_row(scan.height, [&](std::uint64_t r) {
            const std::span<std::uint16_t> row = out.subspan(r * row_samples, row_samples);
            for (std::uint64_t i = 0; i < row.size(); ++i) {
                // An 8-bit 200 was unpacked to 51400, and 51400 / 257 gives back index 200;
                // undivided, it would run past the 256 entries. A 16-bit sample is divided by 1.
                row[i] = tables[i % 3][row[i] / kEightBitScale[scan.bits == 8]];
            }
        });
    }
    return std::move(*samples);
}

}  // namespace tervix::rawdec
