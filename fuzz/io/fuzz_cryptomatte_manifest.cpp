// Fuzz target: the Cryptomatte manifest reader over arbitrary text (an inline header attribute or a
// sidecar file beside a render). Every object name it gives is valid UTF-8 whatever the input, and
// it never gives more entries than the text holds pairs of quoted strings.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/text.h"
#include "io/exr/exr_passes.h"

using namespace tervix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto entries = io::parse_cryptomatte_manifest(text);
    const auto quotes = static_cast<std::size_t>(std::count(text.begin(), text.end(), '"'));
    // Each entry takes two strings, and each string but an unterminated last one two quotes.
    if (entries.size() > (quotes + 1) / 4 + 1) __builtin_trap();
    for (const io::CryptomatteEntry& entry : entries) {
        if (!base::is_valid_utf8(entry.name)) __builtin_trap();
    }
    return 0;
}
