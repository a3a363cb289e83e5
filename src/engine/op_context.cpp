/*
 * Gives operations their inputs, their parameters and the dimensions of the render they belong to.
 * Input lookups report failure as an EngineError value naming the node and port, while the numeric
 * and boolean readers fall back quietly when a parameter is absent or of the wrong type. The
 * geometry helpers also depend on the band frame returned by band_frame_copy, so the same
 * arguments can give different answers inside and outside a band. The root finder stands apart: it
 * reads no node or band state and works only through the callback it is given.
 */
#include "engine/op_context.h"
#include "base/text.h"

#include <cmath>
#include <fmt/format.h>

#include "engine/band_state.h"
#include "engine/numeric.h"

namespace tervix::engine {

std::expected<NodeValue, EngineError> input_value(const GatheredInputs& inputs,
                                                  std::string_view port, std::string_view node_id) {
    const InputEntry* e = find_input(inputs, port);
    // A missing connection is tested before the value is touched, so callers can tell an unwired
    // port from one that holds the wrong kind of value.
    if (!e) return std::unexpected(EngineError::input_not_connected(node_id, port));
    return e->value;
}

std::expected<SharedImage, EngineError> input_image(const GatheredInputs& inputs,
                                                    std::string_view port,
                                                    std::string_view node_id) {
    const InputEntry* e = find_input(inputs, port);
    if (!e) return std::unexpected(EngineError::input_not_connected(node_id, port));
    const SharedImage* img = as_image(e->value);
    if (!img) return std::unexpected(EngineError::wrong_value_type(node_id, port));
    // Returns the handle by value, so the result does not point into the gathered inputs.
    return *img;
}

float number_param_or(const graph::ParamMap& params, std::string_view name, double fallback) {
    auto it = params.find(name);
    // A parameter that exists but is not a number drops through both tests to the fallback,
    // exactly like an absent one.
    if (it != params.end())
        if (const double* n = it->second.as_number()) return static_cast<float>(*n);
    return static_cast<float>(fallback);
}

bool bool_param_or(const graph::ParamMap& params, std::string_view name, bool fallback) {
    auto it = params.find(name);
    if (it == params.end()) return fallback;
    // The boolean form is tried first; a number is accepted as well, so 0 reads as false and 0.5
    // or -1 as true.
    if (const bool* b = it->second.as_bool()) return *b;
    if (const double* n = it->second.as_number()) return *n != 0.0;  // NaN != 0 is true
    return fallback;
}

namespace {
// The result is a view into the argument, so the caller's text must outlive it. Text made only of
// blanks gives an empty view. For " ab " the first kept index is 1 and the last is 2, so the
// length is 2 - 1 + 1 = 2.
std::string_view trim_blanks(std::string_view s) {
    constexpr std::string_view blanks = " \t\n\r\f\v";
    const auto b = s.find_first_not_of(blanks);
    if (b == std::string_view::npos) return {};
    const auto e = s.find_last_not_of(blanks);
    return s.substr(b, e - b + 1);
}

}  // namespace

std::expected<std::string, EngineError> text_param_or_default(const graph::Node& node,
                                                              std::string_view name) {
    // An id the registry does not know leaves both type and spec null; the node's text is then
    // still cleaned and returned, with no option check and an empty fallback.
    const graph::NodeType* type = graph::engine_node_registry().get(node.type_id);
    const graph::ParamSpec* spec = type ? type->param(name) : nullptr;
    std::string_view fallback;
    if (spec)
        if (const std::string* t = spec->default_value.as_text()) fallback = *t;

    // Starts from the registry default and is replaced only by a text value on the node, so a
    // number or boolean stored under this name leaves the default in force. Both candidates are
    // views; nothing is copied until the lower-casing below.
    std::string_view raw = fallback;
    auto it = node.params.find(name);
    if (it != node.params.end())
        if (const std::string* t = it->second.as_text()) raw = *t;

    // Cleaning comes before the option check, so " Soft " matches an option "soft". Options must
    // therefore be declared in lower case and without outer blanks to be matched.
    std::string value = base::ascii_lower(trim_blanks(raw));
    if (!spec || spec->options.empty()) return value;
    for (const auto& opt : spec->options)
        if (opt == value) return value;
    // Strictness also covers the default: when the node has no text and the cleaned default is not
    // among the options, this is still an error.
    if (spec->strict)
        return std::unexpected(EngineError::invalid_param(
            node.id, name,
            fmt::format("'{}' is not one of: {}", value, fmt::join(spec->options, ", "))));
    return std::string(fallback);
}

float px_scale_param(const graph::ParamMap& params) {
    auto it = params.find("px_scale");
    if (it != params.end())
        if (const double* n = it->second.as_number()) {
            // Narrowing happens before the floor is applied, so a double too small for a float
            // becomes 0 and is then raised to 0.0001. Zero and negative values end there too.
            const float v = static_cast<float>(*n);
            return v > 0.0001f ? v : 0.0001f;  // NaN reads as the floor
        }
    return 1.0f;
}

FrameDims band_frame_or_image_dims(std::uint64_t width, std::uint64_t height) {
    // Inside a band the arguments are ignored: the operation may hold just some rows, yet its
    // dimensions must be those of the full frame or each band would compute with a different size.
    if (auto f = band_frame_copy()) return {f->width, f->height, f->row_offset};
    return {width, height, 0};
}

std::expected<RowWindow, EngineError> whole_input_band_window(std::string_view subject,
                                                              std::uint64_t width,
                                                              std::uint64_t height) {
    // Works on one copy of the frame, so the checks, the message and the returned window all
    // describe the same band.
    const auto frame = band_frame_copy();
    if (!frame) return RowWindow{0, height};
    // The offset is compared with the height first because the values are unsigned: height -
    // row_offset would wrap if the offset were larger. Subtracting also avoids an overflow in
    // row_offset + rows. With height 1000, offset 900 and 200 rows, 200 > 100 and the band is
    // refused.
    if (width != frame->width || height != frame->height || frame->row_offset > height ||
        frame->rows > height - frame->row_offset)
        return std::unexpected(EngineError::banded(
            fmt::format("{} needs its whole input frame in a band: the input is {} by {}, the "
                        "frame {} by {}",
                        subject, width, height, frame->width, frame->height)));
    return RowWindow{frame->row_offset, frame->rows};
}

namespace {
// The floor keeps the divisor in roi_fraction above zero; an absent or non-numeric factor is 1,
// meaning the region spans the full side.
float roi_factor(const graph::ParamMap& params, std::string_view name) {
    auto it = params.find(name);
    if (it != params.end())
        if (const double* n = it->second.as_number()) {
            const float v = static_cast<float>(*n);
            return v > 0.0001f ? v : 0.0001f;
        }
    return 1.0f;
}
}  // namespace

float roi_fraction(const graph::ParamMap& params, std::uint64_t width, std::uint64_t height) {
    const FrameDims d = band_frame_or_image_dims(width, height);
    // Dividing by the region's share of a side recovers the full side. A 2000 by 1000 region with
    // roi_w 0.5 and roi_h 0.25 stands for a picture of 4000 by 4000, so the result is 4000, not
    // 1000.
    const float a = static_cast<float>(d.width) / roi_factor(params, "roi_w");
    const float b = static_cast<float>(d.height) / roi_factor(params, "roi_h");
    if (std::isnan(b)) return a;
    return b < a ? b : a;
}

std::uint64_t black_white_radius(std::uint64_t width, std::uint64_t height) {
    const FrameDims d = band_frame_or_image_dims(width, height);
    const double side = static_cast<double>(d.width < d.height ? d.width : d.height);
    // The result is rounded down, so it can be zero: a shorter side of 2100 gives 12.6 and so 12,
    // while a side of 166 gives 0.996 and so 0.
    return saturating_cast<std::uint64_t>(std::floor(0.006 * side));
}

EngineError curve_param_error(const graph::Node& node, std::string_view detail) {
    return EngineError::invalid_param(node.id, "curve", detail);
}

// The found flag is false only when the callback has no value at a tried point; x is then a, even
// if b failed, or the failing step. True does not promise that the target was reached, so a caller
// that needs precision must evaluate the function at x itself.
SolveResult solve_to_target(const std::function<std::optional<float>(float)>& f, float y, float a,
                            float b, std::uint32_t n) {
    const auto fa = f(a);
    const auto fb = f(b);
    if (!fa || !fb) return {false, a};
    float ga = *fa - y;
    float gb = *fb - y;
    if (ga == 0.0f) return {true, a};
    if (gb == 0.0f) return {true, b};
    // Both ends lie on the same side of the target, so there is no bracket to narrow. The end with
    // the smaller distance is returned as the closest answer, and b wins a tie. This also keeps
    // the division in the loop away from equal residuals.
    if ((ga > 0.0f) == (gb > 0.0f)) return {true, std::fabs(ga) < std::fabs(gb) ? a : b};
    if (n == 0) return {true, a};
    // Remembers which end moved last, since the correction applies only when the same end moves
    // twice running.
    enum class Moved { None, Upper, Lower } last = Moved::None;
    float x = a;
    for (std::uint32_t i = 0; i < n; ++i) {
        // Where the straight line through the two residuals crosses zero. The residuals have
        // opposite signs, so the divisor is not zero. With a = 0, ga = -1, b = 1 and gb = 3, x = 1
        // / 4 = 0.25.
        x = (a * gb - b * ga) / (gb - ga);
        const auto fx = f(x);
        if (!fx) return {false, x};
        const float gx = *fx - y;
        // The tolerance applies to the function's value, not to the width of the bracket, so a
        // very flat function can stop with x still some way from the exact crossing.
        if (std::fabs(gx) < 0.0001f) return {true, x};
        // The new point replaces the end whose residual has the same sign, which keeps the target
        // bracketed for the next step.
        if ((gx > 0.0f) == (gb > 0.0f)) {
            b = x;
            gb = gx;
            // The lower end has now stayed put for two steps. Halving its residual keeps its sign
            // but pulls the next x towards it, so that it does not stay stuck. With a = 0, b = 1
            // and gb = 3, changing ga from -1 to -0.5 moves the next x from 0.25 to about 0.14.
            if (last == Moved::Upper) ga *= 0.5f;
            last = Moved::Upper;
        } else {
            a = x;
            ga = gx;
            // The mirror case: the upper end has stayed put, so its weight is halved to draw the
            // next x upwards.
            if (last == Moved::Lower) gb *= 0.5f;
            last = Moved::Lower;
        }
    }
    // The steps ran out before the tolerance was met; the last estimate is still reported as
    // found.
    return {true, x};
}

}  // namespace tervix::engine
