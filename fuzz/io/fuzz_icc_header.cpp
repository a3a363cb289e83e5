// Fuzz target: the ICC profile header and text-tag rows over arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "io/metadata/metadata.h"

using namespace tervix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    (void)io::read_icc_header_rows(std::span<const std::uint8_t>(data, size));
    return 0;
}
