// Finding embedded colour data: TIFF/BigTIFF tag 34675, JPEG APP2 chunks, the PNG iCCP probe, HEIF
// colr properties, in memory and through files.
#include <gtest/gtest.h>

#include "input_support.h"
#include "io/color/heif_color.h"
#include "io/color/icc_extract.h"

namespace tervix::io {
namespace {

using test::Bytes;
using test::concat;
using test::TiffBuilder;

// Expected results in the tables below are whole IccExtraction values, so a failure matches only
// with this exact text. Rewording a message in the extractor breaks these tests.
IccExtraction failed(std::string text) {
    return IccExtraction::failed(std::move(text));
}

// Each copy adds another entry with tag 34675 to the same directory. With copies = 0 the file is a
// valid TIFF without a profile, and with 2 it holds a duplicate tag that must be refused.
Bytes tiff_with_icc(std::uint16_t type, Bytes profile, int copies = 1) {
    TiffBuilder b;
    const auto ifd = b.add_ifd();
    // Tag 256 is the image width. It keeps the directory from being empty when copies is 0, so the
    // "no tag" case really walks an entry and passes over it.
    b.add_long(ifd, 256, 8);
    for (int i = 0; i < copies; ++i) b.add_bytes(ifd, 34675, type, profile);
    return b.build();
}

// A BigTIFF with one directory whose only entry is the ICC tag (value inline when it fits in 8).
Bytes bigtiff_with_icc(Bytes profile, std::uint16_t offset_size = 8) {
    // The 16-byte BigTIFF header: byte order, version 43, the size of offsets, a zero word, then
    // the 8-byte offset of the first directory. That offset is 16, so the directory starts right
    // after the header. Passing an offset_size other than 8 spoils just this one field.
    Bytes out = {'I', 'I', 43, 0, static_cast<std::uint8_t>(offset_size), 0, 0, 0, 16, 0, 0, 0,
                 0,   0,   0,  0};
    // Appends the low n bytes of v, least significant first, to match the 'II' byte order. For
    // example put(34675, 2) writes 0x73, 0x87.
    const auto put = [&out](std::uint64_t v, int n) {
        for (int i = 0; i < n; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    // The entry count takes 8 bytes. The single entry that follows takes 20: tag (2), type (2),
    // count (8) and value or offset (8).
    put(1, 8);
    put(34675, 2);
    put(7, 2);
    put(profile.size(), 8);
    // A value of up to 8 bytes sits in the entry's own value field, padded with zeros to the full
    // width. The count written above still tells its true length. The zero after it is the offset
    // of the next directory, meaning there is none.
    if (profile.size() <= 8) {
        Bytes inline_value = profile;
        inline_value.resize(8);
        out.insert(out.end(), inline_value.begin(), inline_value.end());
        put(0, 8);
    } else {
        // The profile lies behind header (16), entry count (8), entry (20) and next-directory
        // offset (8), at byte 52. Any change to what is written before it must be carried into
        // this sum.
        put(16 + 8 + 20 + 8, 8);
        put(0, 8);
        out.insert(out.end(), profile.begin(), profile.end());
    }
    return out;
}

TEST(TiffIcc, Outcomes) {
    const Bytes profile = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    struct Case {
        const char* name;
        Bytes bytes;
        IccExtraction expected;
    };
    // A first-directory offset of zero means the file has no directories, which counts as having
    // no profile and not as a failure.
    Bytes zero_offset = {'I', 'I', 42, 0, 0, 0, 0, 0};
    // The file is 8 bytes long and its directory offset is 8, so the offset points exactly at the
    // end. That is already out of range.
    Bytes offset_at_end = {'I', 'I', 42, 0, 8, 0, 0, 0};
    // A big-endian file with one byte left at offset 8, where the two-byte entry count should be.
    Bytes truncated_count = {'M', 'M', 0, 42, 0, 0, 0, 8, 0};
    // The count says two entries, which need 2 * 12 = 24 bytes, but the file ends right after the
    // count.
    Bytes short_table = {'I', 'I', 42, 0, 8, 0, 0, 0, 2, 0};
    // Types 1 (BYTE) and 7 (UNDEFINED) are both taken as profile bytes, while type 2 (ASCII) is
    // refused. A tag with a count of zero yields a profile of no bytes, which is different from
    // none(): the extractor reports what the file holds and leaves judging the profile to
    // validation.
    const Case cases[] = {
        {"short header", {'I', 'I', 42}, failed("TIFF header")},
        {"mixed order", {'I', 'M', 42, 0, 8, 0, 0, 0}, failed("TIFF byte order")},
        {"version", {'I', 'I', 44, 0, 8, 0, 0, 0}, failed("TIFF version")},
        {"zero offset", zero_offset, IccExtraction::none()},
        {"offset at end", offset_at_end, failed("TIFF directory offset")},
        {"count", truncated_count, failed("TIFF directory count")},
        {"extent", short_table, failed("TIFF directory extent")},
        {"profile", tiff_with_icc(7, profile), IccExtraction::of(profile)},
        {"byte type", tiff_with_icc(1, profile), IccExtraction::of(profile)},
        {"inline count 3", tiff_with_icc(7, {9, 8, 7}), IccExtraction::of({9, 8, 7})},
        {"empty profile", tiff_with_icc(7, {}), IccExtraction::of({})},
        {"ascii type", tiff_with_icc(2, profile), failed("invalid TIFF ICC type")},
        {"duplicate", tiff_with_icc(7, profile, 2), failed("duplicate TIFF ICC profile")},
        {"no tag", tiff_with_icc(7, profile, 0), IccExtraction::none()},
        {"bigtiff", bigtiff_with_icc(profile), IccExtraction::of(profile)},
        {"bigtiff inline", bigtiff_with_icc({1, 2, 3, 4, 5, 6, 7, 8}),
         IccExtraction::of({1, 2, 3, 4, 5, 6, 7, 8})},
        {"bigtiff offset size", bigtiff_with_icc(profile, 4), failed("BigTIFF header")},
        {"bigtiff short", {'I', 'I', 43, 0, 8, 0, 0, 0, 16, 0}, failed("BigTIFF offset")},
    };
    // Each case goes through the in-memory extractor and the file reader, which must agree on both
    // the outcome and the failure text. A case added to the table is covered on both paths.
    for (const Case& c : cases) {
        EXPECT_EQ(extract_tiff_icc(c.bytes), c.expected) << c.name;
        test::TempDir dir;
        test::write_bytes(dir / "f.tif", c.bytes);
        auto reader = FileReader::open(dir / "f.tif");
        ASSERT_TRUE(reader);
        EXPECT_EQ(extract_tiff_icc_file(*reader), c.expected) << c.name << " (file)";
    }
}

TEST(TiffIcc, ExtentAndSizeLimits) {
    // An ICC entry whose offset runs past the end.
    Bytes bytes = tiff_with_icc(7, Bytes(100, 1));
    // This relies on TiffBuilder placing the 100 profile bytes last in the file. Dropping one byte
    // leaves 99 of them while the entry still counts 100.
    bytes.pop_back();
    EXPECT_EQ(extract_tiff_icc(bytes), failed("TIFF ICC extent"));
    // A count of 4 MiB + 1 is refused before anything is read; exactly 4 MiB is read.
    TiffBuilder b;
    const auto ifd = b.add_ifd();
    // The entry claims 4,194,305 bytes but carries four. The expected message is the one about
    // size and not "TIFF ICC extent", so the size check has to come before the check against the
    // end of the file.
    b.add(ifd, {34675, 7, 4194305, Bytes(4), {}, {}});
    EXPECT_EQ(extract_tiff_icc(b.build()), failed("ICC profile too large"));
    const Bytes big(4194304, 0xAB);
    EXPECT_EQ(extract_tiff_icc(tiff_with_icc(7, big)), IccExtraction::of(big));
}

TEST(TiffIcc, DirectoryOfExactly65536EntriesIsRead) {
    constexpr std::uint64_t kEntries = 65536;
    // Builds a BigTIFF whose directory claims the given number of entries. The entries are all
    // zero bytes, so their tag is 0 and none matches the ICC tag.
    auto make = [](std::uint64_t entries) {
        Bytes out = {'I', 'I', 43, 0, 8, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0};
        for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(entries >> (8 * i)));
        // The room is for kEntries whatever count is claimed: 20 * 65,536 + 8 = 1,310,728 bytes. A
        // claim of 65,537 entries needs 1,310,740 bytes for the entries alone and must fail.
        out.resize(out.size() + 20 * kEntries + 8, 0);
        return out;
    };
    EXPECT_EQ(extract_tiff_icc(make(kEntries)), IccExtraction::none());
    EXPECT_EQ(extract_tiff_icc(make(kEntries + 1)), failed("TIFF directory extent"));
}

// --- JPEG
// ------------------------------------------------------------------------------------------

const Bytes kSoi = {0xFF, 0xD8};
// The segment length counts its own two bytes, so 2 stands for a start of scan with nothing in it.
// That is enough to end the marker walk.
const Bytes kSos = {0xFF, 0xDA, 0x00, 0x02};
Bytes app2(Bytes payload) {
    return test::jpeg_segment(0xE2, payload);
}
// One piece of a profile. seq counts from 1 and total should be the same in each piece; neither is
// checked here, so the tests can build broken sequences.
Bytes chunk(std::uint8_t seq, std::uint8_t total, Bytes share) {
    return app2(test::icc_chunk(seq, total, share));
}

TEST(JpegIcc, Outcomes) {
    struct Case {
        const char* name;
        Bytes bytes;
        IccExtraction expected;
    };
    const Bytes app0 = test::jpeg_segment(0xE0, test::text_bytes("JFIF\0"));
    // Chunks are joined by sequence number and not by file order: chunk 2 of 2 with {3, 4} ahead
    // of chunk 1 of 2 with {1, 2} gives {1, 2, 3, 4}. An APP2 with the full signature but no
    // numbers is malformed, while one with another or shorter signature is passed over. A length
    // of 1 is refused because the length includes its own two bytes, and 0x20 promises 30 more
    // bytes where one is left.
    const Case cases[] = {
        {"no chunks", concat({kSoi, app0, kSos}), IccExtraction::none()},
        {"one chunk", concat({kSoi, chunk(1, 1, {1, 2, 3}), kSos}), IccExtraction::of({1, 2, 3})},
        {"reordered", concat({kSoi, chunk(2, 2, {3, 4}), chunk(1, 2, {1, 2}), kSos}),
         IccExtraction::of({1, 2, 3, 4})},
        {"missing", concat({kSoi, chunk(1, 3, {1}), chunk(3, 3, {3}), kSos}),
         failed("missing JPEG ICC chunks")},
        {"twice", concat({kSoi, chunk(1, 2, {1}), chunk(1, 2, {1}), kSos}),
         failed("malformed JPEG ICC chunks")},
        {"total changes", concat({kSoi, chunk(1, 2, {1}), chunk(2, 3, {2}), kSos}),
         failed("malformed JPEG ICC chunks")},
        {"sequence 0", concat({kSoi, chunk(0, 1, {1}), kSos}), failed("malformed JPEG ICC chunks")},
        {"sequence past total", concat({kSoi, chunk(2, 1, {1}), kSos}),
         failed("malformed JPEG ICC chunks")},
        {"signature only",
         concat({kSoi, app2(test::text_bytes(std::string("ICC_PROFILE\0", 12))), kSos}),
         failed("malformed JPEG ICC chunks")},
        {"short app2 ignored", concat({kSoi, app2(test::text_bytes("ICC_PROFIL")), kSos}),
         IccExtraction::none()},
        {"other app2 ignored",
         concat({kSoi, app2(test::text_bytes("MPF\0\0\0\0\0\0\0\0\0\0\0")), kSos}),
         IccExtraction::none()},
        {"fill bytes", concat({kSoi, {0xFF, 0xFF}, chunk(1, 1, {5}), kSos}),
         IccExtraction::of({5})},
        {"ends in fill", concat({kSoi, {0xFF, 0xFF, 0xFF}}), failed("JPEG padding")},
        {"ends after segment", concat({kSoi, app0}), failed("JPEG marker")},
        {"chunk after scan", concat({kSoi, kSos, chunk(1, 1, {1})}), IccExtraction::none()},
        {"bad length", concat({kSoi, {0xFF, 0xE1, 0x00, 0x01}}), failed("JPEG length")},
        {"app2 past end", concat({kSoi, {0xFF, 0xE2, 0x00, 0x20, 'I'}}), failed("JPEG APP2")},
        {"header", {0xFF}, failed("JPEG header")},
        {"not a marker", concat({kSoi, {0x00, 0x11}}), failed("JPEG marker")},
    };
    // The file reader must give the same result as the in-memory one, down to which check fails
    // first on damaged input.
    for (const Case& c : cases) {
        EXPECT_EQ(read_jpeg_icc(c.bytes), c.expected) << c.name;
        test::TempDir dir;
        test::write_bytes(dir / "f.jpg", c.bytes);
        auto reader = FileReader::open(dir / "f.jpg");
        ASSERT_TRUE(reader);
        EXPECT_EQ(read_jpeg_icc_file(*reader), c.expected) << c.name << " (file)";
    }
}

// Chunk shares of the given sizes, numbered 1.. with the given total, before a start of scan.
Bytes chunked(const std::vector<std::size_t>& shares, std::uint8_t total) {
    Bytes out = kSoi;
    for (std::size_t i = 0; i < shares.size(); ++i) {
        // The sequence number is a single byte, so shares may hold at most 255 entries before the
        // numbers wrap to 0. The total comes from the caller and is not derived from the number of
        // shares.
        const Bytes segment = chunk(static_cast<std::uint8_t>(i + 1), total, Bytes(shares[i], 7));
        out.insert(out.end(), segment.begin(), segment.end());
    }
    out.insert(out.end(), kSos.begin(), kSos.end());
    return out;
}

TEST(JpegIcc, SizeLimitCountsTheShares) {
    // 64 chunks of 65,519 bytes and one of 4,088 make exactly 4 MiB.
    std::vector<std::size_t> shares(64, 65519);
    // 64 * 65,519 is 4,193,216, so this last share holds the remaining 1,088 bytes. A share of
    // 65,519 is the most one segment can carry: with the 2-byte length, the 12-byte signature and
    // the two numbers it reaches 65,535, the highest value of the length field.
    shares.push_back(4194304 - 64 * 65519);
    const auto ok = read_jpeg_icc(chunked(shares, 65));
    ASSERT_TRUE(ok.is_profile());
    EXPECT_EQ(ok.profile.size(), 4194304u);
    // The last chunk still fits its segment easily, so the one thing wrong now is the sum of the
    // shares, 4,194,305 bytes. Signatures and chunk numbers do not count towards the limit.
    shares.back() += 1;
    EXPECT_EQ(read_jpeg_icc(chunked(shares, 65)), failed("ICC profile too large"));
}

TEST(JpegIcc, RealFiles) {
    const auto swop = read_jpeg_icc(
        test::read_bytes(std::filesystem::path(TERVIX_TESTDATA_DIR) / "io/jpg_cmyk_swop.jpg"));
    ASSERT_TRUE(swop.is_profile());
    // At 557,168 bytes this profile cannot fit one segment. It takes at least nine chunks, so a
    // real file exercises the joining as well.
    EXPECT_EQ(swop.profile.size(), 557168u);
}

// --- PNG probe
// -------------------------------------------------------------------------------------

Bytes png_chunk(const char* type, Bytes data) {
    Bytes out;
    // A PNG chunk adds 12 bytes around its data: length (4), type (4) and checksum (4).
    out.reserve(12 + data.size());
    // The PNG length field counts the data alone, unlike the HEIF box size further down, which
    // includes its header.
    const auto n = static_cast<std::uint32_t>(data.size());
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(n >> s));
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    // The checksum is left at zero. The cases below therefore hold only as long as the probe does
    // not verify checksums.
    out.insert(out.end(), 4, 0);
    return out;
}

TEST(PngIccProbe, Walks) {
    const Bytes sig = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    const Bytes ihdr = png_chunk("IHDR", Bytes(13));
    struct Case {
        const char* name;
        Bytes bytes;
        PngIccProbe::Kind kind;
        std::string failure;
    };
    // The walk stops at the first IDAT, so a later iCCP is not found. Running out of bytes before
    // any IDAT or IEND is a failure and not a "not found". In the last case the length is 256 but
    // no data follows.
    const Case cases[] = {
        {"before IDAT",
         concat({sig, ihdr, png_chunk("iCCP", {1}), png_chunk("IDAT", {}), png_chunk("IEND", {})}),
         PngIccProbe::Kind::Found, ""},
        {"after IDAT", concat({sig, ihdr, png_chunk("IDAT", {}), png_chunk("iCCP", {1})}),
         PngIccProbe::Kind::NotFound, ""},
        {"ends after a chunk", concat({sig, ihdr}), PngIccProbe::Kind::Failed, "PNG chunk"},
        {"chunk past end", concat({sig, {0, 0, 1, 0, 'I', 'H', 'D', 'R'}}),
         PngIccProbe::Kind::Failed, "PNG chunk extent"},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        const PngIccProbe memory = probe_png_icc(c.bytes);
        EXPECT_EQ(memory.kind, c.kind) << c.name;
        EXPECT_EQ(memory.failure, c.failure) << c.name;
        test::write_bytes(dir / "p.png", c.bytes);
        auto reader = FileReader::open(dir / "p.png");
        ASSERT_TRUE(reader);
        const PngIccProbe file = probe_png_file_icc(*reader);
        EXPECT_EQ(file.kind, c.kind) << c.name << " (file)";
        EXPECT_EQ(file.failure, c.failure) << c.name << " (file)";
    }
    // The position is that of the chunk's data: signature (8), whole IHDR chunk (12 + 13 = 25),
    // then length and type of the iCCP chunk (8), which makes 41. This depends on "before IDAT"
    // staying the first case.
    EXPECT_EQ(probe_png_icc(cases[0].bytes).position, 8u + 25u + 8u);
}

// --- HEIF
// ------------------------------------------------------------------------------------------

Bytes box(const char* type, Bytes payload) {
    Bytes out;
    out.reserve(8 + payload.size());
    // The size field covers the 8-byte header as well, so an empty box has size 8.
    const auto n = static_cast<std::uint32_t>(payload.size() + 8);
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(n >> s));
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

// The variable parts of a test file, which heif_file puts into their places. Associations refer to
// the children of properties by position, counted from 1.
struct HeifBoxes {
    Bytes properties;         // ipco children
    std::vector<Bytes> ipma;  // ipma payloads
    // Four bytes of version and flags, then the 16-bit id of the primary item, here 1. Setting
    // nullopt leaves the box out altogether.
    std::optional<Bytes> pitm = Bytes{0, 0, 0, 0, 0, 1};
};

// Writes ftyp, meta and mdat in this order. Tests that call split_heif_boxes on the result take
// boxes[1] as the meta box, so nothing may be put before it.
Bytes heif_file(const HeifBoxes& parts) {
    Bytes iprp = box("ipco", parts.properties);
    // The ipma boxes become siblings of ipco inside iprp, each following the property list it
    // refers to.
    for (const Bytes& m : parts.ipma) iprp = concat({iprp, box("ipma", m)});
    // The meta box starts with four bytes of version and flags, and its child boxes come after
    // them.
    Bytes meta = {0, 0, 0, 0};
    if (parts.pitm) meta = concat({meta, box("pitm", *parts.pitm)});
    meta = concat({meta, box("iprp", iprp)});
    return concat({box("ftyp", test::text_bytes("heic\0\0\0\0mif1heic")), box("meta", meta),
                   box("mdat", {1, 2})});
}

// ipma version 0: entries of (item 16-bit, count, 1-byte associations).
Bytes ipma(std::uint32_t flags,
           std::vector<std::pair<std::uint16_t, std::vector<std::uint16_t>>> entries) {
    // The version byte is 0, which gives 16-bit item ids. Bit 0 of flags chooses associations of
    // two bytes instead of one.
    Bytes out = {0, 0, 0, static_cast<std::uint8_t>(flags)};
    const auto n = static_cast<std::uint32_t>(entries.size());
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<std::uint8_t>(n >> s));
    for (const auto& [item, assoc] : entries) {
        out.push_back(static_cast<std::uint8_t>(item >> 8));
        out.push_back(static_cast<std::uint8_t>(item));
        out.push_back(static_cast<std::uint8_t>(assoc.size()));
        for (auto a : assoc) {
            // The top bit of an association marks the property as essential and the rest is its
            // index. In one byte that makes 0x81 index 1; in two bytes it is 0x8001. Without the
            // flag the high byte is dropped, so one-byte entries must be given values up to 0xFF.
            if (flags & 1) out.push_back(static_cast<std::uint8_t>(a >> 8));
            out.push_back(static_cast<std::uint8_t>(a));
        }
    }
    return out;
}

TEST(HeifColor, PrimaryItemProperties) {
    const Bytes icc = {9, 9, 9};
    const Bytes nclx = concat({test::text_bytes("nclx"), {0, 1, 0, 13, 0, 1, 0x80}});
    const Bytes ricc = concat({test::text_bytes("prof"), icc});
    // The order fixes the indices used in the associations: the nclx colr is 1, ispe is 2 and the
    // colr with the profile is 3.
    const Bytes props = concat({box("colr", nclx), box("ispe", Bytes(12)), box("colr", ricc)});
    HeifBoxes parts{props, {ipma(0, {{2, {1, 2, 3}}, {1, {0x81, 3}}})}};
    const Bytes file = heif_file(parts);
    EXPECT_TRUE(is_heif_file(file));
    EXPECT_EQ(extract_heif_icc(file), IccExtraction::of(icc));  // nclx passed over, index 0x81 = 1

    test::TempDir dir;
    test::write_bytes(dir / "a.heic", file);
    auto reader = FileReader::open(dir / "a.heic");
    ASSERT_TRUE(reader);
    // The collected form keeps each colr payload with its four-byte type, in association order,
    // behind a 4-byte big-endian length. Here that is 4 + 11 bytes for nclx and 4 + 7 for the
    // profile, 26 in all.
    const Bytes both = concat({{0, 0, 0, static_cast<std::uint8_t>(nclx.size())},
                               nclx,
                               {0, 0, 0, static_cast<std::uint8_t>(ricc.size())},
                               ricc});
    EXPECT_EQ(read_heif_color_properties(*reader), IccExtraction::of(both));

    // Only nclx: no profile for decoding, but a colour description for keys.
    HeifBoxes only_nclx{box("colr", nclx), {ipma(0, {{1, {1}}})}};
    EXPECT_EQ(extract_heif_icc(heif_file(only_nclx)), IccExtraction::none());
    // CollectAll returns the nclx description wrapped as a Profile result. Its bytes are not an
    // ICC profile and must not be handed to the colour conversion.
    EXPECT_EQ(parse_heif_meta(split_heif_boxes(heif_file(only_nclx)).boxes[1].payload,
                              HeifColorMode::CollectAll)
                  .kind,
              IccExtraction::Kind::Profile);
}

// The orientation of the primary item's own transformations, when a rotation alone: each quarter
// turn, no rotation, and the cases left to the decoder (a mirror, a crop, two rotations, an empty
// rotation box, unreadable boxes). Properties of other items do not count.
TEST(HeifColor, PrimaryRotationAsAnOrientation) {
    const Bytes ispe = box("ispe", Bytes(12));
    // ispe is always property 1 here, so the boxes a case passes in start at index 2. Item 2 is
    // always tied to property 2, and primary lists what belongs to item 1.
    const auto with = [&](Bytes properties, std::vector<std::uint16_t> primary) {
        return heif_file({concat({ispe, properties}), {ipma(0, {{2, {2}}, {1, primary}})}});
    };
    struct Case {
        const char* name;
        Bytes bytes;
        std::optional<std::uint16_t> expected;
    };
    // The low two bits of irot count quarter turns anticlockwise, and the result is the matching
    // EXIF orientation: 1 gives 8, 2 gives 3, and 0xff is masked to 3 and gives 6. A missing
    // rotation is orientation 1, a definite answer, unlike nullopt.
    const Case cases[] = {
        {"no rotation", with(box("free", {}), {1}), 1},
        {"angle 0", with(box("irot", {0}), {1, 2}), 1},
        {"quarter turn anticlockwise", with(box("irot", {1}), {1, 2}), 8},
        {"half turn", with(box("irot", {2}), {1, 2}), 3},
        {"three quarters, reserved bits set", with(box("irot", {0xff}), {1, 2}), 6},
        {"rotation of another item", with(box("irot", {1}), {1}), 1},
        {"mirror", with(concat({box("irot", {1}), box("imir", {0})}), {1, 2, 3}), std::nullopt},
        {"crop", with(box("clap", Bytes(32)), {1, 2}), std::nullopt},
        {"two rotations", with(concat({box("irot", {1}), box("irot", {2})}), {1, 2, 3}),
         std::nullopt},
        {"empty rotation", with(box("irot", {}), {1, 2}), std::nullopt},
        {"no meta", box("ftyp", test::text_bytes("heicXXXX")), std::nullopt},
        {"short box", {0, 0, 0}, std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(heif_primary_rotation(c.bytes), c.expected) << c.name;
}

TEST(HeifColor, Failures) {
    const Bytes props = box("colr", concat({test::text_bytes("rICC"), {1}}));
    struct Case {
        const char* name;
        Bytes bytes;
        IccExtraction expected;
    };
    // The same index 1 with the essential bit, in the two-byte form. Reading it one byte at a time
    // would give the wrong indices.
    HeifBoxes wide{props, {ipma(1, {{1, {0x8001}}})}};
    HeifBoxes past{props, {ipma(0, {{1, {2}}})}};
    HeifBoxes no_pitm{props, {}, std::nullopt};
    // Index 0 stands for "no property" in an association, so it is skipped and not reported as out
    // of range.
    HeifBoxes zero{props, {ipma(0, {{1, {0}}})}};
    Bytes extent = box("ftyp", test::text_bytes("heicXXXX"));
    // The box is 16 bytes long, and this changes the low byte of its size to 64, well past the end
    // of the data.
    extent[3] = 0x40;
    // Size 0 on the last box means that it extends to the end of the file, so the two bytes after
    // its header are its content.
    Bytes to_end =
        concat({box("ftyp", test::text_bytes("mif1XXXX")), {0, 0, 0, 0, 'f', 'r', 'e', 'e', 1, 2}});
    const Case cases[] = {
        {"two-byte association", heif_file(wide), IccExtraction::of({1})},
        {"index past list", heif_file(past), failed("HEIF property index")},
        {"no pitm", heif_file(no_pitm), failed("HEIF primary item missing")},
        {"index 0 ignored", heif_file(zero), IccExtraction::none()},
        {"box extent", extent, failed("HEIF box extent")},
        {"size 0 runs to end", to_end, IccExtraction::none()},
        {"no meta", box("ftyp", test::text_bytes("heicXXXX")), IccExtraction::none()},
        {"empty", {}, IccExtraction::none()},
        {"short box", {0, 0, 0}, failed("HEIF box")},
    };
    for (const Case& c : cases) EXPECT_EQ(extract_heif_icc(c.bytes), c.expected) << c.name;
}

// Properties are taken in association order: a decode that meets its profile before an index past
// the property list has that profile, while the key, which reads every property, fails on it.
TEST(HeifColor, PropertyIndexPastTheListAfterTheProfile) {
    const Bytes props = box("colr", concat({test::text_bytes("rICC"), {7}}));
    // The list holds one property, so index 1 is the profile and index 2 does not exist.
    const Bytes file = heif_file({props, {ipma(0, {{1, {1, 2}}})}});
    EXPECT_EQ(extract_heif_icc(file), IccExtraction::of({7}));
    const auto meta = split_heif_boxes(file).boxes[1].payload;
    EXPECT_EQ(parse_heif_meta(meta, HeifColorMode::CollectAll), failed("HEIF property index"));
    const Bytes before = heif_file({props, {ipma(0, {{1, {2, 1}}})}});
    EXPECT_EQ(extract_heif_icc(before), failed("HEIF property index"));
}

// A child box needs four bytes for its size; four to seven bytes left are a box shorter than its
// own header.
TEST(HeifColor, ChildBoxTails) {
    const Bytes colr = box("colr", concat({test::text_bytes("rICC"), {1}}));
    struct Case {
        const char* name;
        Bytes tail;
        const char* failure;
    };
    // A size of 1 announces a 64-bit size after the type, so such a header needs 16 bytes and
    // seven are a truncated one. Size 0 takes all that is left, here four bytes, which like size 7
    // is less than the 8-byte header.
    const Case cases[] = {
        {"three bytes", {0, 0, 0}, "truncated HEIF box"},
        {"four bytes, size 0", {0, 0, 0, 0}, "invalid HEIF property extent"},
        {"seven bytes, size 7", {0, 0, 0, 7, 'f', 'r', 'e'}, "invalid HEIF property extent"},
        {"seven bytes, size 1", {0, 0, 0, 1, 'f', 'r', 'e'}, "truncated HEIF box"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(split_heif_boxes(concat({colr, c.tail})).failure, c.failure) << c.name;
        // The damaged tail follows a good profile that is associated with the primary item, yet
        // extraction fails. The property list is split as a whole before any association is
        // followed, unlike a bad index, which matters only once it is reached.
        const Bytes file = heif_file({concat({colr, c.tail}), {ipma(0, {{1, {1}}})}});
        EXPECT_EQ(extract_heif_icc(file), failed(c.failure)) << c.name;
    }
}

TEST(HeifColor, RealFiles) {
    for (const char* name : {"heic_p3_small.heic", "heic_p3_exif_o6.heic"}) {
        const Bytes file =
            test::read_bytes(std::filesystem::path(TERVIX_TESTDATA_DIR) / "io" / name);
        EXPECT_TRUE(is_heif_file(file)) << name;
        const IccExtraction e = extract_heif_icc(file);
        ASSERT_TRUE(e.is_profile()) << name << " " << e.failure;
        // An ICC header has "acsp" at bytes 36 to 39. Finding it there shows that the four-byte
        // colour type in front of the profile was removed; otherwise it would sit at 40.
        EXPECT_EQ(std::string(e.profile.begin() + 36, e.profile.begin() + 40), "acsp") << name;
    }
}

}  // namespace
}  // namespace tervix::io
