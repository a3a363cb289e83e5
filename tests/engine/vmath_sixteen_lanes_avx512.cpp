// vmath on sixteen lanes, built for AVX-512 (see vmath_sixteen_lanes.h and
// engine/lanes_avx512.h): the lane code is defined after the instruction set is chosen.
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#include "engine/lanes_avx512.h"

// Wraps sixteen-lane vmath calls behind plain pointers, so a caller never handles a vector itself.
// Inputs are copied into vectors, and results go back one vector after another: lane k of result j
// lands at out[16 * j + k].
TERVIX_AVX512_LANES_BEGIN

#include "vmath_sixteen_lanes.h"

namespace tervix::engine::test {

using vmath::F16;
using vmath::I16;

void sixteen_lanes(SixteenFn fn, const float* x, const float* y, float* out) {
    F16 a, b;
    std::memcpy(&a, x, sizeof a);
    std::memcpy(&b, y, sizeof b);
    const F16 r = apply_sixteen_fn(fn, a, b);
    std::memcpy(out, &r, sizeof r);
}

void sixteen_reads(const float* table, const std::int32_t* index, float* out) {
    I16 i, quad, small;
    std::memcpy(&i, index, sizeof i);
    // A sixteen-entry table holds four groups of four, so index 14 becomes group 2, floats 8 to
    // 11.
    quad = i & 3;
    small = i & 7;
    F16 v[9];
    v[0] = vmath::gather<F16>(table, i);
    // Also reads the entry after each index, so index 15 needs a table of at least 17 floats.
    vmath::gather_pair<F16>(table, i, v[1], v[2]);
    vmath::gather_quads<F16>(table, quad, v[3], v[4], v[5], v[6]);
    v[7] = vmath::lookup8<F16>(table, small);
    v[8] = vmath::lookup16<F16>(table, i);
    std::memcpy(out, v, sizeof v);
}

void sixteen_pairs(const float* table, const std::int32_t* index, float* out) {
    I16 i;
    std::memcpy(&i, index, sizeof i);
    F16 v[2];
    vmath::gather_pair<F16, vmath::PairRead::LoadsWhereCheaper>(table, i, v[0], v[1]);
    std::memcpy(out, v, sizeof v);
}

void sixteen_quads(const float* table, const std::int32_t* index, float* out) {
    I16 i;
    std::memcpy(&i, index, sizeof i);
    F16 v[4];
    // Indices stay unmasked here: entry 69999 reads floats 279996 to 279999.
    vmath::gather_quads<F16>(table, i, v[0], v[1], v[2], v[3]);
    std::memcpy(out, v, sizeof v);
}

bool sixteen_any(const std::int32_t* set) {
    I16 m;
    std::memcpy(&m, set, sizeof m);
    // The comparison widens any nonzero entry, such as 1, to an all-ones lane.
    return vmath::any(m != 0);
}

// Works in place on 64 floats; v[1] and v[16] trade places.
void sixteen_transpose(float* v) {
    F16 a, b, c, d;
    std::memcpy(&a, v, sizeof a);
    std::memcpy(&b, v + 16, sizeof b);
    std::memcpy(&c, v + 32, sizeof c);
    std::memcpy(&d, v + 48, sizeof d);
    vmath::transpose_quads(a, b, c, d);
    std::memcpy(v, &a, sizeof a);
    std::memcpy(v + 16, &b, sizeof b);
    std::memcpy(v + 32, &c, sizeof c);
    std::memcpy(v + 48, &d, sizeof d);
}

}  // namespace tervix::engine::test

TERVIX_AVX512_LANES_END
