// The median and the colour-space transform on a real photograph (libjxl-testdata's flower, 2268
// x 1512, 8-bit sRGB): the luminance median copies a pixel of each output's own window, and the
// transform of the decoded linear picture back to sRGB gives the file's own samples.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "base/fs.h"
#include "field_test_util.h"
#include "io/decode.h"

namespace tervix::engine::test {
namespace {

const std::filesystem::path kFlower = "/usr/share/libjxl-testdata/jxl/flower/flower.png";

std::string flower_bytes() {
    auto bytes = base::read_file(kFlower);
    if (!bytes) throw std::runtime_error("cannot read " + kFlower.string());
    return std::move(*bytes);
}

std::span<const std::uint8_t> as_bytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

SharedImage flower() {
    static const SharedImage img = [] {
        const std::string bytes = flower_bytes();
        auto decoded = io::decode_from_bytes(as_bytes(bytes), true, 1);
        if (!decoded) throw std::runtime_error("cannot decode the flower");
        return std::make_shared<const RgbaImage>(std::move(*decoded));
    }();
    return img;
}

TEST(FieldPhotos, LuminanceMedianCopiesAPixelOfItsWindow) {
    const SharedImage in = flower();
    auto r = run("tervix.median", {{"radius", num(3)}, {"rank", text("luminance")}}, in_only(in));
    ASSERT_TRUE(r);
    const RgbaImage& out = **as_image(*r);
    const std::int64_t w = static_cast<std::int64_t>(in->width);
    const std::int64_t h = static_cast<std::int64_t>(in->height);
    std::uint64_t changed = 0;
    for (std::int64_t y = 0; y < h; ++y)
        for (std::int64_t x = 0; x < w; ++x) {
            const float* o = out.data.data() + 4 * (y * w + x);
            bool found = false;
            for (std::int64_t dy = -3; dy <= 3 && !found; ++dy)
                for (std::int64_t dx = -3; dx <= 3 && !found; ++dx) {
                    const std::int64_t sx = x + dx, sy = y + dy;
                    if (sx < 0 || sy < 0 || sx >= w || sy >= h || dx * dx + dy * dy > 9) continue;
                    const float* p = in->data.data() + 4 * (sy * w + sx);
                    found = p[0] == o[0] && p[1] == o[1] && p[2] == o[2] && p[3] == o[3];
                }
            ASSERT_TRUE(found) << x << ", " << y;
            changed += o[0] != in->data[4 * (y * w + x)];
        }
    EXPECT_GT(changed, in->pixel_count() / 4);  // the filter did move most pixels
}

// The file's samples linearised with the sRGB curve (in doubles, here) come back to the samples.
// (The decoder's own linear values go through the file's ICC profile, whose curve and D50 matrix
// differ from the plain curve by about 2e-5.)
TEST(FieldPhotos, LinearToSrgbGivesTheFilesOwnSamples) {
    const std::string bytes = flower_bytes();
    auto samples = io::decode_with_image_codecs(as_bytes(bytes), false, 1, false);
    ASSERT_TRUE(samples);
    ASSERT_EQ(samples->bytes_per_channel, 1);
    ASSERT_EQ(samples->channels, 3);
    const std::uint8_t* s = samples->samples.data();
    RgbaImage linear = RgbaImage::create(samples->width, samples->height);
    for (std::uint64_t i = 0; i < linear.pixel_count(); ++i) {
        for (int c = 0; c < 3; ++c) {
            const double v = s[3 * i + c] / 255.0;
            linear.data[4 * i + c] =
                static_cast<float>(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
        }
        linear.data[4 * i + 3] = 1.0f;
    }
    auto r = run("tervix.color_transform", {{"from", text("linear_rec709")}, {"to", text("srgb")}},
                 in_only(std::make_shared<const RgbaImage>(std::move(linear))));
    ASSERT_TRUE(r);
    const RgbaImage& out = **as_image(*r);
    for (std::uint64_t i = 0; i < out.pixel_count(); ++i)
        for (int c = 0; c < 3; ++c)
            ASSERT_NEAR(out.data[4 * i + c], s[3 * i + c] / 255.0f, 1e-5f) << i << " channel " << c;
}

}  // namespace
}  // namespace tervix::engine::test
