// Row sources of decoded files: which files get one, and rows that equal the whole decode's rows
// bit for bit; RAW develop sources over the test front end (plain and highlight-blended develops,
// the photograph test, bake exposure, capture sharpening through the banded gate).
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "decode_fixtures.h"
#include "engine/memory.h"
#include "fake_raw.h"
#include "input_support.h"
#include "io/background_jpeg.h"
#include "io/decode.h"
#include "io/decode_core.h"
#include "io/encode/jpeg_encode.h"
#include "io/encode/tiff_encode.h"
#include "io/image_decode.h"
#include "io/raw_rows.h"
#include "output_support.h"

namespace tervix::io {
// This file's cases: its using-directives reach no other file compiled in its batch.
namespace row_source_cases {
namespace {

using namespace test;
namespace fs = std::filesystem;
using RowSourceTest = DecodeFixture;

// Every band of `band_rows` rows of the source equals the image's rows bit for bit.
::testing::AssertionResult bands_equal_image(const engine::RowSource& source,
                                             const engine::RgbaImage& image,
                                             std::uint64_t band_rows) {
    const auto [w, h] = source.oriented_size();
    if (w != image.width || h != image.height)
        return ::testing::AssertionFailure()
               << "size " << w << "x" << h << " against " << image.width << "x" << image.height;
    for (std::uint64_t y = 0; y < h; y += band_rows) {
        const std::uint64_t end = std::min(h, y + band_rows);
        const auto band = source.read_rows(y, end);
        if (!band) return ::testing::AssertionFailure() << band.error().message();
        if (band->width != w || band->height != end - y)
            return ::testing::AssertionFailure() << "band at row " << y << " has the wrong size";
        if (std::memcmp(band->data.data(), image.row(y), w * (end - y) * 16) != 0)
            return ::testing::AssertionFailure() << "band at row " << y << " differs";
    }
    return ::testing::AssertionSuccess();
}

TEST_F(RowSourceTest, FilesDecodedWholeGetNoSource) {
    auto floats = engine::RgbaImage::filled(6, 4, {0.25f, 2.0f, 4.0f, 1.0f});
    const auto float_tiff = encode_tiff32f(floats, std::nullopt, false);
    ASSERT_TRUE(float_tiff);
    const fs::path files[] = {
        kIoData / "heic_p3_small.heic",
        file("pass.exr", {0x76, 0x2F, 0x31, 0x01, 2, 0, 0, 0}),
        file("float.tif", *float_tiff),
        file("garbage.png", text_bytes("not a picture")),
    };
    for (const fs::path& path : files) {
        ASSERT_TRUE(fs::exists(path)) << path;
        const auto source = open_row_source(path, {});
        ASSERT_TRUE(source) << path << ": " << source.error().fmt();
        EXPECT_EQ(*source, nullptr) << path;
    }
}

TEST_F(RowSourceTest, CodecBandsEqualTheWholeDecodesRows) {
    struct Case {
        fs::path file;
        std::uint64_t stored_width, stored_height;
    };
    const Case cases[] = {
        {kIoData / "jpg_o6.jpg", 0, 0},            // turned: width and height swap
        {kIoData / "jpg_iphone_p3_o6.jpg", 0, 0},  // turned, Display P3 input colour
        {kIoData / "tif16_rgba_lzw.tif", 0, 0},    // 16-bit samples with alpha
        {kIoData / "png_displayp3_8x8.png", 0, 0},
        // Upright: bands are read while the decoder is still working further down.
        {fs::path(TERVIX_TESTDATA_DIR) / "photos/flower_small.q85_420_non_interleaved.jpg", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.filename().string());
        const auto image = decode_image(c.file, {});
        ASSERT_TRUE(image) << image.error().fmt();
        const auto source = open_row_source(c.file, {});
        ASSERT_TRUE(source && *source) << (source ? "no source" : source.error().fmt());
        EXPECT_GT((*source)->held_bytes(), 0u);
        EXPECT_LT((*source)->held_bytes(), image->width * image->height * 16);
        EXPECT_EQ((*source)->read_working_bytes(), 0u);
        for (std::uint64_t rows : {1, 7, 64})
            EXPECT_TRUE(bands_equal_image(**source, *image, rows));
    }
}

TEST_F(RowSourceTest, AJpegSourceDroppedWhileItsRowsAreDecodedStopsCleanly) {
    const fs::path path = kIoData / "jpg_iphone_p3_o6.jpg";
    for (int i = 0; i < 3; ++i) {
        auto source = open_row_source(path, {});
        ASSERT_TRUE(source && *source);
        EXPECT_EQ((*source)->oriented_size(),
                  (std::pair<std::uint64_t, std::uint64_t>{3024, 4032}));
    }
    // Reads from several threads at once wait for the same decode and agree.
    const auto source = open_row_source(kIoData / "jpg_o6.jpg", {});
    ASSERT_TRUE(source && *source);
    auto first = std::async(std::launch::async, [&] { return (*source)->read_rows(0, 100); });
    auto second = std::async(std::launch::async, [&] { return (*source)->read_rows(0, 100); });
    const auto a = first.get();
    const auto b = second.get();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(std::memcmp(a->data.data(), b->data.data(), a->data.size() * 4), 0);
}

// Pages of `bytes` the kernel holds in memory.
std::size_t resident_pages(std::span<const std::uint8_t> bytes) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(bytes.data()) & ~(page - 1);
    const auto end = reinterpret_cast<std::uintptr_t>(bytes.data()) + bytes.size();
    std::vector<unsigned char> held((end - begin + page - 1) / page);
    if (::mincore(reinterpret_cast<void*>(begin), end - begin, held.data()) != 0) return 0;
    return static_cast<std::size_t>(
        std::ranges::count_if(held, [](unsigned char v) { return (v & 1) != 0; }));
}

// The decoding thread of a large JPEG finds its samples mapped: they are faulted in on the pool
// before it starts, and the samples it then writes are the whole decode's.
TEST_F(RowSourceTest, ALargeJpegsSamplesAreMappedBeforeItsDecodeStarts) {
    const fs::path path = kIoData / "jpg_iphone_p3_o6.jpg";  // 3024 x 4032: 36 MB of samples
    auto bytes = read_image_file(path);
    ASSERT_TRUE(bytes);
    const auto stored = decode_with_image_codecs(read_bytes(path), true, 1, false);
    ASSERT_TRUE(stored);
    auto started = BackgroundJpegSamples::start(std::move(*bytes), 6, 1.0f);
    ASSERT_TRUE(started) << started.error().fmt();
    const DecodedSamples& record = (*started)->record();
    const std::span<const std::uint8_t> samples(record.samples.data(), record.samples.size());
    ASSERT_EQ(samples.size(), stored->samples.size());
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    EXPECT_GE(resident_pages(samples), samples.size() / page);
    ASSERT_TRUE((*started)->wait_rows(record.height));
    EXPECT_EQ(std::memcmp(samples.data(), stored->samples.data(), samples.size()), 0);
}

// Rows [first, end) of the samples equal the rows of the whole decode.
::testing::AssertionResult window_rows_equal(const BackgroundJpegSamples& samples,
                                             const engine::RgbaImage& image, std::uint64_t first,
                                             std::uint64_t end) {
    const auto rows = samples.read_rows(first, end);
    if (!rows) return ::testing::AssertionFailure() << rows.error().fmt();
    if (rows->width != image.width || rows->height != end - first)
        return ::testing::AssertionFailure() << "rows " << first << " to " << end << ": wrong size";
    if (std::memcmp(rows->data.data(), image.row(first), image.width * (end - first) * 16) != 0)
        return ::testing::AssertionFailure() << "rows " << first << " to " << end << " differ";
    return ::testing::AssertionSuccess();
}

// An upright JPEG keeps a window of its rows only, whatever order the rows are read in: bands
// from the top, a read taller than the window, a read above the rows still held (which decodes
// again from the top) and reads from several threads at once all give the whole decode's rows.
TEST_F(RowSourceTest, AnUprightJpegHoldsAWindowAndGivesTheWholeDecodesRowsInAnyOrder) {
    const fs::path files[] = {
        fs::path(TERVIX_TESTDATA_DIR) / "photos/flower_small.q85_420_non_interleaved.jpg",
        kIoData / "jpg_cmyk_swop.jpg",     // inks turned into RGB as rows are decoded
        kIoData / "jpg_gray_gamma22.jpg",  // one channel
    };
    for (const fs::path& path : files) {
        SCOPED_TRACE(path.filename().string());
        const auto image = decode_image(path, {});
        ASSERT_TRUE(image) << image.error().fmt();
        const std::uint64_t h = image->height;
        auto bytes = read_image_file(path);
        ASSERT_TRUE(bytes);
        // A window of the fewest rows a window keeps.
        auto started = BackgroundJpegSamples::start(std::move(*bytes), 1, 1.0f, 1);
        ASSERT_TRUE(started) << started.error().fmt();
        const BackgroundJpegSamples& samples = **started;
        ASSERT_EQ(samples.window_rows(), kJpegWindowMinRows);
        ASSERT_LT(samples.window_rows(), h);
        const DecodedSamples& record = samples.record();
        EXPECT_EQ(record.samples.size(),
                  kJpegWindowMinRows * record.width * record.channels * record.bytes_per_channel);
        for (std::uint64_t y = 0; y < h; y += 7)
            ASSERT_TRUE(window_rows_equal(samples, *image, y, std::min(h, y + 7)));
        EXPECT_TRUE(window_rows_equal(samples, *image, 0, h));       // taller than the window
        EXPECT_TRUE(window_rows_equal(samples, *image, h - 5, h));   // the bottom, then
        EXPECT_TRUE(window_rows_equal(samples, *image, 3, 40));      // rows long dropped
        EXPECT_TRUE(window_rows_equal(samples, *image, h - 90, h));  // and down again
        std::vector<std::future<::testing::AssertionResult>> readers;
        for (std::uint64_t t = 0; t < 4; ++t)
            readers.push_back(std::async(std::launch::async, [&, t] {
                // Each thread its own order: top down, bottom up, from the middle.
                for (std::uint64_t i = 0; i < h; i += 20) {
                    const std::uint64_t y = t == 1 ? h - std::min(h, i + 20) : (i + t * h / 4) % h;
                    auto same = window_rows_equal(samples, *image, y, std::min(h, y + 20));
                    if (!same) return same;
                }
                return ::testing::AssertionSuccess();
            }));
        for (auto& reader : readers) EXPECT_TRUE(reader.get());
    }
}

TEST_F(RowSourceTest, OrientationSixSwapsTheStoredSides) {
    const fs::path path = kIoData / "jpg_o6.jpg";
    const auto source = open_row_source(path, {});
    ASSERT_TRUE(source && *source);
    const auto stored = decode_with_image_codecs(read_bytes(path), false, 1, false);
    ASSERT_TRUE(stored);
    EXPECT_EQ((*source)->oriented_size(),
              (std::pair<std::uint64_t, std::uint64_t>{std::uint64_t{stored->height},
                                                       std::uint64_t{stored->width}}));
    // A turned picture holds all its samples, beside the file and the decoder's memory.
    EXPECT_GT((*source)->held_bytes(), stored->samples.size() + fs::file_size(path));
}

// An upright JPEG's source reserves what it keeps when it opens: its window of samples, its file
// and its decoder's own memory (the coefficients of every scan for a progressive file), not the
// whole picture's samples and their conversion (11 bytes a pixel of a three-channel picture), which
// each read makes of its own rows. Under a budget below the whole picture's but above that, a
// baseline and a progressive file open, what they hold stays within it, and their rows equal the
// whole decode's bit for bit.
TEST_F(RowSourceTest, AnUprightJpegReservesItsWindowItsFileAndItsDecoder) {
    constexpr std::uint64_t kW = 1600;
    constexpr std::uint64_t kH = 1200;
    std::vector<std::uint8_t> rgb(kW * kH * 3);
    for (std::uint64_t i = 0; i < rgb.size(); ++i)
        rgb[i] = static_cast<std::uint8_t>((i * 2654435761u >> 24) % 64 + (i / (3 * kW)) % 160);
    const auto jpeg = encode_jpeg_rgb8(rgb, kW, kH, 90);
    ASSERT_TRUE(jpeg) << jpeg.error().fmt();
    const fs::path baseline = dir_.path() / "baseline.jpg";
    const fs::path progressive = dir_.path() / "progressive.jpg";
    write_bytes(baseline, {jpeg->data(), jpeg->size()});
    ASSERT_EQ(
        run_tool({"jpegtran", "-progressive", "-outfile", progressive.string(), baseline.string()})
            .exit_code,
        0);
    struct Case {
        const fs::path* path;
        std::uint64_t budget;  // beside the file
    };
    // The progressive file keeps its 4:4:4 coefficients: 6 bytes a pixel.
    const Case cases[] = {{&baseline, 4ull << 20}, {&progressive, 6 * kW * kH + (4ull << 20)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path->filename().string());
        const auto image = decode_image(*c.path, {});
        ASSERT_TRUE(image) << image.error().fmt();
        auto bytes = read_image_file(*c.path);
        ASSERT_TRUE(bytes);
        const std::uint64_t file = bytes->size();
        // The whole picture's samples and their conversion would not fit.
        ASSERT_LT(c.budget, 11 * kW * kH);
        const auto budget = engine::MemoryBudget::create(file + c.budget);
        const engine::MemoryBudgetOverride use(budget);
        auto started = BackgroundJpegSamples::start(std::move(*bytes), 1, 1.0f, 1);
        ASSERT_TRUE(started) << started.error().fmt();
        const BackgroundJpegSamples& samples = **started;
        EXPECT_EQ(samples.window_rows(), kJpegWindowMinRows);
        EXPECT_GE(samples.held_bytes(), kJpegWindowMinRows * kW * 3 + file);
        EXPECT_LE(samples.held_bytes(), file + c.budget);
        for (std::uint64_t y = 0; y < kH; y += 100)
            ASSERT_TRUE(window_rows_equal(samples, *image, y, std::min(kH, y + 100)));
    }
}

TEST_F(RowSourceTest, ReadsOutsideTheSourceAreRefusedAndEmptyRangesAreEmpty) {
    const auto source = open_row_source(kIoData / "jpg_o6.jpg", {});
    ASSERT_TRUE(source && *source);
    const std::uint64_t h = (*source)->oriented_size().second;
    const auto empty = (*source)->read_rows(10, 10);
    ASSERT_TRUE(empty) << empty.error().message();
    EXPECT_EQ(empty->height, 0u);
    const auto past = (*source)->read_rows(h - 1, h + 1);
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error().message(), "the banded render cannot follow this graph: rows " +
                                          std::to_string(h - 1) + " to " + std::to_string(h + 1) +
                                          " lie outside the " + std::to_string(h) +
                                          " rows of the source");
}

TEST_F(RowSourceTest, MissingFileNamesItsPath) {
    const fs::path path = dir_.path() / "none.jpg";
    const auto source = open_row_source(path, {});
    ASSERT_FALSE(source);
    EXPECT_EQ(source.error().fmt(), "io error: no such file or directory: " + path_display(path));
}

// --- RAW develop sources ------------------------------------------------------------------------

// The source of a file the fake front end develops.
std::shared_ptr<const RawRowSource> raw_source(const fs::path& path,
                                               const ImageDecodeOptions& options = {}) {
    auto opened = open_raw_row_source(read_bytes(path), options);
    EXPECT_TRUE(opened) << opened.error().fmt();
    return opened ? *opened : nullptr;
}

TEST_F(RowSourceTest, RawRowsEqualTheWholeDevelopPlainOrBlended) {
    struct Case {
        std::uint64_t clipped;
        std::uint64_t first;  // the first clipped pixel
        bool blended;
    };
    const fs::path path = file("raw.dng", empty_dng());
    // Clipped pixels at the top, in the middle (the kept rows move down to their slots) and
    // everywhere (every row kept).
    for (const Case& c :
         {Case{0, 0, false}, Case{63, 0, false}, Case{64, 0, true}, Case{900, 0, true},
          Case{300, 80 * 30 + 10, true}, Case{80 * 60, 0, true}}) {
        SCOPED_TRACE("clipped " + std::to_string(c.clipped) + " from " + std::to_string(c.first));
        FakeDevelop d;
        d.width = 80;
        d.height = 60;
        d.clipped = c.clipped;
        d.clipped_first = c.first;
        FakeRawFrontEnd fake(d);
        const auto image = decode_image(path, {});
        ASSERT_TRUE(image) << image.error().fmt();
        const auto source = raw_source(path);
        ASSERT_TRUE(source);
        const std::uint64_t samples = 80 * 60 * 3;
        if (!c.blended) {
            ASSERT_TRUE(std::holds_alternative<PlainDevelop>(source->develop));
            EXPECT_EQ(source->held_bytes(), 2 * samples);
        } else {
            const auto& blend = std::get<BlendDevelop>(source->develop);
            // Only the rows holding blended pixels are kept from the blend develop.
            std::uint64_t kept_rows = 0;
            for (std::uint64_t y = 0; y < 60; ++y) {
                const bool any =
                    std::any_of(blend.mask.data() + y * 80, blend.mask.data() + (y + 1) * 80,
                                [](std::uint8_t m) { return m != 0; });
                EXPECT_EQ(blend.row_map[y] != kNoBlendRow, any) << "row " << y;
                kept_rows += any;
            }
            EXPECT_EQ(kept_rows < 60, c.clipped < 80 * 60);
            EXPECT_EQ(blend.blend_rows.size(), kept_rows * 80 * 3);
            EXPECT_EQ(source->held_bytes(), 2 * (samples + kept_rows * 80 * 3) + 4 * 60 + 80 * 60);
            // The kept rows are the blend develop's own storage, not a copy.
            if (kept_rows == 60) {
                EXPECT_EQ(blend.blend_rows.data(), fake.calls().blend_samples);
            }
        }
        for (std::uint64_t rows : {1, 7, 64}) EXPECT_TRUE(bands_equal_image(*source, *image, rows));
    }
}

TEST_F(RowSourceTest, RowWithoutBlendedPixelsReadsTheClipDevelopUnscaled) {
    FakeDevelop d;
    d.clipped = 100;
    d.gain = 3.0f;
    FakeRawFrontEnd fake(d);
    const auto source = raw_source(file("raw.dng", empty_dng()));
    ASSERT_TRUE(source);
    const auto& blend = std::get<BlendDevelop>(source->develop);
    const std::uint64_t y = d.height - 1;
    ASSERT_EQ(blend.row_map[y], kNoBlendRow);
    const auto band = source->read_rows(y, y + 1);
    ASSERT_TRUE(band);
    for (std::uint64_t x = 0; x < d.width; ++x)
        EXPECT_EQ(band->pixel(x, 0)[1], blend.clip[3 * (y * d.width + x) + 1] / 65535.0f) << x;
    const auto empty = source->read_rows(10, 10);
    ASSERT_TRUE(empty) << empty.error().message();
    EXPECT_EQ(empty->width, d.width);
    EXPECT_EQ(empty->height, 0u);
}

// Noise is refused unless the develop is narrow or a bake. The test reads its pixels as the rows
// give them, sharpened when the develop is: a faint noise (steps of 0.12) passes unsharpened and
// reads as noise once sharpened (steps of 0.18), whether the sharpening gate measured the sampled
// pixels or the test reads the centre rows.
TEST_F(RowSourceTest, PhotographTestRefusesNoiseUnlessNarrowOrABake) {
    struct Case {
        const char* what;
        std::uint64_t width;
        bool bake;
        std::uint16_t noise_high;
        std::uint8_t sharpen_percent;  // of a develop that wants sharpening (0: none wanted)
        bool gate_measures;
        bool source;
    };
    const Case cases[] = {
        {"noise", 64, false, 60000, 0, true, false},
        {"noise 7 wide", 7, false, 60000, 0, true, true},
        {"noise of a bake", 64, true, 60000, 0, true, true},
        {"faint noise", 64, false, 8000, 0, true, true},
        {"faint noise sharpened, measured by the gate", 64, false, 8000, 60, true, false},
        {"faint noise sharpened, read in bands", 64, false, 8000, 60, false, false},
    };
    for (const Case& c : cases) {
        FakeDevelop d;
        d.width = c.width;
        d.picture = FakeDevelop::Picture::Noise;
        d.noise_high = c.noise_high;
        d.mosaic = c.sharpen_percent != 0;
        d.sharpen_gate = true;
        d.gate_measures_probe = c.gate_measures;
        FakeRawFrontEnd fake(d);
        const fs::path path = file("noise.dng", c.bake ? bake_dng(0, 1) : empty_dng());
        ImageDecodeOptions options;
        options.sharpen_percent = c.sharpen_percent;
        const auto source = open_row_source(path, options);
        ASSERT_TRUE(source) << c.what << ": " << source.error().fmt();
        EXPECT_EQ(*source != nullptr, c.source) << c.what;
    }
}

TEST_F(RowSourceTest, RefusedOrSmallDevelopsGiveNoSourceAndMemoryRefusalsAreErrors) {
    const fs::path path = file("raw.dng", empty_dng());
    {
        FakeDevelop d;
        d.refusal = raw::RawError::not_supported("odd sensor");
        FakeRawFrontEnd fake(d);
        const auto source = open_row_source(path, {});
        ASSERT_TRUE(source) << source.error().fmt();
        EXPECT_EQ(*source, nullptr);
    }
    {
        FakeDevelop d;
        d.refusal = raw::RawError::from_memory(engine::MemoryError::too_large("sensor"));
        FakeRawFrontEnd fake(d);
        const auto source = open_row_source(path, {});
        ASSERT_FALSE(source);
        EXPECT_NE(source.error().memory_error(), nullptr) << source.error().fmt();
    }
    {
        // A develop of a quarter or less of the declared picture is a thumbnail.
        FakeDevelop d;
        FakeRawFrontEnd fake(d);
        const auto thumb = file(
            "thumb.dng", RawTiff{160, 120, 0, true, std::pair{6000u, 4000u}, std::nullopt}.build());
        const auto source = open_row_source(thumb, {});
        ASSERT_TRUE(source) << source.error().fmt();
        EXPECT_EQ(*source, nullptr);
    }
}

TEST_F(RowSourceTest, BakeExposureScalesColourOfEveryRow) {
    FakeDevelop d;
    FakeRawFrontEnd fake(d);
    const auto plain = raw_source(file("plain.dng", empty_dng()));
    const auto bake = raw_source(file("bake.dng", bake_dng(1, 1)));
    ASSERT_TRUE(plain && bake);
    EXPECT_EQ(bake->exposure_gain, 2.0f);
    const auto a = plain->read_rows(5, 9);
    const auto b = bake->read_rows(5, 9);
    ASSERT_TRUE(a && b);
    for (std::uint64_t i = 0; i < a->data.size(); ++i)
        EXPECT_EQ(b->data[i], i % 4 == 3 ? a->data[i] : 2.0f * a->data[i]) << i;
}

TEST_F(RowSourceTest, CaptureSharpeningGoesThroughTheBandedGate) {
    const fs::path path = file("raw.dng", empty_dng());
    struct Case {
        bool mosaic;
        std::uint8_t percent;
        bool gate;
        bool source;
        int gates;
    };
    const Case cases[] = {
        {true, 60, true, true, 1},
        {true, 0, true, true, 0},
        {false, 60, true, true, 0},
        // Only the whole-image sharpening: the file is decoded whole.
        {true, 60, false, false, 0},
    };
    for (const Case& c : cases) {
        FakeDevelop d;
        d.mosaic = c.mosaic;
        d.sharpen_gate = c.gate;
        FakeRawFrontEnd fake(d);
        ImageDecodeOptions options;
        options.sharpen_percent = c.percent;
        const auto opened = open_raw_row_source(read_bytes(path), options);
        ASSERT_TRUE(opened) << opened.error().fmt();
        ASSERT_EQ(*opened != nullptr, c.source);
        EXPECT_EQ(fake.calls().gates, c.gates);
        if (!*opened) continue;
        const RawRowSource& source = **opened;
        const bool sharpened = c.gates == 1;
        EXPECT_EQ(source.read_working_bytes(), sharpened ? kFakeSharpenWorkingBytes : 0u);
        if (sharpened) {
            EXPECT_FLOAT_EQ(fake.calls().gate_amount, 0.6f);
            EXPECT_FLOAT_EQ(fake.calls().gate_radius, 0.8f);
        }
        const auto rows = source.read_rows(3, 20);
        const auto unsharpened = develop_rows(source, 3, 20);
        ASSERT_TRUE(rows && unsharpened);
        const float gain = sharpened ? kFakeSharpenGain : 1.0f;
        for (std::uint64_t i = 0; i < rows->data.size(); i += 4)
            EXPECT_EQ(rows->data[i], gain * unsharpened->data[i]) << i;
    }
}

// A real camera DNG read in bands with sharpening at a highlight mode equals its whole decode,
// sharpened whole, bit for bit.
void expect_banded_sharpening_equals_whole(std::int32_t highlights) {
    const fs::path path = fs::path(TERVIX_TESTDATA_DIR) / "rawdec/dng_uncompressed_colorchart.dng";
    ImageDecodeOptions options;
    options.sharpen_percent = 100;
    options.highlight_mode = highlights;
    const auto image = decode_image(path, options);
    ASSERT_TRUE(image) << image.error().fmt();
    ImageDecodeOptions unsharpened = options;
    unsharpened.sharpen_percent = 0;
    const auto plain = decode_image(path, unsharpened);
    ASSERT_TRUE(plain) << plain.error().fmt();
    ASSERT_EQ(plain->data.size(), image->data.size());
    EXPECT_NE(std::memcmp(plain->data.data(), image->data.data(), image->data.size() * 4), 0);

    const auto source = open_row_source(path, options);
    ASSERT_TRUE(source && *source) << (source ? "no source" : source.error().fmt());
    const auto* raw = dynamic_cast<const RawRowSource*>(source->get());
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(std::holds_alternative<BlendDevelop>(raw->develop), highlights == 2);
    const auto working = (*source)->read_working_bytes();
    ASSERT_TRUE(working);
    EXPECT_GT(*working, 0u);
    // In order, and again from the top (the sharpening starts over for a request behind its
    // window).
    for (std::uint64_t rows : {256, 100})
        EXPECT_TRUE(bands_equal_image(**source, *image, rows)) << rows << "-row bands";
}

// The installed front end's gate is the engine's banded capture sharpening, with highlights
// blended (the gate's luma made from the two develops and the mask) and clipped.
TEST_F(RowSourceTest, RealDngRowsSharpenedInBandsEqualTheSharpenedWholeDecode) {
    for (const std::int32_t highlights : {2, 0}) {
        SCOPED_TRACE(highlights);
        expect_banded_sharpening_equals_whole(highlights);
    }
}

TEST_F(RowSourceTest, ReadsReserveTheResidentDevelopWithTheirBand) {
    FakeDevelop d;
    d.sharpen_gate = true;
    d.mosaic = true;
    FakeRawFrontEnd fake(d);
    const auto source = raw_source(file("raw.dng", empty_dng()));
    ASSERT_TRUE(source);
    // Held + working + one band of floats: exactly enough, then one byte short.
    const std::uint64_t need = source->held_bytes() + kFakeSharpenWorkingBytes + 64 * 10 * 16;
    {
        engine::MemoryBudgetOverride exact{engine::MemoryBudget::create(need)};
        EXPECT_TRUE(source->read_rows(0, 10));
    }
    engine::MemoryBudgetOverride short_one{engine::MemoryBudget::create(need - 1)};
    const auto refused = source->read_rows(0, 10);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message().find("RAW develop rows"), std::string::npos)
        << refused.error().message();
}

TEST_F(RowSourceTest, ConcurrentReadsGiveTheSameRows) {
    FakeDevelop d;
    d.width = 120;
    d.height = 90;
    d.clipped = 500;
    FakeRawFrontEnd fake(d);
    const auto source = raw_source(file("raw.dng", empty_dng()));
    ASSERT_TRUE(source);
    const auto expected = source->read_rows(0, 90);
    ASSERT_TRUE(expected);
    std::vector<std::future<bool>> readers;
    for (int t = 0; t < 4; ++t)
        readers.push_back(std::async(std::launch::async, [&] {
            engine::MemoryBudgetOverride budget{engine::MemoryBudget::create(1ull << 28)};
            return static_cast<bool>(bands_equal_image(*source, *expected, 7));
        }));
    for (auto& r : readers) EXPECT_TRUE(r.get());
}

}  // namespace
}  // namespace row_source_cases
}  // namespace tervix::io
