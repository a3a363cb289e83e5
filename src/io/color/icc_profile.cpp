/*
 * Parses and checks ICC profiles, accepting those that reduce to three tone curves and a 3x3
 * matrix, or to a single grey curve. Both validators first pass through one shared check of the
 * header and tag table, which yields spans into the caller's bytes, and then add their own checks.
 * A parsed curve is sampled with the same evaluator that callers use, so acceptance rests on the
 * values they will get. The first failed check decides the refusal text, so reordering checks
 * changes what is reported.
 */
#include "io/color/icc_profile.h"

#include <algorithm>
#include <cmath>

#include "base/byte_view.h"

namespace tervix::io {

namespace {

// Covers the tag count at bytes 128..131, so the fixed header reads need no further test once the
// size has passed.
constexpr std::uint64_t kMinIccBytes = 132;
constexpr std::uint64_t kMaxIccBytes = 4194304;
// One of these tags is enough to refuse the whole profile, even if it also carries primaries and
// curves.
constexpr std::array<const char*, 10> kLutTags = {"A2B0", "A2B1", "A2B2", "B2A0", "B2A1",
                                                  "B2A2", "D2B0", "D2B1", "D2B2", "D2B3"};
constexpr double kIlluminantTolerance = 0.01;
constexpr double kMaxCurveGamma = 10.0;
constexpr std::uint32_t kMaxCurveEntries = 65536;
constexpr int kCurveCheckSteps = 256;
// Indexed by function type: type 3 has 5 parameters, so its tag needs at least 12 + 20 = 32 bytes.
constexpr std::array<int, 5> kParametricCounts = {1, 3, 4, 5, 7};

double s15fixed16(const base::ByteView& view, std::uint64_t pos) {
    // Signed 16.16 fixed point, and the cast to a signed type keeps negative values: 0x00018000 is
    // 1.5 and 0xFFFF8000 is -0.5. The caller must have made sure that four bytes exist at pos.
    return static_cast<double>(static_cast<std::int32_t>(*view.u32(pos))) / 65536.0;
}

double determinant(const Matrix3& m) {
    return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
           m[2] * (m[3] * m[7] - m[4] * m[6]);
}

bool curve_shape_ok(const IccCurve& curve) {
    // Starts just below zero, so the test that later catches a falling curve also refuses a first
    // sample that is clearly negative.
    double previous = -1e-8;
    for (int i = 0; i <= kCurveCheckSteps; ++i) {
        const double y = eval_icc_curve(curve, static_cast<double>(i) / kCurveCheckSteps);
        // A drop of up to 1e-5 between neighbouring samples is tolerated; a larger one counts as
        // falling.
        if (!std::isfinite(y) || y < previous - 1e-5 || y < -0.01 || y > 16.0) return false;
        // An all-zero table never falls and would pass the other tests, but it maps full input to
        // 0 and is refused here.
        if (i == kCurveCheckSteps && !(y > 0.0)) return false;
        previous = y;
    }
    return true;
}

}  // namespace

std::optional<IccCurve> parse_icc_curve(std::span<const std::uint8_t> tag) {
    const base::ByteView view{tag, false};
    if (tag.size() < 4) return std::nullopt;
    IccCurve curve;
    if (view.matches(0, "curv")) {
        if (tag.size() < 12) return std::nullopt;
        const std::uint32_t n = *view.u32(8);
        if (n == 0) {
            curve.kind = IccCurve::Kind::Identity;
        } else if (n == 1) {
            if (tag.size() < 14) return std::nullopt;
            curve.kind = IccCurve::Kind::Gamma;
            // Unsigned 8.8 fixed point: 0x0233 is 563 / 256, about 2.2.
            curve.gamma = *view.u16(12) / 256.0;
            if (!(curve.gamma > 0.0) || curve.gamma > kMaxCurveGamma) return std::nullopt;
        } else {
            // The size is computed in 64 bits before the table is allocated. From here on n is at
            // least 2, which the interpolation in eval_icc_curve relies on.
            if (n > kMaxCurveEntries || 12 + 2 * std::uint64_t{n} > tag.size()) return std::nullopt;
            curve.kind = IccCurve::Kind::Table;
            curve.table.resize(n);
            for (std::uint32_t i = 0; i < n; ++i) {
                curve.table[i] = *view.u16(12 + 2 * std::uint64_t{i}) / 65535.0;
                // Unlike the sampled check, this allows no drop at all, and it sees entries that
                // fall between the sample points.
                if (i > 0 && curve.table[i] < curve.table[i - 1]) return std::nullopt;
            }
        }
    } else if (view.matches(0, "para")) {
        if (tag.size() < 10) return std::nullopt;
        const std::uint16_t type = *view.u16(8);
        if (type >= kParametricCounts.size()) return std::nullopt;
        const int count = kParametricCounts[type];
        if (12 + 4 * static_cast<std::uint64_t>(count) > tag.size()) return std::nullopt;
        curve.kind = IccCurve::Kind::Parametric;
        curve.function_type = type;
        // Parameters keep their file order, g first and then a to f, which is the order
        // eval_icc_curve unpacks.
        for (int i = 0; i < count; ++i) curve.params[i] = s15fixed16(view, 12 + 4 * i);
        const double g = curve.params[0];
        if (!(g > 0.0) || g > kMaxCurveGamma) return std::nullopt;
        // The evaluator divides by a for types 1 and 2, and a negative a would turn its threshold
        // comparison round.
        if (type >= 1 && !(curve.params[1] > 0.0)) return std::nullopt;
    } else {
        return std::nullopt;
    }
    // Parameters that are acceptable one by one can still combine into a falling or unbounded
    // curve, so the finished curve is sampled.
    if (!curve_shape_ok(curve)) return std::nullopt;
    return curve;
}

double eval_icc_curve(const IccCurve& curve, double x) {
    switch (curve.kind) {
        case IccCurve::Kind::Identity:
            return x;
        case IccCurve::Kind::Gamma:
            return std::pow(std::max(x, 0.0), curve.gamma);
        case IccCurve::Kind::Table: {
            const auto& t = curve.table;
            const double n1 = static_cast<double>(t.size() - 1);
            const double pos = std::min(std::max(x, 0.0), 1.0) * n1;
            // The cap at size - 2 keeps k + 1 inside the table when x is 1. For {0, 0.25, 1} and x
            // = 0.75, pos is 1.5, k is 1 and the result is 0.25 + 0.5 * 0.75 = 0.625.
            const std::size_t k = std::min(static_cast<std::size_t>(std::floor(pos)), t.size() - 2);
            return t[k] + (pos - static_cast<double>(k)) * (t[k + 1] - t[k]);
        }
        case IccCurve::Kind::Parametric: {
            const auto& [g, a, b, c, d, e, f] = curve.params;
            switch (curve.function_type) {
                case 0:
                    return std::pow(std::max(x, 0.0), g);
                case 1:
                    // The inner max keeps rounding near the threshold from giving pow a negative
                    // base, which would yield NaN for a fractional g.
                    return x >= -b / a ? std::pow(std::max(a * x + b, 0.0), g) : 0.0;
                case 2:
                    return x >= -b / a ? std::pow(std::max(a * x + b, 0.0), g) + c : c;
                case 3:
                    return x >= d ? std::pow(std::max(a * x + b, 0.0), g) : c * x;
                default:
                    // Type 4, the highest that parse_icc_curve lets through. Like type 3 it is a
                    // straight line below d, with the offsets e and f added to the two parts.
                    return x >= d ? std::pow(std::max(a * x + b, 0.0), g) + e : c * x + f;
            }
        }
    }
    return x;
}

std::array<std::optional<IccCurve>, 3> read_icc_trc_tags(const IccTagTable& tags) {
    std::array<std::optional<IccCurve>, 3> out;
    const std::array<const char*, 3> names = {"rTRC", "gTRC", "bTRC"};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto it = tags.find(names[i]);
        // A missing tag and a rejected curve both leave the entry empty, so a caller cannot tell
        // them apart.
        if (it != tags.end()) out[i] = parse_icc_curve(it->second);
    }
    return out;
}

bool icc_has_extreme_value(const Matrix3& primaries) {
    // The fixed-point format reaches almost 32768 in magnitude, and a determinant far from zero
    // does not rule out such entries.
    return std::any_of(primaries.begin(), primaries.end(),
                       [](double v) { return std::abs(v) > 8.0; });
}

namespace {

// The checks every accepted profile passes, in their order: size and signature, the colour space
// (`space`, refused with `refusal`), the connection space, the version and the tag table; the
// tags, or the first refusal.
std::expected<IccTagTable, std::string> checked_tag_table(std::span<const std::uint8_t> bytes,
                                                          const char* space, const char* refusal) {
    const base::ByteView view{bytes, false};
    const std::uint64_t size = bytes.size();
    // The size test must come first, since the reads after it depend on it. The declared size has
    // to equal the span's length exactly, so trailing bytes are refused too.
    if (size < kMinIccBytes || size > kMaxIccBytes || *view.u32(0) != size ||
        !view.matches(36, "acsp")) {
        return std::unexpected(kIccMalformed);
    }
    if (!view.matches(16, space)) return std::unexpected(refusal);
    if (!view.matches(20, "XYZ ")) return std::unexpected(kIccConnectionSpace);
    if (bytes[8] != 2 && bytes[8] != 4) return std::unexpected(kIccVersion);
    const std::uint64_t n = *view.u32(128);
    const std::uint64_t table_end = 132 + 12 * n;
    // Also bounds the loop below, because n comes from the file. With 9 tags the table ends at 132
    // + 108 = 240.
    if (table_end > size) return std::unexpected(kIccTagTable);

    IccTagTable tags;
    for (std::uint64_t i = 0; i < n; ++i) {
        const std::uint64_t entry = 132 + 12 * i;
        const std::string signature(reinterpret_cast<const char*>(bytes.data() + entry), 4);
        const std::uint64_t offset = *view.u32(entry + 4);
        const std::uint64_t length = *view.u32(entry + 8);
        // Tag data may not reach back into the header or table. Both values are 32-bit numbers
        // held in 64 bits, so their sum cannot wrap. Tags may share data with each other.
        if (offset < table_end || offset + length > size) return std::unexpected(kIccTagExtent);
        if (tags.contains(signature)) return std::unexpected(kIccDuplicateTag);
        if (std::find(kLutTags.begin(), kLutTags.end(), signature) != kLutTags.end()) {
            return std::unexpected(kIccLutBased);
        }
        tags.emplace(signature, bytes.subspan(offset, length));
    }
    return tags;
}

bool illuminant_ok(std::span<const std::uint8_t> bytes) {
    const base::ByteView view{bytes, false};
    for (std::size_t i = 0; i < 3; ++i) {
        // Each component is compared on its own. The header must already have passed
        // checked_tag_table, as the reads reach byte 79.
        if (std::abs(s15fixed16(view, 68 + 4 * i) - kD50[i]) > kIlluminantTolerance) return false;
    }
    return true;
}

}  // namespace

std::expected<IccProfile, std::string> validate_icc_profile(std::span<const std::uint8_t> bytes) {
    auto table = checked_tag_table(bytes, "RGB ", kIccNonRgb);
    if (!table) return std::unexpected(std::move(table.error()));
    const IccTagTable& tags = *table;
    IccProfile profile;
    const std::array<const char*, 3> primaries = {"rXYZ", "gXYZ", "bXYZ"};
    for (std::size_t column = 0; column < 3; ++column) {
        const auto it = tags.find(primaries[column]);
        if (it == tags.end() || it->second.size() < 20)
            return std::unexpected(kIccMissingPrimaries);
        const base::ByteView tag{it->second, false};
        if (!tag.matches(0, "XYZ ")) return std::unexpected(kIccMissingPrimaries);
        // Each primary fills a column: red's second number goes to matrix[3], green's to
        // matrix[4]. The 20 bytes required above are 8 of tag header and three 4-byte numbers.
        for (std::size_t row = 0; row < 3; ++row)
            profile.matrix[row * 3 + column] = s15fixed16(tag, 8 + 4 * row);
    }
    // A determinant near zero means that the primaries do not span three dimensions, so the matrix
    // has no usable inverse.
    if (std::abs(determinant(profile.matrix)) < 1e-8 || icc_has_extreme_value(profile.matrix)) {
        return std::unexpected(kIccInvalidPrimaries);
    }
    if (!illuminant_ok(bytes)) return std::unexpected(kIccIlluminant);
    const auto curves = read_icc_trc_tags(tags);
    for (std::size_t i = 0; i < 3; ++i) {
        if (!curves[i]) return std::unexpected(kIccTransferCurve);
        profile.curves[i] = *curves[i];
    }
    return profile;
}

std::expected<IccProfile, std::string> validate_grey_icc_profile(
    std::span<const std::uint8_t> bytes) {
    auto table = checked_tag_table(bytes, "GRAY", kIccNonRgb);
    if (!table) return std::unexpected(std::move(table.error()));
    if (!illuminant_ok(bytes)) return std::unexpected(kIccIlluminant);
    const auto it = table->find("kTRC");
    const std::optional<IccCurve> curve =
        it == table->end() ? std::nullopt : parse_icc_curve(it->second);
    if (!curve) return std::unexpected(kIccTransferCurve);
    IccProfile profile;
    // The single curve is repeated for all three channels and paired with an identity matrix, so
    // the profile has the same form as an RGB one; the grey flag tells them apart.
    profile.curves = {*curve, *curve, *curve};
    profile.matrix = kIdentityMatrix3;
    profile.grey = true;
    return profile;
}

}  // namespace tervix::io
