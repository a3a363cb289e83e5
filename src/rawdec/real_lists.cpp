// Filters of real-valued tag lists.
#include "rawdec/real_lists.h"

#include <algorithm>

namespace tervix::rawdec {

std::optional<std::vector<double>> keep_positive_values(std::optional<std::vector<double>> list) {
    if (!list || !std::all_of(list->begin(), list->end(), [](double v) { return v > 0; })) {
        return std::nullopt;
    }
    return list;
}

std::optional<std::vector<double>> four_or_more_reals_of_tag(std::span<const TiffEntry> entries,
                                                             const TiffView& view,
                                                             std::uint16_t tag) {
    const auto e = std::find_if(entries.begin(), entries.end(),
                                [tag](const TiffEntry& x) { return x.tag == tag; });
    if (e == entries.end()) return std::nullopt;
    auto values = e->values_f64(view);
    if (!values || values->size() < 4) return std::nullopt;
    return values;
}

}  // namespace tervix::rawdec
