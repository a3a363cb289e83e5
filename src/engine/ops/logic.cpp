// Operations of the logic family (rows joined by the dispatch; see engine/ops/families.h): small
// tools that let a graph combine and derive masks: a switch between two images under a mask,
// an image joined from single-channel planes, mask arithmetic, mask logic, a levels remap, a
// comparison with a level, and a per-pixel measure of an image.
//
// A mask port counts only when it carries a mask (an image there is as good as unconnected). With
// nothing to work on, the mask tools answer a 1 x 1 mask instead of an error.
#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/numeric.h"
#include "engine/ops/color_math.h"
#include "engine/ops/families.h"
#include "engine/ops/hue_lanes.h"
#include "engine/parallel.h"
#include "engine/plane_filters.h"

namespace tervix::engine::ops {

namespace {

// The plane of the first entry named `port`, when it is a mask.
const MaskPlane* mask_at(const GatheredInputs& inputs, std::string_view port) {
    const InputEntry* e = find_input(inputs, port);
    if (!e) return nullptr;
    const SharedMask* m = as_mask(e->value);
    // The pointer is borrowed from the mask held in the inputs, so it stays valid only while they
    // do. The callers here treat null as "not connected".
    return m ? m->get() : nullptr;
}

// The value of the first entry named `port`, when it is a mask.
const NodeValue* mask_value_at(const GatheredInputs& inputs, std::string_view port) {
    const InputEntry* e = find_input(inputs, port);
    // This gives the address of the whole value rather than of the plane, so that op_logic can
    // hand an input on as its own result.
    return e && as_mask(e->value) ? &e->value : nullptr;
}

// A choice: the stored text as it is, else the default; compared byte for byte by the caller.
std::string_view choice(const graph::ParamMap& params, std::string_view name,
                        std::string_view fallback) {
    // The view points into the node's parameters or at the fallback, so it must not outlive
    // either. A parameter of another kind, such as a number, also gives the fallback.
    auto it = params.find(name);
    if (it != params.end())
        if (const std::string* t = it->second.as_text()) return *t;
    return fallback;
}

// Wraps one number as a 1 x 1 mask, the answer of the mask tools when no mask is connected.
NodeValue single(float v) {
    MaskPlane m = MaskPlane::create(1, 1);
    m.data.data()[0] = v;
    return make_mask_value(std::move(m));
}

bool same_size(const MaskPlane& a, const MaskPlane& b) {
    return a.width == b.width && a.height == b.height;
}

// The smaller (larger) of a and b; a value that is not a number yields the other. Written as
// choices, so that loops over planes run on the vector lanes.
float min_of(float a, float b) {
    // Only a NaN differs from itself, which is what the tests a != a and b != b rely on. For
    // example, min_of(NaN, 0.3) is 0.3, and the result is NaN only when both are. Compiler options
    // that assume there are no NaNs would remove this.
    const float m = a < b ? a : b;
    return a != a ? b : (b != b ? a : m);
}
float max_of(float a, float b) {
    const float m = a > b ? a : b;
    return a != a ? b : (b != b ? a : m);
}

// Sets every out[i] to f(i) over the plane on the pool (its values may be unset before).
template <class F>
void fill_mask(MaskPlane& out, const F& f) {
    float* o = out.data.data();
    // The ranges run at the same time on several threads, so f may only read shared data and must
    // depend on nothing but i. Each index must be written by a single range; no lock guards the
    // plane.
    parallel_rows(out.pixel_count(), 4096, [&](std::uint64_t begin, std::uint64_t end) {
        for (std::uint64_t i = begin; i < end; ++i) o[i] = f(i);
    });
}

// ---- conditional and channel join ----

// The executor blends the returned image over "in" by the node's "mask" port, so choosing "fg"
// here shows it where the mask is 1.
OpResult op_conditional(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(in.error());
    // Without a mask, "fg" is ignored. An "fg" that is absent, not an image or of another size is
    // no error either: the input goes through as it is.
    if (mask_at(inputs, "mask")) {
        const InputEntry* fg = find_input(inputs, "fg");
        const SharedImage* img = fg ? as_image(fg->value) : nullptr;
        if (img && (*img)->width == (*in)->width && (*img)->height == (*in)->height) return *img;
    }
    // The handle of the input image is moved into the image alternative of the value, so no pixels
    // are copied.
    return NodeValue{std::in_place_index<0>, std::move(*in)};
}

// Builds an image from up to four masks, where the position in planes is also the channel offset
// in a pixel. The first connected mask in the order r, g, b, alpha sets the size. A missing colour
// stays 0 and a missing alpha stays 1, so a lone "g" mask gives an opaque image in shades of
// green.
OpResult op_channel_join(const graph::Node& node, const GatheredInputs& inputs) {
    const MaskPlane* planes[4] = {mask_at(inputs, "r"), mask_at(inputs, "g"), mask_at(inputs, "b"),
                                  mask_at(inputs, "alpha")};
    const MaskPlane* first = nullptr;
    for (const MaskPlane* p : planes)
        if (p && !first) first = p;
    if (!first) return make_image_value(RgbaImage::filled(1, 1, {0.0f, 0.0f, 0.0f, 1.0f}));
    // Every plane must match before the loops start, because they index each plane by the pixel
    // count of the output.
    for (const MaskPlane* p : planes)
        if (p && !same_size(*p, *first))
            return std::unexpected(EngineError::mismatched_dimensions(node.id));
    RgbaImage out = RgbaImage::filled(first->width, first->height, {0.0f, 0.0f, 0.0f, 1.0f});
    float* o = out.data.data();
    parallel_rows(out.pixel_count(), 4096, [&](std::uint64_t begin, std::uint64_t end) {
        // Colours are copied without a clamp, so values above 1 or below 0 survive; only alpha is
        // limited to 0..1. The loop over channels is outside, so the test for a connected plane
        // runs once per range and not once per pixel.
        for (int c = 0; c < 3; ++c)
            if (planes[c])
                for (std::uint64_t i = begin; i < end; ++i) o[i * 4 + c] = planes[c]->data[i];
        if (planes[3])
            for (std::uint64_t i = begin; i < end; ++i)
                o[i * 4 + 3] = std::clamp(planes[3]->data[i], 0.0f, 1.0f);
    });
    return make_image_value(std::move(out));
}

// ---- mask arithmetic and logic ----

enum class MathOp { Add, Subtract, Multiply, Divide, Min, Max, Power, Difference };

// Text that matches no row, "add" included, means Add. The match is exact, so "Subtract" with a
// capital also adds.
MathOp math_op(std::string_view t) {
    static constexpr std::pair<std::string_view, MathOp> kOps[] = {
        {"subtract", MathOp::Subtract},
        {"multiply", MathOp::Multiply},
        {"divide", MathOp::Divide},
        {"min", MathOp::Min},
        {"max", MathOp::Max},
        {"power", MathOp::Power},
        {"difference", MathOp::Difference},
    };
    for (const auto& [name, op] : kOps)
        if (t == name) return op;
    return MathOp::Add;
}

// Computes one operation for one pair of values; the test on Op is settled at compile time. The
// last line serves Add, and would also serve a new enumerator that has no line of its own.
template <MathOp Op>
float apply_math(float a, float b) {
    if constexpr (Op == MathOp::Subtract) return a - b;
    if constexpr (Op == MathOp::Multiply) return a * b;
    if constexpr (Op == MathOp::Divide) {
        // The quotient is computed for every pixel and then kept or dropped, which leaves the loop
        // without a jump. A divisor within 1e-9 of zero, or a NaN one, gives 0: 1 / 0 becomes 0
        // and not infinity.
        const float q = a / b;  // unread where b is too small
        return std::fabs(b) > 1e-9f ? q : 0.0f;
    }
    if constexpr (Op == MathOp::Min) return min_of(a, b);
    if constexpr (Op == MathOp::Max) return max_of(a, b);
    // A negative base is raised to 0 first, since a fractional power of it would be NaN: -0.5 to
    // the power 0.5 gives 0. A base of 0 with a negative exponent still gives infinity.
    if constexpr (Op == MathOp::Power) return std::pow(std::max(a, 0.0f), b);
    if constexpr (Op == MathOp::Difference) return std::fabs(a - b);
    return a + b;
}

// Calls fn with the operation as a compile-time constant, so that each loop has one operation.
template <class Fn>
void with_math_op(MathOp op, Fn&& fn) {
    // Every enumerator needs its case here. Without one fn would not be called, and op_math would
    // return a plane whose values were never set.
    switch (op) {
        case MathOp::Add:
            return fn(std::integral_constant<MathOp, MathOp::Add>{});
        case MathOp::Subtract:
            return fn(std::integral_constant<MathOp, MathOp::Subtract>{});
        case MathOp::Multiply:
            return fn(std::integral_constant<MathOp, MathOp::Multiply>{});
        case MathOp::Divide:
            return fn(std::integral_constant<MathOp, MathOp::Divide>{});
        case MathOp::Min:
            return fn(std::integral_constant<MathOp, MathOp::Min>{});
        case MathOp::Max:
            return fn(std::integral_constant<MathOp, MathOp::Max>{});
        case MathOp::Power:
            return fn(std::integral_constant<MathOp, MathOp::Power>{});
        case MathOp::Difference:
            return fn(std::integral_constant<MathOp, MathOp::Difference>{});
    }
}

// Combines two masks, or one mask and a constant, then applies scale and offset. A missing "fg" is
// replaced by "constant" and a missing "in" by 0. With "subtract", in 0.5, constant 0.25, scale 2
// and offset 0.1, a pixel becomes 0.25 * 2 + 0.1 = 0.6. The result is not clamped.
OpResult op_math(const graph::Node& node, const GatheredInputs& inputs) {
    const graph::ParamMap& p = node.params;
    const MathOp op = math_op(choice(p, "op", "add"));
    const float constant = number_param_or(p, "constant", 0.0);
    const float scale = number_param_or(p, "scale", 1.0);
    const float offset = number_param_or(p, "offset", 0.0);
    const MaskPlane* a = mask_at(inputs, "in");
    const MaskPlane* b = mask_at(inputs, "fg");
    // With no mask at all the operation is not applied: a constant of 0.5 with scale 2 and offset
    // 0.1 gives 1.1 whatever "op" says.
    if (!a && !b) return single(constant * scale + offset);
    if (a && b && !same_size(*a, *b))
        return std::unexpected(EngineError::mismatched_dimensions(node.id));
    const MaskPlane& shape = a ? *a : *b;
    // The plane starts with unset values, which is fine because exactly one of the three fills
    // below runs and writes all of it.
    MaskPlane out = MaskPlane::create_uninit(shape.width, shape.height);
    const float* av = a ? a->data.data() : nullptr;
    const float* bv = b ? b->data.data() : nullptr;
    // The argument kind is an empty tag whose type carries the operation, so the lambda is
    // compiled once per operation. Which inputs exist is also decided outside the loops.
    with_math_op(op, [&](auto kind) {
        constexpr MathOp kOp = decltype(kind)::value;
        if (av && bv)
            fill_mask(out, [&](std::uint64_t i) {
                return apply_math<kOp>(av[i], bv[i]) * scale + offset;
            });
        else if (av)
            fill_mask(out, [&](std::uint64_t i) {
                return apply_math<kOp>(av[i], constant) * scale + offset;
            });
        else
            fill_mask(out, [&](std::uint64_t i) {
                return apply_math<kOp>(0.0f, bv[i]) * scale + offset;
            });
    });
    return make_mask_value(std::move(out));
}

// Combines two masks by fuzzy logic, which agrees with true and false logic where the values are 0
// and 1.
OpResult op_logic(const graph::Node& node, const GatheredInputs& inputs) {
    const NodeValue* a = mask_value_at(inputs, "in");
    const NodeValue* b = mask_value_at(inputs, "fg");
    if (!a && !b) return single(0.0f);
    // A single connected mask is the result as it stands, whatever the operation; even "subtract"
    // with only "fg" returns "fg" itself.
    if (!a || !b) return a ? *a : *b;
    // Neither as_mask can be null here, because mask_value_at returns only values that hold a
    // mask.
    const MaskPlane& ma = **as_mask(*a);
    const MaskPlane& mb = **as_mask(*b);
    if (!same_size(ma, mb)) return std::unexpected(EngineError::mismatched_dimensions(node.id));
    const std::string_view op = choice(node.params, "op", "and");
    // Any other text means "and". For a = 0.7 and b = 0.4 the results are: and 0.4, or 0.7, xor
    // 0.3, subtract 0.3. With a and b swapped, subtract gives 0, since it is clamped.
    const int kind = op == "or" ? 1 : op == "xor" ? 2 : op == "subtract" ? 3 : 0;
    MaskPlane out = MaskPlane::create_uninit(ma.width, ma.height);
    const float* av = ma.data.data();
    const float* bv = mb.data.data();
    switch (kind) {
        case 1:
            fill_mask(out, [&](std::uint64_t i) { return max_of(av[i], bv[i]); });
            break;
        case 2:
            fill_mask(out, [&](std::uint64_t i) { return std::fabs(av[i] - bv[i]); });
            break;
        case 3:
            fill_mask(out, [&](std::uint64_t i) { return std::clamp(av[i] - bv[i], 0.0f, 1.0f); });
            break;
        default:
            fill_mask(out, [&](std::uint64_t i) { return min_of(av[i], bv[i]); });
    }
    return make_mask_value(std::move(out));
}

// ---- remap and compare ----

OpResult op_remap(const graph::Node& node, const GatheredInputs& inputs) {
    const MaskPlane* in = mask_at(inputs, "in");
    if (!in) return single(0.0f);
    const graph::ParamMap& p = node.params;
    const float in_low = number_param_or(p, "in_low", 0.0);
    // The floor keeps the division below away from zero. When in_high is not above in_low, the
    // ramp becomes a step just above in_low: with both at 0.5, a value of 0.5 gives 0 and 0.6
    // gives 1.
    const float span = std::max(number_param_or(p, "in_high", 1.0) - in_low, 1e-6f);
    float gamma = number_param_or(p, "gamma", 1.0);
    // Written as a negation so that a NaN gamma is replaced too. The limit keeps the exponent 1 /
    // gamma at 100 or below.
    if (!(gamma >= 0.01f)) gamma = 0.01f;
    // A gamma above 1 lifts the middle values: with gamma 2, t = 0.25 becomes 0.5.
    const float e = 1.0f / gamma;
    const float out_low = number_param_or(p, "out_low", 0.0);
    // The span may be negative, which inverts the mask: with out_low 1, out_high 0 and gamma 1, t
    // = 0.25 gives 0.75.
    const float out_span = number_param_or(p, "out_high", 1.0) - out_low;
    const bool clamp = bool_param_or(p, "clamp", true);
    MaskPlane out = MaskPlane::create_uninit(in->width, in->height);
    const float* v = in->data.data();
    fill_mask(out, [&](std::uint64_t i) {
        // The position is limited to 0..1 even when "clamp" is off, so the result stays between
        // out_low and out_high. The switch matters only when those lie outside 0..1.
        const float t = clamp01((v[i] - in_low) / span);
        const float y = std::pow(t, e) * out_span + out_low;
        return clamp ? std::clamp(y, 0.0f, 1.0f) : y;
    });
    return make_mask_value(std::move(out));
}

// Turns a mask into 0 or 1 by comparing it with "level", or into a ramp around the level when
// "softness" is above 0.
OpResult op_compare(const graph::Node& node, const GatheredInputs& inputs) {
    const MaskPlane* in = mask_at(inputs, "in");
    if (!in) return single(0.0f);
    const graph::ParamMap& p = node.params;
    const std::string_view op = choice(p, "op", "gt");
    const float s = clamp01(number_param_or(p, "softness", 0.0));
    const float level = number_param_or(p, "level", 0.5);
    // Text that names none of the other kinds, "gt" included, leaves the kind at Gt.
    enum { Gt, Ge, Lt, Le, Eq, Neq } kind = Gt;
    if (op == "ge") kind = Ge;
    if (op == "lt") kind = Lt;
    if (op == "le") kind = Le;
    if (op == "eq") kind = Eq;
    if (op == "neq") kind = Neq;
    // Equality always needs some width, as it is a divisor below; at softness 0 a value still
    // counts partly as equal within 0.001 of the level.
    const float width = std::max(s, 0.001f);
    MaskPlane out = MaskPlane::create_uninit(in->width, in->height);
    const float* v = in->data.data();
    // One loop for each kind of comparison, each without branches.
    if (kind == Eq || kind == Neq) {
        const bool eq = kind == Eq;
        fill_mask(out, [&](std::uint64_t i) {
            // A tent that is 1 at the level and falls to 0 at a distance of width. With level 0.5
            // and softness 0.2, a value of 0.55 gives 0.75 for "eq" and 0.25 for "neq".
            const float t = clamp01(1.0f - std::fabs(v[i] - level) / width);
            return eq ? t : 1.0f - t;
        });
    } else if (s > 0.0f) {
        const bool above = kind == Gt || kind == Ge;
        // The ramp is centred on the level and s wide. With level 0.5 and softness 0.2 it starts
        // at 0.4; a value of 0.45 has u = 0.25, so "gt" gives about 0.156 and "lt" about 0.844. At
        // the level itself each kind gives 0.5, so "ge" equals "gt" and "le" equals "lt" here.
        const float low = level - s / 2.0f;
        fill_mask(out, [&](std::uint64_t i) {
            const float u = clamp01((v[i] - low) / s);
            const float rise = u * u * (3.0f - 2.0f * u);
            return above ? rise : 1.0f - rise;
        });
    } else if (kind == Gt) {
        // The hard comparisons differ only where the value equals the level. A NaN value fails all
        // four and gives 0.
        fill_mask(out, [&](std::uint64_t i) { return v[i] > level ? 1.0f : 0.0f; });
    } else if (kind == Ge) {
        fill_mask(out, [&](std::uint64_t i) { return v[i] >= level ? 1.0f : 0.0f; });
    } else if (kind == Lt) {
        fill_mask(out, [&](std::uint64_t i) { return v[i] < level ? 1.0f : 0.0f; });
    } else {
        fill_mask(out, [&](std::uint64_t i) { return v[i] <= level ? 1.0f : 0.0f; });
    }
    return make_mask_value(std::move(out));
}

// ---- measure ----

enum class Metric { Luma, Red, Green, Blue, Alpha, Hue, Chroma, Saturation };

// Text that matches no row, "luma" included, means Luma.
Metric metric_of(std::string_view t) {
    static constexpr std::pair<std::string_view, Metric> kMetrics[] = {
        {"red", Metric::Red},
        {"green", Metric::Green},
        {"blue", Metric::Blue},
        {"alpha", Metric::Alpha},
        {"hue", Metric::Hue},
        {"chroma", Metric::Chroma},
        {"saturation", Metric::Saturation},
    };
    for (const auto& [name, m] : kMetrics)
        if (t == name) return m;
    return Metric::Luma;
}

// Measures one pixel; q must point at its four floats in the order red, green, blue, alpha. The
// plain channels are returned as stored, without a clamp.
float measure_pixel(Metric m, const float* q) {
    switch (m) {
        case Metric::Luma:
            return color::luma(q[0], q[1], q[2]);
        case Metric::Red:
            return q[0];
        case Metric::Green:
            return q[1];
        case Metric::Blue:
            return q[2];
        case Metric::Alpha:
            return q[3];
        case Metric::Hue:
            // op_measure does not come this way for hue; it runs the same kernel over the whole
            // image. This case measures a single pixel with it.
            return MeasureHueLanes{}(MeasureHueSettings{}, q[0], q[1], q[2], q[3]);
        case Metric::Chroma: {
            const color::Lab lab = color::oklab_from_linear(q[0], q[1], q[2]);
            // The length of (a, b) in units of 0.4, so a = 0.12 and b = 0.16 give 0.2 / 0.4 = 0.5.
            // It can exceed 1, and a result that is not finite becomes 0.
            const float c = std::sqrt(lab.a * lab.a + lab.b * lab.b) / 0.4f;
            return std::isfinite(c) ? c : 0.0f;
        }
        case Metric::Saturation: {
            const float mx = std::max({q[0], q[1], q[2]});
            const float mn = std::min({q[0], q[1], q[2]});
            // The spread of the channels relative to the largest: (0.8, 0.6, 0.2) gives 0.75.
            // Black would divide by zero, so a largest channel of 1e-6 or less gives 0. A negative
            // channel can push the result above 1.
            return mx > 1e-6f ? max0((mx - mn) / mx) : 0.0f;
        }
    }
    return 0.0f;
}

// Reduces an image to a mask of one metric, then blurs it if "smoothing" asks for it. Unlike the
// mask tools it needs its input, and passes on the error of input_image when that fails.
OpResult op_measure(const graph::Node& node, const GatheredInputs& inputs) {
    auto in = input_image(inputs, "in", node.id);
    if (!in) return std::unexpected(in.error());
    const graph::ParamMap& p = node.params;
    const Metric metric = metric_of(choice(p, "metric", "luma"));
    // Negative values are raised to 0 first, because the radius is unsigned.
    const auto radius = saturating_round<std::uint64_t>(max0(number_param_or(p, "smoothing", 0.0)));
    const RgbaImage& img = **in;
    MaskPlane out = MaskPlane::create(img.width, img.height);
    const float* px = img.data.data();
    if (metric == Metric::Hue)
        map_pixel_lanes_to_plane(img, out.values(), MeasureHueSettings{}, MeasureHueLanes{});
    else
        fill_mask(out, [&](std::uint64_t i) { return measure_pixel(metric, px + i * 4); });
    if (radius >= 1 && out.pixel_count() > 0) {
        // The scratch plane has one float for each pixel, and the blurred values end up in out,
        // which is returned. A zero radius or an empty plane skips this step and its allocation.
        std::vector<float> scratch(out.pixel_count());
        box_blur_plane(out.values(), scratch, out.width, out.height, radius, 0);
    }
    return make_mask_value(std::move(out));
}

// Each row ties an operation's name to the function that runs it; an operation in this file is
// reachable through logic_rows only if it has a row here.
constexpr OpRow kLogicRows[] = {
    {"tervix.conditional", op_conditional},
    {"tervix.channel_join", op_channel_join},
    {"tervix.math", op_math},
    {"tervix.logic", op_logic},
    {"tervix.remap", op_remap},
    {"tervix.compare", op_compare},
    {"tervix.measure", op_measure},
};

}  // namespace

// The span refers to a constant array of static lifetime, so callers may keep it.
std::span<const OpRow> logic_rows() {
    return kLogicRows;
}

}  // namespace tervix::engine::ops
