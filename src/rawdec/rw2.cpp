// The Panasonic RW2 reader.
#include "rawdec/rw2.h"

#include <string>

#include "rawdec/camera_tables.h"
#include "rawdec/helpers.h"
#include "rawdec/orf.h"
#include "rawdec/rw2_codec.h"
#include "rawdec/stated_frame.h"
#include "rawdec/tiff_tags.h"

namespace tervix::rawdec {
namespace {

constexpr std::uint16_t kRw2Magic = 85;
constexpr std::uint16_t kTagSensorWidth = 2;
constexpr std::uint16_t kTagSensorHeight = 3;
constexpr std::uint16_t kTagTopBorder = 4;
constexpr std::uint16_t kTagLeftBorder = 5;
constexpr std::uint16_t kTagBottomBorder = 6;
constexpr std::uint16_t kTagRightBorder = 7;
constexpr std::uint16_t kTagSensorPattern = 9;
constexpr std::uint16_t kTagRw2Bits = 10;
constexpr std::uint16_t kTagRw2RedBalance = 17;
constexpr std::uint16_t kTagRw2BlueBalance = 18;
constexpr std::array<std::uint16_t, 3> kTagBlacks = {28, 29, 30};
constexpr std::array<std::uint16_t, 3> kTagRw2WbLevels = {36, 37, 38};
constexpr std::uint16_t kTagRawFormat = 45;
constexpr std::uint16_t kTagRawDataOffset = 280;
constexpr std::uint32_t kPanasonicCompression = 34316;
constexpr std::uint32_t kOldGreenBalance = 256;
constexpr double kBlockBlackOffset = 15.0;

// The sensor patterns of tag 9, rows then columns.
constexpr std::array<std::array<std::uint8_t, 4>, 4> kSensorPatterns = {{
    {0, 1, 1, 2},
    {1, 0, 2, 1},
    {1, 2, 0, 1},
    {2, 1, 1, 0},
}};

// The coding's depth for an accepted (RawFormat, BitsPerSample) pair, else none.
std::optional<std::uint32_t> accepted_depth(std::uint32_t raw_format, std::uint32_t bits) {
    switch (raw_format) {
        case 0:
            return bits == 12 || bits == 14 ? std::optional<std::uint32_t>(12) : std::nullopt;
        case 2:
        case 3:
        case 4:
            return bits == 12 ? std::optional(bits) : std::nullopt;
        case 5:
        case 6:
        case 7:
            return bits == 12 || bits == 14 ? std::optional(bits) : std::nullopt;
        case 8:
            return bits == 12 || bits == 14 || bits == 16 ? std::optional(bits) : std::nullopt;
        default:
            return std::nullopt;
    }
}

// Coded bytes of a W x H frame of a word or block RawFormat.
std::uint64_t coded_bytes(std::uint32_t raw_format, std::uint32_t bits, std::uint64_t w,
                          std::uint64_t h) {
    if (raw_format == 0) return w * h * 2;
    const std::uint64_t bytes = w / rw2_samples_per_block(raw_format, bits) * h * 16;
    return rw2_rotated(raw_format) ? (bytes + kRw2Page - 1) / kRw2Page * kRw2Page : bytes;
}

}  // namespace

bool is_rw2(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 4 && bytes[0] == 'I' && bytes[1] == 'I' && bytes[2] == 'U' &&
           bytes[3] == 0;
}

std::expected<RawFrame, RawdecError> decode_rw2(std::span<const std::uint8_t> bytes) {
    const auto order = base::tiff_byte_order(bytes);
    if (!order || bytes.size() < 4 || TiffView{bytes, *order}.u16(2) != kRw2Magic) {
        return fail_not_here("not an RW2");
    }
    const TiffView view{bytes, *order};
    const std::vector<Ifd> ifds = TiffReader::collect_ifds(view);
    if (ifds.empty()) return fail_not_here("no directory");
    const Ifd& ifd0 = ifds.front();

    RawFrame f;
    f.make = ifd_text(view, ifd0, kTagMake);
    f.model = ifd_text(view, ifd0, kTagModel);
    const auto sensor_w = ifd_first_u32(view, ifd0, kTagSensorWidth);
    if (!sensor_w) return fail_damaged("SensorWidth");
    const auto sensor_h = ifd_first_u32(view, ifd0, kTagSensorHeight);
    if (!sensor_h) return fail_damaged("SensorHeight");
    const std::uint64_t w = *sensor_w;
    const std::uint64_t h = *sensor_h;
    const std::uint32_t raw_format = ifd_first_u32(view, ifd0, kTagRawFormat).value_or(0);
    const auto depth =
        accepted_depth(raw_format, ifd_first_u32(view, ifd0, kTagRw2Bits).value_or(0));
    if (!depth) return fail_not_here("a Panasonic coding not read here");

    coding::PanasonicCoded coding;
    coding.raw_format = raw_format;
    coding.bits = *depth;
    const bool blocks = raw_format != 0 && raw_format != 8;
    if (w == 0 || h == 0 || (blocks && w % rw2_samples_per_block(raw_format, *depth) != 0)) {
        return fail_not_here("an RW2 frame of this size");
    }
    if (raw_format == 8) {
        auto layout = read_rw2_rf8_layout(view, ifd0.entries, w, h);
        if (!layout) return std::unexpected(layout.error());
        coding.tiles = std::move(layout->tiles);
        coding.codes = std::move(layout->codes);
        f.pieces = std::move(layout->pieces);
    }
    if (raw_format == 7) {
        const auto top = ifd_first_u32(view, ifd0, kTagTopBorder);
        const auto bottom = ifd_first_u32(view, ifd0, kTagBottomBorder);
        if (!top || !bottom || std::uint64_t{*top} + *bottom > h) {
            return fail_not_here("a RawFormat 7 frame of this size");
        }
        coding.coded_rows = std::uint64_t{*top} + *bottom;
    }
    if (raw_format != 8) {
        auto offset = ifd_first_u32(view, ifd0, kTagRawDataOffset);
        if (!offset) offset = ifd_first_u32(view, ifd0, kTagStripOffsets);
        if (!offset) return fail_damaged("RawDataOffset");
        f.pieces = {{*offset, coded_bytes(raw_format, *depth, w, h)}};
    }
    for (const RawPiece& piece : f.pieces) {
        if (!piece_in_file(piece, bytes.size())) {
            return fail_damaged("RW2 samples past the end of the file");
        }
    }

    std::array<std::optional<std::uint32_t>, 3> wb;
    const auto old_red = ifd_first_u32(view, ifd0, kTagRw2RedBalance);
    if (!ifd_first_u32(view, ifd0, kTagRw2WbLevels[0]) && old_red) {
        wb = {old_red, kOldGreenBalance, ifd_first_u32(view, ifd0, kTagRw2BlueBalance)};
    } else {
        wb = read_tag_u32s(kTagRw2WbLevels, ifd0.entries, view);
    }
    for (const auto& v : wb) {
        if (!v || *v == 0) return fail_not_here("no stated white balance");
    }

    const auto stated_black = read_tag_u32s(kTagBlacks, ifd0.entries, view);
    for (const auto& v : stated_black) {
        if (!v) return fail_not_here("no stated black level");
    }
    std::array<double, 3> black = {static_cast<double>(*stated_black[0]),
                                   static_cast<double>(*stated_black[1]),
                                   static_cast<double>(*stated_black[2])};
    if (raw_format == 3 || raw_format == 4) {
        const auto table = find_black_levels(f.make, f.model);
        const bool all_zero =
            *stated_black[0] == 0 && *stated_black[1] == 0 && *stated_black[2] == 0;
        if (table && all_zero) {
            black = {static_cast<double>((*table)[0]), static_cast<double>((*table)[1]),
                     static_cast<double>((*table)[3])};
            f.sources.black = ValueSource::Table;
        } else {
            for (double& b : black) b += kBlockBlackOffset;
        }
    }

    // The sensor borders (tags 4 to 7: top, left, bottom, right) and the pattern of tag 9 serve a
    // body the tables do not know; Panasonic rows leave the pattern to the file.
    const auto sensor = ifd_first_u32(view, ifd0, kTagSensorPattern);
    StatedFrame stated;
    if (sensor && *sensor >= 1 && *sensor <= 4) stated.cfa = kSensorPatterns[*sensor - 1];
    const auto top = ifd_first_u32(view, ifd0, kTagTopBorder);
    const auto left = ifd_first_u32(view, ifd0, kTagLeftBorder);
    const auto bottom = ifd_first_u32(view, ifd0, kTagBottomBorder);
    const auto right = ifd_first_u32(view, ifd0, kTagRightBorder);
    if (top && left && bottom && right && *bottom > *top && *right > *left) {
        stated.crop = StatedFrame::Crop{*top, *left, *right - *left, *bottom - *top};
    }
    const auto chosen = geometry_or_stated(geometry_table(), f.make, f.model, w, h, stated);
    if (!chosen) return std::unexpected(chosen.error());
    const CameraGeometry* geometry = &chosen->geometry;
    std::uint32_t white = geometry->white;
    if (white == 0) {
        const bool headroom =
            (raw_format == 6 || raw_format == 7 || raw_format == 8) && *depth < 16;
        white = (1u << *depth) - 1 - (headroom ? 1u << (*depth - 8) : 0u);
    }
    const std::uint32_t orient = ifd_first_u32(view, ifd0, kTagOrientation).value_or(1);
    if (orient < 1 || orient > 8) return fail_not_here("an orientation tag outside 1 to 8");
    const auto calibration = require_calibration(f.make, f.model);
    if (!calibration) return std::unexpected(calibration.error());

    // The file's pattern wins over a row's.
    const std::array<std::uint8_t, 4> cfa =
        stated.cfa ? shift_cfa_pattern(stated.cfa, geometry->top, geometry->left, {})
                   : *geometry->cfa;
    fill_maker_frame(f, **calibration, *geometry, cfa);
    note_stated_sources(f, *chosen);
    if (cfa != *geometry->cfa) f.sources.cfa = ValueSource::File;
    if (geometry->white == 0) f.sources.white = ValueSource::Reader;
    f.piece_width = w;
    f.piece_height = h;
    for (const std::uint8_t c : cfa) {
        f.black_levels.push_back(c == 0 ? black[0] : c == 2 ? black[2] : black[1]);
    }
    f.white_levels = {static_cast<double>(white)};
    const double red = *wb[0];
    const double green = *wb[1];
    const double blue = *wb[2];
    f.as_shot_neutral = std::vector<double>{green / red, 1.0, green / blue};
    f.coding = std::move(coding);
    f.width = w;
    f.height = h;
    f.stated_white = std::array<float, 4>{static_cast<float>(red), static_cast<float>(green),
                                          static_cast<float>(blue), static_cast<float>(green)};
    f.bits_per_sample = *depth;
    f.compression = kPanasonicCompression;
    f.orientation = static_cast<std::uint16_t>(orient);
    f.format = RawFormat::Rw2;
    return f;
}

}  // namespace tervix::rawdec
