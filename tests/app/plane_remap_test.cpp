// A plane made in the cropped, turned and flipped frame of a photograph carried back onto its
// full frame, against the same mapping worked out in double precision pixel by pixel: inside the
// crops the plane sampled bilinearly, outside them the fallback's first channel or 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/lib/graph/crop_chain.h"
#include "app/lib/preview/planted_geometry.h"
#include "base/json.h"
#include "engine/buffers.h"

namespace tervix::app {
namespace {

// One crop node's settings, applied in a fixed order: flips, then quarter turns, then the crop.
// The rectangle is given in fractions of the frame as it stands after the turn, and the defaults
// leave a picture unchanged.
struct Step {
    bool flip_h = false;
    bool flip_v = false;
    unsigned turns = 0;
    float x = 0, y = 0, w = 1, h = 1;
};

// A parse failure is recorded and an empty object handed back, because the fatal ASSERT macros
// cannot be used in a function that returns a value.
json::JsonValue json_of(const std::string& text) {
    auto value = json::parse_json_value(text);
    EXPECT_TRUE(value) << text;
    return value ? std::move(*value) : json::JsonValue{json::JsonValue::Object{}};
}

// Doubled braces are literal ones to the formatter, the single ones are filled in. Flips are
// written as the numbers 1 and 0, not as JSON booleans.
UiNode crop_node(const std::string& id, const Step& s) {
    return UiNode{
        id, std::string(kCropRotateType), true,
        json_of(fmt::format(R"({{"flip_h":{},"flip_v":{},"turn":{},"crop_x":{},)"
                            R"("crop_y":{},"crop_w":{},"crop_h":{}}})",
                            s.flip_h ? 1 : 0, s.flip_v ? 1 : 0, s.turns, s.x, s.y, s.w, s.h))};
}

UiConnection chain_wire(std::string from, std::string to) {
    return UiConnection{{std::move(from), "out"}, {std::move(to), "in"}};
}

// source -> the crops in order -> "use" -> output.
UiGraphWire graph_of(const std::vector<Step>& steps) {
    // The source is node 0 and the crops follow from node 1 in their order; the test below cuts
    // the crops out by these positions.
    UiGraphWire graph;
    graph.graph_id = "g";
    graph.nodes.push_back(
        UiNode{"src", "tervix.image_source", true, json::JsonValue{json::JsonValue::Object{}}});
    // This holds the id that the next wire starts from. Two steps give src to c0, c0 to c1, c1 to
    // use, use to out.
    std::string last = "src";
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const std::string id = "c" + std::to_string(i);
        graph.nodes.push_back(crop_node(id, steps[i]));
        graph.connections.push_back(chain_wire(last, id));
        last = id;
    }
    graph.nodes.push_back(
        UiNode{"use", "tervix.exposure", true, json::JsonValue{json::JsonValue::Object{}}});
    graph.connections.push_back(chain_wire(last, "use"));
    graph.nodes.push_back(
        UiNode{"out", "tervix.output", true, json::JsonValue{json::JsonValue::Object{}}});
    graph.connections.push_back(chain_wire("use", "out"));
    return graph;
}

// Positions count from pixel centres, so 0 is the middle of the first pixel. The stride is 1 for a
// bare plane and 4 to read the first channel of interleaved pixels. Width and height must be at
// least 1, as w - 1 is unsigned.
double bilinear(const std::vector<double>& values, std::size_t stride, std::uint64_t w,
                std::uint64_t h, double sx, double sy) {
    // Clamping before the floor repeats the edge pixels outward and keeps the casts to unsigned
    // away from negative numbers.
    sx = std::min(std::max(sx, 0.0), static_cast<double>(w - 1));
    sy = std::min(std::max(sy, 0.0), static_cast<double>(h - 1));
    const auto x0 = static_cast<std::uint64_t>(std::floor(sx));
    const auto y0 = static_cast<std::uint64_t>(std::floor(sy));
    // On the last column there is no right neighbour, so the pixel is paired with itself: with w =
    // 4 and sx = 3, x0 and x1 are both 3 and fx is 0.
    const std::uint64_t x1 = std::min(x0 + 1, w - 1);
    const std::uint64_t y1 = std::min(y0 + 1, h - 1);
    const double fx = sx - static_cast<double>(x0);
    const double fy = sy - static_cast<double>(y0);
    const auto v = [&](std::uint64_t x, std::uint64_t y) { return values[(y * w + x) * stride]; };
    const double top = v(x0, y0) + (v(x1, y0) - v(x0, y0)) * fx;
    const double bottom = v(x0, y1) + (v(x1, y1) - v(x0, y1)) * fx;
    return top + (bottom - top) * fy;
}

// The full-frame value at (x, y), pixel centre followed forward through the steps.
double reference(const std::vector<Step>& steps, std::uint64_t wo, std::uint64_t ho,
                 std::uint64_t x, std::uint64_t y, const std::vector<double>& plane,
                 std::uint64_t ws, std::uint64_t hs, std::uint64_t wf, std::uint64_t hf,
                 const std::vector<double>* back, std::uint64_t wb, std::uint64_t hb) {
    // Half a pixel is added to work with centres in a frame running from 0 to w. A flip is then
    // simply w - px: in 64 columns 0.5 becomes 63.5, the centre of column 63.
    double px = static_cast<double>(x) + 0.5;
    double py = static_cast<double>(y) + 0.5;
    std::uint64_t w = wo;
    std::uint64_t h = ho;
    // Once a step puts the point outside, no later step can bring it back in, although the loop
    // runs on.
    bool inside = true;
    for (const Step& s : steps) {
        if (s.flip_h) px = static_cast<double>(w) - px;
        if (s.flip_v) py = static_cast<double>(h) - py;
        const double fw = static_cast<double>(w);
        const double fh = static_cast<double>(h);
        // Turns count modulo 4. The flips above used the size before the turn, and the cases that
        // swap w and h do so after moving the point, since the move needs the old sides.
        switch (s.turns & 3u) {
            case 1:
                // A clockwise quarter turn: in a 64 x 48 frame (0.5, 0.5) goes to (47.5, 0.5), the
                // top right of the 48 x 64 result. The pair is built from the old coordinates
                // before either one is overwritten.
                std::tie(px, py) = std::pair(fh - py, px);
                std::swap(w, h);
                break;
            case 2:
                px = fw - px;
                py = fh - py;
                break;
            case 3:
                std::tie(px, py) = std::pair(py, fw - px);
                std::swap(w, h);
                break;
            default:
                break;
        }
        // The rectangle comes from the program's own rounding, so both sides cut at the same whole
        // pixels and the comparison is about the mapping alone.
        const CropRect r = crop_rect_pixels(w, h, s.x, s.y, s.w, s.h);
        px -= static_cast<double>(r.x);
        py -= static_cast<double>(r.y);
        if (px < 0 || px > static_cast<double>(r.width) || py < 0 ||
            py > static_cast<double>(r.height))
            inside = false;
        // The next step reads its fractions against this cropped frame, not against the
        // photograph.
        w = r.width;
        h = r.height;
    }
    // The plane may have another size than the final frame, so the point is scaled and then moved
    // back by half a pixel to centre positions. In a frame 40 wide with a plane 31 wide, 20
    // becomes 15.5 - 0.5 = 15, the middle column.
    if (inside) {
        return bilinear(plane, 1, ws, hs,
                        px * static_cast<double>(ws) / static_cast<double>(wf) - 0.5,
                        py * static_cast<double>(hs) / static_cast<double>(hf) - 0.5);
    }
    if (back == nullptr) return 0.0;
    // The fallback covers the whole photograph, so it is read at the original x and y and not at
    // the point moved through the steps. Column 0 of 64 lands at -0.25 in a fallback of 32 and is
    // clamped to 0.
    return bilinear(
        *back, 4, wb, hb,
        (static_cast<double>(x) + 0.5) * static_cast<double>(wb) / static_cast<double>(wo) - 0.5,
        (static_cast<double>(y) + 0.5) * static_cast<double>(hb) / static_cast<double>(ho) - 0.5);
}

TEST(PlaneRemap, CropAndTurnsMapBackOntoTheFullFrameAsInDoublePrecision) {
    constexpr std::uint64_t kWo = 64;
    constexpr std::uint64_t kHo = 48;
    // The third case begins with the second case's step and adds another, so a fault that shows in
    // the third alone points at the chaining of steps.
    const std::vector<std::vector<Step>> cases = {
        {{false, false, 0, 0.2f, 0.1f, 0.6f, 0.7f}},
        {{true, false, 1, 0.1f, 0.2f, 0.7f, 0.6f}},
        {{true, false, 1, 0.1f, 0.2f, 0.7f, 0.6f}, {false, true, 2, 0.05f, 0.1f, 0.8f, 0.85f}},
        {{false, true, 3, 0.0f, 0.25f, 0.5f, 0.5f}, {true, true, 1, 0.3f, 0.0f, 0.7f, 0.9f}},
    };
    // A fallback smaller than the frame, its first channel a slope.
    constexpr std::uint64_t kWb = 32;
    constexpr std::uint64_t kHb = 24;
    engine::RgbaImage fallback = engine::RgbaImage::create(kWb, kHb);
    std::vector<double> back(kWb * kHb * 4);
    for (std::uint64_t i = 0; i < kWb * kHb; ++i) {
        const float v = 0.01f * static_cast<float>(i % kWb) + 0.02f * static_cast<float>(i / kWb);
        fallback.data[i * 4] = v;
        // Only the first channel gets the slope; the other three stay zero in this copy, so the
        // stride of 4 must be right to find the slope.
        back[i * 4] = v;
    }
    const auto shared_back = std::make_shared<const engine::RgbaImage>(std::move(fallback));
    for (std::size_t c = 0; c < cases.size(); ++c) {
        SCOPED_TRACE(c);
        const std::vector<Step>& steps = cases[c];
        const UiGraphWire graph = graph_of(steps);
        // The crop nodes are cut out from behind the source, which gives the size calculation the
        // same steps as the graph.
        std::vector<UiNode> nodes(graph.nodes.begin() + 1, graph.nodes.begin() + 1 + steps.size());
        const auto [wf, hf] = crop_chain_output_size(nodes, kWo, kHo);
        // The plane made at another size than the final frame, smooth so bilinear errors show.
        const std::uint64_t ws = wf * 3 / 4 + 1;
        // Together these give 31 x 23 for a 40 x 33 frame. The two sides shrink by different
        // factors, so swapped axes or a shared scale would show.
        const std::uint64_t hs = hf * 2 / 3 + 1;
        std::vector<float> plane(ws * hs);
        std::vector<double> exact(ws * hs);
        for (std::uint64_t y = 0; y < hs; ++y) {
            for (std::uint64_t x = 0; x < ws; ++x) {
                const float v = std::sin(0.37f * static_cast<float>(x)) +
                                std::cos(0.23f * static_cast<float>(y)) + 2.0f;
                plane[y * ws + x] = v;
                // The double copy takes the value already rounded to float, so the measured
                // difference does not include the rounding of the sine and cosine.
                exact[y * ws + x] = v;
            }
        }
        for (const bool with_back : {false, true}) {
            const auto out = crop_rotate_geometry(graph, "use", plane, ws, hs, kWo, kHo,
                                                  with_back ? shared_back : nullptr);
            ASSERT_TRUE(out) << out.error();
            ASSERT_EQ(out->size(), kWo * kHo);
            double worst = 0;
            std::size_t outside = 0;
            for (std::uint64_t y = 0; y < kHo; ++y) {
                for (std::uint64_t x = 0; x < kWo; ++x) {
                    const double want = reference(steps, kWo, kHo, x, y, exact, ws, hs, wf, hf,
                                                  with_back ? &back : nullptr, kWb, kHb);
                    worst = std::max(worst, std::fabs((*out)[y * kWo + x] - want));
                    if (want < 1.0) ++outside;  // plane values are at least 1
                }
            }
            // Plane values reach at most 4, where neighbouring floats lie about 2.4e-7 apart, so
            // the limit leaves room for some forty such steps of rounding.
            EXPECT_LE(worst, 1e-5);
            EXPECT_GT(outside, 0u);  // every case leaves part of the frame outside its crops
        }
    }
}

}  // namespace
}  // namespace tervix::app
