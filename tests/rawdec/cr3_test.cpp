// The CR3 reader and the CRX codec on rawgen files: the box walk and its depth, the frame's
// levels and balance, the refusals in their words, round trips of flat and wavelet frames of both
// encodings, and the worked values of the band geometry, steps, lifting, Rice parameter and the
// encoding-3 planes; with the small readers the medium-format readers share.
#include "rawdec/cr3.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "canon_fixtures.h"
#include "rawdec/crx.h"
#include "rawdec/develop.h"
#include "rawdec/develop_raw.h"
#include "rawdec/dispatch.h"
#include "rawdec/reader_helpers.h"
#include "rawgen/rawgen.h"

namespace tervix::rawdec {
// This file's cases: its using-directives reach no other file compiled in its batch.
namespace cr3_cases {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Samples = std::vector<std::uint16_t>;
using namespace testing;

rawgen::Cr3Options cr3_options(std::uint64_t w, std::uint64_t h) {
    rawgen::Cr3Options o;
    o.width = w;
    o.height = h;
    o.model = kAnySize;
    return o;
}

// The position of the n-th occurrence of a four-byte type.
std::uint64_t find_type(const Bytes& f, std::string_view type, int n = 0) {
    for (std::uint64_t i = 0; i + 4 <= f.size(); ++i) {
        if (std::memcmp(f.data() + i, type.data(), 4) == 0 && n-- == 0) return i;
    }
    ADD_FAILURE() << "no " << type;
    return 0;
}
void put_be32(Bytes& f, std::uint64_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) f[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}
// CMP1's content fields: width at 8, height 12, tile width 16, tile height 20, bytes 24 to 26.
std::uint64_t cmp1(const Bytes& f) {
    return find_type(f, "CMP1") + 4;
}

// ---------------------------------------------------------------------------------------------
// Round trips
// ---------------------------------------------------------------------------------------------

TEST(Crx, FlatAndWaveletFramesRoundTrip) {
    struct Case {
        const char* name;
        bool wavelet;
        std::uint32_t encoding;
        std::uint32_t version;
        std::uint64_t tile_w, tile_h;
        std::uint32_t bits;
    };
    const Case cases[] = {
        {"flat one tile", false, 0, 1, 0, 0, 14}, {"flat tiles", false, 0, 1, 200, 100, 12},
        {"wavelet", true, 0, 1, 0, 0, 14},        {"wavelet second version", true, 0, 2, 0, 0, 14},
        {"encoding 3", true, 3, 2, 0, 0, 14},
    };
    for (const Case& c : cases) {
        rawgen::Cr3Options o = cr3_options(396, 262);
        o.wavelet = c.wavelet;
        o.encoding = c.encoding;
        o.tile_version = c.version;
        o.tile_width = c.tile_w;
        o.tile_height = c.tile_h;
        o.bits = c.bits;
        Samples mosaic;
        const Bytes file = cr3(o, &mosaic);
        const auto f = decode_raw_file(file);
        ASSERT_TRUE(f) << c.name << ": " << f.error().message();
        EXPECT_EQ(f->format, RawFormat::Cr3);
        EXPECT_EQ(std::holds_alternative<coding::CrxMapped>(f->coding), c.wavelet) << c.name;
        PreparedRaw p;
        const Samples ours = unpacked(file, &p);
        EXPECT_TRUE(ours == window(mosaic, 396, p)) << c.name;
        // The planes are written as decoded: a linearization table plays no part.
        p.frame.linearization = std::vector<std::uint16_t>(16, 7);
        const auto tabled = unpack_mosaic(file, p, nullptr);
        ASSERT_TRUE(tabled) << c.name << ": " << tabled.error().message();
        EXPECT_TRUE(Samples(tabled->data(), tabled->data() + tabled->size()) == ours) << c.name;
    }
}

TEST(Crx, DevelopsToTheActiveSize) {
    rawgen::Cr3Options o = cr3_options(200, 120);
    const Bytes file = cr3(o);
    const auto prepared = prepare_develop(file, {});
    ASSERT_TRUE(prepared) << prepared.error().message();
    const auto developed =
        develop_raw(file, *prepared, prepared->options, nullptr, DevelopClock::now());
    ASSERT_TRUE(developed) << developed.error().message();
    EXPECT_EQ(developed->width, 200u);
    EXPECT_EQ(developed->height, 120u);
}

// ---------------------------------------------------------------------------------------------
// The reader
// ---------------------------------------------------------------------------------------------

TEST(Cr3Reader, FrameOfTheEos1000D) {
    // A small flat frame whose header states the body's size (the records still fit its one tile).
    rawgen::Cr3Options o = cr3_options(64, 32);
    o.wavelet = false;
    o.model = "Canon EOS 1000D";
    Bytes file = cr3(o);
    for (const std::uint64_t at : {8u, 16u}) put_be32(file, cmp1(file) + at, 3948);
    for (const std::uint64_t at : {12u, 20u}) put_be32(file, cmp1(file) + at, 2622);
    const auto f = decode_cr3(file);
    ASSERT_TRUE(f) << f.error().message();
    EXPECT_EQ(f->width, 3948u);
    EXPECT_EQ(f->active_area, (std::array<std::uint64_t, 4>{18, 42, 18 + 2602, 42 + 3906}));
    EXPECT_EQ(f->white_levels, std::vector<double>{3651});
    EXPECT_EQ(f->black_levels, (std::vector<double>{510, 511, 512, 513}));
    ASSERT_TRUE(f->as_shot_neutral);
    EXPECT_NEAR((*f->as_shot_neutral)[0], 0.512, 1e-12);
    EXPECT_NEAR((*f->as_shot_neutral)[2], 0.68267, 1e-5);
    EXPECT_EQ(f->stated_white, (std::array<float, 4>{2000, 1024, 1500, 1024}));
    EXPECT_EQ(f->pieces.size(), 4u);
    EXPECT_EQ(f->compression, 0u);
    EXPECT_EQ(f->bits_per_sample, 14u);
}

TEST(Cr3Reader, ColorDataVersions) {
    for (const std::uint32_t v : {16u, 19u, 32u, 33u, 34u, 48u, 64u, 66u}) {
        rawgen::Cr3Options o = cr3_options(64, 32);
        o.wavelet = false;
        o.color_version = v;
        o.black = {100, 101, 102, 103};
        const auto f = decode_cr3(cr3(o));
        ASSERT_TRUE(f) << v << ": " << f.error().message();
        // The size-free body's pattern is G R / B G.
        EXPECT_EQ(f->black_levels, (std::vector<double>{101, 100, 103, 102})) << v;
        EXPECT_EQ(f->stated_white, (std::array<float, 4>{2000, 1024, 1500, 1024})) << v;
    }
    EXPECT_EQ(cr3_color_data_indices(64), (std::pair<std::uint64_t, std::uint64_t>{105, 383}));
    EXPECT_EQ(cr3_color_data_indices(34), (std::pair<std::uint64_t, std::uint64_t>{105, 363}));
    EXPECT_FALSE(cr3_color_data_indices(5));
}

TEST(Cr3Reader, Refusals) {
    const auto base = [] {
        rawgen::Cr3Options o = cr3_options(64, 32);
        o.wavelet = false;
        return cr3(o);
    };
    const auto with = [](auto edit) {
        rawgen::Cr3Options o = cr3_options(64, 32);
        o.wavelet = false;
        edit(o);
        return cr3(o);
    };
    const auto patched = [&](auto edit) {
        Bytes f = base();
        edit(f);
        return f;
    };
    // The raw track's data: its co64 is the third one, its stsz the third one.
    const auto raw_co64 = [](const Bytes& f) { return find_type(f, "co64", 2) + 4; };
    const auto raw_stsz = [](const Bytes& f) { return find_type(f, "stsz", 2) + 4; };
    struct Case {
        const char* name;
        Bytes file;
        RawdecError error;
    };
    const Case cases[] = {
        {"no IFD0", patched([&](Bytes& f) { f[find_type(f, "CMT1") + 3] = 'X'; }),
         RawdecError::not_here("a CR3 without IFD0")},
        {"IFD0 not a TIFF", patched([&](Bytes& f) { f[find_type(f, "CMT1") + 4] = 'X'; }),
         RawdecError::damaged("the CR3's IFD0")},
        {"orientation 9", with([](auto& o) { o.orientation = 9; }),
         RawdecError::not_here("an orientation tag outside 1 to 8")},
        {"two tracks", patched([&](Bytes& f) { f[find_type(f, "trak", 2) + 3] = 'x'; }),
         RawdecError::not_here("a CR3 without its raw track")},
        {"two levels", patched([&](Bytes& f) { f[cmp1(f) + 26] = 0x02; }),
         RawdecError::not_here("a C-RAW frame of this many wavelet levels")},
        {"depth 0", patched([&](Bytes& f) { f[cmp1(f) + 24] = 0; }),
         RawdecError::not_here("a CRX encoding, plane count or CFA layout not read here")},
        {"flat encoding 3", patched([&](Bytes& f) { f[cmp1(f) + 26] = 0x30; }),
         RawdecError::not_here("a CRX encoding, plane count or CFA layout not read here")},
        {"odd tile", patched([&](Bytes& f) { put_be32(f, cmp1(f) + 16, 63); }),
         RawdecError::damaged("the CR3's frame or tile size")},
        {"unknown body", with([](auto& o) { o.model = "Canon EOS Nothing"; }),
         RawdecError::not_here("a camera and frame size without geometry")},
        {"white level 0", patched([&](Bytes& f) {
             const std::string_view model = "Canon EOS-1D";
             const auto at = std::search(f.begin(), f.end(), model.begin(), model.end());
             std::memcpy(&*at, "Canon EOS RP", 12);
             for (const std::uint64_t at : {8u, 16u}) put_be32(f, cmp1(f) + at, 6384);
             for (const std::uint64_t at : {12u, 20u}) put_be32(f, cmp1(f) + at, 4224);
         }),
         RawdecError::not_here("a CR3 camera without a white level")},
        {"no co64", patched([&](Bytes& f) { f[raw_co64(f) - 1] = 'X'; }),
         RawdecError::damaged("the raw track's offset")},
        {"stco in place of co64",
         patched([&](Bytes& f) { std::memcpy(&f[raw_co64(f) - 4], "stco", 4); }),
         RawdecError::damaged("the raw track's offset")},
        {"no stsz", patched([&](Bytes& f) { f[raw_stsz(f) - 1] = 'X'; }),
         RawdecError::damaged("the raw track's size")},
        {"track past the end", patched([&](Bytes& f) {
             put_be32(f, raw_stsz(f) + 4, static_cast<std::uint32_t>(f.size()));
         }),
         RawdecError::damaged("a raw track past the end of the file")},
        {"unknown record", patched([&](Bytes& f) {
             const std::uint64_t at = find_type(f, "mdat") + 4;
             f[at + 1] = 0x04;  // FF01 -> FF04
         }),
         RawdecError::not_here("a CRX header record not read here")},
        {"a subband missing", patched([&](Bytes& f) {
             const std::uint64_t at = find_type(f, "mdat") + 4;
             // Tile (16 bytes), plane (12), subband (12), plane: the second plane's subband.
             f[at + 16 + 12 + 12 + 12] = 0;
             f[at + 16 + 12 + 12 + 13] = 0;
         }),
         RawdecError::damaged("CRX tiles missing subbands")},
        {"no metadata track", patched([&](Bytes& f) { f[find_type(f, "meta") + 3] = 'x'; }),
         RawdecError::not_here("a CR3 without its metadata track")},
        {"no ColorData", patched([&](Bytes& f) {
             // The maker-note sub-record's tag 37500 (little-endian) before its TIFF, renamed.
             const Bytes tag = {0x7C, 0x92, 0, 0, 'I', 'I'};
             const auto at = std::search(f.begin(), f.end(), tag.begin(), tag.end());
             ASSERT_NE(at, f.end());
             *at = 0x7D;
         }),
         RawdecError::not_here("no ColorData")},
        {"version 5", with([](auto& o) { o.color_version = 5; }),
         RawdecError::not_here("a ColorData layout not read here")},
        {"black at the white", with([](auto& o) { o.black[2] = 16384; }),
         RawdecError::damaged("a black level past the white")},
        {"a zero level", with([](auto& o) { o.wb[3] = 0; }),
         RawdecError::not_here("no white balance as shot")},
    };
    for (const Case& c : cases) {
        const auto f = decode_cr3(c.file);
        ASSERT_FALSE(f) << c.name;
        EXPECT_EQ(f.error(), c.error) << c.name << ": " << f.error().message();
    }
    // A black level just below 2^14 reads, above the body's white level.
    EXPECT_TRUE(decode_cr3(with([](auto& o) { o.black[2] = 16383; })));
}

TEST(Cr3Boxes, DepthLimitAndLargeSizes) {
    // A CMT1 inside n enclosing moov boxes: seen within 16, not beyond.
    const auto nested = [](int n) {
        Bytes inner = {0, 0, 0, 16, 'C', 'M', 'T', '1', 'I', 'I', 42, 0, 8, 0, 0, 0};
        for (int i = 0; i < n; ++i) {
            Bytes outer = {0, 0, 0, 0, 'm', 'o', 'o', 'v'};
            put_be32(outer, 0, static_cast<std::uint32_t>(inner.size() + 8));
            outer.insert(outer.end(), inner.begin(), inner.end());
            inner = std::move(outer);
        }
        return inner;
    };
    EXPECT_TRUE(walk_cr3_boxes(nested(16), 0, UINT64_MAX).ifd0);
    EXPECT_FALSE(walk_cr3_boxes(nested(17), 0, UINT64_MAX).ifd0);
    // Size 1 with fewer than 16 bytes left ends the list; size 0 runs to the end.
    const Bytes short_large = {0, 0, 0, 1, 'C', 'M', 'T', '1', 0, 0, 0, 0};
    EXPECT_FALSE(walk_cr3_boxes(short_large, 0, UINT64_MAX).ifd0);
    const Bytes to_end = {0, 0, 0, 0, 'C', 'M', 'T', '1', 1, 2, 3};
    const auto boxes = walk_cr3_boxes(to_end, 0, UINT64_MAX);
    ASSERT_TRUE(boxes.ifd0);
    EXPECT_EQ(boxes.ifd0->length, 3u);
}

TEST(Cr3Boxes, TrackBoxesAndTheCanonUuid) {
    const auto box = [](std::string_view type, Bytes content) {
        Bytes b(8);
        put_be32(b, 0, static_cast<std::uint32_t>(content.size() + 8));
        std::memcpy(b.data() + 4, type.data(), 4);
        b.insert(b.end(), content.begin(), content.end());
        return b;
    };
    const auto cat = [](std::initializer_list<Bytes> parts) {
        Bytes out;
        for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    // An stsz whose sample size is 0 gives its first entry's size; stco is not read; co64 gives
    // its first entry; hdlr its handler type.
    const Bytes stsz = box("stsz", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 3, 9});
    const Bytes stco = box("stco", {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 64});
    const Bytes co64 = box("co64", {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0x11, 0x22, 0x33, 0x44, 0x55});
    const Bytes hdlr = box("hdlr", {0, 0, 0, 0, 0, 0, 0, 0, 'm', 'e', 't', 'a'});
    const Bytes first = box("trak", box("mdia", box("minf", box("stbl", cat({stsz, stco})))));
    const Bytes second = box("trak", cat({hdlr, box("stbl", co64)}));
    const Bytes cmt1 = box("CMT1", {'I', 'I', 42, 0, 8, 0, 0, 0});
    Bytes uuid = {0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0,
                  0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};
    const Bytes canon = cat({box("moov", cat({first, second})), box("uuid", cat({uuid, cmt1}))});
    const Cr3Boxes boxes = walk_cr3_boxes(canon, 0, UINT64_MAX);
    ASSERT_EQ(boxes.tracks.size(), 2u);
    EXPECT_EQ(boxes.tracks[0].sample_size, 0x309u);
    EXPECT_FALSE(boxes.tracks[0].chunk_offset);
    EXPECT_EQ(boxes.tracks[1].chunk_offset, 0x1122334455u);
    EXPECT_EQ(boxes.tracks[1].handler, (std::array<std::uint8_t, 4>{'m', 'e', 't', 'a'}));
    ASSERT_TRUE(boxes.ifd0);
    EXPECT_EQ(boxes.ifd0->length, 8u);
    // A CMT1 in a uuid box of another UUID is not seen.
    uuid[15] ^= 1;
    EXPECT_FALSE(walk_cr3_boxes(cat({box("uuid", cat({uuid, cmt1}))}), 0, UINT64_MAX).ifd0);
}

// Header records written by hand: tag, length, body (big-endian).
struct Records {
    Bytes out;
    Records& record(std::uint16_t tag, std::initializer_list<std::uint32_t> words) {
        const std::uint64_t at = out.size();
        out.resize(at + 4 + 4 * words.size());
        put_be32(out, at, std::uint32_t{tag} << 16 | static_cast<std::uint32_t>(4 * words.size()));
        std::uint64_t k = at + 4;
        for (const std::uint32_t w : words) {
            put_be32(out, k, w);
            k += 4;
        }
        return *this;
    }
    Records& tile(bool v2 = false, std::uint32_t block = 0) {
        return v2 ? record(0xFF11, {0, 0, block}) : record(0xFF01, {0, 0});
    }
    Records& plane() { return record(0xFF02, {0, 0}); }
    Records& band(std::uint32_t size = 1, bool v2 = false) {
        return v2 ? record(0xFF13, {size, 0, 0}) : record(0xFF03, {size, 0});
    }
};

// The records of a track followed by `data` bytes of band data, read under a header of the
// given grid and levels.
std::expected<CrxRecords, RawdecError> records_of(const Bytes& records, std::uint32_t levels,
                                                  std::uint32_t width = 64,
                                                  std::uint32_t tile_width = 64,
                                                  std::uint64_t data = 256) {
    Bytes file = records;
    file.resize(records.size() + data);
    CrxHeader h;
    h.width = width;
    h.height = 32;
    h.tile_width = tile_width;
    h.tile_height = 32;
    h.bits = 14;
    h.planes = 4;
    h.levels = static_cast<std::uint8_t>(levels);
    h.header_size = static_cast<std::uint32_t>(records.size());
    return read_crx_records(file, 0, file.size(), h);
}

TEST(Crx, HeaderRecords) {
    // One tile of four planes of ten bands each is a whole three-level frame; one band fewer is
    // not.
    Records whole;
    whole.tile();
    for (int p = 0; p < 4; ++p) {
        whole.plane();
        for (int b = 0; b < 10; ++b) whole.band();
    }
    const auto read = records_of(whole.out, 3);
    ASSERT_TRUE(read) << read.error().message();
    ASSERT_EQ(read->subbands.size(), 40u);
    EXPECT_EQ(read->subbands[39].plane, 3u);
    EXPECT_EQ(read->subbands[39].number, 9u);
    EXPECT_EQ(read->subbands[39].offset, whole.out.size() + 39);
    Records short_one;
    short_one.tile();
    for (int p = 0; p < 4; ++p) {
        short_one.plane();
        for (int b = 0; b < (p == 3 ? 9 : 10); ++b) short_one.band();
    }
    EXPECT_EQ(records_of(short_one.out, 3).error(),
              RawdecError::damaged("CRX tiles missing subbands"));
    // A band more than its tile plane takes is refused only after the records: a later record's
    // own refusal comes first.
    const auto overfull = [](std::uint32_t last_size) {
        Records r;
        r.tile();
        for (int p = 0; p < 4; ++p) {
            r.plane();
            for (int b = 0; b < (p == 0 ? 11 : 10); ++b) r.band();
        }
        r.band(last_size);
        return r;
    };
    EXPECT_EQ(records_of(overfull(1).out, 3).error(),
              RawdecError::damaged("CRX tiles missing subbands"));
    EXPECT_EQ(records_of(overfull(1).record(0xFF04, {0, 0}).out, 3).error(),
              RawdecError::not_here("a CRX header record not read here"));
    EXPECT_EQ(records_of(overfull(100000).out, 3).error(),
              RawdecError::damaged("CRX data past its track"));
    // A subband straight after its tile record, or after a fifth plane record.
    EXPECT_EQ(records_of(Records{}.tile().band().out, 0).error(),
              RawdecError::damaged("a CRX subband outside its tile or plane"));
    Records fifth;
    fifth.tile();
    for (int p = 0; p < 5; ++p) fifth.plane();
    fifth.band();
    EXPECT_EQ(records_of(fifth.out, 0).error(),
              RawdecError::damaged("a CRX subband outside its tile or plane"));
    // A second-version tile's 13-byte quantizer block moves the data by 16.
    Records v2;
    v2.tile(true, 13);
    for (int p = 0; p < 4; ++p) v2.plane().band(1, true);
    const auto quantized = records_of(v2.out, 0);
    ASSERT_TRUE(quantized) << quantized.error().message();
    EXPECT_EQ(quantized->quantizer_block, (RawPiece{v2.out.size(), 13}));
    EXPECT_EQ(quantized->subbands[0].offset, v2.out.size() + 16);
    // Tag 0xFF04 is not read here; a zero tag ends the records though header bytes remain.
    EXPECT_EQ(records_of(Records{}.record(0xFF04, {0, 0}).out, 0).error(),
              RawdecError::not_here("a CRX header record not read here"));
    Records flat;
    flat.tile();
    for (int p = 0; p < 4; ++p) flat.plane().band();
    flat.record(0, {0, 0}).record(0xFF04, {0, 0});
    EXPECT_TRUE(records_of(flat.out, 0));
}

TEST(Crx, FlatJobsAndWaveletRefusals) {
    // W = 6000 in tiles of 2048: three across, the last flat job (6000 - 4096) / 2 wide.
    Records three;
    for (int t = 0; t < 3; ++t) {
        three.tile();
        for (int p = 0; p < 4; ++p) three.plane().band();
    }
    const auto read = records_of(three.out, 0, 6000, 2048);
    ASSERT_TRUE(read) << read.error().message();
    CrxHeader h;
    h.width = 6000;
    h.height = 32;
    h.tile_width = 2048;
    h.tile_height = 32;
    const auto coding = crx_coding({}, h, *read);
    ASSERT_TRUE(coding) << coding.error().message();
    const auto& jobs = std::get<coding::CrxTiles>(*coding).pieces;
    ASSERT_EQ(jobs.size(), 12u);
    EXPECT_EQ(jobs.back().x0, 4096u);
    EXPECT_EQ(jobs.back().width, 952u);
    EXPECT_EQ(jobs.back().height, 16u);
    EXPECT_EQ(jobs.back().plane, 3u);
    // Three levels of encoding 3 over first-version tiles.
    Records whole;
    whole.tile();
    for (int p = 0; p < 4; ++p) {
        whole.plane();
        for (int b = 0; b < 10; ++b) whole.band();
    }
    const auto wavelet = records_of(whole.out, 3);
    ASSERT_TRUE(wavelet);
    h.width = 64;
    h.tile_width = 64;
    h.levels = 3;
    h.encoding = 3;
    EXPECT_EQ(crx_coding({}, h, *wavelet).error(),
              RawdecError::not_here("a first-version C-RAW frame of encoding 3"));
}

// ---------------------------------------------------------------------------------------------
// Worked values of the codec
// ---------------------------------------------------------------------------------------------

TEST(Crx, WorkedValues) {
    EXPECT_EQ(crx_band_step(144), 10485760u);
    EXPECT_EQ(crx_band_step(24), 10u);
    for (std::uint32_t q = 0; q < 4; ++q) EXPECT_EQ(crx_band_step(q), 0u);
    coding::CrxQuantizerMap map;
    map.values = {30};
    map.width = 1;
    map.rows = 1;
    CrxMapStep steps;
    steps.map = &map;
    steps.q[1] = 0;
    steps.q2[1] = -5;
    EXPECT_EQ(crx_map_step(steps, 1, 0, 0), 1);
    steps.q[7] = 256;
    steps.q2[7] = 7;
    EXPECT_EQ(crx_map_step(steps, 7, 3, 9), 1287);
    EXPECT_EQ(crx_band_range(3000, 1500, 0, 1), (CrxBandExtent{0, 751, 0, 751}));
    EXPECT_EQ(crx_band_range(3000, 1500, 1, 1), (CrxBandExtent{750, 1500, 749, 1500}));
    EXPECT_EQ(crx_band_range(3000, 1500, 1, 3), (CrxBandExtent{187, 375, 187, 375}));
    std::vector<std::int32_t> row = {10, 4};
    const std::vector<std::uint8_t> flags = {1, 0};
    crx_inverse_lift_rows(row, 2, flags);
    EXPECT_EQ(row, (std::vector<std::int32_t>{8, 12}));
    EXPECT_EQ(crx_rice_after(0, 0), 0u);
    EXPECT_EQ(crx_rice_after(3, 2), 2u);
    EXPECT_EQ(crx_rice_after(3, 40), 4u);
    EXPECT_EQ(crx_rice_after(3, 48), 5u);
    EXPECT_EQ(crx_rice_after(29, 0xFFFFFFFFu), 31u);  // 31 is as far as a 32-bit value takes it
    std::array<std::vector<std::int32_t>, 4> planes = {std::vector<std::int32_t>{1000, 1000, 1000},
                                                       {8192, 8192, 8192},
                                                       {0, 1, -1},
                                                       {8192, 8192, 8192, 5}};
    const auto bayer = craw_planes_to_bayer(planes, 14);
    for (const auto& p : bayer) ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ((std::array<std::uint16_t, 4>{bayer[0][0], bayer[1][0], bayer[2][0], bayer[3][0]}),
              (std::array<std::uint16_t, 4>{1000, 1000, 1000, 1000}));
    EXPECT_EQ(bayer[1][1], 1001);
    EXPECT_EQ(bayer[2][1], 1000);
    EXPECT_EQ(bayer[1][2], 1000);
    EXPECT_EQ(bayer[2][2], 1001);
}

TEST(Crx, BandCodersAgainstTheEncoder) {
    // Runs at the line's end, escapes and interruptions of both coders.
    std::vector<std::int32_t> values;
    for (int i = 0; i < 40 * 12; ++i) values.push_back(i % 40 < 25 ? 8192 : (i * 7919) % 3000);
    values[5] = 1 << 20;  // an escape
    const Bytes predicted = rawgen::encode_crx_predicted(values, 40, 12, 14);
    const auto p = decode_crx_predicted_band(predicted, 40, 12, 14, nullptr);
    ASSERT_TRUE(p) << p.error().message();
    EXPECT_EQ(*p, values);
    std::vector<std::int32_t> details(33 * 9, 0);
    for (std::size_t i = 0; i < details.size(); i += 7)
        details[i] = static_cast<std::int32_t>(i % 11) - 5;
    const Bytes unpredicted = rawgen::encode_crx_unpredicted(details, 33, 9);
    const auto u = decode_crx_unpredicted_band(unpredicted, 33, 9, nullptr);
    ASSERT_TRUE(u) << u.error().message();
    EXPECT_EQ(*u, details);
    // Zero bytes past a band's end supply its last prefix, up to eight of them.
    EXPECT_EQ(decode_crx_predicted_band(Bytes{}, 1, 1, 14, nullptr).error(),
              RawdecError::damaged("a CRX plane's data ends early"));
    EXPECT_EQ(decode_crx_predicted_band(Bytes{0x01}, 0, 1, 14, nullptr).error(),
              RawdecError::not_here("a CRX band of no width or of this depth"));
    std::uint8_t flag = 1;
    EXPECT_EQ(decode_crx_unpredicted_band(unpredicted, 33, 9, &flag).error(),
              RawdecError::canceled());
}

// Bits most significant first, padded with zeros.
Bytes msb_bits(std::string_view ones_and_zeros) {
    Bytes out((ones_and_zeros.size() + 7) / 8, 0);
    for (std::size_t i = 0; i < ones_and_zeros.size(); ++i) {
        if (ones_and_zeros[i] == '1') out[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
    }
    return out;
}

TEST(Crx, BandCodingsOnWrittenBits) {
    const auto predicted = [](std::string_view bits, std::uint64_t w, std::uint64_t h) {
        return decode_crx_predicted_band(msb_bits(bits), w, h, 14, nullptr);
    };
    // One column, prediction 8192: a prefix of 41 zeros takes the 21-bit escape (U = 5, -3); 40
    // zeros are U = 40 << 0 (+20).
    const std::string escape = std::string(41, '0') + "1" + "000000000000000000101";
    EXPECT_EQ(predicted(escape, 1, 1), (std::vector<std::int32_t>{8189}));
    EXPECT_EQ(predicted(std::string(40, '0') + "1", 1, 1), (std::vector<std::int32_t>{8212}));
    // A run from the second-to-last column takes the last one with one chunk bit and no closing
    // bit: the next line starts right after (no run, U = 2, then the median prediction).
    EXPECT_EQ(predicted("11" "0001" "1", 2, 2),
              (std::vector<std::int32_t>{8192, 8192, 8193, 8193}));
    // The first line runs only on the value 8192: after a sample of 8193 no run flag is read.
    EXPECT_EQ(predicted("0001" "1" "1", 3, 1), (std::vector<std::int32_t>{8193, 8193, 8193}));
    // A flat-plane value of 2^bits or -1 is outside the depth (4 bits: prediction 8, U = 16 and
    // U = 17); 15 (U = 14) is inside.
    const auto flat = [](std::string_view bits) {
        std::int32_t got = -100;
        const auto done = decode_crx_flat_plane(
            msb_bits(bits), 1, 1, 4, nullptr,
            [&](std::uint64_t, std::span<const std::uint16_t> line) { got = line[0]; });
        return done ? std::expected<std::int32_t, RawdecError>(got)
                    : std::unexpected(done.error());
    };
    EXPECT_EQ(flat(std::string(14, '0') + "1"), 15);
    EXPECT_EQ(flat(std::string(16, '0') + "1").error(),
              RawdecError::damaged("a CRX sample outside its depth"));
    EXPECT_EQ(flat(std::string(17, '0') + "1").error(),
              RawdecError::damaged("a CRX sample outside its depth"));
}

TEST(Crx, TileGridsAtTheirBorders) {
    // All-one bits decode every band as runs: the low band at 8192 (14 bits), the details at 0,
    // so every rebuilt sample is 8192 when the tiles' bands fit together without a gap.
    const Bytes ones(4096, 0xFF);
    CrxTileBands bands{};
    for (CrxBand& b : bands) b.bytes = ones;
    struct Case {
        std::uint64_t plane_width;
        std::uint64_t half_tile;
        std::uint64_t tiles;
    };
    // One tile over 3001 columns (levels 1501/1500, 751/750, 376/375); two tiles of 1500 over
    // 3000, whose second tile's level-2 low start is odd (375); four tiles of 2 over 8, whose
    // second tile's level-3 high band starts at -1, so its rebuilt band starts left of column 0.
    EXPECT_EQ(crx_band_range(8, 2, 1, 3), (CrxBandExtent{0, 1, -1, 1}));
    for (const Case& c : {Case{3001, 3001, 1}, Case{3000, 1500, 2}, Case{8, 2, 4}}) {
        const std::vector<CrxTileBands> tiles(c.tiles, bands);
        const auto plane = decode_crx_tile_fixed(tiles, c.plane_width, 4, c.half_tile, 14, nullptr);
        ASSERT_TRUE(plane) << c.plane_width << ": " << plane.error().message();
        ASSERT_EQ(plane->size(), c.plane_width * 4);
        EXPECT_EQ(std::count(plane->begin(), plane->end(), 8192), plane->size()) << c.plane_width;
    }
    EXPECT_EQ(crx_band_range(3000, 1500, 1, 2).low_start, 375);
    // A third tile of 1500 starts at the plane's width.
    const std::vector<CrxTileBands> three(3, bands);
    EXPECT_EQ(decode_crx_tile_fixed(three, 3000, 4, 1500, 14, nullptr).error(),
              RawdecError::damaged("a C-RAW tile past the plane"));
}

TEST(Crx, QuantizerMaps) {
    const std::vector<std::int32_t> m = {0, 3, 5, 2, 2, 9, -4, 1};
    const Bytes block = rawgen::encode_crx_quantizer_map(m, 4, 2, 3);
    const auto read = read_crx_quantizer_map(block, 4, 2);
    ASSERT_TRUE(read) << read.error().message();
    EXPECT_EQ(read->values, m);
    EXPECT_EQ(read->base, 3);
    // One value: the 32 header bits alone, so the block is exactly 4 bytes.
    const Bytes one = rawgen::encode_crx_quantizer_map(std::vector<std::int32_t>{0}, 1, 1, 0);
    EXPECT_EQ(one.size(), 4u);
    EXPECT_TRUE(read_crx_quantizer_map(one, 1, 1));
    Bytes longer = one;
    longer.push_back(0);
    EXPECT_EQ(read_crx_quantizer_map(longer, 1, 1).error(),
              RawdecError::not_here("a C-RAW quantizer map not ending where its size states"));
    EXPECT_EQ(read_crx_quantizer_map(one, 0, 1).error(),
              RawdecError::not_here("a C-RAW quantizer map of no size"));
    EXPECT_EQ(read_crx_quantizer_map(one, 8, 8).error(),
              RawdecError::damaged("a C-RAW quantizer map larger than its data"));
    Bytes header = one;
    header[3] |= 1;
    EXPECT_EQ(read_crx_quantizer_map(header, 1, 1).error(),
              RawdecError::not_here("a C-RAW quantizer map's header not read here"));
}

TEST(Crx, SubbandNumbering) {
    std::vector<CrxSubbandRecord> list;
    EXPECT_EQ(count_tile_plane_subbands(list, 0, 0), 0u);
    for (const auto& [t, p] : {std::pair{0u, 0u}, {0u, 0u}, {0u, 1u}, {1u, 0u}}) {
        CrxSubbandRecord r;
        r.tile = t;
        r.plane = p;
        list.push_back(r);
    }
    EXPECT_EQ(count_tile_plane_subbands(list, 0, 0), 2u);
    EXPECT_EQ(count_tile_plane_subbands(list, 0, 1), 1u);
    EXPECT_EQ(count_tile_plane_subbands(list, 1, 0), 1u);
    EXPECT_EQ(count_tile_plane_subbands(list, 1, 1), 0u);
}

TEST(ReaderHelpers, SmallReaders) {
    const auto curve = iiq_format5_curve();
    ASSERT_EQ(curve.size(), 65536u);
    EXPECT_EQ(curve[0], 0);
    EXPECT_EQ(curve[8], 4);
    EXPECT_EQ(curve[40], 100);
    EXPECT_EQ(curve[400], 10080);
    EXPECT_EQ(curve[1020], 65532);
    EXPECT_EQ(curve[1021], 1021);
    EXPECT_EQ(read_u16_words(Bytes{1, 2, 3, 4, 5}, 2), (Samples{0x0201, 0x0403}));
    const Bytes table = {0, 0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0, 1, 0, 0};
    EXPECT_EQ(read_iiq_row_offsets(table, 0, 2), (std::vector<std::uint64_t>{7, 256}));
    const std::vector<std::uint32_t> areas = {0, 0, 10, 4, 3, 3, 3, 9, 0, 0, 8, 21, 1, 2, 3};
    EXPECT_EQ(masked_area_rectangles(areas, 10, 20),
              (std::vector<coding::MaskedArea>{{0, 0, 10, 4}}));
    const Bytes data(40, 1);
    std::vector<std::vector<CrxBandEntry>> planes(1);
    for (std::uint64_t b = 0; b < 10; ++b) planes[0].push_back({b * 4, 4, 0});
    EXPECT_TRUE(crx_plane_subbands(planes, data));
    planes[0].pop_back();
    EXPECT_EQ(crx_plane_subbands(planes, data).error(),
              RawdecError::damaged("a C-RAW tile's plane without ten subbands"));
}

}  // namespace
}  // namespace cr3_cases
}  // namespace tervix::rawdec
