#include "engine/dispatch.h"

#include "engine/node_value.h"
#include "engine/ops/families.h"

namespace tervix::engine {

namespace {

// The families, joined in this order.
constexpr OpFamily kFamilies[] = {
    {"passthrough", ops::passthrough_rows},
    {"exposure", ops::exposure_rows},
    {"white_balance", ops::white_balance_rows},
    {"color_balance", ops::color_balance_rows},
    {"levels", ops::levels_rows},
    {"channels", ops::channel_rows},
    {"tone_mask", ops::tone_mask_rows},
    {"tone_eq", ops::tone_eq_rows},
    {"black_white", ops::black_white_rows},
    {"blend", ops::blend_rows},
    {"curves", ops::curves_rows},
    {"tone_color", ops::tone_color_rows},
    {"detail_eq", ops::detail_eq_rows},
    {"selection", ops::selection_rows},
    {"masks", ops::masks_rows},
    {"smart", ops::smart_rows},
    {"logic", ops::logic_rows},
    {"primitives", ops::primitives_rows},
    {"warp", ops::warp_rows},
    {"geometry", ops::geometry_rows},
    {"depth", ops::depth_rows},
    {"field", ops::field_rows},
    {"fx", ops::fx_rows},
    {"stylize", ops::stylize_rows},
    {"halation", ops::halation_rows},
    {"flare", ops::flare_rows},
    {"recolor", ops::recolor_rows},
    {"colorchecker", ops::colorchecker_rows},
    {"advanced", ops::advanced_rows},
    {"detail", ops::detail_rows},
    {"denoise", ops::denoise_rows},
    {"layers", ops::layers_rows},
    {"retouch", ops::retouch_rows},
    {"lut", ops::lut_rows},
    {"lens", ops::lens_rows},
    {"console", ops::console_rows},
};

struct Bound {
    OpFn op = nullptr;
    const OpFamily* family = nullptr;
};

// Id to its operation and family; the first row of an id wins (a cross-check test keeps every id
// bound once).
const TextMap<Bound>& op_index() {
    // Built by its first caller; concurrent callers wait for it.
    static const TextMap<Bound> index = [] {
        TextMap<Bound> m;
        for (const OpFamily& family : kFamilies)
            for (const OpRow& row : family.rows())
                if (row.op) m.emplace(std::string(row.id), Bound{row.op, &family});
        return m;
    }();
    return index;
}

const Bound* find_bound(std::string_view type_id) {
    const auto& index = op_index();
    auto it = index.find(type_id);
    return it == index.end() ? nullptr : &it->second;
}

}  // namespace

std::span<const OpFamily> op_families() {
    return kFamilies;
}

OpFn find_op(std::string_view type_id) {
    const Bound* b = find_bound(type_id);
    return b ? b->op : nullptr;
}

const OpFamily* find_op_family(std::string_view type_id) {
    const Bound* b = find_bound(type_id);
    return b ? b->family : nullptr;
}

OpResult dispatch_op(const graph::Node& node, const GatheredInputs& inputs,
                     std::span<const OpRow> extra) {
    for (const OpRow& row : extra)
        if (row.id == node.type_id && row.op) return row.op(node, inputs);
    if (OpFn op = find_op(node.type_id)) return op(node, inputs);
    return std::unexpected(EngineError::not_implemented(node.type_id));
}

}  // namespace tervix::engine
