// The embedded EXIF reader: against exiftool -n on a real camera-style file and on files we write,
// and on small hand-made blocks that show each rule (loops, limits, tag precedence, markers).
#include "io/metadata/exif.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <sstream>

#include "engine/buffers.h"
#include "engine/memory.h"
#include "io/encode/dng_write.h"
#include "io/encode/jpeg_encode.h"
#include "io/encode/tiff_encode.h"
#include "io/metadata/metadata_embed.h"
#include "io/metadata/render_xmp.h"
#include "output_support.h"

namespace tervix::io {
namespace {

// ---- Comparison with exiftool ------------------------------------------------------------------

std::map<std::string, std::string> exiftool_fields(const std::filesystem::path& path) {
    // -n gives plain numbers instead of formatted text, and the doubled -s gives unpadded "Name:
    // value" lines. A tag the file lacks is not printed, so it is simply absent from the map.
    const auto r = test::run_tool({"exiftool",
                                   "-n",
                                   "-s",
                                   "-s",
                                   "-Make",
                                   "-Model",
                                   "-LensModel",
                                   "-ISO",
                                   "-FNumber",
                                   "-ExposureTime",
                                   "-FocalLength",
                                   "-FocalLengthIn35mmFormat",
                                   "-ExposureCompensation",
                                   "-Orientation",
                                   "-Artist",
                                   "-Copyright",
                                   "-DateTimeOriginal",
                                   "-ModifyDate",
                                   "-ExifImageWidth",
                                   "-ExifImageHeight",
                                   path.string()});
    std::map<std::string, std::string> out;
    std::istringstream lines(r.output);
    // Each line is split at the first colon followed by a space. The colons inside dates have no
    // space after them, so values such as 2021:10:27 18:59:15 stay whole.
    for (std::string line; std::getline(lines, line);)
        if (const auto colon = line.find(": "); colon != std::string::npos)
            out[line.substr(0, colon)] = line.substr(colon + 2);
    return out;
}

void expect_agrees_with_exiftool(const std::filesystem::path& path) {
    const auto bytes = test::read_bytes(path);
    const auto m = read_embedded_exif(bytes);
    const auto tool = exiftool_fields(path);
    // Presence has to agree both ways: a field that only our reader reports fails just as a
    // missing or different one does.
    auto text = [&](const char* name, const std::optional<std::string>& ours) {
        const auto it = tool.find(name);
        if (it == tool.end()) {
            EXPECT_FALSE(ours) << name << " only in our record: " << *ours;
        } else {
            EXPECT_EQ(ours.value_or("<absent>"), it->second) << name;
        }
    };
    // The tolerance is relative above 1 and absolute below: 1e-6 for an exposure of 0.001, 1.6e-4
    // for ISO 160. An ASSERT inside a lambda leaves only that lambda, so the remaining fields are
    // still compared.
    auto number = [&](const char* name, std::optional<double> ours) {
        const auto it = tool.find(name);
        if (it == tool.end()) {
            EXPECT_FALSE(ours) << name << " only in our record";
        } else {
            ASSERT_TRUE(ours) << name << " missing, exiftool has " << it->second;
            EXPECT_NEAR(*ours, std::stod(it->second), 1e-6 * std::max(1.0, std::fabs(*ours)))
                << name;
        }
    };
    // A zero denominator counts as absent, which also avoids the division.
    auto ratio = [](const std::optional<Rational>& r) -> std::optional<double> {
        if (!r || r->den == 0) return std::nullopt;
        return static_cast<double>(r->num) / static_cast<double>(r->den);
    };
    // The parameter is generic because the integer fields need not share one optional type.
    auto integer = [](auto v) -> std::optional<double> {
        if (!v) return std::nullopt;
        return static_cast<double>(*v);
    };
    text("Make", m.make);
    text("Model", m.model);
    text("LensModel", m.lens_model);
    text("Artist", m.artist);
    text("Copyright", m.copyright);
    // exiftool lists the two dates separately while our record has one, so the same preference is
    // applied here: the original date first, then the modification date.
    const auto dto = tool.count("DateTimeOriginal") ? tool.at("DateTimeOriginal")
                     : tool.count("ModifyDate")     ? tool.at("ModifyDate")
                                                    : "";
    EXPECT_EQ(m.date_time.value_or(""), dto);
    number("ISO", integer(m.iso));
    number("FNumber", ratio(m.f_number));
    number("ExposureTime", ratio(m.exposure_time));
    number("FocalLength", ratio(m.focal_length));
    number("FocalLengthIn35mmFormat", integer(m.focal_length_35mm));
    number("ExposureCompensation", ratio(m.exposure_bias));
    number("Orientation", integer(m.orientation));
    // The pixel sizes are compared only when exiftool reports them, so a size found by our reader
    // alone is not a failure.
    if (tool.count("ExifImageWidth")) number("ExifImageWidth", integer(m.pixel_width));
    if (tool.count("ExifImageHeight")) number("ExifImageHeight", integer(m.pixel_height));
}

TEST(ExifReader, AgreesWithExiftoolOnARealSample) {
    const std::filesystem::path sample = TERVIX_TESTDATA_DIR "/io/1x1_exif_xmp.jpg";
    expect_agrees_with_exiftool(sample);
    const auto m = read_embedded_exif(test::read_bytes(sample));
    // The literal date checks the reader independently of the tool, so this still fails if both
    // were to change together.
    EXPECT_EQ(m.date_time, "2021:10:27 18:59:15");
    EXPECT_FALSE(m.rendered);
}

TEST(ExifReader, AgreesWithExiftoolOnFilesWeWrite) {
    engine::MemoryBudgetOverride budget(engine::MemoryBudget::create(1ull << 30));
    test::TempDir dir;
    // The pixels do not matter here; the small image only gives the three encoders something to
    // carry the metadata.
    auto image = engine::RgbaImage::create(6, 4);
    ExportMetadata meta;
    meta.make = "FUJIFILM";
    meta.model = "X-T4";
    meta.lens_model = "XF35mmF1.4 R";
    meta.iso = 160;
    meta.f_number = Rational{14, 10};
    meta.exposure_time = Rational{1, 1000};
    meta.focal_length = Rational{35, 1};
    meta.focal_length_35mm = 53;
    // The negative value checks that the rational is written and read as signed; read as unsigned,
    // the numerator would be a huge positive number.
    meta.exposure_bias = Rational{-2, 3};
    meta.date_time = "2023:01:02 03:04:05";
    meta.copyright = "CC-BY";

    auto jpeg = *encode_jpeg(image, 85);
    // For the JPEG the block is inserted after encoding, while the TIFF and DNG encoders take a
    // pointer to the same record. All three files should therefore read back alike.
    jpeg_insert_exif(jpeg, build_exif_block(meta, {6, 4, 300}));
    const std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files{
        {"a.jpg", jpeg},
        {"b.tif", *encode_tiff16(image, {std::nullopt, &meta, 300})},
        {"c.dng", *encode_dng_bake(image, &meta, std::nullopt)},
    };
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        const auto path = dir / name;
        test::write_bytes(path, bytes);
        expect_agrees_with_exiftool(path);
    }
}

// ---- Hand-made blocks --------------------------------------------------------------------------

struct E {
    std::uint16_t tag, type;
    std::uint32_t count;
    std::uint32_t value;  // an offset, or an inline value written as the block's u32
    // A 16-bit value sits in the first two bytes of the four-byte field. In a big-endian block, 7
    // has to be 00 07 00 00, but writing it as a u32 would give 00 00 00 07, hence the separate
    // member and flag.
    std::uint16_t short_value = 0;
    bool is_short = false;
};
// Type 3 is a 16-bit SHORT, and a count of 1 keeps it inline.
E short_e(std::uint16_t tag, std::uint16_t v) {
    return {tag, 3, 1, 0, v, true};
}

// A TIFF-structured block built by hand, in either byte order.
struct Block {
    bool le;
    std::vector<std::uint8_t> b;
    // The buffer starts out zeroed, and the tests rely on this: it ends strings and leaves the
    // link after each directory at 0. The header is the byte-order pair, 42 and the offset 8, so
    // the first directory belongs at 8. No write below checks bounds, so the size has to cover
    // everything a test places.
    explicit Block(bool little, std::size_t size = 1024) : le(little), b(size, 0) {
        b[0] = b[1] = little ? 'I' : 'M';
        put16(2, 42);
        put32(4, 8);
    }
    // The low byte goes first in a little-endian block and second in a big-endian one.
    void put16(std::size_t at, std::uint16_t v) {
        b[at + (le ? 0 : 1)] = static_cast<std::uint8_t>(v);
        b[at + (le ? 1 : 0)] = static_cast<std::uint8_t>(v >> 8);
    }
    void put32(std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + (le ? i : 3 - i)] = static_cast<std::uint8_t>(v >> (8 * i));
    }
    // A plain literal converts to a view that stops at its first NUL, so "Loop\0" copies four
    // bytes and the zeroed buffer supplies the terminator. Text with embedded NULs needs a view
    // with an explicit length.
    void text(std::size_t at, std::string_view s) {
        std::memcpy(b.data() + at, s.data(), s.size());
    }
    void dir(std::size_t at, const std::vector<E>& es) {
        // A directory is a 2-byte count and 12 bytes for each entry, followed by the 4-byte link
        // that is left at zero. Two entries at offset 8 fill bytes 8 to 33 and the link ends at
        // 37, so text has to lie beyond that.
        put16(at, static_cast<std::uint16_t>(es.size()));
        for (std::size_t i = 0; i < es.size(); ++i) {
            const std::size_t p = at + 2 + 12 * i;
            put16(p, es[i].tag);
            put16(p + 2, es[i].type);
            put32(p + 4, es[i].count);
            if (es[i].is_short)
                put16(p + 8, es[i].short_value);
            else
                put32(p + 8, es[i].value);
        }
    }
    // A refused block reads as an empty record here, so tests about refusal have to call
    // parse_exif_ifds directly.
    ExportMetadata read() const { return parse_exif_ifds(b).value_or(ExportMetadata{}); }
};

// "Dir-N" padded with NULs to 8 bytes (a count of 8 keeps the text out of the entry).
std::string fmt_dir(int i) {
    std::string s = "Dir-" + std::to_string(i);
    s.resize(8, '\0');
    return s;
}

TEST(ExifReader, DirectoryLoopsAndChainsAreBounded) {
    Block self(true);
    self.text(600, "Loop\0");
    // The Exif pointer 0x8769 leads back to the directory it stands in. Reading must end, and the
    // Make found on the way must survive.
    self.dir(8, {{0x010F, 2, 5, 600}, {0x8769, 4, 1, 8}});
    EXPECT_EQ(self.read().make, "Loop");

    // 20 directories, each naming itself and pointing at the next: only 16 are read.
    Block chain(true, 4096);
    for (int i = 0; i < 20; ++i) {
        // Each directory takes 30 bytes with its link, so a spacing of 40 keeps them apart. The
        // last one ends at 798, well before the names at 2000.
        const std::size_t at = 8 + 40 * i;
        chain.text(2000 + 8 * i, fmt_dir(i));
        chain.dir(at, {{0x0110, 2, 8, static_cast<std::uint32_t>(2000 + 8 * i)},
                       {0x8769, 4, 1, static_cast<std::uint32_t>(at + 40)}});
    }
    // Each directory read replaces the model, so the final name tells how far the reader went:
    // Dir-0 to Dir-15 are sixteen directories.
    EXPECT_EQ(chain.read().model, "Dir-15");
}

TEST(ExifReader, TagPrecedenceAndMarkers) {
    for (bool le : {true, false}) {
        SCOPED_TRACE(le ? "little-endian" : "big-endian");
        Block b(le);
        b.text(500, "2020:01:01 00:00:00\0");
        b.text(530, "2021:02:03 04:05:06\0");
        b.text(560, "NO-LENS\0");
        b.text(570, "Real Lens\0");
        b.text(590, "Tervix Rendered Bake  \0");
        // The main directory holds the weaker sources: the Panasonic ISO of 20, the general date
        // and the Software text with trailing spaces. The Exif directory at 200 then supplies the
        // better date and the lens.
        b.dir(8, {{0x0017, 3, 1, 0, 20, true},
                  short_e(0x0004, 7),
                  {0x0131, 2, 23, 590},
                  {0x0132, 2, 20, 500},
                  {0x8769, 4, 1, 200}});
        // The first lens tag says NO-LENS, which counts as no answer, so the name in 0xFDEA is
        // used.
        b.dir(200, {{0x9003, 2, 20, 530}, {0xA434, 2, 8, 560}, {0xFDEA, 2, 10, 570}});
        const auto m = b.read();
        EXPECT_EQ(m.date_time, "2021:02:03 04:05:06") << "DateTimeOriginal read after DateTime";
        EXPECT_EQ(m.lens_model, "Real Lens");
        EXPECT_FALSE(m.iso) << "a Panasonic ISO below 25 is ignored";
        EXPECT_TRUE(m.rendered) << "Software text is trimmed before the comparison";
        ASSERT_TRUE(m.sensor_borders);
        // Only the first border tag is present, and the other three read as 0.
        EXPECT_EQ(*m.sensor_borders, (std::array<std::uint32_t, 4>{7, 0, 0, 0}));
    }

    Block plain(true);
    plain.text(500, "Tervix\0");
    // Software that merely says Tervix is not the rendered marker. The Panasonic ISO of 200 is
    // high enough to be accepted, which makes its replacement by the later 400 a real test.
    plain.dir(8, {{0x0131, 2, 7, 500}, short_e(0x0017, 200), {0x8769, 4, 1, 100}});
    plain.dir(100, {short_e(0x8827, 400)});
    const auto p = plain.read();
    EXPECT_FALSE(p.rendered);
    EXPECT_EQ(p.iso, 400u) << "ISOSpeedRatings read later replaces the Panasonic ISO";

    Block xmp(true);
    RenderXmpFields marked;
    // This block has no Software tag, so the marker can come only from the XMP packet.
    marked.rendered = true;
    const std::string packet = build_render_xmp(marked);
    // The packet starts at 300 in a 1024-byte block, so it must stay within 724 bytes; a longer
    // one would be copied past the buffer.
    xmp.text(300, packet);
    xmp.dir(8, {{0x02BC, 1, static_cast<std::uint32_t>(packet.size()), 300}});
    EXPECT_TRUE(xmp.read().rendered);
}

TEST(ExifReader, PanasonicLensSources) {
    // The lens of the embedded preview's own EXIF block (tag 0x002E), one level deep only.
    Block inner(true, 64);
    inner.text(40, "LUMIX G 20/F1.7\0");
    inner.dir(8, {{0xA434, 2, 16, 40}});
    // The two zero bytes after FF E1 stand where a segment's length goes. The lens is still found,
    // so this path does not depend on that length.
    std::vector<std::uint8_t> preview{0xFF, 0xD8, 0xFF, 0xE1, 0, 0};
    const std::string_view header("Exif\0\0", 6);
    preview.insert(preview.end(), header.begin(), header.end());
    // The inner block keeps its own header, and its offset 40 counts from its own start, not from
    // the block around it.
    preview.insert(preview.end(), inner.b.begin(), inner.b.end());
    Block rw2(true, 256);
    std::copy(preview.begin(), preview.end(), rw2.b.begin() + 100);
    rw2.dir(8, {{0x002E, 7, static_cast<std::uint32_t>(preview.size()), 100}});
    EXPECT_EQ(rw2.read().lens_model, "LUMIX G 20/F1.7");

    // A preview nested inside that preview is not followed.
    Block outer(true, 512);
    // Here rw2 itself becomes the preview. It has no lens of its own, only a further preview, so
    // any lens in the result would mean that a second level had been followed.
    std::vector<std::uint8_t> nested{0xFF, 0xD8, 0xFF, 0xE1, 0, 0};
    nested.insert(nested.end(), header.begin(), header.end());
    nested.insert(nested.end(), rw2.b.begin(), rw2.b.end());
    std::copy(nested.begin(), nested.end(), outer.b.begin() + 100);
    outer.dir(8, {{0x002E, 7, static_cast<std::uint32_t>(nested.size()), 100}});
    EXPECT_FALSE(outer.read().lens_model);

    // The Panasonic maker note's lens entry 0x0051.
    Block note(true, 256);
    // The explicit length keeps the three trailing NULs, which makes the header 12 bytes and puts
    // the note's directory at 100 + 12 = 112.
    const std::string_view magic("Panasonic\0\0\0", 12);
    note.text(100, magic);
    note.text(200, "NO-LENS\0");
    // The text offset 200 counts from the start of the TIFF block, not from the note, and lies
    // beyond the note's stated 60 bytes.
    note.dir(112, {{0x0051, 2, 8, 200}});
    note.dir(8, {{0x927C, 7, 60, 100}});
    EXPECT_FALSE(note.read().lens_model) << "NO-LENS is no lens";
    // The new name is as long as the old one and overwrites it fully. Finding it shows that the
    // entry was being read before and that NO-LENS was turned down by its value.
    note.text(200, "G VARIO\0");
    EXPECT_EQ(note.read().lens_model, "G VARIO");
}

TEST(ExifReader, InvalidHeadersGiveNone) {
    // In order: two different byte-order letters, a first directory at 4 inside the 8-byte header,
    // one at 9 where the nine bytes end, and a header cut after three bytes.
    for (std::vector<std::uint8_t> bad : {std::vector<std::uint8_t>{'I', 'M', 42, 0, 8, 0, 0, 0, 0},
                                          std::vector<std::uint8_t>{'I', 'I', 42, 0, 4, 0, 0, 0, 0},
                                          std::vector<std::uint8_t>{'I', 'I', 42, 0, 9, 0, 0, 0, 0},
                                          std::vector<std::uint8_t>{'I', 'I', 42}})
        EXPECT_FALSE(parse_exif_ifds(bad));
    // For data of no known format the whole-file reader gives an empty record, not an error.
    EXPECT_TRUE(read_embedded_exif(std::vector<std::uint8_t>{1, 2, 3}).is_empty());
}

std::vector<std::uint8_t> app1(std::string_view header, const std::vector<std::uint8_t>& body) {
    // The segment length counts its own two bytes, the header and the body, but not the marker. An
    // Exif header with a 64-byte block gives 2 + 6 + 64 = 72. The field has 16 bits, so the total
    // must stay below 65536.
    const std::size_t len = 2 + header.size() + body.size();
    std::vector<std::uint8_t> seg{0xFF, 0xE1, static_cast<std::uint8_t>(len >> 8),
                                  static_cast<std::uint8_t>(len)};
    seg.insert(seg.end(), header.begin(), header.end());
    seg.insert(seg.end(), body.begin(), body.end());
    return seg;
}

TEST(ExifReader, JpegSegmentWalk) {
    Block block(true, 64);
    block.text(40, "Maker\0");
    block.dir(8, {{0x010F, 2, 6, 40}});
    const auto exif = app1(std::string_view("Exif\0\0", 6), block.b);
    const auto xmp =
        app1(std::string_view("http://ns.adobe.com/xap/1.0/\0", 29), {'<', 'x', '/', '>'});
    const std::vector<std::uint8_t> soi{0xFF, 0xD8}, sos{0xFF, 0xDA, 0x00, 0x02}, eoi{0xFF, 0xD9};

    // The XMP segment comes first and has the same APP1 marker, so the walk has to check the
    // header text and carry on to the Exif segment.
    std::vector<std::uint8_t> jpeg = soi;
    jpeg.insert(jpeg.end(), xmp.begin(), xmp.end());
    jpeg.insert(jpeg.end(), exif.begin(), exif.end());
    jpeg.insert(jpeg.end(), eoi.begin(), eoi.end());
    EXPECT_EQ(read_embedded_exif(jpeg).make, "Maker");

    // After the start-of-scan marker comes image data, where the search stops, so an Exif segment
    // placed there is not found.
    std::vector<std::uint8_t> late = soi;
    late.insert(late.end(), sos.begin(), sos.end());
    late.insert(late.end(), exif.begin(), exif.end());
    EXPECT_FALSE(jpeg_find_exif_block(late));
}

std::vector<std::uint8_t> png_with(const std::vector<std::vector<std::uint8_t>>& chunks) {
    std::vector<std::uint8_t> png{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    for (const auto& c : chunks) png.insert(png.end(), c.begin(), c.end());
    const auto iend = make_png_chunk("IEND", {});
    png.insert(png.end(), iend.begin(), iend.end());
    return png;
}

TEST(ExifReader, PngReadsTheFirstExifChunkAndTheXmpText) {
    Block first(true, 64), second(true, 64);
    first.text(40, "First\0");
    first.dir(8, {{0x010F, 2, 6, 40}});
    second.text(40, "Second\0");
    second.dir(8, {{0x010F, 2, 7, 40}});
    // Both chunks are valid and name different makers, so the result shows that the first is taken
    // and the second does not replace it.
    const auto png = png_with({make_png_chunk("eXIf", first.b), make_png_chunk("eXIf", second.b)});
    EXPECT_EQ(read_embedded_exif(png).make, "First");

    std::vector<std::uint8_t> itxt;
    // The keyword takes 17 bytes and its NUL is byte 17. Byte 18 is the compression flag and 19
    // the method, then two NULs end the empty language and translated keyword, 22 bytes in all.
    const std::string_view head("XML:com.adobe.xmp\0\0\0\0\0", 22);
    itxt.insert(itxt.end(), head.begin(), head.end());
    const std::string body = "<x:xmpmeta/>";
    itxt.insert(itxt.end(), body.begin(), body.end());
    EXPECT_EQ(png_xmp_text(png_with({make_png_chunk("iTXt", itxt)})), body);
    itxt[18] = 1;  // compressed: passed over
    EXPECT_FALSE(png_xmp_text(png_with({make_png_chunk("iTXt", itxt)})));
}

std::vector<std::uint8_t> box(std::string_view type, const std::vector<std::uint8_t>& payload) {
    // The size of a box counts its own 8-byte header and is stored big-endian: a 3-byte payload
    // gives 11.
    const std::uint32_t size = static_cast<std::uint32_t>(8 + payload.size());
    std::vector<std::uint8_t> b{
        static_cast<std::uint8_t>(size >> 24), static_cast<std::uint8_t>(size >> 16),
        static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)};
    b.insert(b.end(), type.begin(), type.end());
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

std::vector<std::uint8_t> concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(ExifReader, Cr3BoxesMergeWithEarlierBoxesWinning) {
    // CMT1 and CMT2 disagree on the make, and only CMT2 has a model. The result must keep the
    // first make and still take the model from the second box.
    Block cmt1(true, 128), cmt2(true, 128), cmt3(true, 128);
    cmt1.text(60, "Canon\0");
    cmt1.dir(8, {{0x010F, 2, 6, 60}});
    cmt2.text(60, "Other\0");
    cmt2.text(70, "Canon EOS R6\0");
    cmt2.dir(8, {{0x010F, 2, 6, 60}, {0x0110, 2, 13, 70}});
    cmt3.text(60, "Lens3\0");
    cmt3.dir(8, {{0xA434, 2, 6, 60}});
    const std::vector<std::uint8_t> uuid{0x85, 0xC0, 0xB6, 0x87, 0x82, 0x0F, 0x11, 0xE0,
                                         0x81, 0x11, 0xF4, 0xCE, 0x46, 0x2B, 0x6A, 0x48};
    // A uuid box carries its 16-byte identifier ahead of its contents, so the CMT boxes begin
    // after it.
    const auto meta_box =
        box("uuid", concat({uuid, box("CMT1", cmt1.b), box("CMT2", cmt2.b), box("CMT3", cmt3.b)}));
    // The unrelated box before the metadata makes the reader step over a sibling by its size
    // instead of expecting the uuid box first.
    const auto file = concat(
        {box("ftyp", {'c', 'r', 'x', ' '}), box("moov", concat({box("xxxx", {1}), meta_box}))});
    const auto m = read_embedded_exif(file);
    EXPECT_EQ(m.make, "Canon");
    EXPECT_EQ(m.model, "Canon EOS R6");
    EXPECT_FALSE(m.lens_model) << "CMT3 holds maker notes and is not read";
    // The block list still includes CMT3, so leaving it out is the work of read_embedded_exif, not
    // of the box search.
    const auto blocks = cr3_metadata_blocks(file);
    ASSERT_TRUE(blocks);
    EXPECT_EQ(blocks->size(), 3u);
}

TEST(ExifReader, RafEmbeddedJpeg) {
    Block block(true, 64);
    block.text(40, "FUJIFILM\0");
    block.dir(8, {{0x010F, 2, 9, 40}});
    auto jpeg =
        concat({{0xFF, 0xD8}, app1(std::string_view("Exif\0\0", 6), block.b), {0xFF, 0xD9}});
    // The JPEG is appended straight after this 100-byte header, which is why the offset stored
    // below is 100.
    std::vector<std::uint8_t> raf(100, 0);
    std::memcpy(raf.data(), "FUJIFILMCCD-RAW ", 16);
    const std::uint32_t off = 100, len = static_cast<std::uint32_t>(jpeg.size());
    for (int i = 0; i < 4; ++i) {
        // The offset goes in at 84 and the length at 88, both with the high byte first.
        raf[84 + i] = static_cast<std::uint8_t>(off >> (24 - 8 * i));
        raf[88 + i] = static_cast<std::uint8_t>(len >> (24 - 8 * i));
    }
    raf.insert(raf.end(), jpeg.begin(), jpeg.end());
    EXPECT_EQ(read_embedded_exif(raf).make, "FUJIFILM");
}

TEST(ExifReader, BmffBoxHeaders) {
    const auto plain = box("abcd", {1, 2, 3});
    const auto b = read_bmff_box(plain, 0);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->payload, 8u);
    EXPECT_EQ(b->end, 11u);
    // A size of 0 means that the box runs to the end of the data, here byte 10.
    std::vector<std::uint8_t> to_end{0, 0, 0, 0, 'a', 'b', 'c', 'd', 9, 9};
    EXPECT_EQ(read_bmff_box(to_end, 0)->end, 10u);
    // A size of 1 means that a 64-bit size follows the type, which makes the header 16 bytes. The
    // stated 40 exceeds the 16 bytes present, so the box ends there with an empty payload.
    std::vector<std::uint8_t> huge{0, 0, 0, 1, 'a', 'b', 'c', 'd', 0, 0, 0, 0, 0, 0, 0, 40};
    const auto h = read_bmff_box(huge, 0);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->end, 16u) << "cut at the end of the data";
    EXPECT_EQ(h->payload, 16u);
    // The payload start is held back to the end of the box at 4, so the payload range stays empty
    // and never runs backwards.
    const auto tiny = read_bmff_box(std::vector<std::uint8_t>{0, 0, 0, 4, 'a', 'b', 'c', 'd'}, 0);
    ASSERT_TRUE(tiny) << "a size below the header still moves forward";
    EXPECT_EQ(tiny->end, 4u);
    EXPECT_EQ(tiny->payload, 4u);
    // An end equal to the start would keep a loop over boxes in the same place for ever, so this
    // header gives no box.
    EXPECT_FALSE(read_bmff_box(
        std::vector<std::uint8_t>{0, 0, 0, 1, 'a', 'b', 'c', 'd', 0, 0, 0, 0, 0, 0, 0, 0}, 0))
        << "a 64-bit size of 0 does not move forward";
    // From offset 4 only 7 of the 11 bytes remain, one fewer than a header needs.
    EXPECT_FALSE(read_bmff_box(plain, 4)) << "fewer than 8 bytes";
}

}  // namespace
}  // namespace tervix::io
