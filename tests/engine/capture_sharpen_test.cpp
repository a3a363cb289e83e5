// Capture sharpening: disabled inputs pass rows through bit for bit, frames without a whole block
// take the floor gate unmeasured, the gain stays within [0.5, 2], each pixel follows its own luma
// and smoothing, the working-bytes estimate and its refusals, and the RAW render's gate hand-off
// driving the real gate. The row requests: capture_sharpen_rows_test.cpp.
#include "engine/capture_sharpen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "capture_sharpen_fixture.h"
#include "engine/detail_helpers.h"
#include "engine/memory.h"
#include "executor_fixtures.h"
#include "io/image_work.h"

namespace tervix::engine::test {
namespace {

TEST_F(CaptureSharpen, DisabledInputsPassRowsThroughUnchanged) {
    const RgbaImage pic = texture(20, 70);
    struct Case {
        const char* name;
        float amount, sigma;
        std::uint64_t w, h;
    };
    const Case cases[] = {
        {"amount 0", 0.0f, 0.8f, 20, 70},
        {"negative amount", -1.0f, 0.8f, 20, 70},
        {"NaN amount", std::nanf(""), 0.8f, 20, 70},
        {"sigma 0", 0.5f, 0.0f, 20, 70},
        {"NaN sigma", 0.5f, std::nanf(""), 20, 70},
        {"negative sigma", 0.5f, -0.8f, 20, 70},
        {"two pixels wide", 0.5f, 0.8f, 2, 70},
        {"two rows high", 0.5f, 0.8f, 20, 2},
    };
    for (const Case& c : cases) {
        const RgbaImage frame = texture(c.w, c.h);
        CountingSource src{&frame, {}};
        auto state = capture_sharpen_gate_banded(c.amount, c.sigma, c.w, c.h, src.source());
        ASSERT_TRUE(state) << c.name;
        EXPECT_EQ(state->mode, 0u) << c.name;
        EXPECT_TRUE(src.calls.empty()) << c.name;
        EXPECT_EQ(capture_sharpen_working_bytes(*state), 0u) << c.name;
        auto rows = capture_sharpen_banded(*state, 0, c.h, src.source());
        ASSERT_TRUE(rows) << c.name;
        EXPECT_TRUE(same_bits(rows->data.data(), frame.data.data(), frame.data.size())) << c.name;
        // The whole-image form leaves the picture as it is.
        RgbaImage copy = frame.clone();
        capture_sharpen_image(copy, c.amount, c.sigma);
        EXPECT_TRUE(same_bits(copy.data.data(), frame.data.data(), frame.data.size())) << c.name;
    }
}

TEST_F(CaptureSharpen, FramesWithoutAWholeBlockTakeTheFloorGateUnmeasured) {
    const RgbaImage frame = texture(15, 1000);
    CountingSource src{&frame, {}};
    auto state = capture_sharpen_gate_banded(0.6f, 0.8f, 15, 1000, src.source());
    ASSERT_TRUE(state);
    EXPECT_EQ(state->mode, 1u);
    EXPECT_EQ(state->gate, 0.0019607844f);
    EXPECT_EQ(state->halo, 6u);
    EXPECT_TRUE(src.calls.empty());
}

TEST_F(CaptureSharpen, AFlatPictureKeepsItsValuesAndTheFloorGate) {
    const RgbaImage frame = RgbaImage::filled(40, 90, {0.3f, 0.2f, 0.1f, 1.0f});
    CountingSource src{&frame, {}};
    auto state = capture_sharpen_gate_banded(1.0f, 0.8f, 40, 90, src.source());
    ASSERT_TRUE(state);
    EXPECT_EQ(state->gate, kSharpenGateFloor);
    auto rows = capture_sharpen_banded(*state, 0, 90, src.source());
    ASSERT_TRUE(rows);
    for (std::uint64_t i = 0; i < rows->data.size(); ++i)
        EXPECT_NEAR(rows->data[i], frame.data[i], 1e-5f * std::fabs(frame.data[i]) + 1e-7f) << i;
}

TEST_F(CaptureSharpen, GainsStayWithinHalfAndDoubleAndBlackNeverChanges) {
    // A thin bright line on black next to mid-grey detail.
    RgbaImage frame = texture(40, 80);
    for (std::uint64_t y = 0; y < 80; ++y) {
        for (std::uint64_t x = 0; x < 8; ++x) frame.set_pixel(x, y, {0.0f, 0.0f, 0.0f, 1.0f});
        frame.set_pixel(3, y, {0.9f, 0.9f, 0.9f, 1.0f});
    }
    RgbaImage out = frame.clone();
    capture_sharpen_image(out, 2.55f, 0.8f);
    for (std::uint64_t i = 0; i < frame.pixel_count(); ++i) {
        const float* a = frame.data.data() + 4 * i;
        const float* b = out.data.data() + 4 * i;
        EXPECT_EQ(a[3], b[3]);
        const float luma = 0.2126f * a[0] + 0.7152f * a[1] + 0.0722f * a[2];
        if (!(luma > kSharpenMinLuma)) {
            EXPECT_TRUE(same_bits(a, b, 4)) << i;
            continue;
        }
        for (int c = 0; c < 3; ++c) {
            if (a[c] == 0.0f) continue;
            const float gain = b[c] / a[c];
            EXPECT_GE(gain, 0.5f * (1.0f - 1e-6f)) << i;
            EXPECT_LE(gain, 2.0f * (1.0f + 1e-6f)) << i;
        }
    }
}

// The gain is held to exactly half and double: pixels whose shaped luma asks for far more or far
// less light than they have take the bounds themselves, pixels asking for little keep their
// ratio, at a count that fills whole vector groups and leaves a partial one.
TEST(CaptureSharpenStep, GainsReachingTheBoundsTakeThemExactly) {
    const auto encode = [](float v) {
        return v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
    };
    struct Pixel {
        float value;  // grey R = G = B
        float d;      // luma minus smoothing
        float gain;   // expected; 0: strictly between the bounds
    };
    const Pixel kPixels[] = {{0.1f, 0.3f, 2.0f},   {0.1f, -0.3f, 0.5f},  {0.4f, 0.2f, 2.0f},
                             {0.4f, -0.25f, 0.5f}, {0.2f, 0.002f, 0.0f}, {0.2f, -0.002f, 0.0f},
                             {0.05f, 0.4f, 2.0f},  {0.7f, -0.5f, 0.5f},  {0.3f, 0.25f, 2.0f},
                             {0.3f, -0.3f, 0.5f},  {0.15f, 0.001f, 0.0f}};
    const std::size_t n = std::size(kPixels);
    std::vector<float> rgba, luma, smooth;
    for (const Pixel& p : kPixels) {
        rgba.insert(rgba.end(), {p.value, p.value, p.value, 0.25f});
        const float y = encode(0.2126f * p.value + 0.7152f * p.value + 0.0722f * p.value);
        luma.push_back(y);
        smooth.push_back(y - p.d);
    }
    std::vector<float> out = rgba;
    sharpen_pixels(out, luma, smooth, 2.0f, 0.01f);
    for (std::size_t i = 0; i < n; ++i) {
        const Pixel& p = kPixels[i];
        for (int c = 0; c < 3; ++c) {
            const float got = out[4 * i + c];
            if (p.gain != 0.0f) {
                EXPECT_EQ(got, p.value * p.gain) << "pixel " << i;
            } else {
                EXPECT_GT(got / p.value, 0.5f) << "pixel " << i;
                EXPECT_LT(got / p.value, 2.0f) << "pixel " << i;
                EXPECT_NE(got, p.value) << "pixel " << i;
            }
        }
        EXPECT_EQ(out[4 * i + 3], 0.25f);
    }
}

// The bounds are where the hold begins: pixels asking for a little more than double or a little
// less than half take the bound, pixels asking for a little less than double or a little more
// than half keep the gain they ask for. Each pixel's detail is solved (in double precision) for
// the gain it should ask.
TEST(CaptureSharpenStep, GainsJustPastTheBoundsAreHeldAndJustInsideAreKept) {
    const auto encode = [](double v) {
        return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
    };
    constexpr double kAmount = 2.0, kGate = 0.01;
    // The detail d whose shaped value amount d^3 / (d^2 + gate^2) is `shaped` (it rises with d).
    const auto detail_for = [&](double shaped) {
        double lo = -1.0, hi = 1.0;
        for (int i = 0; i < 200; ++i) {
            const double mid = 0.5 * (lo + hi);
            (kAmount * mid * mid * mid / (mid * mid + kGate * kGate) < shaped ? lo : hi) = mid;
        }
        return 0.5 * (lo + hi);
    };
    struct Ask {
        float value;  // grey R = G = B
        double gain;  // the gain the detail asks for
        float want;   // the gain applied; 0: the asked gain itself
    };
    const Ask kAsks[] = {{0.2f, 2.03, 2.0f}, {0.2f, 1.97, 0.0f}, {0.3f, 0.49, 0.5f},
                         {0.3f, 0.51, 0.0f}, {0.1f, 2.01, 2.0f}, {0.6f, 0.495, 0.5f}};
    std::vector<float> rgba, luma, smooth;
    for (const Ask& a : kAsks) {
        rgba.insert(rgba.end(), {a.value, a.value, a.value, 1.0f});
        const double y = encode(a.value);
        const double d = detail_for(encode(a.gain * a.value) - y);
        luma.push_back(static_cast<float>(y));
        smooth.push_back(static_cast<float>(y - d));
    }
    std::vector<float> out = rgba;
    sharpen_pixels(out, luma, smooth, static_cast<float>(kAmount), static_cast<float>(kGate));
    for (std::size_t i = 0; i < std::size(kAsks); ++i) {
        const Ask& a = kAsks[i];
        const float got = out[4 * i];
        if (a.want != 0.0f)
            EXPECT_EQ(got, a.value * a.want) << "asked " << a.gain;
        else
            EXPECT_NEAR(got / a.value, a.gain, 2e-3) << "asked " << a.gain;
    }
}

// The gate is twice the block value of rank floor(n / 10): frames of 10 to 1000 blocks, whose
// ranks (1, 3, 10, 99) tell floor(n / 10) apart from its neighbours floor(n / 9) and
// floor(n / 11).
TEST(CaptureSharpenStep, TheGateTakesTheTenthPercentileBlock) {
    for (const std::size_t n : {10u, 39u, 100u, 999u}) {
        std::vector<float> blocks(n);
        // 0.01, 0.02, ... in a scrambled order.
        for (std::size_t i = 0; i < n; ++i)
            blocks[i] = 0.01f * static_cast<float>((i * 7919) % n + 1);
        std::vector<float> sorted = blocks;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sharpen_gate_of_blocks(blocks), 2.0f * sorted[n / 10]) << n << " blocks";
    }
}

// The whole-image form against a plain scalar computation of each pixel from its own luma, the
// smoothing and the tenth-percentile gate, at widths that leave partial vector groups and put
// pixels in every lane position.
TEST_F(CaptureSharpen, EachPixelFollowsItsOwnLumaAndSmoothing) {
    const auto encode = [](double v) {
        return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
    };
    const auto decode = [](double v) {
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    struct Case {
        std::uint64_t w, h;
        float amount, sigma;
    };
    const Case cases[] = {{45, 50, 0.9f, 0.8f}, {37, 33, 1.5f, 2.0f}, {16, 17, 0.6f, 0.4f}};
    for (const Case& c : cases) {
        const RgbaImage frame = texture(c.w, c.h);
        RgbaImage out = frame.clone();
        capture_sharpen_image(out, c.amount, c.sigma);

        const std::uint64_t n = c.w * c.h;
        std::vector<float> luma(n);
        for (std::uint64_t i = 0; i < n; ++i) {
            const float* p = frame.data.data() + 4 * i;
            luma[i] = static_cast<float>(
                encode(std::max(0.0, 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2])));
        }
        const std::vector<float> smooth =
            guided_smooth_sigma(luma, c.w, c.h, c.sigma, kGuidedSmoothEps);
        std::vector<float> blocks;
        for (std::uint64_t by = 0; by < c.h / 16; ++by)
            for (std::uint64_t bx = 0; bx < c.w / 16; ++bx) {
                double sum = 0.0;
                for (std::uint64_t y = 16 * by; y < 16 * by + 16; ++y)
                    for (std::uint64_t x = 16 * bx; x < 16 * bx + 16; ++x) {
                        const double d = luma[y * c.w + x] - smooth[y * c.w + x];
                        sum += d * d;
                    }
                blocks.push_back(static_cast<float>(std::sqrt(sum / 256.0)));
            }
        std::sort(blocks.begin(), blocks.end());
        const double gate =
            blocks.empty() ? 1.0 / 510.0 : std::max(2.0 * blocks[blocks.size() / 10], 1.0 / 510.0);

        for (std::uint64_t i = 0; i < n; ++i) {
            const float* a = frame.data.data() + 4 * i;
            const float* b = out.data.data() + 4 * i;
            const double lin = 0.2126 * a[0] + 0.7152 * a[1] + 0.0722 * a[2];
            double gain = 1.0;
            if (lin > 1e-6) {
                const double d = luma[i] - smooth[i];
                const double v = luma[i] + c.amount * d * d * d / (d * d + gate * gate);
                gain = std::clamp(decode(std::max(v, 0.0)) / lin, 0.5, 2.0);
            }
            for (int ch = 0; ch < 3; ++ch)
                EXPECT_NEAR(b[ch], a[ch] * gain, 2e-4 * std::fabs(a[ch]) + 1e-7)
                    << c.w << "x" << c.h << " pixel " << i << " channel " << ch;
            EXPECT_EQ(b[3], a[3]);
        }
    }
}

TEST_F(CaptureSharpen, WorkingBytesAndTheirRefusals) {
    CaptureSharpenState s;
    s.width = 100;
    s.height = 1000;
    s.amount = 0.5f;
    s.sigma = 0.8f;
    s.halo = 6;
    EXPECT_EQ(capture_sharpen_working_bytes(s),
              128u * 100 * 76 + 16u * 100 * 320 + 32u * 100 + 4096);
    s.height = 40;  // the band and the window are cut to the frame
    EXPECT_EQ(capture_sharpen_working_bytes(s),
              128u * 100 * 40 + 16u * 100 * 40 + 32u * 100 + 4096);
    s.width = 1ull << 60;
    s.height = 1000;
    auto huge = capture_sharpen_working_bytes(s);
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error(), MemoryError::too_large(size_label(1ull << 60, 76, 1)));
    // A mode-1 state counts even when its settings would disable it.
    s.width = 10;
    s.amount = 0.0f;
    EXPECT_EQ(capture_sharpen_working_bytes(s), 0u);
    s.mode = 1;
    EXPECT_GT(*capture_sharpen_working_bytes(s), 0u);
}

TEST_F(CaptureSharpen, SourceErrorsPassUnchangedAndRefusalsAreNamed) {
    const SharpenRowSource failing = [](std::uint64_t, std::uint64_t) {
        return std::expected<RgbaImage, EngineError>(std::unexpected(EngineError::canceled()));
    };
    auto gate = capture_sharpen_gate_banded(0.5f, 0.8f, 64, 64, failing);
    ASSERT_FALSE(gate);
    EXPECT_EQ(gate.error(), EngineError::canceled());

    const RgbaImage frame = texture(64, 200);
    CountingSource src{&frame, {}};
    auto state = capture_sharpen_gate_banded(0.5f, 0.8f, 64, 200, src.source());
    ASSERT_TRUE(state);
    auto rows = capture_sharpen_banded(*state, 0, 10, failing);
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error(), EngineError::canceled());
    EXPECT_EQ(state->cursor->next_band, 0u);

    // A source that gives rows of another size is refused instead of read past its end.
    const SharpenRowSource narrow = [](std::uint64_t a, std::uint64_t b) {
        return std::expected<RgbaImage, EngineError>(RgbaImage::create(3, b - a));
    };
    auto wrong = capture_sharpen_gate_banded(0.5f, 0.8f, 64, 64, narrow);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().kind, EngineError::Kind::Banded);

    // A band out of order meets the running sums' refusal, named as the sharpening's, before
    // anything is fetched; the carried smoothing is left as it was.
    StripCursor carried;
    int rows_given = 0;
    const SharpenBandRows counting{
        &rows_given, [](void* n, std::uint64_t, std::uint64_t, std::uint64_t, const float*,
                        const float*, const float*) { ++*static_cast<int*>(n); }};
    src.calls.clear();
    auto band = capture_sharpen_band(*state, 1, carried, src.source(), counting);
    ASSERT_FALSE(band);
    EXPECT_EQ(band.error().message(),
              "the banded render cannot follow this graph: capture sharpening: a running sum "
              "starts at frame row 58, not the frame's first");
    EXPECT_TRUE(carried.empty());
    EXPECT_TRUE(src.calls.empty());
    EXPECT_EQ(rows_given, 0);
    ASSERT_TRUE(capture_sharpen_band(*state, 0, carried, src.source(), counting));
    ASSERT_TRUE(capture_sharpen_band(*state, 1, carried, src.source(), counting));
    EXPECT_EQ(carried.output_rows(), 128u);
    EXPECT_GE(rows_given, 128);  // every band row, in one piece of columns or more
    src.calls.clear();
    auto again = capture_sharpen_band(*state, 1, carried, src.source(), counting);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(),
              "the banded render cannot follow this graph: capture sharpening: a running sum "
              "goes on from row 128 with its buffer from row 58");
    EXPECT_TRUE(src.calls.empty());
    EXPECT_EQ(carried.output_rows(), 128u);

    // The gate's reservation is refused by a small budget.
    const RgbaImage big = texture(2000, 100);
    CountingSource big_src{&big, {}};
    const ScopedTestBudget small(1ull << 20);
    auto refused = capture_sharpen_gate_banded(0.5f, 0.8f, 2000, 100, big_src.source());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, EngineError::Kind::Memory);
    EXPECT_NE(refused.error().message().find("capture sharpening gate"), std::string::npos);
}

// The RAW render's hand-off runs the real gate with the amount of the percentage and sigma 0.8,
// reading the develop's rows through its reader.
TEST_F(CaptureSharpen, TheRenderHandOffDrivesTheGate) {
    const RgbaImage frame = texture(50, 130);
    struct Develop {
        const RgbaImage* picture;
    };
    const Develop develop{&frame};
    int reads = 0;
    auto develop_rows = [&reads](const Develop& d, std::uint64_t first, std::uint64_t end) {
        ++reads;
        RgbaImage out = RgbaImage::create(d.picture->width, end - first);
        std::memcpy(out.row(0), d.picture->row(first),
                    (end - first) * d.picture->width * 4 * sizeof(float));
        return std::expected<RgbaImage, EngineError>(std::move(out));
    };
    const auto gate = [](float amount, float sigma, std::uint64_t w, std::uint64_t h,
                         const SharpenRowSource& rows) {
        return capture_sharpen_gate_banded(amount, sigma, w, h, rows);
    };
    auto state = io::capture_sharpen_gate_with_offset(
        4096, io::SharpenGateRequest<Develop>{50, 50, 130, &develop}, gate, develop_rows);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->mode, 1u);
    EXPECT_EQ(state->amount, 0.5f);
    EXPECT_EQ(state->sigma, kCaptureSharpenSigma);
    EXPECT_EQ(reads, 2);  // bands 0 and 1 hold the 8 whole block rows
    CountingSource src{&frame, {}};
    auto direct = capture_sharpen_gate_banded(0.5f, 0.8f, 50, 130, src.source());
    ASSERT_TRUE(direct);
    EXPECT_EQ(state->gate, direct->gate);
    EXPECT_GT(state->gate, kSharpenGateFloor);
}

}  // namespace
}  // namespace tervix::engine::test
