// Tone-profile files from disk: any bytes give an accepted, validated curve or a refusal sentence;
// an accepted curve, rounded and written the way a save writes it, reads back and writes the same
// text again (the written form is a fixed point of reading and writing).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/lib/presets/tone_profile_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tervix::app;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = parse_tone_profile(text);
    if (!parsed) {
        if (parsed.error().empty()) std::abort();
        return 0;
    }
    if (parsed->name.empty() || parsed->points.size() < 2) std::abort();
    const std::string file = format_tone_profile(round_curve_values(*parsed));
    if (!file.starts_with(kToneProfileHeader)) std::abort();
    auto again = parse_tone_profile(file);
    // Rounding may bring two points closer than the curve check allows; nothing else may fail.
    if (!again) {
        if (!again.error().starts_with("a tone curve")) std::abort();
        return 0;
    }
    if (format_tone_profile(round_curve_values(*again)) != file) std::abort();
    return 0;
}
