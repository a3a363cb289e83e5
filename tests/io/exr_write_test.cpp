// The layered OpenEXR writer, checked with exrheader and the OpenEXR library's own reads.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "exr_support.h"
#include "input_support.h"
#include "io/exr/exr_write.h"
#include "support/temp_dir.h"

namespace tervix::io {
namespace {

namespace fs = std::filesystem;

// Each test gets its own fixture object, so the budget and the folder last for a single test. The
// test that counts folder entries relies on starting with an empty one.
class ExrWrite : public ::testing::Test {
protected:
    engine::MemoryBudgetOverride budget_{engine::MemoryBudget::create(1ull << 30)};
    test_support::TempDir dir_{"tervix-exr-write"};
};

// A call such as channel("Y", {1}) gives a channel holding the one sample 1.0, not one zero: the
// braces pick the vector's list constructor.
ExrWriteChannel channel(std::string name, std::vector<float> samples) {
    return {std::move(name), std::move(samples)};
}

// The exit code is checked with EXPECT because gtest's ASSERT macros return without a value and so
// cannot stand in a function returning a string. After a failed run the tool's output still goes
// back to the caller.
std::string exrheader(const fs::path& path) {
    const auto run = test::run_tool({"exrheader", path.string()});
    EXPECT_EQ(run.exit_code, 0) << run.output;
    return run.output;
}

// Success becomes a text that matches none of the expected messages, so a write that wrongly
// succeeds fails the comparison and the report shows why.
std::string error_text(const std::expected<void, ImageIoError>& result) {
    return result ? std::string("no error") : result.error().fmt();
}

// The result refers into the caller's list, which must therefore outlive it; the tests keep the
// list in a local variable.
const std::vector<float>& read_channel(
    const std::vector<std::pair<std::string, std::vector<float>>>& read, std::string_view name) {
    for (const auto& [n, v] : read) {
        if (n == name) return v;
    }
    // Static, so that the reference returned for a missing name stays valid after the call.
    static const std::vector<float> kNone;
    ADD_FAILURE() << "no channel " << name;
    return kNone;
}

TEST_F(ExrWrite, LayersBecomeSortedChannelsOfOnePart) {
    const std::vector<ExrWriteLayer> layers = {
        {"paint",
         {channel("R", std::vector<float>(8, 0.8f)), channel("G", std::vector<float>(8, 0.5f)),
          channel("B", std::vector<float>(8, 0.25f)), channel("A", std::vector<float>(8, 0.5f))}},
        {"mask", {channel("Y", std::vector<float>(8, 1.0f))}},
        {"depth", {channel("Z", std::vector<float>(8, 1.0f / 3.0f))}},
    };
    const fs::path path = dir_ / "layers.exr";
    ASSERT_TRUE(write_exr_layers(path, 4, 2, layers, {{"tervix.layer.paint.mode", "normal"}}));
    const std::string header = exrheader(path);
    // One search over six consecutive lines checks the order as well as the types: a channel out
    // of place or an extra one between them breaks the match. Only depth.Z is 32-bit.
    EXPECT_NE(header.find("    depth.Z, 32-bit floating-point, sampling 1 1, plinear\n"
                          "    mask.Y, 16-bit floating-point, sampling 1 1, plinear\n"
                          "    paint.A, 16-bit floating-point, sampling 1 1, plinear\n"
                          "    paint.B, 16-bit floating-point, sampling 1 1, plinear\n"
                          "    paint.G, 16-bit floating-point, sampling 1 1, plinear\n"
                          "    paint.R, 16-bit floating-point, sampling 1 1, plinear\n"),
              std::string::npos)
        << header;
    EXPECT_NE(header.find("compression (type compression): zip, multi-scanline blocks"),
              std::string::npos)
        << header;
    // Both corners of a window are inclusive, so a 4 by 2 frame ends at (3 1).
    EXPECT_NE(header.find("dataWindow (type box2i): (0 0) - (3 1)"), std::string::npos) << header;
    EXPECT_NE(header.find("displayWindow (type box2i): (0 0) - (3 1)"), std::string::npos);
    EXPECT_NE(header.find("lineOrder (type lineOrder): increasing y"), std::string::npos);
    EXPECT_NE(header.find("tervix (type string): \"Tervix 26.7.0\""), std::string::npos) << header;
    EXPECT_NE(header.find("tervix.layer.paint.mode (type string): \"normal\""), std::string::npos);
    // These are the Rec. 709 primaries with the D65 white point.
    EXPECT_NE(header.find("    red   (0.64 0.33)\n    green (0.3 0.6)\n    blue  (0.15 0.06)\n"
                          "    white (0.3127 0.329)"),
              std::string::npos)
        << header;
    EXPECT_EQ(header.find("name (type string)"), std::string::npos);
    EXPECT_EQ(header.find(" part "), std::string::npos);  // a single-part file

    // Colour premultiplied by alpha (0.8 x 0.5 = 0.4); depth exact as a float.
    const auto read = test::library_read(path);
    // Halves between 0.25 and 0.5 are 1/4096 apart: 0.4 x 4096 = 1638.4 rounds to 1638, and 1638 /
    // 4096 = 0.39990234375. The comparison can therefore be exact.
    EXPECT_EQ(read_channel(read, "paint.R")[0], 0.39990234375f);  // 0.4 as a half
    EXPECT_EQ(read_channel(read, "paint.A")[0], 0.5f);
    // One third has no exact half, the nearest being 0.333251953125, so equality here shows that
    // the sample was never narrowed to 16 bits.
    EXPECT_EQ(read_channel(read, "depth.Z")[0], 1.0f / 3.0f);
}

TEST_F(ExrWrite, PremultiplicationRules) {
    // Each pixel of the row tries one kind of alpha: partial, opaque, negative and infinite.
    const std::vector<float> alpha = {0.5f, 1.0f, -0.2f, INFINITY};
    // The unnamed layer's channels keep their bare names, with no leading dot. It mixes lower and
    // upper case to show that "r" is taken for a colour channel too.
    const std::vector<ExrWriteLayer> layers = {
        {"",
         {channel("r", std::vector<float>(4, 0.8f)), channel("G", std::vector<float>(4, 0.8f)),
          channel("b", std::vector<float>(4, 0.8f)), channel("A", alpha),
          channel("Z", std::vector<float>(4, 0.8f))}},
        {"rgb",
         {channel("R", std::vector<float>(4, 0.8f)), channel("G", std::vector<float>(4, 0.8f)),
          channel("B", std::vector<float>(4, 0.8f))}},
        {"Depth", {channel("Z", std::vector<float>(4, 1.0f / 3.0f))}},
    };
    const fs::path path = dir_ / "rules.exr";
    ASSERT_TRUE(write_exr_layers(path, 4, 1, layers, {}));
    const auto read = test::library_read(path);
    const float h08 = 0.7998046875f;  // 0.8 as a half
    // Pixel by pixel: 0.8 x 0.5 gives 0.4; alpha 1 leaves 0.8; alpha -0.2 counts as 0, giving 0
    // rather than -0.16; infinite alpha leaves 0.8 as it is instead of spreading infinity into the
    // colour.
    EXPECT_EQ(read_channel(read, "r"), (std::vector<float>{0.39990234375f, h08, 0.0f, h08}));
    EXPECT_EQ(read_channel(read, "Z")[0], h08);                    // not a colour channel
    EXPECT_EQ(read_channel(read, "rgb.R")[0], h08);                // no alpha, no premultiplication
    EXPECT_EQ(read_channel(read, "Depth.Z")[0], 0.333251953125f);  // HALF: only "depth" is FLOAT
    const std::string header = exrheader(path);
    // Single-letter R, G, B, L, Y, X, Z names are stored with the perceptually-linear flag off.
    EXPECT_NE(header.find("    Z, 16-bit floating-point, sampling 1 1\n"), std::string::npos)
        << header;
    // Lower-case r loses the flag just as R would, while A keeps it. A dotted name such as paint.R
    // is not a single letter, which is why the layered file above shows plinear on its colour
    // channels.
    EXPECT_NE(header.find("    r, 16-bit floating-point, sampling 1 1\n"), std::string::npos);
    EXPECT_NE(header.find("    A, 16-bit floating-point, sampling 1 1, plinear\n"),
              std::string::npos);
}

TEST_F(ExrWrite, RefusalsComeBeforeTheFileExists) {
    const fs::path path = dir_ / "refused.exr";
    // Layer "a" with channel "b.c" and layer "a.b" with channel "c" differ as pairs but join to
    // the same "a.b.c", so duplicates have to be found on the joined names.
    const std::vector<ExrWriteLayer> two = {{"a", {channel("b.c", {1})}},
                                            {"a.b", {channel("c", {1})}}};
    const std::vector<ExrWriteLayer> empty = {{"paint", {}}};
    // A 4 by 2 frame needs 8 values; this channel is one short.
    const std::vector<ExrWriteLayer> short_channel = {
        {"paint", {channel("R", std::vector<float>(7, 0.0f))}}};
    const std::vector<ExrWriteLayer> cjk = {{"paint", {channel("日", {1})}}};
    const std::vector<ExrWriteLayer> ok = {{"", {channel("Y", {1})}}};
    EXPECT_EQ(error_text(write_exr_layers(path, 1, 1, two, {})),
              "unsupported: two channels named 'a.b.c'");
    EXPECT_EQ(error_text(write_exr_layers(path, 1, 1, empty, {})),
              "unsupported: layer 'paint' has no channels");
    EXPECT_EQ(error_text(write_exr_layers(path, 4, 2, short_channel, {})),
              "unsupported: channel 'paint.R' holds 7 values for a 4 by 2 frame");
    EXPECT_EQ(error_text(write_exr_layers(path, 1, 1, cjk, {})),
              "unsupported: 'paint.日' cannot be an OpenEXR name: only Latin-1 characters are "
              "allowed");
    // Attribute values go through the same character check as channel names and are refused with
    // the same wording.
    EXPECT_EQ(error_text(write_exr_layers(path, 1, 1, ok, {{"note", "日本"}})),
              "unsupported: '日本' cannot be an OpenEXR name: only Latin-1 characters are allowed");
    // A zero width and an empty list of layers give the general format error, which names no layer
    // or channel.
    EXPECT_EQ(error_text(write_exr_layers(path, 0, 1, ok, {})),
              "unsupported or unrecognized image format");
    EXPECT_EQ(error_text(write_exr_layers(path, 1, 1, {}, {})),
              "unsupported or unrecognized image format");
    // All the refused calls above share this path, so one check at the end covers every one of
    // them.
    EXPECT_FALSE(fs::exists(path));
    // Here the arguments are valid and the failure comes from the file system: the writer does not
    // create the missing folder. Only the start of the message is compared.
    const auto missing = write_exr_layers(dir_ / "no-folder" / "x.exr", 1, 1, ok, {});
    EXPECT_TRUE(error_text(missing).starts_with("unsupported: could not write "))
        << error_text(missing);
}

// The file is replaced whole through a temporary sibling; the caller's "tervix" attribute replaces
// the program's own; Latin-1 names and texts are stored as single bytes.
TEST_F(ExrWrite, ReplacesAnExistingFileWhole) {
    const fs::path path = dir_ / "layer.exr";
    // The temporary stream closes at the end of the statement, so the old content is on disk
    // before the writer runs.
    std::ofstream(path) << "old content";
    const std::vector<ExrWriteLayer> layers = {{"café", {channel("Y", {0.5f, 0.25f})}}};
    ASSERT_TRUE(write_exr_layers(path, 2, 1, layers, {{"tervix", "mine"}, {"owner", "Zoë"}}));
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_.path())) ++entries;
    // A single entry shows that nothing but the target is left in the folder after the
    // replacement.
    EXPECT_EQ(entries, 1u);
    const std::string header = exrheader(path);
    EXPECT_NE(header.find("tervix (type string): \"mine\""), std::string::npos) << header;
    // In UTF-8 the last letter takes two bytes, C3 AB; the file holds the one byte EB. A hex
    // escape swallows every hex digit behind it, so the character following it in these literals
    // must not be one.
    EXPECT_NE(header.find("owner (type string): \"Zo\xeb\""), std::string::npos) << header;
    EXPECT_NE(header.find("    caf\xe9.Y, 16-bit"), std::string::npos) << header;
    // Overriding the attribute in one file leaves the program's own text unchanged.
    EXPECT_EQ(exr_software_text(), "Tervix 26.7.0");
}

// ZIP packs 16 rows to a block, so 200 rows make 13 blocks, enough to keep several threads busy.
// Equal bytes mean that neither the blocks nor their order depend on the thread count.
TEST_F(ExrWrite, CompressesOnOneOrManyThreadsAlike) {
    const std::uint64_t w = 300;
    const std::uint64_t h = 200;
    std::vector<float> ramp(w * h);
    // The ramp's period of 977 is no multiple of the 300-pixel width, so rows differ from one
    // another and a block written in the wrong place would change the picture.
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i % 977) / 977.0f;
    const std::vector<ExrWriteLayer> layers = {{"", {channel("Y", ramp)}}};
    ASSERT_TRUE(write_exr_layers(dir_ / "one.exr", w, h, layers, {}, 1));
    ASSERT_TRUE(write_exr_layers(dir_ / "many.exr", w, h, layers, {}, 8));
    EXPECT_EQ(test::read_bytes(dir_ / "one.exr"), test::read_bytes(dir_ / "many.exr"));
}

}  // namespace
}  // namespace tervix::io
