// The output metadata record (emptiness, merge, display names and texts) and the render XMP packet.
#include "io/metadata/render_xmp.h"

#include <gtest/gtest.h>

#include "io/metadata/export_metadata.h"

namespace tervix::io {
namespace {

// Compares the packet from build_render_xmp byte for byte with text written out here, then checks
// the ExportMetadata record and its display strings. The whole-packet tests wrap an expected body
// between kHead and kTail, so a changed namespace, attribute order or space in the frame fails
// them. The remaining packet checks search for single elements. The record tests need no packet:
// they set optional fields directly and look at emptiness, merging, the camera name and number
// formatting.
const std::string kHead =
    "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta "
    "xmlns:x=\"adobe:ns:meta/\">"
    "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
    "rdf:about=\"\" "
    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
    "xmlns:xmpMM=\"http://ns.adobe.com/xap/1.0/mm/\" "
    "xmlns:stRef=\"http://ns.adobe.com/xap/1.0/sType/ResourceRef#\" "
    "xmlns:tervix=\"" +
    std::string(kOutputXmpNamespace) + "\">";
const std::string kTail = "</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";

TEST(RenderXmp, MinimalPacket) {
    // Empty fields still give a dc:subject with an empty bag, while the rating, source and
    // rendered elements are left out.
    EXPECT_EQ(build_render_xmp({}), kHead + "<dc:subject><rdf:Bag></rdf:Bag></dc:subject>" + kTail);
    EXPECT_EQ(build_keywords_xmp({}), build_render_xmp({}));
}

TEST(RenderXmp, FullBakePacket) {
    const std::vector<std::string> keywords{"a < b & c > d", "say \"hi\""};
    // The rating 9 comes out as 5, the top of the scale. In the date, the first two colons become
    // dashes and the space becomes T. Double quotes stay as they are because the keywords are
    // element text, not attribute values.
    RenderXmpFields f{"IMG_1.CR3", "2024:05:01 12:34:56", keywords, 9, true};
    EXPECT_EQ(
        build_render_xmp(f),
        kHead +
            "<dc:subject><rdf:Bag><rdf:li>a &lt; b &amp; c &gt; d</rdf:li><rdf:li>say "
            "\"hi\"</rdf:li></rdf:Bag>"
            "</dc:subject><xmp:Rating>5</xmp:Rating><xmpMM:DerivedFrom rdf:parseType=\"Resource\">"
            "<stRef:filePath>IMG_1.CR3</stRef:filePath><xmp:CreateDate>2024-05-01T12:34:56</"
            "xmp:CreateDate>"
            "</xmpMM:DerivedFrom><tervix:Rendered>True</tervix:Rendered>" +
            kTail);
    // The tervix:Rendered element in the packet above has the same length: 17 for the opening tag,
    // 4 for True and 18 for the closing tag.
    EXPECT_EQ(kRenderedMarker.size(), 39u);
}

TEST(RenderXmp, OptionalPieces) {
    RenderXmpFields no_source;
    // CreateDate is written inside DerivedFrom, so without a source name it has no place to go. A
    // rating of 0 is a set value, unlike an absent one, and is written.
    no_source.create_date = "2024:05:01";
    no_source.rating = 0;
    const auto packet = build_render_xmp(no_source);
    EXPECT_EQ(packet.find("CreateDate"), std::string::npos) << "a date needs a source name";
    EXPECT_NE(packet.find("<xmp:Rating>0</xmp:Rating>"), std::string::npos);
    RenderXmpFields date_only;
    date_only.source_name = "x";
    date_only.create_date = "2024:05:01";
    EXPECT_NE(build_render_xmp(date_only).find("<xmp:CreateDate>2024-05-01</xmp:CreateDate>"),
              std::string::npos);
    // Escaping twice is not harmless: the ampersand of an existing entity is escaped again, so
    // callers must pass raw text.
    EXPECT_EQ(escape_xml_text("&lt;"), "&amp;lt;");
}

TEST(ExportMetadataRecord, EmptinessAndMerge) {
    ExportMetadata m;
    EXPECT_TRUE(m.is_empty());
    m.rendered = true;
    EXPECT_FALSE(m.is_empty());
    ExportMetadata borders;
    borders.sensor_borders = std::array<std::uint32_t, 4>{1, 2, 3, 4};
    EXPECT_FALSE(borders.is_empty());
    ExportMetadata raw_name;
    raw_name.raw_file_name = "x.dng";
    EXPECT_FALSE(raw_name.is_empty());

    ExportMetadata first, second;
    first.make = "Canon";
    second.make = "Nikon";
    second.model = "D850";
    second.raw_file_name = "a.nef";
    // Four zeros still make the optional set, so the merge has a value it could copy and the check
    // below is meaningful.
    second.sensor_borders = std::array<std::uint32_t, 4>{};
    second.rendered = true;
    second.iso = 100;
    // Fills unset fields and leaves set ones alone, so Canon stays while model and iso arrive. The
    // raw file name, sensor borders and rendered flag are not carried over, although each of them
    // makes a record non-empty.
    first.fill_missing_from(second);
    EXPECT_EQ(first.make, "Canon");
    EXPECT_EQ(first.model, "D850");
    EXPECT_EQ(first.iso, 100u);
    EXPECT_FALSE(first.raw_file_name);
    EXPECT_FALSE(first.sensor_borders);
    EXPECT_FALSE(first.rendered);
}

// The make is put before the model unless the model already starts with the make's leading word,
// whatever its case: NIKON CORPORATION adds nothing to NIKON D850. Surrounding blanks go,
// including the em space after X100V.
TEST(ExportMetadataRecord, CameraName) {
    struct Case {
        std::optional<std::string> make, model;
        std::optional<std::string> name;
    } cases[] = {
        {"Canon", "Canon EOS R5", "Canon EOS R5"},
        {"NIKON CORPORATION", "NIKON D850", "NIKON D850"},
        {"SONY", "ILCE-7M3", "SONY ILCE-7M3"},
        {"OLYMPUS IMAGING CORP.", "E-M1", "OLYMPUS IMAGING CORP. E-M1"},
        {"FUJIFILM", "X-T4", "FUJIFILM X-T4"},
        {std::nullopt, "  X100V \xE2\x80\x83", "X100V"},
        {" Leica ", std::nullopt, "Leica"},
        {std::nullopt, std::nullopt, std::nullopt},
        {"canon", "CANON EOS 5D", "CANON EOS 5D"},
    };
    for (const auto& c : cases) {
        ExportMetadata m;
        m.make = c.make;
        m.model = c.model;
        EXPECT_EQ(camera_name(m), c.name) << c.make.value_or("-") << " / " << c.model.value_or("-");
    }
}

// Zero bias has its own text even over a zero denominator, where the other formats give an empty
// string. The sign comes from the unrounded value, so 3/100 reads +0.0. Shutter and aperture drop
// a trailing .0 after rounding to one decimal: 1.04 gives 1s. 195/100 must round up to 2.0, though
// the nearest double lies just below 1.95 and printing it directly to one decimal would give 1.9.
TEST(ExportMetadataRecord, DisplayTexts) {
    struct Case {
        std::string (*format)(std::int64_t, std::int64_t);
        std::int64_t num, den;
        const char* text;
    } cases[] = {
        {format_exposure_bias, 0, 0, "0 EV"},
        {format_exposure_bias, -33, 100, "-0.3 EV"},
        {format_exposure_bias, 3, 100, "+0.0 EV"},
        {format_exposure_bias, 7, 10, "+0.7 EV"},
        {format_exposure_bias, 2, 1, "+2.0 EV"},
        {format_focal_length, 0, 1, ""},
        {format_focal_length, 35, 0, ""},
        {format_focal_length, 50, 1, "50 mm"},
        {format_shutter, 1, 250, "1/250"},
        {format_shutter, 2, 1, "2s"},
        {format_shutter, 104, 100, "1s"},
        {format_shutter, 106, 100, "1.1s"},
        {format_shutter, 1, 0, ""},
        {format_aperture, 28, 10, "f/2.8"},
        {format_aperture, 4, 1, "f/4"},
        {format_aperture, 195, 100, "f/2"},
        {format_aperture, 5, 0, ""},
        {format_aperture, -28, 10, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.format(c.num, c.den), c.text) << c.num << "/" << c.den;
}

}  // namespace
}  // namespace tervix::io
