#include "app/node_pictures_e2e_fixture.h"

#include <utility>

#include "io/image_decode.h"

namespace tervix::node_pictures_e2e {

using namespace preview_e2e;

// The linear mean of each of R, G and B over a decoded picture.
std::array<double, 3> channel_means(const std::vector<std::uint8_t>& bytes) {
    auto decoded = tervix::io::decode_image_bytes(bytes);
    EXPECT_TRUE(decoded) << (decoded ? "" : decoded.error().fmt());
    std::array<double, 3> sum{};
    if (!decoded) return sum;
    const std::uint64_t pixels = decoded->width * decoded->height;
    for (std::uint64_t i = 0; i < pixels; ++i)
        for (int c = 0; c < 3; ++c)
            sum[c] += tervix::io::srgb_decode_value(decoded->data[i * 4 + c]);
    for (double& s : sum) s /= static_cast<double>(pixels);
    return sum;
}

// A graph that shows one node's picture: that node -> output (beside the photograph's source).
json showing(json shown) {
    const std::string id = shown["id"];
    return {{"graph_id", "g"},
            {"nodes", json::array({node("src", "tervix.image_source"), std::move(shown),
                                   node("out", "tervix.output")})},
            {"connections", json::array({wire(id, "out")})}};
}

std::vector<std::string> warn_lines(PageClient& page) {
    std::vector<std::string> lines;
    for (;;) {
        auto event = page.wait_event("tervix:log", 500ms);
        if (!event) return lines;
        const json payload = json::parse(event->payload);
        if (payload.value("level", "") == "warn") lines.push_back(payload.value("message", ""));
    }
}

}  // namespace tervix::node_pictures_e2e
