// Fuzz target: the DNG lens warp reader over arbitrary bytes. Any answer it gives must hold 1 to 4
// planes of finite values.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

#include "io/dng_warp.h"

using namespace tervix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto warp = io::read_dng_warp_rectilinear(std::span<const std::uint8_t>(data, size));
    if (!warp) return 0;
    if (warp->planes.empty() || warp->planes.size() > io::kWarpMaxPlanes) __builtin_trap();
    if (!std::isfinite(warp->cx) || !std::isfinite(warp->cy)) __builtin_trap();
    for (const io::WarpPlane& p : warp->planes) {
        for (double v : {p.kr0, p.kr1, p.kr2, p.kr3, p.kt0, p.kt1}) {
            if (!std::isfinite(v)) __builtin_trap();
        }
    }
    return 0;
}
