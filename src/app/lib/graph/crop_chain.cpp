/*
 * Turns the JSON parameters of a single graph node into crop geometry and tells spliced region
 * nodes from ordinary ones. Parameters that are missing or hold no number fall back to defaults,
 * so nothing here reports an error. The size calculation first reads the turn, then passes the
 * crop fractions to the engine's rectangle rule. No state is kept between calls.
 */
#include "app/lib/graph/crop_chain.h"

#include "engine/crop_geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace tervix::app {

namespace {

// A number parameter as a double (integers converted), or none when missing or not a number.
std::optional<double> number_param(const json::JsonValue& params, std::string_view key) {
    const json::JsonValue* value = params.find(key);
    const json::JsonNumber* number = value ? value->if_number() : nullptr;
    if (!number) return std::nullopt;
    return number->as_f64();
}

float fraction_param(const json::JsonValue& params, std::string_view key, float fallback) {
    const auto value = number_param(params, key);
    return value ? json::narrow_to_f32(*value) : fallback;
}

// round(fraction x extent) clamped to 1..max(extent, 1).
// "prefix" followed by one or more ASCII digits, exactly.
bool is_marked_with_digits(std::string_view text, std::string_view prefix) {
    // The size test is needed because all_of is true for an empty range: a bare "__roi" would
    // otherwise count as marked.
    if (!text.starts_with(prefix) || text.size() == prefix.size()) return false;
    return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(prefix.size()), text.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

CropRect crop_rect_pixels(std::uint64_t width, std::uint64_t height, float x, float y, float w,
                          float h) {
    // The engine's own rule, so the regions the previews ask for are the crop the render makes.
    const engine::CropPixels p = engine::crop_rect_pixels(width, height, engine::CropRect{x, y, w, h});
    CropRect rect;
    rect.x = p.x;
    rect.y = p.y;
    rect.width = p.width;
    rect.height = p.height;
    return rect;
}

unsigned crop_turn_param(const json::JsonValue& params) {
    const auto turn = number_param(params, "turn");
    if (!turn || std::isnan(*turn)) return 0;
    const double rounded = std::round(*turn);
    std::int64_t whole;
    // The bound is 2^63, which a double holds exactly, unlike the largest int64. Casting a value
    // outside the range is undefined, so both ends are caught first; infinities land here too,
    // giving 3 for plus and 0 for minus.
    if (rounded >= 9223372036854775808.0) {
        whole = std::numeric_limits<std::int64_t>::max();
    } else if (rounded < -9223372036854775808.0) {
        whole = std::numeric_limits<std::int64_t>::min();
    } else {
        whole = static_cast<std::int64_t>(rounded);
    }
    // Going through unsigned makes the mask a true modulo 4 for negative turns as well: -6 gives
    // 2.
    return static_cast<unsigned>(static_cast<std::uint64_t>(whole) & 3u);
}

bool is_roi_spliced_node(std::string_view type, const json::JsonValue& params) {
    const json::JsonValue* spliced = params.find("__spliced");
    const std::string* mark = spliced ? spliced->if_string() : nullptr;
    if (!mark) return false;
    if (type == kCropRotateType) return is_marked_with_digits(*mark, "__roi");
    // The digit test keeps the two marks apart: "__roi_m7" fails on a crop-and-rotate node, since
    // "_m7" is not all digits.
    if (type == kMaskCropType) return is_marked_with_digits(*mark, "__roi_m");
    return false;
}

bool is_crop_chain_node(std::string_view type, const json::JsonValue& params) {
    return type == kCropRotateType && !is_roi_spliced_node(type, params);
}

std::pair<std::uint64_t, std::uint64_t> crop_node_output_size(const json::JsonValue& params,
                                                              std::uint64_t width,
                                                              std::uint64_t height) {
    // The swap must come first, as the fractions apply to the turned picture: 6000 x 4000 with
    // turn 1 and crop_w 0.5 gives 2000 x 6000.
    if (crop_turn_param(params) % 2 == 1) std::swap(width, height);
    // The offsets matter even though just the size is returned, because they cap the extent:
    // crop_x 0.75 with crop_w 0.5 leaves a width of 0.25.
    const CropRect rect = crop_rect_pixels(width, height, fraction_param(params, "crop_x", 0.0f),
                                           fraction_param(params, "crop_y", 0.0f),
                                           fraction_param(params, "crop_w", 1.0f),
                                           fraction_param(params, "crop_h", 1.0f));
    return {rect.width, rect.height};
}

}  // namespace tervix::app
