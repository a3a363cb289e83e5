// The shared Kodak rules and the DCS TIFF reader.
#include "rawdec/dcs.h"

#include <cmath>

#include "rawdec/dispatch_probes.h"
#include "rawdec/orf.h"
#include "rawdec/tiff_tags.h"

namespace tervix::rawdec {
namespace {

constexpr std::uint16_t kTagFirstBlack = 1007;
constexpr std::uint16_t kTagSecondBlack = 1008;
constexpr std::uint16_t kTagWhiteBalanceMode = 1020;
constexpr std::uint16_t kTagWhiteBalanceValues = 2120;
constexpr std::uint32_t kWhiteBalanceModes = 6;
constexpr std::size_t kLosslessCurve = 4096;
constexpr std::size_t kEightBitCurve = 256;

constexpr RawdecReason kNoCurve = "no Kodak curve";
constexpr RawdecReason kNoBlack = "a Kodak camera without a known black level";

// The black level of a lossless frame: the Canon-badged body's tags, else the model's row.
std::expected<double, RawdecError> lossless_black(const TiffView& view, const Ifd& kodak,
                                                  std::string_view make, std::string_view model) {
    const auto first = TiffEntry::find_u32(kodak.entries, kTagFirstBlack, view);
    const auto second = TiffEntry::find_u32(kodak.entries, kTagSecondBlack, view);
    if (make == "Canon" && first && second) {
        if (*first == 0) return static_cast<double>(*second);
        return static_cast<double>((std::uint64_t{*first} + *second) / 2);
    }
    if (const DcsBlackLevel* row = find_dcs_black_level(model)) return row->level;
    return fail_not_here(kNoBlack);
}

}  // namespace

std::optional<std::vector<std::uint16_t>> u16_table_tag(const TiffView& view, const Ifd& ifd,
                                                        std::uint16_t tag) {
    const TiffEntry* entry = ifd.find(tag);
    const auto values = entry ? entry->values_u32(view) : std::nullopt;
    if (!values) return std::nullopt;
    std::vector<std::uint16_t> out(values->size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<std::uint16_t>(std::min<std::uint32_t>((*values)[i], 65535));
    }
    return out;
}

std::expected<Ifd, KodakDirectoryFailure> find_kodak_directory(const TiffView& view,
                                                               const Ifd& ifd0) {
    const auto offset = TiffEntry::find_u32(ifd0.entries, kTagKodakDirectory, view);
    if (!offset) return std::unexpected(KodakDirectoryFailure::Missing);
    auto parsed = TiffReader::parse_ifd(view, *offset);
    if (!parsed) return std::unexpected(KodakDirectoryFailure::Unreadable);
    return std::move(parsed->ifd);
}

std::expected<KodakWhiteBalance, RawdecError> kodak_white_balance(const TiffView& view,
                                                                  const Ifd& kodak_ifd) {
    const auto mode = TiffEntry::find_u32(kodak_ifd.entries, kTagWhiteBalanceMode, view);
    if (!mode || *mode >= kWhiteBalanceModes) {
        return fail_not_here("a Kodak white balance mode not read here");
    }
    const TiffEntry* entry =
        kodak_ifd.find(static_cast<std::uint16_t>(kTagWhiteBalanceValues + *mode));
    const auto values = entry ? entry->values_f64(view) : std::nullopt;
    if (!values || values->size() != 3 ||
        !std::ranges::all_of(*values, [](double v) { return v > 0.0; })) {
        return fail_not_here("no stated white balance");
    }
    const double r = (*values)[0];
    const double g = (*values)[1];
    const double b = (*values)[2];
    const auto red = static_cast<float>(std::floor(g * g / r));
    const auto blue = static_cast<float>(std::floor(g * g / b));
    const auto green = static_cast<float>(g);
    KodakWhiteBalance out;
    out.multipliers = {red, green, blue, green};
    out.neutral = {g / static_cast<double>(red), 1.0, g / static_cast<double>(blue)};
    return out;
}

StatedFrame kodak_stated_frame(const TiffView& view) {
    return StatedFrame{std::nullopt, file_cfa_pattern(view, TiffReader::collect_ifds(view))};
}

std::expected<ChosenGeometry, RawdecError> kodak_geometry(std::string_view make,
                                                          std::string_view model,
                                                          std::uint64_t width, std::uint64_t height,
                                                          const StatedFrame& stated,
                                                          std::span<const CameraGeometry> table) {
    return geometry_or_stated(table, make, model, width, height, stated);
}

void fill_kodak_frame(RawFrame& f, const CameraCalibration& calibration,
                      const ChosenGeometry& chosen) {
    fill_maker_frame(f, calibration, chosen.geometry, *chosen.geometry.cfa);
    note_stated_sources(f, chosen);
    f.black_rows = 1;
    f.black_cols = 1;
    f.black_levels = {0.0};
    f.sources.black = ValueSource::Reader;  // a Kodak frame's black is 0 unless a reader says
}

KodakRawStart kodak_raw_start(const TiffView& view, const Ifd& ifd0, const Ifd& raw) {
    KodakRawStart out;
    out.frame.make = ifd_text(view, ifd0, kTagMake);
    out.frame.model = ifd_text(view, ifd0, kTagModel);
    out.width = ifd_first_u32(view, raw, kTagImageWidth).value_or(0);
    out.height = ifd_first_u32(view, raw, kTagImageLength).value_or(0);
    out.strip_offset = ifd_first_u32(view, raw, kTagStripOffsets);
    return out;
}

std::optional<std::uint16_t> kodak_orientation(const TiffView& view, const Ifd& ifd0) {
    const std::uint32_t orientation = ifd_first_u32(view, ifd0, kTagOrientation).value_or(1);
    if (orientation < 1 || orientation > 8) return std::nullopt;
    return static_cast<std::uint16_t>(orientation);
}

const DcsBlackLevel* find_dcs_black_level(std::string_view model) {
    for (const DcsBlackLevel& row : kDcsBlackLevels) {
        if (row.model == model) return &row;
    }
    return nullptr;
}

std::expected<RawFrame, RawdecError> decode_dcs(std::span<const std::uint8_t> bytes) {
    const auto probe = probe_kodak_dcs(ParsedTiff::parse(bytes));
    if (!probe) return fail_not_here("not a Kodak DCS TIFF");
    const TiffView& view = probe->view;
    const Ifd& raw = probe->raw_ifd;
    auto [f, width, height, offset] = kodak_raw_start(view, probe->ifd0, raw);
    if (!offset) return fail_damaged("StripOffsets");
    const auto count = ifd_first_u32(view, raw, kTagStripByteCounts);
    if (!count) return fail_damaged("StripByteCounts");
    const bool lossless = ifd_first_u32(view, raw, kTagCompression) == 7u;
    if (width % 2 != 0 || width == 0 || height == 0 || (!lossless && *count < width * height) ||
        std::uint64_t{*offset} + *count > bytes.size()) {
        return fail_not_here("a Kodak frame of this size or layout");
    }
    std::vector<std::uint16_t> curve;
    double black = 0.0;
    ValueSource black_source = ValueSource::Reader;
    std::optional<KodakWhiteBalance> wb;
    if (lossless) {
        const auto kodak = find_kodak_directory(view, probe->ifd0);
        if (!kodak) {
            if (kodak.error() == KodakDirectoryFailure::Missing) {
                return fail_not_here("no Kodak directory");
            }
            return fail_damaged("Kodak's directory");
        }
        auto table = u16_table_tag(view, *kodak, kTagKodakCurve);
        if (!table || table->size() != kLosslessCurve) return fail_not_here(kNoCurve);
        curve = std::move(*table);
        const auto level = lossless_black(view, *kodak, f.make, f.model);
        if (!level) return std::unexpected(level.error());
        black = *level;
        // The Canon-badged bodies state it in the Kodak directory; the others take their row.
        black_source = f.make == "Canon" ? ValueSource::File : ValueSource::Table;
        auto balance = kodak_white_balance(view, *kodak);
        if (!balance) return std::unexpected(balance.error());
        wb = std::move(*balance);
    } else {
        auto table = u16_table_tag(view, probe->ifd0, kTagGrayResponseCurve);
        if (!table || table->size() != kEightBitCurve) return fail_not_here(kNoCurve);
        curve = std::move(*table);
    }
    const double white = curve.back();
    const auto geometry = kodak_geometry(f.make, f.model, width, height, kodak_stated_frame(view));
    if (!geometry) return std::unexpected(geometry.error());
    const std::uint16_t orientation = kodak_orientation(view, probe->ifd0).value_or(1);
    const auto camera = require_calibration(f.make, f.model);
    if (!camera) return std::unexpected(camera.error());

    fill_kodak_frame(f, **camera, *geometry);
    f.pieces = {RawPiece{*offset, *count}};
    f.piece_width = width;
    f.piece_height = height;
    f.linearization = std::move(curve);
    f.black_levels = {black};
    f.sources.black = black_source;
    f.white_levels = {white};
    f.sources.white = ValueSource::File;  // the curve's last entry
    if (wb) {
        f.stated_white = wb->multipliers;
        f.as_shot_neutral = std::move(wb->neutral);
    }
    f.coding = coding::Plain{};
    f.width = width;
    f.height = height;
    f.bits_per_sample = lossless ? 12 : 8;
    f.compression = lossless ? 7 : 1;
    f.orientation = orientation;
    f.format = RawFormat::KodakDcsTif;
    return f;
}

}  // namespace tervix::rawdec
