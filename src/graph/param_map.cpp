#include "graph/param_map.h"

#include "base/json_record.h"

namespace tervix::graph {

namespace {

using json::JsonReader;
using json::JsonResult;

ParamValue& as_value(void* union_value) {
    return *static_cast<ParamValue*>(union_value);
}

// The untagged alternatives, tried in variant order on the buffered member value.
constexpr json::JsonAlternative kParamValueAlternatives[] = {
    [](JsonReader& r, void* out) -> JsonResult<void> {
        auto b = json::read_boolean(r);
        if (!b) return std::unexpected(std::move(b.error()));
        as_value(out) = ParamValue::Bool(*b);
        return {};
    },
    [](JsonReader& r, void* out) -> JsonResult<void> {
        auto n = json::read_f64(r);
        if (!n) return std::unexpected(std::move(n.error()));
        as_value(out) = ParamValue::Number(*n);
        return {};
    },
    [](JsonReader& r, void* out) -> JsonResult<void> {
        auto t = json::read_text(r);
        if (!t) return std::unexpected(std::move(t.error()));
        as_value(out) = ParamValue::Text(std::move(*t));
        return {};
    },
};

// One member value. Only a boolean, a number or a string can match one of the alternatives, so
// those are read straight away; anything else goes through the untagged union reader, which
// buffers it, finds no match and words the refusal.
JsonResult<void> read_param_value(JsonReader& reader, ParamValue& value) {
    auto kind = reader.peek();
    if (!kind) return std::unexpected(std::move(kind.error()));
    switch (*kind) {
        case json::JsonKind::Bool:
            return kParamValueAlternatives[0](reader, &value);
        case json::JsonKind::Number:
            return kParamValueAlternatives[1](reader, &value);
        case json::JsonKind::String:
            return kParamValueAlternatives[2](reader, &value);
        default:
            return json::read_untagged(reader, "ParamValue", kParamValueAlternatives, &value);
    }
}

}  // namespace

JsonResult<ParamMap> parse_param_map(std::string_view text) {
    JsonReader reader(text);
    if (auto ok = reader.begin_object("a map"); !ok) return std::unexpected(std::move(ok.error()));
    ParamMap params;
    for (;;) {
        auto key = reader.next_key();
        if (!key) return std::unexpected(std::move(key.error()));
        if (!*key) break;
        std::string name(**key);  // the view dies with the next read
        ParamValue value;
        if (auto ok = read_param_value(reader, value); !ok)
            return std::unexpected(std::move(ok.error()));
        // Texts written by `params_json` list their names in order: append those at the end.
        if (params.empty() || params.rbegin()->first < name) {
            params.emplace_hint(params.end(), std::move(name), std::move(value));
        } else {
            params.insert_or_assign(std::move(name), std::move(value));
        }
    }
    if (auto ok = reader.finish(); !ok) return std::unexpected(std::move(ok.error()));
    return params;
}

}  // namespace tervix::graph
