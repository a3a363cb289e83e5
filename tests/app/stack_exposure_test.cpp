// Exposure factors of hdr stacks: the EXIF exposure value and its ratios (incomplete data, zero
// fields, ratios below 2^-150), real JPEG brackets whose EXIF exiftool wrote (no frame sampled),
// the sampled estimate (a frame that does not decode or differs in size gets no factor and is left
// out), its cancel texts, and a linear scene bracketed at 0.5x, 1x and 2x with clipping merged
// back in proportion to the scene.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "app/lib/readers/stack_manifest.h"
#include "app/lib/stacks/stack_exposure.h"
#include "app/lib/stacks/stack_merge.h"
#include "io/metadata/export_metadata.h"
#include "support/run_shell.h"
#include "support/temp_dir.h"

namespace tervix::app {
namespace {

namespace fs = std::filesystem;

// The value is ISO times exposure time divided by the square of the f-number. For ISO 400, 1/100 s
// and f/4 that is 400 / 100 / 16 = 0.25.
TEST(ExifExposure, ValueNeedsAllThreeFields) {
    const auto meta = [](std::optional<io::Rational> time, std::optional<io::Rational> f,
                         std::optional<std::uint32_t> iso) {
        io::ExportMetadata m;
        m.exposure_time = time;
        m.f_number = f;
        m.iso = iso;
        return m;
    };
    // After the good case, each row spoils one field: it is absent, zero, negative or has a zero
    // denominator. Any of these gives no value at all instead of zero or infinity, which would
    // upset the ratios built from it.
    const struct {
        io::ExportMetadata meta;
        std::optional<double> value;
    } cases[] = {
        {meta(io::Rational{1, 100}, io::Rational{4, 1}, 400), 400.0 / 100 / 16},
        {meta(io::Rational{1, 100}, std::nullopt, 400), std::nullopt},
        {meta(std::nullopt, io::Rational{4, 1}, 400), std::nullopt},
        {meta(io::Rational{1, 100}, io::Rational{4, 1}, std::nullopt), std::nullopt},
        {meta(io::Rational{0, 100}, io::Rational{4, 1}, 400), std::nullopt},
        {meta(io::Rational{1, 0}, io::Rational{4, 1}, 400), std::nullopt},
        {meta(io::Rational{1, 100}, io::Rational{4, 1}, 0), std::nullopt},
        {meta(io::Rational{-1, 100}, io::Rational{4, 1}, 100), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto value = exif_exposure_value(c.meta);
        // Has to be an ASSERT: the comparison below opens both optionals on the strength of this
        // check.
        ASSERT_EQ(value.has_value(), c.value.has_value());
        if (value) {
            EXPECT_DOUBLE_EQ(*value, *c.value);
        }
    }
}

TEST(ExifExposure, FactorsAreRatiosToTheFirstFrame) {
    using V = std::vector<std::optional<double>>;
    // Each value is divided by the first: 2, 1 and 8 become 1, 0.5 and 4. The first frame is thus
    // the reference with factor 1.
    const auto factors = metadata_exposure_factors(V{2.0, 1.0, 8.0});
    ASSERT_TRUE(factors.has_value());
    EXPECT_EQ(*factors, (std::vector<float>{1.0f, 0.5f, 4.0f}));
    EXPECT_FALSE(metadata_exposure_factors(V{}).has_value());
    // One missing value discards the whole set, whether it belongs to the reference or to a later
    // frame. A partial list of factors is not returned.
    EXPECT_FALSE(metadata_exposure_factors(V{std::nullopt, 1.0}).has_value());
    EXPECT_FALSE(metadata_exposure_factors(V{1.0, std::nullopt}).has_value());
    EXPECT_FALSE(metadata_exposure_factors(V{1.0, 0.0}).has_value());
    // A ratio below 2^-150, or one too large for a float, says nothing.
    EXPECT_FALSE(metadata_exposure_factors(V{1.0, 1e-46}).has_value());
    // The smallest positive float is about 1.4e-45, and anything below half of it, 2^-150, rounds
    // to zero. So 1e-44 survives the conversion while 1e-46 would become a factor of zero.
    EXPECT_TRUE(metadata_exposure_factors(V{1.0, 1e-44}).has_value());
    // The ratio here is 1e300, far above the largest float of about 3.4e38, so it would turn into
    // infinity.
    EXPECT_FALSE(metadata_exposure_factors(V{1e-300, 1.0}).has_value());
}

// Frame 0 has the right size but no samples, and frame 2 has samples but is 4 wide instead of 8.
// The answer holds positions in the input, 1 and 3, so later steps can still match samples to
// their frames.
TEST(SampledExposure, IndicesOfFramesWithSamplesOfTheReferenceSize) {
    std::vector<ExposureFrameSamples> frames(4);
    frames[0] = {8, 6, std::nullopt};
    frames[1] = {8, 6, std::vector<float>{0.5f}};
    frames[2] = {4, 6, std::vector<float>{0.5f}};
    frames[3] = {8, 6, std::vector<float>{0.2f}};
    EXPECT_EQ(collect_sampled_frame_indices(frames, 8, 6), (std::vector<std::size_t>{1, 3}));
    EXPECT_TRUE(collect_sampled_frame_indices(frames, 1, 1).empty());
}

// The poll returns true when work should stop and puts the reason into the caller's variable. A
// later stop replaces the earlier text: the second call stores "stop 2", the third "stop 3".
TEST(SampledExposure, CancelPollKeepsTheLastText) {
    std::optional<std::string> stored;
    int calls = 0;
    const StackCancelCheck cancel = [&]() -> std::expected<void, std::string> {
        if (++calls == 1) return {};
        return std::unexpected(fmt::format("stop {}", calls));
    };
    EXPECT_FALSE(exposure_cancel_poll(cancel, stored));
    EXPECT_FALSE(stored.has_value());
    EXPECT_TRUE(exposure_cancel_poll(cancel, stored));
    EXPECT_TRUE(exposure_cancel_poll(cancel, stored));
    EXPECT_EQ(stored, "stop 3");
}

// A linear scene across the frame, from 0.02 to 1.6, seen at `factor` and clipped at 1.
float scene(std::uint64_t x, std::uint64_t width) {
    // Dividing by width - 1 makes the last column reach the full 1.6, so the width must be at
    // least 2.
    return 0.02f + 1.58f * static_cast<float>(x) / static_cast<float>(width - 1);
}
engine::RgbaImage bracket(float factor, std::uint64_t width = 96, std::uint64_t height = 64) {
    engine::RgbaImage image = engine::RgbaImage::filled(width, height, {0, 0, 0, 1});
    for (std::uint64_t y = 0; y < height; ++y) {
        for (std::uint64_t x = 0; x < width; ++x) {
            // Clipping is what makes the bracket a real test. At factor 2 everything above a scene
            // value of 0.5 is flat at 1, at factor 1 everything above 1, and at 0.5 the peak is
            // 0.8, so the dark frame keeps all of the highlights.
            const float v = std::min(1.0f, factor * scene(x, width));
            image.set_pixel(x, y, {v, v, v, 1.0f});
        }
    }
    return image;
}

// Brackets by file name; the files themselves are real and carry what EXIF they were given.
struct Brackets {
    // Declared before document, which is built from it; members are initialized in declaration
    // order.
    test_support::TempDir dir{"tervix-stack-exposure"};
    fs::path document = dir / "b.stack";
    std::map<std::string, float> factors;
    // Guards the decoded list, so the decoder may be called from several threads at once.
    std::mutex lock;
    std::vector<std::string> decoded;

    // Stands in for real decoding: the pixels come from bracket() and not from the file. A name
    // without an entry in factors fails to decode, and a negative factor gives a 48 x 32 picture.
    // The returned function holds a pointer to this object, which must outlive it, and it reads
    // factors without the lock, so the map must not change during a merge.
    FrameDecode decoder() {
        return [this](const fs::path& path) -> std::expected<engine::RgbaImage, std::string> {
            const std::string name = path.filename().string();
            {
                // The name is noted before the lookup, so failed decodes count as well. The lock
                // is dropped before the picture is drawn, which keeps concurrent decodes from
                // waiting on each other.
                std::lock_guard guard(lock);
                decoded.push_back(name);
            }
            const auto found = factors.find(name);
            if (found == factors.end()) return std::unexpected("cannot decode " + name);
            if (found->second < 0) return bracket(1.0f, 48, 32);  // another size
            return bracket(found->second);
        };
    }
    std::expected<engine::RgbaImage, std::string> merge(std::vector<std::string>* notices) {
        return merge_stack(document, decoder(),
                           [&](std::string_view text) {
                               if (notices) notices->emplace_back(text);
                           },
                           false, 0, {});
    }
};

// The merged picture over the scene where the middle frame is not clipped: the spread of the
// ratio relative to its mean.
double ratio_spread(const engine::RgbaImage& merged) {
    double lo = 1e30;
    double hi = 0;
    double sum = 0;
    int n = 0;
    for (std::uint64_t x = 0; x < merged.width; ++x) {
        const float s = scene(x, merged.width);
        // Columns where the middle frame is at or near clipping are left out. The scene starts at
        // 0.02, so some columns remain and the mean has something to divide by.
        if (s >= 0.98f) continue;
        // One channel of the middle row is enough, as the scene is gray and equal in every row. A
        // merge that is off by a constant scale still gives a spread of zero, because the result
        // is relative to the mean.
        const double r = merged.pixel(x, merged.height / 2)[0] / s;
        lo = std::min(lo, r);
        hi = std::max(hi, r);
        sum += r;
        ++n;
    }
    return (hi - lo) / (sum / n);
}

TEST(HdrBrackets, WithoutExifTheSampledEstimateKeepsTheSceneInProportion) {
    Brackets b;
    // These are real files because exposure metadata is read from them. gone.jpg exists on disk
    // too: what fails for it is the decode, since it gets no entry in factors.
    for (const char* name : {"dark.jpg", "mid.jpg", "bright.jpg", "gone.jpg", "small.jpg"}) {
        fs::copy_file(
            fs::path(TERVIX_TEST_DATA) / "photos/flower_small.q85_420_non_interleaved.jpg",
            b.dir / name);
    }
    b.factors = {{"dark.jpg", 0.5f}, {"mid.jpg", 1.0f}, {"bright.jpg", 2.0f}, {"small.jpg", -1}};
    ASSERT_TRUE(write_stack_manifest(
        b.document,
        StackManifest{
            1, "hdr", false, {"dark.jpg", "gone.jpg", "mid.jpg", "small.jpg", "bright.jpg"}}));
    std::vector<std::string> notices;
    auto merged = b.merge(&notices);
    ASSERT_TRUE(merged.has_value()) << merged.error();
    EXPECT_LE(ratio_spread(*merged), 0.01);
    // Sampled once, merged once; the frames that gave no samples or another size are left out.
    EXPECT_EQ(b.decoded.size(), 10u);
    // Needed before back(), which is undefined on an empty vector.
    ASSERT_FALSE(notices.empty());
    EXPECT_TRUE(
        notices.back().ends_with("merged 3 of 5 frames; left out (unreadable, a different "
                                 "size, or would not align): gone.jpg, small.jpg"))
        << notices.back();
}

TEST(HdrBrackets, ExifWrittenByExiftoolMeansNoFrameIsSampled) {
    if (test_support::run_shell("exiftool -ver >/dev/null 2>&1").code != 0)
        GTEST_SKIP() << "no exiftool";
    Brackets b;
    // With ISO and f-number equal for all three, the exposure times alone set the ratios: 1/200,
    // 1/100 and 1/50 are 0.5, 1 and 2 times the middle one. They must agree with the factors the
    // decoder draws with, or the merge would not follow the scene.
    const struct {
        const char* name;
        float factor;
        const char* time;
    } frames[] = {
        {"dark.jpg", 0.5f, "1/200"}, {"mid.jpg", 1.0f, "1/100"}, {"bright.jpg", 2.0f, "1/50"}};
    for (const auto& f : frames) {
        const fs::path path = b.dir / f.name;
        fs::copy_file(
            fs::path(TERVIX_TEST_DATA) / "photos/flower_small.q85_420_non_interleaved.jpg", path);
        const auto written = test_support::run_shell(
            fmt::format("exiftool -q -overwrite_original -ExposureTime={} -ISO=200 -FNumber=8 '{}'",
                        f.time, path.string()));
        ASSERT_EQ(written.code, 0) << written.output;
        b.factors[f.name] = f.factor;
        // Confirms that the tags can be read back before the merge, so a failed write shows up
        // here and not as a puzzling decode count later.
        auto value = read_frame_exposure_metadata(path);
        ASSERT_TRUE(value.has_value()) << value.error();
        ASSERT_TRUE(value->has_value()) << f.name;
    }
    // A file that does not exist counts as having no exposure data; it is not an error.
    EXPECT_FALSE(read_frame_exposure_metadata(b.dir / "none.jpg")->has_value());
    ASSERT_TRUE(write_stack_manifest(
        b.document, StackManifest{1, "hdr", false, {"mid.jpg", "dark.jpg", "bright.jpg"}}));
    auto merged = b.merge(nullptr);
    ASSERT_TRUE(merged.has_value()) << merged.error();
    EXPECT_LE(ratio_spread(*merged), 0.01);
    // Three decodes for three frames mean a single pass, the merge itself. An estimate would have
    // read each frame once more, as the six decodes further down show.
    EXPECT_EQ(b.decoded.size(), 3u);

    // One frame without its f-number sends every frame through the estimate.
    ASSERT_TRUE(
        test_support::run_shell(fmt::format("exiftool -q -overwrite_original -FNumber= '{}'",
                                            (b.dir / "dark.jpg").string()))
            .code == 0);
    // The list keeps growing across merges, so it is emptied for the second count to stand alone.
    b.decoded.clear();
    merged = b.merge(nullptr);
    ASSERT_TRUE(merged.has_value()) << merged.error();
    EXPECT_EQ(b.decoded.size(), 6u);
    EXPECT_LE(ratio_spread(*merged), 0.01);
}

TEST(HdrBrackets, ACancelDuringTheEstimateGivesItsOwnText) {
    Brackets b;
    // No files with these names are created; the decoder goes by the name alone.
    b.factors = {{"a", 0.5f}, {"b", 1.0f}, {"c", 2.0f}};
    std::vector<fs::path> members = {b.dir / "a", b.dir / "b", b.dir / "c"};
    // The share below is taken from the current memory scope, so this reservation must come first
    // and stay open while the share is in use.
    auto scope = engine::reserve_memory_scoped(1 << 20, "test");
    ASSERT_TRUE(scope.has_value());
    const engine::MemoryShare share = engine::current_memory_scope_share(1 << 20);
    int calls = 0;
    // Before and after the one batch the check answers go on; inside the estimate it stops.
    const StackCancelCheck cancel = [&]() -> std::expected<void, std::string> {
        if (++calls <= 2) return {};
        return std::unexpected("Stack merge set aside: canceled");
    };
    auto estimated = estimate_merge_exposures(members, 3, share, b.decoder(), {}, cancel, 1 << 16);
    ASSERT_FALSE(estimated.has_value());
    // The text of the cancel check arrives unchanged, with no prefix from the estimate.
    EXPECT_EQ(estimated.error(), "Stack merge set aside: canceled");

    // An empty cancel function is accepted and means the estimate runs to its end, giving one
    // factor for each of the three members.
    auto fine = estimate_merge_exposures(members, 2, share, b.decoder(), {}, {}, 1 << 16);
    ASSERT_TRUE(fine.has_value()) << fine.error();
    EXPECT_TRUE(fine->strict);
    ASSERT_EQ(fine->factors.size(), 3u);
    for (const auto& factor : fine->factors) EXPECT_TRUE(factor.has_value());

    // The step's own reservation is refused with its label and no path.
    auto refused =
        estimate_merge_exposures(members, 2, share, b.decoder(), {}, {}, std::uint64_t{1} << 62);
    // A request of 2^62 bytes cannot be granted, so the refusal comes back as an error value.
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().find("HDR exposure samples and decode batch"), std::string::npos)
        << refused.error();
}

}  // namespace
}  // namespace tervix::app
