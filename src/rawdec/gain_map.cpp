// DNG GainMap and FixVignetteRadial opcodes: parsing with every read bounded by the parameter
// bytes, the map position rule shared by the mosaic and the pixel paths, and the two application
// paths. Per-row and per-column work (map indices, fractions, radial column terms) is computed
// once, never per pixel.
#include "rawdec/gain_map.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "base/byte_view.h"
#include "engine/numeric.h"
#include "engine/parallel.h"
#include "rawdec/list_budget.h"

namespace tervix::rawdec {
namespace {

constexpr std::uint64_t kOpcodeHeaderBytes = 16;
constexpr std::uint64_t kListCountBytes = 4;
constexpr double kGainMapMaxSample = 65535.0;

// Big-endian reads of parameter bytes whose size the caller checked.
struct ParameterReader {
    base::ByteView view;
    // An offset past the end reads as 0 rather than failing, so a missed size check would look
    // like valid data; both parsers test the length before they build a reader.
    std::uint32_t u32(std::uint64_t at) const { return view.u32(at).value_or(0); }
    double f64(std::uint64_t at) const { return std::bit_cast<double>(view.u64(at).value_or(0)); }
    float f32(std::uint64_t at) const { return std::bit_cast<float>(u32(at)); }
};

std::uint16_t round_sample(double v) {
    // Clamping comes first, so a gain that pushes a sample out of range saturates: 50000 x 1.5 =
    // 75000 becomes 65535, and a negative product becomes 0.
    return engine::saturating_round<std::uint16_t>(std::clamp(v, 0.0, kGainMapMaxSample));
}

// The count of map gains, or none when the product does not fit 64 bits.
std::optional<std::uint64_t> gain_count(const GainMap& m) {
    // Multiplied in two checked steps, because a product that wrapped could match a small gain
    // array and let later index arithmetic run past it.
    const auto hv = engine::checked_mul(m.map_points_v, m.map_points_h);
    if (!hv) return std::nullopt;
    return engine::checked_mul(*hv, m.map_planes);
}

// True when the map's gains match its point counts (parse_gain_map guarantees it; records built
// elsewhere are skipped rather than read outside their gains).
bool gains_complete(const GainMap& m) {
    const auto n = gain_count(m);
    // Refusing 0 matters beyond the empty array: next_index subtracts 1 from a point count and
    // apply_pixel_gains subtracts 1 from the plane count, and both would wrap at 0.
    return n && *n != 0 && *n == m.gains.size();
}

// The neighbouring point of an axis entry: the same point at the last one.
std::uint64_t next_index(const GainMapAxisEntry& e, std::uint32_t points) {
    // With 5 points, index 3 gives 4 and index 4 stays 4. Needs points >= 1.
    return std::min<std::uint64_t>(e.index + 1, points - 1);
}

// One axis table: entry c valid when first <= c < end and (c - first) is a multiple of the pitch.
std::vector<GainMapAxisEntry> axis_table(std::uint64_t size, std::uint64_t first, std::uint64_t end,
                                         std::uint32_t pitch, double origin, double spacing,
                                         std::uint32_t points) {
    // Entries the loop does not reach keep valid = false, which apply_pixel_gains reads as "not
    // covered by this map".
    std::vector<GainMapAxisEntry> table(size);
    // The pitch must be at least 1 or the loop would not advance; prepare_map ensures it. For size
    // 10, first 2, end 100 and pitch 3 the entries 2, 5 and 8 are filled.
    for (std::uint64_t c = first; c < std::min(end, size); c += pitch) {
        // The position is c over the whole size, not over the corrected area, so a map keeps its
        // place however small its rectangle is.
        table[c] = gain_map_axis(c, size, origin, spacing, points);
    }
    return table;
}

std::optional<PreparedCorrection> prepare_radial(const RadialVignette& v, std::uint64_t width,
                                                 std::uint64_t height) {
    const double w = static_cast<double>(width);
    const double h = static_cast<double>(height);
    const double cx = v.cx * w;
    const double cy = v.cy * h;
    double norm = 0.0;
    // The farthest point of a rectangle from any centre is a corner, so four tests give the
    // maximum. A 100 x 50 output centred at (0.5, 0.5) has its centre at (50, 25) and norm 2500 +
    // 625 = 3125.
    for (const double x : {0.0, w}) {
        for (const double y : {0.0, h})
            norm = std::max(norm, (x - cx) * (x - cx) + (y - cy) * (y - cy));
    }
    // An output of 0 x 0 puts every corner on the centre and leaves norm at 0, which the column
    // terms below would divide by.
    if (!(norm > 0.0)) return std::nullopt;
    PreparedRadial out;
    out.k = v.k;
    out.centre_row = cy;
    out.norm = norm;
    check_list_budget(width * sizeof(double), kPixelGainsLabel);
    out.column_terms.resize(width);
    for (std::uint64_t x = 0; x < width; ++x) {
        const double d = static_cast<double>(x) - cx;
        // Only the column's share of r^2; apply_pixel_gains adds the row's share. In the 100 x 50
        // example column 0 gives 2500 / 3125 = 0.8 and row 0 adds 0.2, so the corner reaches r^2 =
        // 1.
        out.column_terms[x] = d * d / norm;
    }
    return out;
}

std::optional<PreparedCorrection> prepare_map(const GainMap& m, std::uint64_t width,
                                              std::uint64_t height, std::uint32_t channels) {
    // Widened before the addition because plane + planes can wrap in 32 bits: plane 1 with planes
    // 4294967295 would sum to 0 and the map would be dropped. The cap at channels also makes the
    // narrowing cast below lossless.
    const std::uint64_t plane_end =
        std::min<std::uint64_t>(channels, std::uint64_t{m.plane} + m.planes);
    // The first test covers both a map that starts beyond the last channel and one with planes =
    // 0.
    if (m.plane >= plane_end || !gains_complete(m)) return std::nullopt;
    check_list_budget((width + height) * sizeof(GainMapAxisEntry), kPixelGainsLabel);
    PreparedMap out;
    out.map = m;
    out.first_plane = m.plane;
    out.plane_end = static_cast<std::uint32_t>(plane_end);
    // parse_gain_map already raises a pitch of 0 to 1; repeating it here keeps axis_table finite
    // for records built elsewhere.
    out.rows = axis_table(height, m.top, m.bottom, std::max(m.row_pitch, 1u), m.map_origin_v,
                          m.map_spacing_v, m.map_points_v);
    out.columns = axis_table(width, m.left, m.right, std::max(m.col_pitch, 1u), m.map_origin_h,
                             m.map_spacing_h, m.map_points_h);
    return out;
}

// One mosaic map: the corrected columns with their map positions, then the corrected rows in
// parallel.
void apply_one_map(const GainMap& m, std::span<std::uint16_t> mosaic, std::uint64_t width,
                   std::uint64_t height, const BlackPattern& black) {
    struct Column {
        std::uint64_t x = 0;
        GainMapAxisEntry entry;
    };
    const std::uint64_t right = std::min<std::uint64_t>(m.right, width);
    const std::uint64_t bottom = std::min<std::uint64_t>(m.bottom, height);
    // Must precede the unsigned subtractions below, which would wrap for an empty or inverted
    // rectangle or one that starts outside the mosaic.
    if (right <= m.left || bottom <= m.top) return;
    const std::uint64_t col_pitch = std::max(m.col_pitch, 1u);
    const std::uint64_t row_pitch = std::max(m.row_pitch, 1u);
    // Division rounded up, to match the loop below: left 1, right 10 and pitch 4 give (9 + 3) / 4
    // = 3 columns, namely 1, 5 and 9.
    const std::uint64_t column_count = (right - m.left + col_pitch - 1) / col_pitch;
    check_list_budget(column_count * sizeof(Column), kPixelGainsLabel);
    std::vector<Column> columns;
    columns.reserve(column_count);
    for (std::uint64_t x = m.left; x < right; x += col_pitch) {
        columns.push_back(
            {x, gain_map_axis(x, width, m.map_origin_h, m.map_spacing_h, m.map_points_h)});
    }
    const std::uint64_t rows = (bottom - m.top + row_pitch - 1) / row_pitch;
    // Each k maps to a different mosaic row because the pitch is at least 1, so the tasks write
    // disjoint lines and share only data they read.
    engine::parallel_for_each_row(rows, [&](std::uint64_t k) {
        const std::uint64_t y = m.top + k * row_pitch;
        const GainMapAxisEntry row =
            gain_map_axis(y, height, m.map_origin_v, m.map_spacing_v, m.map_points_v);
        // The mosaic must hold at least width x height samples.
        std::uint16_t* line = mosaic.data() + y * width;
        // The black pattern repeats from the mosaic's own origin, not from the map's top left
        // corner.
        const std::uint32_t* black_row = black.levels.data() + (y % black.rows) * black.columns;
        for (const Column& c : columns) {
            // The mosaic has a single plane, so map plane 0 supplies the gain even when the map
            // carries more.
            const float g = static_cast<float>(gain_map_gain(m, row, c.entry, 0));
            const float b = static_cast<float>(black_row[c.x % black.columns]);
            const float s = static_cast<float>(line[c.x]);
            // Only the signal above black is scaled: s = 1100, b = 100 and g = 1.5 give 1600,
            // while a sample equal to black stays put. Scaling s directly would lift the black
            // level too.
            line[c.x] = engine::saturating_round<std::uint16_t>((s - b) * g + b);
        }
    });
}

}  // namespace

std::vector<OpcodeView> walk_opcode_list(std::span<const std::uint8_t> list) {
    std::vector<OpcodeView> out;
    const base::ByteView view{list, false};
    const std::uint32_t count = view.u32(0).value_or(0);
    std::uint64_t at = kListCountBytes;
    // The stated count is only an upper limit; the bytes present decide how many opcodes come out.
    while (out.size() < count && view.has(at, kOpcodeHeaderBytes)) {
        const std::uint32_t id = *view.u32(at);
        const std::uint32_t bytes = *view.u32(at + 12);
        at += kOpcodeHeaderBytes;
        // The next header is found only through this length, so an overlong one ends the walk
        // instead of skipping one opcode.
        if (!view.has(at, bytes)) break;
        // The view points into the list, whose bytes must outlive the result.
        out.push_back({id, list.subspan(at, bytes)});
        at += bytes;
    }
    return out;
}

std::optional<GainMap> parse_gain_map(std::span<const std::uint8_t> parameters) {
    if (parameters.size() < kGainMapFixedBytes) return std::nullopt;
    const ParameterReader r{{parameters, false}};
    GainMap m;
    m.top = r.u32(0);
    m.left = r.u32(4);
    m.bottom = r.u32(8);
    m.right = r.u32(12);
    m.plane = r.u32(16);
    m.planes = r.u32(20);
    m.row_pitch = std::max(r.u32(24), 1u);
    m.col_pitch = std::max(r.u32(28), 1u);
    m.map_points_v = r.u32(32);
    m.map_points_h = r.u32(36);
    m.map_spacing_v = r.f64(40);
    m.map_spacing_h = r.f64(48);
    m.map_origin_v = r.f64(56);
    m.map_origin_h = r.f64(64);
    m.map_planes = r.u32(72);
    // The gain bytes are compared as a count of gains: 4 x N could wrap for a huge N.
    const std::uint64_t gain_bytes = parameters.size() - kGainMapFixedBytes;
    const auto n = gain_count(m);
    // Runs before the resize, so a huge claimed count cannot allocate more than the bytes present
    // justify. A 2 x 3 map of 1 plane needs 6 gains, 24 bytes, 100 in all.
    if (!n || *n == 0 || gain_bytes % 4 != 0 || gain_bytes / 4 != *n) return std::nullopt;
    for (const double v : {m.map_spacing_v, m.map_spacing_h, m.map_origin_v, m.map_origin_h}) {
        if (!std::isfinite(v)) return std::nullopt;
    }
    m.gains.resize(*n);
    for (std::uint64_t i = 0; i < *n; ++i) {
        m.gains[i] = r.f32(kGainMapFixedBytes + 4 * i);
        if (!std::isfinite(m.gains[i])) return std::nullopt;
    }
    return m;
}

std::optional<PixelCorrection> parse_pixel_correction(std::uint32_t id,
                                                      std::span<const std::uint8_t> parameters) {
    if (id == kOpcodeGainMap) {
        auto map = parse_gain_map(parameters);
        if (!map) return std::nullopt;
        return PixelCorrection{std::move(*map)};
    }
    if (id != kOpcodeFixVignetteRadial || parameters.size() != kRadialVignetteBytes) {
        return std::nullopt;
    }
    const ParameterReader r{{parameters, false}};
    RadialVignette v;
    // Five coefficients fill bytes 0 to 39, and the centre follows at 40 and 48.
    for (std::size_t i = 0; i < v.k.size(); ++i) v.k[i] = r.f64(8 * i);
    v.cx = r.f64(40);
    v.cy = r.f64(48);
    const bool finite =
        std::all_of(v.k.begin(), v.k.end(), [](double k) { return std::isfinite(k); }) &&
        std::isfinite(v.cx) && std::isfinite(v.cy);
    if (!finite) return std::nullopt;
    return PixelCorrection{v};
}

std::vector<GainMap> collect_gain_maps(std::span<const std::uint8_t> list) {
    std::vector<GainMap> out;
    for (const OpcodeView& op : walk_opcode_list(list)) {
        if (op.id != kOpcodeGainMap) continue;
        if (auto map = parse_gain_map(op.parameters)) out.push_back(std::move(*map));
    }
    return out;
}

std::vector<PixelCorrection> collect_pixel_corrections(std::span<const std::uint8_t> list) {
    std::vector<PixelCorrection> out;
    for (const OpcodeView& op : walk_opcode_list(list)) {
        if (auto c = parse_pixel_correction(op.id, op.parameters)) out.push_back(std::move(*c));
    }
    return out;
}

GainMapAxisEntry gain_map_axis(std::uint64_t c, std::uint64_t extent, double origin, double spacing,
                               std::uint32_t points) {
    const std::uint64_t last = points == 0 ? 0 : points - 1;
    double p = 0.0;
    if (spacing > 0.0) {
        const double e = static_cast<double>(std::max<std::uint64_t>(extent, 1));
        p = std::clamp((static_cast<double>(c) / e - origin) / spacing, 0.0,
                       static_cast<double>(last));
        // A NaN origin passes through the clamp, since comparisons with NaN are false; it is sent
        // to the first point before it can become an index.
        if (std::isnan(p)) p = 0.0;
    }
    // With 5 points, origin 0 and spacing 0.25, coordinate 30 of 100 gives p = 1.2, so index 1 and
    // fraction 0.2. At the last point p equals the index and the fraction is 0.
    const std::uint64_t index =
        std::min(engine::saturating_cast<std::uint64_t>(std::floor(p)), last);
    return {true, index, p - static_cast<double>(index)};
}

double gain_map_gain(const GainMap& m, const GainMapAxisEntry& row, const GainMapAxisEntry& column,
                     std::uint32_t plane) {
    const std::uint64_t i0 = row.index;
    const std::uint64_t i1 = next_index(row, m.map_points_v);
    const std::uint64_t j0 = column.index;
    const std::uint64_t j1 = next_index(column, m.map_points_h);
    const auto g = [&](std::uint64_t i, std::uint64_t j) {
        // Planes are interleaved within each point and points run row by row. With 3 planes and 4
        // points across, point (1, 2) of plane 1 is gain 3 x (2 + 4) + 1 = 19.
        return static_cast<double>(m.gains[m.map_planes * (j + m.map_points_h * i) + plane]);
    };
    const double fx = column.fraction;
    const double fy = row.fraction;
    // Blends along the columns first, then between the two rows. Gains 1 and 2 above, 2 and 4
    // below, with fx = 0.25 and fy = 0.5, give 1.25 and 2.5, then 1.875.
    return (g(i0, j1) * fx + g(i0, j0) * (1.0 - fx)) * (1.0 - fy) +
           (g(i1, j1) * fx + g(i1, j0) * (1.0 - fx)) * fy;
}

std::uint64_t apply_gain_maps(std::span<const GainMap> maps, std::span<std::uint16_t> mosaic,
                              std::uint64_t width, std::uint64_t height,
                              const BlackPattern& black) {
    std::uint64_t applied = 0;
    for (const GainMap& m : maps) {
        if (m.plane != 0 || m.planes == 0) continue;
        ++applied;
        if (gains_complete(m)) apply_one_map(m, mosaic, width, height, black);
    }
    return applied;
}

std::vector<PreparedCorrection> prepare_pixel_corrections(
    std::span<const PixelCorrection> corrections, std::uint64_t width, std::uint64_t height,
    std::uint32_t channels) {
    std::vector<PreparedCorrection> out;
    for (const PixelCorrection& c : corrections) {
        std::optional<PreparedCorrection> prepared =
            std::holds_alternative<RadialVignette>(c)
                ? prepare_radial(std::get<RadialVignette>(c), width, height)
                : prepare_map(std::get<GainMap>(c), width, height, channels);
        if (prepared) out.push_back(std::move(*prepared));
    }
    return out;
}

double radial_gain(const std::array<double, 5>& k, double r2) {
    // The gain is 1 at the centre whatever the coefficients; at the farthest corner it is 1 plus
    // their sum.
    return 1.0 + r2 * (k[0] + r2 * (k[1] + r2 * (k[2] + r2 * (k[3] + r2 * k[4]))));
}

void apply_pixel_gains(std::span<const PreparedCorrection> prepared, std::uint64_t row,
                       std::uint64_t column, std::span<std::uint16_t> values) {
    // Order matters because each correction rounds and clamps before the next one reads: 60000
    // with gains 2 then 0.5 becomes 65535, then 32768, not 60000 again.
    for (const PreparedCorrection& c : prepared) {
        if (const auto* radial = std::get_if<PreparedRadial>(&c)) {
            if (column >= radial->column_terms.size()) continue;
            const double dy = static_cast<double>(row) - radial->centre_row;
            const double gain =
                radial_gain(radial->k, dy * dy / radial->norm + radial->column_terms[column]);
            for (std::uint16_t& v : values) v = round_sample(static_cast<double>(v) * gain);
            continue;
        }
        const auto& map = std::get<PreparedMap>(c);
        if (row >= map.rows.size() || column >= map.columns.size()) continue;
        const GainMapAxisEntry& r = map.rows[row];
        const GainMapAxisEntry& col = map.columns[column];
        if (!r.valid || !col.valid) continue;
        // The pixel may carry fewer values than the channels the map was prepared for.
        const std::uint64_t end = std::min<std::uint64_t>(values.size(), map.plane_end);
        for (std::uint64_t ch = map.first_plane; ch < end; ++ch) {
            // Map planes count from first_plane, and channels beyond the last map plane reuse it:
            // a map of 1 plane covering 3 channels applies the same gains to all three.
            const auto plane = static_cast<std::uint32_t>(
                std::min<std::uint64_t>(ch - map.first_plane, map.map.map_planes - 1));
            const double g = gain_map_gain(map.map, r, col, plane);
            values[ch] = round_sample(static_cast<double>(values[ch]) * g);
        }
    }
}

}  // namespace tervix::rawdec
