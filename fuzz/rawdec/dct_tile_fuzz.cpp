// Fuzz target: DCT-coded DNG tiles. The tile's shape comes from its own frame header (so most
// inputs reach the entropy decoder), then from fixed small shapes.
#include "codec_fuzz.h"
#include "rawdec/dct_dng.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tervix::rawdec;
    return fuzzing::run_codec(data, size, [](std::span<const std::uint8_t> bytes) {
        (void)probe_dct_tile(bytes);
        const auto header = read_dct_jpeg_header(bytes);
        if (header && header->width * header->height <= fuzzing::kMaxFuzzSamples) {
            (void)decode_dng_dct(bytes, header->width / 2, header->height * 2);
        }
        (void)decode_dng_dct(bytes, 8, 16);
    });
}
