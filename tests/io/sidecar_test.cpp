// XMP sidecars: the exact packet, the lenient reader, the refusal to overwrite another
// application's sidecar (left byte-identical), and exiftool reading ours.
#include "io/metadata/sidecar.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "engine/buffers.h"
#include "engine/memory.h"
#include "io/encode/jpeg_encode.h"
#include "output_support.h"

namespace tervix::io {
namespace {

// Checks the packet writer, the packet parser, the sidecar path rule and the file operations built
// on them. The first tests work purely on strings, so they pin the text layout and the parser's
// tolerance without touching a disk. The SidecarFiles tests then run write_sidecar and
// read_sidecar in a temporary folder, where a sidecar is found from its image's path alone. A
// write first has to establish that an existing file carries the Tervix toolkit mark, and the
// later tests cover what happens when it does not, or when the file cannot be used.
const std::string kNs(kSidecarXmpNamespace);

// The whole packet is compared, so indentation, the byte order mark in the first line and the
// final newline all count. An empty record still writes its three attributes, while the keyword
// and take elements are left out entirely.
TEST(Sidecar, EmptyRecordGivesTheFourteenLinePacket) {
    const std::string expected =
        "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Tervix\">\n"
        " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
        "  <rdf:Description rdf:about=\"\"\n"
        "    xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
        "    xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
        "    xmlns:tervix=\"" +
        kNs +
        "\"\n"
        "    xmp:Rating=\"0\"\n"
        "    xmp:Label=\"\"\n"
        "    tervix:ActiveTake=\"\">\n"
        "  </rdf:Description>\n"
        " </rdf:RDF>\n"
        "</x:xmpmeta>\n"
        "<?xpacket end=\"w\"?>\n";
    EXPECT_EQ(build_sidecar_packet({}), expected);
}

// The round trip is deliberately not an identity. Rating 7 is written as 5, the label gains a
// capital in the packet and loses it again on reading, and the keyword of two spaces is written
// but dropped by the parser.
TEST(Sidecar, FullRecordLayoutAndRoundTrip) {
    SidecarRecord r;
    r.rating = 7;
    r.label = "reject";
    r.active_take = "t<2>";
    r.keywords = {"a & b", "<c>", "  "};
    r.takes = {{"t1", "First", "", 0}, {"t2", "Second \"cut\"", "note", 9}};
    const auto packet = build_sidecar_packet(r);
    EXPECT_NE(packet.find("    xmp:Rating=\"5\"\n"), std::string::npos);
    EXPECT_NE(packet.find("    xmp:Label=\"Reject\"\n"), std::string::npos);
    // One long match fixes the order of the sections as well as their text: keywords come before
    // takes, and the attribute values and list items are escaped. Take t1 has an empty note, which
    // still gets its element, and rating 0, which gets none.
    EXPECT_NE(
        packet.find("    tervix:ActiveTake=\"t&lt;2&gt;\">\n    <dc:subject>\n     <rdf:Bag>\n"
                    "      <rdf:li>a &amp; b</rdf:li>\n      <rdf:li>&lt;c&gt;</rdf:li>\n      "
                    "<rdf:li>  </rdf:li>\n"
                    "     </rdf:Bag>\n    </dc:subject>\n    <tervix:Takes>\n     <rdf:Seq>\n"
                    "     <rdf:li rdf:parseType=\"Resource\">\n      <tervix:id>t1</tervix:id>\n"
                    "      <tervix:name>First</tervix:name>\n      <tervix:note></tervix:note>\n   "
                    "  </rdf:li>\n"),
        std::string::npos)
        << packet;
    EXPECT_NE(packet.find("<tervix:name>Second &quot;cut&quot;</tervix:name>"), std::string::npos);
    EXPECT_NE(packet.find("      <tervix:rating>5</tervix:rating>\n"), std::string::npos);

    const auto back = parse_sidecar_packet(packet);
    EXPECT_EQ(back.rating, 5);
    EXPECT_EQ(back.label, "reject");
    EXPECT_EQ(back.active_take, "t<2>");
    EXPECT_EQ(back.keywords, (std::vector<std::string>{"a & b", "<c>"}))
        << "a keyword of spaces is not read back";
    ASSERT_EQ(back.takes.size(), 2u);
    // With no rating element in the packet, t1 must fall back to 0.
    EXPECT_EQ(back.takes[0], (SidecarTake{"t1", "First", "", 0}));
    EXPECT_EQ(back.takes[1], (SidecarTake{"t2", "Second \"cut\"", "note", 5}));
}

// Both strings are pasted into the packet unescaped, so a case must not contain a quote or markup
// characters.
struct AttributeCase {
    const char* rating;
    std::uint8_t stars;
    const char* label;
    const char* read_label;
};

class SidecarAttributes : public ::testing::TestWithParam<AttributeCase> {};

// The text is a single element with no namespace declarations and no rdf wrapper, so the parser
// has to find the attributes without either.
TEST_P(SidecarAttributes, ReadLeniently) {
    const auto c = GetParam();
    const std::string text =
        std::string("<x xmp:Rating=\"") + c.rating + "\" xmp:Label=\"" + c.label + "\"/>";
    const auto r = parse_sidecar_packet(text);
    EXPECT_EQ(r.rating, c.stars);
    EXPECT_EQ(r.label, c.read_label);
}

// A rating is digits with an optional plus sign, and leading zeros are fine. 7 is capped to 5, but
// 256 reads as 0 instead of 5, as do a sign of minus, a leading space and a fraction. A label must
// match pick or reject as a whole word in any case, so Picked reads as empty.
INSTANTIATE_TEST_SUITE_P(
    Values, SidecarAttributes,
    ::testing::Values(AttributeCase{"7", 5, "Reject", "reject"},
                      AttributeCase{"+3", 3, "PICK", "pick"}, AttributeCase{"-1", 0, "Picked", ""},
                      AttributeCase{" 2", 0, "", ""}, AttributeCase{"2.5", 0, "Red", ""},
                      AttributeCase{"256", 0, "pick", "pick"},
                      AttributeCase{"0004", 4, "reject", "reject"}, AttributeCase{"", 0, "x", ""}));

// Unlike the parser, the writer does not fold case: the record must hold the lower-case form, and
// Pick is written as an empty label.
TEST(Sidecar, WriterLabelIsExact) {
    SidecarRecord r;
    r.label = "Pick";
    EXPECT_NE(build_sidecar_packet(r).find("xmp:Label=\"\""), std::string::npos);
}

// Input past the limits is cut short instead of failing: 600 keywords give 513 and 300 takes give
// 257. The takes have no enclosing list here, so an id element alone is enough to start one.
TEST(Sidecar, ReaderLimitsAndTakeSearch) {
    std::string many = "<dc:subject><rdf:Bag>";
    for (int i = 0; i < 600; ++i) many += "<rdf:li>k" + std::to_string(i) + "</rdf:li>";
    many += "</rdf:Bag></dc:subject>";
    for (int i = 0; i < 300; ++i) many += "<tervix:id>t" + std::to_string(i) + "</tervix:id>";
    const auto r = parse_sidecar_packet(many);
    EXPECT_EQ(r.keywords.size(), 513u);
    EXPECT_EQ(r.takes.size(), 257u);

    // Entity-heavy text is unescaped in linear time (a hostile sidecar cannot stall the reader).
    std::string heavy = "<dc:subject><rdf:li>";
    // Each entity is five characters, so a million characters must shrink to 200,000 in a single
    // keyword.
    for (int i = 0; i < 200000; ++i) heavy += "&amp;";
    heavy += "</rdf:li></dc:subject>";
    const auto unescaped = parse_sidecar_packet(heavy);
    ASSERT_EQ(unescaped.keywords.size(), 1u);
    EXPECT_EQ(unescaped.keywords[0], std::string(200000, '&'));

    // A take's fields run from its id to the next id. Take b has no note and must not pick up the
    // n of take a. Spaces around a take's rating are trimmed, whereas the rating attribute with a
    // leading space reads as 0.
    const auto missing_name = parse_sidecar_packet(
        "<tervix:id>a</tervix:id><tervix:note>n</tervix:note><tervix:rating> 3 </tervix:rating>"
        "<tervix:id>b</tervix:id><tervix:rating>4</tervix:rating>");
    ASSERT_EQ(missing_name.takes.size(), 2u);
    EXPECT_EQ(missing_name.takes[0], (SidecarTake{"a", "", "n", 3}));
    EXPECT_EQ(missing_name.takes[1], (SidecarTake{"b", "", "", 4}))
        << "a rating never leaks across takes";
}

struct PathCase {
    const char* image;
    const char* sidecar;
};

// Only the last extension goes, so a.b.tif becomes a.b.xmp. A leading dot belongs to the name, so
// .hidden gains an extension instead of losing its name.
TEST(Sidecar, PathReplacesTheLastExtension) {
    for (auto c : {PathCase{"/p/IMG_0042.CR2", "/p/IMG_0042.xmp"},
                   PathCase{"/p/a.b.tif", "/p/a.b.xmp"}, PathCase{"/p/noext", "/p/noext.xmp"},
                   PathCase{"/p/.hidden", "/p/.hidden.xmp"}, PathCase{"photo.JPG", "photo.xmp"}})
        EXPECT_EQ(sidecar_path(c.image).string(), c.sidecar) << c.image;
}

class SidecarFiles : public ::testing::Test {
protected:
    // Must stay the first member, because the two paths below are initialised from it in
    // declaration order.
    test::TempDir dir_;
    // No test creates this file; only its path matters. The directory counts below rely on that.
    std::filesystem::path image_ = dir_ / "photo.CR2";
    std::filesystem::path side_ = dir_ / "photo.xmp";
};

TEST_F(SidecarFiles, WriteCreatesReadsBackAndReplacesOurOwn) {
    SidecarRecord r;
    r.rating = 3;
    r.label = "pick";
    r.keywords = {"one", "two"};
    ASSERT_TRUE(write_sidecar(image_, r));
    EXPECT_EQ(read_sidecar(image_), r);
    EXPECT_EQ(read_sidecar(dir_ / "photo.JPG"), r) << "photo.CR2 and photo.JPG share one sidecar";
    r.rating = 1;
    ASSERT_TRUE(write_sidecar(image_, r));
    EXPECT_EQ(read_sidecar(image_)->rating, 1);
    // Only the sidecar itself is in the folder: no temporary siblings left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 1);

    // An independent reader guards against a mistake that the writer and the parser share, which a
    // round trip would hide.
    EXPECT_EQ(test::exiftool_value(side_, "Rating"), "1");
    EXPECT_EQ(test::exiftool_value(side_, "Label"), "Pick");
    EXPECT_EQ(test::exiftool_value(side_, "Subject"), "one, two");
}

// Ownership rests on the x:xmptk value. Tervix followed by a version is accepted, while lower-case
// tervix, another toolkit, a missing attribute and an empty file all count as foreign.
TEST_F(SidecarFiles, ForeignSidecarsAreRefusedAndLeftByteIdentical) {
    struct Case {
        const char* content;
        bool accepted;
    } cases[] = {
        {"<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Tervix\"/>", true},
        {"<x:xmpmeta x:xmptk=\"Tervix 27 (Linux)\"/>", true},
        {"<x:xmpmeta x:xmptk=\"tervix\"/>", false},
        {"<x:xmpmeta x:xmptk=\"XMP Core 4.4.0\"/>", false},
        {"<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>", false},
        {"", false},
    };
    for (const auto& c : cases) {
        // Every case lays down its content afresh, since an accepted write has just replaced the
        // file.
        test::write_text(side_, c.content);
        const auto r = write_sidecar(image_, {});
        EXPECT_EQ(r.has_value(), c.accepted) << c.content;
        if (!c.accepted) {
            EXPECT_EQ(r.error().text(),
                      side_.string() +
                          " was written by another application; Tervix will not overwrite it");
            const auto bytes = test::read_bytes(side_);
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.content);
        }
    }
}

TEST_F(SidecarFiles, ExiftoolSidecarIsRefusedAndUntouched) {
    engine::MemoryBudgetOverride budget(engine::MemoryBudget::create(1 << 28));
    auto jpeg = encode_jpeg(engine::RgbaImage::create(4, 4), 80);
    ASSERT_TRUE(jpeg);
    const auto source = dir_ / "source.jpg";
    test::write_bytes(source, *jpeg);
    // The JPEG exists only to give exiftool a source from which to produce a sidecar of its own.
    const auto made = test::run_tool({"exiftool", "-q", "-o", side_.string(), "-XMP-xmp:Rating=4",
                                      "-XMP-dc:Subject=beach", source.string()});
    ASSERT_EQ(made.exit_code, 0) << made.output;
    const auto before = test::read_bytes(side_);
    struct stat st_before {};
    ::stat(side_.c_str(), &st_before);

    SidecarRecord r;
    r.rating = 1;
    const auto refused = write_sidecar(image_, r);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, SidecarError::Kind::Foreign);
    EXPECT_EQ(test::read_bytes(side_), before);
    struct stat st_after {};
    ::stat(side_.c_str(), &st_after);
    // Equal bytes alone would not rule out a rewrite with the same content. A new inode would
    // reveal a replacement by rename, and a changed modification time a write in place.
    EXPECT_EQ(st_after.st_ino, st_before.st_ino);
    EXPECT_EQ(st_after.st_mtim.tv_nsec, st_before.st_mtim.tv_nsec);

    const auto read = read_sidecar(image_);
    ASSERT_TRUE(read) << "another tool's sidecar is still read";
    EXPECT_EQ(read->rating, 0) << "the element form of the rating is not one the reader looks for";
    EXPECT_EQ(read->keywords, std::vector<std::string>{"beach"});
}

TEST_F(SidecarFiles, UnreadableOrInvalidSidecars) {
    // 0xFF cannot occur in UTF-8. Text that cannot be decoded gives an io error instead of the
    // foreign-application refusal, and the bytes stay as they were.
    test::write_bytes(side_, std::vector<std::uint8_t>{'x', 0xFF, 0xFE});
    const auto r = write_sidecar(image_, {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "io error: stream did not contain valid UTF-8");
    EXPECT_EQ(test::read_bytes(side_), (std::vector<std::uint8_t>{'x', 0xFF, 0xFE}));
    EXPECT_FALSE(read_sidecar(image_));

    std::filesystem::remove(side_);
    // A folder at the sidecar's path must also surface as an Io error, not as Foreign.
    std::filesystem::create_directory(side_);
    const auto folder = write_sidecar(image_, {});
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().kind, SidecarError::Kind::Io);
    EXPECT_FALSE(read_sidecar(image_));
}

// What a rewrite in place keeps, the replacement keeps too: the permission bits of the file, a
// link to the file (the target takes the packet), and a file that may not be written stays as it
// is. Pipes and oversized files are refused without being read.
TEST_F(SidecarFiles, ReplacementKeepsWhatARewriteInPlaceKeeps) {
    SidecarRecord first;
    first.rating = 2;
    first.keywords = {"kept"};
    SidecarRecord second = first;
    second.rating = 5;

    ASSERT_TRUE(write_sidecar(image_, first));
    ASSERT_EQ(::chmod(side_.c_str(), 0600), 0);
    ASSERT_TRUE(write_sidecar(image_, second));
    struct stat st {};
    ASSERT_EQ(::stat(side_.c_str(), &st), 0);
    // The mask drops the file type bits from st_mode and leaves the permission bits together with
    // setuid, setgid and sticky.
    EXPECT_EQ(st.st_mode & 07777, 0600u) << "a private sidecar stays private";
    EXPECT_EQ(read_sidecar(image_), second);

    const auto shared = dir_ / "shared";
    std::filesystem::create_directory(shared);
    const auto linked = shared / "photo.xmp";
    std::filesystem::rename(side_, linked);
    // From here the sidecar's path is a link into another folder. A rename straight onto it would
    // replace the link and leave the target with the old packet.
    std::filesystem::create_symlink(linked, side_);
    ASSERT_TRUE(write_sidecar(image_, first));
    EXPECT_TRUE(std::filesystem::is_symlink(side_)) << "the link stays a link";
    const auto bytes = test::read_bytes(linked);
    EXPECT_EQ(parse_sidecar_packet(std::string(bytes.begin(), bytes.end())), first)
        << "its target takes the packet";
    // Two entries here, the link and the shared folder, and one in the shared folder: a leftover
    // temporary file in either place would raise a count.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 2);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(shared), {}), 1);
}

TEST_F(SidecarFiles, ReadOnlySidecarIsRefusedAndUntouched) {
    // Root bypasses permission bits, so the mode set below would not cause a refusal.
    if (::geteuid() == 0) GTEST_SKIP() << "root may write any file";
    ASSERT_TRUE(write_sidecar(image_, {}));
    const auto before = test::read_bytes(side_);
    // The folder itself stays writable, and a rename needs only that. The refusal therefore has to
    // come from the file's own permissions.
    ASSERT_EQ(::chmod(side_.c_str(), 0444), 0);
    SidecarRecord r;
    r.rating = 4;
    const auto refused = write_sidecar(image_, r);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "io error: Permission denied");
    EXPECT_EQ(test::read_bytes(side_), before);
}

TEST_F(SidecarFiles, PipesAndOversizedFilesAreRefusedUnread) {
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas capture nothing. They return void because
        // ASSERT_EQ needs that, and a failure inside leaves only the lambda.
        void (*make)(const std::filesystem::path&);
        const char* text;
    };
    // The oversized file must stay last, because the size check after the loop looks at what the
    // final case left behind.
    const Case cases[] = {
        {"a pipe", [](const std::filesystem::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         "io error: Invalid argument"},
        {"a file over the bound",
         [](const std::filesystem::path& p) {
             // The content carries the Tervix mark, so only the size can be the reason for
             // refusing it. Growing the file to one byte past the bound pads it with zeros.
             test::write_text(p, "<x:xmpmeta x:xmptk=\"Tervix\"/>");
             std::filesystem::resize_file(p, kSidecarMaxBytes + 1);
         },
         "io error: File too large"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(side_);
        c.make(side_);
        // Opening a pipe for reading normally blocks until a writer appears, so code that did so
        // here would hang the test instead of failing it.
        const auto refused = write_sidecar(image_, {});
        ASSERT_FALSE(refused) << c.what;
        EXPECT_EQ(refused.error().text(), c.text) << c.what;
        EXPECT_FALSE(read_sidecar(image_)) << c.what;
    }
    EXPECT_EQ(std::filesystem::file_size(side_), kSidecarMaxBytes + 1);
}

}  // namespace
}  // namespace tervix::io
