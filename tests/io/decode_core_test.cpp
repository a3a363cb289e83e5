// The decode core and its reduced variant through the public entry points, with synthetic RAW
// develops: which road a file takes, the refusal sentences, the bake exposure, the gain table and
// the capture sharpening of develops.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "decode_fixtures.h"
#include "engine/memory.h"
#include "fake_raw.h"
#include "input_support.h"
#include "io/codecs/fast_jpeg.h"
#include "io/decode.h"
#include "io/decode_core.h"
#include "io/dng_gain.h"
#include "io/image_decode.h"
#include "io/image_work.h"

namespace tervix::io {
// This file's cases: its using-directives reach no other file compiled in its batch.
namespace decode_core_cases {
namespace {

using namespace test;  // the fixtures, builders and the fake front end of these tests
namespace fs = std::filesystem;
const fs::path& kData = kIoData;
using DecodeCore = DecodeFixture;

// A thumbnail in IFD0 and the sensor size in a SubIFD, as a DNG declares them.
Bytes thumbnail_dng(std::uint32_t w, std::uint32_t h, std::uint16_t orientation,
                    std::uint32_t sensor_w, std::uint32_t sensor_h,
                    const std::optional<Bytes>& jpeg = std::nullopt) {
    return test::RawTiff{w, h, orientation, true, std::pair{sensor_w, sensor_h}, jpeg}.build();
}

TEST_F(DecodeCore, ThumbnailOnlyAndStackMemberRefusalsNameTheSensorSize) {
    for (const std::uint16_t orientation : {1, 6}) {
        const fs::path path = file("thumb" + std::to_string(orientation) + ".dng",
                                   thumbnail_dng(160, 120, orientation, 6000, 4000));
        const std::string where = ": " + path_display(path);
        EXPECT_EQ(error_text(decode_image(path, {})),
                  "unsupported: the photograph in this file is 6000 x 4000 but only its 160 x 120 "
                  "thumbnail could be read; its main image uses an encoding this build cannot "
                  "decode" +
                      where)
            << orientation;
        EXPECT_EQ(
            error_text(decode_stack_member(path, {})),
            "unsupported: scene-linear stack member needs its 6000 x 4000 sensor develop, not "
            "a rendered preview" +
                where);
        EXPECT_EQ(error_text(decode_image_bounded(path, {})),
                  "unsupported: the photograph in this file is 6000 x 4000 but only its 160 x 120 "
                  "thumbnail could be read; its main image uses an encoding this build cannot "
                  "decode" +
                      where);
    }
}

TEST_F(DecodeCore, LargerEmbeddedJpegReplacesTheThumbnailTurnedOnce) {
    // The embedded JPEG is 240 x 160 with EXIF orientation 6; the sensor 400 x 300; IFD0 has no
    // orientation of its own, so the JPEG's counts.
    const fs::path path = file(
        "preview.dng", thumbnail_dng(40, 30, 0, 400, 300, test::read_bytes(kData / "jpg_o6.jpg")));
    for (auto decode : {&decode_image, &decode_image_bounded}) {
        auto image = decode(path, {});
        ASSERT_TRUE(image) << image.error().fmt();
        EXPECT_EQ(image->width, 160u);
        EXPECT_EQ(image->height, 240u);
    }
}

// When no codec reads a file, its bytes are searched for an embedded JPEG only in RAW and
// TIFF-structured files, whose embedded previews stand in for them. Any other file that happens to
// hold a JPEG (a thumbnail in its metadata, chance bytes in compressed data) keeps its own refusal.
TEST_F(DecodeCore, OnlyRawAndTiffFilesFallBackToAnEmbeddedJpeg) {
    const Bytes jpeg = test::read_bytes(kData / "jpg_o6.jpg");  // 240 x 160 stored, EXIF 6
    // The refusal a file's bytes get from the codecs on their own (the path added).
    const auto own_refusal = [&](const Bytes& bytes, const fs::path& path) {
        auto alone = run_in_image_work_scope([&] { return decode_from_bytes(bytes, true, 1); });
        EXPECT_FALSE(alone);
        return (alone ? std::string("(an image)") : alone.error().fmt()) + ": " +
               path_display(path);
    };
    const Bytes zero_width_gif = test::read_bytes(kData / "gif_zero_width.gif");
    const Bytes bad_exr = test::read_bytes(kData / "exr_piz_short.exr");
    const Bytes jxl_box = {0, 0, 0, 0x0C, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A};
    Bytes psd_header = test::text_bytes("8BPS");
    psd_header.resize(26, 0);
    psd_header[5] = 1;  // version 1
    struct Refused {
        const char* name;
        Bytes head;  // the file's own bytes, before the JPEG
    };
    const Refused refused[] = {
        {"damaged.gif", zero_width_gif},
        {"layers.psd", psd_header},
        {"photo.jxl", jxl_box},
        {"bad.exr", bad_exr},
        {"notes.exv", {0xFF, 0x01, 'E', 'x', 'i', 'v', '2'}},
    };
    for (const Refused& c : refused) {
        const fs::path path = file(c.name, test::concat({c.head, jpeg}));
        const std::string expected = own_refusal(test::concat({c.head, jpeg}), path);
        EXPECT_EQ(expected.find("marker"), std::string::npos) << expected;
        EXPECT_EQ(error_text(decode_image(path, {})), expected) << c.name;
        EXPECT_EQ(error_text(decode_image_bounded(path, {})), expected) << c.name;
        EXPECT_EQ(error_text(decode_preview(path, {}, 120)), expected) << c.name;
        EXPECT_EQ(engine::take_preview_fallback_note(), std::nullopt) << c.name;
    }

    // A TIFF-structured file the codecs cannot open, and a RAW file the front end does not take:
    // their embedded JPEG, turned by its own orientation.
    Bytes broken_tiff = {'I', 'I', 42, 0, 8, 0, 0, 0, 0xFF, 0xFF};
    broken_tiff.resize(64, 0);
    FakeDevelop d;
    d.refusal = raw::RawError::not_supported("not a TIFF");
    FakeRawFrontEnd fake(d);
    const Bytes raf_header =
        test::concat({test::text_bytes("FUJIFILMCCD-RAW 0201FF383501"), Bytes(100, 0)});
    for (const auto& [name, head] :
         {std::pair{"scan.tif", broken_tiff}, std::pair{"frame.raf", raf_header}}) {
        const fs::path path = file(name, test::concat({head, jpeg}));
        for (auto decode : {&decode_image, &decode_image_bounded}) {
            auto image = decode(path, {});
            ASSERT_TRUE(image) << name << ": " << image.error().fmt();
            EXPECT_EQ(image->width, 160u) << name;
            EXPECT_EQ(image->height, 240u) << name;
        }
        auto preview = decode_preview(path, {}, 120);
        ASSERT_TRUE(preview) << name << ": " << preview.error().fmt();
        EXPECT_EQ(preview->width, 80u) << name;
        EXPECT_EQ(preview->height, 120u) << name;
    }

    // A TIFF-structured file whose only "JPEG" does not decode (marker bytes inside its data)
    // keeps its own refusal, not the JPEG decoder's text.
    const Bytes not_a_picture =
        test::concat({test::read_bytes(kData / "corrupt_header.jpg"), Bytes{0xFF, 0xD9}});
    ASSERT_FALSE(
        run_in_image_work_scope([&] { return decode_from_bytes(not_a_picture, true, 1); }));
    const fs::path path = file("chance.tif", test::concat({broken_tiff, not_a_picture}));
    const std::string expected = own_refusal(test::concat({broken_tiff, not_a_picture}), path);
    for (auto decode : {&decode_image, &decode_image_bounded}) {
        EXPECT_EQ(error_text(decode(path, {})), expected);
        EXPECT_EQ(engine::take_preview_fallback_note(), std::nullopt);
    }
    EXPECT_EQ(error_text(decode_preview(path, {}, 120)), expected);
    EXPECT_EQ(engine::take_preview_fallback_note(), std::nullopt);
}

TEST_F(DecodeCore, RawNameOverOtherContent) {
    // "not a TIFF" from the front end: a JPEG named .dng is the JPEG; garbage is a format refusal.
    auto jpeg = decode_image(file("really.dng", test::read_bytes(kData / "jpg_o6.jpg")), {});
    ASSERT_TRUE(jpeg) << jpeg.error().fmt();
    EXPECT_EQ(jpeg->width, 160u);
    const fs::path garbage = file("garbage.nef", test::text_bytes("no picture at all in here"));
    const std::string expected =
        "unsupported: this RAW file's format is not supported yet, so it cannot be developed: " +
        path_display(garbage);
    EXPECT_EQ(error_text(decode_image(garbage, {})), expected);
    EXPECT_EQ(error_text(decode_image_bounded(garbage, {})), expected);
}

TEST_F(DecodeCore, FrontEndRefusalsBecomeSentences) {
    struct Case {
        raw::RawError refusal;
        std::string text;
    };
    const std::string camera =
        "this camera is not supported yet (Tervix does not know it yet), so its RAW files cannot "
        "be developed";
    const Case cases[] = {
        {raw::RawError::not_supported("a camera without calibrations"), camera},
        {raw::RawError::not_supported("a camera and frame size without geometry"), camera},
        {raw::RawError::not_supported("compression 34713"),
         "this RAW file's format is not supported yet (compression 34713), so it cannot be "
         "developed"},
        {raw::RawError::damaged("a strip past the end"),
         "this RAW file is damaged (a strip past the end), so it cannot be developed"},
    };
    // The refusal wins over the codecs' error and over a mere thumbnail.
    const fs::path unreadable = file("unreadable.dng", empty_dng());
    const fs::path thumb = file("thumb.dng", thumbnail_dng(160, 120, 1, 6000, 4000));
    for (const Case& c : cases) {
        FakeDevelop d;
        d.refusal = c.refusal;
        FakeRawFrontEnd fake(d);
        for (const fs::path& path : {unreadable, thumb}) {
            EXPECT_EQ(error_text(decode_image(path, {})),
                      "unsupported: " + c.text + ": " + path_display(path));
            EXPECT_EQ(error_text(decode_image_bounded(path, {})),
                      "unsupported: " + c.text + ": " + path_display(path));
        }
    }
    // A memory refusal of the develop is returned as it is.
    FakeDevelop d;
    d.refusal = raw::RawError::from_memory(engine::MemoryError::not_enough("RAW develop", 1, 0));
    FakeRawFrontEnd fake(d);
    const std::string memory = error_text(decode_image(thumb, {}));
    EXPECT_TRUE(memory.starts_with("Not enough memory for RAW develop")) << memory;
}

TEST_F(DecodeCore, Vc5RefusalIsTheFrontEndsTextWithoutTryingTheCodecs) {
    FakeDevelop d;
    d.refusal = raw::RawError::gpr("bad wavelet band");
    FakeRawFrontEnd fake(d);
    const fs::path path = file("clip.gpr", empty_dng(9));
    EXPECT_EQ(error_text(decode_image(path, {})),
              "unsupported: GoPro GPR: bad wavelet band, so it cannot be developed: " +
                  path_display(path));
    EXPECT_EQ(error_text(decode_thumbnail_source(path)),
              "unsupported: GoPro GPR: bad wavelet band, so it cannot be developed: " +
                  path_display(path));
}

TEST_F(DecodeCore, NoiseDevelopIsRefusedWhenNothingElseReads) {
    FakeDevelop d;
    d.picture = FakeDevelop::Picture::Noise;
    FakeRawFrontEnd fake(d);
    const fs::path path = file("noise.dng", empty_dng());
    EXPECT_EQ(error_text(decode_image(path, {})),
              "unsupported: the RAW develop (64 x 48) read as noise rather than a photograph, and "
              "the file has no other picture this build can read: " +
                  path_display(path));
}

TEST_F(DecodeCore, BakeExposureScalesColourOnly) {
    FakeDevelop d;
    FakeRawFrontEnd fake(d);
    const RawDevelop develop = test::fake_develop_output(d, RawDevelopOptions{});
    const float sample = static_cast<float>(develop.samples[3 * 7]) / 65535.0f;
    struct Case {
        const char* what;
        Bytes bytes;
        float factor;
    };
    const Case cases[] = {
        {"exposure -1/1", bake_dng(-1, 1), 0.5f},
        {"exposure 1/1", bake_dng(1, 1), 2.0f},
        {"exposure 0/0", bake_dng(0, 0), 1.0f},
        {"a camera's model", bake_dng(-1, 1, "Canon EOS R5"), 1.0f},
    };
    for (const Case& c : cases) {
        auto image = decode_image(file("bake.dng", c.bytes), {});
        ASSERT_TRUE(image) << c.what << ": " << image.error().fmt();
        EXPECT_FLOAT_EQ(image->pixel(7, 0)[0], sample * c.factor) << c.what;
        EXPECT_EQ(image->pixel(7, 0)[3], 1.0f) << c.what;
    }
    EXPECT_FALSE(bake_baseline_exposure(bake_dng(-1, 0)));
    Bytes truncated = bake_dng(-1, 1);
    truncated.resize(20);
    EXPECT_FALSE(bake_baseline_exposure(truncated));
    EXPECT_EQ(bake_baseline_exposure(bake_dng(-1, 1)), -1.0f);
}

TEST_F(DecodeCore, GainTablesApplyExceptToStackMembers) {
    FakeDevelop d;
    FakeRawFrontEnd fake(d);
    test::TiffBuilder b;
    const auto ifd0 = b.add_ifd();
    Bytes table(64 + 4, 0);
    table[0] = table[4] = table[40] = 1;  // V = H = N = 1 (little-endian)
    const float gain = 2.0f;
    std::memcpy(table.data() + 64, &gain, 4);
    b.add_bytes(ifd0, kProfileGainTableMapTag, 7, table);
    const fs::path path = file("gain.dng", b.build());
    auto plain = decode_image(path, {});
    auto member = decode_stack_member(path, {});
    ASSERT_TRUE(plain && member);
    EXPECT_FLOAT_EQ(plain->pixel(3, 2)[1], 2.0f * member->pixel(3, 2)[1]);
}

TEST_F(DecodeCore, DevelopsThatWantItAreCaptureSharpened) {
    struct Case {
        bool mosaic;
        std::uint8_t percent;
        bool reduced;
        int calls;
        float radius;
    };
    const Case cases[] = {
        {true, 60, false, 1, 0.8f},
        {true, 60, true, 1, 0.4f},
        {true, 0, false, 0, 0.0f},
        {false, 60, false, 0, 0.0f},
    };
    const fs::path path = file("sharp.dng", empty_dng());
    for (const Case& c : cases) {
        FakeDevelop d;
        d.mosaic = c.mosaic;
        FakeRawFrontEnd fake(d);
        ImageDecodeOptions options;
        options.sharpen_percent = c.percent;
        auto image = c.reduced ? decode_image_bounded(path, options) : decode_image(path, options);
        ASSERT_TRUE(image) << image.error().fmt();
        EXPECT_EQ(image->width, c.reduced ? 32u : 64u);
        EXPECT_EQ(fake.calls().sharpened, c.calls);
        EXPECT_EQ(fake.calls().sharpen_radius, c.radius);
    }
}

TEST_F(DecodeCore, HeifTheSystemCodecCannotReadEndsAsTheCodecsError) {
    constexpr char kHeif[] =
        "\0\0\0\x18"
        "ftypheic\0\0\0\0mif1heic and nothing else";
    const Bytes heif = test::text_bytes(std::string_view(kHeif, sizeof kHeif - 1));
    const fs::path path = file("broken.heic", heif);
    const std::string text = error_text(decode_image(path, {}));
    EXPECT_TRUE(text.starts_with("image decode/encode failed: ")) << text;
    EXPECT_TRUE(text.ends_with(path_display(path))) << text;
}

TEST_F(DecodeCore, StackMemberJpegTakesTheFastDecode) {
    const fs::path path = file("member.jpg", test::read_bytes(kData / "jpg_o6.jpg"));
    auto member = decode_stack_member(path, {});
    ASSERT_TRUE(member) << member.error().fmt();
    // Turned by its EXIF orientation; no ICC transform difference matters for the size.
    EXPECT_EQ(member->width, 160u);
    EXPECT_EQ(member->height, 240u);
}

// A file read in pieces (large enough for the pool) gives its bytes in order, a piece that ends
// the file short included; a small one as one read; what is not a regular file is refused.
TEST_F(DecodeCore, ImageFilesReadWholeInPiecesOrAtOnce) {
    for (const std::size_t size : {std::size_t{5000}, (std::size_t{17} << 20) + 5}) {
        Bytes bytes(size);
        for (std::size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<std::uint8_t>((i * 131) ^ (i >> 12));
        const fs::path path = file("file.bin", bytes);
        const auto read = read_image_file(path);
        ASSERT_TRUE(read) << read.error().fmt();
        ASSERT_EQ(read->size(), size);
        EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), read->data())) << size;
    }
    EXPECT_FALSE(read_image_file(dir_.path()));
}

}  // namespace
}  // namespace decode_core_cases
}  // namespace tervix::io
