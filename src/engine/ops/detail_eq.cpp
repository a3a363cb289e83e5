// The detail equaliser: five self-guided smoothings of the encoded luminance, each from the
// luminance itself; the differences between neighbouring scales weighted by the band amounts and
// applied as a brightness ratio.
#include "engine/ops/detail_eq.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string_view>

#include "engine/band_state.h"
#include "engine/detail_helpers.h"
#include "engine/memory.h"
#include "engine/numeric.h"
#include "engine/op_context.h"
#include "engine/ops/color_math.h"
#include "engine/ops/detail.h"
#include "engine/ops/families.h"
#include "engine/ops/pixel_kernels.h"
#include "engine/parallel.h"
#include "engine/plane_filters.h"
#include "engine/sort_orders.h"

namespace tervix::engine {

namespace {

constexpr std::string_view kWeightNames[] = {"shadows", "midtones", "highlights",
                                             "red",     "green",    "blue"};
constexpr std::string_view kViewPrefix = "band:";
constexpr float kDetailEqSmoothingEpsilon = 0.005f;
constexpr float kDetailEqFloor = 0.45f;
constexpr float kDetailEqMinLuma = 0.000001f;
// E, P, the previous and the current smoothing, and the smoothing's two working planes.
constexpr std::uint64_t kDetailEqWorkingPlanes = 6;

// The last band (1 to 5) whose amount is not exactly 0 (NaN counts as not 0), or 0.
std::uint32_t last_active_band(const std::array<float, kDetailEqBands>& amounts) {
    std::uint32_t n = 0;
    for (std::uint32_t b = 1; b <= kDetailEqBands; ++b)
        if (amounts[b - 1] != 0.0f) n = b;
    return n;
}

float reference_extent(const graph::ParamMap& params, std::uint64_t width, std::uint64_t height) {
    return std::fmax(roi_fraction(params, width, height), 1.0f);
}

// The bands' smoothings, one at a time, each from E.
struct Smoothings {
    const RgbaImage& image;
    WorkPlane e;  // the encoded luminance
    float extent;

    void band(std::uint32_t b, WorkPlane& into) const {
        self_guided_smooth({e.data(), e.size()}, {into.data(), into.size()}, image.width,
                           image.height, detail_eq_band_radius(b, extent),
                           kDetailEqSmoothingEpsilon);
    }
};

// The zone and channel weights; none when all six are within 1e-6 of 1.
std::optional<std::array<float, 6>> channel_weights(const graph::ParamMap& params) {
    std::array<float, 6> w{};
    bool any = false;
    for (std::size_t k = 0; k < w.size(); ++k) {
        w[k] = number_param_or(params, kWeightNames[k], 100.0) / 100.0f;
        any = any || differs_from_neutral_gain(w[k]);
    }
    if (!any) return std::nullopt;
    return w;
}

// The output rows `rows` of the image (e and p hold those rows only).
RgbaImage apply_detail(const RgbaImage& image, const float* e, const float* p,
                       const std::optional<std::array<float, 6>>& weights, float range,
                       BufferRows rows) {
    RgbaImage out = RgbaImage::create_uninit(image.width, rows.rows);
    if (!out.data.empty())
        std::memcpy(out.data.data(), image.row(rows.first), out.data.size() * sizeof(float));
    float* px = out.data.data();
    parallel_rows(out.pixel_count(), 1 << 12, [&](std::uint64_t i0, std::uint64_t i1) {
        for (std::uint64_t i = i0; i < i1; ++i) {
            float* c = px + 4 * i;
            const float y = color::luma(c[0], c[1], c[2]);
            if (!(y > kDetailEqMinLuma) || p[i] == 0.0f) continue;
            const float v = std::fmax(e[i] + p[i], kDetailEqFloor * e[i]);
            const float ratio = color::decode(v) / y;
            if (!weights) {
                c[0] *= ratio;
                c[1] *= ratio;
                c[2] *= ratio;
                continue;
            }
            const float floor = color::decode(kDetailEqFloor * e[i]) / y;
            const color::ZoneWeights z =
                color::zone_weights(clamp01(color::encode(max0(range * y))));
            const std::array<float, 6>& w = *weights;
            const float zone = w[0] * z.shadows + w[1] * z.midtones + w[2] * z.highlights;
            for (int k = 0; k < 3; ++k) {
                const float mu = w[3 + k] * zone;
                c[k] *= mu == 1.0f ? ratio : std::fmax(1.0f + (ratio - 1.0f) * mu, floor);
            }
        }
    });
    return out;
}

// Band N as a grey picture: (finer - coarser) x 3 around mid grey, decoded.
RgbaImage view_band(const RgbaImage& image, const float* finer, const float* coarser) {
    RgbaImage out = RgbaImage::create_uninit(image.width, image.height);
    const float* src = image.data.data();
    float* o = out.data.data();
    parallel_rows(image.pixel_count(), 1 << 12, [&](std::uint64_t i0, std::uint64_t i1) {
        for (std::uint64_t i = i0; i < i1; ++i) {
            const float q = color::decode(clamp01((finer[i] - coarser[i]) * 3.0f + 0.5f));
            o[4 * i] = q;
            o[4 * i + 1] = q;
            o[4 * i + 2] = q;
            o[4 * i + 3] = src[4 * i + 3];
        }
    });
    return out;
}

}  // namespace

std::optional<std::uint32_t> detail_view_band(const graph::Node& node) {
    const std::string_view view = exact_text_param(node.params, "view", "");
    if (view.size() <= kViewPrefix.size() || !view.starts_with(kViewPrefix)) return std::nullopt;
    std::string_view digits = view.substr(kViewPrefix.size());
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint64_t n = 0;
    for (char ch : digits) {
        if (ch < '0' || ch > '9') return std::nullopt;
        if (n > (UINT64_MAX - 9) / 10) return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(ch - '0');
    }
    if (n < 1 || n > kDetailEqBands) return std::nullopt;
    return static_cast<std::uint32_t>(n);
}

std::array<float, kDetailEqBands> read_five_percent_params(
    const std::array<std::string_view, kDetailEqBands>& names, const graph::Node& node) {
    std::array<float, kDetailEqBands> out{};
    for (std::size_t b = 0; b < kDetailEqBands; ++b)
        out[b] = color::clampf(number_param_or(node.params, names[b], 0.0) / 100.0f, -1.0f, 1.0f);
    return out;
}

std::array<std::uint64_t, kDetailEqBands> detail_eq_box_radii(
    const std::array<DetailBandSize, kDetailEqBands>& sizes, float scale) {
    std::array<std::uint64_t, kDetailEqBands> out{};
    for (std::size_t b = 0; b < kDetailEqBands; ++b) {
        const float y = std::fmax(sizes[b].fraction * scale, sizes[b].minimum);
        out[b] = std::max<std::uint64_t>(saturating_round<std::uint64_t>(y * kSqrt3), 1);
    }
    return out;
}

std::uint64_t detail_eq_band_radius(std::uint32_t band, float extent) {
    return detail_eq_box_radii(kDetailEqBandSizes, extent)[band - 1];
}

std::uint64_t detail_eq_halo(const graph::Node& node, std::uint64_t width, std::uint64_t height) {
    const std::uint32_t band = detail_view_band(node).value_or(
        last_active_band(read_five_percent_params(kDetailEqBandNames, node)));
    if (band == 0) return 0;
    const float extent = reference_extent(node.params, width, height);
    return sat_add(sat_mul(2, detail_eq_band_radius(band, extent)), 2);
}

float detail_eq_halo_fraction(std::uint64_t size, std::uint32_t band) {
    if (band == 0) return 0.0f;
    const auto extent = static_cast<float>(std::max<std::uint64_t>(size, 1));
    const std::uint64_t r = detail_eq_band_radius(std::min(band, kDetailEqBands), extent);
    return static_cast<float>(2 * r + 2) / extent;
}

void add_detail_band(float* out, const float* finer, const float* coarser, std::uint64_t count,
                     float amount) {
    parallel_rows(count, 1 << 14, [&](std::uint64_t i0, std::uint64_t i1) {
        if (amount > 0.0f) {
            const float gain = 2.5f * amount;
            for (std::uint64_t i = i0; i < i1; ++i) {
                const float d = finer[i] - coarser[i];
                const float limit = d > 0.0f ? 0.16f : 0.6f;
                out[i] += gain * d / (1.0f + std::fabs(d) / limit);
            }
        } else {
            for (std::uint64_t i = i0; i < i1; ++i) out[i] += amount * (finer[i] - coarser[i]);
        }
    });
}

}  // namespace tervix::engine

namespace tervix::engine::ops {

namespace {

OpResult detail_eq(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(std::move(in.error()));
    const graph::ParamMap& p = node.params;
    const std::optional<std::uint32_t> view = detail_view_band(node);
    const std::array<float, kDetailEqBands> amounts =
        read_five_percent_params(kDetailEqBandNames, node);
    const std::uint32_t last = view ? *view : last_active_band(amounts);
    if (last == 0) return NodeValue{std::in_place_index<0>, std::move(*in)};

    const RgbaImage& image = **in;
    const std::uint64_t n = image.pixel_count();
    // The planes and the output are far beyond the render's estimate of this node: reserve them
    // first, so that an oversized picture ends with the memory text.
    auto reserved = reserve_memory_scoped(sat_mul(n, (kDetailEqWorkingPlanes + 4) * sizeof(float)),
                                          kWorkingBuffersLabel);
    if (!reserved) return std::unexpected(EngineError::from_memory(std::move(reserved.error())));

    // Radii follow the whole picture: the extent is read here, on the evaluating thread.
    const float extent = reference_extent(p, image.width, image.height);
    // In a band, the detail goes to the rows the band keeps, and the luminance starts at the first
    // row the smoothings or those rows read; a view reads every row.
    const BufferRows kept = band_kept_rows(image.height);
    std::uint64_t luma_first = 0;
    if (!view) {
        luma_first = kept.first;
        for (std::uint32_t b = 1; b <= last; ++b)
            luma_first = std::min(luma_first,
                                  self_guided_unread_rows(image.width, image.height,
                                                          detail_eq_band_radius(b, extent), b - 1));
    }
    const Smoothings smooth{image, encoded_luma_plane(image, luma_first), extent};
    // Each smoothing writes the whole of its plane.
    WorkPlane prev = unset_work_plane(n);
    WorkPlane current = unset_work_plane(n);
    if (view) {
        if (*view > 1) smooth.band(*view - 1, prev);
        smooth.band(*view, current);
        return make_image_value(
            view_band(image, *view > 1 ? prev.data() : smooth.e.data(), current.data()));
    }

    const std::uint64_t skip = kept.first * image.width;
    WorkPlane change = work_plane(kept.rows * image.width);
    for (std::uint32_t b = 1; b <= last; ++b) {
        smooth.band(b, current);
        const float a = amounts[b - 1];
        if (a != 0.0f)
            add_detail_band(change.data(), (b == 1 ? smooth.e.data() : prev.data()) + skip,
                            current.data() + skip, change.size(), a);
        std::swap(prev, current);
    }
    auto range = p.find("range_ev");
    const float g = range != p.end() && range->second.as_number()
                        ? std::exp2(static_cast<float>(*range->second.as_number()))
                        : 1.0f;
    return make_image_value(
        apply_detail(image, smooth.e.data() + skip, change.data(), channel_weights(p), g, kept));
}

constexpr OpRow kDetailEqRows[] = {
    {"tervix.detail_eq", detail_eq},
};

}  // namespace

std::span<const OpRow> detail_eq_rows() {
    return kDetailEqRows;
}

}  // namespace tervix::engine::ops
