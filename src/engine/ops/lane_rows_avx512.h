// The sixteen-lane row loops of the AVX-512 set, for the files that compile kernels' loops for it
// (ops/*_loops_avx512.cpp, each left out of the unity build).
//
// GCC builds a template with the instruction set in force where the template is defined, and a
// 512-bit comparison whose mask crosses a function built without AVX-512 is taken apart lane by
// lane. So the lane code (vmath, the colour arithmetic, the kernels) must be defined with AVX-512
// on: such a file includes this header first, then its kernels' headers, and closes with
// TERVIX_AVX512_LANE_ROWS_END:
//
//     #include "engine/ops/lane_rows_avx512.h"
//     #include "engine/ops/advanced_kernels.h"
//     namespace tervix::engine { TERVIX_LANE_ROWS(avx512, DespillSettings, DespillLanes); }
//     TERVIX_AVX512_LANE_ROWS_END
//
// The headers the lane code needs that hold none of it are included below before the target
// changes, so their inline functions are built as everywhere else: the linker keeps one copy of
// each for the whole program, which must run on any processor. Every lane helper the loops call
// is inlined into them (the loops are flattened) or is a template of the sixteen-lane types, which
// no other file makes.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "base/json.h"
#include "engine/buffers.h"
#include "engine/errors.h"
#include "engine/lanes_avx512.h"
#include "engine/memory.h"
#include "engine/node_value.h"
#include "engine/numeric.h"
#include "engine/op_context.h"
#include "engine/parallel.h"
#include "engine/params/curves.h"
#include "engine/params/value_forms.h"
#include "engine/tone_curve.h"
#include "graph/node.h"
#include "graph/param.h"

#ifdef TERVIX_LANE_CODE_DEFINED
#error "a lane header was included before engine/ops/lane_rows_avx512.h"
#endif

TERVIX_AVX512_LANES_BEGIN

#include "engine/ops/pixel_kernels.h"

namespace tervix::engine::detail {

template <class Settings, class Kernel>
__attribute__((flatten)) void lane_rows_avx512(const RgbaImage& in, RgbaImage& out,
                                               const Settings& settings, const Kernel& kernel,
                                               std::uint64_t y0, std::uint64_t y1) {
    lane_rows<vmath::F16>(in, out, settings, kernel, y0, y1);
}

}  // namespace tervix::engine::detail

#define TERVIX_AVX512_LANE_ROWS_END TERVIX_AVX512_LANES_END
