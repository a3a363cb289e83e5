// Fuzz target: the Phase One calibration reader over a whole IIQ file and, when it reads a
// calibration, its application to a small frame. The input's first two bytes give the frame's
// width and height (1 to 64 each); the rest is the file, whose bytes also fill the frame. A
// refusal is fine; a crash or a sanitizer report is a bug.
#include <vector>

#include "codec_fuzz.h"
#include "rawdec/iiq_cal.h"

namespace {

using namespace tervix;
using namespace tervix::rawdec;

void run(std::span<const std::uint8_t> in) {
    if (in.size() < 2) return;
    const std::uint64_t w = in[0] % 64 + 1;
    const std::uint64_t h = in[1] % 64 + 1;
    const auto file = in.subspan(2);
    const auto cal = read_iiq_calibration(file);
    if (!cal || !*cal) return;
    std::vector<std::uint16_t> frame(w * h);
    for (std::size_t i = 0; i < frame.size(); ++i) {
        frame[i] = static_cast<std::uint16_t>(file[i % file.size()] * 257U);
    }
    const IiqPattern pattern{static_cast<std::uint8_t>(in[0] % 3), 1, 1,
                             static_cast<std::uint8_t>(in[1] % 3)};
    (void)apply_iiq_calibration(**cal, frame, w, h, pattern, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzzing::run_codec(data, size, run);
}
