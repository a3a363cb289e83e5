// Lossy DNG tiles: tiles written by libjpeg with an Adobe marker decode to the fixed-point YCbCr
// conversion of libjpeg's own planes through the three curves, tile by tile in their places; the
// shape checks and the marker walk refuse what the format does not allow; the real phone DNG
// decodes whole.
#include "rawdec/lossy_dng.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <jpeglib.h>

#include "base/cpu.h"
#include "rawdec/baseline_jpeg.h"
#include "rawdec/dng.h"
#include "rawdec/lossy_ycc_rows.h"
#include "rawgen/rawgen.h"
#include "real_lossy_dng.h"

namespace tervix::rawdec {
namespace {

using Bytes = std::vector<std::uint8_t>;

// mgr comes first, so the address libjpeg keeps in cinfo->err is also the address of the whole
// struct. on_error casts it back to reach the jump buffer, which a field placed ahead of mgr would
// break.
struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// libjpeg requires that error_exit never returns to its caller. The long jump leaves the failing
// call and makes the setjmp in libjpeg_ycc yield 1.
void on_error(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<JpegError*>(cinfo->err)->jump, 1);
}

// libjpeg's YCbCr samples of a tile, without its colour conversion.
std::vector<std::uint8_t> libjpeg_ycc(const Bytes& stream) {
    jpeg_decompress_struct cinfo{};
    JpegError err{};
    cinfo.err = jpeg_std_error(&err.mgr);
    // Set after jpeg_std_error, which fills in the whole manager and would put back the default
    // handler that ends the process.
    err.mgr.error_exit = on_error;
    std::vector<std::uint8_t> out;
    // The jump target is armed before the first libjpeg call that can fail. On an error the
    // decompressor is freed and an empty vector returned, which the caller tells from a decoded
    // tile by its size.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return {};
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, stream.data(), static_cast<unsigned long>(stream.size()));
    jpeg_read_header(&cinfo, TRUE);
    // jpeg_read_header chooses default output settings, so the overrides must come after it and
    // before jpeg_start_decompress. YCbCr output from a YCbCr stream leaves the samples
    // unconverted.
    cinfo.out_color_space = JCS_YCbCr;
    // The samples are compared for equality later, so the inverse transform matters: another
    // libjpeg method may round some samples differently.
    cinfo.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&cinfo);
    // The output size is final only once decompression has started. Three interleaved bytes are
    // kept for each pixel.
    out.resize(cinfo.output_width * cinfo.output_height * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
        // jpeg_read_scanlines advances output_scanline, so the row's address is worked out anew
        // before each call.
        JSAMPROW row = &out[cinfo.output_scanline * cinfo.output_width * 3];
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return out;
}

// Each colour gets its own slope, so a swapped or shared curve shows in the result: sample 10
// becomes 20 in the first curve, 30 in the second and 40 in the third.
std::vector<PlaneTable> curves() {
    std::vector<PlaneTable> c(3);
    for (std::size_t k = 0; k < 3; ++k) {
        for (std::size_t i = 0; i < 256; ++i) c[k][i] = static_cast<std::uint16_t>(i * (k + 2));
    }
    return c;
}

// The first case clamps red: 100 + 1.402 x 127 is about 278, held at 255, while green is 100 -
// 0.714 x 127, about 9. In the last case red and blue fall below zero and are held at 0, and green
// is (0.344 + 0.714) x 128, about 135.
TEST(LossyDng, FixedPointYCbCrConversion) {
    EXPECT_EQ(lossy_ycbcr_to_rgb(100, 128, 255), (std::array<std::uint8_t, 3>{255, 9, 100}));
    EXPECT_EQ(lossy_ycbcr_to_rgb(128, 128, 128), (std::array<std::uint8_t, 3>{128, 128, 128}));
    EXPECT_EQ(lossy_ycbcr_to_rgb(0, 0, 0), (std::array<std::uint8_t, 3>{0, 135, 0}));
}

// The colour rows of both forms against the conversion of single pixels: every Cb and Cr at a
// few levels of Y, then the real phone DNG's tile rows, through uneven curves.
TEST(LossyDng, VectorAndPortableColourRowsAgree) {
    PlaneTable red{}, green{}, blue{};
    for (std::size_t i = 0; i < 256; ++i) {
        // The curves differ in shape and use values above 32767, so a mixed-up channel or a signed
        // 16-bit step would show. Blue wraps and is not monotonic: index 2 gives 81006 - 65536 =
        // 15470.
        red[i] = static_cast<std::uint16_t>(i * i + 3);
        green[i] = static_cast<std::uint16_t>(65535 - i * 97);
        blue[i] = static_cast<std::uint16_t>((i * 40503) & 0xFFFF);
    }
    const LossyCurves curves = lossy_curves(red, green, blue);
    const auto check = [&](const std::vector<std::uint8_t>& y, const std::vector<std::uint8_t>& cb,
                           const std::vector<std::uint8_t>& cr, const std::string& what) {
        const std::uint64_t n = y.size();
        std::vector<std::uint16_t> want(3 * n);
        for (std::uint64_t x = 0; x < n; ++x) {
            // The single-pixel conversion followed by a table lookup is the reference for both row
            // forms.
            const auto rgb = lossy_ycbcr_to_rgb(y[x], cb[x], cr[x]);
            want[3 * x] = red[rgb[0]];
            want[3 * x + 1] = green[rgb[1]];
            want[3 * x + 2] = blue[rgb[2]];
        }
        std::vector<std::uint16_t> portable(3 * n), lanes(3 * n);
        lossy_ycc_row_portable(y.data(), cb.data(), cr.data(), n, curves, portable.data());
        EXPECT_EQ(portable, want) << what;
        // Without AVX2 the vector form cannot run, so only the portable one is checked on such a
        // machine.
        if (!base::cpu_has_avx2()) return;
        lossy_ycc_row_avx2(y.data(), cb.data(), cr.data(), n, curves, lanes.data());
        EXPECT_EQ(lanes, want) << what;
    };
    for (const int level : {0, 1, 77, 128, 200, 254, 255}) {
        // 65536 pixels and a row of 13, which ends off the eight-pixel step.
        std::vector<std::uint8_t> y(65536 + 13, static_cast<std::uint8_t>(level)), cb(y.size()),
            cr(y.size());
        // Cb is the low byte of the index and Cr the next one, so the first 65536 pixels hold each
        // pair once: index 0x1234 gives Cb 0x34 and Cr 0x12. The last 13 start over at Cr 0.
        for (std::size_t i = 0; i < y.size(); ++i) {
            cb[i] = static_cast<std::uint8_t>(i);
            cr[i] = static_cast<std::uint8_t>(i >> 8);
        }
        check(y, cb, cr, "Y " + std::to_string(level));
    }
    const auto real = testing::real_lossy_dng();
    const Bytes& file = real.file;
    for (const RawPiece& tile : real.frame.pieces) {
        const auto image = decode_baseline_jpeg(std::span(file).subspan(tile.offset, tile.length));
        ASSERT_TRUE(image) << image.error();
        ASSERT_EQ(image->planes.size(), 3u);
        const auto& p = image->planes;
        const std::vector<std::uint8_t> y(p[0].samples.begin(), p[0].samples.end());
        const std::vector<std::uint8_t> cb(p[1].samples.begin(), p[1].samples.end());
        const std::vector<std::uint8_t> cr(p[2].samples.begin(), p[2].samples.end());
        // The whole tile goes through as one long row. check takes its length from Y and indexes
        // Cb and Cr with it, so it relies on planes of equal size.
        check(y, cb, cr, "tile at " + std::to_string(tile.offset));
    }
}

TEST(LossyDng, TilesDecodeToTheirPlacesThroughTheCurves) {
    // A 40 x 20 image in 16 x 16 tiles: three tile columns (the last 8 wide), two bands.
    const int w = 40, h = 20, t = 16;
    // Four leading bytes put the first tile at offset 4, so offsets are tested as positions in the
    // file and not in the tile data.
    Bytes file = {'I', 'I', 0, 0};
    std::vector<RawPiece> tiles;
    std::vector<std::uint16_t> expected(w * h * 3);
    const auto c = curves();
    for (int ty = 0; ty < 2; ++ty) {
        for (int tx = 0; tx < 3; ++tx) {
            std::vector<std::uint8_t> rgb(t * t * 3);
            for (std::size_t i = 0; i < rgb.size(); ++i) {
                // The shift differs for each of the six tiles, from 0 up to 190, so tiles put in
                // each other's places would not match.
                rgb[i] = static_cast<std::uint8_t>((i * 7 + tx * 50 + ty * 90) % 256);
            }
            const Bytes stream = rawgen::lossy_dng_tile(rgb, t, t);
            ASSERT_FALSE(stream.empty());
            ASSERT_TRUE(lossy_tile_marked_ycbcr(stream));
            const auto ycc = libjpeg_ycc(stream);
            // Also guards the indexing below, since libjpeg_ycc returns nothing when libjpeg
            // fails.
            ASSERT_EQ(ycc.size(), rgb.size());
            // Samples past the image edge are dropped: the last tile of the second band gives only
            // 8 columns and 4 rows.
            for (int y = 0; y < t && ty * t + y < h; ++y) {
                for (int x = 0; x < t && tx * t + x < w; ++x) {
                    const std::uint8_t* p = &ycc[(y * t + x) * 3];
                    const auto out = lossy_ycbcr_to_rgb(p[0], p[1], p[2]);
                    // For tile column 2, band 1, x 7 and y 3 this is (19 x 40 + 39) x 3 = 2397,
                    // the last pixel of the 2400 samples.
                    std::uint16_t* e = &expected[((ty * t + y) * w + tx * t + x) * 3];
                    for (int k = 0; k < 3; ++k) e[k] = c[k][out[k]];
                }
            }
            // The file's size is the tile's offset only until its bytes are appended, so the piece
            // is recorded first.
            tiles.push_back({file.size(), stream.size()});
            file.insert(file.end(), stream.begin(), stream.end());
        }
    }
    const auto image = decode_lossy_dng(file, tiles, t, t, w, h, 3, c);
    ASSERT_TRUE(image) << image.error().message();
    EXPECT_EQ(std::vector<std::uint16_t>(image->begin(), image->end()), expected);
}

TEST(LossyDng, ShapeAndMarkingAreChecked) {
    std::vector<std::uint8_t> rgb(16 * 16 * 3, 77);
    const Bytes marked = rawgen::lossy_dng_tile(rgb, 16, 16);
    const Bytes jfif = rawgen::lossy_dng_tile(rgb, 16, 16, false);
    Bytes file = {'I', 'I', 0, 0};
    file.insert(file.end(), marked.begin(), marked.end());
    const std::uint64_t jfif_at = file.size();
    file.insert(file.end(), jfif.begin(), jfif.end());
    // The marked tile with its entropy-coded data replaced by marker bytes, which read as one-bits
    // that no code of its tables is.
    Bytes broken = marked;
    for (std::size_t i = 2; i + 3 < broken.size(); ++i) {
        if (broken[i] == 0xFF && broken[i + 1] == 0xDA) {
            // The segment length is big-endian and counts its own two bytes, so the coded data
            // starts that far past the marker: a length of 12 puts it at i + 14.
            const std::size_t data = i + 2 + (std::size_t{broken[i + 2]} << 8 | broken[i + 3]);
            std::fill(broken.begin() + static_cast<std::ptrdiff_t>(data), broken.end(), 0xFF);
            break;
        }
    }
    const std::uint64_t broken_at = file.size();
    file.insert(file.end(), broken.begin(), broken.end());
    const std::vector<RawPiece> one = {{4, marked.size()}};
    const auto c = curves();
    // tile serves as both tile width and tile height, and curve_count says how many of the three
    // curves are passed.
    struct Case {
        std::vector<RawPiece> tiles;
        std::uint64_t tile, width, height, spp;
        std::size_t curve_count;
        std::string expected;
    };
    // The first row is accepted and the others depart from it. A width of 32 needs two tiles where
    // one is given, and a piece of file.size() bytes from offset 4 ends four bytes past the end.
    const std::vector<Case> cases = {
        {one, 16, 16, 16, 3, 3, "ok"},
        {one, 16, 16, 16, 1, 3, "not developed here: a lossy DNG not of three samples a pixel"},
        {one, 16, 16, 16, 3, 2, "not developed here: a lossy DNG without a curve a color"},
        {one, 0, 16, 16, 3, 3, "damaged raw data: a lossy DNG's size"},
        {one, 16, 32, 16, 3, 3, "damaged raw data: a lossy DNG's tile count"},
        {{{4, file.size()}}, 16, 16, 16, 3, 3, "damaged raw data: a tile past the end of the file"},
        {{{jfif_at, jfif.size()}},
         16,
         16,
         16,
         3,
         3,
         "not developed here: a lossy DNG tile not marked YCbCr"},
        {one, 32, 32, 32, 3, 3, "damaged raw data: a lossy DNG tile smaller than its place"},
        // A tile both too small and undecodable is refused for its JPEG.
        {{{broken_at, broken.size()}},
         32,
         32,
         32,
         3,
         3,
         "damaged raw data: a lossy DNG tile's JPEG"},
        {{{broken_at, broken.size()}}, 16, 16, 16, 3, 3, "damaged raw data: a lossy DNG tile's JPEG"},
    };
    for (const Case& k : cases) {
        const std::span<const PlaneTable> cs(c.data(), k.curve_count);
        const auto r =
            decode_lossy_dng(file, k.tiles, k.tile, k.tile, k.width, k.height, k.spp, cs);
        EXPECT_EQ(r ? std::string("ok") : r.error().message(), k.expected);
    }
    // Five bytes end inside the length of the first segment after the start marker, so the marker
    // walk has to stop without reading on.
    Bytes cut(marked.begin(), marked.begin() + 5);
    EXPECT_FALSE(lossy_tile_marked_ycbcr(cut));
}

TEST(LossyDng, RealPhoneFileDecodesWhole) {
    const auto real = testing::real_lossy_dng();
    const Bytes& bytes = real.file;
    const RawFrame* frame = &real.frame;
    ASSERT_EQ(frame->pieces.size(), 2u);
    // The curves come from the file's own second opcode list, one table for each of the three
    // colours.
    const auto tables = apply_opcode_lists(frame->opcode_list2, frame->width, frame->height, 3);
    ASSERT_TRUE(tables) << tables.error().message();
    const auto image =
        decode_lossy_dng(bytes, frame->pieces, frame->piece_width, frame->piece_height,
                         frame->width, frame->height, 3, *tables);
    ASSERT_TRUE(image) << image.error().message();
    ASSERT_EQ(image->size(), frame->width * frame->height * 3);
    // A photograph: not flat, and every sample is a curve value.
    std::uint16_t lo = 65535, hi = 0;
    for (const std::uint16_t v : *image) {
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    EXPECT_LT(lo, hi);
    // The samples as the first decoder of this file gave them (FNV-1a over the 16-bit samples).
    std::uint64_t digest = 14695981039346656037ull;
    for (const std::uint16_t v : *image) {
        // Each sample is hashed low byte first by arithmetic, so the digest does not depend on the
        // machine's byte order. It pins the output exactly: a change of rounding in the transform,
        // the conversion or the curves fails here.
        digest = (digest ^ (v & 0xFF)) * 1099511628211ull;
        digest = (digest ^ (v >> 8)) * 1099511628211ull;
    }
    EXPECT_EQ(digest, 11714824610980509325ull);
}

}  // namespace
}  // namespace tervix::rawdec
