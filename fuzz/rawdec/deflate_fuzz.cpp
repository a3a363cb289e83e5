// Fuzz target: Deflate floating-point pieces. Byte 0 picks the depth and predictor (including
// refused ones), bytes 1-4 the width and rows (16 bits each, bounded); the rest is the piece.
#include <vector>

#include "codec_fuzz.h"
#include "rawdec/deflate.h"
#include "rawdec/float_samples.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tervix::rawdec;
    if (size < 5) return 0;
    constexpr std::uint32_t kDepths[] = {16, 24, 32, 8};
    constexpr std::uint32_t kPredictors[] = {3, 34894, 34895, 1};
    const std::uint32_t bits = kDepths[data[0] & 3];
    const std::uint32_t predictor = kPredictors[(data[0] >> 2) & 3];
    const std::uint64_t width = (std::uint64_t{data[1]} << 8 | data[2]) % 2048;
    const std::uint64_t rows = (std::uint64_t{data[3]} << 8 | data[4]) % 2048;
    return fuzzing::run_codec(data + 5, size - 5, [&](std::span<const std::uint8_t> piece) {
        (void)decode_deflate_piece(piece, width, rows, bits, predictor);
        (void)read_float_samples(piece, 2 + (data[0] >> 4) % 3, (data[0] & 0x80) != 0);
    });
}
