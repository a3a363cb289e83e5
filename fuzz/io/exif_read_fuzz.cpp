// The embedded EXIF reader and the metadata finders over arbitrary bytes: any input may give an
// empty record, none may crash, hang or read outside the bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "io/metadata/exif.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const auto record = tervix::io::read_embedded_exif(bytes);
    (void)record.is_empty();
    (void)tervix::io::parse_exif_ifds(bytes);
    (void)tervix::io::cr3_metadata_blocks(bytes);
    (void)tervix::io::png_xmp_text(bytes);
    return 0;
}
