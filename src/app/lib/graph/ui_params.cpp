/*
 * Moves JSON values onto an engine node by testing each name against the hidden-number table first
 * and then branching on the JSON kind of the value. Flags and text land only where the node
 * already has a parameter of a fitting kind, so the node must carry its type's defaults
 * beforehand. Numbers also pass through the rename table and the registry's check. Only hidden
 * numbers can add a parameter the node lacks.
 */
#include "app/lib/graph/ui_params.h"

#include <algorithm>
#include <cmath>
#include <span>

namespace tervix::app {
namespace {

using graph::ParamValue;

// Hidden numbers: admitted as numbers clamped to 0..1 on the listed types (none listed: every
// type), whether or not the type declares them.
struct HiddenParams {
    std::span<const std::string_view> names;
    std::span<const std::string_view> types;
};
constexpr std::string_view kRenderScaleNames[] = {"px_scale", "depth_roi_x", "depth_roi_y",
                                                  "depth_roi_w", "depth_roi_h"};
constexpr std::string_view kRoiNames[] = {"roi_x", "roi_y", "roi_w", "roi_h"};
constexpr std::string_view kRoiTypes[] = {
    "tervix.dof",       "tervix.fog",           "tervix.grain",          "tervix.noise",
    "tervix.detail",    "tervix.clarity",       "tervix.recolor",        "tervix.detail_eq",
    "tervix.key_light", "tervix.color_console", "tervix.standard_color",
};
constexpr std::string_view kBlendStateNames[] = {"adjustment", "adjustment_delta", "content_placed",
                                                 "mask_baked"};
constexpr std::string_view kBlendTypes[] = {"tervix.blend"};
// Each row pairs names with the types they apply to. "px_scale" is hidden on every type, while
// "roi_x" is hidden on "tervix.fog" but takes the ordinary path on "tervix.blur".
constexpr HiddenParams kHiddenParams[] = {
    {kRenderScaleNames, {}},
    {kRoiNames, kRoiTypes},
    {kBlendStateNames, kBlendTypes},
};

// Number parameters renamed since older graphs were saved; an empty new name drops the value.
struct ParamRename {
    std::string_view type;
    std::string_view old_name;
    std::string_view new_name;
};
// A lookup applies one row and does not look the new name up again, so a second rename has to be
// written as old name to final name.
constexpr ParamRename kParamRenames[] = {
    {"tervix.sharpen", "sharpening", "amount"},    {"tervix.grain", "grain_size", "size"},
    {"tervix.grain", "grain_amount", "intensity"}, {"tervix.standard_color", "noise", ""},
    {"tervix.standard_color", "sharpening", ""},
};

bool param_listed(std::span<const std::string_view> names, std::string_view name) {
    return std::ranges::find(names, name) != names.end();
}

bool is_hidden_param(std::string_view type_id, std::string_view name) {
    return std::ranges::any_of(kHiddenParams, [&](const HiddenParams& row) {
        return param_listed(row.names, name) &&
               (row.types.empty() || param_listed(row.types, type_id));
    });
}

// Sets or adds the parameter without asking whether the type declares it, which is what lets
// hidden numbers in.
void store(graph::Node& node, std::string_view name, ParamValue value) {
    auto it = node.params.find(name);
    if (it == node.params.end()) {
        node.params.emplace(std::string(name), std::move(value));
    } else {
        it->second = std::move(value);
    }
}

}  // namespace

std::string_view current_param_name(std::string_view type_id, std::string_view name) {
    for (const ParamRename& rename : kParamRenames) {
        if (rename.type == type_id && rename.old_name == name) return rename.new_name;
    }
    return name;
}

std::expected<void, std::string> apply_ui_params(graph::Node& node, std::string_view type_id,
                                                 const json::JsonValue& params,
                                                 const graph::NodeRegistry& registry) {
    const auto* members = params.if_object();
    // Anything but an object counts as success and leaves the defaults in place.
    if (members == nullptr) return {};
    for (const auto& [ui_name, value] : *members) {
        const json::JsonNumber* number = value.if_number();
        // This comes before the kind tests, so a hidden name with a flag or text value is dropped
        // even if the type declares such a parameter.
        if (is_hidden_param(type_id, ui_name)) {
            // Finiteness is tested before the clamp because a NaN would pass through std::clamp
            // and an infinity would turn into 0 or 1. A finite 1.7 is stored as 1.0.
            if (number == nullptr || !std::isfinite(number->as_f64())) continue;
            store(node, ui_name, ParamValue::Number(std::clamp(number->as_f64(), 0.0, 1.0)));
            continue;
        }
        if (const bool* flag = value.if_bool()) {
            auto it = node.params.find(ui_name);
            if (it == node.params.end()) continue;
            // The kind of the existing value decides: true becomes 1.0 on a number parameter and
            // is dropped on a text one.
            if (it->second.as_bool()) {
                it->second = ParamValue::Bool(*flag);
            } else if (it->second.as_number()) {
                it->second = ParamValue::Number(*flag ? 1.0 : 0.0);
            }
        } else if (const std::string* text = value.if_string()) {
            auto it = node.params.find(ui_name);
            if (it != node.params.end() && it->second.as_text())
                it->second = ParamValue::Text(*text);
        } else if (number != nullptr) {
            // Only numbers are renamed; flags and text are looked up under the name as written. If
            // the old and the new name are both present, the one later in member order is kept.
            const std::string_view name = current_param_name(type_id, ui_name);
            if (name.empty()) continue;
            auto it = node.params.find(name);
            if (it == node.params.end()) continue;
            const double x = number->as_f64();
            // Handled before the registry check: on a flag parameter 0 is false and any other
            // number, such as 0.5, is true.
            if (it->second.as_bool()) {
                it->second = ParamValue::Bool(x != 0.0);
                continue;
            }
            // The value the registry hands back is stored, not x itself.
            auto checked = registry.check_param(type_id, name, ParamValue::Number(x));
            if (!checked) return std::unexpected(checked.error().message());
            it->second = std::move(*checked);
        }
        // null, arrays and objects are dropped
    }
    return {};
}

}  // namespace tervix::app
