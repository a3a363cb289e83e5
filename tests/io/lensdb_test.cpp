// The lens database: reading lens blocks by their substring rules, loading a folder, finding a
// lens by name and interpolating its calibration, on small fixtures and on Debian's lens data.
#include "io/lensdb.h"

#include <array>
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "output_support.h"

namespace tervix::io {
namespace {

using test::TempDir;
using test::write_text;

// Follows lens data from text to correction values: lens blocks are parsed into records, a folder
// of files becomes a database, a name picks one record, and the lookups interpolate that record's
// entries for a focal length and aperture. The parser works by searching for tags as text, so
// several tests fix results that a real XML parser would not give. Small blocks and hand-made
// records isolate one rule at a time. The last group repeats the main lookups on the installed
// lens data, loaded once and shared read-only by its tests.
std::string lens_block(const std::string& maker, const std::string& model,
                       const std::string& calibration = "") {
    return "<lens>\n  <maker>" + maker + "</maker>\n  <model>" + model + "</model>\n" +
           calibration + "</lens>\n";
}

// A function that returns a value cannot use ASSERT, so a wrong count is only noted here. The
// empty record then avoids calling front() on an empty vector and lets the caller's checks fail
// normally.
LensRecord one_record(const std::string& text) {
    const auto records = parse_lens_file(text);
    EXPECT_EQ(records.size(), 1u);
    return records.empty() ? LensRecord{} : records.front();
}

// ---- Reading ------------------------------------------------------------------------------------

TEST(LensFile, ReadsMakerModelMountCropAndCalibration) {
    // One block with a complete set of elements. It also holds things to pass over: a translated
    // model, a second mount, and spaces around the crop factor.
    const auto lens = one_record(R"(<lensdatabase version="1">
    <mount><name>Nikon Z</name></mount>
    <lens>
        <maker>Nikon</maker>
        <model>NIKKOR Z 24-70mm f/4 S</model>
        <model lang="de">Anderes</model>
        <mount>Nikon Z</mount>
        <mount>Second</mount>
        <cropfactor> 1.6 </cropfactor>
        <type>rectilinear</type>
        <calibration>
            <distortion model="ptlens" focal="24" a="0.032" b="-0.114" c="0.073"/>
            <tca model="poly3" focal="24" vr="1.0002247" vb="1.0000753"/>
            <vignetting model="pa" focal="24" aperture="4" distance="10" k1="-0.5" k2="0.1" k3="-0.02"/>
        </calibration>
    </lens></lensdatabase>)");
    EXPECT_EQ(lens.maker, "Nikon");
    EXPECT_EQ(lens.model, "NIKKOR Z 24-70mm f/4 S");
    // The first mount inside the lens counts, not the name in the separate mount element above it.
    EXPECT_EQ(lens.mount, "Nikon Z");
    EXPECT_FLOAT_EQ(lens.crop_factor, 1.6f);
    ASSERT_EQ(lens.distortion.size(), 1u);
    EXPECT_EQ(lens.distortion[0].model, "ptlens");
    EXPECT_FLOAT_EQ(lens.distortion[0].focal, 24);
    EXPECT_FLOAT_EQ(lens.distortion[0].a, 0.032f);
    EXPECT_FLOAT_EQ(lens.distortion[0].b, -0.114f);
    EXPECT_FLOAT_EQ(lens.distortion[0].c, 0.073f);
    ASSERT_EQ(lens.tca.size(), 1u);
    EXPECT_FLOAT_EQ(lens.tca[0].vr, 1.0002247f);
    // The element has no cr attribute, so this coefficient takes its neutral value of 0.
    EXPECT_FLOAT_EQ(lens.tca[0].cr, 0);
    EXPECT_FLOAT_EQ(lens.tca[0].vb, 1.0000753f);
    ASSERT_EQ(lens.vignetting.size(), 1u);
    EXPECT_FLOAT_EQ(lens.vignetting[0].aperture, 4);
    EXPECT_FLOAT_EQ(lens.vignetting[0].distance, 10);
    EXPECT_FLOAT_EQ(lens.vignetting[0].k3, -0.02f);
}

// The search looks for the bare opening tag, so an element with an attribute is not found at all.
// With nothing but a translated model the lens has no model and is dropped.
TEST(LensFile, ChildElementsWithAttributesAreLanguageVariantsAndPassedOver) {
    EXPECT_TRUE(
        parse_lens_file(R"(<lens><maker>M</maker><model lang="en">X</model></lens>)").empty());
    const auto lens = one_record(
        R"(<lens><maker>M</maker><model lang="en">X</model><model>Plain</model></lens>)");
    EXPECT_EQ(lens.model, "Plain");
}

// The result of a replacement is not scanned again: "&amp;amp;" becomes "&amp;" and not "&". Other
// references stay as written. A maker that is blank or empty still gives a record, unlike a
// missing model.
TEST(LensFile, OnlyAmpersandReferencesAreDecodedInOnePass) {
    struct Case {
        const char* written;
        const char* read;
    };
    for (const Case c : {Case{"A &amp; B", "A & B"}, Case{"A &lt; B", "A &lt; B"},
                         Case{"&amp;amp;", "&amp;"}, Case{"  \t", ""}, Case{"", ""}}) {
        const auto lens = one_record(lens_block(c.written, "Model"));
        EXPECT_EQ(lens.maker, c.read) << c.written;
    }
}

// The whole text has to be a number. "1,5" is neither cut to 1 nor read as 1.5 but falls back to
// 1, as does a missing element.
TEST(LensFile, CropFactorDefaultsToOneWhenMissingOrNotANumber) {
    EXPECT_FLOAT_EQ(one_record(lens_block("M", "X")).crop_factor, 1.0f);
    EXPECT_FLOAT_EQ(one_record(lens_block("M", "X", "<cropfactor>big</cropfactor>")).crop_factor,
                    1.0f);
    EXPECT_FLOAT_EQ(one_record(lens_block("M", "X", "<cropfactor>1,5</cropfactor>")).crop_factor,
                    1.0f);
}

TEST(LensFile, DistortionEntriesTakeK1AndK2AndDropUnreadableOnes) {
    const auto lens = one_record(lens_block("M", "X", R"(
        <distortion model="poly3" focal="50" k1="-0.01"/>
        <distortion model="ptlens" focal="24" a="0.1" b="0.2" c="0.3"/>
        <distortion model="poly5" focal="35" a="0.5" k1="0.9" k2="0.7"/>
        <distortion model="ptlens" focal=" 70" a="1"/>
        <distortion focal="70" a="1"/>
        <distortion model="ptlens" focal="85" beta="9" a="1"/>)"));
    // Six elements give four entries. The focal length with a leading space cannot be read, since
    // attribute numbers are not trimmed the way the crop factor is, and one element has no model.
    ASSERT_EQ(lens.distortion.size(), 4u);
    const LensDistortion& poly3 = lens.distortion[0];
    EXPECT_EQ(poly3.model, "poly3");
    // k1 is stored in a and k2 in b when the element has no a or b of its own, so the later code
    // finds each model's numbers in the same three fields.
    EXPECT_FLOAT_EQ(poly3.a, -0.01f);
    EXPECT_FLOAT_EQ(poly3.b, 0);
    EXPECT_FLOAT_EQ(poly3.c, 0);
    EXPECT_FLOAT_EQ(lens.distortion[1].c, 0.3f);
    EXPECT_FLOAT_EQ(lens.distortion[2].a, 0.5f);  // "a" before "k1"
    // This element has no b, so its k2 of 0.7 is taken.
    EXPECT_FLOAT_EQ(lens.distortion[2].b, 0.7f);
    // Attribute names are found as text: "beta" ends in "a" and is found first.
    EXPECT_FLOAT_EQ(lens.distortion[3].a, 9);
}

// A linear entry becomes a poly3 entry with only the v terms set: kr goes to vr, and the missing
// kb gives a vb of 1, which means no scaling. The acm entry and the one without a model are
// dropped.
TEST(LensFile, TcaEntriesAreHeldInThePoly3Form) {
    const auto lens = one_record(lens_block("M", "X", R"(
        <tca model="linear" focal="24" kr="1.001"/>
        <tca model="poly3" focal="35" cr="0.2" vb="x"/>
        <tca model="acm" focal="50" kr="1.5"/>
        <tca focal="70" kr="1.5"/>)"));
    ASSERT_EQ(lens.tca.size(), 2u);
    const LensTca& linear = lens.tca[0];
    EXPECT_FLOAT_EQ(linear.vr, 1.001f);
    EXPECT_FLOAT_EQ(linear.vb, 1.0f);
    EXPECT_FLOAT_EQ(linear.cr + linear.br + linear.cb + linear.bb, 0);
    const LensTca& poly3 = lens.tca[1];
    // Missing or unreadable v terms count as 1 and not 0, because they are scale factors and 0
    // would collapse the channel.
    EXPECT_FLOAT_EQ(poly3.vr, 1.0f);
    EXPECT_FLOAT_EQ(poly3.cr, 0.2f);
    EXPECT_FLOAT_EQ(poly3.vb, 1.0f);
}

// A missing distance is read as 0 and the entry stays, but without a focal length the entry could
// not be placed, so the third element is dropped.
TEST(LensFile, OnlyPaVignettingIsTakenWithZeroForMissingNumbers) {
    const auto lens = one_record(lens_block("M", "X", R"(
        <vignetting model="acm" focal="24" aperture="4" distance="10" k1="1" k2="1" k3="1"/>
        <vignetting model="pa" focal="24" aperture="4" k1="-0.3"/>
        <vignetting model="pa" aperture="4" k1="-0.3"/>)"));
    ASSERT_EQ(lens.vignetting.size(), 1u);
    EXPECT_FLOAT_EQ(lens.vignetting[0].distance, 0);
    EXPECT_FLOAT_EQ(lens.vignetting[0].k1, -0.3f);
}

TEST(LensFile, NumbersReadWithoutLocaleIncludingInfinityAndNan) {
    // The raw string needs the delimiter x, because the characters after nan(1 would otherwise end
    // it early.
    const auto lens = one_record(lens_block("M", "X", R"x(
        <distortion model="a" focal="inf" a="+1.5"/>
        <distortion model="b" focal="NaN" a="1e50"/>
        <distortion model="c" focal="Infinity" a="0x10"/>
        <distortion model="d" focal="1e-50" a="-1e50"/>
        <distortion model="e" focal="nan(1)" a="1"/>
        <distortion model="f" focal="2.5 " a="1"/>)x"));
    // An unreadable focal length drops the entry, as with "nan(1)" and the trailing space in "2.5
    // ". An unreadable coefficient only falls back to 0, so the entry with 0x10 stays.
    ASSERT_EQ(lens.distortion.size(), 4u);
    EXPECT_TRUE(std::isinf(lens.distortion[0].focal));
    EXPECT_FLOAT_EQ(lens.distortion[0].a, 1.5f);
    EXPECT_TRUE(std::isnan(lens.distortion[1].focal));
    // A value too large for a float becomes infinity with its sign, and one too small becomes 0;
    // neither makes the number unreadable.
    EXPECT_TRUE(std::isinf(lens.distortion[1].a));
    EXPECT_FLOAT_EQ(lens.distortion[2].a, 0);  // hexadecimal is not a number here
    EXPECT_EQ(lens.distortion[3].focal, 0.0f);
    EXPECT_TRUE(std::isinf(lens.distortion[3].a) && lens.distortion[3].a < 0);
}

TEST(LensFile, BlocksFollowTheTagSearch) {
    // A lens without an end tag at the end is dropped, the earlier ones stay.
    auto records = parse_lens_file(lens_block("A", "One") + "<lens><maker>B</maker><model>Two");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].model, "One");
    // A lens whose end tag is missing runs on into the next lens.
    records = parse_lens_file(
        R"(<lens><maker>A</maker><model>One</model><distortion model="p" focal="10" a="1"/>)" +
        lens_block("B", "Two", R"(<distortion model="p" focal="20" a="2"/>)"));
    // The block runs from the first start tag to the first end tag, which belongs to the second
    // lens. Maker and model come from their first occurrence, whereas the distortion entries of
    // both lenses are collected.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].maker, "A");
    EXPECT_EQ(records[0].distortion.size(), 2u);
    // A commented-out lens is read like any other.
    records = parse_lens_file("<!-- " + lens_block("C", "Hidden") + " -->");
    // The tag search does not know about comments, so the markers around the block change nothing.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].model, "Hidden");
}

TEST(LensFile, SelfClosingElementsNeedASpaceAfterTheName) {
    // Three near misses in one text: a tab after the name, a longer name that starts the same way,
    // and a proper element that contains another one.
    const std::string block =
        "<distortion\tmodel=\"x\"/><distortionx a=\"1\"/><distortion a=\"2\">"
        "<inner/></distortion>";
    const auto elements = xml_elements_named(block, "distortion");
    ASSERT_EQ(elements.size(), 1u);
    // The element ends at the first "/>" after its start, which here is that of the inner element,
    // so the text stops before the closing tag.
    EXPECT_EQ(elements[0], "<distortion a=\"2\"><inner/>");
    EXPECT_EQ(xml_attribute(elements[0], "a"), "2");
    // A value without its closing quote, or a child whose end tag does not match, gives nothing
    // and not the rest of the text.
    EXPECT_EQ(xml_attribute("<x a=\"open/>", "a"), std::nullopt);
    EXPECT_EQ(xml_child_text("<maker>A</make>", "maker"), std::nullopt);
}

TEST(LensFolder, ReadsOnlyXmlFilesDirectlyInTheFolder) {
    // A folder that does not exist gives an empty database and no error.
    EXPECT_TRUE(load_lens_database("/nonexistent/lens/folder").records.empty());
    TempDir dir;
    // Both files that count hold the same lens, so the checks below do not depend on the order in
    // which the folder is listed.
    write_text(dir / "a.xml", lens_block("A", "One"));
    write_text(dir / "b.xml", lens_block("A", "One"));
    write_text(dir / "c.XML", lens_block("C", "Capitals"));
    // A name that starts with its only dot has no extension for std::filesystem, so this file is
    // not taken for an XML file.
    write_text(dir / ".xml", lens_block("D", "Dot"));
    write_text(dir / "e.xml.txt", lens_block("E", "Text"));
    // The byte 0xFF makes the text invalid UTF-8, and the file adds no record although its tags
    // are complete.
    write_text(dir / "f.xml", "<lens><maker>\xff</maker><model>Bad</model></lens>");
    // A folder may end in .xml as well; it must not be opened as a file, and subfolders are not
    // searched.
    std::filesystem::create_directory(dir / "folder.xml");
    std::filesystem::create_directory(dir / "sub");
    write_text(dir / "sub" / "g.xml", lens_block("G", "Nested"));
    const LensDatabase db = load_lens_database(dir.path());
    ASSERT_EQ(db.records.size(), 2u);  // the same lens in two files is two records
    EXPECT_EQ(db.records[0].model, "One");
    EXPECT_EQ(db.records[1].model, "One");
}

// ---- Lookup -------------------------------------------------------------------------------------

TEST(LensTokens, SplitLowerAndTrimTheName) {
    struct Case {
        const char* name;
        std::vector<std::string> tokens;
    };
    // Names are lowered first and then split at characters that are neither ASCII letters, digits
    // nor dots. A trailing mm goes ("mmm" leaves "m"), an f before a pure number goes ("f2.8"
    // gives 2.8 but "f2a" stays), and a lone f, an empty rest or an outer dot is dropped.
    // "24-105mm f/4L" thus gives 24, 105 and 4l.
    const Case cases[] = {
        {"AB 24-105mm f/4L II", {"ab", "24", "105", "4l", "ii"}},
        {"105mm mmm mm f2.8 f4 fe f2a F", {"105", "m", "2.8", "4", "fe", "f2a"}},
        {"1.4. (x)", {"1.4", "x"}},
        {"\xE2\x84\xAA"
         "10",
         {"k10"}},  // the Kelvin sign lowers to an ASCII k
        {"Sch\xC3\xB6n", {"sch", "n"}},
        {"f/ mm", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(lens_name_tokens(c.name), c.tokens) << c.name;
}

// The number of distortion entries decides between equal matches, so the tests choose it to steer
// or to tempt the lookup. The focal lengths run 10, 11, 12 and so on.
LensRecord record(const std::string& maker, const std::string& model, std::size_t distortions) {
    LensRecord lens{.maker = maker, .model = model};
    for (std::size_t i = 0; i < distortions; ++i)
        lens.distortion.push_back({.model = "ptlens", .focal = float(10 + i)});
    return lens;
}

TEST(LensFind, NamesThatSayNoLensFindNothing) {
    // The record contains the words n, a, no and lens on purpose. A plain word comparison would
    // match "n/a" and "No-Lens", so these names have to be turned away before any comparison.
    LensDatabase db{{record("Generic", "n a No Lens f mm", 1)}};
    for (const char* name : {" n/a ", "No-Lens", "no-lens", "---", "", "  ", "f/ mm"})
        EXPECT_EQ(db.find_lens(name), nullptr) << name;
}

TEST(LensFind, NamesWithoutDigitsNeedEveryToken) {
    // The plain Fisheye has more distortion entries, yet it lacks the word "pro" and cannot win.
    // "Fisheye Max" shares a word with both records, which is not enough when there are no numbers
    // to match.
    LensDatabase db{{record("Acme", "Fisheye", 3), record("Acme", "Fisheye Pro", 1)}};
    ASSERT_NE(db.find_lens("Fisheye Pro"), nullptr);
    EXPECT_EQ(db.find_lens("Fisheye Pro")->model, "Fisheye Pro");
    EXPECT_EQ(db.find_lens("Fisheye Max"), nullptr);
}

TEST(LensFind, DigitsMustAllOccurAndTheBestScoreWins) {
    // The 24-105mm record has the most entries but lacks the number 70, so it is out before scores
    // or entries are compared.
    LensDatabase db{{record("Acme", "24-70mm f/4", 1), record("Acme", "24-70mm f/2.8", 0),
                     record("Acme", "24-105mm f/4", 5)}};
    EXPECT_EQ(db.find_lens("24-70mm")->model, "24-70mm f/4");  // more distortion entries
    // The number 2.8 is missing from the f/4 record, so the other one is found although it has no
    // distortion entries.
    EXPECT_EQ(db.find_lens("Acme 24-70mm f/2.8")->model, "24-70mm f/2.8");
    // A name with a word must share at least one word with the record.
    EXPECT_EQ(db.find_lens("Zeta 24-70mm"), nullptr);
}

// The words a name shares with a record must identify it: most of the name's words, or all of the
// record's. A word every kind of lens may carry is not enough when both have words of their own.
TEST(LensFind, SharedWordsMustBeMostOfTheNameOrAllOfTheRecord) {
    // Records with very different numbers of words of their own, from one word and two numbers to
    // a long sentence, so that each half of the rule can be tested apart from the other.
    const LensDatabase db{
        {record("Carl Zeiss", "DSC-F707 & compatibles, macro at 12 inches lens-to-subject", 7),
         record("Samyang", "Samyang 14mm f/2.8", 2),
         record("Samyang", "Samyang 35mm T1.5 Cine Lens", 1),
         record("Voigtl\xC3\xA4nder", "Nokton 40mm f/1.2 Aspherical", 1),
         record("Nikon", "Nikon AF-S DX Zoom-Nikkor 18-55mm f/3.5-5.6G ED", 3)}};
    struct Case {
        const char* name;
        const char* model;  // nullptr: no match
    };
    // Half is not most: "Zoom Lens 18-55mm" shares one of its two words with the Nikon and fails.
    // "Voigtlander Nokton 40mm F1.2 Aspherical" shares two of three, since the umlaut splits the
    // maker's name, and passes. "Samyang 14mm f/2.8 UMC" shares only one of two, but that is the
    // record's only word.
    const Case cases[] = {
        // One shared word against a record with many words of its own.
        {"Nonexistent Lens 12mm", nullptr},
        {"Nonexistent Macro 12mm", nullptr},
        {"Acme Lens 35mm", nullptr},
        {"Zoom Lens 18-55mm", nullptr},
        // No word in common, or a number the record lacks.
        {"Unknown 50mm", nullptr},
        {"Acme 35mm", nullptr},
        {"XF 12mm", nullptr},
        {"Samyang 24mm", nullptr},
        // Every word of the record is in the name: the name's own extra words do not matter.
        {"Samyang 14mm f/2.8 UMC", "Samyang 14mm f/2.8"},
        {"Samyang 14mm f/2.8", "Samyang 14mm f/2.8"},
        // Most of the name's words are the record's.
        {"Voigtlander Nokton 40mm F1.2 Aspherical", "Nokton 40mm f/1.2 Aspherical"},
        {"AF-S DX Zoom-Nikkor 18-55mm f/3.5-5.6G ED",
         "Nikon AF-S DX Zoom-Nikkor 18-55mm f/3.5-5.6G ED"},
        {"Samyang 35mm T1.5 Cine", "Samyang 35mm T1.5 Cine Lens"},
        // A name of numbers alone needs only its numbers.
        {"12mm", "DSC-F707 & compatibles, macro at 12 inches lens-to-subject"},
    };
    for (const Case& c : cases) {
        const LensRecord* found = db.find_lens(c.name);
        if (c.model == nullptr) {
            // The message after the check is built only when the check fails, so found is not null
            // when it is read there.
            EXPECT_EQ(found, nullptr) << c.name << " found " << found->model;
        } else {
            ASSERT_NE(found, nullptr) << c.name;
            EXPECT_EQ(found->model, c.model) << c.name;
        }
    }
}

TEST(LensFind, EqualScoresGoToMoreDistortionEntriesThenToTheFirst) {
    // B and C tie in both score and entries; the earlier one wins, which makes the result depend
    // on the loading order.
    LensDatabase db{{record("A", "50mm", 1), record("B", "50mm", 2), record("C", "50mm", 2)}};
    EXPECT_EQ(db.find_lens("50mm")->maker, "B");
}

TEST(LensFind, ARecordWithTokensOfItsOwnLosesToOneThatHasNone) {
    // Both records contain every token of the shorter name. The II version adds one that the name
    // does not have and must lose despite its 9 entries against 3, or a name would get the
    // calibration of the lens's successor.
    LensDatabase db{{record("Canon", "Canon EF 24-105mm f/4L IS II USM", 9),
                     record("Canon", "Canon EF 24-105mm f/4L IS USM", 3)}};
    EXPECT_EQ(db.find_lens("Canon EF 24-105mm f/4L IS USM")->model,
              "Canon EF 24-105mm f/4L IS USM");
    EXPECT_EQ(db.find_lens("Canon EF 24-105mm f/4L IS II USM")->model,
              "Canon EF 24-105mm f/4L IS II USM");
    // When both add tokens of their own, the distortion entries decide.
    EXPECT_EQ(db.find_lens("24-105mm f/4L")->model, "Canon EF 24-105mm f/4L IS II USM");
}

// ---- Interpolation ------------------------------------------------------------------------------

TEST(LensDistortionLookup, BlendsOneModelAndPicksTheNearerAcrossModels) {
    LensRecord lens{.maker = "M", .model = "X"};
    // The entries are stored in falling order of focal length, so the lookup must not rely on the
    // order in the file.
    lens.distortion = {{"poly3", 50, 0.5f, 0, 0}, {"ptlens", 24, 0.1f, 0.2f, 0.3f}};
    // Outside the range: the end entry as stored, with its own focal length.
    auto d = lens_interpolate_by_focal(lens, 10.0f);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->model, "ptlens");
    EXPECT_FLOAT_EQ(d->focal, 24);
    EXPECT_FLOAT_EQ(lens_interpolate_by_focal(lens, 200.0f)->focal, 50);
    // Different models are not blended: 37 mm is nearer 24 (13 against 13 goes to the shorter).
    EXPECT_EQ(lens_interpolate_by_focal(lens, 37.0f)->model, "ptlens");
    EXPECT_FLOAT_EQ(lens_interpolate_by_focal(lens, 37.0f)->focal, 24);
    // 38 mm is 14 from 24 and 12 from 50, so the longer entry is the nearer one and is returned as
    // stored, with its own focal length.
    EXPECT_EQ(lens_interpolate_by_focal(lens, 38.0f)->model, "poly3");
    EXPECT_FLOAT_EQ(lens_interpolate_by_focal(lens, 38.0f)->a, 0.5f);

    lens.distortion = {{"ptlens", 24, 0.1f, 0.2f, 0.3f}, {"ptlens", 50, 0.5f, 0.6f, 0.7f}};
    d = lens_interpolate_by_focal(lens, 37.0f);
    // A blended entry carries the focal length asked for, while an end entry keeps its own. 37
    // lies halfway between 24 and 50, so a is the mean of 0.1 and 0.5.
    EXPECT_FLOAT_EQ(d->focal, 37);
    EXPECT_NEAR(d->a, 0.3f, 1e-6);
    EXPECT_NEAR(d->c, 0.5f, 1e-6);
}

// Without a focal length a single entry is the only possible answer and is used. From two entries
// on a choice would be a guess, so nothing is returned; a lens without entries gives nothing in
// any case.
TEST(LensDistortionLookup, AnAbsentFocalLengthNeedsASingleEntry) {
    LensRecord lens{.maker = "M", .model = "X"};
    EXPECT_FALSE(lens_interpolate_by_focal(lens, 35.0f));
    lens.distortion = {{"ptlens", 24, 0.1f, 0, 0}};
    lens.tca = {{.focal = 24, .vr = 1.1f, .vb = 1.2f}};
    EXPECT_FLOAT_EQ(lens_interpolate_by_focal(lens, std::nullopt)->a, 0.1f);
    EXPECT_FLOAT_EQ(lens_tca_by_focal(lens, std::nullopt)->vr, 1.1f);
    lens.distortion.push_back({"ptlens", 50, 0.2f, 0, 0});
    lens.tca.push_back({.focal = 50, .vr = 1.3f, .vb = 1.4f});
    EXPECT_FALSE(lens_interpolate_by_focal(lens, std::nullopt));
    EXPECT_FALSE(lens_tca_by_focal(lens, std::nullopt));
    // The colour fringe entries are blended in the same way: halfway between 1.1 and 1.3 lies 1.2.
    const auto tca = lens_tca_by_focal(lens, 37.0f);
    EXPECT_FLOAT_EQ(tca->focal, 37);
    EXPECT_NEAR(tca->vr, 1.2f, 1e-6);
    EXPECT_NEAR(tca->vb, 1.3f, 1e-6);
}

TEST(LensDistortionLookup, EntriesWhoseFocalLengthIsNotANumberAreLeftOut) {
    LensRecord lens{.maker = "M", .model = "X"};
    // The NaN entry is left out before the entries are counted. One is left, so an absent focal
    // length still gets an answer, and the large 9s would show up if the entry took part.
    lens.distortion = {{"ptlens", NAN, 9, 9, 9}, {"ptlens", 24, 0.1f, 0, 0}};
    EXPECT_FLOAT_EQ(lens_interpolate_by_focal(lens, std::nullopt)->a, 0.1f);
    EXPECT_FLOAT_EQ(lens_interpolate_by_focal(lens, 100.0f)->a, 0.1f);
    // A requested focal length that is NaN cannot be placed between two entries and gives nothing.
    EXPECT_FALSE(lens_interpolate_by_focal(record("M", "Y", 2), NAN));
}

LensVignetting pa(float focal, float aperture, float distance, float k1, float k2, float k3) {
    return {focal, aperture, distance, k1, k2, k3};
}

// Vignetting changes with the aperture, so without one there is no answer even for a single entry.
// The focal length may be absent here because only one is calibrated, and f/8 beyond the only
// aperture gives that entry.
TEST(LensVignettingLookup, NeedsAnAperture) {
    LensRecord lens{.maker = "M", .model = "X", .vignetting = {pa(24, 4, 10, -0.1f, 0, 0)}};
    EXPECT_FALSE(lens_vignetting_at(lens, 24.0f, std::nullopt));
    EXPECT_FLOAT_EQ((*lens_vignetting_at(lens, std::nullopt, 8.0f))[0], -0.1f);
}

TEST(LensVignettingLookup, KeepsTheFarthestMeasurementOfEachFocalAndAperture) {
    LensRecord lens{.maker = "M", .model = "X"};
    // The distances are 10, 1000 and 1000. The farthest wins, and of two equally far entries the
    // first stays, hence -0.2 and not -0.3.
    lens.vignetting = {pa(24, 4, 10, -0.1f, 0, 0), pa(24, 4, 1000, -0.2f, 0, 0),
                       pa(24, 4, 1000, -0.3f, 0, 0)};
    EXPECT_FLOAT_EQ((*lens_vignetting_at(lens, 24.0f, 4.0f))[0], -0.2f);
}

TEST(LensVignettingLookup, InterpolatesInApertureThenInFocalLength) {
    LensRecord lens{.maker = "M", .model = "X"};
    lens.vignetting = {pa(24, 2.8f, 10, -0.6f, 0.2f, -0.1f), pa(24, 5.6f, 10, -0.2f, 0.1f, 0.0f),
                       pa(50, 2.8f, 10, -0.4f, 0.3f, -0.2f), pa(50, 5.6f, 10, -0.1f, 0.0f, 0.1f)};
    const auto k = lens_vignetting_at(lens, 35.0f, 4.0f);
    ASSERT_TRUE(k);
    // The aperture is weighted linearly by f-number: t = 1.2 / 2.8, about 0.43. The focal length
    // is weighted in millimetres: w = (35 - 24) / (50 - 24), about 0.42. For k1 this gives -0.429
    // at 24 mm and -0.271 at 50 mm, and -0.362 between them.
    const double t = (4.0 - 2.8) / (5.6 - 2.8);
    const double w = 11.0 / 26.0;
    const double at24[] = {-0.6 + t * 0.4, 0.2 - t * 0.1, -0.1 + t * 0.1};
    const double at50[] = {-0.4 + t * 0.3, 0.3 - t * 0.3, -0.2 + t * 0.3};
    for (int i = 0; i < 3; ++i) EXPECT_NEAR((*k)[i], at24[i] + w * (at50[i] - at24[i]), 1e-6);
    // The focal length is clamped to the calibrated range, the aperture to its ends.
    EXPECT_FLOAT_EQ((*lens_vignetting_at(lens, 10.0f, 1.4f))[0], -0.6f);
    // Both values lie past the upper ends, so the entry for 50 mm at f/5.6 is used and nothing is
    // extrapolated.
    EXPECT_FLOAT_EQ((*lens_vignetting_at(lens, 300.0f, 22.0f))[0], -0.1f);
    // Several focal lengths and none given: nothing.
    EXPECT_FALSE(lens_vignetting_at(lens, std::nullopt, 4.0f));
}

TEST(LensVignettingLookup, AnApertureAtEitherEndGivesThatEntryAsStored) {
    // Coefficients far apart in size: a blend with weight 1 (3 + (1e-8 - 3)) loses the small one.
    LensRecord lens{.maker = "M", .model = "X"};
    // The middle aperture makes sure that the ends are found in a real series and not just in a
    // pair.
    lens.vignetting = {pa(24, 2.8f, 10, 3.0f, -3.0f, 2.0f), pa(24, 4.0f, 10, 1.0f, 1.0f, 1.0f),
                       pa(24, 5.6f, 10, 1e-8f, 1e-9f, -1e-8f)};
    struct Case {
        float aperture;
        std::array<float, 3> k;
    };
    // An aperture beyond an end gives the same entry as the end itself, and NaN gives the entry
    // with the largest f-number.
    const Case cases[] = {
        {2.8f, {3.0f, -3.0f, 2.0f}},    {1.4f, {3.0f, -3.0f, 2.0f}},
        {5.6f, {1e-8f, 1e-9f, -1e-8f}}, {22.0f, {1e-8f, 1e-9f, -1e-8f}},
        {NAN, {1e-8f, 1e-9f, -1e-8f}},
    };
    for (const Case& c : cases) {
        const auto k = lens_vignetting_at(lens, 24.0f, c.aperture);
        ASSERT_TRUE(k) << c.aperture;
        // The comparison is exact, not approximate: 1e-8 lost to rounding would come out as 0 and
        // pass any ordinary tolerance.
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ((*k)[i], c.k[i]) << "f/" << c.aperture << " k" << i + 1;
    }
}

// ---- Debian's lens data -------------------------------------------------------------------------

class LensDataFolder : public ::testing::Test {
protected:
    // Reading the whole folder is done once for the suite and not for each test. The tests get
    // only a const reference, so none can change what the next one sees.
    static void SetUpTestSuite() {
        db_ = new LensDatabase(load_lens_database(TERVIX_LENS_DATA_DIR));
    }
    static void TearDownTestSuite() {
        delete db_;
        // Cleared after the delete so that no dangling pointer remains if the suite is set up
        // again in the same process.
        db_ = nullptr;
    }
    static const LensDatabase& db() { return *db_; }

private:
    static inline LensDatabase* db_ = nullptr;
};

TEST_F(LensDataFolder, HoldsEveryLensOfThePackage) {
    // The count belongs to the installed data package, so another release of the data may change
    // it without any change in the parser.
    EXPECT_EQ(db().records.size(), 1172u) << "is liblensfun-data-v1 installed?";
}

TEST_F(LensDataFolder, NikkorZ24To70HasItsCalibrationInterpolated) {
    const LensRecord* lens = db().find_lens("NIKKOR Z 24-70mm f/4 S");
    ASSERT_NE(lens, nullptr);
    EXPECT_EQ(lens->model, "NIKKOR Z 24-70mm f/4 S");
    EXPECT_EQ(lens->distortion.size(), 5u);
    EXPECT_EQ(lens->tca.size(), 5u);
    // Vignetting is measured for combinations of focal length, aperture and distance, so there are
    // far more of these entries than of the other two kinds.
    EXPECT_EQ(lens->vignetting.size(), 50u);
    const auto d = lens_interpolate_by_focal(*lens, 35.0f);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->model, "ptlens");
    EXPECT_FLOAT_EQ(d->a, 0.019f);
    EXPECT_FLOAT_EQ(d->b, -0.056f);
    EXPECT_FLOAT_EQ(d->c, 0.063f);
    const auto k = lens_vignetting_at(*lens, 35.0f, 5.6f);
    ASSERT_TRUE(k);
    // The expected values are written with five decimals, hence the tolerance of 1e-5.
    EXPECT_NEAR((*k)[0], -0.36978, 1e-5);
    EXPECT_NEAR((*k)[1], -0.27688, 1e-5);
    EXPECT_NEAR((*k)[2], 0.07666, 1e-5);
}

TEST_F(LensDataFolder, FindsLensesByPartialAndFullNames) {
    // "24-70mm" ties the Canon with "Tokina AT-X 24-70mm f/2.8 PRO FX" (10 distortion entries
    // each); the first loaded wins, so this expectation follows the folder's listing order.
    ASSERT_NE(db().find_lens("24-70mm"), nullptr);
    EXPECT_EQ(db().find_lens("24-70mm")->model, "Canon EF 24-70mm f/2.8L USM");
    ASSERT_NE(db().find_lens("Canon EF 24-105mm f/4L IS USM"), nullptr);
    EXPECT_EQ(db().find_lens("Canon EF 24-105mm f/4L IS USM")->model,
              "Canon EF 24-105mm f/4L IS USM");
    // The same names are tried against the real records, many more than in the fixture, where a
    // loose match would be far likelier.
    for (const char* name : {" n/a ", "No-Lens", "---", "f/ mm"})
        EXPECT_EQ(db().find_lens(name), nullptr) << name;
}

TEST_F(LensDataFolder, ANameOfAnotherLensFindsNoCalibration) {
    // Each shares a word and its numbers with a record of another lens (a compact camera's macro
    // setting, a cine lens, a lens for another mount).
    for (const char* name : {"Nonexistent Lens 12mm", "Nonexistent Macro 24mm", "Acme Lens 35mm",
                             "Unknown 50mm", "Acme 35mm", "XF 12mm", "28-75mm F/2.8 Di III RXD"}) {
        const LensRecord* lens = db().find_lens(name);
        EXPECT_EQ(lens, nullptr) << name << " found " << lens->maker << " " << lens->model;
    }
    // The name leaves out the maker that the record repeats in its model; the shared words and
    // numbers still identify the lens.
    ASSERT_NE(db().find_lens("AF-S DX NIKKOR 18-140mm f/3.5-5.6G ED VR"), nullptr);
    EXPECT_EQ(db().find_lens("AF-S DX NIKKOR 18-140mm f/3.5-5.6G ED VR")->model,
              "Nikon AF-S DX Nikkor 18-140mm f/3.5-5.6G ED VR");
    // The record has the extra word "AE", so not all of its words are in the name. It is found
    // because most of the name's words are in the record.
    ASSERT_NE(db().find_lens("Samyang 14mm f/2.8 ED AS IF UMC"), nullptr);
    EXPECT_EQ(db().find_lens("Samyang 14mm f/2.8 ED AS IF UMC")->model,
              "Samyang 14mm f/2.8 AE ED AS IF UMC");
}

}  // namespace
}  // namespace tervix::io
