// The per-pixel driver of simple colour operations (map_pixels, for_each_pixel) and the small,
// pure per-pixel kernels of the gradient map, colour-checker correction, view transform,
// chromatic adaptation, colour grade and gamut map, each with its settings record.
//
// A kernel takes its settings and one input pixel and returns one output pixel; none fails, and
// every kernel here copies alpha. The drivers run rows in parallel on the engine's pool with the
// kernel inlined into the row loop.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <expected>
#include <span>
#include <type_traits>

#include "engine/buffers.h"
#include "engine/errors.h"
#include "engine/ops/color_math.h"
#include "engine/parallel.h"
#include "engine/params/curves.h"
#include "engine/vmath.h"
#include "graph/param.h"

namespace tervix::engine {

struct BezierKnot;  // engine/tone_curve.h

// ---- drivers ----

// Calls kernel(settings, pixel) -> pixel for every pixel of `in`, writing pixel i of `out`
// (same size as `in`; may be `in` itself for an in-place pass).
template <class Settings, class Kernel>
void map_pixels_into(const RgbaImage& in, RgbaImage& out, const Settings& settings,
                     Kernel&& kernel) {
    const std::uint64_t width = in.width;
    parallel_rows(in.height, [&](std::uint64_t y0, std::uint64_t y1) {
        for (std::uint64_t y = y0; y < y1; ++y) {
            const float* src = in.row(y);
            float* dst = out.row(y);
            for (std::uint64_t x = 0; x < width; ++x) {
                const RgbaPixel p{src[4 * x], src[4 * x + 1], src[4 * x + 2], src[4 * x + 3]};
                const RgbaPixel q = kernel(settings, p);
                dst[4 * x] = q[0];
                dst[4 * x + 1] = q[1];
                dst[4 * x + 2] = q[2];
                dst[4 * x + 3] = q[3];
            }
        }
    });
}

// A new image of the input's size with every pixel mapped by the kernel. Throws the MemoryError
// of RgbaImage::create on a refusal. Every pixel is written, so the output is not zeroed first.
template <class Settings, class Kernel>
RgbaImage map_pixels(const RgbaImage& in, const Settings& settings, Kernel&& kernel) {
    RgbaImage out = RgbaImage::create_uninit(in.width, in.height);
    map_pixels_into(in, out, settings, kernel);
    return out;
}

// A new image of the size of `a` with pixel i kernel(settings, a's pixel i, b's pixel i).
// Precondition: b holds at least as many pixels as a. Throws like map_pixels.
template <class Settings, class Kernel>
RgbaImage map_pixel_pairs(const RgbaImage& a, const RgbaImage& b, const Settings& settings,
                          Kernel&& kernel) {
    RgbaImage out = RgbaImage::create_uninit(a.width, a.height);
    const float* pa = a.data.data();
    const float* pb = b.data.data();
    float* o = out.data.data();
    parallel_rows(a.pixel_count(), 1 << 12, [&](std::uint64_t i0, std::uint64_t i1) {
        for (std::uint64_t i = 4 * i0; i < 4 * i1; i += 4) {
            const RgbaPixel q = kernel(settings, RgbaPixel{pa[i], pa[i + 1], pa[i + 2], pa[i + 3]},
                                       RgbaPixel{pb[i], pb[i + 1], pb[i + 2], pb[i + 3]});
            std::copy_n(q.data(), 4, o + i);
        }
    });
    return out;
}

// Lane kernels: kernel(settings, r, g, b, a) takes the four channels by reference as lanes of a
// lane type (written once as a template: float for one pixel, vmath::F4, vmath::F8 or vmath::F16
// for four, eight or sixteen) and changes them in place. map_pixel_lanes runs it on sixteen
// pixels at a time compiled for AVX-512 where the kernel has such a loop and the processor the set
// (vmath::widest_lane_set()), else on eight compiled for AVX2 or four for the portable set
// (vmath::best_lane_set(), chosen once per process); a row's last pixels are padded to a full
// group, so every pixel goes through the same operations and the results are the same bits for
// any set, thread count or position in a row.
// A kernel's call operator is a template marked TERVIX_LANE_INLINE (as is everything it calls):
// lane vectors must never be passed to a call compiled for another instruction set.
namespace detail {

// The channels of a group of RGBA pixels as four lanes, and back: a 4 x 4 transpose (in each
// half of an eight-lane vector), its own inverse.
template <class F>
TERVIX_LANE_INLINE void transpose_pixels(F& v0, F& v1, F& v2, F& v3) {
    vmath::transpose_quads(v0, v1, v2, v3);
}

// One group of interleaved RGBA pixels from src as four channel vectors (see transpose_pixels for
// the lane order). Each vector is loaded whole into a register of its own: copied as one block,
// or straight into the caller's vectors where they live in memory (arrays of groups), the group
// was moved in halves and read back whole, which stalls the processor's store forwarding.
template <class F>
TERVIX_LANE_INLINE void load_pixel_group(const float* src, F& v0, F& v1, F& v2, F& v3) {
    constexpr int kN = vmath::LaneTraits<F>::kLanes;
    F w0, w1, w2, w3;
    std::memcpy(&w0, src, sizeof(F));
    std::memcpy(&w1, src + kN, sizeof(F));
    std::memcpy(&w2, src + 2 * kN, sizeof(F));
    std::memcpy(&w3, src + 3 * kN, sizeof(F));
    transpose_pixels(w0, w1, w2, w3);
    v0 = w0;
    v1 = w1;
    v2 = w2;
    v3 = w3;
}

// Values of a plane (one float per pixel) in the lane order of load_pixel_group, and back. With
// sixteen lanes, lane 4 b + j holds pixel 4 j + b (a 4 x 4 transpose, its own inverse).
template <class F>
TERVIX_LANE_INLINE F load_plane_lanes(const float* p) {
    F v;
    std::memcpy(&v, p, sizeof(F));
    if constexpr (vmath::LaneTraits<F>::kLanes == 8)
        return __builtin_shufflevector(v, v, 0, 2, 4, 6, 1, 3, 5, 7);
    else if constexpr (vmath::LaneTraits<F>::kLanes == 16)
        return __builtin_shufflevector(v, v, 0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    else
        return v;
}
template <class F>
TERVIX_LANE_INLINE void store_plane_lanes(float* p, F v) {
    if constexpr (vmath::LaneTraits<F>::kLanes == 8)
        v = __builtin_shufflevector(v, v, 0, 4, 1, 5, 2, 6, 3, 7);
    else if constexpr (vmath::LaneTraits<F>::kLanes == 16)
        v = __builtin_shufflevector(v, v, 0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
    std::memcpy(p, &v, sizeof(F));
}

// A range of rows written at once into another image than the one read, from this many bytes on,
// is stored past the caches (non-temporal stores): no later step finds so many rows still in the
// core's cache, and a cached store first reads every line it writes in from memory, which doubles
// the memory traffic of the writing. Smaller ranges (the blocks of a fused chain of steps, the
// rows of a small picture) stay in the cache for the step that reads them next.
inline constexpr std::uint64_t kStreamedRangeBytes = std::uint64_t{1} << 20;

// One vector of eight or sixteen lanes at p (aligned to the vector's width) past the caches.
template <class F>
TERVIX_LANE_INLINE void stream_vector(float* p, F v) {
    asm("vmovntps %1, %0" : "=m"(*reinterpret_cast<F*>(p)) : "v"(v));
}

// A group's channel vectors back to pixels at dst (see lane_group for `streamed`).
template <class F>
TERVIX_LANE_INLINE void store_pixel_group(float* dst, F v0, F v1, F v2, F v3, bool streamed) {
    constexpr int kN = vmath::LaneTraits<F>::kLanes;
    transpose_pixels(v0, v1, v2, v3);
    if constexpr (kN == 8 || kN == 16) {
        if (streamed) {
            stream_vector(dst, v0);
            stream_vector(dst + kN, v1);
            stream_vector(dst + 2 * kN, v2);
            stream_vector(dst + 3 * kN, v3);
            return;
        }
    }
    std::memcpy(dst, &v0, sizeof(F));
    std::memcpy(dst + kN, &v1, sizeof(F));
    std::memcpy(dst + 2 * kN, &v2, sizeof(F));
    std::memcpy(dst + 3 * kN, &v3, sizeof(F));
}

// One group of pixels from src through the kernel into dst (which may be src), loaded and stored
// a whole vector at a time; `streamed` stores them past the caches (eight and sixteen lanes, dst
// aligned to the vector's width; the same values either way).
template <class F, class Settings, class Kernel>
TERVIX_LANE_INLINE void lane_group(const float* src, float* dst, const Settings& settings,
                                   const Kernel& kernel, bool streamed = false) {
    F v0, v1, v2, v3;
    load_pixel_group(src, v0, v1, v2, v3);
    kernel(settings, v0, v1, v2, v3);
    store_pixel_group(dst, v0, v1, v2, v3, streamed);
}

// A kernel that also runs on several groups at once, leaving alpha as it is (groups(settings,
// r, g, b) over arrays of groups), with each group's bits as alone.
template <class F, class Settings, class Kernel>
concept GroupsLaneKernel = requires(const Kernel& k, const Settings& s, F (&c)[2]) {
    k.groups(s, c, c, c);
};

// One group through a kernel's groups (an array of one group), for the kernel's operator().
template <class F, class Settings, class Kernel>
TERVIX_LANE_INLINE void one_group(const Kernel& kernel, const Settings& settings, F& r, F& g,
                                  F& b) {
    F rs[1] = {r}, gs[1] = {g}, bs[1] = {b};
    kernel.groups(settings, rs, gs, bs);
    r = rs[0];
    g = gs[0];
    b = bs[0];
}

// Asks for the group of pixels `ahead` bytes after p (to read, or with kWrite to write): with
// every thread streaming its rows the processor's own prefetching falls behind, and a kernel
// whose steps are short then waits on its input. A prefetch never faults, also past the
// picture's end; the address is formed as an integer for that reason.
inline constexpr std::uintptr_t kPixelsAheadBytes = 4096;
template <class F, bool kWrite = false>
TERVIX_LANE_INLINE void prefetch_pixels_ahead(const float* p,
                                              std::uintptr_t ahead = kPixelsAheadBytes) {
    constexpr std::uintptr_t kBytes = 4 * vmath::LaneTraits<F>::kLanes * sizeof(float);
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(p) + ahead;
    for (std::uintptr_t b = 0; b < kBytes; b += 64)
        __builtin_prefetch(reinterpret_cast<const void*>(at + b), kWrite ? 1 : 0);
}

// kInterleavedGroups groups of pixels as lane_group, their chains interleaved: a kernel whose
// group is one long dependent chain leaves the processor idle between its steps, which the other
// group fills (two gain most for exposure on sixteen lanes; more run out of registers).
// A kernel may name its own count as kGroups (AgX's chain is longer than exposure's and its
// registers go further: three).
inline constexpr int kInterleavedGroups = 2;
template <class Kernel>
inline constexpr int kGroupsOf = [] {
    if constexpr (requires { Kernel::kGroups; })
        return int{Kernel::kGroups};
    else
        return kInterleavedGroups;
}();
// Eight lanes have half the registers: a kernel interleaves groups there only where it names
// their count as kEightLaneGroups (most lose by it, their chains spilling to the stack).
template <class Kernel>
inline constexpr int kEightLaneGroupsOf = [] {
    if constexpr (requires { Kernel::kEightLaneGroups; })
        return int{Kernel::kEightLaneGroups};
    else
        return 1;
}();
template <class F, class Kernel>
inline constexpr int kInterleavedGroupsOf =
    vmath::LaneTraits<F>::kLanes == 16 ? kGroupsOf<Kernel>
    : vmath::LaneTraits<F>::kLanes == 8 ? kEightLaneGroupsOf<Kernel>
                                        : 1;
template <class F, class Settings, class Kernel>
TERVIX_LANE_INLINE void lane_groups_interleaved(const float* src, float* dst,
                                                const Settings& settings, const Kernel& kernel,
                                                bool streamed) {
    constexpr int kN = vmath::LaneTraits<F>::kLanes;
    constexpr int kM = kInterleavedGroupsOf<F, Kernel>;
    F r[kM], g[kM], b[kM], a[kM];
    for (int m = 0; m < kM; ++m) {
        // Sixteen lanes ask for their input ahead: rows stored through the cache left AgX's loop
        // waiting on it without (half as slow again). Eight lanes gained nothing by it.
        if constexpr (kN == 16) prefetch_pixels_ahead<F>(src + 4 * kN * m);
        load_pixel_group(src + 4 * kN * m, r[m], g[m], b[m], a[m]);
    }
    kernel.groups(settings, r, g, b);
    for (int m = 0; m < kM; ++m)
        store_pixel_group(dst + 4 * kN * m, r[m], g[m], b[m], a[m], streamed);
}

// A kernel that also runs a run of up to kStagedGroups groups held in memory, stage by stage
// (staged(settings, r, g, b, n) over arrays of groups, alpha left as it is), each group's bits as
// alone. Eight-lane rows go through it in such runs.
template <class F, class Settings, class Kernel>
concept StagedLaneKernel = vmath::LaneTraits<F>::kLanes == 8 &&
                           requires(const Kernel& k, const Settings& s, F* c, int n) {
    Kernel::kStagedGroups;
    k.staged(s, c, c, c, n);
};

// A kernel whose arithmetic outweighs its rows' memory traffic (about twice a copy's time on four
// cores) may name kCachedStores: its rows are then stored through the cache at any size. Past the
// caches such a kernel ran 5-8% slower on four cores, where its loop waits on its arithmetic, and
// no faster on many, where the other loops wait on memory. A kernel for which that holds from
// some lane width up names kCachedStoresFromLanes instead.
template <class Kernel, int kLanes>
inline constexpr bool kCachedStoresOf = [] {
    if constexpr (requires { Kernel::kCachedStores; })
        return bool{Kernel::kCachedStores};
    else if constexpr (requires { Kernel::kCachedStoresFromLanes; })
        return kLanes >= Kernel::kCachedStoresFromLanes;
    else
        return false;
}();

// Whether lane_rows_of stores rows [y0, y1) of `out` past the caches (see kStreamedRangeBytes).
template <class F, class Kernel>
TERVIX_LANE_INLINE bool streams_rows(const RgbaImage& in, const RgbaImage& out, std::uint64_t y0,
                                     std::uint64_t y1) {
    constexpr int kN = vmath::LaneTraits<F>::kLanes;
    if constexpr ((kN == 8 || kN == 16) && !kCachedStoresOf<Kernel, kN>) {
        return &in != &out && y1 > y0 &&
               (reinterpret_cast<std::uintptr_t>(out.data.data()) & 15) == 0 &&
               (y1 - y0) * out.width * 4 * sizeof(float) >= kStreamedRangeBytes;
    } else {
        return false;
    }
}

// The first n pixels (fewer than a group) of src through the kernel into dst, by way of a group
// padded with zeros.
template <class F, class Settings, class Kernel>
TERVIX_LANE_INLINE void padded_group(const float* src, float* dst, std::uint64_t n,
                                     const Settings& settings, const Kernel& kernel) {
    float pad[4 * vmath::LaneTraits<F>::kLanes] = {};
    const std::size_t bytes = n * 4 * sizeof(float);
    std::memcpy(pad, src, bytes);
    lane_group<F>(pad, pad, settings, kernel);
    std::memcpy(dst, pad, bytes);
}

// Streamed rows start their whole groups where the output row meets the vector's width: the
// pixels before it (a row aligned to 16 bytes needs fewer than a group) go through a padded
// group, so that each vector is stored with one instruction rather than in 16-byte pieces.
template <class F, class Settings, class Kernel>
TERVIX_LANE_INLINE void lane_rows_of(const RgbaImage& in, RgbaImage& out, const Settings& local,
                                     const Kernel& kernel, std::uint64_t y0, std::uint64_t y1) {
    constexpr std::uint64_t kGroup = vmath::LaneTraits<F>::kLanes;
    const std::uint64_t width = in.width;
    const bool streamed = streams_rows<F, Kernel>(in, out, y0, y1);
    for (std::uint64_t y = y0; y < y1; ++y) {
        const float* src = in.row(y);
        float* dst = out.row(y);
        std::uint64_t x = 0;
        if (streamed) {
            const std::uint64_t misaligned = reinterpret_cast<std::uintptr_t>(dst) % sizeof(F);
            x = std::min<std::uint64_t>(width, misaligned ? (sizeof(F) - misaligned) / 16 : 0);
            if (x > 0) padded_group<F>(src, dst, x, local, kernel);
        }
        if constexpr (StagedLaneKernel<F, Settings, Kernel>) {
            constexpr int kS = Kernel::kStagedGroups;
            F r[kS], g[kS], b[kS], a[kS];
            while (x + kGroup <= width) {
                const int n = static_cast<int>(std::min<std::uint64_t>(kS, (width - x) / kGroup));
                for (int m = 0; m < n; ++m) {
                    const float* at = src + 4 * (x + m * kGroup);
                    prefetch_pixels_ahead<F>(at);
                    load_pixel_group(at, r[m], g[m], b[m], a[m]);
                }
                kernel.staged(local, r, g, b, n);
                for (int m = 0; m < n; ++m)
                    store_pixel_group(dst + 4 * (x + m * kGroup), r[m], g[m], b[m], a[m], streamed);
                x += static_cast<std::uint64_t>(n) * kGroup;
            }
        } else if constexpr (kInterleavedGroupsOf<F, Kernel> > 1 &&
                             GroupsLaneKernel<F, Settings, Kernel>) {
            constexpr std::uint64_t kBlock = kInterleavedGroupsOf<F, Kernel> * kGroup;
            for (; x + kBlock <= width; x += kBlock)
                lane_groups_interleaved<F>(src + 4 * x, dst + 4 * x, local, kernel, streamed);
        }
        for (; x + kGroup <= width; x += kGroup)
            lane_group<F>(src + 4 * x, dst + 4 * x, local, kernel, streamed);
        if (x < width) padded_group<F>(src + 4 * x, dst + 4 * x, width - x, local, kernel);
    }
    // Non-temporal stores are ordered by nothing else: fenced before the rows are handed on.
    if (streamed) asm volatile("sfence" ::: "memory");
}

template <class F, class Settings, class Kernel>
TERVIX_LANE_INLINE void lane_rows(const RgbaImage& in, RgbaImage& out, const Settings& settings,
                                  const Kernel& kernel, std::uint64_t y0, std::uint64_t y1) {
    if constexpr (vmath::LaneTraits<F>::kLanes == 16 && !std::is_trivially_copyable_v<Settings>) {
        // The record itself: a copy's constructor and destructor would be built for AVX-512 in
        // the loops' file, and the linker keeps one of each for the whole program.
        lane_rows_of<F>(in, out, settings, kernel, y0, y1);
    } else {
        // A local copy: the compiler may then keep settings in registers and hoist what depends
        // on them alone (the output rows cannot alias it).
        const Settings local = settings;
        lane_rows_of<F>(in, out, local, kernel, y0, y1);
    }
}

template <class Settings, class Kernel>
__attribute__((target("avx2"), flatten)) void lane_rows_avx2(const RgbaImage& in, RgbaImage& out,
                                                             const Settings& settings,
                                                             const Kernel& kernel, std::uint64_t y0,
                                                             std::uint64_t y1) {
    lane_rows<vmath::F8>(in, out, settings, kernel, y0, y1);
}

template <class Settings, class Kernel>
__attribute__((flatten)) void lane_rows_portable(const RgbaImage& in, RgbaImage& out,
                                                 const Settings& settings, const Kernel& kernel,
                                                 std::uint64_t y0, std::uint64_t y1) {
    lane_rows<vmath::F4>(in, out, settings, kernel, y0, y1);
}

// The sixteen-lane loops, defined in engine/ops/lane_rows_avx512.h for the kernels that declare
// them with TERVIX_EXTERN_AVX512_LANE_ROWS (HasAvx512Rows then holds): the whole kernel must be
// compiled for AVX-512 in a file of its own (see there), so no other loop can make one.
template <class Settings, class Kernel>
void lane_rows_avx512(const RgbaImage& in, RgbaImage& out, const Settings& settings,
                      const Kernel& kernel, std::uint64_t y0, std::uint64_t y1);
template <class Settings, class Kernel>
struct HasAvx512Rows {
    static constexpr bool value = false;
};

// The set a kernel's loops run on by default: AVX-512 where it has those loops and the
// processor runs them, else the best of the other two.
template <class Settings, class Kernel>
vmath::LaneSet default_lane_set() {
    if constexpr (HasAvx512Rows<Settings, Kernel>::value)
        return vmath::widest_lane_set();
    else
        return vmath::best_lane_set();
}

}  // namespace detail

// The row loops of a lane kernel for one lane set (avx2 or portable), instantiated explicitly:
// each loop is one large function (the kernel inlined whole) that takes seconds to compile, so an
// operation with many kernels declares its loops with TERVIX_EXTERN_LANE_ROWS and compiles them,
// a few per file, with TERVIX_LANE_ROWS. The kernel type comes last (it may hold commas).
#define TERVIX_LANE_ROWS(set, Settings, ...)                                              \
    template void detail::lane_rows_##set<Settings, __VA_ARGS__>(                         \
        const RgbaImage&, RgbaImage&, const Settings&, const __VA_ARGS__&, std::uint64_t, \
        std::uint64_t)
#define TERVIX_EXTERN_LANE_ROWS(set, Settings, ...) \
    extern TERVIX_LANE_ROWS(set, Settings, __VA_ARGS__)
// The sixteen-lane loop of a kernel, declared (at namespace tervix::engine, after the kernel) so
// that map_pixel_lanes_into runs it on the AVX-512 set; compiled in a file that includes
// engine/ops/lane_rows_avx512.h.
#define TERVIX_EXTERN_AVX512_LANE_ROWS(Settings, ...)     \
    template <>                                           \
    struct detail::HasAvx512Rows<Settings, __VA_ARGS__> { \
        static constexpr bool value = true;               \
    };                                                    \
    extern TERVIX_LANE_ROWS(avx512, Settings, __VA_ARGS__)

// The lane kernel's rows [y0, y1) on `set`: the AVX-512 set runs the kernel's sixteen-lane loop
// where it has one and AVX2 otherwise.
template <class Settings, class Kernel>
void lane_rows_on(vmath::LaneSet set, const RgbaImage& in, RgbaImage& out, const Settings& settings,
                  const Kernel& kernel, std::uint64_t y0, std::uint64_t y1) {
    if constexpr (detail::HasAvx512Rows<Settings, Kernel>::value) {
        if (set == vmath::LaneSet::Avx512) {
            detail::lane_rows_avx512(in, out, settings, kernel, y0, y1);
            return;
        }
    }
    if (set == vmath::LaneSet::Portable)
        detail::lane_rows_portable(in, out, settings, kernel, y0, y1);
    else
        detail::lane_rows_avx2(in, out, settings, kernel, y0, y1);
}

// The lane kernel on every pixel of `in`, writing `out` (same size; may be `in` itself), rows in
// parallel, compiled for `set` (which must be available; tests hold the sets together).
template <class Settings, class Kernel>
void map_pixel_lanes_into(const RgbaImage& in, RgbaImage& out, const Settings& settings,
                          const Kernel& kernel,
                          vmath::LaneSet set = detail::default_lane_set<Settings, Kernel>()) {
    parallel_rows(in.height, [&](std::uint64_t y0, std::uint64_t y1) {
        lane_rows_on(set, in, out, settings, kernel, y0, y1);
    });
}

// A new image of the input's size mapped by the lane kernel. Throws the MemoryError of
// RgbaImage::create on a refusal.
template <class Settings, class Kernel>
RgbaImage map_pixel_lanes(const RgbaImage& in, const Settings& settings, const Kernel& kernel,
                          vmath::LaneSet set = detail::default_lane_set<Settings, Kernel>()) {
    RgbaImage out = RgbaImage::create_uninit(in.width, in.height);
    map_pixel_lanes_into(in, out, settings, kernel, set);
    return out;
}

// A lane kernel that maps each colour channel by Step{}(settings, value) and keeps alpha.
template <class Step>
struct ChannelLanes {
    template <class Settings, class F>
    TERVIX_LANE_INLINE void operator()(const Settings& s, F& r, F& g, F& b, F&) const {
        r = Step{}(s, r);
        g = Step{}(s, g);
        b = Step{}(s, b);
    }
};

// One pixel through a lane kernel, as map_pixel_lanes computes it.
template <class Settings, class Kernel>
RgbaPixel lane_kernel_pixel(const Settings& settings, const Kernel& kernel, RgbaPixel px) {
    kernel(settings, px[0], px[1], px[2], px[3]);
    return px;
}

// ---- settings readers shared by the operations ----

// A Number parameter narrowed to 32 bits; absent, of another kind or NaN: the default.
float finite_number_param(const graph::ParamMap& params, std::string_view name, double fallback);
// A Text parameter exactly as stored (no trimming or case folding); otherwise the fallback.
std::string_view exact_text_param(const graph::ParamMap& params, std::string_view name,
                                  std::string_view fallback);

// ---- gradient map ----

struct GradientMapSettings {
    color::Rgb lo{0.0f, 0.0f, 0.0f};
    color::Rgb mid{0.5f, 0.5f, 0.5f};
    color::Rgb hi{1.0f, 1.0f, 1.0f};
    float midpoint = 0.5f;  // p, in [0.01, 0.99]
    float amount = 1.0f;    // a, in [0, 1]
};
// The luma Y clamped to [0, 1] (NaN gives 0) on the ramp lo..mid up to the midpoint, mid..hi above
// it, mixed into the colour by the amount; alpha kept.
struct GradientMapLanes {
    template <class F>
    TERVIX_LANE_INLINE void operator()(const GradientMapSettings& s, F& r, F& g, F& b, F&) const {
        const F l = vmath::clamp01(color::luma(r, g, b));
        const auto low = s.midpoint >= l;
        const F f_low = l / std::fmax(s.midpoint, 0.000001f);
        const F f_high = (l - s.midpoint) / std::fmax(1.0f - s.midpoint, 0.000001f);
        const auto ramp = [&](float lo, float mid, float hi) TERVIX_LANE_LAMBDA {
            return low ? lo + f_low * (mid - lo) : mid + f_high * (hi - mid);
        };
        const F cr = ramp(s.lo.r, s.mid.r, s.hi.r);
        const F cg = ramp(s.lo.g, s.mid.g, s.hi.g);
        const F cb = ramp(s.lo.b, s.mid.b, s.hi.b);
        r = r + s.amount * (cr - r);
        g = g + s.amount * (cg - g);
        b = b + s.amount * (cb - b);
    }
};
inline RgbaPixel gradient_map_pixel(const GradientMapSettings& s, RgbaPixel px) {
    GradientMapLanes{}(s, px[0], px[1], px[2], px[3]);
    return px;
}
// p and a from "midpoint" (default 50, held to 1..99) and "amount" (default 100); the colours
// stay at their defaults (the caller reads "color_lo", "color_mid", "color_hi").
GradientMapSettings gradient_map_settings(const graph::ParamMap& params);

// ---- colour-checker correction ----

struct ColorCheckerSettings {
    float gain = 1.0f;                                                    // e = 2^exposure
    float m[9] = {1.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 1.0f};  // row major
    float amount = 1.0f;                                                  // a
    bool identity = true;  // a = 0, or identity matrix with exposure 0: the input is kept
};
// The correction of one pixel: out = in + a (e (M in) - in) per colour channel; alpha kept.
struct ColorCheckerLanes {
    template <class F>
    TERVIX_LANE_INLINE void operator()(const ColorCheckerSettings& s, F& r, F& g, F& b, F&) const {
        const F r2 = s.gain * (s.m[0] * r + s.m[1] * g + s.m[2] * b);
        const F g2 = s.gain * (s.m[3] * r + s.m[4] * g + s.m[5] * b);
        const F b2 = s.gain * (s.m[6] * r + s.m[7] * g + s.m[8] * b);
        r = r + s.amount * (r2 - r);
        g = g + s.amount * (g2 - g);
        b = b + s.amount * (b2 - b);
    }
};
inline constexpr ColorCheckerLanes color_checker_lanes{};
inline RgbaPixel color_checker_pixel(const ColorCheckerSettings& s, RgbaPixel px) {
    return lane_kernel_pixel(s, color_checker_lanes, px);
}
// m00..m22 (identity by default), "exposure" (0), "amount" (100, clamped to 0..100 %).
ColorCheckerSettings color_checker_settings(const graph::ParamMap& params);

// ---- view transform ----

enum class ViewMode : std::uint8_t { Sigmoid, Filmic, Aces, Agx };

struct ViewTransformSettings {
    ViewMode mode = ViewMode::Sigmoid;
    float gain = 1.0f;   // g
    float white = 1.0f;  // u: filmic(W) - 0.06666666, at least 0.000001
    float power = 1.7f;  // p
    float knee = 0.0f;   // k = 0.18^p
    // x^p and the AgX finish's x^2.2 with their tables (vmath's powers without them).
    color::UniformPower power_table{1.7f, nullptr};
    color::UniformPower agx_power{2.2f, nullptr};
    // The sigmoid's whole mapping of x by segments over kSigmoidOctaves from 2^kSigmoidLow, and
    // AgX's log encoding with its contrast polynomial (agx_contrast_segments()); the formulas
    // without them.
    std::shared_ptr<const color::OctaveSegments> sigmoid;
    const color::OctaveSegments* agx_contrast = nullptr;
};
inline constexpr int kSigmoidLow = -16, kSigmoidOctaves = 24;
template <class F>
TERVIX_LANE_INLINE F filmic_curve(F x) {
    return (x * (0.15f * x + 0.05f) + 0.004f) / (x * (0.15f * x + 0.5f) + 0.06f);
}
// decode(x^p / (x^p + k)) for x of 0 or above (or NaN); a power beyond the floats is white.
template <class F>
TERVIX_LANE_INLINE F sigmoid_formula(const ViewTransformSettings& s, F x) {
    const F q = color::power(s.power_table, x);
    const F v =
        q == std::numeric_limits<float>::infinity() ? vmath::splat<F>(1.0f) : q / (q + s.knee);
    return color::decode(v);
}
// One colour channel; sigmoid, filmic and aces modes.
struct ViewTransformStep {
    template <class F>
    TERVIX_LANE_INLINE F operator()(const ViewTransformSettings& s, F c) const {
        const F x = vmath::max0(s.gain * c);
        switch (s.mode) {
            case ViewMode::Aces: {
                const F y = (2.51f * x + 0.03f) * x / ((2.43f * x + 0.59f) * x + 0.14f);
                return y < 1.0f ? y : vmath::splat<F>(1.0f);  // NaN gives 1, as fmin does
            }
            case ViewMode::Filmic:
                return vmath::clamp01((filmic_curve(x) - 0.06666666f) / s.white);
            default: {
                if (s.sigmoid) {
                    const color::OctaveSegments& t = *s.sigmoid;
                    const F v = color::octave_segments_value(t, x);
                    // 0, NaN and values outside the segments by the formula.
                    const auto outside = ((x >= t.bottom) & (x < t.top)) == 0;
                    if (!vmath::any(outside)) return v;
                    return outside ? sigmoid_formula(s, x) : v;
                }
                return sigmoid_formula(s, x);
            }
        }
    }
};
// The lane kernel of the sigmoid, filmic and aces modes (see map_pixel_lanes).
using ViewTransformLanes = ChannelLanes<ViewTransformStep>;
inline constexpr ViewTransformLanes view_transform_lanes{};

namespace detail {
// max(x, lo) and min(x, hi) of lanes (float lanes, or doubles: plain, or the halves of a lane
// vector); a NaN lane gives the bound. Sixteen lanes, and eight doubles (their halves), take one
// instruction each, where the compiler would build a comparison and a blend: it gives its second
// operand where the first is NaN or the two are equal, the values of the comparison.
template <class F>
inline constexpr bool kDoubleLanes = std::is_same_v<F, double> || std::is_same_v<F, vmath::D2> ||
                                     std::is_same_v<F, vmath::D4> || std::is_same_v<F, vmath::D8>;
template <class F>
using BoundOf = std::conditional_t<kDoubleLanes<F>, double, float>;
template <bool kUpper, class F>
TERVIX_LANE_INLINE F bounded(F x, std::type_identity_t<BoundOf<F>> b) {
    if constexpr (std::is_same_v<F, vmath::D8>) {
        F out;
        if constexpr (kUpper)
            asm("vminpd %2, %1, %0" : "=v"(out) : "v"(x), "v"(vmath::splat<F>(b)));
        else
            asm("vmaxpd %2, %1, %0" : "=v"(out) : "v"(x), "v"(vmath::splat<F>(b)));
        return out;
    } else if constexpr (std::is_same_v<F, vmath::F16>) {
        F out;
        if constexpr (kUpper)
            asm("vminps %2, %1, %0" : "=v"(out) : "v"(x), "v"(vmath::splat<F>(b)));
        else
            asm("vmaxps %2, %1, %0" : "=v"(out) : "v"(x), "v"(vmath::splat<F>(b)));
        return out;
    } else if constexpr (kUpper) {
        return x < b ? x : vmath::splat<F>(b);
    } else {
        return x > b ? x : vmath::splat<F>(b);
    }
}
template <class F>
TERVIX_LANE_INLINE F at_least(F x, std::type_identity_t<BoundOf<F>> lo) {
    return bounded<false>(x, lo);
}
template <class F>
TERVIX_LANE_INLINE F at_most(F x, std::type_identity_t<BoundOf<F>> hi) {
    return bounded<true>(x, hi);
}
// clamp(x, 0, 1) with NaN giving 0, as vmath::clamp01.
template <class F>
TERVIX_LANE_INLINE F clamp01(F x) {
    return at_most(at_least(x, 0.0f), 1.0f);
}
// AgX's log encoding covers log2 values from -12.47393 to 4.026069: inputs from these powers of 2.
inline constexpr float kAgxLowest = 0x1.70a3eap-13f;  // 2^-12.47393
inline constexpr float kAgxHighest = 0x1.04aafap+4f;  // 2^4.026069
// The contrast polynomial of the log encoding v = (l + 12.47393) / 16.5, not clamped.
template <class F>
TERVIX_LANE_INLINE F agx_polynomial(F v) {
    return (((((15.5f * v - 40.14f) * v + 31.96f) * v - 6.868f) * v + 0.4298f) * v + 0.1191f) * v -
           0.00232f;
}
// One channel of the AgX log encoding and contrast polynomial: by its segments (over
// [2^-13, 2^5), which hold the encoding's range) when given, else by the formula.
template <class F>
TERVIX_LANE_INLINE F agx_contrast(const color::OctaveSegments* segments, F a) {
    if (segments) {
        const F inside = at_most(at_least(a, kAgxLowest), kAgxHighest);
        return clamp01(color::octave_segments_value_within(*segments, inside));
    }
    const F l = at_most(at_least(color::log2(a), -12.47393f), 4.026069f);
    return vmath::clamp01(agx_polynomial((l + 12.47393f) / 16.5f));
}
// The inset matrix of a colour (each channel at least 1e-10) into q[0..3), and the outset
// matrix of q[0..3).
template <class F>
TERVIX_LANE_INLINE void agx_inset(F r, F g, F b, F* q) {
    const F lr = at_least(r, 1e-10f), lg = at_least(g, 1e-10f), lb = at_least(b, 1e-10f);
    q[0] = 0.84247905f * lr + 0.0784336f * lg + 0.079223745f * lb;
    q[1] = 0.042328242f * lr + 0.87846863f * lg + 0.07916613f * lb;
    q[2] = 0.042375654f * lr + 0.0784336f * lg + 0.879143f * lb;
}
template <class F>
TERVIX_LANE_INLINE void agx_outset(const F* q, F& r, F& g, F& b) {
    const F q1 = q[0], q2 = q[1], q3 = q[2];
    r = 1.196879f * q1 - 0.09802088f * q2 - 0.09902974f * q3;
    g = -0.052896854f * q1 + 1.1519032f * q2 - 0.098961174f * q3;
    b = -0.052971635f * q1 - 0.09804345f * q2 + 1.1510737f * q3;
}
// min(v^2.2, 1) of v at or below 0 (or NaN) is 0. With the power's segments, whose range starts
// at 2^-13, the range check is left out: below it v^2.2 is under 3e-9 and taken as 0.
template <class F>
TERVIX_LANE_INLINE F agx_finish_by(const color::PowerSegments& s, F v) {
    const F x = color::segments_value(s, v);
    return v >= 1.0f ? vmath::splat<F>(1.0f) : (v >= s.bottom ? x : vmath::splat<F>(0.0f));
}
template <class F>
TERVIX_LANE_INLINE F agx_finish(const color::UniformPower& p, F v) {
    if constexpr (color::detail::kTableLanes<F>) {
        if (p.segments) return agx_finish_by(*p.segments, v);
    }
    return at_most(color::power(p, vmath::max0(v)), 1.0f);
}
}  // namespace detail

// The AgX finish's power with its table, and the segments of its log encoding with the contrast
// polynomial, built by the first caller.
const color::UniformPower& agx_finish_power();
const color::OctaveSegments& agx_contrast_segments();

// The AgX display transform of one colour, each output in [0, 1]: the published inset matrix, a
// log2 encoding over -12.47393..4.026069 stops, the default contrast polynomial, the outset matrix
// and a 2.2 power back to linear light (`finish` is agx_finish_power(), or x^2.2 without a table;
// `contrast` agx_contrast_segments(), or null for the formula). agx_curve_groups runs M groups of
// lanes at once, each through the same operations as alone (the same bits): a group is one long
// chain (matrix, table reads, matrix, table reads), and the chains of independent groups side by
// side let the processor overlap them.
template <class F, std::size_t M>
TERVIX_LANE_INLINE void agx_curve_groups(F (&r)[M], F (&g)[M], F (&b)[M],
                                         const color::UniformPower& finish,
                                         const color::OctaveSegments* contrast) {
    F q[3 * M];
    for (std::size_t m = 0; m < M; ++m) detail::agx_inset(r[m], g[m], b[m], q + 3 * m);
    if constexpr (!std::is_arithmetic_v<F> && vmath::LaneTraits<F>::kLanes == 16) {
        // Unrolled too: the segments' address, bounds and read masks are then set up once for
        // all the values instead of once a value, and one value's reads overlap the arithmetic
        // of the one before (rolled, the loop also tested for the segments every time).
#pragma GCC unroll 12
        for (F& x : q) x = detail::agx_contrast(contrast, x);
    } else {
        for (F& x : q) x = detail::agx_contrast(contrast, x);
    }
    F v[3 * M];
    for (std::size_t m = 0; m < M; ++m)
        detail::agx_outset(q + 3 * m, v[3 * m], v[3 * m + 1], v[3 * m + 2]);
    if constexpr (!std::is_arithmetic_v<F> && vmath::LaneTraits<F>::kLanes == 16) {
        // Unrolled, the finish's tables are read once for all groups rather than once a value
        // (the compiler keeps them in the loop otherwise); sixteen lanes have the registers.
#pragma GCC unroll 12
        for (F& x : v) x = detail::agx_finish(finish, x);
    } else {
        for (F& x : v) x = detail::agx_finish(finish, x);
    }
    for (std::size_t m = 0; m < M; ++m) {
        r[m] = v[3 * m];
        g[m] = v[3 * m + 1];
        b[m] = v[3 * m + 2];
    }
}
// agx_curve_groups over a run of n groups held in memory (at most kMax), each stage a short step
// a value: the processor overlaps the steps of several values.
template <int kMax, class F>
TERVIX_LANE_INLINE void agx_curve_staged(F* r, F* g, F* b, int n, const color::UniformPower& finish,
                                         const color::OctaveSegments* contrast) {
    F q[3 * kMax];
    for (int m = 0; m < n; ++m) detail::agx_inset(r[m], g[m], b[m], q + 3 * m);
    // The tables' tests once for the run, not once a value.
    if (contrast) {
        for (int k = 0; k < 3 * n; ++k) q[k] = detail::agx_contrast(contrast, q[k]);
    } else {
        for (int k = 0; k < 3 * n; ++k) q[k] = detail::agx_contrast<F>(nullptr, q[k]);
    }
    for (int m = 0; m < n; ++m) detail::agx_outset(q + 3 * m, r[m], g[m], b[m]);
    const auto finish_all = [&](const auto& one) TERVIX_LANE_LAMBDA {
        for (int m = 0; m < n; ++m) {
            r[m] = one(r[m]);
            g[m] = one(g[m]);
            b[m] = one(b[m]);
        }
    };
    if (const color::PowerSegments* ps = finish.segments.get(); ps && color::detail::kTableLanes<F>)
        finish_all([ps](F v) TERVIX_LANE_LAMBDA { return detail::agx_finish_by(*ps, v); });
    else
        finish_all([&finish](F v) TERVIX_LANE_LAMBDA { return detail::agx_finish(finish, v); });
}
template <class F>
TERVIX_LANE_INLINE void agx_curve(F& r, F& g, F& b, const color::UniformPower& finish,
                                  const color::OctaveSegments* contrast) {
    F rs[1] = {r}, gs[1] = {g}, bs[1] = {b};
    agx_curve_groups(rs, gs, bs, finish, contrast);
    r = rs[0];
    g = gs[0];
    b = bs[0];
}
template <class F>
TERVIX_LANE_INLINE void agx_curve(F& r, F& g, F& b) {
    agx_curve(r, g, b, agx_finish_power(), &agx_contrast_segments());
}
// The agx mode: the exposure gain, then agx_curve.
struct AgxLanes {
    template <class F>
    TERVIX_LANE_INLINE void operator()(const ViewTransformSettings& s, F& r, F& g, F& b, F&) const {
        detail::one_group(*this, s, r, g, b);
    }
    // Three groups at once (see agx_curve_groups and kGroupsOf): four ran 4% slower on four
    // cores, their values and the finish's tables crowding the registers.
    static constexpr int kGroups = 3;
    // Sixteen-lane rows are stored through the cache (kCachedStoresOf): past it they ran 15% slower
    // on four cores and 8-20% on eight or thirteen.
    static constexpr int kCachedStoresFromLanes = 16;
    // Eight-lane rows in runs of groups, stage by stage (see agx_curve_staged).
    static constexpr int kStagedGroups = 8;
    template <class F>
    TERVIX_LANE_INLINE void staged(const ViewTransformSettings& s, F* r, F* g, F* b, int n) const {
        for (int m = 0; m < n; ++m) {
            r[m] = s.gain * r[m];
            g[m] = s.gain * g[m];
            b[m] = s.gain * b[m];
        }
        agx_curve_staged<kStagedGroups>(r, g, b, n, s.agx_power, s.agx_contrast);
    }
    template <class F, std::size_t M>
    TERVIX_LANE_INLINE void groups(const ViewTransformSettings& s, F (&r)[M], F (&g)[M],
                                   F (&b)[M]) const {
        for (std::size_t m = 0; m < M; ++m) {
            r[m] = s.gain * r[m];
            g[m] = s.gain * g[m];
            b[m] = s.gain * b[m];
        }
        agx_curve_groups(r, g, b, s.agx_power, s.agx_contrast);
    }
};
inline constexpr AgxLanes agx_lanes{};
inline RgbaPixel view_transform_pixel(const ViewTransformSettings& s, RgbaPixel px) {
    if (s.mode == ViewMode::Agx) return lane_kernel_pixel(s, agx_lanes, px);
    return lane_kernel_pixel(s, view_transform_lanes, px);
}
// From "mode" (exact: "filmic", "aces", "agx"; anything else sigmoid), "exposure_ev" (clamped to
// -4..4), "contrast" (25..300, default 100) and "white_ev" (1..10, default 6).
std::expected<ViewTransformSettings, EngineError> view_transform_settings(
    const graph::ParamMap& params, std::string_view mode_text);

// ---- chromatic adaptation ----

struct ChromaticAdaptSettings {
    float gain_l = 1.0f;
    float gain_m = 1.0f;
    float gain_s = 1.0f;
};
// The von Kries scaling in CAT16 cone space between the sRGB (D65) XYZ matrices; nothing clamped.
struct ChromaticAdaptLanes {
    template <class F>
    TERVIX_LANE_INLINE void operator()(const ChromaticAdaptSettings& s, F& r, F& g, F& b,
                                       F&) const {
        const F x = 0.4124564f * r + 0.3575761f * g + 0.1804375f * b;
        const F y = 0.2126729f * r + 0.7151522f * g + 0.072175f * b;
        const F z = 0.0193339f * r + 0.119192f * g + 0.9503041f * b;
        const F l = (0.401288f * x + 0.650173f * y - 0.051461f * z) * s.gain_l;
        const F m = (-0.250268f * x + 1.204414f * y + 0.045854f * z) * s.gain_m;
        const F sc = (-0.002079f * x + 0.048952f * y + 0.953127f * z) * s.gain_s;
        const F x2 = 1.8620678f * l - 1.0112547f * m + 0.14918678f * sc;
        const F y2 = 0.38752654f * l + 0.62144744f * m - 0.00897398f * sc;
        const F z2 = -0.0158415f * l - 0.03412294f * m + 1.0499644f * sc;
        r = 3.2404542f * x2 - 1.5371385f * y2 - 0.4985314f * z2;
        g = -0.969266f * x2 + 1.8760108f * y2 + 0.041556f * z2;
        b = 0.0556434f * x2 - 0.2040259f * y2 + 1.0572252f * z2;
    }
};
inline constexpr ChromaticAdaptLanes chromatic_adapt_lanes{};
inline RgbaPixel chromatic_adapt_pixel(const ChromaticAdaptSettings& s, RgbaPixel px) {
    return lane_kernel_pixel(s, chromatic_adapt_lanes, px);
}

// The view transform's, AgX's and chromatic adaptation's row loops, compiled in
// stylize_loops_avx2.cpp, stylize_loops_portable.cpp and stylize_loops_paper_agx_portable.cpp
// (AgX's sixteen-lane loop in stylize_loops_avx512.cpp).
TERVIX_EXTERN_LANE_ROWS(avx2, ViewTransformSettings, ViewTransformLanes);
TERVIX_EXTERN_LANE_ROWS(avx2, ViewTransformSettings, AgxLanes);
TERVIX_EXTERN_LANE_ROWS(avx2, ChromaticAdaptSettings, ChromaticAdaptLanes);
TERVIX_EXTERN_LANE_ROWS(portable, ViewTransformSettings, ViewTransformLanes);
TERVIX_EXTERN_LANE_ROWS(portable, ViewTransformSettings, AgxLanes);
TERVIX_EXTERN_LANE_ROWS(portable, ChromaticAdaptSettings, ChromaticAdaptLanes);
// AgX also sixteen lanes at a time (stylize_loops_avx512.cpp).
TERVIX_EXTERN_AVX512_LANE_ROWS(ViewTransformSettings, AgxLanes);

// ---- colour grade ----

struct ColorGradeSettings {
    float chroma = 1.0f;      // s
    float vibrance = 0.0f;    // v
    float hue_shift = 0.0f;   // h, radians
    float exposure = 1.0f;    // x, a gain
    float uniformity = 0.0f;  // w
    float centre = 0.0f;      // c, radians
    bool curves = false;      // the hue, saturation and lightness curves apply
    std::span<const BezierKnot> hue_curve, sat_curve, lum_curve;  // over hue degrees, wrapped
    bool neutral = true;  // nothing to change: the operation keeps its input
};
// The kernel; curve_at(knots, x) evaluates a curve over hue degrees (used only when the curves
// flag is set, so a caller without curves may pass any callable).
template <class CurveAt>
inline RgbaPixel color_grade_pixel(const ColorGradeSettings& s, RgbaPixel px, CurveAt&& curve_at) {
    constexpr float kDeg = 57.29578f;
    const color::Lab lab = color::oklab_from_linear(px[0], px[1], px[2]);
    const float c = std::hypot(lab.a, lab.b);
    const float theta = std::atan2(lab.b, lab.a);
    float c2 = c * s.chroma;
    if (s.vibrance != 0.0f)
        c2 = std::fmax(c2 * (1.0f + s.vibrance * (1.0f - std::fmin(c / 0.3f, 1.0f))), 0.0f);
    float t2 = theta + s.hue_shift;
    float gain = s.exposure;
    if (s.curves) {
        float h = std::fmod(theta * kDeg, 360.0f);
        if (h < 0.0f) h += 360.0f;
        const float hv = color::clampf(curve_at(s.hue_curve, h), -60.0f, 60.0f);
        const float sv = color::clampf(curve_at(s.sat_curve, h), -100.0f, 100.0f);
        const float lv = color::clampf(curve_at(s.lum_curve, h), -2.0f, 2.0f);
        const float gate = color::smoothstep(clamp01((c - 0.01f) / 0.04f));
        c2 = std::fmax(c2 * (1.0f + sv * gate / 100.0f), 0.0f);
        t2 = t2 + hv * gate / kDeg;
        gain = gain * vmath::exp2(lv * gate);
    }
    if (s.uniformity > 0.0f) {
        float d = std::fmod((t2 - s.centre) * kDeg, 360.0f);
        // Into (-180, 180]: a hue exactly opposite the centre is drawn toward it from +180.
        if (d > 180.0f) d -= 360.0f;
        if (d <= -180.0f) d += 360.0f;
        t2 = s.centre + (1.0f - s.uniformity) * d / kDeg;
    }
    color::Rgb rgb = color::linear_from_oklab(lab.l, c2 * std::cos(t2), c2 * std::sin(t2));
    rgb = color::toward_gray(rgb);
    return {rgb.r * gain, rgb.g * gain, rgb.b * gain, px[3]};
}
// The numbers of the colour grade (every parameter defaults to 0); the curves stay empty and
// the flag off (the caller reads the "curves" text and sets them).
ColorGradeSettings color_grade_settings(const graph::ParamMap& params);

// ---- gamut map ----

struct GamutMapSettings {
    float amount = 1.0f;  // a in [0, 1]
};
inline RgbaPixel gamut_map_pixel(const GamutMapSettings& s, RgbaPixel px) {
    const color::Rgb t = color::toward_gray({px[0], px[1], px[2]});
    return {px[0] + s.amount * (t.r - px[0]), px[1] + s.amount * (t.g - px[1]),
            px[2] + s.amount * (t.b - px[2]), px[3]};
}
// "amount" (default 100) / 100 clamped to [0, 1].
GamutMapSettings gamut_map_settings(const graph::ParamMap& params);

}  // namespace tervix::engine
