// Colour charts: built-in tables, the chart reader, definitions, palette and colour conversions.
#include "engine/charts.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>

#include "engine/builtin_charts.h"
#include "engine/params/charts.h"

namespace tervix::engine {

namespace {

// The sRGB encoding of 0.18: the display colour of a patch without a reference.
constexpr float kMidGreyDisplay = 0.46135613f;

// Row-major matrix times a column vector, so in nested calls the inner matrix is applied first.
std::array<double, 3> mul3(const double (&m)[3][3], const std::array<double, 3>& v) {
    return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2],
            m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
            m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}

// Bradford adaptation between the D50 and D65 whites, and the sRGB (D65) XYZ matrices.
constexpr double kBradfordD50ToD65[3][3] = {{0.9555766, -0.0230393, 0.0631636},
                                            {-0.0282895, 1.0099416, 0.0210077},
                                            {0.0122982, -0.0204830, 1.3299098}};
// The inverse of the table above to its seven decimals, so a colour taken from Lab to RGB and back
// returns close to its start but not bit for bit.
constexpr double kBradfordD65ToD50[3][3] = {{1.0478112, 0.0228866, -0.0501270},
                                            {0.0295424, 0.9904844, -0.0170491},
                                            {-0.0092345, 0.0150436, 0.7521316}};
constexpr double kXyzToRgb[3][3] = {{3.2404542, -1.5371385, -0.4985314},
                                    {-0.9692660, 1.8760108, 0.0415560},
                                    {0.0556434, -0.2040259, 1.0572252}};
constexpr double kRgbToXyz[3][3] = {{0.4124564, 0.3575761, 0.1804375},
                                    {0.2126728, 0.7151522, 0.0721750},
                                    {0.0193339, 0.1191920, 0.9503041}};
// The white's Y is 1, which is why the conversions below scale only X and Z.
constexpr double kWhiteX = 0.9642;  // D50
constexpr double kWhiteZ = 0.8251;

// Handed to resolve_chart_file by read_chart_file as its way to reach built-in charts; it returns
// raw text and parses nothing.
std::optional<std::string_view> builtin_text_lookup(std::string_view name) {
    return builtin_chart_text(name);
}

// Values outside [0, 1] are clipped by srgb_encode, so a colour outside the sRGB gamut gets a
// nearby display colour while its linear value stays unclipped.
std::array<float, 3> display_of(const std::array<double, 3>& rgb) {
    return {static_cast<float>(srgb_encode(rgb[0])), static_cast<float>(srgb_encode(rgb[1])),
            static_cast<float>(srgb_encode(rgb[2]))};
}

}  // namespace

// ---- charts ----

std::optional<std::string_view> builtin_chart_text(std::string_view name) {
    // The match is exact and case-sensitive, and the first entry with the name wins.
    for (const BuiltinChartEntry& entry : builtin_chart_table())
        if (entry.name == name) return entry.text;
    return std::nullopt;
}

std::span<const std::string_view> builtin_chart_names() {
    // Built once on the first call, in table order; being static, it keeps the returned span valid
    // for later callers.
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> out;
        for (const BuiltinChartEntry& entry : builtin_chart_table()) out.push_back(entry.name);
        return out;
    }();
    return names;
}

std::optional<ChartSpec> builtin_chart(std::string_view name) {
    const auto text = builtin_chart_text(name);
    if (!text) return std::nullopt;
    auto chart = read_chart_file(*text);
    // An unknown name and a text that fails to read both end as nullopt; the reader's message is
    // dropped here.
    if (!chart) return std::nullopt;
    return std::move(*chart);
}

ChartSpec chart_spec_of(ChartFile file) {
    ChartSpec spec;
    spec.id = std::move(file.id);
    spec.name = std::move(file.name);
    spec.source = std::move(file.source);
    spec.neutrals = file.neutrals.value_or(std::vector<std::uint64_t>{});
    spec.skin = file.skin.value_or(std::vector<std::uint64_t>{});
    spec.rows = file.rows;
    spec.cols = file.cols;
    // A file without a patch list leaves the spec's list empty rather than failing.
    if (file.patches) spec.patches = lab_to_linear_srgb(*file.patches);
    return spec;
}

// Gives one entry for each input patch, in order, even without a Lab value: the chart's neutrals
// are indices into this list, so dropping a patch would shift them.
std::vector<PatchSpec> lab_to_linear_srgb(std::span<const PatchFile> patches) {
    std::vector<PatchSpec> out;
    out.reserve(patches.size());
    for (const PatchFile& patch : patches) {
        PatchSpec p;
        p.name = patch.name;
        if (patch.lab) {
            p.lab = *patch.lab;
            p.rgb = lab_to_linear_rgb(p.lab);
            p.has_reference = true;
        }
        out.push_back(std::move(p));
    }
    return out;
}

std::vector<ChartPatch> patch_display_colors(std::span<const PatchSpec> patches) {
    std::vector<ChartPatch> out;
    out.reserve(patches.size());
    for (const PatchSpec& p : patches) {
        ChartPatch patch{
            p.name, {kMidGreyDisplay, kMidGreyDisplay, kMidGreyDisplay}, p.has_reference};
        // The grey set above stays only for patches without a reference, and the flag passed along
        // lets callers tell it from a measured grey.
        if (p.has_reference) patch.rgb = display_of(p.rgb);
        out.push_back(std::move(patch));
    }
    return out;
}

std::expected<ChartSpec, std::string> read_chart_file(std::string_view text) {
    auto file = resolve_chart_file(text, builtin_text_lookup);
    if (!file) return std::unexpected(std::move(file.error()));
    return chart_spec_of(std::move(*file));
}

Chart Chart::from_file(const ChartSpec& spec) {
    return Chart{spec.id,
                 spec.name,
                 spec.rows,
                 spec.cols,
                 spec.neutrals,
                 spec.skin,
                 patch_display_colors(spec.patches)};
}

std::vector<Chart> list_builtin_charts() {
    std::vector<Chart> out;
    // A chart that cannot be read is skipped, so positions here need not match those in
    // builtin_chart_names.
    for (std::string_view name : builtin_chart_names())
        if (auto spec = builtin_chart(name)) out.push_back(Chart::from_file(*spec));
    return out;
}

std::vector<PaletteEntry> build_chart_palette() {
    std::vector<PaletteEntry> out;
    std::set<std::string, std::less<>> seen;
    for (std::string_view chart_name : builtin_chart_names()) {
        const auto spec = builtin_chart(chart_name);
        if (!spec) continue;
        for (std::uint64_t i = 0; i < spec->patches.size(); ++i) {
            const PatchSpec& p = spec->patches[i];
            // The reference test must come first: a patch without one then never enters `seen`,
            // and a later chart can still supply that name. Among patches with references, the
            // first chart in table order wins.
            if (!p.has_reference || !seen.insert(p.name).second) continue;
            const bool neutral =
                std::find(spec->neutrals.begin(), spec->neutrals.end(), i) != spec->neutrals.end();
            out.push_back(
                {palette_key(p.name), p.name, spec->name, p.lab, display_of(p.rgb), neutral});
        }
    }
    return out;
}

// Lower-cases ASCII letters, keeps digits and turns each run of other bytes into one dash: " Dark
// Skin (2)" gives "dark-skin-2". A name without letters or digits gives an empty key.
std::string palette_key(std::string_view name) {
    std::string out;
    bool pending_separator = false;
    for (char c : name) {
        const bool digit = c >= '0' && c <= '9';
        const bool upper = c >= 'A' && c <= 'Z';
        const bool lower = c >= 'a' && c <= 'z';
        if (!digit && !upper && !lower) {
            pending_separator = true;
            continue;
        }
        // The dash is written only once another kept character follows, so none appears at either
        // end.
        if (pending_separator && !out.empty()) out.push_back('-');
        pending_separator = false;
        out.push_back(upper ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return out;
}

// ---- colour conversions ----

std::array<double, 3> lab_to_linear_rgb(const std::array<double, 3>& lab) {
    // Where the cube and the straight line meet: L = 8 gives fy = 24/116 = 6/29, and both branches
    // then return 216/24389.
    constexpr double kDelta = 6.0 / 29.0;
    const auto inverse = [](double f) {
        return f > kDelta ? f * f * f : (f - 4.0 / 29.0) * 3.0 * kDelta * kDelta;
    };
    const double fy = (lab[0] + 16.0) / 116.0;
    const double fx = fy + lab[1] / 500.0;
    const double fz = fy - lab[2] / 200.0;
    const std::array<double, 3> xyz50{inverse(fx) * kWhiteX, inverse(fy), inverse(fz) * kWhiteZ};
    // The result is not clamped: Lab colours outside sRGB give channels below 0 or above 1.
    return mul3(kXyzToRgb, mul3(kBradfordD50ToD65, xyz50));
}

std::array<double, 3> linear_rgb_to_lab(const std::array<double, 3>& rgb) {
    const std::array<double, 3> xyz50 = mul3(kBradfordD65ToD50, mul3(kRgbToXyz, rgb));
    const auto f = [](double t) {
        // Negative tristimulus values, possible for out-of-range RGB, count as 0; f is then 4/29,
        // which makes L exactly 116 x 4/29 - 16 = 0.
        t = std::max(t, 0.0);
        return t > 216.0 / 24389.0 ? std::cbrt(t)
                                   : t / (3.0 * (6.0 / 29.0) * (6.0 / 29.0)) + 4.0 / 29.0;
    };
    const double fx = f(xyz50[0] / kWhiteX);
    const double fy = f(xyz50[1]);
    const double fz = f(xyz50[2] / kWhiteZ);
    return {116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}

double srgb_encode(double v) {
    // Clamping first keeps the base of pow from being negative; 0.5 encodes to about 0.735.
    v = std::clamp(v, 0.0, 1.0);
    return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
}

// The CIEDE2000 difference with all three parametric weights at 1.
double ciede2000(const std::array<double, 3>& lab1, const std::array<double, 3>& lab2) {
    constexpr double kPi = std::numbers::pi;
    constexpr double kDeg = 180.0 / kPi;
    constexpr double kPow25_7 = 6103515625.0;  // 25^7
    const auto hue_deg = [&](double b, double a) {
        // A neutral has no hue, so it is fixed at 0; atan2 alone would give 180 degrees for a =
        // -0.0.
        if (a == 0.0 && b == 0.0) return 0.0;
        double h = std::atan2(b, a) * kDeg;
        return h < 0.0 ? h + 360.0 : h;
    };
    const double l1 = lab1[0], a1 = lab1[1], b1 = lab1[2];
    const double l2 = lab2[0], a2 = lab2[1], b2 = lab2[2];
    const double c1 = std::hypot(a1, b1), c2 = std::hypot(a2, b2);
    const double c_mean7 = std::pow((c1 + c2) / 2.0, 7.0);
    // Stretches a by up to 1.5 near neutral and hardly at all at high chroma. With both chromas 0
    // the added 25^7 keeps the division defined.
    const double g = 0.5 * (1.0 - std::sqrt(c_mean7 / (c_mean7 + kPow25_7)));
    const double a1p = (1.0 + g) * a1, a2p = (1.0 + g) * a2;
    const double c1p = std::hypot(a1p, b1), c2p = std::hypot(a2p, b2);
    const double h1p = hue_deg(b1, a1p), h2p = hue_deg(b2, a2p);

    const double dl = l2 - l1;
    const double dc = c2p - c1p;
    double dh = 0.0;
    // Takes the short way round the circle: hues 350 and 10 differ by -340, which becomes 20. If
    // either colour is neutral the difference stays 0.
    if (c1p * c2p != 0.0) {
        dh = h2p - h1p;
        if (dh > 180.0)
            dh -= 360.0;
        else if (dh < -180.0)
            dh += 360.0;
    }
    // kDeg is degrees per radian, so dividing by it gives the radians that sin expects.
    const double d_big_h = 2.0 * std::sqrt(c1p * c2p) * std::sin(dh / 2.0 / kDeg);

    const double l_mean = (l1 + l2) / 2.0;
    const double c_mean = (c1p + c2p) / 2.0;
    // With a neutral colour, whose hue is 0, the plain sum is already the other colour's hue, so
    // it is not halved.
    double h_mean = h1p + h2p;
    if (c1p * c2p != 0.0) {
        // Hues more than 180 apart are averaged across 0: 300 and 20 give (320 + 360) / 2 = 340,
        // and 350 and 10 give (360 - 360) / 2 = 0.
        if (std::fabs(h1p - h2p) <= 180.0)
            h_mean = (h1p + h2p) / 2.0;
        else if (h1p + h2p < 360.0)
            h_mean = (h1p + h2p + 360.0) / 2.0;
        else
            h_mean = (h1p + h2p - 360.0) / 2.0;
    }
    const double t = 1.0 - 0.17 * std::cos((h_mean - 30.0) / kDeg) +
                     0.24 * std::cos(2.0 * h_mean / kDeg) +
                     0.32 * std::cos((3.0 * h_mean + 6.0) / kDeg) -
                     0.20 * std::cos((4.0 * h_mean - 63.0) / kDeg);
    // A bump centred on hue 275, in the blues: 30 degrees at its peak, about 11 at hue 250.
    const double d_theta = 30.0 * std::exp(-std::pow((h_mean - 275.0) / 25.0, 2.0));
    const double c_mean_7 = std::pow(c_mean, 7.0);
    const double rc = 2.0 * std::sqrt(c_mean_7 / (c_mean_7 + kPow25_7));
    const double lm50 = (l_mean - 50.0) * (l_mean - 50.0);
    // Lightness differences count fully at mean L 50 and less towards black or white: at 100 the
    // divisor is about 1.75.
    const double sl = 1.0 + 0.015 * lm50 / std::sqrt(20.0 + lm50);
    const double sc = 1.0 + 0.045 * c_mean;
    const double sh = 1.0 + 0.015 * c_mean * t;
    // d_theta is at most 30, so the sine is taken between 0 and 60 degrees and rt is never
    // positive.
    const double rt = -std::sin(2.0 * d_theta / kDeg) * rc;
    const double tl = dl / sl, tc = dc / sc, th = d_big_h / sh;
    // The cross term can be negative, but rt stays above -2, so it cannot outweigh the chroma and
    // hue squares and the root's argument is not negative beyond rounding.
    return std::sqrt(tl * tl + tc * tc + th * th + rt * tc * th);
}

}  // namespace tervix::engine
