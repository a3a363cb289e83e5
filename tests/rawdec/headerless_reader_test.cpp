// The headerless reader over rawgen files of the size table and the Kodak C330 / C603 kinds, and
// the Raspberry Pi reader over rawgen captures: frames, identities, white balance, refusals and
// unpacked windows.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "medium_format_fixtures.h"
#include "rawdec/dispatch.h"
#include "rawdec/headerless.h"
#include "rawdec/rpi.h"
#include "rawgen/kodak.h"

namespace tervix::rawdec {
namespace {

using namespace testing;
using rawgen::Bytes;
using Samples = std::vector<std::uint16_t>;

// Each file is written once for the whole program (the large ones take a while to make).
const rawgen::HeaderlessFile& headerless(const std::string& model, std::uint32_t kind = 0) {
    // Callers may hold a returned reference across later calls, because adding to a std::map does
    // not move the entries already there.
    static std::map<std::pair<std::string, std::uint32_t>, rawgen::HeaderlessFile> made;
    // The lookup adds an empty entry for a new key, and its empty bytes are the sign that the file
    // is still to be made.
    auto& file = made[{model, kind}];
    if (file.bytes.empty()) {
        rawgen::HeaderlessOptions o;
        o.model = model;
        o.kodak_kind = kind;
        file = *rawgen::make_headerless(o);
    }
    return file;
}

TEST(HeaderlessReader, TableRowsUnpackToTheirMosaics) {
    // In order, interlaced, two-byte groups of 12 and 16 bits, shifted, with a margin.
    for (const char* model :
         {"Optio S4", "DiMAGE Z2", "Canon PowerShot D10", "GIT2 16:9", "WB550"}) {
        const auto& file = headerless(model);
        SCOPED_TRACE(model);
        // Read through the dispatcher and not the headerless reader itself, so the choice of
        // reader for a file with no header is tested too.
        const auto frame = decode_raw_file(file.bytes);
        ASSERT_TRUE(frame) << frame.error().message();
        EXPECT_EQ(frame->format, RawFormat::Headerless);
        EXPECT_EQ(frame->model, model);
        expect_window_matches(file.bytes, file.samples, file.width);
    }
}

TEST(HeaderlessReader, LevelsOfTheRows) {
    struct Case {
        const char* model;
        double black;
        bool measured;
        double white;
    };
    // The black of 0 means two things: for WB550 it is the level, while for the D10 it only stands
    // in until the black is measured, which needs_reframe tells apart.
    for (const Case& c : {Case{"WB550", 0, false, 992}, Case{"GIT2 16:9", 3200, false, 65535},
                          Case{"Canon PowerShot D10", 0, true, 4095}}) {
        const auto frame = decode_headerless(headerless(c.model).bytes);
        ASSERT_TRUE(frame) << c.model << ": " << frame.error().message();
        // One level for each of the four positions of the colour pattern, all equal, where the
        // white has a single entry.
        EXPECT_EQ(frame->black_levels, std::vector<double>(4, c.black)) << c.model;
        EXPECT_EQ(frame->needs_reframe, c.measured) << c.model;
        EXPECT_EQ(frame->white_levels, std::vector<double>{c.white}) << c.model;
    }
    const auto d10 = decode_headerless(headerless("Canon PowerShot D10").bytes);
    EXPECT_EQ(std::get<coding::HeaderlessPacked>(d10->coding).repair_zero_pixels, 0);
}

TEST(HeaderlessReader, TheA610sProbeByteNamesTheSecondBody) {
    // A copy, because the bytes are patched below and the cached file is shared with other tests.
    Bytes file = headerless("Canon PowerShot A610").bytes;
    for (const auto& [byte, model] : std::vector<std::pair<std::uint8_t, std::string>>{
             {15, "Canon PowerShot A610"}, {16, "Canon PowerShot S2 IS"}}) {
        // Both bodies write files of one size, so this byte alone tells them apart. 15 and 16 sit
        // on either side of the change, and the geometry and white level stay the same.
        file[kHeaderlessProbeOffset] = byte;
        const auto frame = decode_headerless(file);
        ASSERT_TRUE(frame) << frame.error().message();
        EXPECT_EQ(frame->model, model);
        EXPECT_EQ(frame->active_area, (std::array<std::uint64_t, 4>{8, 12, 1968, 2628}));
        EXPECT_EQ(frame->white_levels, std::vector<double>{1023});
        EXPECT_EQ(std::get<coding::HeaderlessPacked>(frame->coding).repair_zero_pixels, 1);
    }
}

TEST(HeaderlessReader, TheG600StatesItsBalance) {
    rawgen::HeaderlessOptions o;
    // The geometry table has no DiMAGE G600 row yet: a stated balance goes on to that refusal.
    auto file = rawgen::make_headerless(o);
    // The refusal for the missing geometry comes after the balance check, so reaching it shows
    // that the default balance was accepted.
    EXPECT_EQ(reason(decode_headerless(file->bytes)),
              "not developed here: a camera and frame size without geometry");
    // The last two numbers, the greens, differ by one, and the balance then counts as not stated.
    o.g600_balance = {300, 200, 255, 256};
    file = rawgen::make_headerless(o);
    EXPECT_EQ(reason(decode_headerless(file->bytes)),
              "not developed here: no stated white balance");
    // A red of 0 has no neutral, as that would be 256 / 0.
    o.g600_balance = {0, 200, 256, 256};
    file = rawgen::make_headerless(o);
    EXPECT_EQ(reason(decode_headerless(file->bytes)),
              "not developed here: no stated white balance");
}

// Over a fixture geometry row the G600 takes its stated balance, and its rows are the last
// 2136 x 5696 bytes of the file, from byte 4,032.
TEST(HeaderlessReader, TheG600OverAFixtureRow) {
    // The row has no margins: the frame of 2848 x 2136 is also its active area.
    const std::array<CameraGeometry, 1> geometry = {
        {{"Minolta", "DiMAGE G600", 2848, 2136, 0, 0, 2848, 2136,
          std::array<std::uint8_t, 4>{0, 1, 1, 2}, 0, 0, 0, ""}}};
    const auto& file = headerless("DiMAGE G600");
    // The geometry is passed in, so the test does not depend on the reader's own table.
    auto frame = decode_headerless_with(file.bytes, geometry);
    ASSERT_TRUE(frame) << frame.error().message();
    EXPECT_EQ(frame->stated_white, (std::array<float, 4>{300, 256, 200, 256}));
    ASSERT_TRUE(frame->as_shot_neutral);
    // The neutral is green over the channel's balance: 256 / 300 for red and 256 / 200 = 1.28 for
    // blue.
    EXPECT_DOUBLE_EQ((*frame->as_shot_neutral)[0], 256.0 / 300.0);
    EXPECT_DOUBLE_EQ((*frame->as_shot_neutral)[1], 1.0);
    EXPECT_DOUBLE_EQ((*frame->as_shot_neutral)[2], 1.28);
    EXPECT_EQ(frame->white_levels, std::vector<double>{65535});
    EXPECT_EQ(frame->black_levels, std::vector<double>(4, 0));
    const auto& packed = std::get<coding::HeaderlessPacked>(frame->coding);
    // With no offset stored, the place of the rows is worked out from the end of the file: 2136 x
    // 5696 = 12,166,656 bytes back.
    EXPECT_FALSE(packed.data_offset.has_value());
    EXPECT_EQ(file.bytes.size() - 2136 * packed.row_pitch, 4'032u);

    // The unpacked rows are those rawgen wrote from byte 4,032, behind the head with the balance.
    const auto prepared = prepare_frame(std::move(*frame), file.bytes, {});
    ASSERT_TRUE(prepared) << prepared.error().message();
    const auto m = unpack_mosaic(file.bytes, *prepared, nullptr);
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_TRUE(Samples(m->data(), m->data() + m->size()) ==
                window(file.samples, file.width, *prepared));
}

TEST(HeaderlessReader, SizesTiffsAndKodakPrefixes) {
    // A TIFF signature outweighs the size: the dispatcher sends the file to the DNG reader, and
    // the headerless reader refuses it when called directly.
    Bytes tiff(6'573'120, 0);
    std::memcpy(tiff.data(), "II*\0", 4);
    EXPECT_EQ(choose_raw_reader(tiff), RawReader::Dng);
    EXPECT_EQ(reason(decode_headerless(tiff)),
              "not developed here: a headerless file of an unknown size");
    // The size that KodakFrames reads below with a Kodak prefix is refused here without one, so
    // that size alone is not enough.
    EXPECT_EQ(reason(decode_headerless(Bytes(6'166'488, 1))),
              "not developed here: a headerless file of an unknown size");
    EXPECT_EQ(reason(decode_headerless(Bytes(1000, 1))),
              "not developed here: a headerless file of an unknown size");
    // One byte more than the TIFF above: a size has to match exactly, not roughly.
    EXPECT_EQ(reason(decode_headerless(Bytes(6'573'121, 1))),
              "not developed here: a headerless file of an unknown size");
}

TEST(HeaderlessReader, KodakFrames) {
    struct Case {
        const char* model;
        std::uint32_t kind;
        std::uint64_t width, height;
        std::uint32_t samples_per_pixel;
    };
    // Kinds 0, 1 and 5 hold three samples a pixel and the others a mosaic, so the kind and not the
    // model decides how the data is read: the C603 appears with both.
    for (const Case& c : {Case{"C330", 0, 1216, 912, 3}, Case{"C330", 1, 1216, 912, 3},
                          Case{"C603", 2, 2864, 2152, 1}, Case{"C603", 3, 2864, 2152, 1},
                          Case{"C603", 5, 2848, 2134, 3}}) {
        const auto& file = headerless(c.model, c.kind);
        const auto frame = decode_raw_file(file.bytes);
        ASSERT_TRUE(frame) << c.model << c.kind << ": " << frame.error().message();
        EXPECT_EQ(frame->make, "Kodak");
        EXPECT_EQ(frame->width, c.width);
        EXPECT_EQ(frame->height, c.height);
        EXPECT_EQ(frame->active_area, (std::array<std::uint64_t, 4>{0, 0, c.height, c.width}));
        EXPECT_EQ(frame->samples_per_pixel, c.samples_per_pixel);
        // Only the three-sample kinds carry a neutral; the mosaic kinds are read without one and
        // are not refused for it.
        EXPECT_EQ(frame->as_shot_neutral.has_value(), c.samples_per_pixel == 3);
        const auto& kodak = std::get<coding::KodakHeaderless>(frame->coding);
        EXPECT_EQ(kodak.kind, c.kind);
        // The header kind's white is its curve's last entry (255 x 15).
        EXPECT_EQ(frame->white_levels, std::vector<double>{c.kind == 3 ? 3825.0 : 65535.0});
        // The three-sample kinds have no mosaic to compare; their unpacked picture is checked
        // further down.
        if (c.samples_per_pixel == 1) expect_window_matches(file.bytes, file.samples, c.width);
    }
    // Zeros apart from the 15 letters at the start, copied without their closing null: the prefix
    // and the size are enough for a frame.
    Bytes header(6'166'488, 0);
    std::memcpy(header.data(), "KodakCommonInfo", 15);
    EXPECT_TRUE(decode_headerless(header));
}

TEST(HeaderlessReader, KodakRgbKindsDevelop) {
    for (const std::uint32_t kind : {0u, 5u}) {
        const auto& file = headerless(kind == 0 ? "C330" : "C603", kind);
        expect_developed_size(file.bytes, kind == 0 ? 1216 : 2848, kind == 0 ? 912 : 2134);
    }
    // Without the camera's balance: the frame has no colour matrix, so its balance is neutral,
    // and the develop is the camera-balanced one's (whose stated balance is neutral too).
    const auto& file = headerless("C330", 0);
    // These options go both to the preparation and to the develop, while the second develop takes
    // the ones kept in its prepared frame.
    RawDevelopOptions options;
    options.camera_wb = false;
    const auto prepared = prepare_develop(file.bytes, options);
    ASSERT_TRUE(prepared) << prepared.error().message();
    EXPECT_EQ(prepared->wb_multipliers, (std::array<float, 4>{1.0f, 1.0f, 1.0f, 1.0f}));
    const auto plain = develop_raw(file.bytes, *prepared, options, nullptr, DevelopClock::now());
    ASSERT_TRUE(plain) << plain.error().message();
    const auto camera = prepare_develop(file.bytes, {});
    ASSERT_TRUE(camera);
    const auto balanced =
        develop_raw(file.bytes, *camera, camera->options, nullptr, DevelopClock::now());
    ASSERT_TRUE(balanced);
    // The sizes have to match before the comparison below, since std::equal with three iterators
    // reads as many samples from the second range as the first one has.
    ASSERT_EQ(plain->samples.size(), balanced->samples.size());
    EXPECT_TRUE(std::equal(plain->samples.begin(), plain->samples.end(), balanced->samples.begin()));
}

// The RGB kinds have no mosaic: their unpack is the decoded picture, three samples a pixel, and
// the mosaic unpack says what they are instead of writing nothing.
TEST(HeaderlessReader, KodakRgbKindsUnpackToTheirPictures) {
    const auto& file = headerless("C330", 0);
    const auto prepared = prepare_develop(file.bytes, {});
    ASSERT_TRUE(prepared) << prepared.error().message();
    EXPECT_TRUE(three_color_frame(*prepared));
    EXPECT_EQ(unpack_mosaic(file.bytes, *prepared, nullptr).error(),
              RawdecError::not_here(kThreeColorNotMosaic));
    const auto rgb = unpack_three_color(file.bytes, *prepared, nullptr);
    ASSERT_TRUE(rgb) << rgb.error().message();
    // The writer keeps its samples interleaved, three to a pixel, and the offsets below rest on
    // that.
    ASSERT_EQ(file.width * file.height * 3, file.samples.size());
    ASSERT_EQ(rgb->size(), prepared->crop_width * prepared->crop_height * 3);
    // The crop is cut row by row. The factor 3 applies to the whole pixel index: in a picture 1216
    // wide, a crop at top 2 and left 4 would start at sample (2 x 1216 + 4) x 3 = 7308.
    const Samples window_of_samples = [&] {
        Samples out;
        for (std::uint64_t y = 0; y < prepared->crop_height; ++y) {
            const auto row = file.samples.begin() +
                             static_cast<std::ptrdiff_t>(
                                 ((y + prepared->crop_top) * file.width + prepared->crop_left) * 3);
            out.insert(out.end(), row, row + static_cast<std::ptrdiff_t>(prepared->crop_width * 3));
        }
        return out;
    }();
    EXPECT_TRUE(Samples(rgb->data(), rgb->data() + rgb->size()) == window_of_samples);
    // A mosaic frame is no three-colour frame.
    const auto& mosaic = headerless("C603", 2);
    const auto p = prepare_develop(mosaic.bytes, {});
    ASSERT_TRUE(p);
    EXPECT_EQ(unpack_three_color(mosaic.bytes, *p, nullptr).error(),
              RawdecError::not_here(kMosaicNotThreeColor));
}

// A row without a stated black level develops with the black measured on its masked border.
TEST(HeaderlessReader, MeasuredBlackRowsDevelop) {
    // The size is the active area of this row: 2628 - 12 = 2616 wide and 1968 - 8 = 1960 high.
    expect_developed_size(headerless("Canon PowerShot A610").bytes, 2616, 1960);
}

// ---------------------------------------------------------------------------------------------
// Raspberry Pi
// ---------------------------------------------------------------------------------------------

Bytes capture(const rawgen::RpiOptions& o) {
    // The mosaic has as many rows as the options ask for, so set rows before the call; the writer
    // and the mosaic then agree.
    return rawgen::make_rpi(rawgen::make_mosaic(3280, o.rows, 10, 2), o);
}

TEST(RpiReader, FrameAndBlockOfMoreRows) {
    rawgen::RpiOptions o;
    // The block holds 16 rows more than the 2464 of the frame. They are left out of the height but
    // still count when the start of the block is found.
    o.rows = 2480;
    const Bytes file = capture(o);
    const auto frame = decode_raw_file(file);
    ASSERT_TRUE(frame) << frame.error().message();
    EXPECT_EQ(frame->width, 3280u);
    EXPECT_EQ(frame->height, 2464u);
    // The block is placed from the end of the file, 2480 x 4128 = 10,237,440 bytes back. Counting
    // 2464 rows instead would start 66,048 bytes late.
    EXPECT_EQ(frame->pieces.front().offset, file.size() - 2480 * 4128);
    EXPECT_EQ(frame->black_levels, std::vector<double>{66});
    EXPECT_EQ(frame->white_levels, std::vector<double>{1023});
    // The order is red, green, blue, green, with the greens at 1 because the capture states gains
    // for red and blue only. The neutral is the inverse of each gain.
    EXPECT_EQ(frame->stated_white, (std::array<float, 4>{1.5F, 1.0F, 2.25F, 1.0F}));
    EXPECT_NEAR((*frame->as_shot_neutral)[0], 1 / 1.5, 1e-6);
    EXPECT_NEAR((*frame->as_shot_neutral)[2], 1 / 2.25, 1e-6);
    EXPECT_EQ(frame->format, RawFormat::Headerless);
}

TEST(RpiReader, UnpackedWindowAndDevelopedSize) {
    rawgen::RpiOptions o;
    Samples mosaic = rawgen::make_mosaic(3280, o.rows, 10, 2);
    const Bytes file = rawgen::make_rpi(mosaic, o);
    // The 3280 samples of a row take 4100 bytes of its 4128, so the window also shows that the
    // last 28 are skipped.
    expect_window_matches(file, mosaic, 3280);
    expect_developed_size(file, 3280, 2464);
}

TEST(RpiReader, GainsText) {
    struct Case {
        std::string text;
        std::optional<float> red;
    };
    // The span only looks at the string's bytes, so the string has to outlive the call.
    const auto window = [](const std::string& s) {
        return std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
    };
    // A number counts only when something follows it: "gain_r=1.5" at the very end of the window
    // may have lost digits to the cut and gives nothing. A second point or a space before the
    // digits gives nothing either.
    for (const Case& c : {Case{"x gain_r=1.5 gain_b", 1.5F}, Case{"gain_r=2;", 2.0F},
                          Case{"gain_r=1.2.3 ", std::nullopt}, Case{"gain_r= 1", std::nullopt},
                          Case{"gain_r=1.5", std::nullopt}, Case{"gain_r", std::nullopt}}) {
        EXPECT_EQ(rpi_gain(window(c.text), "gain_r="), c.red) << c.text;
    }
    const std::vector<std::pair<std::string, const char*>> refusals = {
        {"gain_r=0 gain_b=2.25 ", "not developed here: no stated white balance"},
        {"gain_r=1.2.3 gain_b=2.25 ", "not developed here: no stated white balance"},
        {"gain_b=2.25 ", "not developed here: no stated white balance"},
        {"gain_b=2.25 gain_r=1.5 ", "read"},
    };
    // The word "read" is what reason gives for a file that was read, so the last case shows that
    // blue may come before red.
    for (const auto& [text, expect] : refusals) {
        rawgen::RpiOptions o;
        o.gains = text;
        EXPECT_EQ(reason(decode_rpi(capture(o))), expect) << text;
    }
    // A gain only after the first 65,536 bytes is not read.
    rawgen::RpiOptions o;
    // Empty gains leave the head without a balance, so the text written below is the only one in
    // the file.
    o.gains = "";
    Bytes file = capture(o);
    const std::string late = "gain_r=1.5 gain_b=2.25 ";
    // The text overwrites bytes from the first one past the searched part. The length of the file
    // stays the same, and with it the place of the block counted from the end.
    std::memcpy(file.data() + 65536, late.data(), late.size());
    EXPECT_EQ(reason(decode_rpi(file)), "not developed here: no stated white balance");
}

TEST(RpiReader, BlocksOfOtherSensorsOrModesAreNotCaptures) {
    // The first two names only begin with the accepted ones, so sensor and mode are compared whole
    // and not as prefixes.
    for (const auto& [sensor, mode] : std::vector<std::pair<std::string, std::string>>{
             {"imx219x", "full"}, {"imx219", "fulls"}, {"imx477", "full"}}) {
        rawgen::RpiOptions o;
        o.sensor = sensor;
        o.mode = mode;
        const Bytes file = capture(o);
        // A file no other reader claims goes to the DNG reader, so this also shows that the
        // dispatcher does not take the block for a capture.
        EXPECT_EQ(choose_raw_reader(file), RawReader::Dng) << sensor << mode;
        EXPECT_EQ(reason(decode_rpi(file)), "not developed here: not a Raspberry Pi capture");
    }
}

TEST(RpiReader, Raw10Groups) {
    // Four samples take five bytes: four with the high eight bits, then one with the low two bits
    // of each, the first sample lowest. 0xE4 holds 0, 1, 2, 3 in that order, so 0x80 gives 4 x 128
    // + 2 = 514.
    const std::vector<std::uint8_t> bytes = {0xFF, 0x00, 0x80, 0x01, 0xE4, 0x01, 0, 0, 0, 0x02};
    Samples four(4);
    unpack_raw10_row(bytes, four);
    EXPECT_EQ(four, (Samples{1020, 1, 514, 7}));
    // A fifth sample opens a second group, and its low bits are still in that group's fifth byte:
    // 4 x 1 + 2 = 6. The row therefore needs whole groups of bytes even when its width is no
    // multiple of four.
    Samples five(5, 0xFFFF);
    unpack_raw10_row(bytes, five);
    EXPECT_EQ(five, (Samples{1020, 1, 514, 7, 6}));
}

}  // namespace
}  // namespace tervix::rawdec
