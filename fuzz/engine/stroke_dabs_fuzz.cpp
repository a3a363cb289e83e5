// Stroke dabs from arbitrary numbers: any tip, radius, hardness, texture, window origin and point
// list (NaN and infinities included) must draw without a crash or a sanitizer report, and leave
// every value of the window within 0..1 when the flow is.
//
// Input: one byte of tip kind, one byte of flow (/ 255), six floats (radius, hardness, texture
// scale, depth, angle, spare), two int16 origins, then up to 256 points as float pairs.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/masks/brush_tip.h"

namespace {

constexpr std::uint64_t kWidth = 48;
constexpr std::uint64_t kHeight = 40;
constexpr std::size_t kMaxPoints = 256;

// Reads the next value of type T, or zero when the input is used up.
struct Reader {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t at = 0;

    template <class T>
    T next() {
        T value{};
        if (size - at >= sizeof(T)) {
            std::memcpy(&value, data + at, sizeof(T));
            at += sizeof(T);
        } else {
            at = size;
        }
        return value;
    }
    bool done() const { return at >= size; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tervix::engine;
    Reader in{data, size};
    const auto kind = static_cast<TipKind>(in.next<std::uint8_t>() % 6);
    DabParams dab;
    dab.kind = kind;
    dab.flow = static_cast<float>(in.next<std::uint8_t>()) / 255.0f;
    dab.radius = in.next<float>();
    dab.hardness = in.next<float>();
    dab.texture_scale = in.next<float>();
    dab.texture_depth = in.next<float>();
    dab.texture_angle = in.next<float>();
    (void)in.next<float>();
    const std::int64_t x0 = in.next<std::int16_t>();
    const std::int64_t y0 = in.next<std::int16_t>();
    std::vector<std::array<float, 2>> points;
    while (!in.done() && points.size() < kMaxPoints) {
        const float x = in.next<float>();
        const float y = in.next<float>();
        points.push_back({x, y});
    }

    MaskPlane plane = MaskPlane::create(kWidth, kHeight);
    draw_stroke_dabs(plane, points, dab, x0, y0);
    for (const float v : plane.values()) {
        if (!(v >= 0.0f && v <= 1.0f)) std::abort();
    }
    (void)positive_extent(plane);
    return 0;
}
