/*
 * Assembles an sRGB ICC profile in memory: a 128-byte header, a tag table, then the tag data. The
 * data area is laid out first, because the header needs the total size and the table needs the
 * offset and size of each block. Numbers go through the big-endian put helpers, which append to a
 * byte vector. The finished bytes are built once and shared as a read-only span.
 */
#include "io/color/srgb_profile.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "io/color/icc_profile.h"

namespace tervix::io {

namespace {

constexpr std::uint32_t kTagTableStart = 128;
// Must equal the number of tags pushed in build_srgb_icc_profile(), six blocks and three curve
// entries. The offsets are computed from kDataStart before the table is written, so a new tag
// without a new count here would shift the data away from them.
constexpr std::uint32_t kTagCount = 9;
constexpr std::uint32_t kDataStart = kTagTableStart + 4 + kTagCount * 12;  // 240
constexpr std::uint32_t kCurvePoints = 1024;

// The three columns add up to (0.964234, 1.0, 0.824957), the D50 white, so equal full red, green
// and blue give white.
constexpr std::array<double, 3> kRedXyz = {0.436081, 0.222504, 0.013931};
constexpr std::array<double, 3> kGreenXyz = {0.385071, 0.716888, 0.097077};
constexpr std::array<double, 3> kBlueXyz = {0.143082, 0.060608, 0.713949};

using Bytes = std::vector<std::uint8_t>;

void put_u16(Bytes& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

void put_u32(Bytes& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void put_text(Bytes& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
}

void put_zeros(Bytes& out, std::size_t n) {
    out.insert(out.end(), n, 0);
}

// Aligns relative to the start of the given buffer. This also aligns file offsets, since
// kDataStart, 240, is a multiple of 4.
void pad4(Bytes& out) {
    while (out.size() % 4 != 0) out.push_back(0);
}

Bytes curve_tag() {
    Bytes out;
    put_text(out, "curv");
    put_zeros(out, 4);
    put_u32(out, kCurvePoints);
    for (std::uint32_t i = 0; i < kCurvePoints; ++i) {
        // Dividing by 1023 makes the last point exactly 1.0, stored as 65535. Point 1 is 1/1023,
        // on the linear part: divided by 12.92 and scaled it is about 4.96, stored as 5.
        const float x = static_cast<float>(i) / static_cast<float>(kCurvePoints - 1);
        const float y = x <= 0.04045f ? x / 12.92f : std::pow((x + 0.055f) / 1.055f, 2.4f);
        const float scaled = std::clamp(y, 0.0f, 1.0f) * 65535.0f;
        const float rounded = std::clamp(std::round(scaled), 0.0f, 65535.0f);
        put_u16(out, static_cast<std::uint16_t>(rounded));
    }
    return out;
}

Bytes desc_tag() {
    constexpr std::string_view kText = "Tervix sRGB (IEC 61966-2-1)";
    Bytes out;
    put_text(out, "desc");
    put_zeros(out, 4);
    // The count includes the closing zero byte: 27 characters give 28.
    put_u32(out, static_cast<std::uint32_t>(kText.size() + 1));
    put_text(out, kText);
    out.push_back(0);
    put_u32(out, 0);   // Unicode language code
    put_u32(out, 0);   // Unicode count
    put_u16(out, 0);   // ScriptCode code
    out.push_back(0);  // ScriptCode count
    // The ScriptCode text field has a fixed 67 bytes, present even though its count is zero.
    put_zeros(out, 67);
    return out;
}

Bytes text_tag() {
    Bytes out;
    put_text(out, "text");
    put_zeros(out, 4);
    put_text(out, "No copyright, use freely");
    out.push_back(0);
    return out;
}

Bytes xyz_tag(const std::array<double, 3>& xyz) {
    Bytes out;
    out.reserve(20);  // type, 4 reserved bytes, three s15Fixed16Number values
    put_text(out, "XYZ ");
    put_zeros(out, 4);
    // The cast to unsigned keeps the two's complement bits. For example, 0.436081 x 65536 rounds
    // to 28579, written as 00 00 6F A3.
    for (double v : xyz) put_u32(out, static_cast<std::uint32_t>(to_s15fixed16(v)));
    return out;
}

}  // namespace

std::int32_t to_s15fixed16(double value) {
    if (std::isnan(value)) return 0;
    const double scaled = std::round(value * 65536.0);
    // Both limits are tested before the cast, as converting an out-of-range double to an integer
    // is undefined behaviour.
    if (scaled >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (scaled <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(scaled);
}

std::vector<std::uint8_t> build_srgb_icc_profile() {
    const std::array<std::pair<std::string_view, Bytes>, 6> blocks = {{
        {"desc", desc_tag()},
        {"cprt", text_tag()},
        {"wtpt", xyz_tag(kD50)},
        {"rXYZ", xyz_tag(kRedXyz)},
        {"gXYZ", xyz_tag(kGreenXyz)},
        {"bXYZ", xyz_tag(kBlueXyz)},
    }};
    Bytes data;
    std::vector<IccTagEntry> tags;
    for (const auto& [signature, block] : blocks) {
        pad4(data);
        tags.push_back({std::string(signature),
                        kDataStart + static_cast<std::uint32_t>(data.size()),
                        static_cast<std::uint32_t>(block.size())});
        data.insert(data.end(), block.begin(), block.end());
    }
    pad4(data);
    const Bytes curve = curve_tag();
    // Taken after the padding, so the curve starts aligned. All three curve tags point at this one
    // 2,060-byte block, which is stored once.
    const auto curve_offset = kDataStart + static_cast<std::uint32_t>(data.size());
    for (std::string_view signature : {"rTRC", "gTRC", "bTRC"}) {
        tags.push_back(
            {std::string(signature), curve_offset, static_cast<std::uint32_t>(curve.size())});
    }
    data.insert(data.end(), curve.begin(), curve.end());

    Bytes out;
    out.reserve(kDataStart + data.size());
    put_u32(out, kDataStart + static_cast<std::uint32_t>(data.size()));
    put_u32(out, 0);  // preferred CMM
    put_u32(out, 0x02100000);
    put_text(out, "mntr");
    put_text(out, "RGB ");
    put_text(out, "XYZ ");
    // The creation time is a constant and not the clock, so repeated builds give identical bytes.
    for (std::uint16_t v : {2026, 8, 11, 0, 0, 0}) put_u16(out, v);
    put_text(out, "acsp");
    put_zeros(out, 4 + 4 + 4 + 4 + 8);  // platform, flags, manufacturer, model, attributes
    put_u32(out, 0);                    // rendering intent
    for (double v : kD50) put_u32(out, static_cast<std::uint32_t>(to_s15fixed16(v)));
    put_u32(out, 0);  // creator
    // Fills the header up to byte 128, where the tag table must begin.
    put_zeros(out, 44);
    put_u32(out, static_cast<std::uint32_t>(tags.size()));
    for (const IccTagEntry& tag : tags) {
        put_text(out, tag.signature);
        put_u32(out, tag.offset);
        put_u32(out, tag.size);
    }
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

std::span<const std::uint8_t> srgb_icc_profile() {
    // The static vector owns the bytes; the span stays valid until static objects are destroyed at
    // exit.
    static const std::vector<std::uint8_t> profile = build_srgb_icc_profile();
    return profile;
}

}  // namespace tervix::io
