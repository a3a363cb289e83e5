// The 3D .cube reader on arbitrary text (1D files and TITLE lines among the seeds): it must answer
// a table or a message without a crash or a sanitizer report. A table it answers must hold size^3
// entries for a size of 2 to 256 and a one-line title, and every look-up in it, also of NaN,
// infinite and out-of-domain colours, must stay inside it.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

#include "engine/ops/lut.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tervix::engine;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto lut = read_cube_3d(text);
    if (!lut) {
        if (lut.error().empty()) std::abort();
        return 0;
    }
    // A title comes from one TITLE line: it never holds a line feed (a lone carriage return
    // inside it is text).
    if (lut->title.find('\n') != std::string::npos) std::abort();
    const std::uint64_t n = lut->size;
    if (n < kMinLut3dSize || n > kMaxLut3dSize || lut->table.size() != 3 * n * n * n) std::abort();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr std::array<float, 8> kProbes = {0.0f, 0.5f, 1.0f, -3.0f, 300.0f, kInf, -kInf, kNaN};
    for (float r : kProbes)
        for (float g : {0.25f, kNaN, 200.0f}) {
            (void)lut3d_sample(*lut, r, g, 0.75f);
            (void)apply_lut_pixel(*lut, 0.5f, {r, g, 0.1f, r});
        }
    return 0;
}
