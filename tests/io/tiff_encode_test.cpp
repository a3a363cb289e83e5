// TIFF encoders and the linear DNG writer, read back by libtiff, tiffinfo, tiffdump and exiftool.
#include <gtest/gtest.h>

#include <tiffio.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/buffers.h"
#include "engine/memory.h"
#include "io/encode/dng_write.h"
#include "io/encode/encode_8bit.h"
#include "io/encode/tiff_encode.h"
#include "io/metadata/exif.h"
#include "output_support.h"

namespace tervix::io {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
using test::kNaN;

// What libtiff reads from a file: the directory's basic fields and the raw strip.
struct LibtiffRead {
    // The zeros matter: they stay when a tag is absent or the file does not open. A test can
    // therefore expect xres 0 for "no resolution written", and a file that can't be opened fails
    // on its sizes.
    std::uint32_t width = 0, height = 0;
    std::uint16_t samples = 0, bits = 0, format = 0, photometric = 0;
    std::vector<std::uint8_t> strip;
    bool has_icc = false;
    float xres = 0;
};

LibtiffRead libtiff_read(const std::filesystem::path& path) {
    LibtiffRead r;
    // The handler is global to the process, so libtiff's warnings stay off for the tests that
    // follow too.
    TIFFSetWarningHandler(nullptr);
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (tif == nullptr) return r;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &r.width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &r.height);
    // The Defaulted form fills in the TIFF default when a tag is missing, so a file without
    // SampleFormat reads as unsigned integer and not as 0.
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &r.samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &r.bits);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &r.format);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &r.photometric);
    std::uint32_t icc_len = 0;
    void* icc = nullptr;
    // Only the presence of the profile is kept: the pointer belongs to libtiff and ends with
    // TIFFClose.
    r.has_icc = TIFFGetField(tif, TIFFTAG_ICCPROFILE, &icc_len, &icc) == 1;
    TIFFGetField(tif, TIFFTAG_XRESOLUTION, &r.xres);
    // Reads strip 0 alone. The tests compare its size with that of the whole picture, so they also
    // require that the writer puts the picture into one strip.
    r.strip.resize(TIFFStripSize(tif));
    // libtiff returns the samples in the machine's byte order, which is why the tests can copy
    // them straight into integers. A failed read leaves an empty strip, and the size checks then
    // fail.
    if (TIFFReadEncodedStrip(tif, 0, r.strip.data(), static_cast<tmsize_t>(r.strip.size())) < 0)
        r.strip.clear();
    TIFFClose(tif);
    return r;
}

std::vector<std::uint16_t> tags_of(const std::vector<std::uint8_t>& file) {
    std::vector<std::uint16_t> tags;
    // Bytes 4 to 7 hold the offset of the first directory, read here as little-endian. The tags
    // keep their order in the file, so comparing with a list also checks that they ascend, as TIFF
    // demands.
    for (const auto& e : test::tiff_directory(file, test::le32(file, 4))) tags.push_back(e.tag);
    return tags;
}

class TiffEncoders : public ::testing::Test {
protected:
    // Each test runs under its own budget of 1 GiB, so its result does not depend on the machine's
    // memory. Tests that need another limit nest a second override in a scope.
    engine::MemoryBudgetOverride budget_{engine::MemoryBudget::create(1ull << 30)};
    test::TempDir dir_;

    std::filesystem::path save(const std::string& name, const std::vector<std::uint8_t>& bytes) {
        const auto path = dir_ / name;
        test::write_bytes(path, bytes);
        return path;
    }

    static engine::RgbaImage picture(std::uint64_t w, std::uint64_t h, float alpha = 1.0f) {
        auto image = engine::RgbaImage::create(w, h);
        // Red rises and blue falls with the pixel index, so swapped pixels, rows or channels show.
        // Blue drops below 0 after pixel 500 and red passes 1 after pixel 1000, so the larger
        // pictures also hold values that must be clamped.
        for (std::uint64_t i = 0; i < w * h; ++i)
            image.set_pixel(i % w, i / w, {0.001f * i, 0.5f, 1.0f - 0.002f * i, alpha});
        return image;
    }
};

TEST_F(TiffEncoders, Tiff16SamplesReadBackBitExactThroughLibtiff) {
    const auto image = picture(13, 7);
    const auto file = encode_tiff16(image, {});
    ASSERT_TRUE(file) << file.error().fmt();
    const auto path = save("t16.tif", *file);
    const auto r = libtiff_read(path);
    ASSERT_EQ(r.width, 13u);
    EXPECT_EQ(r.samples, 3);
    EXPECT_EQ(r.bits, 16);
    EXPECT_TRUE(r.has_icc);
    // 300 is the resolution written when the options name none.
    EXPECT_EQ(r.xres, 300.0f);
    // Three samples of two bytes make 6 bytes a pixel; equality also rules out row padding.
    ASSERT_EQ(r.strip.size(), 13u * 7 * 6);
    for (std::uint64_t i = 0; i < 13 * 7; ++i)
        for (int c = 0; c < 3; ++c) {
            std::uint16_t s;
            std::memcpy(&s, r.strip.data() + i * 6 + c * 2, 2);
            // The expected sample comes from the scalar function, so this ties the encoder's bulk
            // conversion to the curve the sRGB tests check.
            ASSERT_EQ(s, srgb_sample16(image.values()[i * 4 + c])) << i;
        }
    EXPECT_EQ(test::run_tool({"tiffinfo", path.string()}).exit_code, 0);
    EXPECT_EQ(test::run_tool({"tiffdump", path.string()}).exit_code, 0);
    // The full list also shows what must be absent from a plain opaque file: ExtraSamples (338),
    // XMP (700) and the EXIF directory (34665).
    EXPECT_EQ(tags_of(*file),
              (std::vector<std::uint16_t>{254, 256, 257, 258, 259, 262, 270, 273, 274, 277, 278,
                                          279, 282, 283, 284, 296, 305, 339, 34675}));
}

TEST_F(TiffEncoders, Tiff16WritesAlphaOnlyWhenSomePixelIsTranslucent) {
    auto image = picture(2, 1);
    auto opaque = encode_tiff16(image, {});
    ASSERT_TRUE(opaque);
    EXPECT_EQ(libtiff_read(save("o.tif", *opaque)).samples, 3);
    // Index 7 is the alpha of the second pixel (4 x 1 + 3). A value just under 1 is enough to
    // count as translucent.
    image.data[7] = 0.999f;
    auto translucent = encode_tiff16(image, {});
    ASSERT_TRUE(translucent);
    EXPECT_EQ(libtiff_read(save("a.tif", *translucent)).samples, 4);
    const auto tags = tags_of(*translucent);
    EXPECT_NE(std::find(tags.begin(), tags.end(), 338), tags.end()) << "ExtraSamples";
    image.data[7] = kNaN;  // NaN alpha counts as opaque
    EXPECT_EQ(libtiff_read(save("n.tif", *encode_tiff16(image, {}))).samples, 3);
}

// The alpha test scans rows in parallel: one translucent pixel anywhere, also in the last row of a
// picture many row chunks tall, adds the alpha sample; NaN alpha does not.
TEST_F(TiffEncoders, Tiff16FindsOneTranslucentPixelAnywhere) {
    // Pixel (71, 599) is the last of the 72 by 600 picture, so a scan that loses its final chunk
    // fails. Minus infinity is below 1 and counts as translucent, unlike NaN.
    const struct {
        std::uint64_t x, y;
        float alpha;
        std::uint16_t samples;
    } cases[] = {{0, 0, 0.5f, 4},     {70, 150, 0.0f, 4}, {71, 599, 0.999f, 4},
                 {71, 599, kNaN, 3},  {30, 300, 1.0f, 3}, {71, 599, -kInf, 4}};
    for (const auto& c : cases) {
        auto image = picture(72, 600);
        image.data[(c.y * 72 + c.x) * 4 + 3] = c.alpha;
        const auto file = encode_tiff16(image, {});
        ASSERT_TRUE(file) << file.error().fmt();
        EXPECT_EQ(libtiff_read(save("t.tif", *file)).samples, c.samples)
            << c.x << "," << c.y << " alpha " << c.alpha;
    }
}

TEST_F(TiffEncoders, Tiff16MetadataAndXmp) {
    const auto image = picture(4, 3);
    ExportMetadata meta;
    meta.make = "Canon";
    meta.model = "Canon EOS R5";
    meta.iso = 800;
    meta.f_number = Rational{28, 10};
    meta.lens_model = "RF24-70mm F2.8 L IS USM";
    const std::string xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>";
    // The options hold a pointer to meta, so meta must live until the encoder has returned.
    Tiff16Options options{xmp, &meta, 240};
    const auto file = encode_tiff16(image, options);
    ASSERT_TRUE(file);
    const auto path = save("meta.tif", *file);
    EXPECT_EQ(test::exiftool_value(path, "Make"), "Canon");
    EXPECT_EQ(test::exiftool_value(path, "ISO"), "800");
    EXPECT_EQ(test::exiftool_value(path, "FNumber"), "2.8");
    EXPECT_EQ(test::exiftool_value(path, "LensModel"), "RF24-70mm F2.8 L IS USM");
    EXPECT_EQ(test::exiftool_value(path, "XResolution"), "240");
    // Compared with the plain file, the list gains Make and Model (271, 272), XMP (700) and the
    // EXIF directory (34665), each at its sorted place.
    EXPECT_EQ(tags_of(*file), (std::vector<std::uint16_t>{254, 256, 257, 258, 259, 262,   270,  271,
                                                          272, 273, 274, 277, 278, 279,   282,  283,
                                                          284, 296, 305, 339, 700, 34665, 34675}));
    const auto back = read_embedded_exif(*file);
    EXPECT_EQ(back.make, meta.make);
    EXPECT_EQ(back.iso, meta.iso);
    // The width is not part of meta: the writer takes it from the picture.
    EXPECT_EQ(back.pixel_width, 4u);

    // Metadata that is passed but has no field set must act like no metadata, while the XMP packet
    // is still written.
    ExportMetadata empty;
    const auto only_xmp = encode_tiff16(image, {xmp, &empty, 300});
    ASSERT_TRUE(only_xmp);
    const auto tags = tags_of(*only_xmp);
    EXPECT_NE(std::find(tags.begin(), tags.end(), 700), tags.end());
    EXPECT_EQ(std::find(tags.begin(), tags.end(), 34665), tags.end())
        << "no EXIF directory for empty metadata";
}

// The export converts its samples straight into the file's buffer; the file must be the one the
// separately converted samples make, with and without alpha, with and without an EXIF directory.
TEST_F(TiffEncoders, Tiff16InPlaceEqualsSamplesConvertedFirst) {
    ExportMetadata meta;
    meta.make = "Canon";
    meta.iso = 400;
    const std::string xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>";
    for (const float alpha : {1.0f, 0.5f}) {
        auto image = picture(37, 11, alpha);
        // Negative, above one, NaN, infinity, the break of the curve and a tiny value: the inputs
        // on which two conversion paths are most likely to differ.
        image.set_pixel(3, 2, {-0.5f, 1.7f, kNaN, alpha});
        image.set_pixel(4, 2, {kInf, 0.0031308f, 1e-9f, alpha});
        for (const Tiff16Options& options : {Tiff16Options{}, Tiff16Options{xmp, &meta, 240}}) {
            const auto file = encode_tiff16(image, options);
            ASSERT_TRUE(file) << file.error().fmt();
            const bool translucent = alpha < 1.0f;
            // The reference takes the long way: samples into a buffer of their own, then
            // write_tiff16 around them. The alpha flag must be passed by hand here, where
            // encode_tiff16 finds it by scanning.
            const auto samples = tiff16_samples(image, translucent);
            ASSERT_TRUE(samples);
            const auto expected =
                write_tiff16(std::span<const std::uint8_t>(samples->data(), samples->size()), 37,
                             11, translucent, options);
            EXPECT_EQ(*file, expected) << alpha << " " << (options.metadata != nullptr);
        }
    }
}

// The file handed over in pieces is encode_tiff16's, byte for byte: with and without alpha and
// an EXIF directory, on a picture of one run and on one of several (65,536 pixels wide: a run
// holds a few megabytes of samples); a sink that refuses a piece stops the writer there.
TEST_F(TiffEncoders, Tiff16PiecesEqualTheWholeFile) {
    ExportMetadata meta;
    meta.make = "Canon";
    meta.iso = 400;
    const std::string xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>";
    struct Size {
        std::uint64_t w, h;
        bool runs;  // several runs after the head
    };
    // The wide picture has 65,536 x 25 = 1,638,400 pixels, at 6 bytes each about 9.8 MB of
    // samples, more than one run holds.
    for (const Size size : {Size{37, 11, false}, Size{65536, 25, true}}) {
        for (const float alpha : {1.0f, 0.5f}) {
            auto image = picture(size.w, size.h, alpha);
            image.set_pixel(3, 2, {-0.5f, 1.7f, kNaN, alpha});
            // The special values sit near the start and in the very last pixel, so the first and
            // the last run both meet them.
            image.set_pixel(size.w - 1, size.h - 1, {kInf, 0.0031308f, 1e-9f, alpha});
            for (const Tiff16Options& options : {Tiff16Options{}, Tiff16Options{xmp, &meta, 240}}) {
                SCOPED_TRACE(::testing::Message() << size.w << " wide, alpha " << alpha << ", "
                                                  << (options.metadata ? "EXIF" : "no EXIF"));
                const auto whole = encode_tiff16(image, options);
                ASSERT_TRUE(whole) << whole.error().fmt();
                std::vector<std::uint8_t> joined;
                std::uint64_t pieces = 0;
                const auto written =
                    encode_tiff16_pieces(image, options, [&](std::span<const std::uint8_t> p) {
                        // The bytes are copied at once, because the span is not relied on after
                        // the call returns.
                        joined.insert(joined.end(), p.begin(), p.end());
                        ++pieces;
                        return true;
                    });
                ASSERT_TRUE(written) << written.error().fmt();
                if (size.runs) {
                    // The head and at least two runs. The exact number depends on the size of a
                    // run and is left open.
                    EXPECT_GE(pieces, 3u);
                } else {
                    EXPECT_EQ(pieces, 2u);
                }
                EXPECT_TRUE(joined == *whole);
            }
        }
    }
    const auto image = picture(65536, 25);
    std::uint64_t offered = 0;
    // The sink accepts the head and refuses the second piece. The call still reports success: a
    // refusal is the receiver's decision and not an encoding error.
    EXPECT_TRUE(encode_tiff16_pieces(image, {},
                                     [&](std::span<const std::uint8_t>) { return ++offered < 2; }));
    EXPECT_EQ(offered, 2u) << "the head, then the first run refused";
    // An empty picture is an error even though the sink would accept anything.
    EXPECT_FALSE(encode_tiff16_pieces(engine::RgbaImage::create(0, 0), {},
                                      [](std::span<const std::uint8_t>) { return true; }));
}

// Rows handed in bands of any height, each converted in runs of the writer's run rows, make
// encode_tiff16's file of the opaque picture byte for byte; with alternating buffers every piece
// is still as it was handed when the next one comes. A band that does not follow is refused before
// anything of it is put; once the sink refused a piece nothing more is put.
TEST_F(TiffEncoders, Tiff16RowsWrittenBandByBandEqualTheWholeFile) {
    auto image = picture(41, 23);
    image.set_pixel(3, 2, {-0.5f, 1.7f, kNaN, 1.0f});
    image.set_pixel(40, 22, {kInf, 0.0031308f, 1e-9f, 1.0f});
    const auto whole = encode_tiff16(image, {});
    ASSERT_TRUE(whole) << whole.error().fmt();
    // Copies n rows from y0 into an image of their own, so the writer sees a band whose rows count
    // from 0 and learns its place from the y argument alone.
    const auto rows_of = [&](std::uint64_t y0, std::uint64_t n) {
        auto band = engine::RgbaImage::create(image.width, n);
        std::copy_n(image.row(y0), 4 * image.width * n, band.row(0));
        return band;
    };
    struct Case {
        std::uint64_t band_rows, run_rows;
        bool alternate;
    };
    // The cases cover runs larger than the band, runs that do not divide it, single-row runs and
    // the whole picture as one band. With bands of 5 and runs of 2, a band goes out as 2 + 2 + 1
    // rows, and the last band has 3 rows, 20 to 22.
    for (const Case c : {Case{1, 64, false}, Case{5, 2, false}, Case{23, 4, false},
                         Case{8, 1, true}, Case{23, 100, true}, Case{6, 4, true}}) {
        SCOPED_TRACE(::testing::Message() << "bands of " << c.band_rows << ", runs of "
                                          << c.run_rows << (c.alternate ? ", alternating" : ""));
        std::vector<std::uint8_t> joined;
        std::uint64_t pieces = 0;
        std::span<const std::uint8_t> last;
        std::vector<std::uint8_t> last_bytes;
        bool kept = true;
        auto writer = begin_tiff16_rows(
            image.width, image.height, false, c.run_rows, c.alternate, {},
            [&](std::span<const std::uint8_t> p) {
                // last still points into the writer's buffer while last_bytes is a copy made when
                // the piece came, so a difference means the buffer was reused too early. Without
                // alternation that reuse is allowed and last must not be read. On the first call
                // both are empty and equal.
                if (c.alternate && !std::equal(last.begin(), last.end(), last_bytes.begin()))
                    kept = false;
                joined.insert(joined.end(), p.begin(), p.end());
                last = p;
                last_bytes.assign(p.begin(), p.end());
                ++pieces;
                return true;
            });
        ASSERT_TRUE(writer) << writer.error().fmt();
        EXPECT_EQ(pieces, 1u) << "the head, at once";
        for (std::uint64_t y = 0; y < image.height; y += c.band_rows) {
            // The last band is cut to the rows that remain, since a band reaching past the frame
            // is refused.
            const std::uint64_t n = std::min(c.band_rows, image.height - y);
            ASSERT_TRUE(write_tiff16_rows(*writer, y, rows_of(y, n)));
        }
        EXPECT_TRUE(joined == *whole);
        EXPECT_TRUE(kept) << "a piece changed before the next was handed";
    }

    std::vector<std::uint8_t> joined;
    auto writer = begin_tiff16_rows(image.width, image.height, false, 4, false, {},
                                    [&](std::span<const std::uint8_t> p) {
                                        joined.insert(joined.end(), p.begin(), p.end());
                                        return true;
                                    });
    ASSERT_TRUE(writer);
    // Size of the file after the head alone; the refused bands below must leave it unchanged.
    const std::size_t head = joined.size();
    const auto skipped = write_tiff16_rows(*writer, 2, rows_of(2, 2));
    ASSERT_FALSE(skipped);
    EXPECT_EQ(skipped.error().fmt(),
              "unsupported: a band of 41 by 2 at row 2 does not follow row 0 of a 41 by 23 frame");
    // One column too few, then one row too many.
    EXPECT_FALSE(write_tiff16_rows(*writer, 0, engine::RgbaImage::create(40, 2)));
    EXPECT_FALSE(write_tiff16_rows(*writer, 0, engine::RgbaImage::create(41, 24)));
    EXPECT_EQ(joined.size(), head);
    // A refused band leaves the writer's position at row 0, so the right band is still accepted
    // and completes the file.
    ASSERT_TRUE(write_tiff16_rows(*writer, 0, rows_of(0, 23)));
    EXPECT_TRUE(joined == *whole);

    std::uint64_t offered = 0;
    auto refusing =
        begin_tiff16_rows(image.width, image.height, false, 4, true, {},
                          [&](std::span<const std::uint8_t>) { return ++offered < 2; });
    ASSERT_TRUE(refusing);
    // Twelve rows make three runs of 4; the sink refuses the first, and the two after it are not
    // offered. Both calls still return success, so a caller learns of the refusal from its own
    // sink.
    EXPECT_TRUE(write_tiff16_rows(*refusing, 0, rows_of(0, 12)));
    EXPECT_TRUE(write_tiff16_rows(*refusing, 12, rows_of(12, 11)));
    EXPECT_EQ(offered, 2u) << "the head, then the first run refused";
    EXPECT_FALSE(begin_tiff16_rows(0, 5, false, 4, false, {}, [](auto) { return true; }));
}

TEST(Samples16Into, RefusesAnOutputOfAnotherSize) {
    const auto image = engine::RgbaImage::create(4, 2);
    // Without alpha the picture needs 4 x 2 x 6 = 48 bytes, with alpha 64. The buffer of 49 is one
    // too large for the first call, and its first 48 bytes are too few for the second: both
    // directions must throw.
    std::vector<std::uint8_t> out(4 * 2 * 6 + 1);
    EXPECT_THROW(rgba_to_samples16_into(image, Sample16Curve::Srgb, false, out),
                 std::invalid_argument);
    EXPECT_THROW(rgba_to_samples16_into(image, Sample16Curve::Srgb, true,
                                        std::span(out).first(4 * 2 * 6)),
                 std::invalid_argument);
}

TEST_F(TiffEncoders, FloatSamplesAreCopiedBitForBit) {
    auto image = picture(3, 2);
    // Values above one, negatives, infinities, NaN and a tiny number: float files keep the linear
    // data, with no clamping and no curve.
    image.set_pixel(0, 0, {1.5f, -0.25f, kInf, 0.75f});
    image.set_pixel(1, 0, {kNaN, 1e-30f, -kInf, 0.0f});
    for (bool alpha : {false, true}) {
        const auto file = encode_tiff32f(image, std::nullopt, alpha);
        ASSERT_TRUE(file);
        const auto r = libtiff_read(save(alpha ? "fa.tif" : "f.tif", *file));
        const std::uint16_t ch = alpha ? 4 : 3;
        ASSERT_EQ(r.samples, ch);
        EXPECT_EQ(r.bits, 32);
        EXPECT_EQ(r.format, SAMPLEFORMAT_IEEEFP);
        // The samples are linear, so the file must not carry the sRGB profile.
        EXPECT_FALSE(r.has_icc);
        ASSERT_EQ(r.strip.size(), 3u * 2 * ch * 4);
        for (std::uint64_t i = 0; i < 6; ++i)
            for (int c = 0; c < ch; ++c) {
                std::uint32_t got, want;
                std::memcpy(&got, r.strip.data() + (i * ch + c) * 4, 4);
                // Compares bit patterns, because a NaN is unequal to itself as a float.
                want = std::bit_cast<std::uint32_t>(image.values()[i * 4 + c]);
                ASSERT_EQ(got, want) << i << " " << c;
            }
    }
}

TEST_F(TiffEncoders, LayerAndGreyVariants) {
    const auto image = picture(2, 2, 0.5f);
    struct Case {
        // The files are encoded while the array is built and checked in the loop. The xres column
        // shows how the resolution is limited: a value of 0 is written as 1, 70000 as 65535, and 0
        // here means that no resolution was given.
        const char* name;
        EncodeResult result;
        std::uint16_t samples, bits;
        bool icc;
        float xres;
    } cases[] = {
        {"layer", encode_tiff_layer(image, "layer one"), 4, 16, false, 0},
        {"tagged", encode_tiff_layer_tagged(image, "layer two", 150), 4, 16, true, 150},
        {"rgba", encode_tiff_layer_rgba(image, "layer three", 0), 4, 16, true, 1},
        {"f32layer", encode_tiff32f_layer(image, "layer four", 70000), 4, 32, false, 65535},
        {"gray", encode_tiff_gray(std::vector<float>{0, 0.5f, 1, 2}, 2, 2, 72), 1, 16, true, 72},
        {"f32gray", encode_tiff32f_gray(std::vector<float>{0, 0.5f, 1, 2}, 2, 2, std::nullopt), 1,
         32, false, 0},
    };
    for (auto& c : cases) {
        ASSERT_TRUE(c.result) << c.name;
        const auto path = save(std::string(c.name) + ".tif", *c.result);
        const auto r = libtiff_read(path);
        EXPECT_EQ(r.samples, c.samples) << c.name;
        EXPECT_EQ(r.bits, c.bits) << c.name;
        EXPECT_EQ(r.has_icc, c.icc) << c.name;
        EXPECT_EQ(r.xres, c.xres) << c.name;
        EXPECT_EQ(test::run_tool({"tiffinfo", path.string()}).exit_code, 0) << c.name;
    }
    const auto display = libtiff_read(save("d.tif", *encode_tiff_layer(image, "d")));
    std::uint16_t g;
    // Offset 2 is the second sample, the green 0.5 of the first pixel: 0.5 x 65535 = 32767.5
    // rounds to 32768.
    std::memcpy(&g, display.strip.data() + 2, 2);
    EXPECT_EQ(g, 32768) << "display values are scaled without a curve";
    const auto grey =
        libtiff_read(save("g.tif", *encode_tiff_gray(std::vector<float>{0, 0.5f, 1, 2}, 2, 2, 72)));
    // Here offset 2 is the second grey value, also 0.5: the curve gives 0.735357, times 65535 is
    // 48191.6, so 48192.
    std::memcpy(&g, grey.strip.data() + 2, 2);
    EXPECT_EQ(g, 48192) << "grey goes through the sRGB curve";
}

TEST_F(TiffEncoders, Refusals) {
    // Six values for a picture of 2 x 2 = 4.
    const auto bad_grey = encode_tiff_gray(std::vector<float>(6), 2, 2, std::nullopt);
    ASSERT_FALSE(bad_grey);
    EXPECT_EQ(bad_grey.error().fmt(), "unsupported or unrecognized image format");
    {
        // A value list that does not fill the picture is refused before the size of the picture
        // is held against what a TIFF directory can point at.
        engine::MemoryBudgetOverride large(engine::MemoryBudget::create(1ull << 40));
        // 65536 x 16385 floats need more than 2^32 bytes, so this picture would also fail the size
        // limit. The budget of 1 TiB keeps memory from being the reason, and the error text shows
        // which check came first.
        const auto short_list = encode_tiff32f_gray(std::vector<float>(6), 65536, 16385, 72);
        ASSERT_FALSE(short_list);
        EXPECT_EQ(short_list.error().fmt(), "unsupported or unrecognized image format");
    }
    const auto empty = encode_tiff16(engine::RgbaImage::create(0, 5), {});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().fmt(), "unsupported or unrecognized image format");
    {
        const auto image = picture(64, 64);
        // The picture is made before the override, so the small budget meets the encoder alone.
        engine::MemoryBudgetOverride small(engine::MemoryBudget::create(100 * 1024));
        const auto refused = encode_tiff32f(image, std::nullopt, true);
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().fmt().find("Not enough memory for TIFF32f encode"),
                  std::string::npos)
            << refused.error().fmt();
    }
    // A refused encode must close the memory scopes it opened, or later work would be counted
    // inside them.
    EXPECT_EQ(engine::memory_scope_depth(), 0u);
}

TEST_F(TiffEncoders, DngScalesByPeakAndRecordsBaselineExposure) {
    auto image = picture(5, 4);
    image.set_pixel(2, 1, {4.0f, 2.0f, 0.5f, 1.0f});
    // The peak sample sets the scale, and the exposure is its base-2 logarithm: a peak of 4 gives
    // log2(4) = 2 stops, with which a raw converter undoes the division.
    const auto [scale, exposure] = dng_headroom(image);
    EXPECT_EQ(scale, 4.0f);
    EXPECT_EQ(exposure, 2.0f);
    const auto file = encode_dng_bake(image, nullptr, std::nullopt);
    ASSERT_TRUE(file) << file.error().fmt();
    const auto path = save("bake.dng", *file);
    EXPECT_EQ(test::exiftool_value(path, "DNGVersion"), "1 4 0 0");
    EXPECT_EQ(test::exiftool_value(path, "BaselineExposure"), "2");
    // Without metadata the program's own names stand in for the camera.
    EXPECT_EQ(test::exiftool_value(path, "Make"), "Tervix");
    EXPECT_EQ(test::exiftool_value(path, "Model"), "Bake");
    EXPECT_EQ(test::exiftool_value(path, "Software"), "Tervix");
    EXPECT_EQ(test::exiftool_value(path, "UniqueCameraModel"), "Tervix Bake");
    const auto r = libtiff_read(path);
    ASSERT_EQ(r.strip.size(), 5u * 4 * 6);
    std::uint16_t s;
    // Pixel (2, 1) of a picture 5 wide is number 1 x 5 + 2, at 6 bytes each. Its red is the peak,
    // 4 / 4, and fills the range.
    std::memcpy(&s, r.strip.data() + (1 * 5 + 2) * 6, 2);
    EXPECT_EQ(s, 65535);
    std::memcpy(&s, r.strip.data() + (1 * 5 + 2) * 6 + 2, 2);
    EXPECT_EQ(s, 32768) << "2.0 / 4";
    const auto tags = tags_of(*file);
    EXPECT_EQ(std::find(tags.begin(), tags.end(), 34665), tags.end()) << "no EXIF without metadata";
    // 50827 is OriginalRawFileName, which this bake has no source name for.
    EXPECT_EQ(std::find(tags.begin(), tags.end(), 50827), tags.end());
}

TEST_F(TiffEncoders, DngExposureCases) {
    auto dim = picture(2, 2);
    // The brightest sample is the blue 1.0 of the first pixel, so nothing is scaled and the
    // exposure stays 0.
    EXPECT_EQ(dng_headroom(dim), (std::pair{1.0f, 0.0f}));
    dim.set_pixel(0, 0, {kInf, 2.0f, kNaN, 1.0f});
    EXPECT_EQ(dng_headroom(dim), (std::pair{1.0f, 0.0f})) << "an infinite peak keeps scale 1";
    const auto file = encode_dng_bake(dim, nullptr, std::nullopt);
    ASSERT_TRUE(file);
    const auto r = libtiff_read(save("inf.dng", *file));
    std::uint16_t s[3];
    std::memcpy(s, r.strip.data(), 6);
    // At scale 1, infinity and 2.0 both clamp to the top value and NaN becomes 0. Dividing by the
    // infinite peak would have turned the finite samples into 0.
    EXPECT_EQ(s[0], 65535);
    EXPECT_EQ(s[1], 65535);
    EXPECT_EQ(s[2], 0);
    EXPECT_EQ(test::exiftool_value(save("inf2.dng", *file), "BaselineExposure"), "0");
}

TEST_F(TiffEncoders, RenderedBakeCarriesItsSourceAndMetadata) {
    auto image = picture(3, 3);
    ExportMetadata meta;
    meta.make = "NIKON CORPORATION";
    meta.model = "NIKON D850";
    meta.iso = 64;
    meta.exposure_time = Rational{1, 250};
    meta.artist = "A. Photographer";
    const auto file = encode_dng_rendered_bake(image, &meta, std::nullopt, "DSC_0042.NEF");
    ASSERT_TRUE(file);
    const auto path = save("rendered.dng", *file);
    EXPECT_EQ(test::exiftool_value(path, "Software"), "Tervix Rendered Bake");
    EXPECT_EQ(test::exiftool_value(path, "OriginalRawFileName"), "DSC_0042.NEF");
    EXPECT_EQ(test::exiftool_value(path, "Make"), "NIKON CORPORATION");
    EXPECT_EQ(test::exiftool_value(path, "ExposureTime"), "0.004");
    EXPECT_EQ(test::exiftool_value(path, "ExifImageWidth"), "3") << "EXIF sub-directory";
    const auto tags = tags_of(*file);
    // Software is written once: a directory must not hold a tag twice, even with metadata and the
    // bake's own fields combined.
    EXPECT_EQ(std::count(tags.begin(), tags.end(), 305), 1);
    // The program's own reader must recognise the file as a rendered bake and recover the source
    // name, so the writer and read_embedded_exif have to change together.
    const auto back = read_embedded_exif(*file);
    EXPECT_TRUE(back.rendered);
    EXPECT_EQ(back.raw_file_name, "DSC_0042.NEF");
    EXPECT_EQ(back.artist, "A. Photographer");
    const auto info = test::run_tool({"tiffinfo", path.string()});
    EXPECT_EQ(info.exit_code, 0) << info.output;
}

}  // namespace
}  // namespace tervix::io
