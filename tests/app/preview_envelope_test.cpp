// The preview envelope: its byte layout, the header's key order and texts, the round trip through
// the reader, the memory budget's refusal, and the reader's refusals of damaged envelopes.
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "app/lib/preview/preview_envelope.h"
#include "engine/memory.h"

namespace tervix::app {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Keys = std::vector<std::string>;

// A missing file fails the test here but still returns an empty vector, because gtest's ASSERT
// macros cannot be used in a function that returns a value. A caller that needs the bytes has to
// check the size itself.
Bytes read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes test_jpeg() {
    return read_file(std::filesystem::path(TERVIX_TESTDATA_DIR) / "io" / "1x1_exif_xmp.jpg");
}

// Leaves the optional texts, the region and the frame unset, so each test adds just what it is
// about. The expected header texts below spell out these exact values, ms 42 and the image id
// among them, so a change here has to be repeated there.
PreviewRender cpu_render() {
    PreviewRender render;
    render.mime = "image/jpeg";
    render.image_id = "img_0123456789ab";
    render.backend = "cpu";
    render.ms = 42;
    return render;
}

// Reads bytes 4 to 7, lowest first: 2C 01 00 00 gives 44 + 256 = 300. Each byte is widened to 32
// unsigned bits before its shift, so a high last byte cannot run into the sign of an int. The
// envelope must hold at least 8 bytes, since nothing is checked here.
std::uint32_t length_field(const Bytes& envelope) {
    return std::uint32_t{envelope[4]} | std::uint32_t{envelope[5]} << 8 |
           std::uint32_t{envelope[6]} << 16 | std::uint32_t{envelope[7]} << 24;
}

// ---- writing ----

TEST(PreviewEnvelope, LaysOutMagicLittleEndianLengthHeaderAndTheImageBytesUnchanged) {
    const Bytes jpeg = test_jpeg();
    ASSERT_GT(jpeg.size(), 100u);
    PreviewRender render = cpu_render();
    render.source_identity = "img_0123456789ab|wb1|mat1|hl2|dq60|cs|key|g0";
    const auto envelope = write_preview_envelope(render, jpeg);
    ASSERT_TRUE(envelope) << envelope.error();

    // The header is built a second time from the same record, so this test ties the envelope to
    // preview_header_json without fixing the wording. The wording is fixed by the table of header
    // cases.
    const std::string header = preview_header_json(render);
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(envelope->data()), 4), "TPRV");
    EXPECT_EQ(length_field(*envelope), header.size());
    // Has to stop the test on a mismatch: the last comparison walks jpeg.size() bytes from the end
    // of the header and would read past a shorter envelope.
    ASSERT_EQ(envelope->size(), 8 + header.size() + jpeg.size());
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(envelope->data()) + 8, header.size()),
              header);
    EXPECT_TRUE(std::equal(jpeg.begin(), jpeg.end(), envelope->begin() + 8 + header.size()));
}

// One record and the whole header text expected for it. An empty optional means that the render
// does not set that field.
struct HeaderCase {
    std::string_view name;
    std::optional<std::string> source_identity;
    std::optional<std::string> memory_notice;
    std::optional<std::array<double, 4>> roi;
    std::optional<std::array<std::uint32_t, 2>> frame;
    std::string_view header;
};

// Compares plain text, not parsed JSON, so the order of keys, the spacing and the form of the
// numbers all count. The two kinds of absence differ: a missing source identity or notice drops
// its key, while a missing roi or frame keeps the key with null.
TEST(PreviewEnvelope, HeaderWritesItsKeysInTheFixedOrderLeavingOutAbsentOptionalTexts) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The values sit at the edges of what JSON can say. NaN and infinity have no JSON form and
    // become null one by one, leaving their neighbours 0.5 and 0.5 in place; 1.0 keeps its decimal
    // point; 4294967295 is the largest 32-bit unsigned value and would come out as -1 if it were
    // written as signed.
    const HeaderCase cases[] = {
        {"plain render", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
         R"({"mime":"image/jpeg","ms":42,"image_id":"img_0123456789ab","backend":"cpu",)"
         R"("roi":null,"frame":null})"},
        {"source identity first", "id|g0", std::nullopt, std::nullopt, std::nullopt,
         R"({"source_identity":"id|g0","mime":"image/jpeg","ms":42,)"
         R"("image_id":"img_0123456789ab","backend":"cpu","roi":null,"frame":null})"},
        {"reduced preview begins with its notice", std::nullopt, "Preview reduced", std::nullopt,
         std::nullopt,
         R"({"memory_notice":"Preview reduced","mime":"image/jpeg","ms":42,)"
         R"("image_id":"img_0123456789ab","backend":"cpu","roi":null,"frame":null})"},
        {"both optional texts, identity first", "id", "note", std::nullopt, std::nullopt,
         R"({"source_identity":"id","memory_notice":"note","mime":"image/jpeg","ms":42,)"
         R"("image_id":"img_0123456789ab","backend":"cpu","roi":null,"frame":null})"},
        {"region render", std::nullopt, std::nullopt, std::array{0.25, 0.1, 0.5, 1.0},
         std::array<std::uint32_t, 2>{6000, 4000},
         R"({"mime":"image/jpeg","ms":42,"image_id":"img_0123456789ab","backend":"cpu",)"
         R"("roi":[0.25,0.1,0.5,1.0],"frame":[6000,4000]})"},
        {"non-finite region numbers", std::nullopt, std::nullopt,
         std::array{nan, std::numeric_limits<double>::infinity(), 0.5, 0.5},
         std::array<std::uint32_t, 2>{4294967295u, 0},
         R"({"mime":"image/jpeg","ms":42,"image_id":"img_0123456789ab","backend":"cpu",)"
         R"("roi":[null,null,0.5,0.5],"frame":[4294967295,0]})"},
        {"escapes in texts", "a\"b\\c\n", std::nullopt, std::nullopt, std::nullopt,
         R"({"source_identity":"a\"b\\c\n","mime":"image/jpeg","ms":42,)"
         R"("image_id":"img_0123456789ab","backend":"cpu","roi":null,"frame":null})"},
    };
    for (const HeaderCase& c : cases) {
        PreviewRender render = cpu_render();
        render.source_identity = c.source_identity;
        render.memory_notice = c.memory_notice;
        render.roi = c.roi;
        render.frame = c.frame;
        // An EXPECT, so one wrong text does not hide the cases after it; the case name tells them
        // apart.
        EXPECT_EQ(preview_header_json(render), c.header) << c.name;
    }
}

TEST(PreviewEnvelope, EmptyImageGivesJustPrefixAndHeader) {
    const PreviewRender render = cpu_render();
    const auto envelope = write_preview_envelope(render, {});
    ASSERT_TRUE(envelope) << envelope.error();
    EXPECT_EQ(envelope->size(), 8 + preview_header_json(render).size());
    // An envelope that ends exactly where its header ends is valid: the reader gives back an empty
    // image, not an error.
    const auto read = read_preview_envelope(*envelope);
    ASSERT_TRUE(read) << read.error();
    EXPECT_TRUE(read->image.empty());
}

TEST(PreviewEnvelope, HeaderLengthCountsUtf8BytesNotCharacters) {
    PreviewRender render = cpu_render();
    // 6 letters, 12 bytes: the path inside the notice is not ASCII.
    render.memory_notice =
        "Preview reduced to 1024 pixels because Not enough memory for "
        "/Фотоальбом/ёжик.jpg";
    const auto envelope = write_preview_envelope(render, {});
    ASSERT_TRUE(envelope) << envelope.error();
    const std::string header = preview_header_json(render);
    EXPECT_EQ(length_field(*envelope), header.size());
    std::size_t characters = 0;
    // Counts the bytes that begin a UTF-8 character. Continuation bytes have the top bits 10, so
    // ё, stored as D1 91, counts once: D1 & C0 is C0, while 91 & C0 is 80.
    for (const char c : header) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    // Strictly greater, so a writer that stored the number of characters would fail here. The
    // reader would then cut the header short and take its tail for image bytes.
    EXPECT_GT(length_field(*envelope), characters);
    const auto read = read_preview_envelope(*envelope);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->render.memory_notice, render.memory_notice);
}

TEST(PreviewEnvelope, RefusedByTheMemoryBudgetAsAPreviewResponseWithNothingReturned) {
    const Bytes jpeg = test_jpeg();
    // Held in a named variable so that it lives through the write below; an unnamed temporary
    // would be destroyed at the end of its own statement.
    const engine::MemoryBudgetOverride small(engine::MemoryBudget::create(64));
    const auto envelope = write_preview_envelope(cpu_render(), jpeg);
    ASSERT_FALSE(envelope);
    // The start and the end of the message are checked and the amount between them is left open,
    // so a change in the size estimate does not break the test.
    EXPECT_TRUE(
        envelope.error().starts_with("Not enough memory for preview response: needs about "))
        << envelope.error();
    EXPECT_TRUE(envelope.error().ends_with("Close other images or use a smaller preview"))
        << envelope.error();
}

// ---- reading ----

TEST(PreviewEnvelopeReader, ReadsBackTheRecordTheKeyOrderAndTheImage) {
    const Bytes jpeg = test_jpeg();
    PreviewRender render = cpu_render();
    render.source_identity = "id|g3";
    render.memory_notice = "note";
    // One third needs about 16 digits to come back as the same double, and the comparison below is
    // exact, so a writer that shortened its numbers would fail.
    render.roi = std::array{0.125, 0.0, 0.3333333333333333, 1.0};
    render.frame = std::array<std::uint32_t, 2>{2048, 1365};
    // The largest 64-bit value catches a path through double, which would round it up to 2 to the
    // power 64.
    render.ms = std::numeric_limits<std::uint64_t>::max();
    render.backend = "gpu:Some card (cpu 3 ms, gpu 9 ms)";
    const auto envelope = write_preview_envelope(render, jpeg);
    ASSERT_TRUE(envelope) << envelope.error();
    const auto read = read_preview_envelope(*envelope);
    ASSERT_TRUE(read) << read.error();
    // The reader reports the keys as they stand in the header. With both optional texts present
    // this is the full set of eight.
    EXPECT_EQ(read->keys, (Keys{"source_identity", "memory_notice", "mime", "ms", "image_id",
                                "backend", "roi", "frame"}));
    EXPECT_EQ(read->render.source_identity, render.source_identity);
    EXPECT_EQ(read->render.memory_notice, render.memory_notice);
    EXPECT_EQ(read->render.mime, render.mime);
    EXPECT_EQ(read->render.image_id, render.image_id);
    EXPECT_EQ(read->render.backend, render.backend);
    EXPECT_EQ(read->render.ms, render.ms);
    EXPECT_EQ(read->render.roi, render.roi);
    EXPECT_EQ(read->render.frame, render.frame);
    EXPECT_TRUE(std::ranges::equal(read->image, jpeg));
}

// The length is given apart from the header so that a case can state a wrong one. It is written
// lowest byte first, the cast keeping the low 8 bits of each shift: 258 becomes 2, 1, 0, 0.
Bytes envelope_of(std::string_view header, std::uint32_t length, std::string_view image = "") {
    Bytes out{'T', 'P', 'R', 'V'};
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), image.begin(), image.end());
    return out;
}

// States the true length, for cases where the damage lies in the JSON and not in the prefix.
Bytes envelope_of(std::string_view header) {
    return envelope_of(header, static_cast<std::uint32_t>(header.size()));
}

TEST(PreviewEnvelopeReader, RefusesDamagedEnvelopes) {
    // Holds the six required keys and neither optional text, so it is also the header that must be
    // accepted at the end of the test.
    constexpr std::string_view kGood =
        R"({"mime":"image/png","ms":1,"image_id":"x","backend":"cpu","roi":null,"frame":null})";
    struct Case {
        std::string_view name;
        Bytes bytes;
        std::string_view error_part;
    };
    // Some cases also fix the order of the checks. The header over the limit is just two bytes
    // long, so the limit has to be tested before the length is held against the end of the data.
    // The header with an unknown key lacks most required keys too, yet the unknown one is what
    // gets reported. 4294967296 is one more than 32 bits can hold.
    const Case cases[] = {
        {"empty", {}, "not a preview envelope"},
        {"wrong magic", Bytes{'T', 'P', 'R', 'X', 0, 0, 0, 0}, "not a preview envelope"},
        {"prefix cut short", Bytes{'T', 'P', 'R', 'V', 1, 0}, "shorter than its prefix"},
        {"header past the end", envelope_of(kGood, kGood.size() + 1), "past the end"},
        {"header over the limit", envelope_of("{}", kMaxPreviewHeaderBytes + 1),
         "exceeds the limit"},
        {"header not an object", envelope_of("[1]"), "invalid type"},
        {"required key missing",
         envelope_of(R"({"mime":"image/png","ms":1,"image_id":"x","backend":"cpu","roi":null})"),
         "missing field `frame`"},
        {"key given twice",
         envelope_of(R"({"mime":"a","mime":"b","ms":1,"image_id":"x","backend":"cpu",)"
                     R"("roi":null,"frame":null})"),
         "duplicate field `mime`"},
        {"unknown key", envelope_of(R"({"mime":"a","extra":1})"), "unknown preview header key"},
        {"roi of three numbers",
         envelope_of(R"({"mime":"a","ms":1,"image_id":"x","backend":"cpu","roi":[1,2,3],)"
                     R"("frame":null})"),
         "4 elements"},
        {"frame too wide",
         envelope_of(R"({"mime":"a","ms":1,"image_id":"x","backend":"cpu","roi":null,)"
                     R"("frame":[4294967296,1]})"),
         "u32"},
        {"negative ms",
         envelope_of(R"({"mime":"a","ms":-1,"image_id":"x","backend":"cpu","roi":null,)"
                     R"("frame":null})"),
         "u64"},
        {"trailing text after the header", envelope_of(std::string(kGood) + "x"), "trailing"},
    };
    for (const Case& c : cases) {
        const auto read = read_preview_envelope(c.bytes);
        // Stops before error() is read, which is meaningful just for a refused envelope.
        ASSERT_FALSE(read) << c.name;
        EXPECT_NE(read.error().find(c.error_part), std::string::npos)
            << c.name << ": " << read.error();
    }
    // The same header with its true length is accepted, which shows that the cases above fail by
    // their damage and not by the way the helper builds an envelope. The image starts at the first
    // byte after the header.
    const Bytes envelope = envelope_of(kGood, kGood.size(), "PNGDATA");
    const auto good = read_preview_envelope(envelope);
    ASSERT_TRUE(good) << good.error();
    EXPECT_EQ(good->render.mime, "image/png");
    EXPECT_EQ(
        std::string_view(reinterpret_cast<const char*>(good->image.data()), good->image.size()),
        "PNGDATA");
}

}  // namespace
}  // namespace tervix::app
