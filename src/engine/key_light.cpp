#include "engine/key_light.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "engine/field_kernels.h"
#include "engine/key_light_grid.h"
#include "engine/parallel.h"
#include "engine/plane_helpers.h"

namespace tervix::engine {

namespace {

constexpr float kKeyLightRadiansPerDegree = 0.017453292519943295f;

float clamp_or(float v, float lo, float hi, float fallback) {
    return std::isfinite(v) ? std::clamp(v, lo, hi) : fallback;
}

float smoothstep_clamped(float t) {
    t = std::clamp(t, 0.0f, 1.0f);
    return (3.0f - 2.0f * t) * (t * t);
}

// smoothstep from g / 2 to g of x; a step at g / 2 for g <= 0.
float step_strength(float g, float x) {
    if (!(g > 0.0f)) return x >= g / 2.0f ? 1.0f : 0.0f;
    return smoothstep_clamped((x - g / 2.0f) / (g / 2.0f));
}

std::uint64_t to_count(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 1.8e19f) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v);
}

// The lines of a pass: how many, how long, and the plane index of element i of line l.
struct Lines {
    std::uint64_t count;
    std::uint64_t length;
    std::uint64_t width;
    bool horizontal;
    std::uint64_t at(std::uint64_t l, std::uint64_t i) const {
        return horizontal ? l * width + i : i * width + l;
    }
    // Element i of line l lies at first(l) + i * stride().
    std::uint64_t first(std::uint64_t l) const { return horizontal ? l * width : l; }
    std::uint64_t stride() const { return horizontal ? 1 : width; }
};
Lines lines_of(const LinePass& p) {
    return {p.horizontal ? p.height : p.width, p.horizontal ? p.width : p.height, p.width,
            p.horizontal};
}

float dot3(const std::array<float, 3>& a, const std::array<float, 3>& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

std::array<float, 3> unit_normal(const KeyLightShading& c, std::uint64_t x, std::uint64_t y,
                                 float sx, float sy) {
    if (c.normal && c.normal->width > 0 && c.normal->height > 0) {
        const RgbaImage& n = *c.normal;
        const auto nw = static_cast<float>(n.width);
        const auto nh = static_cast<float>(n.height);
        const float u = std::clamp((static_cast<float>(x) + 0.5f) * nw /
                                           static_cast<float>(std::max<std::uint64_t>(c.width, 1)) -
                                       0.5f,
                                   0.0f, nw - 1.0f);
        const float v =
            std::clamp((static_cast<float>(y) + 0.5f) * nh /
                               static_cast<float>(std::max<std::uint64_t>(c.height, 1)) -
                           0.5f,
                       0.0f, nh - 1.0f);
        const auto x0 = static_cast<std::uint64_t>(u);
        const auto y0 = static_cast<std::uint64_t>(v);
        const std::uint64_t x1 = std::min(x0 + 1, n.width - 1);
        const std::uint64_t y1 = std::min(y0 + 1, n.height - 1);
        const float fx = u - static_cast<float>(x0);
        const float fy = v - static_cast<float>(y0);
        std::array<float, 3> m{};
        for (std::size_t k = 0; k < 3; ++k) {
            const auto dec = [&](std::uint64_t px, std::uint64_t py) {
                return 2.0f * n.row(py)[4 * px + k] - 1.0f;
            };
            const float top = dec(x0, y0) + (dec(x1, y0) - dec(x0, y0)) * fx;
            const float bottom = dec(x0, y1) + (dec(x1, y1) - dec(x0, y1)) * fx;
            m[k] = top + (bottom - top) * fy;
        }
        const float len = std::sqrt(dot3(m, m));
        if (len > 0.5f) return {m[0] / len, m[1] / len, m[2] / len};
    }
    const float len = std::sqrt(sx * sx + sy * sy + 1.0f);
    return {-sx / len, -sy / len, 1.0f / len};
}

}  // namespace

// ---- prepared lights and the shading model ----

std::array<float, 3> parse_light_color(std::string_view text) {
    while (!text.empty() && text.front() == '#') text.remove_prefix(1);
    std::array<float, 3> c{};
    for (std::size_t k = 0; k < 3; ++k) {
        int v = 255;
        if (text.size() >= 2 * k + 2) {
            int parsed = 0;
            bool ok = true;
            for (std::size_t j = 0; j < 2; ++j) {
                const char ch = text[2 * k + j];
                int d = -1;
                if (ch >= '0' && ch <= '9') d = ch - '0';
                if (ch >= 'a' && ch <= 'f') d = ch - 'a' + 10;
                if (ch >= 'A' && ch <= 'F') d = ch - 'A' + 10;
                if (d < 0) ok = false;
                parsed = parsed * 16 + d;
            }
            if (ok) v = parsed;
        }
        c[k] = srgb_decode_open(static_cast<float>(v) / 255.0f);
    }
    return c;
}

std::vector<LightSetup> key_light_setup(std::span<const KeyLightSpec> lights, float short_side,
                                        float roi_x, float roi_y, float full_width,
                                        float full_height, float k) {
    std::vector<LightSetup> out;
    out.reserve(lights.size());
    for (const KeyLightSpec& l : lights) {
        LightSetup s;
        s.color = parse_light_color(l.color);
        s.strength = l.strength;
        const bool point = l.kind == "point";
        const bool spot = l.kind == "spot";
        if (!point && !spot) {
            const float el = std::clamp(l.elevation, 5.0f, 90.0f) * kKeyLightRadiansPerDegree;
            const float az = l.azimuth * kKeyLightRadiansPerDegree;
            s.dir = {std::cos(az) * std::cos(el), -std::sin(az) * std::cos(el), std::sin(el)};
            const float sd = clamp_or(l.sun_depth, 0.0f, 100.0f, 0.0f);
            const float sr = clamp_or(l.sun_reach, 0.0f, 100.0f, 50.0f);
            s.sun = !(sd == 0.0f && sr == 50.0f);
            s.level = 1.0f - sd / 100.0f;
            s.reach = sr >= 50.0f ? (100.0f - sr) / 50.0f : std::exp2(3.0f * (50.0f - sr) / 50.0f);
            out.push_back(s);
            continue;
        }
        float px = l.px, py = l.py, depth = l.depth, range = l.range;
        if (spot) {
            px = clamp_or(px, -10.0f, 10.0f, 0.5f);
            py = clamp_or(py, -10.0f, 10.0f, 0.5f);
            range = clamp_or(range, 0.0f, 100.0f, 50.0f);
            depth = clamp_or(depth, 0.0f, 100.0f, 50.0f);
            s.strength = clamp_or(l.strength, -3.0f, 3.0f, 0.0f);
        }
        s.kind = spot ? LightKind::Spot : LightKind::Point;
        s.pos = {(px - roi_x) * full_width, (py - roi_y) * full_height,
                 k * (0.2f + 1.0f - depth / 100.0f)};
        const float reach = std::max(range / 100.0f * short_side * 1.2f, 8.0f);
        s.reach_sq = reach * reach;
        if (spot) {
            const float tx = clamp_or(l.tx, -10.0f, 10.0f, 0.5f);
            const float ty = clamp_or(l.ty, -10.0f, 10.0f, 0.5f);
            const float td = clamp_or(l.target_depth, 0.0f, 100.0f, 50.0f);
            const std::array<float, 3> d = {(tx - roi_x) * full_width - s.pos[0],
                                            (ty - roi_y) * full_height - s.pos[1],
                                            k * (1.0f - td / 100.0f) - s.pos[2]};
            const float len = std::sqrt(dot3(d, d));
            s.aim = len > 0.001f ? std::array<float, 3>{d[0] / len, d[1] / len, d[2] / len}
                                 : std::array<float, 3>{0.0f, 0.0f, -1.0f};
            const float outer = clamp_or(l.cone, 1.0f, 89.0f, 25.0f);
            const float soft = clamp_or(l.softness, 0.0f, 100.0f, 30.0f);
            const float inner =
                std::max(std::min((1.0f - soft / 100.0f) * outer, outer - 0.25f), 0.0f);
            s.cos_inner = std::cos(inner * kKeyLightRadiansPerDegree);
            s.cos_outer = std::cos(outer * kKeyLightRadiansPerDegree);
        }
        out.push_back(s);
    }
    return out;
}

std::array<float, 3> key_light_shade(const KeyLightShading& c, std::uint64_t x, std::uint64_t y,
                                     float sx, float sy, float h) {
    const std::array<float, 3> n = unit_normal(c, x, y, sx, sy);
    std::array<float, 3> f = {1.0f, 1.0f, 1.0f};
    for (const LightSetup& s : c.lights) {
        float g = 0.0f;
        if (s.kind == LightKind::Directional) {
            const float weight =
                s.sun ? std::max(1.0f - 0.65f * s.reach * std::fabs(h - s.level), 0.0f)
                      : 0.65f * h + 0.35f;
            g = ((1.0f - c.ambient) * std::max(dot3(n, s.dir), 0.0f) + c.ambient) * weight *
                s.strength;
        } else {
            const std::array<float, 3> d = {s.pos[0] - static_cast<float>(x),
                                            s.pos[1] - static_cast<float>(y + c.first_row),
                                            s.pos[2] - c.k * h};
            const float dist = std::max(std::sqrt(dot3(d, d)), 0.001f);
            const float cosine = dot3(n, d) / dist;
            // The two kinds sum their falloff's terms in their own orders.
            const float lift = (2.5f * d[2]) * (2.5f * d[2]);
            const float falloff =
                s.reach_sq / (s.kind == LightKind::Spot
                                  ? lift + d[1] * d[1] + d[0] * d[0] + s.reach_sq
                                  : lift + d[0] * d[0] + s.reach_sq + d[1] * d[1]);
            float cone = 1.0f;
            if (s.kind == LightKind::Spot) {
                const float q = -dot3(s.aim, d) / dist;
                if (s.cos_outer >= s.cos_inner) {
                    if (!(q >= s.cos_outer)) continue;
                } else {
                    cone = smoothstep_clamped((q - s.cos_outer) / (s.cos_inner - s.cos_outer));
                    if (!(cone > 0.0f)) continue;
                }
            }
            g = falloff * std::max(cosine, 0.0f) * cone * s.strength;
            if (g > 0.0f && !c.brightness.empty()) g *= 0.18f / c.brightness[y * c.width + x];
        }
        if (g >= 0.0f) {
            for (std::size_t k = 0; k < 3; ++k) f[k] *= 1.0f + g * s.color[k];
        } else {
            const float m = std::min({s.color[0], s.color[1], s.color[2]});
            for (std::size_t k = 0; k < 3; ++k) {
                float fk = 1.0f + g * (1.0f - s.color[k] + m);
                if (fk < 0.2f) fk = 0.2f * std::exp((fk - 0.2f) / 0.2f);
                f[k] *= fk;
            }
        }
    }
    return f;
}

std::vector<float> luma_plane(const RgbaImage& image) {
    std::vector<float> out(image.width * image.height);
    parallel_for_each_row(image.height, [&](std::uint64_t y) {
        const float* p = image.row(y);
        float* o = out.data() + y * image.width;
        for (std::uint64_t x = 0; x < image.width; ++x, p += 4)
            o[x] = std::max(0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2], 0.0f);
    });
    return out;
}

std::vector<float> key_light_brightness(const RgbaImage& image, float short_side) {
    const std::vector<float> l = luma_plane(image);
    const std::uint64_t r =
        std::max<std::uint64_t>(to_count(std::round(std::max(short_side, 1.0f) * 0.015f)), 1);
    const std::vector<float> b1 = box_mean_plane(l, image.width, image.height, r);
    std::vector<float> b = box_mean_plane(b1, image.width, image.height, r);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = std::max({b[i], l[i], 0.02f});
    return b;
}

// ---- line kernels ----

std::vector<double> window_sum(std::span<const double> plane, const LinePass& pass,
                               std::uint64_t r) {
    const Lines lines = lines_of(pass);
    std::vector<double> out(plane.size(), 0.0);
    const std::uint64_t st = lines.stride();
    parallel_for_each_row(lines.count, [&](std::uint64_t l) {
        const double* in = plane.data() + lines.first(l);
        double* dst = out.data() + lines.first(l);
        for (std::uint64_t i = 0; i < lines.length; ++i) {
            const std::uint64_t lo = i > r ? i - r : 0;
            const std::uint64_t hi = std::min(lines.length - 1, i + std::min(r, lines.length));
            double s = 0.0;
            for (std::uint64_t j = lo; j <= hi; ++j) s += in[j * st];
            dst[i * st] = s;
        }
    });
    return out;
}

std::vector<std::pair<float, float>> window_range(std::span<const std::pair<float, float>> plane,
                                                  const LinePass& pass, std::uint64_t r) {
    const Lines lines = lines_of(pass);
    std::vector<std::pair<float, float>> out(plane.size());
    const std::uint64_t st = lines.stride();
    parallel_for_each_row(lines.count, [&](std::uint64_t l) {
        const std::pair<float, float>* in = plane.data() + lines.first(l);
        std::pair<float, float>* dst = out.data() + lines.first(l);
        for (std::uint64_t i = 0; i < lines.length; ++i) {
            const std::uint64_t lo = i > r ? i - r : 0;
            const std::uint64_t hi = std::min(lines.length - 1, i + std::min(r, lines.length));
            float mn = std::numeric_limits<float>::infinity();
            float mx = -std::numeric_limits<float>::infinity();
            for (std::uint64_t j = lo; j <= hi; ++j) {
                const float a = in[j * st].first;
                const float b = in[j * st].second;
                if (a < mn) mn = a;
                if (b > mx) mx = b;
            }
            dst[i * st] = {mn, mx};
        }
    });
    return out;
}

BilateralLine bilateral_line(std::span<const float> plane, const LinePass& pass, std::uint64_t r,
                             float sigma, float range_scale) {
    const Lines lines = lines_of(pass);
    BilateralLine out{std::vector<float>(plane.size()), std::vector<float>(plane.size())};
    std::vector<float> spatial(r + 1);
    for (std::uint64_t k = 0; k <= r; ++k) {
        const auto kf = static_cast<float>(k);
        spatial[k] = std::exp(-kf * kf / (2.0f * sigma * sigma));
    }
    parallel_for_each_row(lines.count, [&](std::uint64_t l) {
        for (std::uint64_t i = 0; i < lines.length; ++i) {
            const float c = plane[lines.at(l, i)];
            const std::uint64_t lo = i > r ? i - r : 0;
            const std::uint64_t hi = std::min(lines.length - 1, i + std::min(r, lines.length));
            double num = 0.0, den = 0.0, all = 0.0;
            for (std::uint64_t j = lo; j <= hi; ++j) {
                const float t = plane[lines.at(l, j)];
                const float v = spatial[j > i ? j - i : i - j];
                const float q = (t - c) / range_scale;
                const float u = std::exp(-(q * q) * (q * q));
                num += static_cast<double>(t) * u * v;
                den += static_cast<double>(u) * v;
                all += v;
            }
            out.value[lines.at(l, i)] = den > 0.0 ? static_cast<float>(num / den) : c;
            out.edge[lines.at(l, i)] = all > 0.0 ? static_cast<float>(1.0 - den / all) : 0.0f;
        }
    });
    return out;
}

namespace {

// A sorted window of at most 13 values that slides along a line.
struct SortedWindow {
    std::array<float, 13> v{};
    std::size_t n = 0;
    void insert(float x) {
        std::size_t i = n++;
        while (i > 0 && v[i - 1] > x) {
            v[i] = v[i - 1];
            --i;
        }
        v[i] = x;
    }
    // Removes one value equal to x (bitwise or as compared; NaN by bits).
    void remove(float x) {
        std::size_t i = 0;
        while (i < n && !(v[i] == x) &&
               std::bit_cast<std::uint32_t>(v[i]) != std::bit_cast<std::uint32_t>(x))
            ++i;
        if (i == n) i = n - 1;
        for (; i + 1 < n; ++i) v[i] = v[i + 1];
        --n;
    }
    float median() const { return v[n / 2]; }
};

}  // namespace

std::vector<float> line_median(std::span<const float> plane, const LinePass& pass,
                               std::uint64_t r) {
    r = std::min<std::uint64_t>(r, 6);
    std::vector<float> out(plane.size());
    const std::uint64_t w = pass.width;
    const std::uint64_t h = pass.height;
    if (w == 0 || h == 0) return out;
    // The window slides along each line; a column pass walks blocks of columns down the rows so
    // that it reads whole rows in order.
    const std::uint64_t len = pass.horizontal ? w : h;
    const std::uint64_t lines = pass.horizontal ? h : w;
    constexpr std::uint64_t kBlock = 64;
    const std::uint64_t tasks = pass.horizontal ? lines : (lines + kBlock - 1) / kBlock;
    parallel_for_each_row(tasks, [&](std::uint64_t task) {
        const std::uint64_t first = pass.horizontal ? task : task * kBlock;
        const std::uint64_t count = pass.horizontal ? 1 : std::min(kBlock, lines - first);
        std::array<SortedWindow, kBlock> win{};
        const auto at = [&](std::uint64_t line, std::uint64_t i) {
            return pass.horizontal ? line * w + i : i * w + line;
        };
        for (std::uint64_t l = 0; l < count; ++l)
            for (std::uint64_t j = 0; j <= std::min(r, len - 1); ++j)
                win[l].insert(plane[at(first + l, j)]);
        for (std::uint64_t i = 0; i < len; ++i)
            for (std::uint64_t l = 0; l < count; ++l) {
                SortedWindow& sw = win[l];
                if (i > 0) {
                    if (i + r < len) sw.insert(plane[at(first + l, i + r)]);
                    if (i > r) sw.remove(plane[at(first + l, i - r - 1)]);
                }
                out[at(first + l, i)] = sw.median();
            }
    });
    return out;
}

std::vector<float> edge_stopped_slope(std::span<const float> plane, std::span<const float> edge,
                                      const LinePass& pass, float threshold, float divisor) {
    std::vector<float> out(plane.size(), 0.0f);
    if (pass.width <= 2 || pass.height <= 2) return out;
    const Lines lines = lines_of(pass);
    parallel_for_each_row(lines.count, [&](std::uint64_t l) {
        for (std::uint64_t i = 0; i < lines.length; ++i) {
            const float v = plane[lines.at(l, i)];
            const float back = v - plane[lines.at(l, i > 0 ? i - 1 : i)];
            const float fwd = plane[lines.at(l, i + 1 < lines.length ? i + 1 : i)] - v;
            const float wb = 1.0f - step_strength(threshold, std::fabs(back));
            const float wf = 1.0f - step_strength(threshold, std::fabs(fwd));
            const float slope = wb + wf <= 0.000001f ? 0.0f : (back * wb + fwd * wf) / (wb + wf);
            out[lines.at(l, i)] = (1.0f - edge[lines.at(l, i)]) * slope / divisor;
        }
    });
    return out;
}

std::vector<float> slope_halo_suppress(std::span<const float> depth, std::span<const float> slope,
                                       const LinePass& pass, std::uint64_t reach, float threshold) {
    const Lines lines = lines_of(pass);
    std::vector<float> out(slope.size());
    parallel_for_each_row(lines.count, [&](std::uint64_t l) {
        const std::uint64_t last = lines.length - 1;
        for (std::uint64_t i = 0; i < lines.length; ++i) {
            const float d0 = depth[lines.at(l, i)];
            float result = slope[lines.at(l, i)];
            const std::uint64_t steps = std::min(reach, lines.length);
            for (std::uint64_t k = 1; k <= steps && k <= i; ++k) {
                const float dq = depth[lines.at(l, i - k)];
                const float e =
                    step_strength(threshold, std::fabs(dq - depth[lines.at(l, i - k + 1)]));
                if (!(e > 0.0f)) continue;
                if (dq > d0) {
                    const float g = slope[lines.at(l, std::min(last, i + steps))];
                    if (result < g) result -= e * (result - g);
                }
                break;
            }
            for (std::uint64_t k = 1; k <= steps && i + k <= last; ++k) {
                const float dq = depth[lines.at(l, i + k)];
                const float e =
                    step_strength(threshold, std::fabs(dq - depth[lines.at(l, i + k - 1)]));
                if (!(e > 0.0f)) continue;
                if (dq > d0) {
                    const float g = slope[lines.at(l, i >= steps ? i - steps : 0)];
                    if (result > g) result -= e * (result - g);
                }
                break;
            }
            out[lines.at(l, i)] = result;
        }
    });
    return out;
}

// ---- the reconstruction ----

namespace {

std::uint64_t round_count(float v) {
    return to_count(std::round(v));
}

// A continuous cell coordinate: the lower cell, the next one and the fraction.
struct CellCoord {
    std::uint64_t c0;
    std::uint64_t c1;
    float f;
};
// The position within the cell is taken from the pixel's offset inside its cell, so that it
// does not depend on how far the output lies from the frame's top (a band and the whole frame
// give the same bits).
CellCoord cell_coord(std::uint64_t p, std::uint64_t offset, std::uint64_t b, std::uint64_t cells) {
    const std::uint64_t at = p + offset;
    std::uint64_t c = at / b;
    float f = (static_cast<float>(at % b) + 0.5f) / static_cast<float>(b) - 0.5f;
    if (f < 0.0f) {
        if (c == 0) return {0, std::min<std::uint64_t>(1, cells - 1), 0.0f};
        --c;
        f += 1.0f;
    }
    if (c >= cells - 1) return {cells - 1, cells - 1, 0.0f};
    return {c, c + 1, f};
}

float bilinear(std::span<const float> grid, std::uint64_t gw, const CellCoord& cx,
               const CellCoord& cy) {
    const float top =
        grid[cy.c0 * gw + cx.c0] + (grid[cy.c0 * gw + cx.c1] - grid[cy.c0 * gw + cx.c0]) * cx.f;
    const float bottom =
        grid[cy.c1 * gw + cx.c0] + (grid[cy.c1 * gw + cx.c1] - grid[cy.c1 * gw + cx.c0]) * cx.f;
    return top + (bottom - top) * cy.f;
}

}  // namespace

ReliefCells relief_cells(const OpFrame& frame, std::uint64_t w, std::uint64_t h) {
    ReliefCells c;
    const float s = frame.short_side;
    c.a = std::max<std::uint64_t>(round_count(0.02f * s), 2);
    c.b = std::max<std::uint64_t>((c.a + 5) / 6, 1);
    c.ox = round_count(frame.roi_x * frame.full_width) % c.b;
    c.oy = (round_count(frame.roi_y * frame.full_height) + frame.first_row) % c.b;
    c.cells_x = (w + c.ox + c.b - 1) / c.b;
    c.cells_y = (h + c.oy + c.b - 1) / c.b;
    c.n =
        std::max<std::uint64_t>(round_count(static_cast<float>(c.a) / static_cast<float>(c.b)), 2);
    c.sigma = std::max(static_cast<float>(c.n) * 0.5f, 1.0f);
    c.step_threshold = 0.15f / static_cast<float>(c.n);
    c.r_med = std::clamp<std::uint64_t>(round_count(2.0f * s / 1365.0f), 2, 6);
    return c;
}

RgbaImage key_light_estimated_relief(std::span<const float> height, float slope_scale,
                                     const OpFrame& frame, const KeyLightShading& shading,
                                     const RgbaImage& in) {
    const std::uint64_t w = in.width;
    const std::uint64_t h = in.height;
    const ReliefCells g = relief_cells(frame, w, h);
    const std::uint64_t gw = g.cells_x;
    const std::uint64_t gh = g.cells_y;
    const std::uint64_t cells = gw * gh;
    const auto col_range = [&](std::uint64_t cx) {
        const std::uint64_t lo = cx * g.b > g.ox ? cx * g.b - g.ox : 0;
        return std::pair{lo, std::min((cx + 1) * g.b - g.ox, w)};
    };
    const auto row_range = [&](std::uint64_t cy) {
        const std::uint64_t lo = cy * g.b > g.oy ? cy * g.b - g.oy : 0;
        return std::pair{lo, std::min((cy + 1) * g.b - g.oy, h)};
    };

    // Cell medians of the height.
    std::vector<float> c0(cells, 0.0f);
    parallel_for_each_row(gh, [&](std::uint64_t cy) {
        std::vector<float> values;
        const auto [y0, y1] = row_range(cy);
        for (std::uint64_t cx = 0; cx < gw; ++cx) {
            const auto [x0, x1] = col_range(cx);
            values.clear();
            for (std::uint64_t y = y0; y < y1; ++y)
                for (std::uint64_t x = x0; x < x1; ++x) values.push_back(height[y * w + x]);
            if (values.empty()) continue;
            std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
            c0[cy * gw + cx] = values[values.size() / 2];
        }
    });

    const LinePass grid_x{gw, gh, true};
    const LinePass grid_y{gw, gh, false};
    const BilateralLine bx = bilateral_line(c0, grid_x, g.n, g.sigma, 0.05f);
    const BilateralLine by = bilateral_line(bx.value, grid_y, g.n, g.sigma, 0.05f);
    std::vector<float> edge_mask(cells);
    for (std::uint64_t i = 0; i < cells; ++i)
        edge_mask[i] = smoothstep_clamped((std::max(bx.edge[i], by.edge[i]) - 0.3f) / 0.3f);

    const std::vector<float> hmed =
        line_median(line_median(height, {w, h, true}, g.r_med), {w, h, false}, g.r_med);

    const auto b = static_cast<float>(g.b);
    std::vector<float> gx = slope_halo_suppress(
        c0, edge_stopped_slope(by.value, edge_mask, grid_x, g.step_threshold, b), grid_x, 2 * g.n,
        g.step_threshold);
    std::vector<float> gy = slope_halo_suppress(
        c0, edge_stopped_slope(by.value, edge_mask, grid_y, g.step_threshold, b), grid_y, 2 * g.n,
        g.step_threshold);
    for (std::uint64_t i = 0; i < cells; ++i) {
        const float t =
            (frame.short_side * std::sqrt(gx[i] * gx[i] + gy[i] * gy[i]) - 0.35f) / (0.9f - 0.35f);
        const float damp = smoothstep_clamped(t);
        gx[i] *= damp;
        gy[i] *= damp;
    }

    // Per-pixel light factors from the smoothed cell slopes.
    std::vector<std::array<float, 3>> factors(w * h);
    parallel_for_each_row(h, [&](std::uint64_t y) {
        const CellCoord cy = cell_coord(y, g.oy, g.b, gh);
        for (std::uint64_t x = 0; x < w; ++x) {
            const CellCoord cx = cell_coord(x, g.ox, g.b, gw);
            factors[y * w + x] =
                key_light_shade(shading, x, y, bilinear(gx, gw, cx, cy) * slope_scale,
                                bilinear(gy, gw, cx, cy) * slope_scale, hmed[y * w + x]);
        }
    });

    // Weighted sums per cell: weight, h, h^2, then per channel F and h F.
    constexpr std::size_t kSums = 9;
    std::vector<std::vector<double>> sums(kSums, std::vector<double>(cells, 0.0));
    std::array<std::vector<std::pair<float, float>>, 3> extremes;
    for (auto& e : extremes)
        e.assign(cells,
                 {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()});
    parallel_for_each_row(gh, [&](std::uint64_t cy) {
        const auto [y0, y1] = row_range(cy);
        for (std::uint64_t cx = 0; cx < gw; ++cx) {
            const std::uint64_t c = cy * gw + cx;
            const double omega = 1.0 - edge_mask[c];
            const auto [x0, x1] = col_range(cx);
            std::array<double, kSums> s{};
            for (std::uint64_t y = y0; y < y1; ++y)
                for (std::uint64_t x = x0; x < x1; ++x) {
                    const double hv = hmed[y * w + x];
                    const auto& f = factors[y * w + x];
                    s[0] += omega;
                    s[1] += omega * hv;
                    s[2] += omega * hv * hv;
                    for (std::size_t k = 0; k < 3; ++k) {
                        s[3 + k] += omega * f[k];
                        s[6 + k] += omega * hv * f[k];
                        if (omega > 0.0) {
                            auto& [mn, mx] = extremes[k][c];
                            mn = std::min(mn, f[k]);
                            mx = std::max(mx, f[k]);
                        }
                    }
                }
            for (std::size_t k = 0; k < kSums; ++k) sums[k][c] = s[k];
        }
    });
    for (auto& s : sums) s = window_sum(window_sum(s, grid_x, g.n), grid_y, g.n);
    for (auto& e : extremes) e = window_range(window_range(e, grid_x, g.n), grid_y, g.n);

    std::array<KeyLightChannelGrid, 3> models;
    for (std::size_t k = 0; k < 3; ++k) {
        KeyLightChannelGrid& m = models[k];
        m.base.assign(cells, 1.0f);
        m.slope.assign(cells, 0.0f);
        m.range.assign(cells, {1.0f, 1.0f});
        for (std::uint64_t c = 0; c < cells; ++c) {
            const double s0 = sums[0][c], s1 = sums[1][c], s2 = sums[2][c];
            const double sk = sums[3 + k][c], s1k = sums[6 + k][c];
            if (s0 <= 1e-6) continue;
            const double den = s2 * s0 - s1 * s1;
            const double slope = den > 1e-6 * s0 * s0 ? (s0 * s1k - s1 * sk) / den : 0.0;
            m.slope[c] = static_cast<float>(slope);
            m.base[c] = static_cast<float>((sk - slope * s1) / s0);
            const auto [mn, mx] = extremes[k][c];
            m.range[c] = mn <= mx ? std::array<float, 2>{mn, mx} : std::array<float, 2>{1.0f, 1.0f};
        }
    }

    RgbaImage out = RgbaImage::create_uninit(w, h);
    const float s = frame.short_side;
    parallel_for_each_row(h, [&](std::uint64_t y) {
        const CellCoord cy = cell_coord(y, g.oy, g.b, gh);
        const float* src = in.row(y);
        float* dst = out.row(y);
        const std::uint64_t yu = y > 0 ? y - 1 : y;
        const std::uint64_t yd = y + 1 < h ? y + 1 : y;
        for (std::uint64_t x = 0; x < w; ++x) {
            const CellCoord cx = cell_coord(x, g.ox, g.b, gw);
            const std::uint64_t xl = x > 0 ? x - 1 : x;
            const std::uint64_t xr = x + 1 < w ? x + 1 : x;
            const float dx = (hmed[y * w + xr] - hmed[y * w + xl]) / 2.0f;
            const float dy = (hmed[yd * w + x] - hmed[yu * w + x]) / 2.0f;
            const float edge =
                smoothstep_clamped((s * std::sqrt(dx * dx + dy * dy) - 20.0f) / 40.0f);
            const float blend = std::max(edge, bilinear(edge_mask, gw, cx, cy));
            const float hv = hmed[y * w + x];
            const std::array<std::uint64_t, 4> corners = {cy.c0 * gw + cx.c0, cy.c0 * gw + cx.c1,
                                                          cy.c1 * gw + cx.c0, cy.c1 * gw + cx.c1};
            const auto& f = factors[y * w + x];
            for (std::uint32_t k = 0; k < 3; ++k) {
                const std::array<float, 4> m = clamp_to_band_ranges(corners, models, k, hv);
                const float top = m[0] + (m[1] - m[0]) * cx.f;
                const float bottom = m[2] + (m[3] - m[2]) * cx.f;
                const float model = top + (bottom - top) * cy.f;
                const float z = f[k] + (model - f[k]) * blend;
                dst[4 * x + k] = std::max(z, 0.0f) * src[4 * x + k];
            }
            dst[4 * x + 3] = src[4 * x + 3];
        }
    });
    return out;
}

RgbaImage key_light_measured(std::span<const float> height, float slope_scale,
                             const KeyLightShading& shading, const RgbaImage& in) {
    RgbaImage out = RgbaImage::create_uninit(in.width, in.height);
    parallel_for_each_row(in.height, [&](std::uint64_t y) {
        const float* src = in.row(y);
        float* dst = out.row(y);
        for (std::uint64_t x = 0; x < in.width; ++x) {
            const std::uint64_t i = y * in.width + x;
            const float sx = edge_aware_slope(height, in.width, in.height, i, true, 0.15f);
            const float sy = edge_aware_slope(height, in.width, in.height, i, false, 0.15f);
            const auto f =
                key_light_shade(shading, x, y, sx * slope_scale, sy * slope_scale, height[i]);
            for (std::size_t k = 0; k < 3; ++k)
                dst[4 * x + k] = std::max(f[k], 0.0f) * src[4 * x + k];
            dst[4 * x + 3] = src[4 * x + 3];
        }
    });
    return out;
}

}  // namespace tervix::engine
