#include "engine/guided_strips.h"

#include <algorithm>
#include <vector>

#include "engine/buffers.h"
#include "engine/flatten.h"
#include "engine/line_pass.h"
#include "engine/memory.h"
#include "engine/numeric.h"
#include "engine/parallel.h"

namespace tervix::engine {

namespace {

// Input rows a step reads: small enough that the rows a step touches stay in the cache, large
// enough that the two pool loops of a step carry real work.
constexpr std::uint64_t kGuidedStepRows = 32;
// Rows of one row task: their lines are packed into whole lane groups together.
constexpr std::uint64_t kGuidedItemRows = 2;
// Columns handed to one pool task at least in the column loop.
constexpr std::uint64_t kGuidedColumnGrain = 128;

// The guide's products in the order of engine/plane_filters.h's guide_channel_products, and the
// product of channels i and j among them.
constexpr int kPairs[6][2] = {{0, 0}, {0, 1}, {0, 2}, {1, 1}, {1, 2}, {2, 2}};
constexpr int kPairOf[3][3] = {{0, 1, 2}, {1, 3, 4}, {2, 4, 5}};
constexpr int kGuideLines = 9;  // the guide's three channels and six products

// Rows of `lines` lines each, row y at slot y mod rows.
struct GuidedRing {
    float* base = nullptr;
    std::uint64_t rows = 0;
    std::uint64_t lines = 0;
    std::uint64_t width = 0;
    float* line(std::uint64_t k, std::uint64_t y) const {
        return base + ((y % rows) * lines + k) * width;
    }
};

// One stage of box means over rows of `lines` lines: the horizontal results, the column sums and
// the current row of means of every line.
struct Pass {
    GuidedRing rows;
    float* sums = nullptr;
    float* means = nullptr;
};

// What a step does, and everything its tasks read. First pass lines: the guide's channels, its
// products, then (unless the guide is the target) every target and its products with the guide
// channels. Coefficient and second pass lines: a red, a green, a blue and b of every target.
struct Work {
    std::uint64_t w = 0, h = 0;
    std::uint64_t rh = 0, rv = 0;  // horizontal and vertical radii
    bool counted = false;
    bool self_guided = false;
    std::uint64_t first_target = 0;  // the guide plane of target 0 when self_guided
    float epsilon = 0.0f;
    const float* guide[3] = {};
    std::vector<float*> targets;
    Pass first, second;
    GuidedRing coefficients;
    // Rows of the step: inputs [in_begin, in_end), coefficient rows passed [h2_begin, h2_end),
    // first column rows [v1_begin, v1_end), output rows [v2_begin, v2_end).
    std::uint64_t in_begin = 0, in_end = 0, h2_begin = 0, h2_end = 0;
    std::uint64_t v1_begin = 0, v1_end = 0, v2_begin = 0, v2_end = 0;

    std::uint64_t first_lines() const {
        return self_guided ? kGuideLines : kGuideLines + 4 * targets.size();
    }
};

template <class L>
TERVIX_LANE_INLINE L load(const float* p) {
    return detail::lane_load<L>(p);
}

// ---- row tasks ----

// A thread's buffers for its row tasks, kept for its next tasks.
struct GuidedRowScratch {
    std::vector<float> products;     // the products of a task's input rows
    std::vector<float> groups;       // lines side by side
    std::vector<float> spare;        // where the results of padding lines go
    std::vector<const float*> from;  // a task's lines and where their results go
    std::vector<float*> to;
    std::vector<float*> group_to;  // the results of the lane groups, padding included
    std::vector<detail::LaneChain> chains;
};

// The lines in[k] -> out[k] through the horizontal pass (engine/line_pass.h's forms).
template <class F>
TERVIX_LANE_INLINE void horizontal(const Work& W, const float* const* in, float* const* out,
                                   std::uint64_t count, GuidedRowScratch& scratch) {
    const std::uint64_t w = W.w;
    if (w < 2) {  // a one-value line's pass is a copy
        for (std::uint64_t k = 0; k < count; ++k) out[k][0] = in[k][0];
        return;
    }
    if (W.counted) {
        for (std::uint64_t k = 0; k < count; ++k) detail::counted_lines<1>(in[k], out[k], w, W.rh);
        return;
    }
    constexpr std::uint64_t kN = sizeof(F) / sizeof(float);
    const std::uint64_t groups = (count + kN - 1) / kN;
    if (scratch.groups.size() < groups * kN * w) scratch.groups.resize(groups * kN * w);
    if (scratch.spare.size() < w) scratch.spare.resize(w);
    std::vector<float*>& to = scratch.group_to;
    std::vector<detail::LaneChain>& chains = scratch.chains;
    to.resize(groups * kN);
    chains.resize(groups);
    for (std::uint64_t g = 0; g < groups; ++g) {
        const float* lines[kN];
        for (std::uint64_t l = 0; l < kN; ++l) {
            const std::uint64_t k = g * kN + l;
            // Padding lines repeat the first one; their results are dropped.
            lines[l] = in[k < count ? k : 0];
            to[k] = k < count ? out[k] : scratch.spare.data();
        }
        float* t = scratch.groups.data() + g * kN * w;
        detail::interleave<F>(lines, w, t);
        chains[g] = detail::LaneChain{t, to.data() + g * kN, W.rh};
    }
    detail::lane_passes_any<F>(chains.data(), static_cast<int>(groups), w);
}

// Row task p: up to kGuidedItemRows input rows, then up to kGuidedItemRows coefficient rows.
template <class F>
TERVIX_LANE_INLINE void row_task(const Work& W, std::uint64_t p) {
    thread_local GuidedRowScratch scratch;
    const std::uint64_t w = W.w;
    const std::uint64_t in_tasks = (W.in_end - W.in_begin + kGuidedItemRows - 1) / kGuidedItemRows;
    scratch.from.clear();
    scratch.to.clear();
    if (p < in_tasks) {
        const std::uint64_t y0 = W.in_begin + kGuidedItemRows * p;
        const std::uint64_t y1 = std::min(W.in_end, y0 + kGuidedItemRows);
        const std::uint64_t made = 6 + (W.self_guided ? 0 : 3 * W.targets.size());
        if (scratch.products.size() < made * kGuidedItemRows * w)
            scratch.products.resize(made * kGuidedItemRows * w);
        const GuidedRing& out = W.first.rows;
        for (std::uint64_t y = y0; y < y1; ++y) {
            float* product = scratch.products.data() + (y - y0) * made * w;
            const float* g[3] = {W.guide[0] + y * w, W.guide[1] + y * w, W.guide[2] + y * w};
            const auto multiply = [&](const float* a, const float* b) {
                float* __restrict o = product;
                for (std::uint64_t c = 0; c < w; ++c) o[c] = a[c] * b[c];
                product += w;
                return o;
            };
            std::uint64_t k = 0;
            for (int c = 0; c < 3; ++c) {
                scratch.from.push_back(g[c]);
                scratch.to.push_back(out.line(k++, y));
            }
            for (const auto& pair : kPairs) {
                scratch.from.push_back(multiply(g[pair[0]], g[pair[1]]));
                scratch.to.push_back(out.line(k++, y));
            }
            if (W.self_guided) continue;
            for (float* target : W.targets) {
                const float* t = target + y * w;
                scratch.from.push_back(t);
                scratch.to.push_back(out.line(k++, y));
                for (int c = 0; c < 3; ++c) {
                    scratch.from.push_back(multiply(g[c], t));
                    scratch.to.push_back(out.line(k++, y));
                }
            }
        }
    } else {
        const std::uint64_t y0 = W.h2_begin + kGuidedItemRows * (p - in_tasks);
        const std::uint64_t y1 = std::min(W.h2_end, y0 + kGuidedItemRows);
        for (std::uint64_t y = y0; y < y1; ++y)
            for (std::uint64_t k = 0; k < W.coefficients.lines; ++k) {
                scratch.from.push_back(W.coefficients.line(k, y));
                scratch.to.push_back(W.second.rows.line(k, y));
            }
    }
    horizontal<F>(W, scratch.from.data(), scratch.to.data(), scratch.from.size(), scratch);
}

// ---- column tasks ----

// The column sums before row 0 of every line of a pass (engine/line_pass.h's starts).
template <class F>
TERVIX_LANE_INLINE void start_columns(const Work& W, const Pass& P, std::uint64_t c0,
                                      std::uint64_t c1) {
    const std::uint64_t w = W.w, h = W.h, r = W.rv;
    for (std::uint64_t k = 0; k < P.rows.lines; ++k) {
        float* s = P.sums + k * w;
        if (W.counted) {
            std::fill(s + c0, s + c1, 0.0f);
            for (std::uint64_t j = 0; j < std::min(h, r); ++j)
                detail::add_row(P.rows.line(k, j), s, c0, c1);
        } else {
            const float first = static_cast<float>(r + 1);
            const float* row0 = P.rows.line(k, 0);
            for (std::uint64_t c = c0; c < c1; ++c) s[c] = first * row0[c];
            for (std::uint64_t j = 0; j < r; ++j)
                detail::add_row(P.rows.line(k, std::min(j, h - 1)), s, c0, c1);
        }
    }
}

// Row i of the column pass of every line: the sums moved on by one row and the means of the row
// in P.means (the row's own values in a one-row plane).
template <class F>
TERVIX_LANE_INLINE void column_means(const Work& W, const Pass& P, std::uint64_t i,
                                     std::uint64_t c0, std::uint64_t c1) {
    const std::uint64_t w = W.w, h = W.h, r = W.rv;
    for (std::uint64_t k = 0; k < P.rows.lines; ++k) {
        float* m = P.means + k * w;
        if (h < 2) {
            const float* row = P.rows.line(k, 0);
            std::copy(row + c0, row + c1, m + c0);
            continue;
        }
        float* s = P.sums + k * w;
        if (W.counted) {
            const bool add = i + r < h;
            const bool sub = i > r;
            const float* a = P.rows.line(k, add ? i + r : 0);
            const float* b = P.rows.line(k, sub ? i - r - 1 : 0);
            const float divisor =
                static_cast<float>(std::min(r, i) + std::min(i + r, h - 1) + 1 - i);
            detail::lanes_then_singles<F>(c0, c1, [&]<class L>(std::uint64_t c) TERVIX_LANE_LAMBDA {
                L sum = load<L>(s + c);
                if (add) sum += load<L>(a + c);
                if (sub) sum -= load<L>(b + c);
                detail::lane_store(s + c, sum);
                detail::lane_store(m + c, sum / divisor);
            });
        } else {
            const float* a = P.rows.line(k, std::min(h - 1, i + r));
            const float* b = P.rows.line(k, i > r ? i - r - 1 : 0);
            const float weight = 1.0f / static_cast<float>(2 * r + 1);
            detail::lanes_then_singles<F>(c0, c1, [&]<class L>(std::uint64_t c) TERVIX_LANE_LAMBDA {
                L sum = load<L>(s + c) + load<L>(a + c);
                sum -= load<L>(b + c);
                detail::lane_store(s + c, sum);
                detail::lane_store(m + c, weight * sum);
            });
        }
    }
}

// The coefficients of row i from the first means, into the coefficient ring: the guide's solve
// once per lane group for up to three targets, then each target's slopes and offset from it.
template <class F>
TERVIX_LANE_INLINE void coefficient_row(const Work& W, std::uint64_t i, std::uint64_t c0,
                                        std::uint64_t c1) {
    const std::uint64_t w = W.w;
    const float* m = W.first.means;
    const auto mean_line = [&](std::uint64_t k) { return m + k * w; };
    const std::uint64_t count = W.targets.size();
    constexpr std::uint64_t kShared = 3;
    for (std::uint64_t t0 = 0; t0 < count; t0 += kShared) {
        const std::uint64_t group = std::min(count - t0, kShared);
        const float* mean_p[kShared];
        const float* corr_p[kShared][3];
        float* out[kShared][4];
        for (std::uint64_t j = 0; j < group; ++j) {
            const std::uint64_t t = t0 + j;
            if (W.self_guided) {
                const std::uint64_t plane = W.first_target + t;
                mean_p[j] = mean_line(plane);
                for (int c = 0; c < 3; ++c) corr_p[j][c] = mean_line(3 + kPairOf[c][plane]);
            } else {
                const std::uint64_t base = kGuideLines + 4 * t;
                mean_p[j] = mean_line(base);
                for (int c = 0; c < 3; ++c) corr_p[j][c] = mean_line(base + 1 + c);
            }
            for (int k = 0; k < 4; ++k) out[j][k] = W.coefficients.line(4 * t + k, i);
        }
        detail::lanes_then_singles<F>(c0, c1, [&]<class L>(std::uint64_t c) TERVIX_LANE_LAMBDA {
            L mean[3], corr[6];
            for (int k = 0; k < 3; ++k) mean[k] = load<L>(mean_line(k) + c);
            for (int k = 0; k < 6; ++k) corr[k] = load<L>(mean_line(3 + k) + c);
            const GuideSolve<L> g = guide_solve_lanes<L>(mean, corr, W.epsilon);
            for (std::uint64_t j = 0; j < group; ++j) {
                L cp[3], ab[4];
                for (int k = 0; k < 3; ++k) cp[k] = load<L>(corr_p[j][k] + c);
                target_coefficient_lanes<L>(g, mean, load<L>(mean_p[j] + c), cp, ab);
                for (int k = 0; k < 4; ++k) detail::lane_store(out[j][k] + c, ab[k]);
            }
        });
    }
}

// Output row i: mean(a) . guide + mean(b) of every target. The guide's values of a lane group
// are read before any target is written (a target may be a guide plane).
template <class F>
TERVIX_LANE_INLINE void output_row(const Work& W, std::uint64_t i, std::uint64_t c0,
                                   std::uint64_t c1) {
    const std::uint64_t w = W.w;
    const float* g[3] = {W.guide[0] + i * w, W.guide[1] + i * w, W.guide[2] + i * w};
    const float* m = W.second.means;
    const std::uint64_t count = W.targets.size();
    detail::lanes_then_singles<F>(c0, c1, [&]<class L>(std::uint64_t c) TERVIX_LANE_LAMBDA {
        const L x[3] = {load<L>(g[0] + c), load<L>(g[1] + c), load<L>(g[2] + c)};
        for (std::uint64_t t = 0; t < count; ++t) {
            const float* a = m + 4 * t * w + c;
            const L v = load<L>(a) * x[0] + load<L>(a + w) * x[1] + load<L>(a + 2 * w) * x[2] +
                        load<L>(a + 3 * w);
            detail::lane_store(W.targets[t] + i * w + c, v);
        }
    });
}

template <class F>
TERVIX_LANE_INLINE void column_task(const Work& W, std::uint64_t c0, std::uint64_t c1) {
    if (W.h >= 2 && W.v1_begin == 0 && W.v1_end > 0) start_columns<F>(W, W.first, c0, c1);
    for (std::uint64_t i = W.v1_begin; i < W.v1_end; ++i) {
        column_means<F>(W, W.first, i, c0, c1);
        coefficient_row<F>(W, i, c0, c1);
    }
    if (W.h >= 2 && W.v2_begin == 0 && W.v2_end > 0) start_columns<F>(W, W.second, c0, c1);
    for (std::uint64_t i = W.v2_begin; i < W.v2_end; ++i) {
        column_means<F>(W, W.second, i, c0, c1);
        output_row<F>(W, i, c0, c1);
    }
}

TERVIX_FLATTEN __attribute__((target("avx2"))) void row_task_avx2(const Work& W, std::uint64_t p) {
    row_task<vmath::F8>(W, p);
}
TERVIX_FLATTEN void row_task_portable(const Work& W, std::uint64_t p) {
    row_task<vmath::F4>(W, p);
}
TERVIX_FLATTEN __attribute__((target("avx2"))) void column_task_avx2(const Work& W,
                                                                     std::uint64_t c0,
                                                                     std::uint64_t c1) {
    column_task<vmath::F8>(W, c0, c1);
}
TERVIX_FLATTEN void column_task_portable(const Work& W, std::uint64_t c0, std::uint64_t c1) {
    column_task<vmath::F4>(W, c0, c1);
}

// The rows of the rings (see the steps of guided_filter_strips): the first pass holds a step's
// input rows and the rows its column sums still subtract; the coefficient rows of one column
// loop wait for the next row loop; the second pass trails the first by up to a step and its own
// reach. All of them fit in the plane's height.
struct RingSizes {
    std::uint64_t first_rows = 0, coefficient_rows = 0, second_rows = 0;
    std::uint64_t values = 0;  // the floats of the rings, the column sums and the mean rows
};

// True when the targets are guide planes (see GuidedStrips::self_guided).
bool targets_are_guide_planes(const GuidedStrips& s, std::uint64_t targets) {
    return s.self_guided && targets >= 1 && s.first_guide_target <= 3 &&
           targets <= 3 - s.first_guide_target;
}

RingSizes ring_sizes(const GuidedStrips& s, std::uint64_t targets) {
    const std::uint64_t w = s.width, h = s.height;
    const std::uint64_t lag = s.normalised ? s.radius : std::min(s.radius, sub_floor0(h, 1));
    RingSizes r;
    r.first_rows = std::min(h, sat_add(kGuidedStepRows + 2, sat_mul(lag, 2)));
    r.coefficient_rows = std::min(h, sat_add(kGuidedStepRows + 2, lag));
    r.second_rows = std::min(h, sat_add(kGuidedStepRows + 2, sat_mul(lag, 3)));
    const bool self = targets_are_guide_planes(s, targets);
    const std::uint64_t n1 = self ? kGuideLines : kGuideLines + 4 * targets;
    const std::uint64_t n2 = 4 * targets;
    r.values =
        w * (r.first_rows * n1 + r.coefficient_rows * n2 + r.second_rows * n2 + 2 * n1 + 2 * n2);
    return r;
}

}  // namespace

std::uint64_t guided_strip_values(const GuidedStrips& settings, std::uint64_t targets) {
    return ring_sizes(settings, targets).values;
}

void guided_filter_strips(const GuidedStrips& s, std::span<const std::span<float>> targets,
                          const float* red, const float* green, const float* blue) {
    const std::uint64_t w = s.width, h = s.height;
    if (w == 0 || h == 0 || s.radius == 0 || targets.empty()) return;
    Work W;
    W.w = w;
    W.h = h;
    W.counted = s.normalised;
    W.rh = W.counted ? s.radius : std::min(s.radius, w - 1);
    W.rv = W.counted ? s.radius : std::min(s.radius, h - 1);
    W.self_guided = targets_are_guide_planes(s, targets.size());
    W.first_target = s.first_guide_target;
    W.epsilon = s.epsilon;
    W.guide[0] = red;
    W.guide[1] = green;
    W.guide[2] = blue;
    for (const std::span<float> t : targets) W.targets.push_back(t.data());
    const std::uint64_t lag = W.rv;

    const RingSizes sizes = ring_sizes(s, targets.size());
    const std::uint64_t first_rows = sizes.first_rows;
    const std::uint64_t coefficient_rows = sizes.coefficient_rows;
    const std::uint64_t second_rows = sizes.second_rows;
    const std::uint64_t n1 = W.first_lines();
    const std::uint64_t n2 = 4 * W.targets.size();
    OwnedArray<float> buffer =
        unwrap_or_throw(alloc_filled(sizes.values, 0.0f, kWorkingBuffersLabel));
    float* next = buffer.data();
    const auto take = [&](std::uint64_t count) {
        float* p = next;
        next += count;
        return p;
    };
    W.first.rows = GuidedRing{take(first_rows * n1 * w), first_rows, n1, w};
    W.first.sums = take(n1 * w);
    W.first.means = take(n1 * w);
    W.coefficients = GuidedRing{take(coefficient_rows * n2 * w), coefficient_rows, n2, w};
    W.second.rows = GuidedRing{take(second_rows * n2 * w), second_rows, n2, w};
    W.second.sums = take(n2 * w);
    W.second.means = take(n2 * w);

    const bool avx2 =
        s.lanes == vmath::LaneSet::Avx2 && vmath::best_lane_set() == vmath::LaneSet::Avx2;
    // A column pass gives row i once the rows to i + lag are there (every row at the end).
    const auto ready = [&](std::uint64_t have) { return have >= h ? h : sub_floor0(have, lag); };
    // Inputs read [0, in), coefficient rows made [0, v1) and passed [0, h2), rows out [0, v2).
    std::uint64_t in = 0, v1 = 0, h2 = 0, v2 = 0;
    while (v2 < h) {
        W.in_begin = in;
        W.in_end = std::min(h, in + kGuidedStepRows);
        W.h2_begin = h2;
        W.h2_end = v1;
        const std::uint64_t tasks =
            (W.in_end - W.in_begin + kGuidedItemRows - 1) / kGuidedItemRows +
            (W.h2_end - W.h2_begin + kGuidedItemRows - 1) / kGuidedItemRows;
        if (tasks != 0)
            parallel_rows(tasks, 1, [&](std::uint64_t p0, std::uint64_t p1) {
                for (std::uint64_t p = p0; p < p1; ++p)
                    avx2 ? row_task_avx2(W, p) : row_task_portable(W, p);
            });
        in = W.in_end;
        h2 = W.h2_end;

        W.v1_begin = v1;
        W.v1_end = ready(in);
        W.v2_begin = v2;
        W.v2_end = ready(h2);
        if (W.v1_end != W.v1_begin || W.v2_end != W.v2_begin)
            parallel_rows(w, kGuidedColumnGrain, [&](std::uint64_t c0, std::uint64_t c1) {
                avx2 ? column_task_avx2(W, c0, c1) : column_task_portable(W, c0, c1);
            });
        v1 = W.v1_end;
        v2 = W.v2_end;
    }
}

}  // namespace tervix::engine
