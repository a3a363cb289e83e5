// The Kodak DCR, KDC and DC120 readers.
#include "rawdec/dcr.h"

#include "rawdec/camera_tables.h"
#include "rawdec/dcs.h"
#include "rawdec/dispatch_probes.h"
#include "rawdec/kodak_codec.h"
#include "rawdec/orf.h"
#include "rawdec/tiff_tags.h"

namespace tervix::rawdec {
namespace {

constexpr std::uint16_t kTagSegmentWidth = 65000;
constexpr std::uint16_t kTagSegmentOffsets = 65001;
constexpr std::uint16_t kTagKdcWidth = 64019;
constexpr std::uint16_t kTagKdcHeight = 64020;
constexpr std::uint16_t kTagKdcMode = 64013;
constexpr std::uint16_t kTagKdcStrips = 64772;
constexpr std::uint64_t kKdcBlockBytes = 64;
constexpr std::uint32_t kKdcDefaultWhite = 4095;
constexpr double kDc120Stretch = 976.0 / 636.0;

constexpr RawdecReason kOutsideOrientation = "an orientation tag outside 1 to 8";

// The values tag of a KDC white-balance mode, 0 for a mode not read here.
std::uint16_t kdc_values_tag(std::uint32_t mode) {
    switch (mode) {
        case 0:
            return 64037;
        case 3:
            return 64040;
        case 6:
            return 64042;
        default:
            return 0;
    }
}

}  // namespace

std::expected<RawFrame, RawdecError> decode_dcr(std::span<const std::uint8_t> bytes) {
    const auto probe = probe_kodak_dcr(ParsedTiff::parse(bytes));
    if (!probe) return fail_not_here("not a DCR");
    const TiffView& view = probe->view;
    const Ifd& raw = probe->raw_ifd;
    auto [f, width, height, offset] = kodak_raw_start(view, probe->ifd0, raw);
    if (!offset) return fail_damaged("StripOffsets");
    const std::uint64_t segment_width = ifd_first_u32(view, raw, kTagSegmentWidth).value_or(0);
    const TiffEntry* segments_entry = raw.find(kTagSegmentOffsets);
    std::vector<std::uint32_t> segments =
        (segments_entry ? segments_entry->values_u32(view) : std::nullopt)
            .value_or(std::vector<std::uint32_t>{});
    const std::uint64_t last = segments.empty() ? 0 : segments.back();
    const std::uint64_t across =
        segment_width == 0 ? 0 : (width + segment_width - 1) / segment_width;
    if (width % 2 != 0 || width == 0 || height == 0 || segment_width == 0 ||
        segments.size() + 1 < across * height || std::uint64_t{*offset} + last > bytes.size()) {
        return fail_not_here("a DCR frame of this size or layout");
    }
    auto curve = u16_table_tag(view, probe->kodak_ifd, kTagKodakCurve);
    if (!curve || curve->empty()) return fail_not_here("no Kodak curve");
    const double white = curve->back();
    auto wb = kodak_white_balance(view, probe->kodak_ifd);
    if (!wb) return std::unexpected(wb.error());
    const auto geometry = kodak_geometry(f.make, f.model, width, height, kodak_stated_frame(view));
    if (!geometry) return std::unexpected(geometry.error());
    const std::uint16_t orientation = kodak_orientation(view, probe->ifd0).value_or(1);
    const auto camera = require_calibration(f.make, f.model);
    if (!camera) return std::unexpected(camera.error());

    fill_kodak_frame(f, **camera, *geometry);
    f.pieces = {RawPiece{*offset, last}};
    f.piece_width = width;
    f.piece_height = height;
    f.white_levels = {white};
    f.sources.white = ValueSource::File;  // the curve's last entry
    f.stated_white = wb->multipliers;
    f.as_shot_neutral = std::move(wb->neutral);
    coding::Kodak65000Layout layout;
    layout.params = std::move(segments);
    layout.curve = std::move(*curve);
    layout.first = *offset;
    layout.second = segment_width;
    f.coding = coding::Kodak65000{std::move(layout)};
    f.width = width;
    f.height = height;
    f.bits_per_sample = 16;
    f.compression = 65000;
    f.orientation = orientation;
    f.format = RawFormat::Dcr;
    return f;
}

std::expected<RawFrame, RawdecError> decode_kdc(std::span<const std::uint8_t> bytes) {
    const auto probe = probe_kdc(ParsedTiff::parse(bytes));
    if (!probe) return fail_not_here("not a KDC");
    const TiffView& view = probe->view;
    const Ifd& kdc = probe->kodak_ifd;
    RawFrame f;
    f.make = ifd_text(view, probe->ifd0, kTagMake);
    f.model = ifd_text(view, probe->ifd0, kTagModel);
    const std::uint64_t width = ifd_first_u32(view, kdc, kTagKdcWidth).value_or(0);
    std::uint64_t height = ifd_first_u32(view, kdc, kTagKdcHeight).value_or(0);
    height += height % 2;
    if (width % 2 != 0 || width == 0 || height == 0) {
        return fail_not_here("a KDC frame of this size");
    }
    const auto strip_dir = ifd_first_u32(view, probe->ifd0, kTagSubIfds);
    if (!strip_dir) return fail_not_here("no KDC sub-IFD");
    const auto strips = TiffReader::parse_ifd(view, *strip_dir);
    if (!strips) return fail_damaged("the KDC sub-IFD");
    const TiffEntry* block = strips->ifd.find(kTagKdcStrips);
    if (block == nullptr) return fail_not_here("no KDC strips");
    const std::uint64_t v = block->data_offset;
    if (v > bytes.size() || bytes.size() - v < kKdcBlockBytes + 4) {
        return fail_damaged("the KDC strips");
    }
    const std::uint64_t start = std::uint64_t{*view.u32(v + kKdcBlockBytes)} + kKdcBlockBytes;
    // Two 32-bit sizes times three can pass 64 bits: such a frame is past the end of any file.
    std::uint64_t twice = 0;
    const bool huge = __builtin_mul_overflow(width * height, std::uint64_t{3}, &twice);
    const std::uint64_t count = twice / 2;
    if (huge || start > bytes.size() || bytes.size() - start < count) {
        return fail_damaged("KDC samples past the end of the file");
    }
    const auto mode = ifd_first_u32(view, kdc, kTagKdcMode);
    const std::uint16_t values_tag = mode ? kdc_values_tag(*mode) : 0;
    if (values_tag == 0) return fail_not_here("a Kodak white balance mode not read here");
    const TiffEntry* values_entry = kdc.find(values_tag);
    const auto values = values_entry ? values_entry->values_u32(view) : std::nullopt;
    if (!values || values->size() != 3 ||
        std::ranges::any_of(*values, [](std::uint32_t x) { return x == 0; })) {
        return fail_not_here("no stated white balance");
    }
    const auto geometry = kodak_geometry(f.make, f.model, width, height, kodak_stated_frame(view));
    if (!geometry) return std::unexpected(geometry.error());
    const std::uint32_t white = geometry->geometry.white != 0 ? geometry->geometry.white : kKdcDefaultWhite;
    const auto orientation = kodak_orientation(view, probe->ifd0);
    if (!orientation) return fail_not_here(kOutsideOrientation);
    const auto camera = require_calibration(f.make, f.model);
    if (!camera) return std::unexpected(camera.error());

    fill_kodak_frame(f, **camera, *geometry);
    f.pieces = {RawPiece{start, count}};
    f.piece_width = width;
    f.piece_height = height;
    f.white_levels = {static_cast<double>(white)};
    if (geometry->geometry.white == 0) f.sources.white = ValueSource::Reader;
    const double r = (*values)[0];
    const double g = (*values)[1];
    const double b = (*values)[2];
    f.stated_white = std::array<float, 4>{static_cast<float>(r), static_cast<float>(g),
                                          static_cast<float>(b), static_cast<float>(g)};
    f.as_shot_neutral = std::vector<double>{g / r, 1.0, g / b};
    f.coding = coding::Plain{};
    f.width = width;
    f.height = height;
    f.bits_per_sample = 12;
    f.compression = 1;
    f.orientation = *orientation;
    f.format = RawFormat::Kdc;
    return f;
}

std::expected<RawFrame, RawdecError> decode_dc120(std::span<const std::uint8_t> bytes) {
    return decode_dc120_with(bytes, geometry_table(), {});
}

std::expected<RawFrame, RawdecError> decode_dc120_with(
    std::span<const std::uint8_t> bytes, std::span<const CameraGeometry> geometry_rows,
    std::span<const CameraCalibration> calibration_rows) {
    const auto probe = probe_dc120(ParsedTiff::parse(bytes));
    if (!probe) return fail_not_here("not a DC120 KDC");
    const TiffView& view = probe->view;
    RawFrame f;
    f.make = ifd_text(view, probe->ifd0, kTagMake);
    f.model = ifd_text(view, probe->ifd0, kTagModel);
    const auto geometry =
        kodak_geometry(f.make, f.model, kDc120Width, kDc120Height, kodak_stated_frame(view),
                       geometry_rows);
    if (!geometry) return std::unexpected(geometry.error());
    const CameraCalibration* given = find_calibration_in(calibration_rows, f.make, f.model);
    const auto camera = given != nullptr
                            ? std::expected<const CameraCalibration*, RawdecError>(given)
                            : require_calibration(f.make, f.model);
    if (!camera) return std::unexpected(camera.error());
    const auto orientation = kodak_orientation(view, probe->ifd0);
    if (!orientation) return fail_not_here(kOutsideOrientation);

    fill_kodak_frame(f, **camera, *geometry);
    f.pieces = {RawPiece{probe->strip_offset, probe->strip_bytes}};
    f.piece_width = kDc120Width;
    f.piece_height = kDc120Height;
    f.white_levels = {probe->jpeg ? 510.0 : 255.0};
    f.sources.white = ValueSource::Reader;
    f.coding = coding::Dc120{static_cast<std::uint8_t>(probe->jpeg ? 1 : 0)};
    f.default_scale = {kDc120Stretch, 1.0};
    f.width = kDc120Width;
    f.height = kDc120Height;
    f.bits_per_sample = 16;
    f.compression = 1;
    f.orientation = *orientation;
    f.format = RawFormat::Kdc;
    return f;
}

}  // namespace tervix::rawdec
