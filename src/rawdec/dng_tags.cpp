// The DNG reader's tag steps (CFA description, active area, levels, crop, identity, colour and
// opcode lists), its tag helpers and the geometry fix of camera models whose files state no active
// area or too large a one.
#include <algorithm>
#include <cmath>

#include "rawdec/dng.h"
#include "rawdec/dng_steps.h"

namespace tervix::rawdec {
namespace {

constexpr std::uint16_t kUniqueCameraModel = 50708;
constexpr std::uint16_t kCfaPlaneColor = 50710;
constexpr std::uint16_t kCfaLayout = 50711;
constexpr std::uint16_t kLinearizationTable = 50712;
constexpr std::uint16_t kBlackLevelRepeatDim = 50713;
constexpr std::uint16_t kBlackLevel = 50714;
constexpr std::uint16_t kBlackLevelDeltaH = 50715;
constexpr std::uint16_t kBlackLevelDeltaV = 50716;
constexpr std::uint16_t kWhiteLevel = 50717;
constexpr std::uint16_t kDefaultScale = 50718;
constexpr std::uint16_t kDefaultCropOrigin = 50719;
constexpr std::uint16_t kDefaultCropSize = 50720;
constexpr std::uint16_t kAnalogBalance = 50727;
constexpr std::uint16_t kAsShotNeutral = 50728;
constexpr std::uint16_t kAsShotWhiteXy = 50729;
constexpr std::uint16_t kBaselineExposure = 50730;
constexpr std::uint16_t kActiveArea = 50829;
// In this and the next three arrays, entry i belongs to the same calibration illuminant, so their
// orders must stay in step.
constexpr std::array<std::uint16_t, 3> kColorMatrices = {50721, 50722, 52531};
constexpr std::array<std::uint16_t, 3> kCameraCalibrations = {50723, 50724, 52530};
constexpr std::array<std::uint16_t, 3> kIlluminants = {50778, 50779, 52529};
constexpr std::array<std::uint16_t, 3> kForwardMatrices = {50964, 50965, 52532};
// ProfileHueSatMapData1, ProfileHueSatMapData2, ProfileLookTableData.
constexpr std::array<std::uint16_t, 3> kProfileTables = {50938, 50939, 50982};

// Colours are stored as bytes in cfa_pattern.
constexpr std::uint32_t kMaxCfaColor = 255;
constexpr double kMaxIlluminant = 4294967295.0;

// The fourteen camera models whose DNG files need their active area corrected.
constexpr std::array<DngGeometryRow, 14> kDngGeometry = {{
    {"LEICA CAMERA AG", "LEICA SL2", 8424, 5632, 0, 0, 5613, 8392, {1, 2, 0, 1}},
    {"PENTAX", "PENTAX 645D", 7424, 5552, 30, 48, 5501, 7328, {2, 1, 1, 0}},
    {"PENTAX", "PENTAX K-5", 4992, 3284, 0, 10, 3284, 4950, {2, 1, 1, 0}},
    {"PENTAX", "PENTAX K-5 II", 4992, 3284, 0, 10, 3284, 4950, {2, 1, 1, 0}},
    {"PENTAX", "PENTAX K-5 II s", 4992, 3284, 0, 10, 3284, 4950, {2, 1, 1, 0}},
    {"PENTAX", "PENTAX K-7", 4736, 3136, 2, 0, 3122, 4684, {2, 1, 1, 0}},
    {"PENTAX", "PENTAX K-r", 4352, 2868, 0, 0, 2868, 4309, {2, 1, 1, 0}},
    {"PENTAX", "PENTAX K-x", 4352, 2868, 0, 0, 2868, 4309, {2, 1, 1, 0}},
    {"PENTAX", "PENTAX K200D", 3936, 2624, 0, 0, 2616, 3896, {0, 1, 1, 2}},
    {"PENTAX", "PENTAX K20D", 4864, 3136, 0, 0, 3124, 4688, {2, 1, 1, 0}},
    {"PENTAX Corporation", "PENTAX K10D", 3936, 2624, 0, 0, 2616, 3896, {0, 1, 1, 2}},
    {"RICOH", "RICOH GX200", 4096, 3014, 0, 0, 3014, 4014, {1, 0, 2, 1}},
    {"SAMSUNG TECHWIN Co.", "SAMSUNG GX10", 3936, 2624, 0, 0, 2616, 3896, {0, 1, 1, 2}},
    {"SAMSUNG TECHWIN Co.", "SAMSUNG GX20", 4864, 3136, 0, 0, 3124, 4688, {2, 1, 1, 0}},
}};

// The raw directory's first entry with the tag, as unsigned values or doubles.
std::optional<std::vector<std::uint32_t>> raw_u32s(const DngLookup& lookup, std::uint16_t tag) {
    // An absent tag and an unreadable one both come back as none, so callers apply the same
    // default or refusal to either.
    const TiffEntry* entry = lookup.raw.find(tag);
    return entry ? entry->values_u32(lookup.view) : std::nullopt;
}

std::optional<std::vector<double>> raw_f64s(const DngLookup& lookup, std::uint16_t tag) {
    const TiffEntry* entry = lookup.raw.find(tag);
    return entry ? entry->values_f64(lookup.view) : std::nullopt;
}

// No fallback to IFD0 here; a caller's value_or supplies the default instead.
std::optional<std::uint32_t> raw_first(const DngLookup& lookup, std::uint16_t tag) {
    return TiffEntry::find_u32(lookup.raw.entries, tag, lookup.view);
}

// A list of exactly n values.
template <class T>
std::optional<std::vector<T>> exactly(std::optional<std::vector<T>> list, std::size_t n) {
    // A list of the wrong length is treated as if the tag were missing, so callers can index the
    // result up to n - 1 without another check.
    if (list && list->size() == n) return list;
    return std::nullopt;
}

// An illuminant code from the tag's first value: clamped to 0..4294967295 and truncated, NaN 0.
std::uint32_t illuminant_code(std::optional<double> value) {
    // NaN has to be caught before the clamp, which would pass it on to the integer cast.
    if (!value || std::isnan(*value)) return 0;
    return static_cast<std::uint32_t>(std::clamp(*value, 0.0, kMaxIlluminant));
}

// Tests presence only: an entry whose values cannot be read still counts.
bool has_any_tag(const Ifd& ifd, std::span<const std::uint16_t> tags) {
    return std::any_of(tags.begin(), tags.end(),
                       [&](std::uint16_t tag) { return ifd.find(tag) != nullptr; });
}

std::expected<void, RawdecError> read_cfa(const DngLookup& lookup, RawFrame& frame) {
    const auto dims = exactly(raw_u32s(lookup, kTagCfaRepeatPatternDim), 2);
    if (!dims) return fail_damaged("CFARepeatPatternDim");
    const auto pattern = raw_u32s(lookup, kTagCfaPattern);
    if (!pattern) return fail_damaged("CFAPattern");
    // Pattern values are indices into this list, not colours themselves. With planes {1, 0, 2} the
    // pattern {0, 1, 1, 2} is stored as {1, 0, 0, 2}; with the default list it is stored
    // unchanged.
    const auto planes = raw_u32s(lookup, kCfaPlaneColor).value_or(default_plane_colors());
    const std::uint64_t rows = (*dims)[0];
    const std::uint64_t cols = (*dims)[1];
    // The product of two 32-bit values fits in 64 bits. Refusing zero and demanding an exact count
    // gives cfa_color_at the non-zero divisors and complete pattern it needs.
    if (rows * cols == 0 || pattern->size() != rows * cols) return fail_damaged("CFAPattern");
    frame.cfa_pattern.clear();
    frame.cfa_pattern.reserve(pattern->size());
    for (const std::uint32_t v : *pattern) {
        // With the default three planes, a pattern value of 3 is refused here. The pattern may be
        // partly filled by then, while cfa_rows and cfa_cols are set only after the whole loop
        // succeeds.
        if (v >= planes.size()) return fail_damaged("CFAPattern");
        // Limiting before the cast makes a colour of 256 become 255 instead of wrapping to 0.
        frame.cfa_pattern.push_back(static_cast<std::uint8_t>(std::min(planes[v], kMaxCfaColor)));
    }
    frame.cfa_rows = rows;
    frame.cfa_cols = cols;
    return {};
}

}  // namespace

namespace dng_steps {

// Needs photometric, width and height already set in the frame: the first selects whether a CFA is
// read, the other two bound the active area.
std::expected<void, RawdecError> read_cfa_and_active_area(const DngLookup& lookup,
                                                          RawFrame& frame) {
    if (frame.photometric == kPhotometricCfa) {
        if (auto cfa = read_cfa(lookup, frame); !cfa) return cfa;
    } else {
        // A frame without a CFA carries an empty pattern and zero sizes, so the CFA lookups, which
        // divide by those sizes, must not be called on it.
        frame.cfa_pattern.clear();
        frame.cfa_rows = 0;
        frame.cfa_cols = 0;
    }
    // The four values are top, left, bottom and right, with bottom and right excluded. A tag with
    // another count is not a refusal; the whole frame is used as when it is absent.
    if (const auto area = exactly(raw_u32s(lookup, kActiveArea), 4)) {
        frame.active_area = {(*area)[0], (*area)[1], (*area)[2], (*area)[3]};
    } else {
        frame.active_area = {0, 0, frame.height, frame.width};
    }
    const auto [top, left, bottom, right] = frame.active_area;
    // Accepts only a non-empty area inside the frame; bottom equal to the height is still inside.
    // The default area passes through the same test, so a frame with zero width or height is
    // refused as "ActiveArea" too.
    if (top >= bottom || left >= right || bottom > frame.height || right > frame.width) {
        return fail_damaged("ActiveArea");
    }
    return {};
}

void read_black_levels_and_crop(const DngLookup& lookup, RawFrame& frame) {
    const auto repeat = exactly(raw_u32s(lookup, kBlackLevelRepeatDim), 2);
    // A zero in either dimension discards both and falls back to 1 x 1, because black_level_at
    // takes remainders by these two numbers.
    const bool repeats = repeat && (*repeat)[0] != 0 && (*repeat)[1] != 0;
    frame.black_rows = repeats ? (*repeat)[0] : 1;
    frame.black_cols = repeats ? (*repeat)[1] : 1;
    auto black = raw_f64s(lookup, kBlackLevel);
    // An empty list is replaced as well as a missing one, since black_level_at falls back to the
    // first level and needs at least one.
    frame.black_levels = black && !black->empty() ? std::move(*black) : default_black_level();
    const auto origin = exactly(raw_f64s(lookup, kDefaultCropOrigin), 2);
    const auto size = exactly(raw_f64s(lookup, kDefaultCropSize), 2);
    frame.default_crop.reset();
    // The crop is kept only when both tags are usable, stored as the origin pair followed by the
    // size pair. The values are not compared with the frame or the active area here.
    if (origin && size) {
        frame.default_crop =
            std::array<double, 4>{(*origin)[0], (*origin)[1], (*size)[0], (*size)[1]};
    }
}

void read_identity_and_color(const DngLookup& lookup, std::span<const std::uint32_t> dng_version,
                             RawFrame& frame) {
    const TiffView& view = lookup.view;
    frame.make = read_ascii_tag(view, lookup.ifd0.entries, kTagMake);
    frame.model = read_ascii_tag(view, lookup.ifd0.entries, kTagModel);
    frame.unique_camera_model = read_ascii_tag(view, lookup.ifd0.entries, kUniqueCameraModel);
    // The first version number goes into the lowest byte: 1, 4, 0, 0 becomes 0x00000401. Four
    // values are read without a check, so the caller must have made sure of them.
    frame.dng_version = (dng_version[0] & 0xFF) | (dng_version[1] & 0xFF) << 8 |
                        (dng_version[2] & 0xFF) << 16 | (dng_version[3] & 0xFF) << 24;
    frame.orientation = static_cast<std::uint16_t>(
        TiffEntry::find_u32(lookup.ifd0.entries, kTagOrientation, view).value_or(1));
    frame.sample_format = raw_first(lookup, kTagSampleFormat).value_or(1);
    frame.predictor = raw_first(lookup, kTagPredictor).value_or(1);
    frame.cfa_layout = raw_first(lookup, kCfaLayout).value_or(1);
    frame.linearization.reset();
    // A missing or unreadable table leaves the field as none after the reset above.
    if (const auto table = raw_u32s(lookup, kLinearizationTable)) {
        frame.linearization = saturate_to_u16(*table);
    }
    // Empty lists mean no deltas: black_level_at adds nothing for them, and fix_dng_geometry acts
    // only when both are empty.
    frame.black_deltas_h = raw_f64s(lookup, kBlackLevelDeltaH).value_or(std::vector<double>{});
    frame.black_deltas_v = raw_f64s(lookup, kBlackLevelDeltaV).value_or(std::vector<double>{});
    auto white = raw_f64s(lookup, kWhiteLevel);
    // The default depends on bits_per_sample, which must be set before this step; 14 bits give
    // 16383.
    frame.white_levels = white ? std::move(*white) : default_white_level(frame.bits_per_sample);
    const auto scale = exactly(raw_f64s(lookup, kDefaultScale), 2);
    frame.default_scale =
        scale ? std::array<double, 2>{(*scale)[0], (*scale)[1]} : std::array<double, 2>{1.0, 1.0};
    frame.as_shot_neutral = dng_tag_values(lookup, kAsShotNeutral);
    // One value that is zero, negative or NaN drops the whole neutral, because NaN > 0.0 is false
    // as well.
    if (frame.as_shot_neutral &&
        !std::all_of(frame.as_shot_neutral->begin(), frame.as_shot_neutral->end(),
                     [](double v) { return v > 0.0; })) {
        frame.as_shot_neutral.reset();
    }
    const auto white_xy = exactly(dng_tag_values(lookup, kAsShotWhiteXy), 2);
    frame.as_shot_white_xy.reset();
    if (white_xy) frame.as_shot_white_xy = std::array<double, 2>{(*white_xy)[0], (*white_xy)[1]};
    // Matrix lengths are not checked on reading, so users must test them, as calibrations_diagonal
    // does with its nine-value rule.
    frame.color_matrices = dng_tag_triple(lookup, kColorMatrices);
    frame.camera_calibrations = dng_tag_triple(lookup, kCameraCalibrations);
    for (std::size_t i = 0; i < kIlluminants.size(); ++i) {
        // Only the first value of each tag counts; a missing or empty tag ends as code 0.
        frame.illuminants[i] =
            illuminant_code(first_f64_of(dng_tag_values(lookup, kIlluminants[i])));
    }
    frame.analog_balance = dng_tag_values(lookup, kAnalogBalance);
    frame.forward_matrices = dng_tag_triple(lookup, kForwardMatrices);
    auto lists = read_opcode_lists(lookup.raw, view);
    frame.opcode_list1 = std::move(lists[0]);
    frame.opcode_list2 = std::move(lists[1]);
    frame.opcode_list3 = std::move(lists[2]);
    // Either directory is enough, and the table contents are not read; the frame only notes that
    // such a table is present.
    frame.has_profile_maps =
        has_any_tag(lookup.raw, kProfileTables) || has_any_tag(lookup.ifd0, kProfileTables);
    frame.needs_reframe = false;
    // A stated exposure that is not a number (0/0 from some camera writers) counts as missing.
    const auto exposure = first_f64_of(dng_tag_values(lookup, kBaselineExposure));
    // Infinite values are replaced by 0 as well, not just NaN.
    frame.baseline_exposure = exposure && std::isfinite(*exposure) ? *exposure : 0.0;
}

}  // namespace dng_steps

std::string read_ascii_tag(const TiffView& view, std::span<const TiffEntry> entries,
                           std::uint16_t tag) {
    for (const TiffEntry& e : entries) {
        // Returns at the first entry with the tag even when its text is unreadable, so a later
        // duplicate is never tried.
        if (e.tag == tag) return e.ascii(view).value_or(std::string{});
    }
    return {};
}

std::optional<std::vector<double>> dng_tag_values(const DngLookup& lookup, std::uint16_t tag) {
    // Any list that could be read from the raw directory wins here, whatever its length; IFD0 is
    // not asked again when a caller such as exactly later rejects the count.
    if (auto values = raw_f64s(lookup, tag)) return values;
    const TiffEntry* entry = lookup.ifd0.find(tag);
    return entry ? entry->values_f64(lookup.view) : std::nullopt;
}

std::array<std::optional<std::vector<double>>, 3> dng_tag_triple(
    const DngLookup& lookup, const std::array<std::uint16_t, 3>& tags) {
    // Each tag falls back to IFD0 on its own, so one triple can mix values from both directories.
    return {dng_tag_values(lookup, tags[0]), dng_tag_values(lookup, tags[1]),
            dng_tag_values(lookup, tags[2])};
}

std::optional<std::uint32_t> first_u32_of(std::optional<std::vector<std::uint32_t>> list) {
    if (!list || list->empty()) return std::nullopt;
    return list->front();
}

std::optional<double> first_f64_of(std::optional<std::vector<double>> list) {
    if (!list || list->empty()) return std::nullopt;
    return list->front();
}

std::vector<std::uint32_t> default_plane_colors() {
    return {0, 1, 2};
}

std::vector<double> default_black_level() {
    return {0.0};
}

std::vector<double> default_white_level(std::uint32_t bits) {
    // The limit of 32 bits caps the result at 4294967295 and keeps the cast to int in range. ldexp
    // gives the power of two exactly, so 12 bits yield 4095 without rounding.
    return {std::ldexp(1.0, static_cast<int>(std::min(bits, 32u))) - 1.0};
}

std::span<const DngGeometryRow> dng_geometry_table() {
    // The span views a constant array with static storage, so it stays valid for the whole run.
    return kDngGeometry;
}

// Takes the frame by value and changes it only after the last test, so every early return hands it
// back untouched.
RawFrame fix_dng_geometry(RawFrame frame) {
    if (frame.cfa_rows != 2 || frame.cfa_cols != 2 || frame.cfa_pattern.size() != 4 ||
        !frame.black_deltas_h.empty() || !frame.black_deltas_v.empty()) {
        return frame;
    }
    const auto row = std::find_if(kDngGeometry.begin(), kDngGeometry.end(), [&](const auto& r) {
        // Make and model must match exactly, letter for letter: "PENTAX" and "PENTAX Corporation"
        // are different makes here.
        return r.make == frame.make && r.model == frame.model && r.width == frame.width &&
               r.height == frame.height;
    });
    if (row == kDngGeometry.end()) return frame;
    const std::uint64_t top = row->top;
    const std::uint64_t left = row->left;
    // The row holds sizes, not edges. For the PENTAX 645D the bottom is 30 + 5501 = 5531 and the
    // right edge 48 + 7328 = 7376, inside its 7424 x 5552 frame.
    const std::uint64_t bottom = top + row->active_height;
    const std::uint64_t right = left + row->active_width;
    const auto [old_top, old_left, old_bottom, old_right] = frame.active_area;
    // The area may only shrink. Its corner must also move by even steps, since an odd one would
    // start the 2 x 2 pattern on another colour: the K-7 row's top of 2 suits a stated top of 0
    // but not 1.
    if (top < old_top || left < old_left || top % 2 != old_top % 2 || left % 2 != old_left % 2 ||
        bottom > old_bottom || right > old_right) {
        return frame;
    }
    // Must run before active_area is replaced, because cfa_color_at counts the pattern from the
    // area still stored in the frame.
    const auto colors = cfa_color_pairs(frame, top, left, 4);
    // A row expecting {2, 1, 1, 0} leaves a frame that reads {0, 1, 1, 2} at that corner alone,
    // even though name and size match.
    if (!std::equal(colors.begin(), colors.end(), row->cfa.begin(), row->cfa.end())) return frame;
    frame.active_area = {top, left, bottom, right};
    // Area and pattern are set together because the pattern is counted from the area's corner.
    // With equal parities these are the same four values the frame already had.
    frame.cfa_pattern = colors;
    return frame;
}

}  // namespace tervix::rawdec
