// Fuzz target: the baseline JPEG decoder over arbitrary bytes.
#include "codec_fuzz.h"
#include "rawdec/baseline_jpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tervix::rawdec;
    return fuzzing::run_codec(
        data, size, [](std::span<const std::uint8_t> bytes) { (void)decode_baseline_jpeg(bytes); });
}
