// Input-colour keys and RAW recognition, over real files in a temporary folder.
#include <gtest/gtest.h>

#include <thread>

#include <fmt/format.h>

#include "input_support.h"
#include "io/color/input_color_key.h"
#include "io/raw_front_end.h"
#include "io/raw_probe.h"

namespace tervix::io {
namespace {

using test::Bytes;
namespace fs = std::filesystem;

// Formats the FNV-1a hash as sixteen lowercase hex digits, keeping leading zeros. Invalid keys end
// in this hash of the error message, so a test that uses it pins the exact wording of that
// message.
std::string hex_key(std::string_view text) {
    return fmt::format("{:016x}",
                       fnv1a64({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}));
}

// Puts the given segments between the start-of-image marker and a start-of-scan marker whose
// length, 2, counts only itself. No picture data follows, so the result serves readers that walk
// the markers, not a decoder.
Bytes jpeg_with_chunks(std::initializer_list<Bytes> segments) {
    Bytes out = {0xFF, 0xD8};
    for (const Bytes& s : segments) out.insert(out.end(), s.begin(), s.end());
    out.insert(out.end(), {0xFF, 0xDA, 0, 2});
    return out;
}

// A TIFF whose first directory looks like a RAW file's thumbnail directory.
Bytes raw_like_tiff(std::uint32_t width, bool make) {
    // Tags 256, 257 and 271 are the width, the height and the camera make. They are added in
    // ascending order because TIFF requires it and the builder writes entries as they come.
    test::TiffBuilder b;
    const auto ifd = b.add_ifd();
    b.add_long(ifd, 256, width);
    b.add_short(ifd, 257, 120);
    if (make) b.add_ascii(ifd, 271, "Camera Maker");
    return b.build();
}

// The fake below receives nothing but the file's bytes, so its answer and its call count travel
// through these two globals. A test sets both before relying on them.
bool g_probe_answer = false;
int g_probe_calls = 0;
// A front end that answers only the developed-size question, counting the calls.
std::expected<ImageSize, raw::RawError> fake_develop_size(std::span<const std::uint8_t>) {
    ++g_probe_calls;
    if (g_probe_answer) return ImageSize{160, 120};
    return std::unexpected(raw::RawError::not_supported("a camera without calibrations"));
}
// Copies the real front end and replaces a single member, so the other operations behave as usual.
// The copy belongs to the caller.
RawFrontEnd fake_front_end() {
    RawFrontEnd front_end = raw_front_end();
    front_end.develop_size = fake_develop_size;
    return front_end;
}

TEST(InputColorKey, Texts) {
    EXPECT_EQ(input_color_key_of_profile(IccExtraction::none()),
              "linear-srgb:icc-v1:untagged-srgb");
    // A profile that is present but empty is not the same as no profile: its key carries the hash
    // of zero bytes instead of the untagged text.
    EXPECT_EQ(input_color_key_of_profile(IccExtraction::of({})),
              "linear-srgb:icc-v1:icccbf29ce484222325");
    EXPECT_EQ(input_color_key_of_profile(IccExtraction::failed("missing JPEG ICC chunks")),
              "linear-srgb:icc-v1:invalid" + hex_key("missing JPEG ICC chunks"));
    // Pins the hash function to a known result, since many expectations here compute their keys
    // with the same function and would not notice if it changed.
    EXPECT_EQ(fnv1a64(Bytes{'a'}), 0xaf63dc4c8601ec8cull);
    for (const char* space : {"RGB ", "GRAY", "CMYK", "Lab "}) {
        test::IccProfileFields spec;
        spec.color_space = space;
        const Bytes profile = test::build_icc(spec);
        // The first letter tells these four spaces apart: G and C pick GRAY and CMYK, whose keys
        // end in -v2, while RGB and Lab keep the bare hash.
        const bool read_as_srgb_once = space[0] == 'G' || space[0] == 'C';
        EXPECT_EQ(input_color_key_of_profile(IccExtraction::of(profile)),
                  "linear-srgb:icc-v1:icc" + fmt::format("{:016x}", fnv1a64(profile)) +
                      (read_as_srgb_once ? "-v2" : ""))
            << space;
    }
}

TEST(InputColorKey, FilesByContent) {
    test::TempDir dir;
    const Bytes cmyk_profile = [] {
        test::IccProfileFields s;
        s.color_space = "CMYK";
        return test::build_icc(s);
    }();
    struct Case {
        const char* name;
        Bytes bytes;
        std::string key;
    };
    // Tag 34675 holds the ICC profile. Here it exists with a count of 0, so the file must get the
    // same key as an empty extraction, not the untagged one.
    test::TiffBuilder empty_icc;
    empty_icc.add_bytes(empty_icc.add_ifd(), 34675, 7, Bytes{});
    // The keys follow the content, not the name. For example, missing.jpg declares chunk 1 of 2
    // and the second never comes, so its key is the hash of that error rather than of the partial
    // profile.
    const Case cases[] = {
        {"plain.jpg", jpeg_with_chunks({}), "linear-srgb:icc-v1:untagged-srgb"},
        {"missing.jpg",
         jpeg_with_chunks({test::jpeg_segment(0xE2, test::icc_chunk(1, 2, Bytes{1, 2}))}),
         "linear-srgb:icc-v1:invalid" + hex_key("missing JPEG ICC chunks")},
        // CMYK (and grey) profiles were read as sRGB once: their pictures take keys of their own.
        {"cmyk.jpg",
         jpeg_with_chunks({test::jpeg_segment(0xE2, test::icc_chunk(1, 1, cmyk_profile))}),
         "linear-srgb:icc-v1:icc" + fmt::format("{:016x}", fnv1a64(cmyk_profile)) + "-v2"},
        {"empty.tif", empty_icc.build(), "linear-srgb:icc-v1:icccbf29ce484222325"},
        {"text.png", test::text_bytes("definitely not an image"),
         "linear-srgb:icc-v1:invalid" + hex_key("The image format could not be determined")},
        // The colour-data readers go by the first bytes alone, before any format guess: a TIFF
        // byte-order mark or a JPEG start-of-image marker is enough.
        {"version44.tif", Bytes{'I', 'I', 44, 0, 8, 0, 0, 0},
         "linear-srgb:icc-v1:invalid" + hex_key("TIFF version")},
        {"nomarker.jpg", Bytes{0xFF, 0xD8, 0x00, 0x11},
         "linear-srgb:icc-v1:invalid" + hex_key("JPEG marker")},
        // A format the codecs recognise but do not decode has no profile to report.
        {"magic.exr", Bytes{0x76, 0x2F, 0x31, 0x01, 2, 0, 0, 0},
         "linear-srgb:icc-v1:untagged-srgb"},
    };
    for (const Case& c : cases) {
        test::write_bytes(dir / c.name, c.bytes);
        EXPECT_EQ(input_color_cache_key(dir / c.name), c.key) << c.name;
    }
    // A HEIF's key covers its colour properties, read from the boxes.
    const std::string heif =
        input_color_cache_key(fs::path(TERVIX_TESTDATA_DIR) / "io/heic_p3_small.heic");
    EXPECT_TRUE(heif.starts_with("linear-srgb:icc-v1:icc")) << heif;
    // A file that cannot be opened still yields a key, built from the system's error message,
    // instead of an exception.
    EXPECT_EQ(input_color_cache_key(dir / "absent.jpg"),
              "linear-srgb:icc-v1:invalid" + hex_key(IoError::from_errno(ENOENT).message));
}

TEST(InputColorKey, PngWithIccpTheDecoderCannotRead) {
    test::TempDir dir;
    const Bytes rgb = {1, 2, 3};
    test::write_png_rgb8(dir / "a.png", 1, 1, rgb);
    EXPECT_EQ(input_color_cache_key(dir / "a.png"), "linear-srgb:icc-v1:untagged-srgb");
    // The 4 MiB limit of the profile query does not apply to the picture's own samples.
    test::write_png_rgb8(dir / "large.png", 1600, 1000, Bytes(1600 * 1000 * 3, 90));
    // The samples take 1600 x 1000 x 3 = 4,800,000 bytes, which is more than 4 MiB (4,194,304),
    // and the picture still counts as untagged.
    EXPECT_EQ(input_color_cache_key(dir / "large.png"), "linear-srgb:icc-v1:untagged-srgb");
    // An iCCP chunk with a broken compressed profile: the probe sees it, the decoder gives none.
    Bytes png = test::read_bytes(dir / "a.png");
    // The chunk declares 8 data bytes: the name "x", its terminator, compression method 0 and five
    // bytes where the zlib stream belongs. Four zero bytes fill the place of the CRC.
    Bytes iccp = {0, 0, 0, 8, 'i', 'C', 'C', 'P', 'x', 0, 0, 1, 2, 3, 4, 5, 0, 0, 0, 0};
    // Offset 33 is just past the 8-byte signature and the 25-byte IHDR chunk (length 4, type 4,
    // data 13, CRC 4). PNG wants iCCP before the image data.
    png.insert(png.begin() + 33, iccp.begin(), iccp.end());
    test::write_bytes(dir / "b.png", png);
    // Only the prefix is compared, so the test does not depend on which error message gets hashed.
    const std::string key = input_color_cache_key(dir / "b.png");
    EXPECT_TRUE(key.starts_with("linear-srgb:icc-v1:invalid")) << key;
}

TEST(InputColorKey, MemoFollowsTheFile) {
    test::TempDir dir;
    const fs::path path = dir / "m.jpg";
    test::write_bytes(path, jpeg_with_chunks({}));
    // This first query also fills the memo with the untagged key, so a stale entry would show up
    // in the second query.
    EXPECT_EQ(input_color_cache_key(path), "linear-srgb:icc-v1:untagged-srgb");
    const Bytes profile = test::build_icc({});
    test::write_bytes(path,
                      jpeg_with_chunks({test::jpeg_segment(0xE2, test::icc_chunk(1, 1, profile))}));
    // Two writes in quick succession can get the same timestamp on a coarse file-system clock.
    // Moving the time 5 seconds ahead makes the change certain to be visible.
    fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(5));
    EXPECT_EQ(input_color_cache_key(path),
              "linear-srgb:icc-v1:icc" + fmt::format("{:016x}", fnv1a64(profile)));
}

TEST(InputColorKey, MemoIsEmptiedPast4095Entries) {
    test::TempDir dir;
    const Bytes jpeg = jpeg_with_chunks({});
    // Earlier tests in the same process may have left entries, so the loop watches the memo's size
    // instead of counting files. The bound of 4200 ends the loop if the size never gets to 4096,
    // and the assertion then reports it.
    for (int i = 0; i < 4200 && input_color_key_memo_size() < 4096; ++i) {
        const fs::path p = dir / fmt::format("f{}.jpg", i);
        test::write_bytes(p, jpeg);
        input_color_cache_key(p);
    }
    ASSERT_EQ(input_color_key_memo_size(), 4096u);
    // One more new file takes the memo from 4096 entries to 1: the old ones are dropped together
    // and only the newcomer stays.
    test::write_bytes(dir / "last.jpg", jpeg);
    input_color_cache_key(dir / "last.jpg");
    EXPECT_EQ(input_color_key_memo_size(), 1u);
}

TEST(RawRecognition, ExtensionsAndTiffContent) {
    struct Case {
        const char* name;
        bool raw;
    };
    // The extension is matched without regard to case. A .tiff name alone does not make a file
    // RAW; its content has to decide.
    for (const Case c : {Case{"a.DNG", true}, Case{"a.cr2", true}, Case{"b.Gpr", true},
                         Case{"c.jpg", false}, Case{"noext", false}, Case{"d.tiff", false}}) {
        EXPECT_EQ(has_raw_extension(c.name), c.raw) << c.name;
    }
    test::TempDir dir;
    // Neither file is ever written, so these keys come from the extension alone.
    EXPECT_EQ(input_color_cache_key(dir / "photo.DNG"), "raw:icc-v1:dng-exposure-v4");
    EXPECT_EQ(input_color_cache_key(dir / "photo.CR2"), "raw:icc-v1");

    const RawFrontEnd front_end = fake_front_end();
    // The pointer refers to a local object, so it has to be withdrawn before this test returns.
    // The checks are EXPECTs, which let the function run on to that last line after a failure.
    set_raw_front_end(&front_end);
    g_probe_answer = true;
    test::write_bytes(dir / "thumb.tif", raw_like_tiff(160, true));
    test::write_bytes(dir / "nomake.tif", raw_like_tiff(160, false));
    test::write_bytes(dir / "large.tif", raw_like_tiff(4000, true));
    g_probe_calls = 0;
    EXPECT_TRUE(is_raw_file(dir / "thumb.tif"));
    EXPECT_EQ(g_probe_calls, 1);
    EXPECT_TRUE(is_raw_file(dir / "thumb.tif"));  // from the memo
    EXPECT_EQ(g_probe_calls, 1);
    EXPECT_EQ(input_color_cache_key(dir / "thumb.tif"), "raw:icc-v1");
    // Without a make, or with a width of 4000, the first directory already rules the file out. The
    // count stays at 1 because the front end is not asked.
    EXPECT_FALSE(is_raw_file(dir / "nomake.tif"));
    EXPECT_FALSE(is_raw_file(dir / "large.tif"));
    EXPECT_EQ(g_probe_calls, 1);
    // From here the front end refuses. The next file has a new name, so no remembered answer can
    // stand in for the refusal.
    g_probe_answer = false;
    test::write_bytes(dir / "refused.tif", raw_like_tiff(160, true));
    EXPECT_FALSE(is_raw_file(dir / "refused.tif"));
    // A rewritten file is probed again.
    test::write_bytes(dir / "thumb.tif", raw_like_tiff(161, true));
    // The earlier answer for this path was true, so a stale memo entry would fail here.
    EXPECT_FALSE(is_raw_file(dir / "thumb.tif"));
    EXPECT_FALSE(tiff_holds_raw(dir / "missing.tif", std::nullopt));
    set_raw_front_end(nullptr);
}

TEST(RawRecognition, FirstDirectoryTest) {
    const Bytes file = raw_like_tiff(160, true);
    // The builder places the first directory right behind the 8-byte header, hence the offset.
    EXPECT_TRUE(tiff_ifd0_looks_raw(true, std::span(file).subspan(8)));
    test::TiffBuilder rational;
    const auto ifd = rational.add_ifd();
    rational.add_rational(ifd, 256, 5, 160, 1);
    rational.add_short(ifd, 257, 120);
    rational.add_ascii(ifd, 271, "Maker");
    const Bytes r = rational.build();
    // The width is 160/1, the same number as in the accepted file, but stored as a RATIONAL, and
    // that is enough for a refusal.
    EXPECT_FALSE(tiff_ifd0_looks_raw(true, std::span(r).subspan(8)));
    EXPECT_FALSE(tiff_ifd0_looks_raw(true, Bytes{0, 0}));
    // The count claims five entries, which need 60 bytes, but only two bytes follow. The test must
    // answer false rather than read past the end.
    EXPECT_FALSE(tiff_ifd0_looks_raw(true, Bytes{5, 0, 1, 1}));
}

}  // namespace
}  // namespace tervix::io
