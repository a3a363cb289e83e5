// The region rasteriser on arbitrary region texts: any list that parses (paths, Bezier outlines,
// brush trails, marquees, keys, samples, channel windows with any numbers, NaN and infinities
// included) must draw into a small window of a larger frame without a crash or a sanitizer report
// and leave every value of a plane that started in 0..1 within 0..1 or NaN-free for the geometric
// kinds.
//
// Input: two int8 window origins, then the regions text.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "engine/regions.h"

namespace {

constexpr std::uint64_t kWidth = 24;
constexpr std::uint64_t kHeight = 18;
constexpr std::size_t kMaxText = 1 << 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tervix::engine;
    if (size < 2 || size > kMaxText) return 0;
    const auto ox = static_cast<std::int64_t>(static_cast<std::int8_t>(data[0]));
    const auto oy = static_cast<std::int64_t>(static_cast<std::int8_t>(data[1]));
    const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);
    auto regions = parse_regions_json(text);
    if (!regions) return 0;
    RgbaImage image = RgbaImage::create(kWidth, kHeight);
    for (std::uint64_t i = 0; i < image.pixel_count(); ++i) {
        image.data[4 * i] = static_cast<float>(i % 7) / 6.0f;
        image.data[4 * i + 1] = static_cast<float>(i % 5) / 4.0f;
        image.data[4 * i + 2] = static_cast<float>(i % 3) / 2.0f;
        image.data[4 * i + 3] = 1.0f;
    }
    const std::vector<float> depth(kWidth * kHeight, 0.5f);
    const FrameGeometry frame{40, 30, ox, oy};
    std::vector<float> plane(kWidth * kHeight, 0.0f);
    rasterize_regions(plane, *regions, image, &depth, kWidth, kHeight, frame);
    const std::vector<Region> extended = extend_edge_marquees(*regions);
    rasterize_regions(plane, extended, image, &depth, kWidth, kHeight, frame);
    bool geometric = true;
    for (const Region& r : *regions) geometric = geometric && !region_reads_picture(r);
    if (geometric)
        for (float v : plane)
            if (!(v >= 0.0f && v <= 1.0f)) std::abort();
    return 0;
}
