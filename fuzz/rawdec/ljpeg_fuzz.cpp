// Fuzz target: lossless JPEG, differentially. The sequential decoder runs on every stream; the
// restart-interval and speculative decoders (the latter on the fuzzing threads and on one) must
// give its samples whenever both succeed, and the speculative decoder may not succeed where the
// sequential one fails. The subsampled decoders run too. Errors are expected; a crash, a leak, a
// hang or a difference is a bug.
#include <tbb/global_control.h>

#include <variant>
#include <vector>

#include "codec_fuzz.h"
#include "rawdec/ljpeg.h"

namespace {

using namespace tervix::rawdec;
using fuzzing::require;

void differential(std::span<const std::uint8_t> stream) {
    const auto header = read_ljpeg_header(stream);
    if (!header) return;
    const std::uint64_t n = header->width * header->components * header->height;
    if (n > fuzzing::kMaxFuzzSamples) return;
    std::vector<std::uint16_t> sequential(n, 0x5A5A);
    LjpegBufferSink sink{sequential};
    const bool sequential_ok = decode_ljpeg_rows(stream, nullptr, sink).has_value();

    std::vector<std::uint16_t> by_interval(n, 0xA5A5);
    const auto interval = decode_ljpeg_intervals(stream, by_interval, nullptr);
    if (interval && std::holds_alternative<LjpegHeader>(*interval) && sequential_ok) {
        require(by_interval == sequential);
    }
    std::vector<std::uint16_t> speculative(n, 0xA5A5);
    const auto scan = decode_ljpeg_scan(stream, speculative, nullptr);
    if (scan && std::holds_alternative<LjpegHeader>(*scan)) {
        require(sequential_ok);
        require(speculative == sequential);
    }
    // On one thread the speculative decoder takes its one-pass road.
    const tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    std::vector<std::uint16_t> one_pass(n, 0xA5A5);
    const auto single = decode_ljpeg_scan(stream, one_pass, nullptr);
    if (single && std::holds_alternative<LjpegHeader>(*single)) {
        require(sequential_ok);
        require(one_pass == sequential);
    }
}

void subsampled(std::span<const std::uint8_t> stream) {
    const auto header = read_ljpeg_header_subsampled(stream);
    if (!header || header->width * header->components * header->height > fuzzing::kMaxFuzzSamples) {
        return;
    }
    std::vector<std::uint16_t> out;
    (void)decode_ljpeg_subsampled(stream, out);
    const std::uint64_t rows = header->height * header->v_sampling;
    const std::uint64_t columns = header->width * header->h_sampling;
    std::vector<std::uint16_t> rgb(rows * columns * 3);
    LjpegYccTile tile{header->h_sampling, header->v_sampling, 0, rows, columns, rgb};
    (void)decode_ljpeg_subsampled_ycc(stream, tile);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzzing::run_codec(data, size, [](std::span<const std::uint8_t> stream) {
        differential(stream);
        subsampled(stream);
        (void)ljpeg_uses_ssss16(stream);
    });
}
