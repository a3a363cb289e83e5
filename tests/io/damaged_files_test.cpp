// What a photographer reads for damaged files, on the viewer's road (the preview decode) and the
// tile's (the thumbnail decode): the damaged files of the test data, an empty file and real files
// cut short. A library's own failure text never reaches the message; it goes to the decode log.
// Texts the decoders' contracts fix (the unrecognised format, the OpenEXR reader's) stay.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "decode_fixtures.h"
#include "engine/memory.h"
#include "input_support.h"
#include "io/codecs/codec_failures.h"
#include "io/codecs/codec_jpeg.h"
#include "io/current_source.h"
#include "io/image_decode.h"

namespace tervix::io {
namespace damaged_files_cases {
namespace {

using test::Bytes;
namespace fs = std::filesystem;
const fs::path& kData = test::kIoData;

// The decode log's lines while a test runs.
class DecodeLog {
public:
    DecodeLog() {
        set_decode_detail_sink([this](const std::string& line) {
            std::lock_guard held(mutex_);
            lines_.push_back(line);
        });
    }
    ~DecodeLog() { set_decode_detail_sink({}); }
    std::vector<std::string> take() {
        std::lock_guard held(mutex_);
        return std::exchange(lines_, {});
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

using DamagedFiles = test::DecodeFixture;

// The first `percent` of a test file's bytes (at least `least` of them).
Bytes cut(const char* name, std::size_t percent, std::size_t least = 0) {
    Bytes bytes = test::read_bytes(kData.parent_path() / name);
    bytes.resize(std::min(bytes.size(), std::max(least, bytes.size() * percent / 100)));
    return bytes;
}

TEST_F(DamagedFiles, EachSaysWhatIsWrongInPlainWords) {
    struct Case {
        std::string name;
        Bytes bytes;
        std::string message;                // before the path
        std::optional<std::string> detail;  // the library's text in the decode log
    };
    const auto codec = [](std::string text) { return "image decode/encode failed: " + text; };
    const auto data = [](const char* name) { return test::read_bytes(kData / name); };
    const Case cases[] = {
        {"empty.jpg", {}, "unsupported: the file is empty (0 bytes); it holds no picture", {}},
        {"bad_gif_header.gif",
         data("bad_gif_header.gif"),
         "unsupported or unrecognized image format",
         {}},
        {"bigtiff_bad_ifd.tif", data("bigtiff_bad_ifd.tif"),
         codec("the TIFF file is damaged or cut short: its picture cannot be read"),
         "TIFF decoder: TIFFReadDirectory: Failed to read directory at offset 9295429630892703743"},
        {"broken_png.png", data("broken_png.png"),
         codec("the PNG file is damaged: its picture data cannot be read"),
         "PNG decoder: bad adaptive filter value"},
        {"corrupt_header.jpg", data("corrupt_header.jpg"),
         codec("the JPEG file holds no picture: it is damaged or cut short"),
         "JPEG decoder: JPEG datastream contains no image"},
        {"gif_zero_width.gif",
         data("gif_zero_width.gif"),
         codec("the GIF file declares an empty picture of 0 x 32 pixels"),
         {}},
        {"trunc_png.png", data("trunc_png.png"),
         codec("the PNG file is cut short: its picture data ends early"),
         "PNG decoder: unexpected end of data"},
        {"trunc_png_idat.png", data("trunc_png_idat.png"),
         codec("the PNG file is cut short: its picture data ends early"),
         "PNG decoder: unexpected end of data"},
        {"webp_bomb.webp",
         data("webp_bomb.webp"),
         "unsupported: the WebP file claims a 16383 x 16383 picture in only 76 bytes, far too "
         "few to hold it; it is damaged or not a real photograph",
         {}},
        {"land_1.jpg", cut("ui/land_1.jpg", 0, 12),
         codec("the JPEG file holds no picture: it is damaged or cut short"),
         "JPEG decoder: JPEG datastream contains no image"},
        {"tif16_rgb_deflate.tif", cut("io/tif16_rgb_deflate.tif", 50),
         codec("the TIFF file is cut short: its picture data ends early"), "Read error"},
        {"tif16_rgba_lzw.tif", cut("io/tif16_rgba_lzw.tif", 50),
         codec("the TIFF file is damaged or cut short: its picture cannot be read"),
         "Failed to read directory"},
        {"gif_static.gif", cut("io/gif_static.gif", 50),
         codec("the GIF file is damaged or cut short: its picture cannot be read"),
         "GIF decoder: Failed to read from given file"},
        {"heic_p3_small.heic", cut("io/heic_p3_small.heic", 50),
         codec("the HEIF file is cut short: its picture data ends early"), "(2.100)"},
        // Beyond the largest side libheif is let open: the size it claims, not damage.
        {"heic_40000.heic", test::heif_claiming(data("heic_p3_small.heic"), 40000, 40000),
         codec("the HEIF file's picture is 40000 x 40000 pixels, larger than the 32768 x 32768 "
               "pixels Tervix opens; save a smaller copy of it in another program and open that"),
         "Security limit exceeded"},
        {"heic_32769.heic", test::heif_claiming(data("heic_p3_small.heic"), 32769, 300),
         codec("the HEIF file's picture is 32769 x 300 pixels, larger than the 32768 x 32768 "
               "pixels Tervix opens; save a smaller copy of it in another program and open that"),
         "Security limit exceeded"},
        {"webp_exif_o6.webp", cut("io/webp_exif_o6.webp", 40),
         codec("the WebP file is damaged or cut short: its picture cannot be read"),
         "WebP decoder: "},
        // The OpenEXR reader's texts are its own.
        {"exr_incomplete.exr",
         data("exr_incomplete.exr"),
         "unsupported: OpenEXR chunk: Unexpected end of file.",
         {}},
        {"exr_piz_short.exr",
         data("exr_piz_short.exr"),
         "unsupported: OpenEXR header: 'channels' attribute not found",
         {}},
    };
    DecodeLog log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = file(c.name, c.bytes);
        const std::string expected = c.message + ": " + path_display(path);
        EXPECT_EQ(test::error_text(decode_preview(path, {}, 2048)), expected);
        EXPECT_EQ(test::error_text(decode_thumbnail_source(path, 400)), expected);
        const std::vector<std::string> lines = log.take();
        if (!c.detail) {
            EXPECT_TRUE(lines.empty()) << lines.front();
            continue;
        }
        ASSERT_FALSE(lines.empty());
        for (const std::string& line : lines) {
            EXPECT_TRUE(line.starts_with("decode detail (" + path_display(path) + "): ")) << line;
            EXPECT_NE(line.find(*c.detail), std::string::npos) << line;
        }
    }
}

// Damage the decoders read past still gives a picture: a looping EXIF block or TIFF directory
// chain and a broken colour profile are passed over; a JPEG whose coded data ends further down
// than its top rows shows what it holds, with the notice that it is cut short.
TEST_F(DamagedFiles, DamageThatLeavesAPictureOpens) {
    struct Case {
        const char* name;
        std::optional<std::string> notice;
    };
    const Case cases[] = {
        // Its coded data ends 48 rows into its 2225.
        {"trunc_jpeg.jpg",
         "the JPEG file is cut short: only the top 2% of its picture could be read, the rest is "
         "left blank"},
        {"corrupt_exif_loop.jpg", std::nullopt},
        {"corrupt_icc.jpg",
         "the JPEG file is cut short: only the top 32% of its picture could be read, the rest is "
         "left blank"},
        {"tif_ifd_loop.tif", std::nullopt},
    };
    (void)engine::take_preview_fallback_note();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = file(c.name, test::read_bytes(kData / c.name));
        EXPECT_EQ(test::error_text(decode_preview(path, {}, 2048)), "(an image)");
        EXPECT_EQ(engine::take_preview_fallback_note(), c.notice);
    }
}

// What a preview or a thumbnail answers: the decoders' sentence without the codec prefix, the
// OpenEXR reader's header and chunk texts as sentences (the reader's text in the decode log, naming
// the file), memory refusals and every other error as they are, the path after them.
TEST_F(DamagedFiles, AnswersAreInThePhotographersWords) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::string words;
        std::optional<std::string> detail;
    };
    const Case cases[] = {
        {"broken_png.png", test::read_bytes(kData / "broken_png.png"),
         "the PNG file is damaged: its picture data cannot be read", std::nullopt},
        {"exr_incomplete.exr", test::read_bytes(kData / "exr_incomplete.exr"),
         "the OpenEXR file is cut short: its picture data ends early",
         "OpenEXR chunk: Unexpected end of file."},
        {"exr_piz_short.exr", test::read_bytes(kData / "exr_piz_short.exr"),
         "the OpenEXR file is damaged: its header cannot be read",
         "OpenEXR header: 'channels' attribute not found"},
        {"empty.jpg", {}, "unsupported: the file is empty (0 bytes); it holds no picture",
         std::nullopt},
    };
    DecodeLog log;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = file(c.name, c.bytes);
        const auto preview = decode_preview(path, {}, 2048);
        ASSERT_FALSE(preview);
        (void)log.take();
        EXPECT_EQ(decode_failure_words(preview.error()), c.words + ": " + path_display(path));
        const std::vector<std::string> lines = log.take();
        if (!c.detail) {
            EXPECT_TRUE(lines.empty());
            continue;
        }
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines.front(), "decode detail (" + path_display(path) + "): " + *c.detail);
    }
    const ImageIoError memory = engine::MemoryError::alloc_failed("image decoder");
    EXPECT_EQ(decode_failure_words(with_path_context("/p/a.tif", memory)),
              memory.fmt() + ": /p/a.tif");
}

TEST(CodecFailures, LibraryTextsTheTableDoesNotKnowStayAsTheyAre) {
    EXPECT_EQ(codec_failure(kJpegFormat, "Unsupported JPEG process: SOF type 0xc9").fmt(),
              "image decode/encode failed: the JPEG file holds a kind of picture this program "
              "cannot read");
    EXPECT_EQ(codec_failure(kJpegFormat, "something new").fmt(),
              "image decode/encode failed: something new");
    // libjpeg's memory manager refusing a picture's coefficients is a memory refusal.
    EXPECT_EQ(codec_failure(kJpegFormat, "Backing store not supported").fmt(),
              "Not enough memory to allocate the JPEG picture's coefficients. Close other images "
              "and try again");
}

}  // namespace
}  // namespace damaged_files_cases
}  // namespace tervix::io
