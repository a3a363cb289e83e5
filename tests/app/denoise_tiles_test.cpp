// Tiled model noise reduction with test models behind the model interface: the mirrored tile
// pixels, the feathered blend across a seam, the progress events through the app's emitter, and
// the four failure texts.
#include "app/lib/export/denoise_tiles.h"
#include "support/nlohmann.h"

#include <atomic>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tervix::app {
namespace {

using vision::NamedTensor;
using vision::TileModel;
using vision::TileTensor;

// An image whose every sample differs: value = y * 10000 + x * 10 + channel.
std::vector<float> ramp_image(std::uint64_t width, std::uint64_t height) {
    std::vector<float> image(width * height * 3);
    for (std::uint64_t y = 0; y < height; ++y)
        for (std::uint64_t x = 0; x < width; ++x)
            for (std::uint64_t k = 0; k < 3; ++k)
                image[(y * width + x) * 3 + k] = static_cast<float>(y * 10000 + x * 10 + k);
    return image;
}

// A test model: answers `answer(input)` under the given output name, keeping every input it saw.
class TestModel : public TileModel {
public:
    using Answer = std::function<std::expected<std::vector<NamedTensor>, std::string>(
        const TileTensor& input, std::size_t call)>;
    explicit TestModel(Answer answer) : answer_(std::move(answer)) {}

    std::expected<std::vector<NamedTensor>, std::string> run(std::string_view input_name,
                                                             const TileTensor& input) override {
        names.emplace_back(input_name);
        inputs.push_back(input);
        return answer_(input, inputs.size() - 1);
    }

    std::vector<std::string> names;
    std::vector<TileTensor> inputs;

private:
    Answer answer_;
};

TestModel identity_model() {
    return TestModel([](const TileTensor& input, std::size_t) {
        return std::vector<NamedTensor>{{"other", {{1}, {0}}}, {"denoised", input}};
    });
}

// The events one run sends, through an app whose emitter records them.
struct EventLog {
    std::shared_ptr<std::vector<std::pair<std::string, std::string>>> sent =
        std::make_shared<std::vector<std::pair<std::string, std::string>>>();
    DenoiseProgressContext context(std::atomic<std::uint64_t>* slot = nullptr) const {
        auto hooks = std::make_shared<AppHooks>();
        hooks->emit = [sent = sent](const std::string& event, const std::string& payload,
                                    const std::optional<std::string>& label) {
            EXPECT_FALSE(label.has_value());  // to every window
            sent->emplace_back(event, payload);
        };
        return {slot, hooks, "img_1", true};
    }
};

TEST(DenoiseTiles, ASmallImageIsOneTileOfReflectedPixels) {
    const std::vector<float> image = ramp_image(200, 100);
    TestModel model = identity_model();
    EventLog log;
    auto result = run_denoise_tiles(image, 200, 100, log.context(), model);
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(*result, image);  // identity: the image itself, every weight 1
    ASSERT_EQ(model.inputs.size(), 1u);
    EXPECT_EQ(model.names[0], "image");
    const TileTensor& t = model.inputs[0];
    EXPECT_EQ(t.shape, (std::vector<std::int64_t>{1, 3, 128, 256}));
    const std::uint64_t plane = 256 * 128;
    auto at = [&](std::uint64_t k, std::uint64_t r, std::uint64_t c) {
        return t.values[k * plane + r * 256 + c];
    };
    EXPECT_EQ(at(0, 3, 7), image[(3 * 200 + 7) * 3]);
    EXPECT_EQ(at(2, 0, 200), image[(0 * 200 + 198) * 3 + 2]);  // column 200 mirrors to 198
    EXPECT_EQ(at(1, 100, 255),
              image[(98 * 200 + 143) * 3 + 1]);  // row 100 -> 98, column 255 -> 143
}

TEST(DenoiseTiles, AOnePixelImageFillsItsTileWithThatPixel) {
    const std::vector<float> image = {0.25f, 0.5f, 0.75f};
    TestModel model = identity_model();
    auto result = run_denoise_tiles(image, 1, 1, EventLog{}.context(), model);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, image);
    const TileTensor& t = model.inputs.at(0);
    ASSERT_EQ(t.values.size(), 3u * 64 * 64);
    for (std::uint64_t i = 0; i < 64 * 64; ++i) ASSERT_EQ(t.values[2 * 64 * 64 + i], 0.75f);
}

TEST(DenoiseTiles, TheSeamBlendsTheTwoAnswersWithFeatheredWeights) {
    // Tile 0 answers 0 everywhere, tile 1 answers 1: across the seam (columns 192..255) the first
    // tile's weight falls over its last 32 columns and the second's rises over its first 32.
    TestModel model([](const TileTensor& input, std::size_t call) {
        TileTensor out = input;
        std::fill(out.values.begin(), out.values.end(), static_cast<float>(call));
        return std::vector<NamedTensor>{{"denoised", out}};
    });
    auto result = run_denoise_tiles(ramp_image(448, 256), 448, 256, EventLog{}.context(), model);
    ASSERT_TRUE(result);
    auto value = [&](std::uint64_t x, std::uint64_t y) { return (*result)[(y * 448 + x) * 3]; };
    // (w0 x 0 + w1 x 1) / (w0 + w1) by hand.
    const std::pair<std::uint64_t, float> expected[] = {
        {0, 0.0f},                             // the left border keeps weight 1
        {191, 0.0f},                           // before the seam: the first tile alone
        {192, (1.0f / 32) / (1 + 1.0f / 32)},  // w0 = 1, w1 = 1/32
        {207, 0.5f / 1.5f},                    // w0 = 1, w1 = 16/32
        {223, 0.5f},                           // w0 = 1, w1 = 1
        {224, 0.5f},                           // w0 = 32/32, w1 = 1
        {240, 1.0f / 1.5f},                    // w0 = 16/32, w1 = 1
        {255, 1.0f / (1 + 1.0f / 32)},         // w0 = 1/32, w1 = 1
        {256, 1.0f},                           // after the seam: the second tile alone
        {447, 1.0f},                           // the right border keeps weight 1
    };
    for (const auto& [x, v] : expected) {
        EXPECT_NEAR(value(x, 0), v, 1e-6f) << x;
        EXPECT_NEAR(value(x, 255), v, 1e-6f) << x;  // rows are not feathered: one band of tiles
    }
}

TEST(DenoiseTiles, OneEventPerTileThroughTheEmitterTheLastCountingAll) {
    const std::vector<float> image = ramp_image(500, 300);
    TestModel model = identity_model();
    EventLog log;
    std::atomic<std::uint64_t> slot{0};
    auto result = run_denoise_tiles(image, 500, 300, log.context(&slot), model);
    ASSERT_TRUE(result);
    // Identity blends the image back (within float rounding of the weighted sums).
    for (std::size_t i = 0; i < image.size(); ++i)
        ASSERT_NEAR((*result)[i], image[i], std::abs(image[i]) * 1e-6f + 1e-6f) << i;
    ASSERT_EQ(log.sent->size(), 6u);  // 3 x 2 tiles
    EXPECT_EQ(slot.load(), 6u);
    for (std::size_t i = 0; i < log.sent->size(); ++i) {
        const auto& [event, payload] = (*log.sent)[i];
        EXPECT_EQ(event, "denoise-progress");
        EXPECT_EQ(payload, R"({"image_id":"img_1","done":)" + std::to_string(i + 1) +
                               R"(,"total":6,"full":true})");
    }
}

TEST(DenoiseTiles, FailuresAndTheirTexts) {
    struct Case {
        const char* what;
        std::uint64_t width, height;
        std::size_t samples;
        TestModel::Answer answer;
        std::string text;
        std::size_t events;
    };
    auto answering = [](std::string name, std::vector<std::int64_t> shape, std::size_t values) {
        return [=](const TileTensor&, std::size_t) {
            return std::vector<NamedTensor>{{name, {shape, std::vector<float>(values)}}};
        };
    };
    const Case cases[] = {
        {"zero width", 0, 4, 0, answering("denoised", {}, 0),
         "a nonempty HWC RGB image is required", 0},
        {"slice too short", 4, 4, 47, answering("denoised", {}, 0),
         "a nonempty HWC RGB image is required", 0},
        {"no denoised output", 4, 4, 48, answering("clean", {1, 3, 64, 64}, 3 * 64 * 64),
         "the model did not answer denoised RGB", 0},
        {"wrong shape", 4, 4, 48, answering("denoised", {1, 3, 32, 64}, 3 * 64 * 64),
         "the model answered [1, 3, 32, 64] for a 64x64 RGB tile", 0},
        {"wrong length", 4, 4, 48, answering("denoised", {1, 3, 64, 64}, 5),
         "the model answered [1, 3, 64, 64] for a 64x64 RGB tile", 0},
        {"runtime error", 4, 4, 48,
         [](const TileTensor&,
            std::size_t) -> std::expected<std::vector<NamedTensor>, std::string> {
             return std::unexpected(std::string("session run failed"));
         },
         "session run failed", 0},
        {"second tile fails after the first event", 300, 4, 300 * 4 * 3,
         [](const TileTensor& input,
            std::size_t call) -> std::expected<std::vector<NamedTensor>, std::string> {
             if (call == 1) return std::vector<NamedTensor>{};
             return std::vector<NamedTensor>{{"denoised", input}};
         },
         "the model did not answer denoised RGB", 1},
    };
    for (const Case& c : cases) {
        TestModel model(c.answer);
        EventLog log;
        const std::vector<float> image(c.samples, 0.5f);
        auto result = run_denoise_tiles(image, c.width, c.height, log.context(), model);
        ASSERT_FALSE(result) << c.what;
        EXPECT_EQ(result.error().payload, c.text) << c.what;
        EXPECT_EQ(result.error().text(), "inference failed: " + c.text) << c.what;
        EXPECT_EQ(log.sent->size(), c.events) << c.what;
        if (c.text == "a nonempty HWC RGB image is required") {
            EXPECT_TRUE(model.inputs.empty()) << c.what;
        }
    }
}

}  // namespace
}  // namespace tervix::app
