// The Sony ARQ pixel-shift reader and its rows.
#include "rawdec/arq.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine/parallel.h"
#include "rawdec/camera_tables.h"
#include "rawdec/helpers.h"
#include "rawdec/orf.h"
#include "rawdec/samples_label.h"
#include "rawdec/tiff_tags.h"

namespace tervix::rawdec {
namespace {

constexpr std::uint16_t kTagCfaPlaneColor = 50710;
constexpr std::uint16_t kTagArqBlack = 0x7310;
constexpr std::uint16_t kTagArqWhiteBalance = 0x7313;
constexpr std::uint64_t kPixelBytes = 8;
// At 8 bytes a pixel, 2^61 pixels would take 2^64 bytes, one more than a 64-bit byte count can
// hold.
constexpr std::uint64_t kMaxPixels = 1ull << 61;
constexpr RawdecReason kPastEnd = "a frame past the end of the file";

// The number of entries arq_payload writes to params and arq_layout_of reads back by position; a
// field added to one must be added to the other and counted here.
constexpr std::size_t kParams = 13;

// True when the whole frame, taken as one unbroken run of pixels from the offset, ends at or
// before the file's last byte. A 2 x 2 frame at offset 100 ends at 132, so it fits a file of
// exactly 132 bytes. The sum is done in 128 bits because a wrapped 64-bit product could make a
// huge frame look small.
bool frame_in_file(const ArqLayout& l, std::uint64_t size) {
    unsigned __int128 end = static_cast<unsigned __int128>(l.width) * l.height * kPixelBytes;
    end += l.offset;
    return end <= size;
}

std::string header_text(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Low byte first, whatever the host's byte order: bytes 0x34, 0x12 give 0x1234.
std::uint16_t le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

}  // namespace

// Packs the layout into the generic payload a RawFrame carries as its coding. The order of params
// is a contract with arq_layout_of: 0 to 6 geometry, 7 to 10 black levels, 11 white, 12
// orientation.
coding::SonyPixelShift arq_payload(const ArqLayout& l) {
    coding::PixelShiftLayout p;
    p.first.assign(l.make.begin(), l.make.end());
    p.second.assign(l.model.begin(), l.model.end());
    p.params = {l.width,        l.height,        l.offset,     l.top,      l.left,
                l.active_width, l.active_height, l.black[0],   l.black[1], l.black[2],
                l.black[3],     l.white,         l.orientation};
    p.levels = l.white_balance;
    return coding::SonyPixelShift{std::move(p)};
}

// The inverse of arq_payload. It dereferences the payload's layout unchecked, so that must be set.
ArqLayout arq_layout_of(const coding::SonyPixelShift& payload) {
    const coding::PixelShiftLayout& p = *payload.layout;
    ArqLayout l;
    l.make = header_text(p.first);
    l.model = header_text(p.second);
    // With too few values, the result holds the two names and leaves the other fields at their
    // defaults.
    if (p.params.size() < kParams) return l;
    l.width = p.params[0];
    l.height = p.params[1];
    l.offset = p.params[2];
    l.top = p.params[3];
    l.left = p.params[4];
    l.active_width = p.params[5];
    l.active_height = p.params[6];
    for (std::size_t i = 0; i < 4; ++i) l.black[i] = static_cast<std::uint32_t>(p.params[7 + i]);
    l.white = static_cast<std::uint32_t>(p.params[11]);
    l.orientation = static_cast<std::uint16_t>(p.params[12]);
    l.white_balance = p.levels;
    return l;
}

// Returns a pointer into `ifds`, valid as long as that list is, or null when no directory matches.
const Ifd* find_four_sample_ifd(const TiffView& view, std::span<const Ifd> ifds) {
    // Starts at 1: the first directory is not considered as the raw frame, though read_arq_layout
    // takes the camera names and orientation from it.
    for (std::size_t i = 1; i < ifds.size(); ++i) {
        const Ifd& ifd = ifds[i];
        const auto photometric = ifd_first_u32(view, ifd, kTagPhotometric);
        const auto samples = ifd_first_u32(view, ifd, kTagSamplesPerPixel);
        // An absent tag compares unequal to the wanted value, so a directory without either tag is
        // skipped.
        if (photometric != kPhotometricPixelShift || samples != 4u) continue;
        if (ifd_first_u32(view, ifd, kTagNewSubfileType).value_or(0) == 0) return &ifd;
    }
    return nullptr;
}

// Reads four values without a size check, so the caller must pass at least four. Fractions are
// dropped: 511.9 becomes 511.
std::array<std::uint32_t, 4> clamp_reals_to_u32(std::span<const double> values) {
    std::array<std::uint32_t, 4> out{};
    for (std::size_t i = 0; i < 4; ++i) {
        const double v = values[i];
        // Written as a negated comparison so that NaN also lands here; converting NaN or a
        // negative value to an unsigned integer would be undefined.
        if (!(v > 0.0)) {
            out[i] = 0;
        } else if (v >= 4294967295.0) {
            out[i] = UINT32_MAX;
        } else {
            out[i] = static_cast<std::uint32_t>(v);
        }
    }
    return out;
}

// Checks run from the container down to single tags. fail_not_here answers a form this reader does
// not take, fail_damaged a needed frame tag that is absent or geometry that does not fit.
std::expected<ArqLayout, RawdecError> read_arq_layout(std::span<const std::uint8_t> bytes) {
    const auto header = TiffHeader::parse(bytes);
    if (!header) return fail_not_here("not a TIFF");
    const TiffView view = *header;
    if (!view.little_endian) return fail_not_here("a big-endian ARQ");
    const std::vector<Ifd> ifds = TiffReader::collect_ifds(view);
    if (ifds.empty()) return fail_not_here("no directory");
    const Ifd* found = find_four_sample_ifd(view, ifds);
    if (found == nullptr) return fail_not_here("no four-sample raw frame");
    const Ifd& raw = *found;
    ArqLayout l;
    l.make = ifd_text(view, ifds.front(), kTagMake);
    l.model = ifd_text(view, ifds.front(), kTagModel);
    const TiffEntry* ce = raw.find(kTagCompression);
    const auto compression = ce ? ce->values_u32(view) : std::nullopt;
    // A missing or empty Compression tag is refused like a compressed one; by contrast, the planar
    // and plane colour tags below may be absent.
    if (!compression || compression->empty() || compression->front() != 1) {
        return fail_not_here("a compressed ARQ");
    }
    if (const TiffEntry* pe = raw.find(kTagPlanarConfiguration)) {
        if (const auto planar = pe->first_u32(view); planar && *planar != 1) {
            return fail_not_here("an ARQ in planes");
        }
    }
    const auto bits = ifd_first_u32(view, raw, kTagBitsPerSample);
    // The stated depth is a gate and is not kept: the row code reads each sample as a 16-bit word.
    if (!bits || *bits < 12 || *bits > 16) return fail_not_here("an ARQ of this depth");
    if (const TiffEntry* pc = raw.find(kTagCfaPlaneColor)) {
        if (const auto planes = pc->values_u32(view);
            planes && *planes != std::vector<std::uint32_t>{0, 1, 1, 2}) {
            return fail_not_here("an ARQ's planes in another order");
        }
    }
    const auto width = ifd_first_u32(view, raw, kTagImageWidth);
    if (!width) return fail_damaged("ImageWidth");
    const auto height = ifd_first_u32(view, raw, kTagImageLength);
    if (!height) return fail_damaged("ImageLength");
    const auto offset = ifd_first_u32(view, raw, kTagStripOffsets);
    if (!offset) return fail_damaged("StripOffsets");
    l.width = *width;
    l.height = *height;
    l.offset = *offset;
    // Both factors come from 32-bit tags, so this product cannot wrap in 64 bits.
    if (l.width * l.height >= kMaxPixels) return fail_damaged("a frame this large");
    if (l.width == 0 || l.height == 0 || !frame_in_file(l, bytes.size())) {
        return fail_damaged(kPastEnd);
    }
    const auto geometry = find_geometry(l.make, l.model, *width, *height);
    if (!geometry) return fail_not_here("a camera and frame size without geometry");
    // Widening before adding keeps the sums from wrapping, so an oversized margin cannot pass as a
    // small one.
    if (std::uint64_t{geometry->top} + geometry->active_height > l.height ||
        std::uint64_t{geometry->left} + geometry->active_width > l.width) {
        return fail_damaged("an image area outside the frame");
    }
    l.top = geometry->top;
    l.left = geometry->left;
    l.active_width = geometry->active_width;
    l.active_height = geometry->active_height;
    const TiffEntry* be = raw.find(kTagArqBlack);
    const auto black = be ? be->values_f64(view) : std::nullopt;
    if (!black || black->size() != 4) return fail_not_here("no stated black level");
    const TiffEntry* we = raw.find(kTagArqWhiteBalance);
    const auto wb = we ? we->values_f64(view) : std::nullopt;
    // The negated test also rejects NaN.
    if (!wb || wb->size() != 4 ||
        std::any_of(wb->begin(), wb->end(), [](double v) { return !(v > 0.0); })) {
        return fail_not_here("no stated white balance");
    }
    const auto white = ifd_first_u32(view, raw, kTagWhiteLevel);
    if (!white) return fail_not_here("no white level");
    const std::uint32_t orient = ifd_first_u32(view, ifds.front(), kTagOrientation).value_or(1);
    if (orient < 1 || orient > 8) return fail_not_here("an orientation tag outside 1 to 8");
    // Black levels stay in the file's sample order, as they are subtracted before samples are
    // rearranged. White balance is stored rearranged, with the file's fourth value at index 2,
    // matching the order pixel_shift_row writes.
    l.black = clamp_reals_to_u32(*black);
    l.white_balance = {static_cast<float>((*wb)[0]), static_cast<float>((*wb)[1]),
                       static_cast<float>((*wb)[3]), static_cast<float>((*wb)[2])};
    l.white = *white;
    l.orientation = static_cast<std::uint16_t>(orient);
    return l;
}

// Describes the frame as develop code will see it after the rows are unpacked: cropped to the
// active area, black subtracted and three values per pixel. The samples themselves are not read
// here; the payload carries what unpack_arq needs.
std::expected<RawFrame, RawdecError> decode_arq(std::span<const std::uint8_t> bytes) {
    auto layout = read_arq_layout(bytes);
    if (!layout) return std::unexpected(layout.error());
    const ArqLayout& l = *layout;
    const std::uint32_t m = *std::ranges::min_element(l.black);
    // A white level below the black levels leaves no signal range.
    if (l.white < m) return fail_not_here("no white level");
    const auto calibration = require_calibration(l.make, l.model);
    if (!calibration) return std::unexpected(calibration.error());
    const auto& wb = l.white_balance;
    // Tested again after the narrowing to float, since a tiny positive double such as 1e-60
    // becomes 0. The first and third values are divisors below.
    if (!(wb[0] > 0.0f) || !(wb[1] > 0.0f) || !(wb[2] > 0.0f)) {
        return fail_not_here("no stated white balance");
    }
    const CameraCalibration& cal = **calibration;
    RawFrame f;
    f.make = l.make;
    f.model = l.model;
    f.unique_camera_model = l.model;
    f.piece_width = l.active_width;
    f.piece_height = l.active_height;
    // Zero because the row code has already subtracted each sample's own black level.
    f.black_levels = {0.0};
    // The channel with the lowest black keeps the largest range, so that one sets the white level:
    // blacks of 512 and a white of 16383 give 15871. The check above keeps this unsigned
    // subtraction from wrapping.
    f.white_levels = {static_cast<double>(l.white - m)};
    // Neutral is the inverse of the gains, scaled to green: gains of 2, 1 and 1.6 give 0.5, 1 and
    // 0.625.
    f.as_shot_neutral = std::vector<double>{static_cast<double>(wb[1]) / wb[0], 1.0,
                                            static_cast<double>(wb[1]) / wb[2]};
    f.color_matrices[0] = matrix_option_to_vec(cal.color_matrix1);
    f.color_matrices[1] = matrix_option_to_vec(cal.color_matrix2);
    f.forward_matrices[0] = matrix_option_to_vec(cal.forward_matrix1);
    f.forward_matrices[1] = matrix_option_to_vec(cal.forward_matrix2);
    f.illuminants = {cal.illuminant1, cal.illuminant2, 0};
    f.coding = arq_payload(l);
    f.width = l.active_width;
    f.height = l.active_height;
    // Starts at 0, 0 because the margins are cut off while unpacking.
    f.active_area = {0, 0, l.active_height, l.active_width};
    f.stated_white = wb;
    f.bits_per_sample = 16;
    f.compression = 1;
    f.photometric = kPhotometricLinearRaw;
    f.samples_per_pixel = 3;
    f.orientation = l.orientation;
    f.has_profile_maps = cal.has_profile_tables;
    f.format = RawFormat::Arq;
    return f;
}

namespace {

// Converts row y of the active area and returns its largest value after black subtraction. That
// maximum covers all four samples, including the one a three-channel row does not store. The file
// is indexed without bounds checks, so the frame must have been checked against it first, as
// unpack_arq does.
std::uint16_t pixel_shift_row(std::span<const std::uint8_t> file, const ArqLayout& l,
                              const std::array<std::uint16_t, 4>& black, std::uint64_t y,
                              std::span<std::uint16_t> out, std::uint32_t channels) {
    // An output shorter than the row gets as many whole pixels as fit.
    const std::uint64_t pixels = std::min<std::uint64_t>(l.active_width, out.size() / channels);
    // Margins are skipped in full-frame units: with width 100, top 2, left 4 and y 3 the row
    // starts (5 x 100 + 4) x 8 = 4032 bytes past the offset.
    const std::uint8_t* src =
        file.data() + l.offset + ((l.top + y) * l.width + l.left) * kPixelBytes;
    std::uint16_t* dst = out.data();
    std::uint16_t largest = 0;
    for (std::uint64_t x = 0; x < pixels; ++x, src += kPixelBytes, dst += channels) {
        std::array<std::uint16_t, 4> t{};
        for (std::size_t i = 0; i < 4; ++i) {
            const std::uint16_t s = le16(src + 2 * i);
            // Samples at or below black become 0; a plain subtraction would wrap to a large value.
            t[i] = s > black[i] ? static_cast<std::uint16_t>(s - black[i]) : 0;
            largest = std::max(largest, t[i]);
        }
        // The file's order is colours 0, 1, 1, 2, so the fourth sample is written third. The
        // second green goes last, or is dropped with three channels.
        dst[0] = t[0];
        dst[1] = t[1];
        dst[2] = t[3];
        if (channels == 4) dst[3] = t[2];
    }
    return largest;
}

}  // namespace

std::uint16_t pixel_shift_row_to_rgb(std::span<const std::uint8_t> file, const ArqLayout& layout,
                                     const std::array<std::uint16_t, 4>& black, std::uint64_t y,
                                     std::span<std::uint16_t> out) {
    return pixel_shift_row(file, layout, black, y, out, 3);
}

std::uint16_t arq_row_four_channel(std::span<const std::uint8_t> file, const ArqLayout& layout,
                                   const std::array<std::uint16_t, 4>& black, std::uint64_t y,
                                   std::span<std::uint16_t> out) {
    return pixel_shift_row(file, layout, black, y, out, 4);
}

// Unpacks the active area in parallel, `channels` values per pixel, and reports the largest
// sample. Four channels keep both greens; any other count takes the three-value path.
std::expected<ArqSamples, RawdecError> unpack_arq(std::span<const std::uint8_t> file,
                                                  const ArqLayout& l, std::uint32_t channels) {
    // The layout may have been rebuilt from a payload, so its bounds are tested here before rows
    // index the file.
    if (!frame_in_file(l, file.size()) || l.top + l.active_height > l.height ||
        l.left + l.active_width > l.width) {
        return fail_damaged(kPastEnd);
    }
    // The last factor is 1, so the result counts 16-bit samples, not bytes.
    const auto count = engine::buffer_byte_size(l.active_width, l.active_height, channels, 1);
    if (!count) return std::unexpected(RawdecError::from_memory(count.error()));
    auto samples = engine::alloc_filled<std::uint16_t>(*count, 0, kRawSamplesLabel);
    if (!samples) return std::unexpected(RawdecError::from_memory(samples.error()));
    std::array<std::uint16_t, 4> black{};
    for (std::size_t i = 0; i < 4; ++i) {
        // Clamped before narrowing, since a bare cast would turn 65536 into 0 and subtract
        // nothing. At 65535 every sample becomes 0.
        black[i] = static_cast<std::uint16_t>(std::min<std::uint32_t>(l.black[i], 65535));
    }
    const std::uint64_t row = l.active_width * channels;
    // One slot per row, so parallel rows write to separate elements and need no lock; the maximum
    // is taken once they are done.
    std::vector<std::uint16_t> largest(l.active_height, 0);
    const std::span<std::uint16_t> out(samples->data(), samples->size());
    engine::parallel_for_each_row(l.active_height, [&](std::uint64_t y) {
        const std::span<std::uint16_t> line = out.subspan(y * row, row);
        largest[y] = channels == 4 ? arq_row_four_channel(file, l, black, y, line)
                                   : pixel_shift_row_to_rgb(file, l, black, y, line);
    });
    ArqSamples result{std::move(*samples), 0};
    // An area without rows has no maximum to dereference, and the result stays 0.
    if (!largest.empty()) result.largest = *std::ranges::max_element(largest);
    return result;
}

}  // namespace tervix::rawdec
