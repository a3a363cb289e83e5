// The Canon CR2 reader, the small-RAW conversion and the EOS-1D raw TIFF reader on rawgen files:
// the worked sizes and ColorData positions, every refusal in its words, and unpacks, conversions
// and develops through the front end's steps.
#include "rawdec/canon.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "maker_fixtures.h"
#include "rawdec/camera_tables.h"
#include "rawdec/canon_tif.h"
#include "rawdec/develop.h"
#include "rawdec/develop_raw.h"
#include "rawdec/dispatch.h"
#include "rawdec/sraw.h"
#include "rawgen/rawgen.h"

namespace tervix::rawdec {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Samples = std::vector<std::uint16_t>;
using namespace testing;

// A body whose geometry row is size-free: any frame size reads.
constexpr const char* kAnySize = "Canon EOS-1D";

rawgen::Cr2Options cr2_options(std::uint64_t w, std::uint64_t h, const char* model = kAnySize) {
    rawgen::Cr2Options o;
    o.width = w;
    o.height = h;
    o.model = model;
    return o;
}

Bytes cr2(const rawgen::Cr2Options& o, Samples* mosaic = nullptr) {
    const Samples m = o.sraw_h != 0
                          ? rawgen::make_sraw_mcus(o.width, o.height, o.sraw_h, o.sraw_v, 3)
                          : rawgen::make_mosaic(o.width, o.height, o.bits, 3);
    if (mosaic != nullptr) *mosaic = m;
    return rawgen::make_cr2(m, o);
}

// Little-endian edits of a CR2's directories: the offset of chain directory k, an entry of a
// directory by tag.
std::uint64_t chain_dir(const Bytes& f, std::uint64_t k) {
    std::uint64_t at = le32_at(f, 4);
    for (std::uint64_t i = 0; i < k; ++i) {
        const std::uint32_t n = f[at] | f[at + 1] << 8;
        at = le32_at(f, at + 2 + 12 * n);
    }
    return at;
}
std::uint8_t* entry_in(Bytes& f, std::uint64_t dir, std::uint16_t tag) {
    const std::uint32_t n = f[dir] | f[dir + 1] << 8;
    for (std::uint32_t i = 0; i < n; ++i) {
        std::uint8_t* e = f.data() + dir + 2 + 12 * i;
        if ((e[0] | e[1] << 8) == tag) return e;
    }
    return nullptr;
}
void put32(std::uint8_t* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
// The raw strip's SOF3 segment: lines at +5, samples per line at +7 (big-endian).
std::uint8_t* sof3(Bytes& f) {
    const std::uint64_t strip = le32_at(f, entry_in(f, chain_dir(f, 3), 273) + 8 - f.data());
    for (std::uint64_t i = strip; i + 1 < f.size(); ++i) {
        if (f[i] == 0xFF && f[i + 1] == 0xC3) return f.data() + i;
    }
    return nullptr;
}
void set_frame_header(Bytes& f, std::uint32_t lines, std::uint32_t samples) {
    std::uint8_t* s = sof3(f);
    s[5] = static_cast<std::uint8_t>(lines >> 8);
    s[6] = static_cast<std::uint8_t>(lines);
    s[7] = static_cast<std::uint8_t>(samples >> 8);
    s[8] = static_cast<std::uint8_t>(samples);
}
std::uint64_t exif_dir(Bytes& f) {
    return le32_at(f, entry_in(f, chain_dir(f, 0), 34665) + 8 - f.data());
}

std::expected<DevelopedRaw, RawdecError> developed_of(const Bytes& file) {
    const auto prepared = prepare_develop(file, {});
    if (!prepared) return std::unexpected(prepared.error());
    return develop_raw(file, *prepared, prepared->options, nullptr, DevelopClock::now());
}

Samples unpacked(const Bytes& file, PreparedRaw* prepared_out = nullptr) {
    const auto prepared = prepare_develop(file, {});
    EXPECT_TRUE(prepared) << prepared.error().message();
    if (!prepared) return {};
    const auto m = unpack_mosaic(file, *prepared, nullptr);
    EXPECT_TRUE(m) << m.error().message();
    if (prepared_out != nullptr) *prepared_out = *prepared;
    return m ? Samples(m->data(), m->data() + m->size()) : Samples{};
}

// ---------------------------------------------------------------------------------------------
// CR2 frames
// ---------------------------------------------------------------------------------------------

TEST(Cr2Reader, SlicesGiveTheFrameSize) {
    // The stream header alone decides the size: a small stream whose header states another.
    struct Case {
        std::array<std::uint32_t, 3> slices;
        std::uint32_t x, c, y;
        const char* model;
        std::uint64_t width, height;
        bool sliced;
    };
    const Case cases[] = {
        {{2, 1728, 1904}, 2680, 2, 3516, "Canon EOS 7D", 5360, 3516, true},
        {{0, 0, 5184}, 2592, 2, 3456, kAnySize, 5184, 3456, false},
        {{}, 1974, 2, 2622, "Canon EOS 1000D", 3948, 2622, false},
    };
    for (const Case& c : cases) {
        rawgen::Cr2Options o = cr2_options(64, 16, c.model);
        o.components = 2;
        if (c.slices != std::array<std::uint32_t, 3>{}) o.slices = {0, 0, 64};
        Bytes file = cr2(o);
        set_frame_header(file, c.y, c.x);
        if (c.slices != std::array<std::uint32_t, 3>{}) {
            std::uint8_t* e = entry_in(file, chain_dir(file, 3), kTagCanonSlices);
            std::uint8_t* v = file.data() + le32_at(file, e + 8 - file.data());
            for (int k = 0; k < 3; ++k) {
                v[2 * k] = static_cast<std::uint8_t>(c.slices[k]);
                v[2 * k + 1] = static_cast<std::uint8_t>(c.slices[k] >> 8);
            }
        }
        const auto f = decode_cr2(file);
        ASSERT_TRUE(f) << c.model << ": " << f.error().message();
        EXPECT_EQ(f->width, c.width) << c.model;
        EXPECT_EQ(f->height, c.height) << c.model;
        if (c.sliced) {
            EXPECT_EQ(f->coding, RawCoding(coding::CanonSlices{2, 1728, 1904}));
        } else {
            EXPECT_TRUE(std::holds_alternative<coding::Plain>(f->coding)) << c.model;
        }
    }
}

TEST(Cr2Reader, FrameOfTheEos1000D) {
    rawgen::Cr2Options o = cr2_options(64, 16, "Canon EOS 1000D");
    Bytes file = cr2(o);
    set_frame_header(file, 2622, 1974);
    const auto f = decode_cr2(file);
    ASSERT_TRUE(f) << f.error().message();
    EXPECT_EQ(f->format, RawFormat::Cr2);
    EXPECT_EQ(f->active_area, (std::array<std::uint64_t, 4>{18, 42, 18 + 2602, 42 + 3906}));
    EXPECT_EQ(f->cfa_pattern, (std::vector<std::uint8_t>{0, 1, 1, 2}));
    EXPECT_EQ(f->white_levels, std::vector<double>{3651});
    EXPECT_EQ(f->black_levels, (std::vector<double>{0, 0, 0, 0}));
    EXPECT_TRUE(f->needs_reframe);  // the masked border gives the black level
    ASSERT_TRUE(f->as_shot_neutral);
    EXPECT_NEAR((*f->as_shot_neutral)[0], 0.512, 1e-12);
    EXPECT_NEAR((*f->as_shot_neutral)[2], 1024.0 / 1500, 1e-12);
    EXPECT_EQ(f->stated_white, (std::array<float, 4>{2000, 1024, 1500, 1024}));
    EXPECT_EQ(f->bits_per_sample, 14u);
    EXPECT_EQ(f->compression, 7u);
    EXPECT_EQ(f->pieces.size(), 1u);
    EXPECT_TRUE(f->color_matrices[0] && f->color_matrices[1] && f->forward_matrices[0]);
    EXPECT_EQ(f->illuminants, (std::array<std::uint32_t, 3>{17, 21, 0}));
}

TEST(Cr2Reader, ColorDataPositionsAndBlackLevels) {
    EXPECT_EQ(cr2_white_balance_index(582), 25u);
    EXPECT_EQ(cr2_white_balance_index(653), 34u);
    EXPECT_EQ(cr2_white_balance_index(2560), 71u);
    EXPECT_EQ(cr2_white_balance_index(700), 63u);
    struct Case {
        std::uint32_t size;
        std::int16_t version;
        bool undefined;
        std::vector<double> black;  // empty: measured on the border
    };
    const Case cases[] = {
        {653, 3, false, {}},
        {2560, -4, false, {511, 512, 513, 514}},
        {2560, -3, true, {511, 512, 513, 514}},
        {2560, -5, false, {}},
        {700, 1, true, {}},
        {582, 1, false, {}},
    };
    for (const Case& c : cases) {
        rawgen::Cr2Options o = cr2_options(32, 8);
        o.color_data_size = c.size;
        o.color_data_version = c.version;
        o.color_data_undefined = c.undefined;
        o.wb = {1900, 1020, 1030, 1300};
        o.black = {511, 512, 513, 514};
        const auto f = decode_cr2(cr2(o));
        ASSERT_TRUE(f) << c.size << ": " << f.error().message();
        EXPECT_EQ(f->stated_white, (std::array<float, 4>{1900, 1020, 1300, 1030})) << c.size;
        // The body's pattern is G R / B G: each position takes its colour's level.
        if (c.black.empty()) {
            EXPECT_EQ(f->black_levels, (std::vector<double>{0, 0, 0, 0})) << c.size;
            EXPECT_TRUE(f->needs_reframe) << c.size;
        } else {
            EXPECT_EQ(f->black_levels, (std::vector<double>{512, 511, 514, 513})) << c.size;
            EXPECT_FALSE(f->needs_reframe) << c.size;
        }
    }
}

TEST(Cr2Reader, ShotInfoWhiteBalanceWithoutColorData) {
    // Record s of tag 0x0029 holds the balance times s + 1; index 5 reads slot 6, 9 slot 0.
    for (const auto& [index, slot] : {std::pair{5u, 6u}, {9u, 0u}, {14u, 5u}, {17u, 7u}}) {
        EXPECT_EQ(canon_wb_slot(index), slot);
        rawgen::Cr2Options o = cr2_options(32, 8);
        o.color_data_size = 0;
        o.wb_index = index;
        const auto f = decode_cr2(cr2(o));
        ASSERT_TRUE(f) << index << ": " << f.error().message();
        const float k = static_cast<float>(slot + 1);
        EXPECT_EQ(f->stated_white, (std::array<float, 4>{2000 * k, 1024 * k, 1500 * k, 1024 * k}))
            << index;
    }
    EXPECT_EQ(canon_wb_slot(18), 0u);
}

TEST(Cr2Reader, Refusals) {
    struct Case {
        const char* name;
        std::function<Bytes()> make;
        RawdecError error;
    };
    const auto base = [] { return cr2(cr2_options(32, 8)); };
    const auto sraw = [](std::function<void(rawgen::Cr2Options&)> edit) {
        rawgen::Cr2Options o = cr2_options(32, 8, "Canon EOS 40D");
        o.sraw_h = 2;
        o.sraw_v = 1;
        edit(o);
        return cr2(o);
    };
    const auto with = [](std::function<void(rawgen::Cr2Options&)> edit) {
        rawgen::Cr2Options o = cr2_options(32, 8);
        edit(o);
        return cr2(o);
    };
    const Case cases[] = {
        {"not a TIFF", [] { return Bytes{'I', 'M', 42, 0, 8, 0, 0, 0}; },
         RawdecError::not_here("not a TIFF")},
        {"three directories",
         [&] {
             Bytes f = base();
             const std::uint64_t d = chain_dir(f, 2);
             const std::uint32_t n = f[d] | f[d + 1] << 8;
             put32(f.data() + d + 2 + 12 * n, 0);
             return f;
         },
         RawdecError::not_here("a CR2 without its raw directory")},
        {"no strip offset",
         [&] {
             Bytes f = base();
             entry_in(f, chain_dir(f, 3), 273)[0] = 0x77;
             return f;
         },
         RawdecError::damaged("the raw strip's offset")},
        {"no strip length",
         [&] {
             Bytes f = base();
             entry_in(f, chain_dir(f, 3), 279)[0] = 0x77;
             return f;
         },
         RawdecError::damaged("the raw strip's length")},
        {"strip past the end",
         [&] {
             Bytes f = base();
             put32(entry_in(f, chain_dir(f, 3), 279) + 8, static_cast<std::uint32_t>(f.size()));
             return f;
         },
         RawdecError::damaged("a raw strip past the end of the file")},
        {"slices not adding up",
         [&] {
             Bytes f = with([](auto& o) { o.slices = {1, 16, 16}; });
             std::uint8_t* e = entry_in(f, chain_dir(f, 3), kTagCanonSlices);
             f[le32_at(f, e + 8 - f.data()) + 4] = 17;
             return f;
         },
         RawdecError::not_here("slices that do not add up to the frame")},
        {"sRAW slices",
         [&] {
             Bytes f = sraw([](auto& o) { o.slices = {1, 32, 32}; });
             std::uint8_t* e = entry_in(f, chain_dir(f, 3), kTagCanonSlices);
             f[le32_at(f, e + 8 - f.data()) + 4] = 33;
             return f;
         },
         RawdecError::damaged("sRAW slices that do not fit the scan")},
        {"unknown body", [&] { return with([](auto& o) { o.model = "Canon EOS Nothing"; }); },
         RawdecError::not_here("a camera and frame size without geometry")},
        {"white level 0", [&] { return sraw([](auto& o) { o.model = "Canon EOS 7D"; }); },
         RawdecError::not_here("a CR2 camera without a white level")},
        {"no maker notes",
         [&] {
             Bytes f = base();
             entry_in(f, exif_dir(f), 37500)[0] = 0x77;
             return f;
         },
         RawdecError::not_here("no maker notes")},
        {"maker notes past the end",
         [&] {
             Bytes f = base();
             put32(entry_in(f, exif_dir(f), 37500) + 8, static_cast<std::uint32_t>(f.size() - 2));
             return f;
         },
         RawdecError::damaged("the maker notes")},
        {"ColorData short", [&] { return with([](auto& o) { o.color_data_size = 66; }); },
         RawdecError::damaged("ColorData")},
        {"a zero level", [&] { return with([](auto& o) { o.wb[2] = 0; }); },
         RawdecError::not_here("no white balance as shot")},
        {"sRAW version 5", [&] { return sraw([](auto& o) { o.color_data_version = 5; }); },
         RawdecError::not_here("an sRAW of a ColorData version not known")},
        {"sRAW hue body", [&] { return sraw([](auto& o) { o.color_data_version = 7; }); },
         RawdecError::not_here("an sRAW of a body whose conversion is not known")},
        {"sRAW levels", [&] { return sraw([](auto& o) { o.sraw_levels[2] = 1000; }); },
         RawdecError::damaged("ColorData's sRAW levels")},
        {"sRAW ColorData short",
         [&] {
             return sraw([](auto& o) {
                 o.color_data_size = 100;
                 o.color_data_version = 10;
             });
         },
         RawdecError::damaged("ColorData")},
        {"no balance at all",
         [&] {
             return with([](auto& o) {
                 o.color_data_size = 0;
                 o.wb = {0, 0, 0, 0};
             });
         },
         RawdecError::not_here("no ColorData")},
        {"sRAW without ColorData", [&] { return sraw([](auto& o) { o.color_data_size = 0; }); },
         RawdecError::not_here("an sRAW without ColorData")},
        {"orientation 0", [&] { return with([](auto& o) { o.orientation = 0; }); },
         RawdecError::not_here("an orientation tag outside 1 to 8")},
        {"orientation 9", [&] { return with([](auto& o) { o.orientation = 9; }); },
         RawdecError::not_here("an orientation tag outside 1 to 8")},
    };
    for (const Case& c : cases) {
        const auto f = decode_cr2(c.make());
        ASSERT_FALSE(f) << c.name;
        EXPECT_EQ(f.error(), c.error) << c.name << ": " << f.error().message();
    }
    // No orientation tag reads 1; the dispatch sends CR2 files here.
    Bytes f = base();
    entry_in(f, chain_dir(f, 0), 274)[0] = 0x77;
    const auto read = decode_raw_file(f);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->orientation, 1u);
    EXPECT_EQ(read->format, RawFormat::Cr2);
}

TEST(Cr2Reader, UnpacksEverySliceLayout) {
    struct Case {
        const char* name;
        std::uint64_t w, h;
        std::array<std::uint32_t, 3> slices;
        std::uint32_t components;
        bool little_endian;
        std::uint32_t bits;
    };
    const Case cases[] = {
        {"two slices", 96, 40, {2, 32, 32}, 2, true, 14},
        {"uneven last slice", 100, 24, {3, 24, 28}, 4, true, 12},
        {"unsliced", 64, 30, {}, 2, true, 14},
        {"big-endian", 64, 30, {1, 40, 24}, 2, false, 14},
    };
    for (const Case& c : cases) {
        rawgen::Cr2Options o = cr2_options(c.w, c.h);
        o.slices = c.slices;
        o.components = c.components;
        o.little_endian = c.little_endian;
        o.bits = c.bits;
        Samples mosaic;
        const Bytes file = cr2(o, &mosaic);
        PreparedRaw p;
        const Samples ours = unpacked(file, &p);
        EXPECT_TRUE(ours == window(mosaic, c.w, p)) << c.name;
    }
}

TEST(Cr2Reader, DevelopsToTheActiveSize) {
    // A body with a masked border, where the develop measures the black level.
    rawgen::Cr2Options o = cr2_options(2224, 1456, "Canon EOS D30");
    o.slices = {1, 1024, 1200};
    o.bits = 12;
    const Bytes file = cr2(o);
    const auto developed = developed_of(file);
    ASSERT_TRUE(developed) << developed.error().message();
    EXPECT_EQ(developed->width, 2176u);
    EXPECT_EQ(developed->height, 1448u);
}

// ---------------------------------------------------------------------------------------------
// sRAW
// ---------------------------------------------------------------------------------------------

TEST(Sraw, WorkedConversions) {
    coding::CanonSrawLayout hue;
    hue.version = kSrawHue;
    hue.conversion = 16;
    EXPECT_EQ(sraw_pixel(hue, 1000, 16384, 16384), (std::array<std::int64_t, 3>{1022, 983, 1028}));
    coding::CanonSrawLayout offset;
    offset.version = kSrawLumaOffset;
    offset.conversion = 512;
    EXPECT_EQ(sraw_pixel(offset, 400, 16384, 16384),
              (std::array<std::int64_t, 3>{-112, -112, -112}));
    EXPECT_EQ(sraw_level(-112, 1024), 0);
    EXPECT_EQ(sraw_level(40000, 2048), 65535);
    EXPECT_EQ(sraw_level(40000, 1024), 40000);
    EXPECT_EQ(sraw_level(40000, 1536), 60000);
    EXPECT_EQ(sraw_hue_for_body(4, "Canon EOS 7D"), 16u);
    EXPECT_EQ(sraw_hue_for_body(2, "Canon EOS 60D"), 2u);
    EXPECT_EQ(sraw_hue_for_body(2, "Canon EOS 40D").error(),
              RawdecError::not_here("an sRAW of a body whose conversion is not known"));
}

TEST(Sraw, FrameSizes) {
    coding::CanonSrawLayout l;
    l.h_sampling = 2;
    l.v_sampling = 2;
    l.jpeg_width = 100;
    l.jpeg_height = 50;
    l.slices = {1, 240, 360};
    EXPECT_EQ(sraw_frame_size(l), (std::pair<std::uint64_t, std::uint64_t>{200, 100}));
    l.slices = {1, 240, 361};
    EXPECT_FALSE(sraw_frame_size(l));
    l.slices = {};
    EXPECT_EQ(sraw_frame_size(l), (std::pair<std::uint64_t, std::uint64_t>{200, 100}));
}

// The conversion of one pixel from the MCUs of an un-sliced image, written from the rules.
std::array<std::uint16_t, 3> expected_pixel(const Samples& mcus, std::uint64_t cols,
                                            std::uint64_t rows_of_mcus, std::uint32_t h,
                                            std::uint32_t v, std::uint64_t ow, std::uint64_t oh,
                                            std::uint64_t y, std::uint64_t x,
                                            const coding::CanonSrawLayout& l) {
    const std::uint32_t s = h * v + 2;
    const std::uint64_t jn = (ow + h - 1) / h;
    const std::uint64_t in = (oh + v - 1) / v;
    (void)rows_of_mcus;
    const std::uint64_t i = y / v;
    const std::uint64_t j = x / h;
    const std::uint64_t m = y % v;
    const std::uint64_t p = x % h;
    const auto at = [&](std::uint64_t ii, std::uint64_t jj, std::uint64_t k) -> std::int64_t {
        return mcus[(ii * cols + jj) * s + k];
    };
    const auto avg = [](std::int64_t a, std::int64_t b) { return (a + b + 1) >> 1; };
    const std::uint64_t j2 = std::min(j + 1, jn - 1);
    const std::uint64_t i2 = std::min(i + 1, in - 1);
    std::array<std::int64_t, 2> c{};
    for (std::uint32_t k = 0; k < 2; ++k) {
        const std::uint32_t q = h * v + k;
        const std::int64_t left = m == 0 ? at(i, j, q) : avg(at(i, j, q), at(i2, j, q));
        const std::int64_t right = m == 0 ? at(i, j2, q) : avg(at(i, j2, q), at(i2, j2, q));
        c[k] = p == 0 ? left : avg(left, right);
    }
    const auto rgb = sraw_pixel(l, at(i, j, m * h + p), c[0], c[1]);
    return {sraw_level(rgb[0], l.levels[0]), sraw_level(rgb[1], l.levels[1]),
            sraw_level(rgb[2], l.levels[2])};
}

TEST(Sraw, ConvertsSlicedStreamsOfBothSamplings) {
    struct Case {
        std::uint32_t v;
        std::array<std::uint32_t, 3> slices;  // in samples of the MCU rows
        std::int16_t version;
        std::uint32_t level_index;
    };
    // 2 x 1: 24 MCU columns of 4 samples (96 per row); 2 x 2: 6 samples (144).
    const Case cases[] = {
        {1, {2, 32, 32}, 3, 78},
        {2, {1, 72, 72}, 12, 128},
        {1, {}, 10, 123},
    };
    for (const Case& c : cases) {
        rawgen::Cr2Options o = cr2_options(48, 12, "Canon EOS 40D");
        o.sraw_h = 2;
        o.sraw_v = c.v;
        o.slices = c.slices;
        o.color_data_version = c.version;
        o.sraw_levels = {1500, 1024, 1024, 1800};
        Samples mcus;
        const Bytes file = cr2(o, &mcus);
        const auto f = decode_cr2(file);
        ASSERT_TRUE(f) << c.version << ": " << f.error().message();
        EXPECT_EQ(f->width, 48u);
        EXPECT_EQ(f->height, 12u);
        EXPECT_EQ(f->photometric, 34892u);
        EXPECT_EQ(f->samples_per_pixel, 3u);
        EXPECT_EQ(f->white_levels, std::vector<double>{16383});
        const auto& layout = *std::get<coding::CanonSraw>(f->coding).layout;
        EXPECT_EQ(layout.version, kSrawLumaOffset);
        EXPECT_EQ(layout.conversion, c.version == 3 ? 512u : 0u);
        EXPECT_EQ(layout.levels, (std::array<std::int32_t, 4>{1500, 1024, 1800, 0}));
        EXPECT_EQ(layout.output_width, 48u);  // the unmargined row: its active size
        const RawPiece& piece = f->pieces.front();
        const auto rgb = convert_sraw(std::span(file).subspan(piece.offset, piece.length), layout);
        ASSERT_TRUE(rgb) << rgb.error().message();
        ASSERT_EQ(rgb->size(), 48u * 12 * 3);
        for (const auto& [y, x] : {std::pair<std::uint64_t, std::uint64_t>{0, 0},
                                   {1, 1},
                                   {5, 17},
                                   {11, 47},
                                   {10, 46},
                                   {3, 46}}) {
            const auto want = expected_pixel(mcus, 24, 12 / c.v, 2, c.v, 48, 12, y, x, layout);
            const std::uint16_t* got = rgb->data() + (y * 48 + x) * 3;
            EXPECT_EQ((std::array<std::uint16_t, 3>{got[0], got[1], got[2]}), want)
                << c.version << " at " << y << ", " << x;
        }
    }
}

TEST(Sraw, ChromaNeighboursClipToTheOutput) {
    // An output of 5 columns (H = 2): column 4 belongs to MCU column 2, the last that reaches the
    // output, and takes its chroma alone although the coded frame has more MCUs.
    rawgen::Cr2Options o = cr2_options(8, 2, "Canon EOS 40D");
    o.sraw_h = 2;
    o.sraw_v = 1;
    Samples mcus;
    const Bytes file = cr2(o, &mcus);
    const auto f = decode_cr2(file);
    ASSERT_TRUE(f) << f.error().message();
    coding::CanonSrawLayout layout = *std::get<coding::CanonSraw>(f->coding).layout;
    layout.output_width = 5;
    const RawPiece& piece = f->pieces.front();
    const auto rgb = convert_sraw(std::span(file).subspan(piece.offset, piece.length), layout);
    ASSERT_TRUE(rgb) << rgb.error().message();
    for (std::uint64_t x = 0; x < 5; ++x) {
        const auto want = expected_pixel(mcus, 4, 2, 2, 1, 5, 2, 0, x, layout);
        const std::uint16_t* got = rgb->data() + x * 3;
        EXPECT_EQ((std::array<std::uint16_t, 3>{got[0], got[1], got[2]}), want) << x;
    }
    layout.output_width = 0;
    layout.output_height = 0;
    EXPECT_EQ(convert_sraw(std::span(file).subspan(piece.offset, piece.length), layout).error(),
              RawdecError::damaged("an sRAW image larger than its frame"));
    layout.output_width = 10;
    layout.output_height = 2;
    EXPECT_EQ(convert_sraw(std::span(file).subspan(piece.offset, piece.length), layout).error(),
              RawdecError::damaged("an sRAW image larger than its frame"));
}

TEST(Sraw, DevelopsThroughTheThreeColourRoad) {
    for (const std::uint32_t v : {1u, 2u}) {
        rawgen::Cr2Options o = cr2_options(64, 32, "Canon EOS 40D");
        o.sraw_h = 2;
        o.sraw_v = v;
        const Bytes file = cr2(o);
        const auto developed = developed_of(file);
        ASSERT_TRUE(developed) << developed.error().message();
        EXPECT_EQ(developed->width, 64u);
        EXPECT_EQ(developed->height, 32u);
    }
}

// ---------------------------------------------------------------------------------------------
// EOS-1D raw TIFF
// ---------------------------------------------------------------------------------------------

rawgen::CanonTifOptions tif_options(std::uint64_t w, std::uint64_t h) {
    rawgen::CanonTifOptions o;
    o.width = w;
    o.height = h;
    return o;
}

TEST(CanonTif, ReadsAndUnpacks) {
    for (const bool le : {false, true}) {
        rawgen::CanonTifOptions o = tif_options(80, 48);
        o.little_endian = le;
        const Samples mosaic = rawgen::make_mosaic(80, 48, 12, 9);
        const Bytes file = rawgen::make_canon_tif(mosaic, o);
        const auto f = decode_raw_file(file);
        ASSERT_TRUE(f) << f.error().message();
        EXPECT_EQ(f->format, RawFormat::CanonTif);
        EXPECT_EQ(f->width, 80u);
        EXPECT_EQ(f->height, 48u);
        EXPECT_EQ(f->bits_per_sample, 12u);
        EXPECT_EQ(f->white_levels, std::vector<double>{3616});
        EXPECT_EQ(f->cfa_pattern, (std::vector<std::uint8_t>{1, 0, 2, 1}));
        EXPECT_EQ(f->stated_white, (std::array<float, 4>{1800, 1024, 1400, 1024}));
        EXPECT_EQ(f->pieces.back().offset + f->pieces.back().length, file.size());
        PreparedRaw p;
        const Samples ours = unpacked(file, &p);
        EXPECT_TRUE(ours == window(mosaic, 80, p)) << le;
    }
}

TEST(CanonTif, FrameHeaderReachAndRefusals) {
    const Samples mosaic = rawgen::make_mosaic(16, 8, 12, 2);
    // The comment segment after SOI puts SOF3 at 2 + gap + the tables before it.
    const Bytes plain = rawgen::make_canon_tif(mosaic, tif_options(16, 8));
    std::uint64_t start = 0;
    std::uint64_t marker = 0;
    for (std::uint64_t i = 0; i + 1 < plain.size(); ++i) {
        if (plain[i] == 0xFF && plain[i + 1] == 0xD8 && start == 0) start = i;
        if (plain[i] == 0xFF && plain[i + 1] == 0xC3) marker = i;
    }
    const std::uint64_t before = marker - start - 2;  // bytes between SOI and SOF3
    for (const auto& [at, found] : {std::pair{4095ull, true}, {4096ull, false}}) {
        rawgen::CanonTifOptions o = tif_options(16, 8);
        o.jpeg_gap = at - 2 - before;
        const auto f = decode_canon_tif(rawgen::make_canon_tif(mosaic, o));
        EXPECT_EQ(f.has_value(), found) << at;
        if (!found) {
            EXPECT_EQ(f.error(), RawdecError::damaged("the frame's JPEG header"));
        }
    }
    const auto refused = [&](auto edit) {
        rawgen::CanonTifOptions o = tif_options(16, 8);
        edit(o);
        const auto f = decode_canon_tif(rawgen::make_canon_tif(mosaic, o));
        return f ? RawdecError::not_here("read") : f.error();
    };
    EXPECT_EQ(refused([](auto& o) {
                  o.wb = {0, 1024, 900};
              }),
              RawdecError::not_here("no stated white balance"));
    EXPECT_EQ(refused([](auto& o) { o.model = "Canon EOS-1D Mark II"; }),
              RawdecError::not_here("not a Canon raw TIFF"));
    EXPECT_EQ(decode_canon_tif(Bytes{'I', 'I', 42, 0}).error(),
              RawdecError::not_here("not a Canon raw TIFF"));
}

}  // namespace
}  // namespace tervix::rawdec
