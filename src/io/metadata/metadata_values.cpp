// Value texts of the metadata inspector: one directory entry turned into its display text.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/text.h"
#include "io/metadata/metadata.h"
#include "io/metadata/metadata_names.h"
#include "io/tiff/tiff_dir.h"
#include "io/tiff/tiff_tags.h"
#include "io/tiff/tiff_values.h"
#include "io/tiff/tiff_write.h"

namespace tervix::io {
namespace {

// EXIF tags with texts of their own.
enum ExifTag : std::uint16_t {
    kExposureTime = 0x829A,
    kFNumber = 0x829D,
    kExifVersion = 0x9000,
    kComponentsConfiguration = 0x9101,
    kShutterSpeedValue = 0x9201,
    kApertureValue = 0x9202,
    kExposureCompensation = 0x9204,
    kMaxApertureValue = 0x9205,
    kSubjectDistance = 0x9206,
    kFlash = 0x9209,
    kFocalLength = 0x920A,
    kMakerNote = 0x927C,
    kUserComment = 0x9286,
    kFlashpixVersion = 0xA000,
    kFileSource = 0xA300,
    kSceneType = 0xA301,
    kFocalLengthIn35mm = 0xA405,
    kLensInfo = 0xA432,
};

// These numbers have this meaning only inside a GPS directory, so gps_text is the one place that
// switches on them. The directory kind has to be settled before the tag is looked at.
enum GpsTag : std::uint16_t {
    kGpsVersionId = 0,
    kGpsLatitude = 2,
    kGpsLongitude = 4,
    kGpsAltitudeRef = 5,
    kGpsAltitude = 6,
    kGpsTimeStamp = 7,
    kGpsDestLatitude = 20,
    kGpsDestLongitude = 22,
    kGpsHorizontalError = 31,
};

// Panasonic maker-note tags with rules of their own.
constexpr std::uint16_t kPanasonicDataTags[] = {0x0021, 0x004E, 0x0061};
// Up to four bytes of these are shown as text, whatever type the entry declares, unless it is
// ASCII.
constexpr std::uint16_t kPanasonicVersionTags[] = {0x0026, 0x8000};
constexpr std::uint16_t kPanasonicTextTags[] = {0x0025, 0x0033, 0x0051, 0x0052, 0x0053, 0x0054,
                                                0x0065, 0x0066, 0x0067, 0x0069, 0x006B, 0x006D,
                                                0x006F, 0x0080, 0x00AF, 0x00F1, 0x00F4, 0x8010};
constexpr std::uint16_t kPanasonicDottedTags[] = {0x0002, 0x0060};
constexpr std::uint16_t kPanasonicTimeSincePowerOn = 0x0029;
// SHORT values of these tags are signed 16-bit numbers.
constexpr std::uint16_t kPanasonicSignedTags[] = {0x0023, 0x0024, 0x0039, 0x0040, 0x0041, 0x0046,
                                                  0x0047, 0x0059, 0x008B, 0x008C, 0x008D, 0x008E,
                                                  0x0090, 0x0091, 0x0092, 0x00AD, 0x00BD, 0x8012};
// A stored number is divided by `divisor` before it is labelled or shown. A negative divisor also
// flips the sign: with -10 a stored 15 becomes -1.5. A divisor must not be zero.
struct PanasonicScale {
    std::uint16_t tag;
    double divisor;
};
constexpr PanasonicScale kPanasonicScales[] = {
    {0x0023, 3}, {0x0024, 3}, {0x0086, 10}, {0x0090, 10}, {0x0091, -10}};

// RW2 first-directory tags.
constexpr std::uint16_t kRawBalanceTags[] = {0x0011, 0x0012, 0x0018, 0x0019, 0x001A};
constexpr std::uint16_t kRawGamma = 0x011C;
constexpr std::uint16_t kRawOrientation = 0x0112;

bool has(std::span<const std::uint16_t> tags, std::uint16_t tag) {
    return std::find(tags.begin(), tags.end(), tag) != tags.end();
}

// Truncates toward zero and clamps, because casting a NaN or an out-of-range double to an integer
// is undefined. The upper test uses 2^63 with >= since the largest int64 has no exact double.
std::int64_t saturate_i64(double v) {
    if (std::isnan(v)) return 0;
    if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    if (v >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(v);
}

std::uint64_t saturate_u64(double v) {
    // Written as a negated comparison so that NaN lands here too, along with zero and negative
    // numbers.
    if (!(v > 0)) return 0;
    if (v >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v);
}

std::string bytes_text(std::uint32_t count) {
    return fmt::format("({} bytes)", count);
}

// Joins at most `shown` values and gives an empty string for an empty span. Callers that want "no
// text" for an empty entry must test for that themselves.
std::string joined_numbers(std::span<const double> values, std::size_t shown,
                           std::string_view separator) {
    std::string text;
    for (std::size_t i = 0; i < std::min(values.size(), shown); ++i) {
        if (i > 0) text += separator;
        text += number_text(values[i]);
    }
    return text;
}

// The bytes from `pos`, at most `n`, cut at the block's end; none when `pos` lies past the end.
std::optional<std::span<const std::uint8_t>> bytes_from(const base::ByteView& b, std::uint64_t pos,
                                                        std::uint64_t n) {
    // A position exactly at the end is accepted and yields an empty span, so a caller that needs
    // at least one byte has to check for it.
    if (pos > b.size()) return std::nullopt;
    // The length is limited by what remains after `pos`, which the test above keeps from wrapping
    // below zero. No sum of `pos` and `n` is formed that could overflow.
    return b.data.subspan(pos, std::min<std::uint64_t>(n, b.size() - pos));
}

// Works on the two words of the fraction, so an entry that is not a rational gives no text. 1/125
// gives t = 0.008 and the text "1/125"; 10/4 gives "2.5".
std::optional<std::string> exposure_time_text(const base::ByteView& b, std::uint64_t entry,
                                              std::uint16_t type, std::uint32_t count) {
    const auto r = read_first_rational(b, entry, type, count);
    if (!r) return std::nullopt;
    const double n = type == kTiffSRational ? static_cast<std::int32_t>(r->first) : r->first;
    const double d = type == kTiffSRational ? static_cast<std::int32_t>(r->second) : r->second;
    // A zero in either word ends here, which keeps both n / d and the later 1 / t away from a
    // division by zero.
    if (n == 0 || d == 0) return "0";
    const double t = n / d;
    if (t >= 1) return number_text(t);
    return "1/" + number_text(1 / t);
}

std::optional<std::string> user_comment_text(const base::ByteView& b, std::uint64_t entry,
                                             std::uint16_t type, std::uint32_t count) {
    const auto p = entry_value_offset(b, entry, type, count);
    if (!p || !b.has(*p, count)) return std::nullopt;
    std::string_view raw = byte_text(b.data.subspan(*p, count));
    // The explicit length of 8 is needed because the literal holds NUL characters; without it the
    // view would stop after "ASCII".
    constexpr std::string_view kAsciiHeader{"ASCII\0\0\0", 8};
    constexpr std::string_view kNoHeader{"\0\0\0\0\0\0\0\0", 8};
    if (count > 8 && (raw.starts_with(kAsciiHeader) || raw.starts_with(kNoHeader)))
        raw.remove_prefix(8);
    const std::string decoded = base::utf8_lossy(raw);
    // NULs go first so that blanks in front of a NUL padding are trimmed as well: "abc " followed
    // by NULs becomes "abc". The result is a view into `decoded`, hence the copy on return.
    const std::string_view text = base::trim_white_space(trim_nul_characters(decoded));
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

std::optional<std::string> maker_note_text(const base::ByteView& b, std::uint64_t entry,
                                           std::uint16_t type, std::uint32_t count) {
    const auto p = entry_value_offset(b, entry, type, count);
    if (!p) return std::nullopt;
    // The label is taken from 16 bytes that must lie inside the data. When they don't, the size
    // alone is still reported.
    if (b.has(*p, 16)) {
        const std::string label = maker_note_label(b.data.subspan(*p, 16));
        // One or two printable characters are not accepted as a label, so a note that opens with
        // binary data shows just its size.
        if (label.size() > 2) return fmt::format("{} ({} bytes)", label, count);
    }
    return bytes_text(count);
}

// The generic rule's single number in the RW2 first directory.
std::string panasonic_raw_single(std::uint16_t tag, double v) {
    // These are fixed-point numbers with 256 as one: a stored 512 shows as "2".
    if (has(kRawBalanceTags, tag)) return number_text(v / 256);
    // The divisor depends on the size of the number: 220 is below 256 and gives 2.2, 512 is below
    // 1024 and gives 2, and 2048 is divided by 1024 and also gives 2.
    if (tag == kRawGamma) return number_text(v < 256 ? v / 100 : v < 1024 ? v / 256 : v / 1024);
    if (const auto label = panasonic_raw_value_label(tag, saturate_i64(v)))
        return std::string(*label);
    if (tag == kRawOrientation) {
        const std::uint32_t o = saturating_u32(v);
        // The name is dereferenced without a test, so the orientation table must keep a name for
        // every value from 1 to 8. Other values fall through to the plain number.
        if (o >= 1 && o <= 8) return std::string(*exif_value_name(kTagOrientation, o));
    }
    return number_text(v);
}

std::optional<std::string> generic_text(DirectoryKind kind, const base::ByteView& b,
                                        std::uint16_t tag, std::uint64_t entry, std::uint16_t type,
                                        std::uint32_t count) {
    // Long byte arrays and UNDEFINED data are reported by size instead of being listed. The two
    // tags excepted below hold a single UNDEFINED byte that is looked up as an enumerated value.
    if (type == kTiffByte && count > 16) return bytes_text(count);
    if (type == kTiffUndefined && !((tag == kFileSource || tag == kSceneType) && count == 1))
        return bytes_text(count);
    const auto numbers = ifd_numbers(b, entry, type, count);
    if (numbers.empty()) return std::nullopt;
    if (numbers.size() == 1) {
        const double v = numbers.front();
        // The RW2 first directory gives its own meaning to tag numbers, so a single value there
        // must not reach the EXIF name lookup below.
        if (kind == DirectoryKind::PanasonicRaw) return panasonic_raw_single(tag, v);
        if (const auto name = exif_value_name(tag, saturating_u32(v))) return std::string(*name);
        return number_text(v);
    }
    std::string text = joined_numbers(numbers, kMetadataShownValues, " ");
    // The total comes from the entry's declared count, because `numbers` is itself capped at
    // kMetadataMaxValues and may be shorter.
    if (numbers.size() > kMetadataShownValues) text += fmt::format(" ... ({} values)", count);
    return text;
}

// The rules of tags with texts of their own; none when the tag has no rule of its own.
std::optional<std::optional<std::string>> exif_tag_text(DirectoryKind kind, const base::ByteView& b,
                                                        std::uint16_t tag, std::uint64_t entry,
                                                        std::uint16_t type, std::uint32_t count) {
    using Text = std::optional<std::string>;
    const auto first = [&]() -> std::optional<double> {
        const auto numbers = ifd_numbers(b, entry, type, count);
        if (numbers.empty()) return std::nullopt;
        return numbers.front();
    };
    // Runs `format` on the first value, or gives an empty Text when the entry has no readable
    // number.
    const auto with_first = [&](auto format) -> Text {
        const auto v = first();
        if (!v) return std::nullopt;
        return format(*v);
    };
    // The two optionals answer different questions. The outer one is empty only in the default
    // case and tells ifd_value_text to use the generic rule. An empty inner one means the tag has
    // a rule but no text could be made, and the generic rule is then not tried.
    switch (tag) {
        case kExposureTime:
            return exposure_time_text(b, entry, type, count);
        case kFNumber:
            return with_first([](double v) { return number_text(std::round(v * 10) / 10); });
        case kApertureValue:
        case kMaxApertureValue:
            // The stored value is a base-2 logarithm of the squared f-number: 3 gives 2^1.5 =
            // 2.828, shown as "2.8".
            return with_first(
                [](double v) { return number_text(std::round(std::pow(2.0, v / 2) * 10) / 10); });
        case kExifVersion:
        case kFlashpixVersion:
            // Four digit bytes such as "0232" are shown as they stand. Anything but digits falls
            // back to the generic text, which for UNDEFINED data is the size.
            if (auto digits = ifd_digits_text(b, entry, type, count))
                return Text(std::move(digits));
            return generic_text(kind, b, tag, entry, type, count);
        case kComponentsConfiguration: {
            std::string text;
            // Bytes 1, 2, 3, 0 become "Y, Cb, Cr, -". An entry without readable values gives an
            // empty text, not none.
            for (const double v : ifd_numbers(b, entry, type, count)) {
                if (!text.empty()) text += ", ";
                text += component_names(v);
            }
            return Text(std::move(text));
        }
        case kShutterSpeedValue:
            return with_first([](double v) {
                // The stored value is the negative base-2 logarithm of the time. 6.97 gives 1/t =
                // 125.4 and so "1/125", while -1 gives t = 2 and is shown as "2".
                const double t = std::pow(2.0, -v);
                return t >= 1 ? number_text(t) : "1/" + number_text(std::round(1 / t));
            });
        case kExposureCompensation:
            // Only positive values need a sign added, since number_text already writes the minus:
            // 0.5 gives "+0.5" and 0 stays "0".
            return with_first(
                [](double v) { return v <= 0 ? number_text(v) : "+" + number_text(v); });
        case kSubjectDistance:
            return with_first([](double v) { return metres_text(v); });
        case kFlash:
            return with_first([](double v) {
                return describe_flash(static_cast<std::uint8_t>(saturating_u32(v) & 0xFF));
            });
        case kFocalLength:
            return with_first([](double v) {
                return fmt::format("{} mm", number_text(std::round(v * 10) / 10));
            });
        case kMakerNote:
            return maker_note_text(b, entry, type, count);
        case kUserComment:
            return user_comment_text(b, entry, type, count);
        case kFocalLengthIn35mm:
            return with_first([](double v) { return fmt::format("{} mm", number_text(v)); });
        case kLensInfo: {
            const auto numbers = ifd_numbers(b, entry, type, count);
            // The sentence needs two focal lengths and two f-numbers. 24, 70, 2.8, 4 give "24-70mm
            // f/2.8-4"; any other number of values is listed by the generic rule.
            if (numbers.size() != 4) return generic_text(kind, b, tag, entry, type, count);
            std::array<std::string, 4> parts;
            for (std::size_t i = 0; i < 4; ++i)
                parts[i] = number_text(std::round(numbers[i] * 100) / 100);
            return Text(fmt::format("{}-{}mm f/{}-{}", parts[0], parts[1], parts[2], parts[3]));
        }
        default:
            return std::nullopt;
    }
}

// Missing minutes and seconds count as 0. The hemisphere is not part of the text, as it is held by
// a reference tag of its own.
std::optional<std::string> gps_coordinate_text(std::span<const double> numbers) {
    if (numbers.empty()) return std::nullopt;
    const double degrees = numbers[0];
    double minutes = numbers.size() > 1 ? numbers[1] : 0;
    double seconds = numbers.size() > 2 ? numbers[2] : 0;
    // Some entries keep the seconds as a fraction of the minutes. 48, 51.5, 0 becomes 48 deg 51'
    // 30.00". Seconds that are already given are left alone, so the fraction is not counted twice.
    if (seconds == 0 && minutes - std::trunc(minutes) != 0) {
        const double whole = std::floor(minutes);
        seconds = (minutes - whole) * 60;
        minutes = whole;
    }
    return fmt::format("{} deg {}' {}\"", number_text(degrees), number_text(minutes),
                       fixed_decimals_text(seconds, 2));
}

std::optional<std::string> gps_text(const base::ByteView& b, std::uint16_t tag, std::uint64_t entry,
                                    std::uint16_t type, std::uint32_t count) {
    const auto numbers = ifd_numbers(b, entry, type, count);
    switch (tag) {
        case kGpsVersionId:
            return joined_numbers(numbers, numbers.size(), ".");
        case kGpsLatitude:
        case kGpsLongitude:
        case kGpsDestLatitude:
        case kGpsDestLongitude:
            return gps_coordinate_text(numbers);
        case kGpsAltitudeRef: {
            // An altitude reference without a value gives an empty text, unlike the altitude
            // itself, which gives none.
            if (numbers.empty()) return std::string();
            const std::uint32_t ref = saturating_u32(numbers.front());
            if (ref == 0) return std::string("Above Sea Level");
            if (ref == 1) return std::string("Below Sea Level");
            return joined_numbers(numbers, numbers.size(), " ");
        }
        case kGpsAltitude:
        case kGpsHorizontalError:
            if (numbers.empty()) return std::nullopt;
            return metres_text(numbers.front());
        case kGpsTimeStamp:
            if (numbers.size() != 3) return std::nullopt;
            return gps_time_text(numbers[0], numbers[1], numbers[2]);
        default:
            return joined_numbers(numbers, numbers.size(), " ");
    }
}

// The order of the tests matters: ASCII entries are read as text whatever their tag, then the tag
// lists apply, and only what is left is treated as numbers.
std::optional<std::string> panasonic_note_text(const base::ByteView& b, std::uint16_t tag,
                                               std::uint64_t entry, std::uint16_t type,
                                               std::uint32_t count) {
    if (type == kTiffAscii) return read_entry_ascii(b, entry, type, count);
    if (has(kPanasonicDataTags, tag)) return bytes_text(count);
    if (has(kPanasonicVersionTags, tag)) {
        const auto p = entry_value_offset(b, entry, type, count);
        if (!p) return std::nullopt;
        const auto bytes = bytes_from(b, *p, std::min<std::uint32_t>(count, 4));
        if (!bytes) return std::nullopt;
        // The trimmed view points into the temporary decoded string, so it must be copied within
        // this same expression.
        return std::string(trim_nul_characters(base::utf8_lossy(byte_text(*bytes))));
    }
    if (has(kPanasonicTextTags, tag)) {
        const auto p = entry_value_offset(b, entry, type, count);
        // The end position is refused as well, so bytes_from below always has a result and can be
        // dereferenced without a test.
        if (!p || *p >= b.size()) return std::nullopt;
        const auto bytes = bytes_from(b, *p, std::min(count, kPanasonicTextMaxBytes));
        std::string_view raw = byte_text(*bytes);
        // Only the part before the first NUL counts, so leftovers behind a terminator are not
        // shown. Without a NUL the whole block is kept.
        raw = raw.substr(0, raw.find('\0'));
        const std::string decoded = base::utf8_lossy(raw);
        const std::string_view text = base::trim_white_space(decoded);
        return text.empty() ? std::string("(empty)") : std::string(text);
    }
    if (has(kPanasonicDottedTags, tag)) {
        const auto p = entry_value_offset(b, entry, type, count);
        if (!p) return std::nullopt;
        const auto bytes = bytes_from(b, *p, std::min<std::uint32_t>(count, 4));
        if (!bytes) return std::nullopt;
        std::string text;
        for (const std::uint8_t byte : *bytes) {
            if (!text.empty()) text += '.';
            text += fmt::format("{}", byte);
        }
        return text;
    }
    if (tag == kPanasonicTimeSincePowerOn) {
        const auto numbers = ifd_numbers(b, entry, type, count);
        if (numbers.empty()) return std::nullopt;
        // The counter runs in hundredths of a second: 366125 gives 1 hour, 1 minute, 1 second and
        // 25 hundredths, "01:01:01.25". Hours are not wrapped at 24.
        const std::uint64_t u = saturate_u64(numbers.front());
        return fmt::format("{:02}:{:02}:{:02}.{:02}", u / 360000, (u / 6000) % 60, (u / 100) % 60,
                           u % 100);
    }
    // UNDEFINED data of up to four bytes goes on and is read as numbers, one per byte.
    if (type == kTiffUndefined && count > 4) return bytes_text(count);
    auto numbers = ifd_numbers(b, entry, type, count);
    if (numbers.empty()) return std::nullopt;
    // ifd_numbers reads a SHORT as unsigned, so the sign is restored here: 65535 becomes -1. This
    // has to come before the scaling, which would otherwise divide the unsigned number; for tag
    // 0x0023 a stored 65533 is -3 and then -1.
    if (type == kTiffShort && has(kPanasonicSignedTags, tag))
        for (double& v : numbers)
            v = static_cast<std::int16_t>(static_cast<std::uint16_t>(std::clamp(v, 0.0, 65535.0)));
    for (const PanasonicScale& s : kPanasonicScales)
        if (s.tag == tag)
            for (double& v : numbers) v /= s.divisor;
    if (numbers.size() == 1) {
        // The lookup sees the number after sign and scale, with its fraction cut off, so the label
        // table has to be keyed by those values and not by the stored ones.
        if (const auto label = panasonic_note_value_label(tag, saturate_i64(numbers.front())))
            return std::string(*label);
        return number_text(numbers.front());
    }
    return joined_numbers(numbers, kMetadataShownValues, " ");
}

}  // namespace

// NaN and the infinities are spelled out here so that their wording does not depend on the
// formatting library.
std::string fixed_decimals_text(double x, int decimals) {
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
    return fmt::format("{:.{}f}", x, decimals);
}

// The common number format: whole numbers without a point, others with up to four decimals and no
// trailing zeros. 2.8 is formatted as "2.8000" and cut to "2.8".
std::string number_text(double x) {
    const double r = std::round(x);
    // The tolerance lets a quotient that misses a whole number by rounding error print as that
    // number. NaN and infinity fail the first comparison and go on to fixed_decimals_text.
    if (std::abs(x) < 1e12 && std::abs(x - r) <= 1e-9) return fmt::format("{}", saturate_i64(r));
    // Four decimals guarantee a point in every finite text, so the zero trimming stops there and
    // can't eat zeros of the whole part: "1000000000000.0000" loses only its decimals.
    std::string text = fixed_decimals_text(x, 4);
    while (text.ends_with('0')) text.pop_back();
    while (text.ends_with('.')) text.pop_back();
    return text;
}

// Reads an entry as doubles, whatever its numeric type. The result is empty for ASCII, a type
// without a size, a zero count or an unknown position, and callers take that as "no value".
std::vector<double> ifd_numbers(const base::ByteView& b, std::uint64_t entry, std::uint16_t type,
                                std::uint32_t count) {
    std::vector<double> values;
    const std::uint32_t size = tiff_type_size(type);
    if (type == kTiffAscii || size == 0 || count == 0) return values;
    const auto pos = entry_value_offset(b, entry, type, count);
    if (!pos) return values;
    // The count comes from the file and can reach four billion, so it is capped before memory is
    // reserved.
    const std::size_t n = std::min<std::size_t>(count, kMetadataMaxValues);
    values.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint64_t at = *pos + i * size;
        // Data that ends early keeps the values read so far, so the result can be shorter than the
        // count. The check covers the whole value, which is what allows the unchecked dereferences
        // below.
        if (!b.has(at, size)) break;
        double v = 0;
        switch (type) {
            case kTiffByte:
            case kTiffUndefined:
                v = *b.u8(at);
                break;
            case kTiffSByte:
                v = static_cast<std::int8_t>(*b.u8(at));
                break;
            case kTiffShort:
                v = *b.u16(at);
                break;
            case kTiffSShort:
                v = static_cast<std::int16_t>(*b.u16(at));
                break;
            case kTiffLong:
                v = *b.u32(at);
                break;
            case kTiffSLong:
                v = static_cast<std::int32_t>(*b.u32(at));
                break;
            case kTiffRational: {
                const double den = *b.u32(at + 4);
                // A zero denominator yields 0, so 0/0 reads as 0 and no infinity or NaN arises
                // from a fraction. As `den` is a double, 28/10 gives 2.8.
                v = den == 0 ? 0 : *b.u32(at) / den;
                break;
            }
            case kTiffSRational: {
                const double den = static_cast<std::int32_t>(*b.u32(at + 4));
                v = den == 0 ? 0 : static_cast<std::int32_t>(*b.u32(at)) / den;
                break;
            }
            case kTiffFloat:
                v = std::bit_cast<float>(*b.u32(at));
                break;
            case kTiffDouble:
                v = std::bit_cast<double>(*b.u64(at));
                break;
            // A type that has a size but no case above still adds a 0, which keeps positions in
            // the list aligned with the entry.
            default:
                break;
        }
        values.push_back(v);
    }
    return values;
}

// Strips both ends only; NULs between characters stay. The result is a view into the argument and
// is valid only as long as that text lives.
std::string_view trim_nul_characters(std::string_view text) {
    while (!text.empty() && text.front() == '\0') text.remove_prefix(1);
    while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
    return text;
}

std::string metres_text(double v) {
    return fmt::format("{} m", number_text(v));
}

std::string gps_time_text(double h, double m, double s) {
    return fmt::format("{:02}:{:02}:{:02}", saturating_u32(h), saturating_u32(m),
                       saturating_u32(s));
}

// Takes the leading run of printable ASCII from at most 16 bytes: "Panasonic" followed by NULs
// gives "Panasonic". A first byte outside that range gives an empty label.
std::string maker_note_label(std::span<const std::uint8_t> bytes) {
    const auto head = bytes.first(std::min<std::size_t>(bytes.size(), 16));
    const auto end =
        std::find_if(head.begin(), head.end(), [](std::uint8_t c) { return c < 0x20 || c > 0x7E; });
    return std::string(base::trim_white_space(byte_text(head.first(end - head.begin()))));
}

std::string_view component_names(double v) {
    constexpr std::string_view kNames[] = {"-", "Y", "Cb", "Cr", "R", "G", "B"};
    const std::uint32_t i = saturating_u32(v);
    // The names are literals, so the returned view stays valid after the call.
    return i < std::size(kNames) ? kNames[i] : "?";
}

std::optional<std::string> ifd_digits_text(const base::ByteView& b, std::uint64_t entry,
                                           std::uint16_t type, std::uint32_t count) {
    // ASCII counts 0 here, so an ASCII entry has no digits text.
    const std::uint64_t size = type == kTiffAscii ? 0 : tiff_type_size(type);
    // The product is formed in 64 bits, so a huge count can't wrap around to a small size and be
    // taken for an inline value.
    if (size * count == 0) return std::nullopt;
    // A TIFF entry is tag, type, count and then a 4-byte value field at offset 8. Values of up to
    // four bytes sit in that field; larger ones are found through the offset stored there.
    std::uint64_t pos = entry + 8;
    if (size * count > 4) {
        const auto offset = b.u32(entry + 8);
        if (!offset) return std::nullopt;
        pos = *offset;
    }
    const std::uint64_t n = std::min<std::uint32_t>(count, 8);
    if (!b.has(pos, n)) return std::nullopt;
    const std::string_view digits = byte_text(b.data.subspan(pos, n));
    // At least one byte is present, since a zero count has already returned, so the test can't
    // succeed on nothing.
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return std::string(digits);
}

// The directory kind is tested before the tag, because the same number means different things in
// different directories. ASCII entries outside a Panasonic note skip the tag rules and show their
// text as read.
std::optional<std::string> ifd_value_text(DirectoryKind kind, const base::ByteView& b,
                                          std::uint16_t tag, std::uint64_t entry,
                                          std::uint16_t type, std::uint32_t count) {
    if (kind == DirectoryKind::PanasonicNote)
        return panasonic_note_text(b, tag, entry, type, count);
    if (type == kTiffAscii) {
        auto text = read_entry_ascii(b, entry, type, count);
        // Only a one-character text can be a reference letter. A letter without a word for this
        // tag is shown unchanged.
        if (text && kind == DirectoryKind::Gps && text->size() == 1)
            if (const auto word = gps_reference_word(tag, text->front())) return std::string(*word);
        return text;
    }
    if (kind == DirectoryKind::Gps) return gps_text(b, tag, entry, type, count);
    // The result that is moved out is the inner optional, so a tag rule that found no text ends
    // the search here with none.
    if (auto text = exif_tag_text(kind, b, tag, entry, type, count)) return std::move(*text);
    return generic_text(kind, b, tag, entry, type, count);
}

}  // namespace tervix::io
