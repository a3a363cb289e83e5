/*
 * Builds parameter declarations, turns them into a new node's default values and writes parameter
 * maps as JSON. A declaration's kind is that of the default value its factory stores; no separate
 * field holds it. default_params produces a map sorted by name, and params_json walks it in that
 * order, so the order in which parameters were set never shows in the text.
 */
#include "graph/param.h"

#include <array>
#include <charconv>
#include <cmath>

#include "base/json_write.h"
#include "graph/types_rows.h"

namespace tervix::graph {

namespace {

// The order must match ParamKind, whose value is the index: Number is 1 and gives "number".
constexpr std::array<std::string_view, 3> kKindWords{"boolean", "number", "text"};

// Room reserved up front for a parameter map's JSON text.
constexpr std::size_t kParamsJsonReserve = 128;

void append_json_number(std::string& out, double n) {
    // JSON has no spelling for NaN or infinity, and to_chars would write words such as "nan" or
    // "inf" that make the whole text invalid.
    if (!std::isfinite(n)) {
        out += "null";
        return;
    }
    // The shortest form of a double needs at most 24 characters, as in -2.2250738585072014e-308,
    // so the conversion cannot run out of room and ec is not examined.
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);  // shortest round-trip form
    // to_chars writes no terminating zero, so end marks where the digits stop; 2.0 is written as
    // "2".
    out.append(buf, end);
}

}  // namespace

std::string_view param_kind_word(ParamKind kind) {
    return kKindWords[static_cast<std::size_t>(kind)];
}

ParamSpec ParamSpec::text(std::string_view name, std::string_view default_text) {
    return ParamSpec{.name = std::string(name),
                     .default_value = ParamValue::Text(std::string(default_text))};
}

ParamSpec ParamSpec::choice(std::string_view name, std::string_view default_text,
                            std::span<const std::string_view> options) {
    // Starting from text() gives a choice the kind Text, so a kind check alone does not tell the
    // two apart.
    ParamSpec spec = text(name, default_text);
    spec.options.assign(options.begin(), options.end());
    return spec;
}

ParamSpec ParamSpec::number(std::string_view name, double default_number, double min, double max) {
    return ParamSpec{.name = std::string(name),
                     .default_value = ParamValue::Number(default_number),
                     .min = min,
                     .max = max};
}

ParamSpec ParamSpec::boolean(std::string_view name, bool default_flag) {
    return ParamSpec{.name = std::string(name), .default_value = ParamValue::Bool(default_flag)};
}

std::vector<ParamSpec> join_param_specs(std::span<const std::vector<ParamSpec>> lists) {
    // Counting first lets one allocation hold the result: lists of 3 and 11 declarations reserve
    // 14.
    std::size_t total = 0;
    for (const auto& list : lists) total += list.size();
    std::vector<ParamSpec> joined;
    joined.reserve(total);
    for (const auto& list : lists) joined.insert(joined.end(), list.begin(), list.end());
    return joined;
}

std::vector<ParamSpec> warp_params() {
    return types::make_specs(types::kWarpRows);
}

std::vector<ParamSpec> key_color_params() {
    return types::make_specs(types::kKeyColorRows);
}

ParamMap default_params(std::span<const ParamSpec> specs) {
    ParamMap params;
    // Assigning in stored order lets a repeated name keep its later default.
    for (const auto& spec : specs) params.insert_or_assign(spec.name, spec.default_value);
    return params;
}

std::string params_json(const ParamMap& params) {
    std::string out;
    out.reserve(kParamsJsonReserve);
    out.push_back('{');
    // Puts a comma before every member but the first, so an empty map gives "{}" and a=true, b=2.0
    // gives {"a":true,"b":2}.
    bool first = true;
    for (const auto& [name, value] : params) {
        if (!first) out.push_back(',');
        first = false;
        json::append_json_string(out, name);
        out.push_back(':');
        if (const bool* b = value.as_bool()) {
            out += *b ? "true" : "false";
        } else if (const double* n = value.as_number()) {
            append_json_number(out, *n);
        } else {
            // Dereferenced unchecked because text is the only alternative left; a new variant
            // alternative needs its own branch above.
            json::append_json_string(out, *value.as_text());
        }
    }
    out.push_back('}');
    return out;
}

}  // namespace tervix::graph
