/*
 * Finds the profile gain table of a DNG, parses it and applies it to a decoded picture, together
 * with the baseline exposure and the profile tone curve. The full reader walks the TIFF
 * directories in memory, checks the table against its stated size and collects everything in one
 * DngGainTableRender, which the row function then only reads, so rows can run in parallel. The
 * picture must already have its orientation applied, because each pixel's place is mapped back to
 * the stored layout before the table is looked up. A separate probe answers from disk whether the
 * tags are present, reading directories only. Missing or damaged data mostly ends as "none" or
 * false rather than as an error, and the picture then stays as it was.
 */
#include "io/dng_gain.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "engine/parallel.h"
#include "io/file_reader.h"
#include "io/tiff/tiff_tags.h"

namespace tervix::io {

namespace {

constexpr std::uint16_t kTiffMagic = 42;
// Accepted only by dng_profile_tone_curve; the gain table reader and the probe insist on
// kTiffMagic.
constexpr std::uint16_t kDngProfileMagic = 17234;
// The TIFF field type for 32-bit floating point values.
constexpr std::uint16_t kFloatType = 11;
// Spread below which the three channels count as one value for the tone curve.
constexpr float kToneCurveFlatSpread = 1.1920929e-07f;

// The byte order and IFD0 offset of a TIFF whose magic is one of the accepted ones.
struct TiffStart {
    base::TiffBytes tiff;
    std::uint64_t ifd0 = 0;
};

std::optional<TiffStart> tiff_start(std::span<const std::uint8_t> bytes,
                                    std::initializer_list<std::uint16_t> magics) {
    const auto little = base::tiff_byte_order(bytes);
    // The eight-byte minimum is what makes the unchecked reads below valid: the magic occupies
    // bytes 2 and 3, the IFD0 offset bytes 4 to 7.
    if (!little || bytes.size() < 8) return std::nullopt;
    const base::TiffBytes tiff{bytes, *little};
    const std::uint16_t magic = *tiff.u16(2);
    if (std::find(magics.begin(), magics.end(), magic) == magics.end()) return std::nullopt;
    return TiffStart{tiff, *tiff.u32(4)};
}

// Dereferences without a check, as does read_f32, so the caller must have proved that the bytes
// lie inside the view.
double read_f64(const base::ByteView& view, std::uint64_t at) {
    return std::bit_cast<double>(*view.u64(at));
}
float read_f32(const base::ByteView& view, std::uint64_t at) {
    return std::bit_cast<float>(*view.u32(at));
}

std::uint32_t clamp_to_u32(double v) {
    // Written as a negated comparison so that NaN also becomes 0. The upper limit is tested before
    // the cast, because converting a double that does not fit the integer type is undefined.
    if (!(v > 0.0)) return 0;
    if (v >= 4294967295.0) return 4294967295u;
    return static_cast<std::uint32_t>(v);
}

// A main-image directory: NewSubFileType absent, unreadable or 0.
bool is_main_image(const base::TiffBytes& tiff, const TiffIfd& ifd) {
    const DirEntry* e = find_entry(ifd, kTagNewSubfileType);
    if (!e) return true;
    const auto v = entry_number(tiff, *e, 0);
    return !v || clamp_to_u32(*v) == 0;
}

// Position of one table axis: the two neighbouring table lines and the weight of the second.
struct AxisPlace {
    std::uint32_t first = 0;
    std::uint32_t second = 0;
    float weight = 0.0f;
};

AxisPlace axis_place(double t, double origin, double spacing, std::uint32_t points) {
    if (!(spacing > 0.0) || points < 2) return {};
    const double last = static_cast<double>(points - 1);
    const double s = std::clamp((t - origin) / spacing, 0.0, last);
    const auto first = std::min(static_cast<std::uint32_t>(std::floor(s)), points - 2);
    return {first, first + 1, static_cast<float>(s - first)};
}

// (horizontal, vertical) table coordinates of the displayed place (u, v) for an orientation.
std::pair<double, double> stored_place(std::uint16_t orientation, double u, double v) {
    // For orientation 6 the displayed top left (0, 0) gives (0, 1), the bottom left of the stored
    // picture. Value 1 and anything outside 2 to 8 leave the place unchanged.
    switch (orientation) {
        case 2:
            return {1.0 - u, v};
        case 3:
            return {1.0 - u, 1.0 - v};
        case 4:
            return {u, 1.0 - v};
        case 5:
            return {v, u};
        case 6:
            return {v, 1.0 - u};
        case 7:
            return {1.0 - v, 1.0 - u};
        case 8:
            return {1.0 - v, u};
        default:
            return {u, v};
    }
}

float curve_value(const std::vector<std::pair<float, float>>& curve, float x) {
    // The curve must not be empty and its x values must not decrease, which tone_curve_from_entry
    // ensures. Outside its range the end values are held, not extrapolated.
    if (x <= curve.front().first) return curve.front().second;
    if (x >= curve.back().first) return curve.back().second;
    for (std::size_t k = 1; k < curve.size(); ++k) {
        // Stops at the first point strictly beyond x. Where two inner points share an x the curve
        // steps, and the later one wins: with (0.5, 0.2) and (0.5, 0.6), x = 0.5 gives 0.6.
        if (curve[k].first <= x) continue;
        const auto [x0, y0] = curve[k - 1];
        const auto [x1, y1] = curve[k];
        if (x1 == x0) return y1;
        return y0 + (y1 - y0) * ((x - x0) / (x1 - x0));
    }
    return curve.back().second;
}

// The hue-preserving tone curve on one pixel's R, G, B.
void apply_tone_curve(const std::vector<std::pair<float, float>>& curve, float* p) {
    // Values above 1 are cut off here, so a picture with a tone curve comes out without highlights
    // beyond the curve's input range.
    const float r = std::clamp(p[0], 0.0f, 1.0f);
    const float g = std::clamp(p[1], 0.0f, 1.0f);
    const float b = std::clamp(p[2], 0.0f, 1.0f);
    const float hi = std::max({r, g, b});
    const float lo = std::min({r, g, b});
    const float c_hi = curve_value(curve, hi);
    // Equal channels would make the slope below divide by zero or nearly so; a grey pixel takes
    // the curve's value directly.
    if (hi - lo <= kToneCurveFlatSpread) {
        p[0] = p[1] = p[2] = c_hi;
        return;
    }
    const float c_lo = curve_value(curve, lo);
    // Only the largest and smallest channels go through the curve; the middle one keeps its
    // relative place between them. If the curve takes 0.8 to 0.9 and 0.2 to 0.1, the slope is 0.8
    // / 0.6 and a middle value of 0.35 becomes 0.1 + 1.333 x 0.15 = 0.3.
    const float s = (c_hi - c_lo) / (hi - lo);
    p[0] = c_lo + s * (r - lo);
    p[1] = c_lo + s * (g - lo);
    p[2] = c_lo + s * (b - lo);
}

// The raw entries of one directory read from disk (count x 12 bytes), or none.
std::optional<std::vector<std::uint8_t>> read_disk_directory(FileReader& reader, bool little,
                                                             std::uint64_t offset) {
    std::uint8_t count_bytes[2];
    if (!reader.seek(offset) || !reader.read_exact(count_bytes)) return std::nullopt;
    const std::uint16_t count = *base::ByteView{count_bytes, little}.u16(0);
    // The count is a 16-bit number, so even a damaged file cannot ask for more than 65535 x 12
    // bytes, under 800 KB.
    std::vector<std::uint8_t> entries(std::size_t{count} * 12);
    if (!reader.read_exact(entries)) return std::nullopt;
    return entries;
}

bool directory_has_tag(std::span<const std::uint8_t> entries, bool little, std::uint16_t tag) {
    const base::ByteView view{entries, little};
    for (std::uint64_t e = 0; e + 12 <= entries.size(); e += 12) {
        if (*view.u16(e) == tag) return true;
    }
    return false;
}

}  // namespace

std::optional<ProfileGainTable> parse_profile_gain_table(std::span<const std::uint8_t> data,
                                                         bool little_endian) {
    // Covers the fixed fields up to points_n, which ends at byte 44. The weights and gains behind
    // it are covered by the exact size check further down.
    if (data.size() < 44) return std::nullopt;
    const base::ByteView view{data, little_endian};
    ProfileGainTable table;
    table.points_v = *view.u32(0);
    table.points_h = *view.u32(4);
    table.spacing_v = read_f64(view, 8);
    table.spacing_h = read_f64(view, 16);
    table.origin_v = read_f64(view, 24);
    table.origin_h = read_f64(view, 32);
    table.points_n = *view.u32(40);
    if (table.points_v == 0 || table.points_h == 0 || table.points_n == 0) return std::nullopt;
    const std::uint64_t vh = std::uint64_t{table.points_v} * table.points_h;
    // The product of two 32-bit numbers fits 64 bits, but the third factor can overflow, so it is
    // tested by division before multiplying.
    if (vh > UINT64_MAX / table.points_n) return std::nullopt;
    const std::uint64_t points = vh * table.points_n;
    if (points >= kGainTableMaxPoints) return std::nullopt;
    // The size must match exactly, which bounds the reads of the gains below. It also makes counts
    // read in the wrong byte order fail as a rule, and read_dng_gain_table builds its second
    // attempt on that.
    if (data.size() != kGainTableHeaderBytes + 4 * points) return std::nullopt;
    for (double d : {table.spacing_v, table.spacing_h, table.origin_v, table.origin_h}) {
        if (!std::isfinite(d)) return std::nullopt;
    }
    for (std::size_t i = 0; i < 5; ++i) table.input_weights[i] = read_f32(view, 44 + 4 * i);
    try {
        table.gains.resize(points);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    for (std::uint64_t i = 0; i < points; ++i) {
        const float g = read_f32(view, kGainTableHeaderBytes + 4 * i);
        // A gain that is not finite becomes 1 and leaves its pixels alone; a negative one becomes
        // 0, so the table cannot turn colours negative.
        table.gains[i] = !std::isfinite(g) ? 1.0f : (g <= 0.0f ? 0.0f : g);
    }
    return table;
}

std::vector<std::pair<float, float>> tone_curve_from_entry(const base::TiffBytes& tiff,
                                                           const DirEntry& entry) {
    // The numbers are x, y pairs, so the count must be even and at least 4 for two points. An
    // empty result means "no usable curve" to the callers.
    if (entry.field_type != kFloatType || entry.count < 4 || entry.count % 2 != 0) return {};
    const std::vector<double> values = read_entry_numbers(tiff, entry);
    std::vector<std::pair<float, float>> curve;
    for (std::size_t i = 0; i + 1 < values.size(); i += 2) {
        const auto x = static_cast<float>(values[i]);
        const auto y = static_cast<float>(values[i + 1]);
        if (!std::isfinite(x) || !std::isfinite(y)) return {};
        // One step backwards in x rejects the whole curve, since curve_value searches in order.
        // Equal x values are allowed.
        if (!curve.empty() && x < curve.back().first) return {};
        curve.emplace_back(x, y);
    }
    if (curve.size() < 2) return {};
    return curve;
}

std::optional<DngGainTableRender> read_dng_gain_table(std::span<const std::uint8_t> bytes) {
    const auto start = tiff_start(bytes, {kTiffMagic});
    if (!start) return std::nullopt;
    const base::TiffBytes& tiff = start->tiff;
    const auto ifd0 = read_tiff_ifd(tiff, start->ifd0);
    if (!ifd0) return std::nullopt;

    std::optional<TiffIfd> chosen;
    std::optional<TiffIfd> fallback;
    // Returns true once a main image with the table is found, which ends the search. Otherwise the
    // first directory that has the table is kept as a fallback, and later ones do not replace it.
    auto consider = [&](TiffIfd ifd) {
        if (!find_entry(ifd, kProfileGainTableMapTag)) return false;
        if (is_main_image(tiff, ifd)) {
            chosen = std::move(ifd);
            return true;
        }
        if (!fallback) fallback = std::move(ifd);
        return false;
    };
    bool done = false;
    for (std::uint64_t offset : ifd0->sub_ifds) {
        auto sub = read_tiff_ifd(tiff, offset);
        if (sub && consider(std::move(*sub))) {
            done = true;
            break;
        }
    }
    // IFD0 is looked at last, so a main image among the sub-directories wins over it. It is passed
    // as a copy because its other tags are read below.
    if (!done) consider(*ifd0);
    const TiffIfd* table_ifd = chosen ? &*chosen : (fallback ? &*fallback : nullptr);
    if (!table_ifd) return std::nullopt;

    const DirEntry& entry = *find_entry(*table_ifd, kProfileGainTableMapTag);
    // The entry's count is used as a length in bytes. The sum is checked for overflow first, so a
    // huge count cannot wrap round and pass the bounds test.
    const auto end = base::checked_add(entry.value_position, entry.count);
    if (!end || *end > bytes.size()) return std::nullopt;
    const auto data = bytes.subspan(entry.value_position, entry.count);
    auto table = parse_profile_gain_table(data, tiff.little_endian);
    // Some tables may be stored in the opposite byte order to the file around them, so a failed
    // parse is repeated with the order swapped.
    if (!table) table = parse_profile_gain_table(data, !tiff.little_endian);
    if (!table) return std::nullopt;

    DngGainTableRender render;
    render.table = std::move(*table);
    if (const DirEntry* e = find_entry(*ifd0, kBaselineExposureTag)) {
        const auto v = entry_number(tiff, *e, 0);
        // A missing, unreadable or non-finite exposure counts as 0, which later becomes a gain of
        // 1.
        const float f = v ? static_cast<float>(*v) : 0.0f;
        render.baseline_exposure = std::isfinite(f) ? f : 0.0f;
    }
    // This tag, the exposure and the tone curve are read from IFD0 even when the table came from
    // another directory. The orientation is clamped to 16 bits before the cast.
    if (const DirEntry* e = find_entry(*ifd0, kTagOrientation)) {
        // A value that is no number (a NaN float) is unreadable: the picture keeps 1.
        if (const auto v = entry_number(tiff, *e, 0); v && !std::isnan(*v))
            render.orientation = static_cast<std::uint16_t>(std::clamp(*v, 0.0, 65535.0));
    }
    if (const DirEntry* e = find_entry(*ifd0, kProfileToneCurveTag))
        render.tone_curve = tone_curve_from_entry(tiff, *e);
    return render;
}

// The row, width and height are those of the whole oriented picture, as they fix the place in the
// table. The caller must pass exposure_gain as 2 to the power of the baseline exposure and
// points_n as the table's own count.
void apply_gain_table_row(const DngGainTableRender& render, std::span<float> rgba,
                          std::uint64_t row, std::uint64_t width, std::uint64_t height,
                          float exposure_gain, float points_n) {
    const ProfileGainTable& t = render.table;
    const std::array<float, 5>& w = t.input_weights;
    const std::uint32_t n = t.points_n;
    const std::uint64_t pixels = std::min<std::uint64_t>(width, rgba.size() / 4);
    // Half a pixel is added so that the pixel's centre is looked up: row 0 of 4 lies at 0.125, row
    // 3 at 0.875.
    const double v = (static_cast<double>(row) + 0.5) / static_cast<double>(height);
    const bool curve = !render.tone_curve.empty();
    for (std::uint64_t c = 0; c < pixels; ++c) {
        float* p = rgba.data() + 4 * c;
        const double u = (static_cast<double>(c) + 0.5) / static_cast<double>(width);
        const auto [th, tv] = stored_place(render.orientation, u, v);
        const AxisPlace pv = axis_place(tv, t.origin_v, t.spacing_v, t.points_v);
        const AxisPlace ph = axis_place(th, t.origin_h, t.spacing_h, t.points_h);

        const float r = std::max(p[0], 0.0f);
        const float g = std::max(p[1], 0.0f);
        const float b = std::max(p[2], 0.0f);
        const float mn = std::min({r, g, b});
        const float mx = std::max({r, g, b});
        float l = (w[0] * r + w[1] * g + w[2] * b + w[3] * mn + w[4] * mx) * exposure_gain;
        // NaN survives both max and clamp, and casting it to an integer below would be undefined,
        // so it is replaced with 0 first.
        l = std::isnan(l) ? 0.0f : std::clamp(l, 0.0f, 1.0f);
        const float q = l * points_n;
        // With 4 points, l = 0.6 gives q = 2.4, so points 2 and 3 blended by 0.4. At l = 1, q = 4
        // lies past the end; both indices stop at 3 and the last gain is used.
        const std::uint32_t k0 = std::min(static_cast<std::uint32_t>(q), n - 1);
        const std::uint32_t k1 = std::min(k0 + 1, n - 1);
        const float fk = q - static_cast<float>(k0);
        auto gain = [&](std::uint32_t i, std::uint32_t j) {
            // Gains are stored by vertical line, then horizontal line, then input level. With 3
            // horizontal lines and 4 levels, i = 1 and j = 2 start at (1 x 3 + 2) x 4 = 20.
            const std::size_t base = (std::size_t{i} * t.points_h + j) * n;
            const float g0 = t.gains[base + k0];
            return g0 + (t.gains[base + k1] - g0) * fk;
        };
        const float fv = pv.weight;
        const float fh = ph.weight;
        // Blends the four surrounding table places, first horizontally, then vertically. The
        // exposure gain enters twice with different jobs: above it picks the input level, here it
        // brightens the pixel.
        const float factor =
            exposure_gain *
            (fv * (fh * gain(pv.second, ph.second) + (1.0f - fh) * gain(pv.second, ph.first)) +
             (1.0f - fv) *
                 (fh * gain(pv.first, ph.second) + (1.0f - fh) * gain(pv.first, ph.first)));
        // The clamped values are scaled, not the originals, so negative channels come out as 0.
        // One factor for all three keeps their ratios.
        p[0] = r * factor;
        p[1] = g * factor;
        p[2] = b * factor;
        if (curve) apply_tone_curve(render.tone_curve, p);
    }
}

void apply_dng_gain_map(engine::RgbaImage& image, std::span<const std::uint8_t> bytes) {
    // Without a readable table nothing is applied, not even the baseline exposure or the tone
    // curve.
    const auto render = read_dng_gain_table(bytes);
    if (!render || image.width == 0 || image.height == 0) return;
    const float exposure_gain = std::exp2(render->baseline_exposure);
    const auto points_n = static_cast<float>(render->table.points_n);
    const std::uint64_t width = image.width;
    const std::uint64_t height = image.height;
    // The rows share render only for reading and each writes its own pixels, so they need no lock
    // and their order does not matter.
    engine::parallel_for_each_row(height, [&](std::uint64_t y) {
        apply_gain_table_row(*render, {image.row(y), width * 4}, y, width, height, exposure_gain,
                             points_n);
    });
}

// A true answer says that a tag is present, not that its data is usable: the table is not parsed
// here, so read_dng_gain_table can still return none. A file that cannot be opened or read gives
// false for both.
std::pair<bool, bool> probe_dng_gain_table(const std::filesystem::path& path) {
    auto reader = FileReader::open(path);
    if (!reader) return {false, false};
    std::uint8_t head[8];
    if (!reader->read_exact(head)) return {false, false};
    const auto start = tiff_start(head, {kTiffMagic});
    if (!start) return {false, false};
    const bool little = start->tiff.little_endian;
    const auto entries = read_disk_directory(*reader, little, start->ifd0);
    if (!entries) return {false, false};

    bool gain = false;
    bool tone = false;
    std::vector<std::uint64_t> sub_ifds;
    const base::ByteView view{*entries, little};
    for (std::uint64_t e = 0; e + 12 <= entries->size(); e += 12) {
        const std::uint16_t tag = *view.u16(e);
        const std::uint32_t count = *view.u32(e + 4);
        if (tag == kTagSubIfds) {
            sub_ifds.clear();
            // A single offset sits in the entry's own value field; two or more do not fit there,
            // so the field then points to a list elsewhere in the file. A count of 0 or above the
            // limit leaves the list empty, and no sub-directory is searched.
            if (count == 1) {
                sub_ifds.push_back(*view.u32(e + 8));
            } else if (count >= 2 && count <= kGainProbeMaxSubIfds) {
                std::vector<std::uint8_t> offsets(std::size_t{count} * 4);
                if (reader->seek(*view.u32(e + 8)) && reader->read_exact(offsets)) {
                    const base::ByteView list{offsets, little};
                    for (std::uint32_t k = 0; k < count; ++k) sub_ifds.push_back(*list.u32(4 * k));
                }
            }
        } else if (tag == kProfileGainTableMapTag) {
            gain = true;
        } else if (tag == kProfileToneCurveTag) {
            // The same minimum of four numbers as in tone_curve_from_entry; type and values are
            // not checked.
            tone = count > 3;
        }
    }
    // Skipped when IFD0 already has the table, and stopped at the first hit. A sub-directory that
    // cannot be read counts as lacking it.
    for (std::size_t i = 0; !gain && i < sub_ifds.size(); ++i) {
        const auto sub = read_disk_directory(*reader, little, sub_ifds[i]);
        gain = sub && directory_has_tag(*sub, little, kProfileGainTableMapTag);
    }
    return {gain, tone};
}

bool dng_has_gain_table_and_tone_curve(const std::filesystem::path& path) {
    const auto [gain, tone] = probe_dng_gain_table(path);
    return gain && tone;
}

std::optional<std::vector<std::pair<float, float>>> dng_profile_tone_curve(
    std::span<const std::uint8_t> bytes) {
    const auto start = tiff_start(bytes, {kTiffMagic, kDngProfileMagic});
    if (!start) return std::nullopt;
    const auto ifd0 = read_tiff_ifd(start->tiff, start->ifd0);
    if (!ifd0) return std::nullopt;
    const DirEntry* e = find_entry(*ifd0, kProfileToneCurveTag);
    if (!e) return std::nullopt;
    // A curve that is present but malformed comes back empty and is reported as none, just like a
    // missing tag, so a returned curve has at least two points.
    auto curve = tone_curve_from_entry(start->tiff, *e);
    if (curve.empty()) return std::nullopt;
    return curve;
}

}  // namespace tervix::io
