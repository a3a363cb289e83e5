/*
 * Both tests check the fixed prefix first and then require ASCII digits in the part that follows
 * it.
 */
#include "app/lib/frame/layer_ids.h"

#include <algorithm>

namespace tervix::app {
namespace {

constexpr std::string_view kLayerPrefix = "layer_";
constexpr std::string_view kAdjustmentSuffix = "_adj";

// True for empty text, so callers must rule that out themselves.
bool all_digits(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool is_layer_node_id(std::string_view id) {
    if (!id.starts_with(kLayerPrefix)) return false;
    const std::string_view rest = id.substr(kLayerPrefix.size());
    const std::size_t end = rest.find('_');
    return end != std::string_view::npos && end != 0 && all_digits(rest.substr(0, end));
}

bool is_layer_adjustment_id(std::string_view id) {
    // "layer_adj" passes both affix tests by sharing one underscore; without this check the length
    // below would wrap around.
    if (id.size() <= kLayerPrefix.size() + kAdjustmentSuffix.size()) return false;
    if (!id.starts_with(kLayerPrefix) || !id.ends_with(kAdjustmentSuffix)) return false;
    return all_digits(
        id.substr(kLayerPrefix.size(), id.size() - kLayerPrefix.size() - kAdjustmentSuffix.size()));
}

}  // namespace tervix::app
