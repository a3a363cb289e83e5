// Kodak's sample codings: 65000 segments against hand-made bytes and rawgen's encoder, the DC120
// rotated rows and byte-swapped JPEG (libjpeg-written by rawgen), and the headerless C330 / C603
// kinds with their curve and YRGB colour rule.
#include <gtest/gtest.h>

#include <vector>

#include "rawdec/develop.h"
#include "rawdec/kodak_codec.h"
#include "rawgen/kodak.h"

namespace tervix::rawdec {
namespace {

using Samples = std::vector<std::uint16_t>;
using Bytes = std::vector<std::uint8_t>;

// A refused decode becomes an empty vector, so comparing it with a non-empty mosaic fails the
// check without reading a result that isn't there.
Samples as_vector(const KodakSamples& s) {
    return s ? Samples(s->data(), s->data() + s->size()) : Samples{};
}

// Success becomes the word "decoded", which lets one table of expected strings hold both refusals
// and the sizes that just fit.
std::string refusal(const KodakSamples& s) {
    return s ? std::string("decoded") : std::string(s.error().reason);
}

TEST(Kodak65000, SegmentsOfRawgenDecodeToTheirValuesWithPredictorsRestartingPerSegment) {
    // 40 columns in segments of 16: two whole segments and a narrower one of 8 per row.
    const std::uint64_t width = 40;
    const std::uint64_t rows = 5;
    const Samples mosaic = rawgen::make_mosaic(width, rows, 12, 9);
    Bytes file(7, 0xEE);  // data starts at 7
    std::vector<std::uint32_t> offsets;
    for (std::uint64_t r = 0; r < rows; ++r) {
        for (std::uint64_t t = 0; t < width; t += 16) {
            // The first segment has no entry because its start is the data start itself; r + t is
            // 0 for that one alone. The 5 x 3 = 15 segments thus give 14 offsets, each counted
            // from byte 7 and not from the start of the file.
            if (r + t != 0) offsets.push_back(static_cast<std::uint32_t>(file.size() - 7));
            // Each segment is coded from its own span, so its predictors begin at 0 again. At t =
            // 32 only 40 - 32 = 8 columns remain.
            const auto seg = rawgen::encode_kodak_65000_segment(
                std::span(mosaic).subspan(r * width + t, std::min<std::uint64_t>(16, width - t)));
            file.insert(file.end(), seg.begin(), seg.end());
        }
    }
    const Kodak65000Frame frame{7, offsets, 16, width, rows, {}};
    EXPECT_EQ(as_vector(decode_kodak_65000(file, frame)), mosaic);
    // Through a curve; a curve of one entry maps every sample to it.
    const Samples curve = rawgen::kodak_curve(4096);
    Samples through = mosaic;
    for (auto& v : through) v = curve[v];
    EXPECT_EQ(as_vector(decode_kodak_65000(file, {7, offsets, 16, width, rows, curve})), through);
    const Samples one{1234};
    EXPECT_EQ(as_vector(decode_kodak_65000(file, {7, offsets, 16, width, rows, one})),
              Samples(width * rows, 1234));
}

TEST(Kodak65000, HandMadeSegmentsShowTheLengthsSignsAndClamping) {
    // Lengths 3 and 2 with the bits 101 then 01 (taken from the low end of a big-endian word):
    // d0 = 5, d1 = 1 - 4 + 1 = -2, so p0 = 5 and p1 = -2, given as 0.
    struct Case {
        const char* name;
        Bytes segment;
        std::uint64_t count;
        Samples curve;
        Samples expect;
    };
    // The low half of a length byte comes first: 0x23 is length 3, then 2. In the last case the
    // lengths are 3, 2, 0, 2 and the word 0x006D gives 101, 01, nothing, 11, or +5, -2, 0, +3.
    // Even and odd samples keep separate sums, so the odd one goes -2, then 1; had the clamped 0
    // been kept, the last sample would be 3.
    const std::vector<Case> cases = {
        {"zero lengths give curve[0] and use no bits", {0x00, 0x00}, 4, {77, 88}, {77, 77, 77, 77}},
        {"signs and the clamp at 0", {0x23, 0x00, 0x0D}, 2, {}, {5, 0}},
        // p1 goes to -2, then +3 up to 1: the unclamped sum carries on.
        {"a sum below 0 carries on", {0x23, 0x20, 0x00, 0x6D}, 4, {}, {5, 0, 5, 1}},
    };
    for (const Case& c : cases) {
        // No case expects 0xFFFF, so a sample the decoder leaves unwritten shows up as a mismatch.
        Samples out(c.count, 0xFFFF);
        decode_kodak_65000_segment(c.segment, c.curve, out);
        EXPECT_EQ(out, c.expect) << c.name;
    }
}

TEST(Kodak65000, FramesWithoutTheirSegmentsAreRefused) {
    const Bytes file(64, 0);
    const std::vector<std::uint32_t> offsets = {10, 20, 30};
    struct Case {
        const char* name;
        Kodak65000Frame frame;
        const char* expect;
    };
    // The first start is implied, so three offsets serve four segments, while 10 / 2 columns need
    // five. With data at 60, the second segment would start at 60 + 10 = 70, past the 64 bytes.
    // The last case just fits: 16 lengths at two per byte fill bytes 56 to 63, and zero lengths
    // need no bits after them.
    const std::vector<Case> cases = {
        {"no segment width", {0, offsets, 0, 8, 1, {}}, "a 65000 frame without a segment width"},
        {"no width", {0, offsets, 4, 0, 1, {}}, "a 65000 frame without a segment width"},
        {"five segments, four starts",
         {0, offsets, 2, 10, 1, {}},
         "fewer 65000 segment offsets than segments"},
        {"lengths past the file",
         {60, offsets, 2, 8, 1, {}},
         "a 65000 segment past the end of the file"},
        {"lengths ending at the file's end", {56, {}, 16, 16, 1, {}}, "decoded"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(refusal(decode_kodak_65000(file, c.frame)), c.expect) << c.name;
}

TEST(Dc120, StripRowsAreRotatedByTheirShift) {
    // Shifts wrap at the row width of 848: for row 975, 975 x 120 = 117000, which leaves 824.
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> shifts = {
        {0, 0}, {1, 20}, {2, 50}, {3, 360}, {4, 200}, {975, (975 * 120) % 848}};
    for (const auto& [row, shift] : shifts) EXPECT_EQ(dc120_row_shift(row), shift) << row;
    Samples mosaic = rawgen::make_mosaic(kDc120Width, kDc120Height, 8, 4);
    const auto strip = rawgen::dc120_strip(mosaic);
    EXPECT_EQ(as_vector(decode_dc120_strip(strip)), mosaic);
    EXPECT_EQ(refusal(decode_dc120_strip(std::span(strip).first(strip.size() - 1))),
              "a DC120 strip shorter than its frame");
}

TEST(Dc120, SwappedJpegDecodesToTheMosaicOfItsPlanes) {
    Samples mosaic = rawgen::make_mosaic(kDc120Width, kDc120Height, 8, 5);
    const auto jpeg = rawgen::dc120_jpeg_from_mosaic(mosaic);
    const Samples got = as_vector(decode_dc120_jpeg(jpeg));
    EXPECT_EQ(got, mosaic);
    // 510 is 2 x 255: the samples are built from 8-bit planes but can exceed 8 bits.
    EXPECT_LE(*std::ranges::max_element(got), 510);
    // Not swapped: the bytes start D8 FF, no JPEG. 490 rows decode but are not a DC120 frame.
    Bytes unswapped = jpeg;
    // The decoder swaps every byte pair itself, so a stream already in plain JPEG order reaches
    // the JPEG reader reversed. The bound i + 1 keeps an odd last byte in place.
    for (std::size_t i = 0; i + 1 < unswapped.size(); i += 2)
        std::swap(unswapped[i], unswapped[i + 1]);
    EXPECT_EQ(refusal(decode_dc120_jpeg(unswapped)), "a JPEG that does not decode");
    Samples other = rawgen::make_mosaic(kDc120Width, kDc120Height, 8, 5);
    EXPECT_EQ(refusal(decode_dc120_jpeg(rawgen::dc120_jpeg_from_mosaic(other, 490))),
              "a DC120 JPEG not 848 by 488");
}

TEST(KodakHeaderless, LogCurveHasItsTwoParts) {
    // The low part climbs by about 66 an entry, (4576 - 66) / 68 = 66.3, and the step from 69 to
    // 70 is still 66. At the top the last step is 65535 - 64604 = 931.
    const auto& c = kodak_log_curve();
    EXPECT_EQ(c[0], 0);
    EXPECT_EQ(c[1], 66);
    EXPECT_EQ(c[69], 4576);
    EXPECT_EQ(c[70], 4642);
    EXPECT_EQ(c[254], 64604);
    EXPECT_EQ(c[255], 65535);
}

TEST(KodakHeaderless, YrgbColourRule) {
    const auto& c = kodak_log_curve();
    struct Case {
        std::uint8_t y, c1, c2;
        std::array<std::uint16_t, 3> rgb;
    };
    // Chroma of 128 is neutral and gives grey. In the third case the chroma offsets are -128 and
    // +127: red is 10 + 127 = 137, blue is 10 - 128 = -118, held at 0. The clamp comes before the
    // curve, since the results are used as its indices.
    for (const Case& k : {Case{0, 128, 128, {0, 0, 0}}, Case{255, 128, 128, {65535, 65535, 65535}},
                          Case{10, 0, 255, {c[137], c[10], c[0]}}}) {
        // The cast prints y as a number; a uint8_t would be streamed as a character.
        EXPECT_EQ(kodak_yrgb_pixel(k.y, k.c1, k.c2), k.rgb) << int(k.y);
    }
}

TEST(KodakHeaderless, EveryKindOfRawgenDecodesToItsSamples) {
    struct Case {
        const char* model;
        std::uint32_t kind;
        std::uint64_t raw_width, raw_height;
    };
    for (const Case& c :
         {Case{"C330", 0, 1232, 912}, Case{"C330", 1, 1232, 912}, Case{"C603", 2, 2864, 2152},
          Case{"C603", 3, 2864, 2152}, Case{"C603", 5, 2848, 2134}}) {
        rawgen::HeaderlessOptions o;
        o.model = c.model;
        o.kodak_kind = c.kind;
        const auto file = rawgen::make_headerless(o);
        ASSERT_TRUE(file);
        const auto got =
            decode_kodak_headerless_frame(file->bytes, static_cast<std::uint8_t>(c.kind),
                                          c.raw_width, c.raw_height, file->width, file->height);
        ASSERT_TRUE(got) << c.model << c.kind << ": " << got.error().message();
        // RGB kinds give three interleaved samples a pixel, the others one, so the expected size
        // depends on the kind.
        const std::uint64_t per_pixel =
            kodak_kind_is_rgb(static_cast<std::uint8_t>(c.kind)) ? 3 : 1;
        EXPECT_EQ(got->size(), file->width * file->height * per_pixel) << c.kind;
        EXPECT_TRUE(as_vector(got) == file->samples) << c.model << " kind " << c.kind;
    }
}

TEST(KodakHeaderless, ShortFilesAndOddSizesAreRefused) {
    Bytes header(680, 0);
    // The offset is little-endian: 0x02A8 = 2 x 256 + 168 = 680, exactly the file's length. The
    // header is therefore accepted and the refusal comes from the frame.
    header[84] = 0xA8;  // data offset 680: no samples follow
    header[85] = 0x02;
    struct Case {
        const char* name;
        Bytes file;
        std::uint8_t kind;
        std::uint64_t w, h;
        const char* expect;
    };
    const std::vector<Case> cases = {
        {"header shorter than 680 bytes", Bytes(679, 0), 3, 4, 4, "a Kodak header"},
        {"offset past the file",
         [] {
             Bytes b(680, 0);
             // Byte 85 is the offset's second byte, so 3 there means 3 x 256 = 768, beyond the 680
             // bytes.
             b[85] = 3;
             return b;
         }(),
         3, 4, 4, "a Kodak header"},
        {"no samples after the header", header, 3, 4, 4, "a Kodak frame that does not decode"},
        {"8-bit frame past the end", Bytes(15, 0), 2, 4, 4, "a Kodak frame that does not decode"},
        {"odd YRGB 4:2:0 size", Bytes(100, 0), 5, 4, 3, "a Kodak frame that does not decode"},
        {"odd YRGB 4:2:2 width", Bytes(100, 0), 0, 3, 2, "a Kodak frame that does not decode"},
        {"banded rows past the end", Bytes(4 * 2 * 3 - 1, 0), 1, 4, 2,
         "a Kodak frame that does not decode"},
    };
    for (const Case& c : cases) {
        // The raw and output sizes are the same here, so cropping plays no part in a refusal.
        EXPECT_EQ(refusal(decode_kodak_headerless_frame(c.file, c.kind, c.w, c.h, c.w, c.h)),
                  c.expect)
            << c.name;
    }
    // The decoders' own phrases.
    EXPECT_EQ(refusal(decode_kodak_yrgb(Bytes(100, 0), 4, 3, 4)), "a YRGB image of odd size");
    // 4:2:0 stores 8 luma bytes and two chroma bytes for each 2 x 2 block, 8 + 4 = 12 in all, so
    // 11 is one short. The frame function reports such failures under one general phrase, hence
    // the direct calls.
    EXPECT_EQ(refusal(decode_kodak_yrgb(Bytes(11, 0), 4, 2, 4)),
              "a YRGB image past the end of the file");
    EXPECT_EQ(refusal(decode_kodak_yrgb_interleaved(Bytes(100, 0), 3, 2, false, 3)),
              "a YRGB image of odd width");
    EXPECT_EQ(refusal(decode_kodak_8bit(Bytes(15, 0), 4, 4, kodak_log_curve())),
              "an 8-bit frame past the end of the file");
}

TEST(KodakHeaderless, TheUnpackPassesTheDecodersOwnRefusal) {
    rawgen::HeaderlessOptions o;
    o.model = "C603";
    o.kodak_kind = 3;  // 8-bit samples after a header that gives their offset
    const auto file = rawgen::make_headerless(o);
    ASSERT_TRUE(file);
    const auto prepared = prepare_develop(file->bytes, {});
    ASSERT_TRUE(prepared) << prepared.error().message();
    // The intact file must unpack first; this shows that the prepared state is usable and that the
    // later refusal comes from the changed header.
    ASSERT_TRUE(unpack_mosaic(file->bytes, *prepared, nullptr));
    // The same file with the header's data offset past its end.
    Bytes broken = file->bytes;
    broken[84] = broken[85] = broken[86] = broken[87] = 0xFF;
    // The state prepared from the intact file is reused, so this passes only if the unpack reads
    // the offset from the bytes it is given.
    const auto refused = unpack_mosaic(broken, *prepared, nullptr);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), RawdecError::damaged("a Kodak header"));
}

TEST(KodakHeaderless, BandedRowsSkipTheThirdOfEachBand) {
    // 33 rows of width 2: row 32 starts at 96 x 2 bytes.
    Bytes file(2 * 33 * 3, 128);
    // A band is 32 rows of 2 bytes a pixel, then half as much again that is skipped, so row 32
    // starts at byte 192 and not at 32 x 4 = 128. The fill of 128 makes all chroma neutral, so
    // this luma alone turns the pixel white.
    file[96 * 2] = 255;  // Y0 of row 32
    const auto got = decode_kodak_yrgb_interleaved(file, 2, 33, true, 2);
    ASSERT_TRUE(got);
    EXPECT_EQ((*got).data()[32 * 2 * 3 + 1], 65535);
    // Row 31, the last before the skipped part, keeps the fill's grey; index + 1 picks the green
    // sample of its first pixel.
    EXPECT_EQ((*got).data()[31 * 2 * 3 + 1], kodak_log_curve()[128]);
}

}  // namespace
}  // namespace tervix::rawdec
