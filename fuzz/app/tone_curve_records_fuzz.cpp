// Tone curves read from parsed values over arbitrary bytes: the value parser bounds the depth, the
// curve reader answers a curve or a non-empty refusal, and the writers of a read curve's points
// and handles give one value per item.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/lib/readers/tone_curve.h"
#include "base/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tervix;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    auto value = json::parse_json_value(input);
    if (!value) return 0;
    if (auto handle = app::tone_handle_from_json(*value); !handle && handle.error().message.empty())
        std::abort();
    auto curve = app::tone_curve_from_json(*value);
    if (!curve) {
        if (curve.error().message.empty()) std::abort();
        return 0;
    }
    if (app::tone_points_to_json(curve->points).size() != curve->points.size()) std::abort();
    if (curve->handles &&
        app::tone_handles_to_json(*curve->handles).size() != curve->handles->size())
        std::abort();
    return 0;
}
