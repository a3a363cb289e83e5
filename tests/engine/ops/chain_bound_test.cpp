// Real pictures through the develop chain white balance -> exposure -> levels -> channel mixer,
// each operation with every power-taking slider set, against the same chain whose powers are the
// C library's (the kernels run over LibFloat below). The exported result differs by at most 1 in
// 8-bit output and by at most 2^-16 relative in float output: relative to the pixel's largest
// colour value (its own for alpha), and absolute below 2^-8, where the levels' black point and
// the mixer's negative weights subtract nearly equal values.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/fs.h"
#include "engine/memory.h"
#include "engine/ops/color_kernels.h"
#include "io/decode.h"
#include "io/encode/encode_8bit.h"
#include "ops_test_util.h"

namespace tervix::engine::test {

// A lane of one float whose arithmetic is float's and whose powers are the C library's powf.
struct LibFloat {
    float v = 0.0f;
    LibFloat() = default;
    LibFloat(float x) : v(x) {}  // NOLINT: lanes mix with float constants as floats do
};
inline LibFloat operator+(LibFloat a, LibFloat b) {
    return a.v + b.v;
}
inline LibFloat operator-(LibFloat a, LibFloat b) {
    return a.v - b.v;
}
inline LibFloat operator*(LibFloat a, LibFloat b) {
    return a.v * b.v;
}
inline LibFloat operator/(LibFloat a, LibFloat b) {
    return a.v / b.v;
}
inline bool operator<(LibFloat a, LibFloat b) {
    return a.v < b.v;
}
inline bool operator<=(LibFloat a, LibFloat b) {
    return a.v <= b.v;
}
inline bool operator>(LibFloat a, LibFloat b) {
    return a.v > b.v;
}
inline bool operator>=(LibFloat a, LibFloat b) {
    return a.v >= b.v;
}

}  // namespace tervix::engine::test

namespace tervix::engine::vmath {
template <>
inline test::LibFloat pow<test::LibFloat>(test::LibFloat x, test::LibFloat y) {
    return std::pow(x.v, y.v);
}
template <>
inline test::LibFloat pow_nonnegative<test::LibFloat>(test::LibFloat x, test::LibFloat y) {
    return std::pow(x.v, y.v);
}
}  // namespace tervix::engine::vmath

namespace tervix::engine::test {
namespace {

const char* const kPictures[] = {
    "photos/flower_small.q85_444_non_interleaved.jpg",
    "photos/flower_small.q85_420_non_interleaved.jpg",
    "photos/png16_rgb.png",
    "photos/png16_rgb_srgb.png",
    "photos/png16_rgb_trns.png",
    "photos/png16_gray_trns.png",
    "io/png16_grayalpha.png",
};

struct ChainSettings {
    const char* name;
    Params wb, ex, lv, mx;
};

const ChainSettings kChains[] = {
    {"every slider",
     {{"temperature", num(5200)}, {"tint", num(8)}},
     {{"exposure", num(0.4)},
      {"contrast", num(35)},
      {"highlights", num(-40)},
      {"shadows", num(30)},
      {"whites", num(20)},
      {"blacks", num(-15)},
      {"color_contrast", num(25)}},
     {{"black", num(0.02)},
      {"white", num(0.95)},
      {"gamma", num(1.25)},
      {"black_soft", num(30)},
      {"white_soft", num(20)}},
     {{"mix_rg", num(10)}, {"mix_bb", num(90)}}},
    {"strong and opposite",
     {{"temperature", num(8000)}, {"tint", num(-20)}},
     {{"exposure", num(-0.7)},
      {"contrast", num(-60)},
      {"highlights", num(80)},
      {"shadows", num(-50)},
      {"whites", num(-40)},
      {"blacks", num(60)},
      {"color_contrast", num(-30)}},
     {{"black", num(0.0)}, {"white", num(0.8)}, {"gamma", num(0.7)}},
     {{"mix_rr", num(120)}, {"mix_gb", num(-20)}}},
};

SharedImage run(const char* type, const Params& params, SharedImage in) {
    auto out = dispatch_op(type_node(type, params), in_only(std::move(in)));
    if (!out) throw std::runtime_error(out.error().message());
    return *as_image(*out);
}

TEST(ColorChainOnPhotos, WithinOneLevelAndTwoToTheMinus16OfTheLibraryChain) {
    auto budget = MemoryBudget::create(2ull << 30);
    MemoryBudgetOverride budget_override(budget);
    for (const char* name : kPictures) {
        const auto bytes = base::read_file(std::filesystem::path(TERVIX_TESTDATA_DIR) / name);
        ASSERT_TRUE(bytes) << name;
        auto decoded = io::decode_from_bytes(
            std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()), true,
            1);
        ASSERT_TRUE(decoded) << name;
        const SharedImage picture = std::make_shared<const RgbaImage>(std::move(*decoded));
        for (const ChainSettings& chain : kChains) {
            const SharedImage out = run("tervix.channel_mixer", chain.mx,
                                        run("tervix.levels", chain.lv,
                                            run("tervix.exposure", chain.ex,
                                                run("tervix.white_balance", chain.wb, picture))));
            const auto wbs =
                white_balance_settings(type_node("tervix.white_balance", chain.wb).params);
            const auto exs = exposure_settings(type_node("tervix.exposure", chain.ex).params);
            const auto lvs = levels_settings(type_node("tervix.levels", chain.lv).params);
            const auto mxs =
                channel_mixer_settings(type_node("tervix.channel_mixer", chain.mx).params);
            RgbaImage want = RgbaImage::create(picture->width, picture->height);
            for (std::uint64_t i = 0; i < picture->pixel_count(); ++i) {
                const float* p = picture->data.data() + 4 * i;
                const RgbaPixel w = white_balance_pixel(wbs, {p[0], p[1], p[2], p[3]});
                LibFloat c[4] = {w[0], w[1], w[2], w[3]};
                ExposureLanes{}(exs, c[0], c[1], c[2], c[3]);
                LevelsLanes{}(lvs, c[0], c[1], c[2], c[3]);
                const RgbaPixel m = channel_mixer_pixel(mxs, {c[0].v, c[1].v, c[2].v, c[3].v});
                std::copy(m.begin(), m.end(), want.data.data() + 4 * i);
            }
            double worst_relative = 0.0;
            for (std::uint64_t k = 0; k < want.data.size(); ++k) {
                const float a = out->data[k], b = want.data[k];
                if (std::isnan(b)) {
                    ASSERT_TRUE(std::isnan(a)) << name << " " << chain.name << " value " << k;
                    continue;
                }
                // Relative to the pixel's largest colour value: the mixer's negative weights can
                // cancel one channel to near 0, leaving an error of the size of its inputs.
                const float* px = want.data.data() + (k & ~std::uint64_t{3});
                double scale = 0x1p-8;
                for (int c = 0; c < ((k & 3) == 3 ? 4 : 3); ++c)
                    scale =
                        std::max(scale, std::fabs(static_cast<double>(px[(k & 3) == 3 ? 3 : c])));
                worst_relative = std::max(worst_relative, std::fabs(double(a) - b) / scale);
            }
            EXPECT_LE(worst_relative, 0x1p-16) << name << " " << chain.name;
            std::vector<std::uint8_t> got8(3 * want.pixel_count()), want8(got8.size());
            io::srgb_rgb8_row(out->data.data(), got8.data(), want.pixel_count());
            io::srgb_rgb8_row(want.data.data(), want8.data(), want.pixel_count());
            int worst_level = 0;
            for (std::size_t k = 0; k < got8.size(); ++k)
                worst_level = std::max(worst_level, std::abs(int(got8[k]) - int(want8[k])));
            EXPECT_LE(worst_level, 1) << name << " " << chain.name;
            std::printf("%s, %s: %.3g relative, %d levels\n", name, chain.name, worst_relative,
                        worst_level);
        }
    }
}

}  // namespace
}  // namespace tervix::engine::test
