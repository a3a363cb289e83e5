#include "engine/ops/op_class.h"

#include "engine/ops/detail.h"

#include <cmath>
#include <limits>
#include <span>
#include <utility>

namespace tervix::engine {

namespace {

// A number parameter, 0 when absent or of another kind.
double number_or_zero(const graph::ParamMap& params, std::string_view name) {
    auto it = params.find(name);
    if (it == params.end()) return 0.0;
    const double* n = it->second.as_number();
    return n ? *n : 0.0;
}

}  // namespace

bool standard_color_is_pointwise(const graph::ParamMap& params) {
    static constexpr std::string_view kAmounts[] = {"texture", "clarity", "dehaze"};
    for (std::string_view amount : kAmounts)
        if (number_or_zero(params, amount) != 0.0 || zone_channel_weights(params, amount))
            return false;
    return true;
}

namespace {

std::expected<std::int64_t, MemoryError> checked_sum(std::span<const std::int64_t> counts) {
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    std::uint64_t sum = 0;
    for (std::int64_t c : counts) {
        std::uint64_t next = 0;
        if (__builtin_add_overflow(sum, static_cast<std::uint64_t>(c), &next) || next > kMax)
            return std::unexpected(MemoryError::too_large(kWorkingBuffersLabel));
        sum = next;
    }
    return static_cast<std::int64_t>(sum);
}

}  // namespace

std::uint8_t op_category_of_id(std::string_view type_id) {
    const OpFacts* facts = find_op_facts(type_id);
    return facts ? facts->band_class : static_cast<std::uint8_t>(kOpNotListed);
}

std::uint8_t op_category(const graph::Node& node) {
    const OpFacts* facts = find_op_facts(node.type_id);
    if (!facts) return kOpNotListed;
    if ((facts->traits & kPointwiseWithoutDetail) && standard_color_is_pointwise(node.params))
        return kOpPerPixel;
    return facts->band_class;
}

std::expected<std::int64_t, MemoryError> checked_sum_six(std::int64_t a, std::int64_t b,
                                                         std::int64_t c, std::int64_t d,
                                                         std::int64_t e, std::int64_t f) {
    const std::int64_t counts[] = {a, b, c, d, e, f};
    return checked_sum(counts);
}

std::expected<std::int64_t, MemoryError> checked_sum_list(std::vector<std::int64_t> counts) {
    const std::vector<std::int64_t> owned = std::move(counts);  // released on every exit
    return checked_sum(owned);
}

}  // namespace tervix::engine
