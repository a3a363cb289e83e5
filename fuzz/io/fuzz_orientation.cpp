// Fuzz target: the orientation readers and the embedded JPEG finder over arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "io/orientation.h"

using namespace tervix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    (void)io::tiff_orientation(bytes);
    (void)io::jpeg_exif_orientation(bytes);
    (void)io::image_orientation(bytes);
    (void)io::raw_orientation(bytes);
    if (const auto jpeg = io::find_embedded_jpeg(bytes)) {
        if (jpeg->data() < data || jpeg->data() + jpeg->size() > data + size) __builtin_trap();
    }
    return 0;
}
