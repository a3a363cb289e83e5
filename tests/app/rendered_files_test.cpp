// Hand-edited documents and rendered files: the restricted YAML dialect and its bridge to JSON,
// stack and panorama manifests, the bake record of DNG files, phone-rendered DNG files, and the
// rendered flags of photograph rows; the small path rules of folder and frame lists.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "../rawdec/tiff_builder.h"
#include "app/lib/library/rendered_files.h"
#include "app/lib/frame/yaml_dialect.h"
#include "app/lib/library/folder_listing.h"
#include "app/lib/library/path_keys.h"
#include "app/lib/readers/pano_manifest.h"
#include "app/lib/readers/stack_manifest.h"
#include "base/json_write.h"
#include "catalog/catalog.h"
#include "engine/buffers.h"
#include "engine/memory.h"
#include "io/dng_gain.h"
#include "io/encode/dng_write.h"
#include "io/metadata/render_xmp.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace app = tervix::app;
using tervix::rawdec::testing::EntrySpec;
using tervix::rawdec::testing::TiffBuilder;
using tervix::test_support::TempDir;
using tervix::test_support::TempStorage;

// These lines are YAML comments. They change nothing in a manifest that follows them, and alone
// they count as an empty file.
constexpr std::string_view kStackHeader =
    "# Tervix stack: the frames beside it, merged when it opens. Edit it in\n"
    "# any text editor; members are file names in this folder.\n";

void write_bytes(const fs::path& path, std::string_view bytes) {
    // Creates missing parent folders first, so a test can write a name such as "docs/up.stack"
    // directly.
    fs::create_directories(path.parent_path());
    // The view is written by its length, so zero bytes inside binary data do not cut it short. The
    // temporary stream closes at the end of the statement, so the next line can already read the
    // file.
    std::ofstream(path, std::ios::binary) << bytes;
}

void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    write_bytes(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string load_error(std::string_view text, const app::YamlLimits& limits) {
    auto tree = app::load_yaml_document(text, limits);
    // The text for success differs from all the errors expected here, so one comparison covers
    // both outcomes.
    return tree ? std::string("<loaded>") : tree.error().text();
}

std::string as_json(std::string_view text) {
    // Loading and conversion are separate steps that can each fail: a document holding .inf loads
    // well and is refused only by yaml_node_to_json. Both failures get the same "error: " start.
    auto tree = app::load_yaml_document(text, app::kRecipeLimits);
    if (!tree) return "error: " + tree.error().text();
    auto value = app::yaml_node_to_json(*tree);
    if (!value) return "error: " + value.error().text();
    return tervix::json::to_json_text(*value);
}

// ---- the dialect ----

TEST(YamlDialect, PlainScalarsAreTypedByFixedRulesAndQuotedOnesStayText) {
    // Plain text becomes a number when it reads as one: 0x1F is 31, 0o17 is 8 + 7 = 15, and 1e3 is
    // a whole number below 2^53, so it is written as 1000. The words yes and On stay text, and so
    // does tRUE with its mixed letters. A tilde is null, while nothing after the colon is empty
    // text.
    const struct {
        std::string_view text;
        std::string_view json;
    } cases[] = {
        {"v: 123", R"({"v":123})"},
        {"v: '123'", R"({"v":"123"})"},
        {"v: 0x1F", R"({"v":31})"},
        {"v: 0o17", R"({"v":15})"},
        {"v: +5", R"({"v":5})"},
        {"v: 1e3", R"({"v":1000})"},
        {"v: .5", R"({"v":0.5})"},
        {"v: -3", R"({"v":-3})"},
        {"v: -0.0", R"({"v":0})"},
        {"v: 9007199254740991", R"({"v":9007199254740991})"},
        // Integer texts keep every digit of their 64 bits; other whole numbers from 2^53 up are
        // floats.
        {"v: 9007199254740993", R"({"v":9007199254740993})"},
        {"v: 18446744073709551615", R"({"v":18446744073709551615})"},
        {"v: -9223372036854775808", R"({"v":-9223372036854775808})"},
        {"v: 0xFFFFFFFFFFFFFFFF", R"({"v":18446744073709551615})"},
        {"v: 9007199254740992.0", R"({"v":9007199254740992.0})"},
        {"v: 1e16", R"({"v":1e16})"},
        {"v: ~", R"({"v":null})"},
        {"v: NULL", R"({"v":null})"},
        {"v:", R"({"v":""})"},
        {"v: True", R"({"v":true})"},
        {"v: yes", R"({"v":"yes"})"},
        {"v: On", R"({"v":"On"})"},
        {"v: tRUE", R"({"v":"tRUE"})"},
        {"v: 1.2.3", R"({"v":"1.2.3"})"},
        {"v: \"a\\tb\"", R"({"v":"a\tb"})"},
        {"b: 1\na: 2", R"({"a":2,"b":1})"},
        {"1e20: x\n2.50: y\n-0: z", R"({"0":"z","100000000000000000000":"x","2.5":"y"})"},
        {"m: [1, [2, 3], {k: v}]", R"({"m":[1,[2,3],{"k":"v"}]})"},
        {"---", R"("")"},
    };
    // Names that read as numbers are rewritten in their number form, so 2.50 becomes "2.5" and -0
    // becomes "0". Fields come out sorted by name and not in file order: b before a in the text
    // gives a before b.
    for (const auto& c : cases) EXPECT_EQ(as_json(c.text), c.json) << c.text;
}

TEST(YamlDialect, RefusesWhatTheDialectLeavesOutWithTheLineAndTheKind) {
    const struct {
        std::string_view text;
        std::string_view error;
    } cases[] = {
        {"", "the file is empty"},
        {"# only a comment\n\n", "the file is empty"},
        {"a: 1\n---\nb: 2\n",
         "line 2: a recipe file holds one recipe; this is a second document (a line of three "
         "dashes starts one)"},
        {"a: &x 1\nb: *x\n", "line 1: anchors (&name) are not allowed in a recipe file"},
        {"a: 1\nb: *x\n",
         "line 2: aliases (*name) are not allowed in a recipe file; write the "
         "value out"},
        {"a: !!str 5\n", "line 1: tags (!name) are not allowed in a recipe file"},
        {"x: !list [1]\n",
         "line 1: anchors (&name) and tags (!name) are not allowed in a recipe "
         "file"},
        {"a: 1\n1: 2\n1.0: 3\n", "line 3: \"1\" appears twice here; each name may appear once"},
        {"True: 1\ntrue: 2\n", "line 2: \"true\" appears twice here; each name may appear once"},
        {"'1': 1\n1: 2\n", "line 2: \"1\" appears twice here; each name may appear once"},
        {"~: 1\n", "line 1: a field needs a name before its colon"},
        {"null: 1\n", "line 1: a field needs a name before its colon"},
        {"[a]: 5\n", "line 1: a field's name must be a plain word, not a list or a set of fields"},
        {"a: [1, 2\n",
         "line 2: this is not valid YAML: while parsing a flow sequence, expected ',' or ']'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(load_error(c.text, app::kRecipeLimits), c.error) << c.text;
    }
    // A name with nothing before its colon is the empty name.
    EXPECT_EQ(as_json("? \n: 1\n"), R"({"":1})");
}

TEST(YamlDialect, SizeValueLengthAndNestingLimitsHoldAtTheirEdges) {
    // The three characters of "a: " are part of the size, so the whole text is exactly 262144
    // bytes, or 256 KB.
    const std::string at_limit = "a: " + std::string(262144 - 3, 'x');
    // Both numbers in these limits equal the file size, so the one long value is not refused for
    // its own length and the size of the file alone is tested.
    EXPECT_EQ(load_error(at_limit, {"tone profile", 262144, 262144}), "<loaded>");
    // One byte more is 262145, which divided by 1024 rounds down to 256; that is why the message
    // gives the same figure for the file and for the limit.
    EXPECT_EQ(load_error(at_limit + "x", app::kToneProfileLimits),
              "the file is 256 KB; a tone profile file may be at most 256 KB");

    // The value limit includes its edge: 4096 characters load and 4097 do not, and the indicator
    // before the value is not counted.
    EXPECT_EQ(load_error("a: " + std::string(4096, 'x'), app::kRecipeLimits), "<loaded>");
    EXPECT_EQ(load_error("a: " + std::string(4097, 'x'), app::kRecipeLimits),
              "line 1: this value is longer than 4096 characters");
    std::string two_byte;
    for (int i = 0; i < 2000; ++i) two_byte += "\xc3\xa9";
    EXPECT_EQ(load_error("a: " + two_byte, app::kRecipeLimits), "<loaded>");
    // A field's name falls under the same length limit as a value, and the message calls it a
    // value too.
    EXPECT_EQ(load_error(std::string(4097, 'k') + ": 1", app::kRecipeLimits),
              "line 1: this value is longer than 4096 characters");

    // Gives as many opening brackets as closing ones, so the text is well formed at any depth and
    // can be refused for its nesting alone.
    const auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // 24 levels are the most a recipe may have; the next level is refused.
    EXPECT_EQ(load_error(nested(24), app::kRecipeLimits), "<loaded>");
    EXPECT_EQ(load_error(nested(25), app::kRecipeLimits),
              "line 1: the file nests deeper than a recipe ever does");
    // Far deeper input is refused at the limit, not walked.
    EXPECT_EQ(load_error(nested(100000), app::kPresetLimits),
              "line 1: the file nests deeper than a preset ever does");
}

TEST(YamlDialect, NonFiniteNumbersAreRefusedOnTheirOwnLineWhenConvertedToJson) {
    EXPECT_EQ(as_json("a: 1\nb: 2\nc: 3\nd: .inf\n"),
              "error: line 4: numbers must be finite, not infinity or NaN");
    // The same holds inside lists: the line is that of the bad value itself, not that of the list
    // that contains it.
    EXPECT_EQ(as_json("list:\n  - k: 1\n  - k: .nan\n"),
              "error: line 3: numbers must be finite, not infinity or NaN");
    auto huge = app::load_yaml_document("v: 1e400", app::kRecipeLimits);
    ASSERT_TRUE(huge);
    // 1e400 is beyond the largest double, about 1.8e308, and turns into infinity. Loading accepts
    // it, so code that uses the tree without converting it to JSON must check for finite numbers
    // itself.
    EXPECT_TRUE(std::isinf(huge->entries[0].value.number));
}

TEST(YamlDialect, NumberTextIsIntegralBelowTenToTheFifteenthElseShortestFixed) {
    // No text here has an exponent: 1e20 is written out with all of its 21 digits. Minus zero
    // loses its sign, so that 0 and -0 give one and the same name when used as a field.
    const struct {
        double x;
        std::string_view text;
    } cases[] = {
        {0.0, "0"},
        {-0.0, "0"},
        {-12.0, "-12"},
        {2.5, "2.5"},
        {0.1, "0.1"},
        {1e20, "100000000000000000000"},
        {1e15, "1000000000000000"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
    };
    for (const auto& c : cases) EXPECT_EQ(app::number_text(c.x), c.text) << c.x;
}

// ---- manifests ----

TEST(StackManifest, TheLineFormTakesDefaultsSkipsOtherKeysAndRefusesMissingOnes) {
    const std::string written = std::string(kStackHeader) +
                                "version: 1\nmode: median\nalign: false\nmembers: [a.jpg, b.jpg]\n";
    // The header lines are skipped as comments, and the keys after them replace the defaults:
    // align is false here and true in the next document, which does not mention it.
    auto full = app::stack_manifest_from_text(written);
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(full->mode, "median");
    EXPECT_FALSE(full->align);
    EXPECT_EQ(full->members, (std::vector<std::string>{"a.jpg", "b.jpg"}));

    // Two keys here are not fields of a stack manifest and are passed over without an error. The
    // missing version becomes 1.
    auto hand =
        app::stack_manifest_from_text("mode: hdr\nbands: 7\nsurface: x\nmembers:\n  - c.tif\n");
    ASSERT_TRUE(hand) << hand.error();
    EXPECT_EQ(hand->version, 1u);
    EXPECT_TRUE(hand->align);
    EXPECT_EQ(hand->members, std::vector<std::string>{"c.tif"});

    // Mode and members are the two keys without a default. Types are strict: a member written as 1
    // is an integer and not a file name, and 1.5 is no version. The long value is one character
    // over its limit of 65536.
    const struct {
        std::string text;
        // The texts are beginnings, not whole messages, so a case need not spell out the details
        // that follow.
        std::string_view starts;
    } refused[] = {
        {std::string(kStackHeader), "bad stack manifest: the file is empty"},
        {"members: [a.jpg]\n", "bad stack manifest: missing field `mode`"},
        {"mode: hdr\n", "bad stack manifest: missing field `members`"},
        {"mode: hdr\nmembers: [1]\n", "bad stack manifest: invalid type: integer `1`"},
        {"mode: hdr\nversion: 1.5\nmembers: []\n", "bad stack manifest: invalid type"},
        {"mode: hdr\nmode: mean\nmembers: []\n",
         "bad stack manifest: line 2: \"mode\" appears twice"},
        {"mode: [\n", "bad stack manifest: line "},
        {"mode: hdr\nmembers: []\nx: " + std::string(65537, 'y') + "\n",
         "bad stack manifest: line 3: this value is longer than 65536 characters"},
        {"mode: x\n#" + std::string(1048576, ' '),
         "bad stack manifest: the file is 1024 KB; a stack manifest file may be at most 1024 KB"},
    };
    for (const auto& c : refused) {
        auto read = app::stack_manifest_from_text(c.text);
        // Shows no more than the first 60 characters on failure, since one of these texts is over
        // a megabyte long.
        ASSERT_FALSE(read) << c.text.substr(0, 60);
        EXPECT_TRUE(read.error().starts_with(c.starts)) << read.error();
    }
}

TEST(StackManifest, JsonAfterWhiteSpaceIsReadAsJsonWithoutTheLineFormsSizeLimit) {
    // Each quoted name takes 18 bytes and a comma, so 60000 of them come to 1139999 bytes, above
    // the 1048576 that the line form allows.
    std::string members;
    for (int i = 0; i < 60000; ++i)
        members += fmt::format("{}\"frame_{:06}.jpg\"", i ? "," : "", i);
    // Blank lines and spaces stand before the brace, so the form must be told by the first
    // character that is not white space.
    const std::string text = "\n\n  {\"mode\":\"max\",\"members\":[" + members + "]}";
    // Stops the test if the text ever becomes too short to pass the limit, for then the rest would
    // prove nothing.
    ASSERT_GT(text.size(), 1048576u);
    auto read = app::stack_manifest_from_text(text);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->members.size(), 60000u);
    // Choosing JSON does not loosen the rules: a missing field is refused with the same opening
    // words as in the line form.
    auto bad = app::stack_manifest_from_text("{\"mode\":\"max\"}");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("bad stack manifest: missing field `members`"))
        << bad.error();
}

TEST(Manifests, FilesGiveTheSystemsTextWhenUnreadableAndPanoramaDefaultsOtherwise) {
    const TempDir dir("manifests", TempStorage::Memory);
    EXPECT_EQ(app::read_stack_manifest(dir / "none.stack").error(),
              "No such file or directory (os error 2)");
    // The byte e9 would have to be followed by two continuation bytes in UTF-8, but a line feed
    // comes next. The file is refused as a whole before its fields are looked at.
    write_bytes(dir / "latin1.stack", std::string_view("mode: h\xe9\n"));
    EXPECT_EQ(app::read_stack_manifest(dir / "latin1.stack").error(),
              "stream did not contain valid UTF-8");
    write_bytes(dir / "p.pano", std::string_view("members: [a.dng, b.dng]\nbands: 2\n"));
    auto pano = app::load_pano_manifest_file(dir / "p.pano");
    // The file gives only its members and bands; the surface and the four switches checked below
    // are defaults, and all four switches are on.
    ASSERT_TRUE(pano) << pano.error();
    EXPECT_EQ(pano->bands, 2u);
    EXPECT_EQ(pano->surface, "auto");
    EXPECT_TRUE(pano->gain_compensation && pano->straighten && pano->lens_correction &&
                pano->auto_crop);
    EXPECT_EQ(app::read_pano_manifest("bands: 2\n").error(),
              "bad panorama manifest: missing field `members`");
    // A pipe named like a document is refused at once, not waited on.
    ASSERT_EQ(::mkfifo((dir / "pipe.stack").c_str(), 0600), 0);
    // Nothing ever opens the other end of this pipe, so an ordinary blocking open for reading
    // would hang the test here.
    EXPECT_EQ(app::read_stack_manifest(dir / "pipe.stack").error(),
              "Invalid argument (os error 22)");
    EXPECT_EQ(app::read_stack_manifest(dir.path()).error(), "Is a directory (os error 21)");
    // The file has 33 bytes and the bound is 8. Both are below 1024 and round down to 0, so the
    // two figures in the message agree although the bound was passed.
    auto big = app::read_text_file_bounded(dir / "p.pano", 8, "panorama manifest");
    EXPECT_EQ(big.error(), "the file is 0 KB; a panorama manifest file may be at most 0 KB");
}

// ---- bake records and phone DNG files ----

std::vector<std::uint8_t> tiff_with_xmp_at(std::uint32_t offset, std::string_view packet) {
    TiffBuilder b;
    // Tag 700 is the XMP packet. The entry holds the packet's length and position, so the packet
    // can lie anywhere in the file, near the directory or far behind it.
    b.ifd(8, {EntrySpec{700, 7, static_cast<std::uint32_t>(packet.size()), offset}});
    b.text(offset, packet);
    return b.bytes();
}

TEST(BakeMetadata, TheMarkIsFoundInAnXmpPacketBeyondTheHeadWithinItsFirstMiB) {
    const TempDir dir("bake-xmp", TempStorage::Memory);
    const std::string marker(tervix::io::kRenderedMarker);
    // The two offsets place the packet near the start or 100000 bytes in. The late marker follows
    // 1048576 spaces and so begins just past the first MiB of its packet, where it is not looked
    // for. The same marked packet counts in UPPER.DNG but not in marked.tif, so the extension
    // decides whether a file is examined.
    const struct {
        std::string_view name;
        std::uint32_t offset;
        std::string packet;
        bool rendered;
    } cases[] = {
        {"inside_head.dng", 200, "<x>" + marker + "</x>", true},
        {"beyond_head.dng", 100000, "<x>" + marker + "</x>", true},
        {"UPPER.DNG", 100000, "<x>" + marker + "</x>", true},
        {"late_marker.dng", 100000, std::string(1048576, ' ') + marker, false},
        {"no_marker.dng", 100000, "<x>plain</x>", false},
        {"marked.tif", 100000, "<x>" + marker + "</x>", false},
    };
    for (const auto& c : cases) {
        write_bytes(dir / c.name, tiff_with_xmp_at(c.offset, c.packet));
        EXPECT_EQ(app::read_bake_metadata(dir / c.name).rendered, c.rendered) << c.name;
    }
    // A file that cannot be opened gives an empty record and no error, so a caller cannot tell it
    // from an unmarked file by the record alone.
    EXPECT_TRUE(app::read_bake_metadata(dir / "vanished.dng").is_empty());
    // A budget too small for the header read gives the empty record.
    auto tiny = tervix::engine::MemoryBudget::create(1000);
    // The override holds for the whole process. The file read next was found to be rendered in the
    // loop above, so the answer false can come only from the budget.
    tervix::engine::replace_budget_override(tiny);
    EXPECT_FALSE(app::read_bake_metadata(dir / "inside_head.dng").rendered);
    // Removes the override, or later tests in this process would read their files under the tiny
    // budget.
    tervix::engine::replace_budget_override(nullptr);
}

// A little-endian DNG that carries a gain table map and a tone curve of `curve_values` values.
std::vector<std::uint8_t> phone_dng(std::uint32_t curve_values) {
    TiffBuilder b;
    // The four bytes of the gain map fit into the directory entry itself, while the curve's floats
    // are stored from byte 64 on.
    b.ifd(8, {EntrySpec{tervix::io::kProfileGainTableMapTag, 7, 4, 0},
              EntrySpec{tervix::io::kProfileToneCurveTag, 11, curve_values, 64}});
    // Four bytes per float are needed after byte 64: 8 values give a file of 96 bytes. Without
    // this the curve's entry would point past the end of the file.
    b.resize(64 + 4 * curve_values);
    return b.bytes();
}

std::vector<std::uint8_t> bake_dng(std::string_view source_name) {
    const auto image = tervix::engine::RgbaImage::filled(4, 3, {0.2f, 0.4f, 0.6f, 1.0f});
    auto bytes = tervix::io::encode_dng_rendered_bake(image, nullptr, std::nullopt, source_name);
    // EXPECT is used because the ASSERT forms return without a value and so do not compile in a
    // function that returns one; the line below then gives empty bytes on failure.
    EXPECT_TRUE(bytes);
    return bytes ? *bytes : std::vector<std::uint8_t>{};
}

struct FramesFixture : ::testing::Test {
    // GoogleTest builds a new fixture for each test, so documents written by one test are not
    // there in the next.
    const TempDir dir{"frames", TempStorage::Memory};
    void SetUp() override {
        // Four bytes cannot hold a picture. The tests that expect this file to count as rendered
        // therefore rely on its name and not on decoding it.
        write_bytes(dir / "a.jpg", std::string_view("\xff\xd8\xff\xd9"));
        write_bytes(dir / "b.jpg", std::string_view("\xff\xd8\xff\xd9"));
        write_bytes(dir / "p1.dng", phone_dng(8));
        write_bytes(dir / "p2.dng", phone_dng(8));
        // The gain map is the same as in p1 and p2, but the curve has two values instead of eight,
        // which is too few to count as a phone's rendering.
        write_bytes(dir / "flat_curve.dng", phone_dng(2));
        write_bytes(dir / "bake.dng", bake_dng("IMG_0001.CR2"));
        write_bytes(dir / "render.exr", std::string_view("v/1\x01"));
    }
    void doc(std::string_view name, std::string_view text) { write_bytes(dir / name, text); }
};

TEST_F(FramesFixture, AFrameIsRenderedByItsKindItsBakeMarkOrItsPhonePipeline) {
    // A JPEG name is enough even if the file is missing, while a missing DNG counts as not
    // rendered. The bake counts through its mark whatever the phone flag says, and p1.dng changes
    // from false to true with that flag alone.
    const struct {
        std::string_view member;
        bool phone_counts;
        bool rendered;
    } cases[] = {
        {"a.jpg", false, true},          {"render.exr", false, false}, {"missing.exr", true, false},
        {"missing.jpg", false, true},    {"missing.cr2", true, false}, {"missing.dng", true, false},
        {"bake.dng", false, true},       {"p1.dng", false, false},     {"p1.dng", true, true},
        {"flat_curve.dng", true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(app::frame_is_rendered(dir.path(), c.member, c.phone_counts), c.rendered)
            << c.member << " phone " << c.phone_counts;
    }
}

TEST_F(FramesFixture, PhoneRenderedRecipesNeedEveryMemberAndEndOnRecipesMetAgain) {
    doc("two.pano", "members: [p1.dng, p2.dng]\n");
    doc("mixed.pano", "members: [p1.dng, a.jpg]\n");
    // A document without members is not phone-rendered, so "every member" must not be taken as
    // true for an empty list.
    doc("empty.pano", "members: []\n");
    // p1.dng alone would pass; the document fails because it meets itself again among its own
    // members.
    doc("self.pano", "members: [p1.dng, self.pano]\n");
    // Members may be documents themselves. This one is judged through two.pano down to p1 and p2,
    // and then by its own second member.
    doc("outer.pano", "members: [two.pano, p2.dng]\n");
    // The two name each other, so a walk that did not remember the documents it has met would
    // never end. Meeting one again gives false.
    doc("loop_a.pano", "members: [loop_b.pano]\n");
    doc("loop_b.pano", "members: [loop_a.pano]\n");
    const struct {
        std::string_view name;
        bool phone;
    } cases[] = {
        {"two.pano", true},   {"mixed.pano", false}, {"empty.pano", false},
        {"self.pano", false}, {"outer.pano", true},  {"loop_a.pano", false},
        {"p1.dng", true},     {"a.jpg", false},      {"unreadable.pano", false},
    };
    for (const auto& c : cases) EXPECT_EQ(app::is_phone_rendered(dir / c.name), c.phone) << c.name;
}

TEST_F(FramesFixture, DocumentsAreRenderedWhenEveryFrameIsAndPhoneFramesCountOnlyInPanoramas) {
    // Both members are JPEGs, so the stack is rendered; the header above the keys makes no
    // difference.
    doc("jpegs.stack", std::string(kStackHeader) + "mode: mean\nmembers: [a.jpg, b.jpg]\n");
    doc("raw.stack", "mode: mean\nmembers: [a.jpg, missing.cr2]\n");
    // The JSON form is judged by the same rules as the line form, here with a bake and a JPEG as
    // frames.
    doc("bakes.tervixstack", "{\"mode\":\"hdr\",\"members\":[\"bake.dng\",\"a.jpg\"]}");
    doc("phones.pano", "members: [p1.dng, p2.dng]\n");
    // Has the same two frames as phones.pano and yet is not rendered, because in a stack a phone's
    // DNG counts as a raw frame. The upper-case extension is still recognised as a stack.
    doc("phones.STACK", "mode: hdr\nmembers: [p1.dng, p2.dng]\n");
    doc("exr.pano", "members: [a.jpg, render.exr]\n");
    doc("empty.stack", "mode: hdr\nmembers: []\n");
    // Without a mode the manifest cannot be read, and an unreadable document is reported as not
    // rendered instead of raising an error.
    doc("broken.stack", "members: [a.jpg]\n");
    const struct {
        std::string_view name;
        bool rendered;
    } cases[] = {
        {"jpegs.stack", true},  {"raw.stack", false},    {"bakes.tervixstack", true},
        {"phones.pano", true},  {"phones.STACK", false}, {"exr.pano", false},
        {"empty.stack", false}, {"broken.stack", false}, {"a.jpg", false},
    };
    // The last case, a.jpg, is false although it is a rendered picture: the question is about the
    // frames of a document, and a photograph has none.
    for (const auto& c : cases) {
        EXPECT_EQ(app::document_frames_rendered(dir / c.name), c.rendered) << c.name;
    }
    // A document given without a folder resolves its members in the current folder.
    const fs::path before = fs::current_path();
    // A bare file name has an empty parent path, so the members must be looked up relative to the
    // current folder. That folder belongs to the process, so it is put back right after the check.
    fs::current_path(dir.path());
    EXPECT_TRUE(app::document_frames_rendered("jpegs.stack"));
    fs::current_path(before);
}

// Frame names that leave the document's folder, or name a frame twice, make the document
// unjudged (not rendered), however rendered the files they reach are.
TEST_F(FramesFixture, FrameNamesOutsideTheDocumentsFolderAreRefusedBeforeAnyFrameIsRead) {
    fs::create_directories(dir / "docs");
    // An absolute name is refused by its form, even though it leads to a JPEG that would count
    // when named plainly from its own folder.
    const std::string absolute = (dir / "a.jpg").string();
    const struct {
        std::string_view name;
        std::string text;
    } cases[] = {
        {"docs/up.stack", "mode: mean\nmembers: [../a.jpg, ../b.jpg]\n"},
        {"docs/abs.stack", "{\"mode\":\"mean\",\"members\":[\"" + absolute + "\"]}"},
        {"twice.stack", "mode: mean\nmembers: [a.jpg, a.jpg]\n"},
        {"dot.stack", "mode: mean\nmembers: [a.jpg, .]\n"},
        {"docs/up.pano", "members: [../p1.dng, ../p2.dng]\n"},
    };
    for (const auto& c : cases) {
        doc(c.name, c.text);
        // The frames named in the stacks are JPEGs that count as rendered under plain names, so
        // false comes from how they are named. The cases cover a step up, an absolute path, a
        // repeat and the folder itself.
        EXPECT_FALSE(app::document_frames_rendered(dir / c.name)) << c.name;
    }
    EXPECT_FALSE(app::is_phone_rendered(dir / "docs/up.pano"));
    // The same frames named plainly are judged as before.
    doc("plain.pano", "members: [p1.dng, p2.dng]\n");
    // The counterpart to docs/up.pano: the same two files pass once the document lies beside them,
    // so the refusal above was not about the frames.
    EXPECT_TRUE(app::is_phone_rendered(dir / "plain.pano"));
}

TEST_F(FramesFixture, PhotographRowsCarryTheRenderedFlagsAndTheBakesSourceName) {
    doc("phones.pano", "members: [p1.dng, p2.dng]\n");
    doc("jpegs.stack", "mode: mean\nmembers: [a.jpg, b.jpg]\n");
    // Fills in just the id, path and name of a catalog record, so scan_photo_file must take the
    // flags from the file on disk.
    const auto row_of = [&](std::string_view name) {
        tervix::catalog::CatalogImage image;
        image.id = "img_x";
        image.path = (dir / name).string();
        image.file_name = std::string(name);
        return app::scan_photo_file(image);
    };
    const app::ImageRow bake = row_of("bake.dng");
    EXPECT_TRUE(bake.rendered_bake);
    // The name given to bake_dng comes back, which shows that it was written into the DNG and read
    // from there; the file itself is called bake.dng.
    EXPECT_EQ(bake.baked_from, "IMG_0001.CR2");
    // The flag for rendered frames is about documents, so a single baked file does not set it.
    EXPECT_FALSE(bake.phone_rendered || bake.rendered_frames);
    const app::ImageRow phone = row_of("p1.dng");
    EXPECT_TRUE(phone.phone_rendered);
    EXPECT_FALSE(phone.rendered_bake || phone.baked_from);
    const app::ImageRow pano = row_of("phones.pano");
    // A panorama of phone frames sets both flags: its frames count as rendered, and the whole
    // counts as phone-rendered.
    EXPECT_TRUE(pano.phone_rendered && pano.rendered_frames);
    const app::ImageRow stack = row_of("jpegs.stack");
    EXPECT_TRUE(stack.rendered_frames);
    // The frames are rendered, but they are JPEGs and not a phone's DNG files, so the second flag
    // stays off.
    EXPECT_FALSE(stack.phone_rendered);
    const app::ImageRow gone = row_of("gone.dng");
    // A missing file still gives a row, marked as missing, with all three rendered flags off.
    EXPECT_TRUE(gone.missing);
    EXPECT_FALSE(gone.rendered_bake || gone.phone_rendered || gone.rendered_frames);
    // Extensions in any letter case are read; a file of another type is not opened at all.
    fs::copy_file(dir / "bake.dng", dir / "BAKE.DNG");
    EXPECT_TRUE(row_of("BAKE.DNG").rendered_bake);
    doc("Phones.PANO", "members: [p1.dng, p2.dng]\n");
    EXPECT_TRUE(row_of("Phones.PANO").rendered_frames);
    doc("jpegs.TervixStack", "mode: mean\nmembers: [a.jpg, b.jpg]\n");
    EXPECT_TRUE(row_of("jpegs.TervixStack").rendered_frames);
    fs::copy_file(dir / "bake.dng", dir / "bake.dng.jpg");
    const app::ImageRow renamed = row_of("bake.dng.jpg");
    // The content is that of the bake, but the last extension says JPEG, so the mark inside is not
    // read. The file exists, so it is not missing either.
    EXPECT_FALSE(renamed.rendered_bake || renamed.baked_from || renamed.missing);
}

// ---- path rules of frame and folder lists ----

TEST(PathRules, MemberNamesExistenceAndFolderEntries) {
    const TempDir dir("path-rules", TempStorage::Memory);
    write_bytes(dir / "a.jpg", std::string_view("x"));
    EXPECT_TRUE(app::member_file_exists(dir.path(), "a.jpg"));
    EXPECT_FALSE(app::member_file_exists(dir.path(), "b.jpg"));

    // The name is taken from the last real part of the path. The byte ff is not valid UTF-8 and
    // becomes the replacement character U+FFFD, so the result is always text. A root, an empty
    // path and a path that ends in two dots have no name at all.
    const std::pair<const char*, std::optional<std::string>> names[] = {
        {"/p/set/a.jpg", "a.jpg"},
        {"/p/set/\xff.jpg", "\xef\xbf\xbd.jpg"},
        {"a.jpg", "a.jpg"},
        // A trailing separator or "." does not hide the name before it.
        {"/p/set/", "set"},
        {"/p/set/.", "set"},
        {"/", std::nullopt},
        {"", std::nullopt},
        {"/p/..", std::nullopt},
    };
    for (const auto& [path, name] : names) EXPECT_EQ(app::member_file_name(path), name) << path;

    const std::string key = app::normalize_path_key("/photos/Été", true, true);
    // The path is in other letter case, and its first accented letter is written as a plain E with
    // a combining accent, yet it matches the key. Both differences are levelled before the
    // comparison.
    EXPECT_TRUE(
        app::same_folder_entry("/PHOTOS/E\xcc\x81t\xc3\xa9", dir / "a.jpg", key, dir.path()));
    // Accents themselves still count: a folder spelled without them is another folder.
    EXPECT_FALSE(app::same_folder_entry("/photos/Ete", dir / "a.jpg", key, dir.path()));
    // The folder matches here, so the answer is false because the file is not there; both
    // conditions must hold.
    EXPECT_FALSE(app::same_folder_entry("/photos/Été", dir / "gone", key, dir.path()));
}

TEST(PathRules, CatalogRecordsKeepTheIdsOrderAndLeaveOutUnknownIds) {
    const TempDir dir("path-rules-catalog", TempStorage::Memory);
    auto opened = tervix::catalog::Catalog::open(dir / "c.sqlite");
    ASSERT_TRUE(opened);
    ASSERT_TRUE(opened->insert_image("img_000000000001", "/p/a.jpg", std::nullopt));
    ASSERT_TRUE(opened->insert_image("img_000000000002", "/p/b.jpg", std::nullopt));
    // Given in the reverse of the order of insertion, with an unknown id between the two, so
    // neither the catalog's own order nor a gap can go unnoticed.
    const std::vector<std::string> ids = {"img_000000000002", "img_unknown", "img_000000000001"};
    const auto records = app::catalog_records_of(*opened, ids);
    // The unknown id leaves no empty place behind, so the result can be shorter than the list and
    // must not be matched to it by position: records[1] belongs to ids[2].
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].path, "/p/b.jpg");
    EXPECT_EQ(records[1].path, "/p/a.jpg");
}

}  // namespace
