// Fuzz target: the header readers of declared picture sizes over arbitrary bytes. A refusal is
// only ever made for a format with a ceiling.
#include <cstddef>
#include <cstdint>
#include <span>

#include "io/declared_size.h"

using namespace tervix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const auto picture = io::declared_picture(bytes);
    const auto refused = io::impossible_size_refusal(bytes, size);
    if (refused && (!picture || picture->pixels_per_byte <= 0)) __builtin_trap();
    return 0;
}
