// The Nikon small NEF: recognition, its frame, the tone curve and the YCbCr conversion.
#include "rawdec/nef_small.h"

#include <cmath>

#include "engine/parallel.h"
#include "rawdec/orf.h"
#include "rawdec/samples_label.h"
#include "rawdec/tiff.h"
#include "rawdec/tiff_tags.h"

namespace tervix::rawdec {
namespace {

constexpr double kLumaScale = 1.2051785013730876;  // 3072 / 2549
// Above this luma the chroma is ignored and the pixel becomes grey.
constexpr std::uint32_t kBrightLuma = 2046;
constexpr std::int32_t kChromaZero = 2048;
constexpr double kSmallNefWhite = 16383.0;

// The curve's value every 128 entries; it is 0 up to entry 60 and rises evenly between these
// points (never more than 11 from one entry to the next).
constexpr std::array<std::uint16_t, 25> kCurvePoints = {
    0,    44,   220,  485,   806,   1162,  1548,  1968,  2434,  2968,  3595,  4341, 5230,
    6273, 7464, 8774, 10152, 11523, 12804, 13918, 14811, 15465, 15898, 16153, 16287};
constexpr std::uint64_t kCurveStep = 128;
constexpr std::uint64_t kCurveFlatEnd = 60;

// The 25 points bound 24 segments of 128 entries, so the last index is 3072. Entries below 60 keep
// the 0 they are initialised with.
std::array<std::uint16_t, kSmallNefCurveSize> build_curve() {
    std::array<std::uint16_t, kSmallNefCurveSize> curve{};
    for (std::size_t s = 0; s + 1 < kCurvePoints.size(); ++s) {
        // The first segment is shorter, from 60 to 128: entry 94 is halfway and gets 44 * 34 / 68
        // = 22.
        const std::uint64_t start = s == 0 ? kCurveFlatEnd : s * kCurveStep;
        const std::uint64_t end = (s + 1) * kCurveStep;
        const std::uint32_t a = kCurvePoints[s];
        const std::uint32_t b = kCurvePoints[s + 1];
        // Both ends are included, so neighbouring segments write their shared point twice, with
        // the same value.
        for (std::uint64_t i = start; i <= end; ++i) {
            curve[i] = static_cast<std::uint16_t>(a + (b - a) * (i - start) / (end - start));
        }
    }
    return curve;
}

std::size_t curve_index(double x) {
    // Written as a negation so that NaN gives index 0 as well as negative values.
    if (!(x >= 0)) return 0;
    const double f = std::floor(x);
    // The limit is tested before the cast, because converting a double too large for the integer
    // type is undefined.
    return f > 3071 ? 3072 : static_cast<std::size_t>(f);
}

}  // namespace

std::optional<SmallNefStrip> find_small_nef(std::span<const std::uint8_t> bytes) {
    const auto header = TiffHeader::parse(bytes);
    if (!header) return std::nullopt;
    const TiffView view = *header;
    const std::vector<Ifd> ifds = TiffReader::collect_ifds(view);
    // The first directory supplies the make and the search for the raw one starts at the second,
    // so two are needed.
    if (ifds.size() < 2) return std::nullopt;
    std::string make = ifd_text(view, ifds[0], kTagMake);
    for (char& c : make) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    if (make.size() < 5 || !make.starts_with("NIKON")) return std::nullopt;
    const Ifd* raw = nullptr;
    // Stops at the first match. If that directory fails a later test the answer is none, and no
    // further directory is tried.
    for (std::size_t i = 1; i < ifds.size() && raw == nullptr; ++i) {
        if (ifd_first_u32(view, ifds[i], kTagPhotometric) == kPhotometricCfa &&
            ifd_first_u32(view, ifds[i], kTagNewSubfileType).value_or(0) == 0) {
            raw = &ifds[i];
        }
    }
    if (raw == nullptr) return std::nullopt;
    const auto w = ifd_first_u32(view, *raw, kTagImageWidth);
    const auto h = ifd_first_u32(view, *raw, kTagImageLength);
    const TiffEntry* offsets_entry = raw->find(kTagStripOffsets);
    const TiffEntry* counts_entry = raw->find(kTagStripByteCounts);
    const auto offsets = offsets_entry ? offsets_entry->values_u32(view) : std::nullopt;
    const auto counts = counts_entry ? counts_entry->values_u32(view) : std::nullopt;
    if (!w || !h || !offsets || !counts) return std::nullopt;
    // An absent tag compares unequal to any number, so it also means this is not a small NEF.
    if (ifd_first_u32(view, *raw, kTagBitsPerSample) != 12u ||
        ifd_first_u32(view, *raw, kTagCompression) != kNikonCompression) {
        return std::nullopt;
    }
    if (offsets->size() != 1 || counts->size() != 1 || *w % 2 != 0 || *w == 0 || *h == 0) {
        return std::nullopt;
    }
    // Two pixels share one chroma pair, so four 12-bit values fill 6 bytes, or 3 per pixel. A
    // packed 12-bit mosaic takes 1.5 per pixel, so the exact byte count tells the two apart.
    const std::uint64_t size = std::uint64_t{*w} * *h * 3;
    if ((*counts)[0] != size || (*offsets)[0] + size > bytes.size()) return std::nullopt;
    return SmallNefStrip{(*offsets)[0], *w, *h};
}

RawFrame small_nef_frame(const SmallNefStrip& strip, std::string make, std::string model,
                         std::uint16_t orientation) {
    RawFrame f;
    f.make = std::move(make);
    f.model = std::move(model);
    f.unique_camera_model = f.model;
    f.piece_width = strip.width;
    f.piece_height = strip.height;
    // The coding keeps where the strip lies in the file; the fields below describe the samples
    // after conversion, hence 16 bits, three samples and compression 1 (none).
    f.coding = coding::NikonSmall{strip.offset, strip.width, strip.height};
    f.width = strip.width;
    f.height = strip.height;
    f.black_levels = {0.0};
    f.white_levels = {kSmallNefWhite};
    f.as_shot_neutral = std::vector<double>{1.0, 1.0, 1.0};
    // The order is top, left, bottom, right, so height comes before width.
    f.active_area = {0, 0, strip.height, strip.width};
    f.stated_white = std::array<float, 4>{1.0f, 1.0f, 1.0f, 1.0f};
    f.bits_per_sample = 16;
    f.compression = 1;
    f.photometric = kPhotometricLinearRaw;
    f.samples_per_pixel = 3;
    f.orientation = orientation;
    f.format = RawFormat::SmallNef;
    return f;
}

const std::array<std::uint16_t, kSmallNefCurveSize>& small_nef_curve() {
    // A function-local static is initialised once even when several threads arrive together.
    static const std::array<std::uint16_t, kSmallNefCurveSize> curve = build_curve();
    return curve;
}

void convert_small_nef_row(std::span<const std::uint8_t> row, std::uint64_t width,
                           std::span<std::uint16_t> out) {
    if (width < 2 || row.size() < width * 3 || out.size() < width * 3) return;
    const auto& curve = small_nef_curve();
    // The YCbCr to RGB sums are made on the scaled luma, and the tone curve is applied last, to
    // each channel. Sums below 0 or past the curve's end are held to its first or last entry.
    const auto pixel = [&](std::uint32_t luma, std::int32_t u, std::int32_t v, std::uint16_t* rgb) {
        const double y = luma * kLumaScale;
        if (luma > kBrightLuma) {
            rgb[0] = rgb[1] = rgb[2] = curve[curve_index(y)];
            return;
        }
        // Chroma is centred on 2048 and doubled: u = 2148 gives cb = 200, which adds 354.4 to blue
        // before the curve.
        const double cb = 2.0 * (u - kChromaZero);
        const double cr = 2.0 * (v - kChromaZero);
        rgb[0] = curve[curve_index(y + 1.402 * cr)];
        rgb[1] = curve[curve_index(y - 0.34414 * cb - 0.71414 * cr)];
        rgb[2] = curve[curve_index(y + 1.772 * cb)];
    };
    const std::uint64_t pairs = width / 2;
    const auto chroma = [&](std::uint64_t p) {
        const std::uint8_t* b = row.data() + 6 * p;
        // Two 12-bit values in three bytes, low bits first: 0x34, 0x82, 0x7F give u = 0x234 and v
        // = 0x7F8.
        return std::array<std::int32_t, 2>{b[3] | (b[4] & 15) << 8, (b[4] >> 4) | b[5] << 4};
    };
    for (std::uint64_t p = 0; p < pairs; ++p) {
        const std::uint8_t* b = row.data() + 6 * p;
        const std::uint32_t y1 = b[0] | (b[1] & 15u) << 8;
        const std::uint32_t y2 = (b[1] >> 4) | std::uint32_t{b[2]} << 4;
        const auto c = chroma(p);
        // The last pair has no right neighbour, so its own chroma is used for both of its pixels.
        const auto n = p + 1 < pairs ? chroma(p + 1) : c;
        pixel(y1, c[0], c[1], out.data() + 6 * p);
        // The second pixel lies between two chroma samples and takes their mean, rounded down:
        // 2048 and 2051 give 2049.
        pixel(y2, (c[0] + n[0]) >> 1, (c[1] + n[1]) >> 1, out.data() + 6 * p + 3);
    }
}

std::expected<engine::OwnedArray<std::uint16_t>, RawdecError> unpack_small_nef(
    std::span<const std::uint8_t> file, const coding::NikonSmall& strip) {
    using Wide = unsigned __int128;
    // The arithmetic is 128 bits wide so that a huge offset or size cannot wrap and slip under the
    // file size. The test comes before the allocation.
    const Wide row_bytes = Wide{strip.width} * 3;
    const Wide size = row_bytes * strip.height;
    if (Wide{strip.offset} + size > file.size()) return fail_damaged(kSmallNefPastEnd);
    auto samples =
        engine::alloc_filled<std::uint16_t>(static_cast<std::uint64_t>(size), 0, kRawSamplesLabel);
    if (!samples) return std::unexpected(RawdecError::from_memory(samples.error()));
    // Builds the curve before the rows are shared out, so the row workers find it ready instead of
    // waiting on its initialisation.
    small_nef_curve();
    const auto w = static_cast<std::uint64_t>(row_bytes);
    const std::span<std::uint16_t> out(samples->data(), samples->size());
    // Rows can run in any order, as each reads and writes its own range. The same r * w serves
    // both sides because 3 bytes per pixel become 3 samples.
    engine::parallel_for_each_row(strip.height, [&](std::uint64_t r) {
        convert_small_nef_row(file.subspan(strip.offset + r * w, w), strip.width,
                              out.subspan(r * w, w));
    });
    return std::move(*samples);
}

}  // namespace tervix::rawdec
