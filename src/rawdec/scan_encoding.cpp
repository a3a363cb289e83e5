// The display encoding of a film scan's samples.
#include "rawdec/scan_encoding.h"

#include <algorithm>
#include <cmath>

#include "base/byte_view.h"

namespace tervix::rawdec {
namespace {

// Finds the tone curves a scan's samples were stored through and evaluates such a curve at a
// point. scan_encoding looks for profile bytes first and for a colour space tag only when there
// are none; icc_tone_curves walks the profile's tag table and hands each matching element to
// read_curve. The kind set there, identity, parametric or table, is what eval_tone_curve and
// display_encoded branch on.
constexpr std::uint64_t kIccHeaderBytes = 128;
constexpr std::uint64_t kIccTagBytes = 12;
constexpr std::uint32_t kSignatureAt = 36;
constexpr std::uint32_t kColorSpaceAt = 16;
constexpr std::uint32_t kSrgbColorSpace = 1;
// Parameter counts of the ICC parametric function types 0 to 4.
constexpr std::array<std::uint32_t, 5> kParametricCounts = {1, 3, 4, 5, 7};

// Packs the first character into the top byte, to match a big-endian read: "acsp" becomes
// 0x61637370. The casts keep a signed char from spreading its sign bit.
constexpr std::uint32_t four(const char (&s)[5]) {
    return std::uint32_t{static_cast<std::uint8_t>(s[0])} << 24 |
           std::uint32_t{static_cast<std::uint8_t>(s[1])} << 16 |
           std::uint32_t{static_cast<std::uint8_t>(s[2])} << 8 | static_cast<std::uint8_t>(s[3]);
}

// One curve element ('curv' or 'para') at [at, at + size) of the profile.
std::optional<ScanToneCurve> read_curve(const base::ByteView& icc, std::uint64_t at,
                                        std::uint64_t size) {
    // Every later read stays within size, which each branch checks against its own count, so the
    // optionals dereferenced below hold a value.
    if (size < 12 || !icc.has(at, size)) return std::nullopt;
    const std::uint32_t type = *icc.u32(at);
    ScanToneCurve c;
    if (type == four("curv")) {
        const std::uint32_t n = *icc.u32(at + 8);
        if (n > kMaxIccCurveEntries || 12 + std::uint64_t{n} * 2 > size) return std::nullopt;
        if (n == 0) return c;  // the identity: linear samples
        if (n == 1) {
            c.kind = 1;
            // A single entry is an exponent in 8.8 fixed point: 563 / 256 is about 2.2.
            c.params[0] = static_cast<float>(*icc.u16(at + 12)) / 256.0F;
            return c;
        }
        c.kind = 2;
        c.table.resize(n);
        for (std::uint32_t i = 0; i < n; ++i) c.table[i] = *icc.u16(at + 12 + 2 * i);
        return c;
    }
    if (type == four("para")) {
        const std::uint16_t function = *icc.u16(at + 8);
        if (function >= kParametricCounts.size()) return std::nullopt;
        const std::uint32_t n = kParametricCounts[function];
        if (12 + std::uint64_t{n} * 4 > size) return std::nullopt;
        c.kind = 1;
        c.type = static_cast<std::uint8_t>(function);
        for (std::uint32_t i = 0; i < n; ++i) {
            // The cast to a signed integer comes first, so that negative parameters survive:
            // 0xFFFF0000 becomes -1.0, not 65535.0.
            c.params[i] =
                static_cast<float>(static_cast<std::int32_t>(*icc.u32(at + 12 + 4 * i))) / 65536.0F;
        }
        return c;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::array<ScanToneCurve, 3>> icc_tone_curves(std::span<const std::uint8_t> bytes) {
    const base::ByteView all{bytes, false};
    if (!all.has(0, kIccHeaderBytes + 4) || *all.u32(kSignatureAt) != four("acsp")) {
        return std::nullopt;
    }
    // The stated size may be larger than the data or too small for a header, hence the minimum
    // here and the second check below.
    const std::uint64_t size = std::min<std::uint64_t>(*all.u32(0), bytes.size());
    const base::ByteView icc{bytes.first(size), false};
    if (!icc.has(0, kIccHeaderBytes + 4)) return std::nullopt;
    const std::uint32_t count = *icc.u32(kIccHeaderBytes);
    if (count > kMaxIccTags || !icc.has(kIccHeaderBytes + 4, count * kIccTagBytes)) {
        return std::nullopt;
    }
    const bool grey = *icc.u32(kColorSpaceAt) == four("GRAY");
    const std::array<std::uint32_t, 3> wanted =
        grey ? std::array{four("kTRC"), four("kTRC"), four("kTRC")}
             : std::array{four("rTRC"), four("gTRC"), four("bTRC")};
    std::array<ScanToneCurve, 3> out;
    for (std::size_t c = 0; c < 3; ++c) {
        std::optional<ScanToneCurve> curve;
        // The first tag with the wanted signature decides. If its curve cannot be read, the whole
        // profile is refused and no later duplicate is tried.
        for (std::uint32_t t = 0; t < count && !curve; ++t) {
            const std::uint64_t e = kIccHeaderBytes + 4 + t * kIccTagBytes;
            if (*icc.u32(e) != wanted[c]) continue;
            curve = read_curve(icc, *icc.u32(e + 4), *icc.u32(e + 8));
            if (!curve) return std::nullopt;
        }
        if (!curve) return std::nullopt;
        out[c] = std::move(*curve);
    }
    return out;
}

ScanToneCurve srgb_tone_curve() {
    ScanToneCurve c;
    c.kind = 1;
    c.type = 3;
    // In the order g, a, b, c, d, e, f: x = 0.5 lies above d = 0.04045 and gives ((0.5 + 0.055) /
    // 1.055) ^ 2.4, about 0.214.
    c.params = {2.4F, 1.0F / 1.055F, 0.055F / 1.055F, 1.0F / 12.92F, 0.04045F, 0.0F, 0.0F};
    return c;
}

std::optional<std::array<ScanToneCurve, 3>> scan_encoding(const TiffView& view,
                                                          std::span<const Ifd> ifds,
                                                          const Ifd& scan_ifd) {
    for (const Ifd* ifd : {&scan_ifd, ifds.empty() ? nullptr : &ifds.front()}) {
        const TiffEntry* e = ifd ? ifd->find(kTagInterColorProfile) : nullptr;
        const auto data = e ? e->data(view) : std::nullopt;
        // Profile bytes that are present settle the answer even when they do not parse; the sRGB
        // tag is then not consulted.
        if (data) return icc_tone_curves(*data);
    }
    for (const Ifd& ifd : ifds) {
        const TiffEntry* e = ifd.find(kTagExifColorSpace);
        if (e != nullptr && e->first_u32(view) == kSrgbColorSpace) {
            const ScanToneCurve srgb = srgb_tone_curve();
            return std::array<ScanToneCurve, 3>{srgb, srgb, srgb};
        }
    }
    return std::nullopt;
}

double eval_tone_curve(const ScanToneCurve& c, double x) {
    x = std::clamp(x, 0.0, 1.0);
    double y = x;
    if (c.kind == 2 && !c.table.empty()) {
        const double at = x * static_cast<double>(c.table.size() - 1);
        const auto i = static_cast<std::size_t>(at);
        // With five entries, x = 0.6 lands at 2.4 and blends entries 2 and 3 as 0.6 to 0.4. At x =
        // 1 the next index would pass the end, so it is held at the last entry.
        const std::size_t j = std::min(i + 1, c.table.size() - 1);
        const double f = at - static_cast<double>(i);
        y = (c.table[i] * (1.0 - f) + c.table[j] * f) / 65535.0;
    } else if (c.kind == 1) {
        const double g = c.params[0], a = c.params[1], b = c.params[2], cc = c.params[3],
                     d = c.params[4], e = c.params[5], f = c.params[6];
        // A base of zero or less yields 0, as pow would give NaN for a negative base with a
        // fractional exponent.
        const auto power = [g](double v) { return v > 0.0 ? std::pow(v, g) : 0.0; };
        switch (c.type) {
            case 0:
                y = power(x);
                break;
            case 1:
                // Testing a first keeps -b / a from dividing by zero.
                y = a != 0.0 && x >= -b / a ? power(a * x + b) : 0.0;
                break;
            case 2:
                y = (a != 0.0 && x >= -b / a ? power(a * x + b) : 0.0) + cc;
                break;
            case 3:
                y = x >= d ? power(a * x + b) : cc * x;
                break;
            default:
                y = x >= d ? power(a * x + b) + e : cc * x + f;
                break;
        }
    }
    return std::isfinite(y) ? std::clamp(y, 0.0, 1.0) : 0.0;
}

bool display_encoded(const std::array<ScanToneCurve, 3>& curves) {
    // Only the kind counts: a parametric curve with exponent 1 still makes the scan
    // display-encoded.
    return std::any_of(curves.begin(), curves.end(),
                       [](const ScanToneCurve& c) { return c.kind != 0; });
}

}  // namespace tervix::rawdec
