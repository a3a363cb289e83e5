// Reduction while decoding: the reducer and the reduced decode give the values of the full decode
// turned by its orientation and then area-resized (fit_to_long_side), bit for bit, in every
// orientation, on any number of threads, and the preview of a 24-megapixel JPEG fits in a budget
// far below its full float frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include <oneapi/tbb/task_arena.h>

#include "engine/downscale.h"
#include "engine/memory.h"
#include "input_support.h"
#include "io/decode.h"
#include "io/image_decode.h"
#include "io/image_work.h"
#include "io/oriented_reduce.h"

namespace tervix::io {
namespace {

using test::Bytes;
namespace fs = std::filesystem;

const fs::path kData = fs::path(TERVIX_TESTDATA_DIR) / "io";

class Reduce : public ::testing::Test {
protected:
    engine::MemoryBudgetOverride budget_{engine::MemoryBudget::create(4ull << 30)};
};

bool same_bits(const engine::RgbaImage& a, const engine::RgbaImage& b) {
    return a.width == b.width && a.height == b.height &&
           std::memcmp(a.data.data(), b.data.data(), a.data.size() * sizeof(float)) == 0;
}

// A picture of noise and gradients with varied alpha, in storage order.
engine::RgbaImage noisy_image(std::uint64_t w, std::uint64_t h) {
    engine::RgbaImage image = engine::RgbaImage::create(w, h);
    std::uint32_t noise = 4242;
    for (float& v : image.data) {
        noise = noise * 1664525u + 1013904223u;
        v = static_cast<float>(noise >> 8) / 16777216.0f;
    }
    return image;
}

// Rows of an image held whole (the reducer's source in these tests).
class ImageRows final : public RowConverter {
public:
    explicit ImageRows(const engine::RgbaImage& image) : image_(image) {}
    void convert(std::uint64_t row, float* rgba) const override {
        std::memcpy(rgba, image_.row(row), image_.width * 4 * sizeof(float));
    }

private:
    const engine::RgbaImage& image_;
};

engine::RgbaImage oriented_then_resized(const engine::RgbaImage& image, std::uint16_t o,
                                        std::uint64_t tw, std::uint64_t th) {
    return engine::resize_rgba(apply_orientation(image.clone(), o), tw, th);
}

// Feeds the rows in strips of strip_rows through the batch protocol, one batch at a time, its
// tasks in a shuffled order (tasks of a batch are independent).
engine::RgbaImage reduce_by_batches(const engine::RgbaImage& image, std::uint16_t o,
                                    std::uint64_t tw, std::uint64_t th, std::uint64_t strip_rows) {
    auto reducer = OrientedReducer::create(image.width, image.height, o, tw, th, strip_rows);
    EXPECT_TRUE(reducer);
    const ImageRows rows(image);
    for (std::uint64_t r0 = 0; r0 < image.height; r0 += strip_rows) {
        const std::uint64_t n =
            reducer->begin_batch(r0, std::min(image.height, r0 + strip_rows), rows);
        for (std::uint64_t t = n; t-- > 0;) reducer->run_tasks(t, t + 1);
    }
    return reducer->finish();
}

// Splits the reduction at the given source rows and runs the pieces last to first, each fed its
// own rows in strips of 5 into one output whose values start as NaN (the pieces write every output
// without reading it).
engine::RgbaImage reduce_by_pieces(const engine::RgbaImage& image, std::uint16_t o,
                                   std::uint64_t tw, std::uint64_t th,
                                   const std::vector<std::uint64_t>& bounds) {
    auto made = new_reduction_output(tw, th);
    EXPECT_TRUE(made);
    engine::RgbaImage out = std::move(*made);
    std::fill(out.data.begin(), out.data.end(), std::nanf(""));
    const auto parts = split_reduction(image.width, image.height, o, tw, th, bounds);
    EXPECT_FALSE(parts.empty());
    std::uint64_t outputs = 0;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        EXPECT_EQ(parts[k].first_output, outputs);
        EXPECT_LT(parts[k].first_output, parts[k].end_output);
        if (k > 0) {
            EXPECT_LE(parts[k].first_row, parts[k - 1].end_row);
        }
        outputs = parts[k].end_output;
    }
    EXPECT_EQ(outputs, o >= 5 ? tw : th);
    EXPECT_EQ(parts.front().first_row, 0u);
    EXPECT_EQ(parts.back().end_row, image.height);
    const ImageRows rows(image);
    for (std::size_t k = parts.size(); k-- > 0;) {
        auto piece = OrientedReducer::create_part(image.width, image.height, o, out, 5, parts[k]);
        EXPECT_TRUE(piece);
        for (std::uint64_t r0 = parts[k].first_row; r0 < parts[k].end_row; r0 += 5) {
            const std::uint64_t n =
                piece->begin_batch(r0, std::min(parts[k].end_row, r0 + 5), rows);
            piece->run_tasks(0, n);
        }
        piece->finish_part();
    }
    return out;
}

TEST_F(Reduce, ReducerEqualsTurnThenResizeInEveryOrientation) {
    struct Case {
        std::uint64_t w, h, edge;
    };
    const Case cases[] = {
        {37, 23, 11}, {120, 80, 97}, {5, 300, 4},  {300, 5, 17},  {64, 64, 63},
        {1, 1, 1},    {2, 9, 1},     {90, 33, 30}, {129, 65, 64}, {40, 41, 3},
    };
    for (const Case& c : cases) {
        const engine::RgbaImage image = noisy_image(c.w, c.h);
        for (std::uint16_t o = 1; o <= 8; ++o) {
            const bool swap = o >= 5;
            const auto [tw, th] = engine::fit_dims(swap ? c.h : c.w, swap ? c.w : c.h, c.edge);
            const engine::RgbaImage expected = oriented_then_resized(image, o, tw, th);
            const std::string label = std::to_string(c.w) + "x" + std::to_string(c.h) + " edge " +
                                      std::to_string(c.edge) + " o" + std::to_string(o);
            for (std::uint64_t strip : {1u, 3u, 16u, 64u}) {
                EXPECT_TRUE(same_bits(reduce_by_batches(image, o, tw, th, strip), expected))
                    << label << " strips of " << strip;
            }
            for (const std::vector<std::uint64_t>& bounds :
                 {std::vector<std::uint64_t>{c.h / 3, c.h / 2}, std::vector<std::uint64_t>{0, 1},
                  std::vector<std::uint64_t>{c.h - 1}}) {
                EXPECT_TRUE(same_bits(reduce_by_pieces(image, o, tw, th, bounds), expected))
                    << label << " in pieces";
            }
            for (int threads : {1, 4}) {
                std::optional<engine::RgbaImage> pooled;
                tbb::task_arena(threads).execute([&] {
                    pooled.emplace(
                        reduce_all_rows(image.width, image.height, o, tw, th, ImageRows(image)));
                });
                EXPECT_TRUE(same_bits(*pooled, expected)) << label << " on " << threads;
            }
        }
    }
}

TEST(ReduceTarget, SizesOfBothKinds) {
    using Kind = ReduceTarget::Kind;
    struct Case {
        Kind kind;
        std::uint64_t edge, w, h, tw, th;
    };
    const Case cases[] = {
        {Kind::CeilToEdge, 1200, 4000, 3000, 1200, 900},
        {Kind::CeilToEdge, 1200, 3000, 4000, 900, 1200},
        {Kind::CeilToEdge, 100, 333, 100, 100, 31},        // 100 x 100 / 333 = 30.03, rounded up
        {Kind::CeilToEdge, 5000, 4000, 3000, 4000, 3000},  // never enlarged
        {Kind::FitLongSide, 2048, 6000, 4000, 2048, 1365},
        {Kind::FitLongSide, 100, 333, 100, 100, 30},  // rounded half away from zero
        {Kind::FitLongSide, 0, 333, 100, 333, 100},   // 0 keeps the size
        {Kind::FitLongSide, 8000, 6000, 4000, 6000, 4000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(reduce_target_size({c.kind, c.edge}, c.w, c.h), std::make_pair(c.tw, c.th))
            << c.w << "x" << c.h << " edge " << c.edge;
    }
}

// decode_from_bytes_reduced against decode_from_bytes, the gain and fit_to_long_side.
void expect_reduced_equals_full(const Bytes& bytes, std::uint16_t orientation, std::uint64_t edge,
                                float gain, const std::string& what) {
    const std::string label = what + " o" + std::to_string(orientation) + " edge " +
                              std::to_string(edge) + " gain " + std::to_string(gain);
    auto full =
        run_in_image_work_scope([&] { return decode_from_bytes(bytes, true, orientation); });
    ASSERT_TRUE(full) << label << ": " << full.error().fmt();
    if (gain != 1.0f) {
        for (std::size_t i = 0; i < full->data.size(); i += 4) {
            full->data[i] *= gain;
            full->data[i + 1] *= gain;
            full->data[i + 2] *= gain;
        }
    }
    const engine::RgbaImage expected = engine::fit_to_long_side(*full, edge);
    auto reduced = run_in_image_work_scope([&] {
        return decode_from_bytes_reduced(bytes, true, orientation,
                                         {ReduceTarget::Kind::FitLongSide, edge}, gain);
    });
    ASSERT_TRUE(reduced) << label << ": " << reduced.error().fmt();
    EXPECT_TRUE(same_bits(*reduced, expected)) << label;
}

TEST_F(Reduce, ReducedDecodeEqualsFullDecodeThenFitOnRealFiles) {
    // A JPEG with an ICC profile in all eight orientations (the profile transform runs per row).
    const Bytes o6 = test::read_bytes(kData / "jpg_o6.jpg");
    for (std::uint16_t o = 1; o <= 8; ++o) expect_reduced_equals_full(o6, o, 97, 1.0f, "jpg_o6");
    // Strips, sampling, grey and progressive JPEGs; CMYK; 16-bit PNG with alpha; a 16-bit TIFF
    // with a profile and a bake gain; GIF with transparency; WebP with a profile.
    struct Case {
        fs::path file;
        std::uint16_t orientation;
        std::uint64_t edge;
        float gain;
    };
    const fs::path flower = test::kJxlTestdata / "flower";
    const Case cases[] = {
        {flower / "flower.png.im_q85_420.jpg", 1, 800, 1.0f},
        {flower / "flower.png.im_q85_gray.jpg", 6, 500, 1.0f},
        {flower / "flower.png.im_q85_420_progr.jpg", 3, 1000, 1.0f},
        {flower / "flower.png.im_q85_444_1x2.jpg", 8, 333, 1.0f},
        {kData / "jpg_cmyk_swop.jpg", 5, 120, 1.0f},
        {kData / "png16_grayalpha.png", 7, 13, 1.0f},
        {kData / "tif16_adobergb.tif", 2, 100, 0.5f},
        {kData / "gif_transparent.gif", 4, 50, 1.0f},
        {kData / "webp_icc_srgb_exif.webp", 6, 77, 2.0f},
    };
    for (const Case& c : cases) {
        expect_reduced_equals_full(test::read_bytes(c.file), c.orientation, c.edge, c.gain,
                                   c.file.filename().string());
    }
}

// TIFF pictures reduced a band of rows at a time, as their decoder hands them out: strips and
// tiles, separate planes, associated alpha, 8 and 16 bits, BigTIFF and bilevel fax codings, with
// pictures tall enough for many bands (made by ImageMagick from flower.png).
TEST_F(Reduce, TiffBandsReducedEqualTheFullDecodeThenFit) {
    struct Case {
        fs::path file;
        std::uint16_t orientation;
        std::uint64_t edge;
    };
    test::TempDir dir;
    const auto made = [&](const char* name, std::vector<std::string> options) {
        const fs::path out = dir / name;
        std::vector<std::string> argv = {"convert",
                                         (test::kJxlTestdata / "flower/flower.png").string(),
                                         "-resize", "301x1290!"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(out.string());
        const auto run = test::run_tool(argv);
        EXPECT_EQ(run.exit_code, 0) << run.output;
        return out;
    };
    const Case cases[] = {
        {kData / "tif16_rgba_tiled_planar.tif", 3, 33},
        {kData / "tif16_rgb_deflate.tif", 6, 50},
        {kData / "tif16_rgba_lzw.tif", 1, 60},
        {kData / "bigtiff_rgb.tif", 8, 40},
        {kData / "tif_g4_o6.tif", 6, 100},
        {kData / "tif16_gray_dotgain.tif", 5, 70},
        {made("strips.tif", {"-compress", "lzw"}), 1, 200},
        {made("tiles16.tif", {"-depth", "16", "-define", "tiff:tile-geometry=64x64",
                              "-compress", "zip"}),
         7, 150},
        {made("g4.tif", {"-monochrome", "-compress", "Group4"}), 2, 120},
        {made("g3.tif", {"-monochrome", "-compress", "Fax"}), 6, 99},
        {made("alpha.tif", {"-alpha", "set", "-channel", "A", "-evaluate", "set", "60%", "+channel",
                            "-define", "tiff:alpha=associated", "-compress", "zip"}),
         4, 80},
    };
    for (const Case& c : cases) {
        expect_reduced_equals_full(test::read_bytes(c.file), c.orientation, c.edge, 1.0f,
                                   c.file.filename().string());
    }
}

TEST_F(Reduce, EdgeAtOrAboveTheLongerSideGivesTheFullDecode) {
    const Bytes bytes = test::read_bytes(kData / "jpg_o6.jpg");
    for (std::uint64_t edge : {240u, 5000u, 0u}) {
        expect_reduced_equals_full(bytes, 6, edge, 1.0f, "jpg_o6 whole");
    }
}

// A JPEG from flower.png resized to w x h, written by cjpeg with the given options.
fs::path cjpeg_flower(const test::TempDir& dir, std::uint64_t w, std::uint64_t h,
                      const std::vector<std::string>& options, const std::string& name) {
    const fs::path ppm = dir / (name + ".ppm");
    const fs::path out = dir / (name + ".jpg");
    const auto made =
        test::run_tool({"convert", (test::kJxlTestdata / "flower/flower.png").string(), "-resize",
                        std::to_string(w) + "x" + std::to_string(h) + "!", ppm.string()});
    EXPECT_EQ(made.exit_code, 0) << made.output;
    std::vector<std::string> argv{"cjpeg", "-quality", "90"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {"-outfile", out.string(), ppm.string()});
    const auto encoded = test::run_tool(argv);
    EXPECT_EQ(encoded.exit_code, 0) << encoded.output;
    return out;
}

// Single-scan JPEGs tall enough for several pieces are decoded by several decompressors that skip
// to their rows: every sampling, restart intervals in rows and in blocks, arithmetic coding, grey,
// odd sizes and a file cut short give the pixels of the decode from the top, in upright and turned
// orientations. Files with several scans take the road from the top and are checked alike.
TEST_F(Reduce, JpegDecodedInPiecesEqualsTheDecodeFromTheTop) {
    const fs::path flower = test::kJxlTestdata / "flower";
    std::vector<fs::path> files;
    for (const char* name :
         {"flower.png.im_q85_420.jpg", "flower.png.im_q85_420_R13B.jpg",
          "flower.png.im_q85_422.jpg", "flower.png.im_q85_440.jpg", "flower.png.im_q85_444.jpg",
          "flower.png.im_q85_asymmetric.jpg", "flower.png.im_q85_luma_subsample.jpg",
          "flower.png.im_q85_rgb.jpg", "flower.png.im_q85_rgb_subsample_blue.jpg",
          "flower_small.q85_420_non_interleaved.jpg",
          "flower_small.q85_420_partially_interleaved.jpg"}) {
        files.push_back(flower / name);
    }
    test::TempDir dir;
    struct Made {
        std::uint64_t w, h;
        std::vector<std::string> options;
    };
    const Made made[] = {
        {1001, 733, {"-sample", "2x2"}},
        {999, 1001, {"-sample", "2x1", "-restart", "1"}},
        {517, 1203, {"-sample", "1x2", "-restart", "7B"}},
        {1203, 517, {"-sample", "1x1", "-arithmetic"}},
        {333, 777, {"-grayscale", "-restart", "2"}},
        {1001, 733, {"-sample", "2x2", "-arithmetic", "-restart", "3"}},
    };
    for (std::size_t i = 0; i < std::size(made); ++i) {
        files.push_back(
            cjpeg_flower(dir, made[i].w, made[i].h, made[i].options, "made" + std::to_string(i)));
    }
    for (const fs::path& file : files) {
        const Bytes bytes = test::read_bytes(file);
        for (std::uint16_t o : {1, 6}) {
            expect_reduced_equals_full(bytes, o, 301, 1.0f, file.filename().string());
        }
    }
    // Each piece hands its strips to the pool while it decodes the next: pools too small to run a
    // piece's decoder and its strip work side by side give the same pixels (and finish).
    const Bytes tall = test::read_bytes(files[files.size() - std::size(made) + 2]);  // 517 x 1203
    for (int threads : {2, 3, 16}) {
        for (std::uint16_t o : {1, 6}) {
            tbb::task_arena(threads).execute([&] {
                expect_reduced_equals_full(tall, o, 250, 1.0f,
                                           "on " + std::to_string(threads) + " threads");
            });
        }
    }
    // Cut short in the middle of the entropy-coded data: the rows after the cut are the decoder's
    // fill on both roads.
    const Bytes whole = test::read_bytes(files.front());
    const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));
    for (std::uint16_t o : {1, 7}) {
        expect_reduced_equals_full(cut, o, 500, 1.5f, "cut short");
        // Each road leaves the notice that the picture is cut short.
        const auto notice = engine::take_preview_fallback_note();
        ASSERT_TRUE(notice);
        EXPECT_TRUE(notice->starts_with("the JPEG file is cut short: only the top ")) << *notice;
    }
}

// A 6000 x 4000 JPEG made from flower.png with ImageMagick.
fs::path big_flower_jpeg(const test::TempDir& dir) {
    const fs::path out = dir / "big.jpg";
    const auto made =
        test::run_tool({"convert", (test::kJxlTestdata / "flower/flower.png").string(), "-resize",
                        "6000x4000!", "-quality", "92", out.string()});
    EXPECT_EQ(made.exit_code, 0) << made.output;
    return out;
}

TEST(ReducePreview, BigJpegPreviewIsTheFittedFullDecodeWithinASmallBudget) {
    test::TempDir dir;
    const fs::path big = big_flower_jpeg(dir);
    const ImageDecodeOptions options;
    // The full float frame alone is 384 MB; the preview runs in a budget of 160 MB without a
    // fallback.
    std::optional<std::expected<engine::RgbaImage, ImageIoError>> preview;
    {
        const engine::MemoryBudgetOverride small(engine::MemoryBudget::create(160ull << 20));
        preview.emplace(decode_preview(big, options, 2048));
        EXPECT_FALSE(engine::take_preview_fallback_note());
    }
    ASSERT_TRUE(*preview) << (*preview).error().fmt();
    EXPECT_EQ((*preview)->width, 2048u);
    EXPECT_EQ((*preview)->height, 1365u);
    const engine::MemoryBudgetOverride large(engine::MemoryBudget::create(8ull << 30));
    auto full = decode_image(big, options);
    ASSERT_TRUE(full) << full.error().fmt();
    EXPECT_TRUE(same_bits(**preview, engine::fit_to_long_side(*full, 2048)));
}

}  // namespace
}  // namespace tervix::io
