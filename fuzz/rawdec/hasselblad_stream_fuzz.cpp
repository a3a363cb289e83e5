// Fuzz target: the Hasselblad stream's header and rows. The input's first four bytes give the
// frame width (2 to 512, even), the row count (1 to 256) and the base; the rest is the strip. A
// refusal is fine; a crash or a sanitizer report is a bug.
#include <vector>

#include "codec_fuzz.h"
#include "rawdec/develop.h"
#include "rawdec/hasselblad.h"

namespace {

using namespace tervix;
using namespace tervix::rawdec;

void run(std::span<const std::uint8_t> in) {
    if (in.size() < 4) return;
    const std::uint64_t w = 2 * (in[0] % 256 + 1);
    const std::uint64_t rows = in[1] + 1u;
    const auto base = static_cast<std::uint16_t>(in[2] << 8 | in[3]);
    std::vector<std::uint16_t> out(w * rows);
    const MosaicSink sink{out, 0, 0, w, rows, {}};
    (void)decode_hasselblad_stream(in.subspan(4), w, rows, base, sink, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzzing::run_codec(data, size, run);
}
