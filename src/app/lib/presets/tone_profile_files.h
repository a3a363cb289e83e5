// Tone-profile files: one named tone curve for the Tone Profile's Custom mode, kept as a text
// file a person can edit ("<stem>.tervixprofile"): a four-line comment header, then the version
// key and the curve in the restricted YAML dialect, every number rounded to four decimals.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "app/lib/readers/tone_curve.h"
#include "base/json.h"
#include "engine/tone_curve.h"

namespace tervix::app {

// The comment header every written profile starts with (291 bytes).
inline constexpr std::string_view kToneProfileHeader =
    "# Tervix tone profile: a curve for the Tone Profile's Custom mode, from\n"
    "# scene light in stops around middle gray to a display value from 0 to 1.\n"
    "# Edit it in any text editor; Tervix reads it again when the profile menu\n"
    "# opens. The user guide explains the fields: Source > Custom profiles.\n";
// The format version written into "tervix_profile".
inline constexpr std::uint64_t kToneProfileVersion = 1;

// The curve with every point coordinate, tangent and set handle coordinate rounded to four
// decimals in single precision (half away from zero); applied before a profile is formatted.
engine::ToneCurve round_curve_values(engine::ToneCurve curve);
// The whole file text of a profile: the header, then "tervix_profile", "name", "interp",
// "points" and, when the curve has them, "tangents" and "handles". Cannot fail.
std::string format_tone_profile(const engine::ToneCurve& curve);

// Reads a profile's text (at most 262,144 bytes, values of at most 4,096): the named, validated
// curve, or the sentence for the user: the loader's "line {}: {}", "not a tone profile file: no
// tervix_profile line", "made by a newer Tervix: update the app to use this profile", "a tone
// profile needs a name", "the points are not a list of [stops, display] pairs: {}" or the curve
// check's sentence. The name comes back trimmed; keys other than the curve's are ignored.
std::expected<engine::ToneCurve, std::string> parse_tone_profile(std::string_view text);

}  // namespace tervix::app
