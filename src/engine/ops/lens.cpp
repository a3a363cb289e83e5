// Operations of the lens family (rows joined by the dispatch; see engine/ops/families.h): lens
// correction.
#include "engine/ops/lens.h"

#include <algorithm>
#include <cmath>

#include "engine/numeric.h"
#include "engine/ops/families.h"
#include "engine/parallel.h"

namespace tervix::engine {

namespace {

// The test is strict, and NaN fails it, so a NaN coefficient counts as zero when lens_settings
// sets its switches and when identity() decides.
bool nonzero(float v) {
    return std::fabs(v) > 0.000000001f;
}

struct ModelName {
    std::string_view name;
    LensModel model;
};
constexpr ModelName kModels[] = {
    {"ptlens", LensModel::PtLens},
    {"poly3", LensModel::Poly3},
    {"poly5", LensModel::Poly5},
};

// The frame constants of a DNG warp: its centre in pixels and its normalising radius.
struct WarpFrame {
    double px = 0.0;
    double py = 0.0;
    double radius = 0.0;
};

// The centre is given as a fraction of the last pixel's index, and the radius is the distance to
// the farthest corner. A 101 x 51 frame with cx = cy = 0.5 has its centre at (50, 25) and a radius
// of about 55.9. A 1 x 1 frame ends with radius 0, which warp_point tests for.
WarpFrame warp_frame(const DngWarp& warp, std::uint64_t width, std::uint64_t height) {
    const double wx = width > 0 ? static_cast<double>(width - 1) : 0.0;
    const double wy = height > 0 ? static_cast<double>(height - 1) : 0.0;
    WarpFrame f{warp.cx * wx, warp.cy * wy, 0.0};
    const double corners[4][2] = {{0, 0}, {wx, 0}, {0, wy}, {wx, wy}};
    for (const auto& c : corners)
        f.radius = std::fmax(f.radius, std::hypot(c[0] - f.px, c[1] - f.py));
    return f;
}

// Maps a position in the corrected picture to the one to read in the input. Needs at least one
// plane, because size() - 1 would wrap round on an empty list.
std::array<float, 2> warp_point(const DngWarp& warp, const WarpFrame& f, float x, float y,
                                std::size_t plane) {
    if (!(f.radius > 0.0)) return {x, y};
    // A plane number past the end takes the last plane, so a warp with one plane serves all three
    // colours.
    const WarpPlane& k = warp.planes[std::min(plane, warp.planes.size() - 1)];
    const double dx = (x - f.px) / f.radius;
    const double dy = (y - f.py) / f.radius;
    const double r2 = dx * dx + dy * dy;
    const double r4 = r2 * r2;
    // k[0] = 1 with the rest 0 gives back the same point. With k[1] = 0.1 added, a point at the
    // full radius (r2 = 1) gets 1.1 and is read a tenth farther out.
    const double radial = k[0] + k[1] * r2 + k[2] * r4 + k[3] * (r4 * r2);
    // k[4] and k[5] add the tangential part, which depends on direction and not on distance alone;
    // the line for y swaps their roles.
    const double xo =
        f.px + f.radius * (radial * dx + 2.0 * k[4] * dx * dy + k[5] * (r2 + 2.0 * dx * dx));
    const double yo =
        f.py + f.radius * (radial * dy + k[4] * (r2 + 2.0 * dy * dy) + 2.0 * k[5] * dx * dy);
    return {static_cast<float>(xo), static_cast<float>(yo)};
}

// The four input pixels around (u, v), the position clamped to the edge pixels (NaN reads as 0),
// and the weights between them.
struct ClampedTaps {
    const float* a;  // (x0, y0)
    const float* b;  // (x1, y0)
    const float* c;  // (x0, y1)
    const float* d;  // (x1, y1)
    float fx;
    float fy;
};

ClampedTaps clamped_taps(const RgbaImage& in, float u, float v) {
    const std::uint64_t w = in.width;
    const std::uint64_t h = in.height;
    // fmax has to come first: it turns NaN into 0, where fmin first would turn it into the far
    // edge. It also removes negative values, which must not be cast to an unsigned integer.
    u = std::fmin(std::fmax(u, 0.0f), static_cast<float>(w - 1));
    v = std::fmin(std::fmax(v, 0.0f), static_cast<float>(h - 1));
    // Above 2^24 the float of w - 1 can round up past the last column, so the integer is limited
    // again.
    const std::uint64_t x0 = std::min(static_cast<std::uint64_t>(u), w - 1);
    const std::uint64_t y0 = std::min(static_cast<std::uint64_t>(v), h - 1);
    const std::uint64_t x1 = std::min(x0 + 1, w - 1);
    const std::uint64_t y1 = std::min(y0 + 1, h - 1);
    const float* top = in.row(y0);
    const float* bottom = in.row(y1);
    return {.a = top + 4 * x0,
            .b = top + 4 * x1,
            .c = bottom + 4 * x0,
            .d = bottom + 4 * x1,
            .fx = u - static_cast<float>(x0),
            .fy = v - static_cast<float>(y0)};
}

float lens_blend(const ClampedTaps& t, int c) {
    return (1.0f - t.fy) * ((1.0f - t.fx) * t.a[c] + t.fx * t.b[c]) +
           t.fy * ((1.0f - t.fx) * t.c[c] + t.fx * t.d[c]);
}

// Channel c of the input at (u, v), bilinear.
float sample_clamped(const RgbaImage& in, float u, float v, int c) {
    return lens_blend(clamped_taps(in, u, v), c);
}

// The correction of frame pixel (x, y); `warp_f` is the warp's frame when there is a warp.
RgbaPixel correct(const LensSettings& s, const WarpFrame& warp_f, const RgbaImage& in,
                  std::uint64_t x, std::uint64_t y) {
    const float dx = static_cast<float>(x) - s.cx;
    const float dy = static_cast<float>(y) - s.cy;
    const float r = std::sqrt(dx * dx + dy * dy);
    // 0 at the centre and 1 at the corners, whatever the frame's shape.
    const float f = r / s.r_diag;
    float g = 1.0f;
    if (s.vignette_on) {
        // A smooth step from v_mid out to the corner. With v_mid = 0.5 and f = 0.75, t is 0.5 and
        // the step is 0.25 x 2 = 0.5, so a v_amount of 0.4 gives a gain of 1.2.
        const float t = std::clamp((f - s.v_mid) / std::fmax(1.0f - s.v_mid, 0.0001f), 0.0f, 1.0f);
        const float t2 = t * t;
        g = 1.0f + s.v_amount * t2 * (3.0f - 2.0f * t);
    }
    if (s.vig_on) {
        const float sf = s.scale * f;
        const float rho2 = sf * sf;
        const float rho4 = rho2 * rho2;
        const float p = 1.0f + s.k1 * rho2 + s.k2 * rho4 + s.k3 * (rho4 * rho2);
        // The polynomial is the lens's own falloff, so dividing undoes it: p = 0.7 brightens by
        // about 1.43. The floor limits this gain to 20 and keeps a polynomial that reaches zero or
        // below from dividing by zero or turning colours negative.
        g = g / std::fmax(p, 0.05f);
    }
    // The pixel at the output's own position. Alpha is taken from here on every path, even where
    // the colours are read elsewhere.
    const float* src = in.row(y) + 4 * x;
    // With no geometry the pixel is not resampled, so its colours change by the gain alone.
    if (!s.geom_on) return {src[0] * g, src[1] * g, src[2] * g, src[3]};

    // Each coefficient multiplies its whole power of the radius.
    const float rn = (r / s.r_short) * s.scale;
    const float rn2 = rn * rn;
    // The distortion and colour sliders use the half-diagonal radius, the profile models half the
    // shorter side, so both squares are needed.
    const float f2 = f * f;
    float m = 1.0f;
    if (s.model_on) {
        switch (s.model) {
            case LensModel::PtLens:
                // The constant part makes m exactly 1 in theory at rn = 1, so that circle stays in
                // place. With b = 0.02, a = c = 0 and rn = 0.5, m = 0.98 + 0.005 = 0.985.
                m = 1.0f - s.a - s.b - s.c + s.c * rn + s.b * rn2 + s.a * (rn2 * rn);
                break;
            case LensModel::Poly3:
                m = 1.0f - s.a + s.a * rn2;
                break;
            case LensModel::Poly5:
                // Unlike the other two models, this one leaves the scale at the centre at 1 and
                // lets it change at rn = 1, to 1 + a + b.
                m = 1.0f + s.a * rn2 + s.b * (rn2 * rn2);
                break;
            case LensModel::None:
                break;
        }
    }
    // Without lateral colour or per-channel warp planes the three channels are read at one
    // position: the same floats as reading each on its own, for a third of the work.
    if (!s.tca_on && s.k_red == 0.0f && s.k_blue == 0.0f &&
        (!s.warp || s.warp->planes.size() == 1)) {
        // A scale above 1 reads farther from the centre, which shrinks the picture. The warp is
        // applied afterwards, to the position this scale gives.
        const float scale = (1.0f + s.k_dist * f2) * m;
        std::array<float, 2> p{s.cx + dx * scale, s.cy + dy * scale};
        if (s.warp) p = warp_point(*s.warp, warp_f, p[0], p[1], 0);
        const ClampedTaps t = clamped_taps(in, p[0], p[1]);
        return {lens_blend(t, 0) * g, lens_blend(t, 1) * g, lens_blend(t, 2) * g, src[3]};
    }
    // Green keeps 1: it is the reference that red and blue are moved against.
    float t_ch[3] = {1.0f, 1.0f, 1.0f};
    if (s.tca_on) {
        t_ch[0] = s.vr + s.cr * rn + s.br * rn2;
        t_ch[2] = s.vb + s.cb * rn + s.bb * rn2;
    }
    const float k_ch[3] = {s.k_dist + s.k_red, s.k_dist, s.k_dist + s.k_blue};
    RgbaPixel out;
    for (int c = 0; c < 3; ++c) {
        const float scale = (1.0f + k_ch[c] * f2) * m * t_ch[c];
        std::array<float, 2> p{s.cx + dx * scale, s.cy + dy * scale};
        if (s.warp) p = warp_point(*s.warp, warp_f, p[0], p[1], static_cast<std::size_t>(c));
        out[c] = sample_clamped(in, p[0], p[1], c) * g;
    }
    out[3] = src[3];
    return out;
}

// Reads the frame size from the settings, so set_lens_frame must have run first.
WarpFrame settings_warp_frame(const LensSettings& s) {
    return s.warp ? warp_frame(*s.warp, s.width, s.height) : WarpFrame{};
}

}  // namespace

void set_lens_frame(LensSettings& s, std::uint64_t width, std::uint64_t height,
                    std::uint64_t first_row) {
    s.width = width;
    s.height = height;
    s.first_row = first_row;
    // Converted to float before the subtraction, so a width of 0 gives -0.5 and does not wrap. A
    // width of 4 gives 1.5, midway between columns 1 and 2.
    s.cx = (static_cast<float>(width) - 1.0f) / 2.0f;
    s.cy = (static_cast<float>(height) - 1.0f) / 2.0f;
    const float diag = std::sqrt(s.cx * s.cx + s.cy * s.cy);
    // A 1 x 1 frame has no diagonal; the floor keeps the division in correct() defined.
    s.r_diag = diag > 0.000001f ? diag : 0.000001f;
    const float shorter = std::fmin(s.cx, s.cy);
    s.r_short = shorter > 0.000001f ? shorter : 0.000001f;
}

// Relies on the switches lens_settings has set, but not on the frame. A warp that is present
// counts as a change whatever its coefficients.
bool LensSettings::identity() const {
    return !warp && !vignette_on && !model_on && !tca_on && !vig_on && !nonzero(k_dist) &&
           !nonzero(k_red) && !nonzero(k_blue);
}

std::expected<LensSettings, EngineError> lens_settings(const graph::Node& node) {
    const graph::ParamMap& p = node.params;
    LensSettings s;
    s.k_dist = std::clamp(number_param_or(p, "distortion", 0.0), -100.0f, 100.0f) / 1000.0f;
    // The full slider gives 0.005, so at the corner red or blue is read half a percent of the
    // radius away from where green is read.
    s.k_red = std::clamp(number_param_or(p, "ca_red", 0.0), -100.0f, 100.0f) / 20000.0f;
    s.k_blue = std::clamp(number_param_or(p, "ca_blue", 0.0), -100.0f, 100.0f) / 20000.0f;
    s.v_amount = std::clamp(number_param_or(p, "vignette", 0.0), -100.0f, 100.0f) / 100.0f;
    // The cap leaves the vignette's ramp at least 0.05 wide, so it cannot become a hard edge at
    // the corner.
    s.v_mid = std::fmin(std::clamp(number_param_or(p, "vignette_mid", 50.0), 0.0f, 100.0f) / 100.0f,
                        0.95f);
    s.a = number_param_or(p, "dist_a", 0.0);
    s.b = number_param_or(p, "dist_b", 0.0);
    s.c = number_param_or(p, "dist_c", 0.0);
    s.scale = std::clamp(number_param_or(p, "dist_scale", 1.0), 0.1f, 4.0f);
    s.vr = number_param_or(p, "tca_vr", 1.0);
    s.cr = number_param_or(p, "tca_cr", 0.0);
    s.br = number_param_or(p, "tca_br", 0.0);
    s.vb = number_param_or(p, "tca_vb", 1.0);
    s.cb = number_param_or(p, "tca_cb", 0.0);
    s.bb = number_param_or(p, "tca_bb", 0.0);
    s.k1 = number_param_or(p, "vig_k1", 0.0);
    s.k2 = number_param_or(p, "vig_k2", 0.0);
    s.k3 = number_param_or(p, "vig_k3", 0.0);
    auto model = text_param_or_default(node, "dist_model");
    if (!model) return std::unexpected(std::move(model.error()));
    // A name without a row in the table leaves the model at None, and its coefficients are then
    // ignored.
    for (const ModelName& m : kModels)
        if (*model == m.name) s.model = m.model;
    if (auto it = p.find("dng_warp"); it != p.end())
        if (const std::string* text = it->second.as_text()) s.warp = usable_dng_warp(*text);

    // The switches come last because they depend on the values and the model read above. A model
    // whose coefficients are all zero would give m = 1, so it stays off.
    s.model_on = s.model != LensModel::None && (nonzero(s.a) || nonzero(s.b) || nonzero(s.c));
    s.tca_on = nonzero(s.vr - 1.0f) || nonzero(s.cr) || nonzero(s.br) || nonzero(s.vb - 1.0f) ||
               nonzero(s.cb) || nonzero(s.bb);
    s.vig_on = nonzero(s.k1) || nonzero(s.k2) || nonzero(s.k3);
    s.vignette_on = std::fabs(s.v_amount) >= 0.0001f;
    // The two vignettes are left out: they change the gain and not the position, so they need no
    // resampling.
    s.geom_on = s.warp || nonzero(s.k_dist) || nonzero(s.k_red) || nonzero(s.k_blue) || s.tca_on ||
                s.model_on;
    return s;
}

std::expected<bool, EngineError> lens_correct_params(const graph::Node& node) {
    auto s = lens_settings(node);
    if (!s) return std::unexpected(std::move(s.error()));
    return s->identity();
}

std::array<float, 2> dng_warp_map(const DngWarp& warp, float x, float y, std::uint64_t width,
                                  std::uint64_t height, std::size_t plane) {
    if (warp.planes.empty()) return {x, y};
    return warp_point(warp, warp_frame(warp, width, height), x, y, plane);
}

// In a frame 100 wide with first_row = 20, k = 205 becomes n = 2205, which is column 5 of frame
// row 22. The warp's frame is worked out anew on each call, where lens_correct does it once.
RgbaPixel lens_correct_pixel(const LensSettings& s, const RgbaImage& input, std::uint64_t k) {
    const std::uint64_t n = k + s.width * s.first_row;
    return correct(s, settings_warp_frame(s), input, n % s.width, n / s.width);
}

}  // namespace tervix::engine

namespace tervix::engine::ops {

namespace {

OpResult lens_correct(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(std::move(in.error()));
    auto settings = lens_settings(node);
    if (!settings) return std::unexpected(std::move(settings.error()));
    // The input itself is passed on, with no new image made.
    if (settings->identity()) return NodeValue{std::in_place_index<0>, std::move(*in)};

    const RgbaImage& src = **in;
    // Read on the evaluating thread. In a band the input is indexed in frame coordinates, so it
    // must be the whole frame.
    const auto window = whole_input_band_window("lens correction", src.width, src.height);
    if (!window) return std::unexpected(std::move(window.error()));
    const std::uint64_t rows = window->rows;
    const std::uint64_t first_row = window->first;
    LensSettings& s = *settings;
    // Must come before settings_warp_frame and the loop, which read the frame fields it sets.
    set_lens_frame(s, src.width, src.height, first_row);
    const WarpFrame warp_f = settings_warp_frame(s);

    // Every pixel is written below.
    RgbaImage out = RgbaImage::create_uninit(src.width, rows);
    // Returns before any sampling, because clamped_taps needs at least one pixel.
    if (src.pixel_count() == 0) return make_image_value(std::move(out));
    const std::uint64_t width = src.width;
    // The settings, warp frame and input are only read, and each output row is written by its own
    // row index, so the row ranges need no locking.
    parallel_rows(rows, [&](std::uint64_t r0, std::uint64_t r1) {
        for (std::uint64_t row = r0; row < r1; ++row) {
            float* o = out.row(row);
            for (std::uint64_t x = 0; x < width; ++x) {
                // The output is indexed from the band's first row, the correction by frame row, so
                // a band gets the same centre and radius as the whole frame.
                const RgbaPixel p = correct(s, warp_f, src, x, first_row + row);
                std::copy(p.begin(), p.end(), o + 4 * x);
            }
        }
    });
    return make_image_value(std::move(out));
}

constexpr OpRow kLensRows[] = {
    {"tervix.lens_correct", lens_correct},
};

}  // namespace

std::span<const OpRow> lens_rows() {
    return kLensRows;
}

}  // namespace tervix::engine::ops
