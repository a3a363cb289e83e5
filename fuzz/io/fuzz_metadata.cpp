// Fuzz target: the metadata inspector over any bytes (JPEG, RAF, PNG, CR3 and TIFF shapes and
// everything else), and its TIFF-block driver over the same bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "io/metadata/metadata.h"

using namespace tervix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    (void)io::read_metadata_rows(bytes);
    (void)io::finish_metadata_rows(io::read_tiff_block_rows(bytes));
    return 0;
}
