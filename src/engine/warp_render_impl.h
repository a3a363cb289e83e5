// The warp renderer's generic routines, written once over a field kind and an output form: the
// per-pixel fold kernel, the row driver and the strip pass. Included by the files that produce the
// instances (engine/warp_render.cpp, engine/warp_render_field.cpp); nothing else includes it.
//
// A field kind K (below) supplies the three solvers of the strip pass in normalised units
// (careful, plain, from a guess), the pixel chord and the point inversion of the kernel. An
// output form F supplies the channel count, a sum of sub-samples and the samplers:
//   direct(out, position, blend), add(sum, position), fold_add(dst, src, weight, count) (a fold
//   footprint's weighted mean), finish(out, sum, count).
#pragma once

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <span>
#include <vector>

#include "engine/parallel.h"
#include "engine/memory.h"
#include "engine/sample.h"
#include "engine/scratch_pool.h"
#include "engine/warp_invert.h"
#include "engine/warp_render.h"

namespace tervix::engine::warp_render {

// Installed path counters (benchmarks); read once per row.
std::atomic<WarpPathCounts*>& path_counter();

// Euclidean length, 0 when not finite.
inline float length(WarpVec v) {
    const float l = std::sqrt(v[0] * v[0] + v[1] * v[1]);
    return std::isfinite(l) ? l : 0.0f;
}
inline float distance(WarpVec a, WarpVec b) {
    return length({a[0] - b[0], a[1] - b[1]});
}
inline WarpVec sub(WarpVec a, WarpVec b) {
    return {a[0] - b[0], a[1] - b[1]};
}
inline WarpVec add(WarpVec a, WarpVec b) {
    return {a[0] + b[0], a[1] + b[1]};
}
inline WarpVec scale(WarpVec a, float s) {
    return {a[0] * s, a[1] * s};
}
inline WarpVec divide(WarpVec a, float d) {
    return {a[0] / d, a[1] / d};
}
// True when a pixel position lies in some rectangle, borders included.
inline bool in_any_rect(const std::vector<WarpRect>& rects, float x, float y) {
    for (const WarpRect& r : rects)
        if (r.x0 <= x && x <= r.x1 && r.y0 <= y && y <= r.y1) return true;
    return false;
}
inline bool row_meets_rects(const std::vector<WarpRect>& rects, float y) {
    for (const WarpRect& r : rects)
        if (r.y0 <= y && y <= r.y1) return true;
    return false;
}

// ---- the fold kernel ----

// The four sides of a pixel: the point at distance d inside side `side` on probe row or column k
// of a q-probe grid, and the index of that side's probe.
enum Side : int { kLeft = 0, kRight = 1, kUp = 2, kDown = 3 };
inline WarpVec side_point(int side, float x, float y, std::uint64_t k, std::uint64_t q, float d) {
    const float along = (static_cast<float>(k) + 0.5f) / static_cast<float>(q);
    switch (side) {
        case kLeft:
            return {x + d, y + along};
        case kRight:
            return {x + 1.0f - d, y + along};
        case kUp:
            return {x + along, y + d};
        default:
            return {x + along, y + 1.0f - d};
    }
}
inline std::uint64_t side_probe(int side, std::uint64_t k, std::uint64_t q) {
    switch (side) {
        case kLeft:
            return k * q;
        case kRight:
            return k * q + q - 1;
        case kUp:
            return k;
        default:
            return (q - 1) * q + k;
    }
}

// The point inversions the fold kernels of this thread have made; the row driver reports the
// difference across a kernel call to the installed counters.
inline thread_local std::uint64_t t_fold_inversions = 0;

// The point inversion of the kernels: target (px / W, py / H); careful (candidates first) in a
// set fold cell, else refine; back to pixels.
template <class K>
WarpVec invert_point(const K& kind, const FoldMap& fold, float px, float py, float w, float h) {
    ++t_fold_inversions;
    const WarpVec t{px / w, py / h};
    const WarpVec s = fold_map_cell(fold, px, py) ? kind.careful(t, w / h) : kind.plain(t, w / h);
    return solved_to_pixels(s, t, px, py, w, h);
}

template <class K>
std::uint64_t fold_kernel(const K& kind, const FoldMap& fold, const WarpKernelPixel& px,
                          FootprintBuffer& out) {
    const float fx = static_cast<float>(px.x);
    const float fy = static_cast<float>(px.y);
    const auto inv = [&](WarpVec p) {
        return invert_point(kind, fold, p[0], p[1], px.width, px.height);
    };
    std::array<WarpVec, 64> grid{};
    const auto fill = [&](std::uint64_t q) {
        const float qf = static_cast<float>(q);
        for (std::uint64_t j = 0; j < q; ++j)
            for (std::uint64_t i = 0; i < q; ++i)
                grid[j * q + i] = inv({fx + (static_cast<float>(i) + 0.5f) / qf,
                                       fy + (static_cast<float>(j) + 0.5f) / qf});
    };
    const std::array<WarpVec, 4> nb{px.neighbours.left, px.neighbours.right, px.neighbours.up,
                                    px.neighbours.down};
    const WarpVec s = px.source;
    const std::uint64_t n = std::clamp<std::uint64_t>(px.density, 1, 8);
    const std::uint64_t nc = std::min<std::uint64_t>(n, 4);
    fill(nc);
    std::uint64_t ng = nc;
    const auto spacing = [&](std::uint64_t q) {
        return median_probe_spacing(std::span<const WarpVec>(grid.data(), q * q), q);
    };

    if (n > 4) {
        const float v = (spacing(nc) - 1.0f) * 0.5f + 1.0f;
        bool escalate = false;
        WarpVec sum_h{}, sum_v{};
        std::uint64_t links_h = 0, links_v = 0;
        for (std::uint64_t j = 0; j < nc && !escalate; ++j)
            for (std::uint64_t i = 0; i < nc; ++i) {
                const WarpVec p = grid[j * nc + i];
                if (i + 1 < nc) {
                    const WarpVec r = grid[j * nc + i + 1];
                    if (distance(p, r) > v) escalate = true;
                    sum_h = add(sum_h, sub(r, p));
                    ++links_h;
                }
                if (j + 1 < nc) {
                    const WarpVec d = grid[(j + 1) * nc + i];
                    if (distance(p, d) > v) escalate = true;
                    sum_v = add(sum_v, sub(d, p));
                    ++links_v;
                }
            }
        if (!escalate) {
            const float ncf = static_cast<float>(nc);
            const WarpVec dx = mean_link_step(sum_h, nc, links_h);
            const WarpVec dy = mean_link_step(sum_v, nc, links_v);
            const std::array<WarpVec, 4> predicted{sub(s, dx), add(s, dx), sub(s, dy), add(s, dy)};
            const float far = (v - 1.0f) * ncf + 1.0f;
            for (int side = 0; side < 4 && !escalate; ++side) {
                if (!(distance(nb[side], s) > far || distance(nb[side], predicted[side]) > v))
                    continue;
                for (std::uint64_t k = 0; k < nc && !escalate; ++k) {
                    const WarpVec q = inv(side_point(side, fx, fy, k, nc, 0.001f));
                    if (distance(q, grid[side_probe(side, k, nc)]) > v) escalate = true;
                }
            }
        }
        if (escalate) {
            fill(n);
            ng = n;
        }
    }

    const float ngf = static_cast<float>(ng);
    std::array<float, 64> weight;
    weight.fill(1.0f);
    const float t = spacing(ng);
    const auto is_long = [&](std::uint64_t a, std::uint64_t b) {
        return distance(grid[a], grid[b]) > t;
    };
    std::uint64_t c_h = 0, c_v = 0;
    for (std::uint64_t j = 0; j < ng; ++j)
        for (std::uint64_t i = 0; i < ng; ++i) {
            if (i + 1 < ng && is_long(j * ng + i, j * ng + i + 1)) ++c_h;
            if (j + 1 < ng && is_long(j * ng + i, (j + 1) * ng + i)) ++c_v;
        }
    const std::uint64_t c = c_h + c_v;
    for (int dir = 0; dir < 2; ++dir) {
        const std::uint64_t du = dir == 0 ? 1 : 0;
        const std::uint64_t dv = 1 - du;
        const std::uint64_t count = dir == 0 ? c_h : c_v;
        if (count == 0) continue;
        const float share = static_cast<float>(count) / static_cast<float>(c);
        for (std::uint64_t j = 0; j + dv < ng; ++j)
            for (std::uint64_t i = 0; i + du < ng; ++i) {
                const std::uint64_t a = j * ng + i;
                const std::uint64_t b = (j + dv) * ng + i + du;
                if (!is_long(a, b)) continue;
                float lo = 0.0f, hi = 1.0f;
                for (int step = 0; step < 5; ++step) {
                    const float mid = (lo + hi) / 2.0f;
                    const WarpVec q = inv({fx + (static_cast<float>(i) + 0.5f) / ngf +
                                               mid * static_cast<float>(du) / ngf,
                                           fy + (static_cast<float>(j) + 0.5f) / ngf +
                                               mid * static_cast<float>(dv) / ngf});
                    if (distance(q, grid[a]) <= distance(q, grid[b]))
                        lo = mid;
                    else
                        hi = mid;
                }
                const float shift = ((lo + hi) / 2.0f - 0.5f) * share;
                weight[a] += shift;
                weight[b] -= shift;
            }
    }

    struct Border {
        WarpVec q;
        float moved;
    };
    std::array<Border, 32> border{};
    std::uint64_t borders = 0;
    const float e = (t - 1.0f) * ngf + 1.0f;
    static constexpr std::array<WarpVec, 4> kNormal{WarpVec{1, 0}, WarpVec{-1, 0}, WarpVec{0, 1},
                                                    WarpVec{0, -1}};
    for (int side = 0; side < 4; ++side) {
        if (!(distance(nb[side], s) > e)) continue;
        for (std::uint64_t k = 0; k < ng && borders < border.size(); ++k) {
            const WarpVec q = inv(side_point(side, fx, fy, k, ng, 0.001f));
            const std::uint64_t probe = side_probe(side, k, ng);
            const WarpVec p = grid[probe];
            if (!(distance(q, p) > t)) continue;
            const WarpVec on_side = side_point(side, fx, fy, k, ng, 0.0f);
            float lo = 0.001f, hi = 0.5f / ngf;
            for (int step = 0; step < 5; ++step) {
                const float mid = (lo + hi) / 2.0f;
                const WarpVec m = inv(add(on_side, scale(kNormal[side], mid)));
                if (distance(m, q) <= distance(m, p))
                    lo = mid;
                else
                    hi = mid;
            }
            const float f = ngf * (lo + hi) / 2.0f;
            const float moved = std::min(f, std::max(weight[probe], 0.0f));
            weight[probe] -= moved;
            border[borders++] = {q, moved};
        }
    }

    std::uint64_t written = 0;
    for (std::uint64_t j = 0; j < ng; ++j)
        for (std::uint64_t i = 0; i < ng; ++i) {
            const WarpVec p = grid[j * ng + i];
            const float ti = (static_cast<float>(i) + 0.5f) / ngf;
            const float tj = (static_cast<float>(j) + 0.5f) / ngf;
            const WarpVec left = i > 0 ? sub(p, grid[j * ng + i - 1])
                                       : divide(sub(p, nb[kLeft]), (ti + 0.5f) * ngf);
            const WarpVec right = i + 1 < ng ? sub(grid[j * ng + i + 1], p)
                                             : divide(sub(nb[kRight], p), (1.5f - ti) * ngf);
            const WarpVec up = j > 0 ? sub(p, grid[(j - 1) * ng + i])
                                     : divide(sub(p, nb[kUp]), (tj + 0.5f) * ngf);
            const WarpVec down = j + 1 < ng ? sub(grid[(j + 1) * ng + i], p)
                                            : divide(sub(nb[kDown], p), (1.5f - tj) * ngf);
            const FootprintAxis u = footprint_axis(length(right) < length(left) ? right : left);
            const FootprintAxis w = footprint_axis(length(down) < length(up) ? down : up);
            out[written++] = {p,      u.step,  u.count,
                              w.step, w.count, std::max(weight[j * ng + i], 0.0f)};
        }
    for (std::uint64_t b = 0; b < borders; ++b)
        out[written++] = {border[b].q, {}, 1, {}, 1, border[b].moved};
    return written;
}

// ---- the row driver ----

// What the strip hands to its rows.
template <class K, class F>
struct StripView {
    const K& kind;
    const F& form;
    const FoldMap& fold;
    std::span<const WarpVec> map;
    std::uint64_t map_first_row = 0;
    std::uint64_t strip_start = 0;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint64_t density = 4;
    WarpVec map_at(std::uint64_t x, std::uint64_t y) const {
        return map[(y - map_first_row) * width + x];
    }
};

inline float finite_or_zero(float v) {
    return std::isfinite(v) ? v : 0.0f;
}

template <class K, class F>
void warp_row(const StripView<K, F>& sv, std::uint64_t index, float* out, WarpPathCounts& counts) {
    const std::uint64_t w = sv.width;
    const std::uint64_t h = sv.height;
    const std::uint64_t y = sv.strip_start + index;
    const float yc = static_cast<float>(y) + 0.5f;
    const float wf = static_cast<float>(w);
    const float hf = static_cast<float>(h);
    const bool row_folds = row_meets_rects(sv.fold.rects, yc);
    const std::uint64_t yu = y > 0 ? y - 1 : 0;
    const std::uint64_t yd = std::min(y + 1, h - 1);
    const float span_y = static_cast<float>(yd - yu);
    constexpr std::uint64_t kC = F::kChannels;
    const F& form = sv.form;
    for (std::uint64_t x = 0; x < w; ++x) {
        float* o = out + x * kC;
        const WarpVec p = sv.map_at(x, y);
        const std::uint64_t xl = x > 0 ? x - 1 : 0;
        const std::uint64_t xr = std::min(x + 1, w - 1);
        const float span_x = static_cast<float>(xr - xl);
        const WarpVec ml = sv.map_at(xl, y);
        const WarpVec mr = sv.map_at(xr, y);
        const WarpVec mu = sv.map_at(x, yu);
        const WarpVec md = sv.map_at(x, yd);
        const WarpVec dx = span_x > 0.0f ? scale(sub(mr, ml), 1.0f / span_x) : WarpVec{};
        const WarpVec dy = span_y > 0.0f ? scale(sub(md, mu), 1.0f / span_y) : WarpVec{};
        const float lx2 = dx[0] * dx[0] + dx[1] * dx[1];
        const float ly2 = dy[0] * dy[0] + dy[1] * dy[1];
        const bool stretched = lx2 > 1.5625f || ly2 > 1.5625f;
        const auto bend_x = [&] {
            return span_x == 2.0f ? finite_or_zero(0.5f * length(sub(add(mr, ml), scale(p, 2.0f))))
                                  : 0.0f;
        };
        const auto bend_y = [&] {
            return span_y == 2.0f ? finite_or_zero(0.5f * length(sub(add(md, mu), scale(p, 2.0f))))
                                  : 0.0f;
        };
        const auto in_fold = [&] {
            return in_any_rect(sv.fold.rects, static_cast<float>(x) + 0.5f, yc);
        };
        bool careful = stretched;
        if (!careful && row_folds) careful = std::max(bend_x(), bend_y()) > 0.25f && in_fold();
        if (!careful) {
            ++counts.direct;
            form.direct(o, p, cubic_blend(dx, dy));
            continue;
        }

        const FootprintAxis ax = footprint_axis(dx);
        const FootprintAxis ay = footprint_axis(dy);
        float l = 0.0f, m = 0.0f, oo = 0.0f;
        if (yd > yu && xr > xl) {
            const WarpVec c = add(sub(sub(sv.map_at(xr, yd), sv.map_at(xr, yu)), sv.map_at(xl, yd)),
                                  sv.map_at(xl, yu));
            l = finite_or_zero(0.5f * length(c) / (span_x * span_y));
        }
        if (x >= 2 && span_x == 2.0f && x + 2 < w)
            m = finite_or_zero(
                length(sub(scale(sub(sv.map_at(x + 2, y), sv.map_at(x - 2, y)), 0.25f), dx)));
        if (y >= 2 && y + 2 < h && span_y == 2.0f)
            oo = finite_or_zero(
                length(sub(scale(sub(sv.map_at(x, y + 2), sv.map_at(x, y - 2)), 0.25f), dy)));
        const float k = std::max({bend_x(), bend_y(), l, m, oo});

        typename F::Sum sum{};
        if (k <= 0.25f) {
            ++counts.stretch;
            for (std::uint64_t i = 0; i < ay.count; ++i) {
                const WarpVec oy = scale(ay.step, footprint_offset(i, ay.count));
                for (std::uint64_t j = 0; j < ax.count; ++j)
                    form.add(sum, add(add(p, scale(ax.step, footprint_offset(j, ax.count))), oy));
            }
            form.finish(o, sum, static_cast<float>(ax.count * ay.count));
        } else if (row_folds && in_fold()) {
            ++counts.fold;
            FootprintBuffer fp{};
            const WarpKernelPixel kp{x, y, p, {ml, mr, mu, md}, sv.density, wf, hf};
            const std::uint64_t inversions_before = t_fold_inversions;
            const std::uint64_t n = sv.kind.kernel(sv.fold, kp, fp);
            counts.fold_inversions += t_fold_inversions - inversions_before;
            float total = 0.0f;
            for (std::uint64_t e = 0; e < n; ++e) {
                const PixelFootprint& f = fp[e];
                typename F::Sum rec{};
                for (std::uint64_t i = 0; i < f.count_v; ++i) {
                    const WarpVec ov = scale(f.axis_v, footprint_offset(i, f.count_v));
                    for (std::uint64_t j = 0; j < f.count_u; ++j)
                        form.add(rec,
                                 add(add(f.center, scale(f.axis_u, footprint_offset(j, f.count_u))),
                                     ov));
                }
                form.fold_add(sum, rec, f.weight, f.count_u * f.count_v);
                total += f.weight;
            }
            form.finish(o, sum, total);
        } else {
            ++counts.subcell;
            const auto cells = [](float len) {
                if (!std::isfinite(len)) return std::uint64_t{2};
                return std::clamp<std::uint64_t>(
                    static_cast<std::uint64_t>(std::ceil(2.0f * std::min(len, 16.0f))), 2, 8);
            };
            const std::uint64_t nx = cells(std::sqrt(lx2));
            const std::uint64_t ny = cells(std::sqrt(ly2));
            const FootprintAxis su = sub_cell_axis(dx, nx);
            const FootprintAxis sv_ = sub_cell_axis(dy, ny);
            const warp_solve::InverseJacobian jac{dx[0], dx[1], dy[0], dy[1]};
            std::uint64_t count = 0;
            for (std::uint64_t r = 0; r < ny; ++r) {
                const float oy = (static_cast<float>(r) + 0.5f) / static_cast<float>(ny) - 0.5f;
                for (std::uint64_t cc = 0; cc < nx; ++cc) {
                    const float ox =
                        (static_cast<float>(cc) + 0.5f) / static_cast<float>(nx) - 0.5f;
                    const WarpVec target{static_cast<float>(x) + 0.5f + ox, yc + oy};
                    const WarpVec predicted = add(add(p, scale(dx, ox)), scale(dy, oy));
                    const WarpVec q = sv.kind.chord(target, predicted, jac, wf, hf);
                    for (std::uint64_t i = 0; i < sv_.count; ++i) {
                        const WarpVec ov = scale(sv_.step, footprint_offset(i, sv_.count));
                        for (std::uint64_t j = 0; j < su.count; ++j)
                            form.add(sum, add(add(q, scale(su.step, footprint_offset(j, su.count))),
                                              ov));
                    }
                    count += su.count * sv_.count;
                }
            }
            form.finish(o, sum, static_cast<float>(count));
        }
    }
}

// ---- the strip pass ----

template <class K>
struct StripSolve {
    const K& kind;
    const WarpSearchPlan& plan;
    const CoarseInverseGrid& grid;
};

// The source position of frame pixel (x, y) by the pass's pixel rule.
template <class K>
WarpVec map_pixel(const StripSolve<K>& s, std::uint64_t x, std::uint64_t y, bool row_bounds,
                  float wf, float hf) {
    const float xc = static_cast<float>(x) + 0.5f;
    const float yc = static_cast<float>(y) + 0.5f;
    const WarpVec t{xc / wf, yc / hf};
    const float aspect = wf / hf;
    const auto solve = [&] {
        const WarpVec r = fold_map_cell(s.plan.fold, xc, yc) ? s.kind.careful(t, aspect)
                                                             : s.kind.plain(t, aspect);
        return solved_to_pixels(r, t, xc, yc, wf, hf);
    };
    if (row_bounds && in_any_rect(s.plan.bounds, xc, yc)) return solve();
    const CoarseInverseGrid& g = s.grid;
    const float sp = static_cast<float>(g.spacing);
    const std::uint64_t cx = std::min<std::uint64_t>(x / g.spacing, g.cols - 2);
    const std::uint64_t cy = std::min<std::uint64_t>(y / g.spacing, g.rows - 2);
    const float fx = xc / sp - static_cast<float>(cx);
    const float fy = yc / sp - static_cast<float>(cy);
    const WarpVec q00 = g.nodes[cy * g.cols + cx];
    const WarpVec q10 = g.nodes[cy * g.cols + cx + 1];
    const WarpVec q01 = g.nodes[(cy + 1) * g.cols + cx];
    const WarpVec q11 = g.nodes[(cy + 1) * g.cols + cx + 1];
    const WarpVec top = add(q00, scale(sub(q10, q00), fx));
    const WarpVec bottom = add(q01, scale(sub(q11, q01), fx));
    const WarpVec e = add(top, scale(sub(bottom, top), fy));
    if (g.cell_flags[cx + cy * (g.cols - 1)] == 0) return e;
    if (in_any_rect(s.plan.fold.rects, xc, yc)) return solve();
    const WarpVec r = s.kind.guess(t, aspect, {e[0] / wf, e[1] / hf});
    return solved_to_pixels(r, t, xc, yc, wf, hf);
}

// Entries of the largest strip map of a width x height frame: a strip's rows and the apron.
inline std::uint64_t strip_map_entries(std::uint64_t width, std::uint64_t height) {
    return std::min(kWarpStripRows + 2 * kWarpStripApron, height) * width;
}

// The map of frame rows [map_first_row, map_end), width entries per row, into the start of `map`
// (at least that long).
template <class K>
void map_strip_rows(const StripSolve<K>& s, std::uint64_t width, std::uint64_t height,
                    std::uint64_t map_first_row, std::uint64_t map_end, std::span<WarpVec> map) {
    const float wf = static_cast<float>(width);
    const float hf = static_cast<float>(height);
    for (std::uint64_t y = map_first_row; y < map_end; ++y) {
        const bool row_bounds = row_meets_rects(s.plan.bounds, static_cast<float>(y) + 0.5f);
        WarpVec* row = map.data() + (y - map_first_row) * width;
        for (std::uint64_t x = 0; x < width; ++x) row[x] = map_pixel(s, x, y, row_bounds, wf, hf);
    }
}

// Renders out_rows rows from frame row first_row into `out` (out_rows x width x channels floats).
template <class K, class F>
void render_strips(const K& kind, const F& form, const WarpSearchPlan& plan,
                   const CoarseInverseGrid& grid, std::uint64_t width, std::uint64_t height,
                   std::uint64_t first_row, std::uint64_t out_rows, float* out) {
    if (out_rows == 0 || width == 0) return;
    const std::uint64_t density = probe_density(width, height);
    WarpPathCounts* counter = path_counter().load(std::memory_order_relaxed);
    const StripSolve<K> solve{kind, plan, grid};
    constexpr std::uint64_t kC = F::kChannels;
    // A strip's map (megabytes on wide frames) is leased for the whole render, not made per strip,
    // and charged to the budget like the output; a refusal is the thrown MemoryError.
    using Map = OwnedArray<WarpVec>;
    ScratchPool<Map> maps;
    const std::uint64_t map_entries = strip_map_entries(width, height);
    parallel_for_each_row(warp_strip_count(out_rows), [&](std::uint64_t k) {
        const WarpStripRows sr = warp_strip_rows(k, first_row, out_rows, height);
        const auto lease = maps.take([&] {
            auto map = alloc_filled(map_entries, WarpVec{}, "warp strip map");
            if (!map) throw std::move(map.error());
            return std::make_unique<Map>(std::move(*map));
        });
        const std::span<WarpVec> map(lease->data(), (sr.map_end - sr.map_first_row) * width);
        map_strip_rows(solve, width, height, sr.map_first_row, sr.map_end, map);
        const StripView<K, F> view{kind,           form,  plan.fold, map,    sr.map_first_row,
                                   sr.strip_start, width, height,    density};
        float* strip_out = out + k * kWarpStripRows * width * kC;
        parallel_for_each_row(sr.rows, [&](std::uint64_t r) {
            WarpPathCounts counts;
            warp_row(view, r, strip_out + r * width * kC, counts);
            if (counter != nullptr) {
                std::atomic_ref<std::uint64_t>(counter->direct) += counts.direct;
                std::atomic_ref<std::uint64_t>(counter->stretch) += counts.stretch;
                std::atomic_ref<std::uint64_t>(counter->subcell) += counts.subcell;
                std::atomic_ref<std::uint64_t>(counter->fold) += counts.fold;
                std::atomic_ref<std::uint64_t>(counter->fold_inversions) += counts.fold_inversions;
            }
        });
    });
}

// ---- output forms ----

// RGBA through the bicubic warp sampler.
struct RgbaForm {
    static constexpr std::uint64_t kChannels = 4;
    using Sum = std::array<float, 4>;
    const RgbaImage& source;
    bool clamp = true;
    void direct(float* o, WarpVec p, float blend) const {
        const RgbaPixel v = sample_rgba(source, p[0], p[1], clamp, blend);
        std::copy(v.begin(), v.end(), o);
    }
    void add(Sum& s, WarpVec p) const {
        const RgbaPixel v = sample_rgba(source, p[0], p[1], clamp, 0.0f);
        for (int c = 0; c < 4; ++c) s[c] += v[c];
    }
    static void fold_add(Sum& d, const Sum& s, float weight, std::uint64_t count) {
        for (int c = 0; c < 4; ++c) d[c] += fold_mean_share(s[c], weight, count);
    }
    static void finish(float* o, const Sum& s, float n) {
        for (int c = 0; c < 4; ++c) o[c] = s[c] / n;
    }
};

// A single-channel plane through the bilinear warp sampler, positions shifted by an offset (the
// canvas of a mask warped with its surroundings; 0 otherwise).
struct MaskForm {
    static constexpr std::uint64_t kChannels = 1;
    using Sum = float;
    const MaskPlane& source;
    bool clamp = true;
    WarpVec offset{};
    float at(WarpVec p, float blend) const {
        return sample_plane(source, p[0] + offset[0], p[1] + offset[1], clamp, blend);
    }
    void direct(float* o, WarpVec p, float blend) const { *o = at(p, blend); }
    void add(Sum& s, WarpVec p) const { s += at(p, 0.0f); }
    static void fold_add(Sum& d, const Sum& s, float weight, std::uint64_t count) {
        d += fold_mean_share(s, weight, count);
    }
    static void finish(float* o, const Sum& s, float n) { *o = s / n; }
};

// RGBA through the weighted sampler: where several sub-samples are taken and their mean weight is
// not negligible, colours are mixed in proportion to the weight plane; else the plain mean. The
// direct sample ignores the weight.
struct WeightedForm {
    static constexpr std::uint64_t kChannels = 4;
    using Sum = WeightedSample;
    const RgbaImage& source;
    const MaskPlane& weights;
    bool clamp = true;
    void direct(float* o, WarpVec p, float blend) const {
        WeightedSample s;
        accumulate_weighted_sample(source, weights, clamp, p[0], p[1], blend, s);
        std::copy(s.color.begin(), s.color.end(), o);
    }
    void add(Sum& s, WarpVec p) const {
        accumulate_weighted_sample(source, weights, clamp, p[0], p[1], 0.0f, s);
    }
    static void fold_add(Sum& d, const Sum& s, float weight, std::uint64_t count) {
        for (int c = 0; c < 4; ++c) {
            d.color[c] += fold_weighted_share(s.color[c], weight, count);
            d.weighted[c] += fold_weighted_share(s.weighted[c], weight, count);
        }
        d.weight += fold_weighted_share(s.weight, weight, count);
    }
    static void finish(float* o, const Sum& s, float n) {
        const bool mixed = 1.0f / n < 1.0f && s.weight / n > 1e-6f;
        for (int c = 0; c < 4; ++c) o[c] = mixed ? s.weighted[c] / s.weight : s.color[c] / n;
    }
};

// ---- field kinds ----

struct MeshRenderKind {
    const WarpMesh& mesh;
    WarpVec careful(WarpVec t, float a) const { return invert_mesh_candidates_first(mesh, t, a); }
    WarpVec plain(WarpVec t, float a) const { return invert_mesh_refine(mesh, t, a); }
    WarpVec guess(WarpVec t, float a, WarpVec g) const {
        return invert_mesh_from_guess(mesh, t, a, g);
    }
    WarpVec chord(WarpVec t, WarpVec p, const warp_solve::InverseJacobian& j, float w,
                  float h) const {
        return invert_mesh_pixel_chord(mesh, t, p, j, w, h);
    }
    std::uint64_t kernel(const FoldMap& fold, const WarpKernelPixel& px,
                         FootprintBuffer& out) const {
        return warp_kernel_mesh(mesh, fold, px, out);
    }
};

struct ShapesRenderKind {
    const WarpShapes& shapes;
    WarpVec careful(WarpVec t, float a) const {
        return invert_shapes_candidates_first(shapes, t, a);
    }
    WarpVec plain(WarpVec t, float a) const { return invert_shapes_refine(shapes, t, a); }
    WarpVec guess(WarpVec t, float a, WarpVec g) const {
        return invert_shapes_from_guess(shapes, t, a, g);
    }
    WarpVec chord(WarpVec t, WarpVec p, const warp_solve::InverseJacobian& j, float w,
                  float h) const {
        return invert_shapes_pixel_chord(shapes, t, p, j, w, h);
    }
    std::uint64_t kernel(const FoldMap& fold, const WarpKernelPixel& px,
                         FootprintBuffer& out) const {
        return warp_kernel_shapes(shapes, fold, px, out);
    }
};

// The two framed kinds over a canvas: their solvers, the pixel chord run on the framed field
// itself, and the generic kernel over the same inversions.
template <class Framed, class Kind>
struct FramedRenderKind {
    const Framed& framed;
    WarpVec careful(WarpVec t, float a) const;
    WarpVec plain(WarpVec t, float a) const;
    WarpVec guess(WarpVec t, float a, WarpVec g) const;
    WarpVec chord(WarpVec t, WarpVec p, const warp_solve::InverseJacobian& j, float w,
                  float h) const {
        return warp_solve::pixel_chord(Kind{framed}, t, p, j, w, h);
    }
    std::uint64_t kernel(const FoldMap& fold, const WarpKernelPixel& px,
                         FootprintBuffer& out) const {
        return fold_kernel(*this, fold, px, out);
    }
};
using FramedMeshRenderKind = FramedRenderKind<FramedMesh, FramedMeshKind>;
using FramedShapesRenderKind = FramedRenderKind<FramedShapes, FramedShapesKind>;

template <>
inline WarpVec FramedMeshRenderKind::careful(WarpVec t, float a) const {
    return invert_mesh_framed_candidates_first(framed, t, a);
}
template <>
inline WarpVec FramedMeshRenderKind::plain(WarpVec t, float a) const {
    return invert_mesh_framed_refine(framed, t, a);
}
template <>
inline WarpVec FramedMeshRenderKind::guess(WarpVec t, float a, WarpVec g) const {
    return invert_mesh_framed_from_guess(framed, t, a, g);
}
template <>
inline WarpVec FramedShapesRenderKind::careful(WarpVec t, float a) const {
    return invert_shapes_framed_candidates_first(framed, t, a);
}
template <>
inline WarpVec FramedShapesRenderKind::plain(WarpVec t, float a) const {
    return invert_shapes_framed_refine(framed, t, a);
}
template <>
inline WarpVec FramedShapesRenderKind::guess(WarpVec t, float a, WarpVec g) const {
    return invert_shapes_framed_from_guess(framed, t, a, g);
}

struct FieldRenderKind {
    const WarpField& field;
    WarpVec careful(WarpVec t, float a) const { return invert_field_candidates_first(field, t, a); }
    WarpVec plain(WarpVec t, float a) const { return invert_field_refine(field, t, a); }
    WarpVec guess(WarpVec t, float a, WarpVec g) const {
        return invert_field_from_guess(field, t, a, g);
    }
    WarpVec chord(WarpVec t, WarpVec p, const warp_solve::InverseJacobian& j, float w,
                  float h) const {
        return invert_field_pixel_chord(field, t, p, j, w, h);
    }
    std::uint64_t kernel(const FoldMap& fold, const WarpKernelPixel& px,
                         FootprintBuffer& out) const {
        return warp_kernel_field(field, fold, px, out);
    }
};

// ---- entry helpers ----

// The rows a render may fill: those of [first_row, first_row + out_rows) inside the frame.
inline std::uint64_t rows_inside(std::uint64_t first_row, std::uint64_t out_rows,
                                 std::uint64_t height) {
    return first_row >= height ? 0 : std::min(out_rows, height - first_row);
}

template <class K, class F, class PlanFn, class GridFn>
SharedImage rgba_render_as(const SharedImage& source, const K& kind, const F& form, bool identity,
                           std::uint64_t first_row, std::uint64_t out_rows, PlanFn plan_fn,
                           GridFn grid_fn) {
    if (identity || source->width == 0 || source->height == 0) return source;
    const RgbaImage& src = *source;
    RgbaImage out = RgbaImage::create(src.width, out_rows);
    const std::uint64_t rows = rows_inside(first_row, out_rows, src.height);
    if (rows > 0) {
        const WarpSearchPlan plan = plan_fn(src.width, src.height);
        const CoarseInverseGrid grid = grid_fn(src.width, src.height, plan.fold);
        render_strips(kind, form, plan, grid, src.width, src.height, first_row, rows,
                      out.data.data());
    }
    return std::make_shared<const RgbaImage>(std::move(out));
}

template <class K, class PlanFn, class GridFn>
SharedImage rgba_render(const SharedImage& source, const K& kind, bool identity, bool clamp,
                        std::uint64_t first_row, std::uint64_t out_rows, PlanFn plan_fn,
                        GridFn grid_fn) {
    return rgba_render_as(source, kind, RgbaForm{*source, clamp}, identity, first_row, out_rows,
                          plan_fn, grid_fn);
}

}  // namespace tervix::engine::warp_render
