// 3D LUTs: the .cube reader's texts, the trilinear look-up against a double-precision reference,
// the operation's strength and identity cases, its errors behind the file name, and the file
// cache with the executor's result cache (a file is parsed once; a rewritten file shows at once).
#include "engine/ops/lut.h"

#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <limits>
#include <random>

#include "../executor_fixtures.h"
#include "engine/cache_key.h"
#include "engine/executor.h"
#include "engine/memory.h"
#include "ops_test_util.h"

namespace tervix::engine::test {
namespace {

namespace fs = std::filesystem;

// ---- the reader ----

// A size-n cube whose entry (r, g, b) is f(r, g, b) / (n - 1), red fastest.
template <class F>
std::string cube_text(std::uint64_t n, F f, std::string_view head = "") {
    // head comes before the size line, for tests that need other lines first.
    std::string s(head);
    s += fmt::format("LUT_3D_SIZE {}\n", n);
    for (std::uint64_t b = 0; b < n; ++b)
        for (std::uint64_t g = 0; g < n; ++g)
            for (std::uint64_t r = 0; r < n; ++r) {
                const auto v = f(r, g, b);
                // A double divisor keeps the fractions, which dividing two integers would drop:
                // for n = 5 the entries step by 0.25. n must be at least 2, or this is 0.
                const double d = static_cast<double>(n - 1);
                s += fmt::format("{} {} {}\n", v[0] / d, v[1] / d, v[2] / d);
            }
    return s;
}

// Output (b, r, g) for input (r, g, b).
std::string rotating_cube() {
    // Each output is linear in one input, so interpolating between the eight corners reproduces
    // the rotation exactly: (0.2, 0.5, 0.8) gives (0.8, 0.2, 0.5). The tests below take their
    // expected numbers from this.
    return cube_text(2, [](auto r, auto g, auto b) { return std::array{b, r, g}; });
}

TEST(CubeReader, ReadsSizeTitleAndEntries) {
    // Mixes line endings, blank lines and comments, and gives two titles, of which the last
    // counts.
    const std::string text =
        "# made by hand\n\nTITLE \"first\"\n# more\r\nTITLE \"\"Rotate\" \"\r\n"
        "LUT_3D_INPUT_RANGE 0.0 1.0\n" +
        rotating_cube();
    auto lut = read_cube_3d(text);
    ASSERT_TRUE(lut) << lut.error();
    // Quotes are stripped from both ends, two in front and one behind; the space before the last
    // one protects the quote after Rotate.
    EXPECT_EQ(lut->title, "Rotate\" ");
    EXPECT_EQ(lut->size, 2u);
    // 2 * 2 * 2 entries of three floats.
    ASSERT_EQ(lut->table.size(), 24u);
    EXPECT_EQ(lut->domain_min, (std::array<float, 3>{0, 0, 0}));
    EXPECT_EQ(lut->domain_max, (std::array<float, 3>{1, 1, 1}));
    // Entry (r, g, b) = (1, 0, 0) sits at 3 (1 + 2 (0 + 2 * 0)) and holds (b, r, g) = (0, 1, 0).
    EXPECT_EQ(lut->table[3], 0.0f);
    EXPECT_EQ(lut->table[4], 1.0f);
    EXPECT_EQ(lut->table[5], 0.0f);

    // Blanks outside the quotes go, blanks inside stay. The cube's own size line is cut off
    // because this text brings its own.
    auto trimmed = read_cube_3d("TITLE   \"  spaced  \"  \nLUT_3D_SIZE 2\n" +
                                rotating_cube().substr(std::string("LUT_3D_SIZE 2\n").size()));
    ASSERT_TRUE(trimmed);
    EXPECT_EQ(trimmed->title, "  spaced  ");
}

TEST(CubeReader, DataBeforeTheSizeAndLaterLinesCount) {
    std::string entries = rotating_cube().substr(std::string("LUT_3D_SIZE 2\n").size());
    // The entry count is checked against the last size line once everything is read: eight entries
    // fit 2, whereas 3 would need 27. Words after the three DOMAIN numbers are ignored, and so are
    // lines that do not hold three numbers; counting "1 2 three" as an entry would make nine.
    auto lut = read_cube_3d(entries +
                            "LUT_3D_SIZE 3\nLUT_3D_SIZE 2\nDOMAIN_MIN -1 -2 -3 extra\n"
                            "DOMAIN_MAX 2 3 4\n1 2 three\n1 2\n");
    ASSERT_TRUE(lut) << lut.error();
    EXPECT_EQ(lut->size, 2u);
    EXPECT_EQ(lut->domain_min, (std::array<float, 3>{-1, -2, -3}));
    EXPECT_EQ(lut->domain_max, (std::array<float, 3>{2, 3, 4}));
}

TEST(CubeReader, PlusSignedSize) {
    auto f = [](auto r, auto g, auto b) { return std::array{r, g, b}; };
    std::string text = cube_text(33, f);
    // The first "33" in the text is the one in the size line. std::from_chars does not accept a
    // leading plus, so a reader built on it must handle the sign itself.
    text.replace(text.find("33"), 2, "+33");
    auto lut = read_cube_3d(text);
    ASSERT_TRUE(lut) << lut.error();
    EXPECT_EQ(lut->size, 33u);
}

TEST(CubeReader, EveryRefusalHasItsText) {
    auto f = [](auto r, auto g, auto b) { return std::array{r, g, b}; };
    std::string short17 = cube_text(17, f);
    // The text ends with a newline, so the search starts one character before it to find the end
    // of the line above. 17 * 17 * 17 = 4913 entries become 4912.
    short17.erase(short17.rfind('\n', short17.size() - 2) + 1);  // drop the last entry
    const std::string entries = rotating_cube().substr(std::string("LUT_3D_SIZE 2\n").size());
    // 1 and 257 are valid numbers outside the allowed range and get their own text, before the
    // entries are counted. 3.0, -2, a missing number and one too large for an integer are not
    // sizes at all. A 1D file is named as such instead of being reported as lacking a 3D size.
    const std::pair<std::string, std::string> cases[] = {
        {"LUT_3D_SIZE 1\n" + entries, "unreasonable LUT size 1"},
        {"LUT_3D_SIZE 257\n" + entries, "unreasonable LUT size 257"},
        {"LUT_3D_SIZE 3.0\n" + entries, "bad LUT_3D_SIZE"},
        {"LUT_3D_SIZE -2\n" + entries, "bad LUT_3D_SIZE"},
        {"LUT_3D_SIZE\n" + entries, "bad LUT_3D_SIZE"},
        {"LUT_3D_SIZE 99999999999999999999999\n" + entries, "bad LUT_3D_SIZE"},
        {short17, "expected 4913 entries for a 17\u00b3 LUT, found 4912"},
        {"DOMAIN_MIN 0 0\nLUT_3D_SIZE 2\n" + entries, "bad DOMAIN line"},
        {"DOMAIN_MAX 1 x 1\nLUT_3D_SIZE 2\n" + entries, "bad DOMAIN line"},
        {"LUT_1D_SIZE 2\n" + entries, "1D LUTs are not supported; this needs a 3D .cube"},
        {entries, "no LUT_3D_SIZE line; not a 3D .cube file"},
        {"", "no LUT_3D_SIZE line; not a 3D .cube file"},
    };
    for (const auto& [text, message] : cases) {
        auto r = read_cube_3d(text);
        ASSERT_FALSE(r) << message;
        EXPECT_EQ(r.error(), message);
    }
}

// ---- look-up and kernel ----

double enc(double v) {
    return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
}
double dec(double u) {
    return u <= 0.04045 ? u / 12.92 : std::pow((u + 0.055) / 1.055, 2.4);
}

// The kernel in double precision with the usual trilinear weights.
std::array<double, 3> reference_pixel(const Lut3d& lut, double strength, std::array<double, 3> in) {
    const double n = lut.size;
    double t[3];
    std::uint64_t i[3];
    for (int k = 0; k < 3; ++k) {
        // The lower bound keeps an empty domain from dividing by 0.
        const double span = std::max<double>(lut.domain_max[k] - lut.domain_min[k], 1e-6);
        const double x = enc(std::max(in[k], 0.0));
        // The domain applies to the encoded value, not the linear one. t is a position on the
        // grid: with n = 17 and the domain 0..1, an encoded 0.5 lands on 8.
        t[k] = std::clamp((x - lut.domain_min[k]) / span, 0.0, 1.0) * (n - 1);
        // The lower corner stops at size - 2 so that its upper neighbour is still in the table. At
        // the top of a 17 grid t is 16, the corner 15 and the fraction 1, which puts all the
        // weight on entry 16.
        i[k] = std::min<std::uint64_t>(static_cast<std::uint64_t>(t[k]), lut.size - 2);
        t[k] -= static_cast<double>(i[k]);
    }
    std::array<double, 3> out{};
    for (int c = 0; c < 3; ++c) {
        double sum = 0;
        // The three bits of corner choose the lower or upper neighbour on each axis; the eight
        // weights add up to 1.
        for (int corner = 0; corner < 8; ++corner) {
            const int dr = corner & 1, dg = (corner >> 1) & 1, db = (corner >> 2) & 1;
            const double w =
                (dr ? t[0] : 1 - t[0]) * (dg ? t[1] : 1 - t[1]) * (db ? t[2] : 1 - t[2]);
            // Red varies fastest, then green, then blue, as in the file.
            const std::uint64_t idx =
                (i[0] + dr) + lut.size * ((i[1] + dg) + lut.size * (i[2] + db));
            sum += w * lut.table[3 * idx + c];
        }
        // The table holds encoded values, so the sum is clamped and decoded before mixing. The mix
        // starts from the unclamped input: at strength 0 even a negative channel comes back as it
        // was.
        out[c] = in[c] + (dec(std::clamp(sum, 0.0, 1.0)) - in[c]) * strength;
    }
    return out;
}

TEST(LutKernel, RotatingCubeAtHalfStrength) {
    const Lut3d lut = *read_cube_3d(rotating_cube());
    const RgbaPixel out = apply_lut_pixel(lut, 0.5f, {0.2f, 0.5f, 0.8f, 0.3f});
    // The full effect is (0.8, 0.2, 0.5), and halfway from the input that gives (0.5, 0.35, 0.65).
    // Alpha is not part of the look-up and stays exact.
    EXPECT_NEAR(out[0], 0.5f, 1e-5f);
    EXPECT_NEAR(out[1], 0.35f, 1e-5f);
    EXPECT_NEAR(out[2], 0.65f, 1e-5f);
    EXPECT_EQ(out[3], 0.3f);
}

// Tables of entries inside 0..1, and tables reaching below 0 and above 1, whose looked-up values
// are clamped to 0..1 before decoding.
TEST(LutKernel, RandomTableMatchesDoublePrecision) {
    // The fixed seed repeats the same pixels on every run, so a reported index can be looked up
    // again.
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    // Inputs reach beyond 0..1 on both sides, so the clamping to the domain is exercised too.
    std::uniform_real_distribution<float> wide(-0.1f, 1.3f);
    for (const auto& [low, high] : {std::pair{0.0f, 1.0f}, std::pair{-0.4f, 1.4f}}) {
        std::uniform_real_distribution<float> entries(low, high);
        Lut3d lut;
        lut.size = 17;
        lut.table.resize(3 * 17 * 17 * 17);
        for (float& v : lut.table) v = entries(rng);
        for (int i = 0; i < 10000; ++i) {
            const RgbaPixel in{wide(rng), wide(rng), wide(rng), unit(rng)};
            // Odd rounds run at full strength, where the table's result is not diluted by the
            // input; the others take a random strength.
            const float strength = i % 2 ? 1.0f : unit(rng);
            const RgbaPixel got = apply_lut_pixel(lut, strength, in);
            const auto want = reference_pixel(lut, strength, {in[0], in[1], in[2]});
            for (int c = 0; c < 3; ++c)
                ASSERT_NEAR(got[c], want[c], 1e-5) << i << " channel " << c << " table " << low;
            ASSERT_EQ(got[3], in[3]);
        }
    }
}

TEST(LutKernel, OutsideTheDomainTakesTheNearestFace) {
    auto f = [](auto r, auto g, auto b) { return std::array{r, g, b}; };
    // An identity table, so each sample should return its own coordinate, held to the domain.
    Lut3d lut = *read_cube_3d(cube_text(5, f));
    const auto top = lut3d_sample(lut, 7.0f, 1.0f, 1.5f);
    EXPECT_EQ(top, (std::array<float, 3>{1, 1, 1}));
    // NaN lands on the lower edge like a value far below it, instead of producing an invalid
    // index.
    const auto low = lut3d_sample(lut, -3.0f, std::nanf(""), 0.5f);
    EXPECT_EQ(low[0], 0.0f);
    EXPECT_EQ(low[1], 0.0f);
    EXPECT_FLOAT_EQ(low[2], 0.5f);
    // A negative channel counts as 0 before encoding.
    const RgbaPixel out = apply_lut_pixel(lut, 1.0f, {-0.5f, 0.18f, 2.0f, 1.0f});
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_NEAR(out[1], 0.18f, 1e-6f);
    // 2.0 encodes to more than 1, is held at the top of the table and decodes to 1, so the full
    // effect cuts highlights off.
    EXPECT_EQ(out[2], 1.0f);
    // A domain that maps [0, 2] onto the grid.
    lut.domain_max = {2.0f, 2.0f, 2.0f};
    // Red 1.0 is halfway through a domain of 0..2, so it falls on grid position 2 of 0..4, which
    // holds 0.5.
    EXPECT_FLOAT_EQ(lut3d_sample(lut, 1.0f, 0.5f, 2.0f)[0], 0.5f);
}

// ---- the operation and the cache ----

class LutFiles : public ::testing::Test {
protected:
    LutFiles() {
        // mkdtemp writes the directory's final name over the X characters, so it needs a
        // modifiable string, not a literal.
        std::string tmpl = (fs::temp_directory_path() / "tervix-lut-XXXXXX").string();
        dir_ = ::mkdtemp(tmpl.data());
    }
    ~LutFiles() override { fs::remove_all(dir_); }

    std::string write(std::string_view name, std::string_view text) {
        const fs::path p = dir_ / name;
        // Binary mode keeps bytes and line endings as given. The temporary stream is closed at the
        // end of the statement, so the file is complete before its path is returned; an existing
        // file is replaced.
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }
    // Moves the file's modification time on by a second, so a rewrite always shows.
    void touch_later(const std::string& path) {
        fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(1));
    }

    // The path is wrapped in blanks and a newline, so each test using this node also depends on
    // the operation trimming it. amount is in percent.
    graph::Node lut_node(const std::string& path, double amount = 100.0) {
        return type_node("tervix.lut",
                         {{"path", text("  " + path + "\n")}, {"amount", num(amount)}});
    }

    ScopedTestBudget budget_{256ull << 20};
    fs::path dir_;
};

TEST_F(LutFiles, AppliesTheTableWithItsStrength) {
    const std::string path = write("rotate.cube", rotating_cube());
    const auto in = solid(3, 2, {0.2f, 0.5f, 0.8f, 0.7f});
    auto out = dispatch_op(lut_node(path, 50), in_only(in));
    ASSERT_TRUE(out) << out.error().message();
    const RgbaImage& img = **as_image(*out);
    for (std::uint64_t i = 0; i < 6; ++i) {
        // i runs row by row through the 3 by 2 image, so every pixel is checked.
        const RgbaPixel p = img.pixel(i % 3, i / 3);
        EXPECT_NEAR(p[0], 0.5f, 1e-5f);
        EXPECT_NEAR(p[1], 0.35f, 1e-5f);
        EXPECT_NEAR(p[2], 0.65f, 1e-5f);
        EXPECT_EQ(p[3], 0.7f);
    }
    // Amounts above 100 count as 100.
    auto full = dispatch_op(lut_node(path, 250), in_only(in));
    ASSERT_TRUE(full);
    // At 100 percent red takes the input's blue, 0.8. An amount of 250 used as it stands would
    // give 0.2 + 0.6 * 2.5 = 1.7.
    EXPECT_NEAR((*as_image(*full))->pixel(0, 0)[0], 0.8f, 1e-5f);
}

TEST_F(LutFiles, TheOperationGivesTheKernelsBits) {
    // Rows of 7 pixels (blocks of four and single pixels), awkward values included.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> wide(-0.2f, 1.5f);
    RgbaImage img = RgbaImage::create(7, 5);
    for (float& v : img.values()) v = wide(rng);
    // x = 1 falls in a row's block of four, and x = 6 below among the single pixels left over, so
    // both paths meet values that are not finite.
    img.set_pixel(1, 1, {std::nanf(""), -1.0f, 300.0f, 0.5f});
    img.set_pixel(6, 4, {std::numeric_limits<float>::infinity(), 0.0f, 1e-30f, 1.0f});
    const auto in = std::make_shared<const RgbaImage>(std::move(img));
    Lut3d lut;
    lut.size = 9;
    lut.table.resize(3 * 9 * 9 * 9);
    for (float& v : lut.table) v = wide(rng);
    std::string text = "LUT_3D_SIZE 9\n";
    // fmt's {} writes the shortest text that reads back as the same float, so the parsed table
    // equals the one in memory bit for bit. Rounded digits would make the comparison below fail.
    for (std::size_t i = 0; i < lut.table.size(); i += 3)
        text += fmt::format("{} {} {}\n", lut.table[i], lut.table[i + 1], lut.table[i + 2]);
    auto out = dispatch_op(lut_node(write("random.cube", text), 70), in_only(in));
    ASSERT_TRUE(out) << out.error().message();
    const RgbaImage& o = **as_image(*out);
    for (std::uint64_t y = 0; y < 5; ++y)
        for (std::uint64_t x = 0; x < 7; ++x) {
            // The single-pixel kernel is the reference. An amount of 70 must become the same float
            // as 0.7f for the bits to agree.
            const RgbaPixel want = apply_lut_pixel(lut, 0.7f, in->pixel(x, y));
            const RgbaPixel got = o.pixel(x, y);
            for (int c = 0; c < 4; ++c)
                EXPECT_EQ(std::bit_cast<std::uint32_t>(got[c]),
                          std::bit_cast<std::uint32_t>(want[c]))
                    << x << ", " << y << " channel " << c;
        }
}

TEST_F(LutFiles, NothingToDoKeepsTheInputWithoutOpeningTheFile) {
    const auto in = solid(2, 2, {0.1f, 0.2f, 0.3f, 1.0f});
    const std::string missing = (dir_ / "missing.cube").string();
    // A baseline taken before the loop, since only the change in the count matters here.
    const std::uint64_t reads = lut_cache_reads();
    // The ways of having nothing to do: an amount of 0 or less, a blank path, a path that is not
    // text, and no path. The first two name a file that does not exist, so trying to open it would
    // show as an error.
    for (const graph::Node& n :
         {lut_node(missing, 0), lut_node(missing, -5),
          type_node("tervix.lut", {{"path", text(" \t")}}),
          type_node("tervix.lut", {{"path", num(3)}}), type_node("tervix.lut")}) {
        auto out = dispatch_op(n, in_only(in));
        ASSERT_TRUE(out) << out.error().message();
        // The input's own buffer is handed on, with no copy.
        EXPECT_EQ(value_buffer(*out), in.get());
        // The stamp must agree with the operation and not depend on a file that is never used.
        EXPECT_FALSE(lut_file_stamp(n.params).reads_file);
    }
    EXPECT_EQ(lut_cache_reads(), reads);
    // The full amount and a missing file, yet the error is about the input: its type is checked
    // before the file is opened.
    auto masked = dispatch_op(lut_node(missing), {{"in", mask_value(solid_mask(1, 1, 0.0f))}});
    ASSERT_FALSE(masked);
    EXPECT_EQ(masked.error().message(), "input 'in' on node 'n' received the wrong value type");
}

TEST_F(LutFiles, ReaderTextsComeBehindTheFileName) {
    const auto in = solid(1, 1, {0.5f, 0.5f, 0.5f, 1.0f});
    const std::string entries = rotating_cube().substr(std::string("LUT_3D_SIZE 2\n").size());
    const std::pair<std::string, std::string> cases[] = {
        {"LUT_3D_SIZE 1\n", "unreasonable LUT size 1"},
        {"LUT_3D_SIZE 2.5\n", "bad LUT_3D_SIZE"},
        {"LUT_3D_SIZE 3\n" + entries, "expected 27 entries for a 3\u00b3 LUT, found 8"},
        {"DOMAIN_MIN 0\n", "bad DOMAIN line"},
        {"LUT_1D_SIZE 4\n", "1D LUTs are not supported; this needs a 3D .cube"},
        {entries, "no LUT_3D_SIZE line; not a 3D .cube file"},
    };
    int k = 0;
    for (const auto& [text, message] : cases) {
        // A new name for each case, so no table or error kept for an earlier file can answer for
        // this one.
        const std::string name = fmt::format("bad{}.cube", k++);
        auto out = dispatch_op(lut_node(write(name, text)), in_only(in));
        ASSERT_FALSE(out) << message;
        EXPECT_EQ(out.error().kind, EngineError::Kind::InvalidParam);
        // The message carries the bare file name, without its directory.
        EXPECT_EQ(out.error().message(),
                  fmt::format("invalid parameter 'path' on node 'n': {}: {}", name, message));
    }
}

TEST_F(LutFiles, UnreadableFilesSayWhy) {
    const auto in = solid(1, 1, {0.5f, 0.5f, 0.5f, 1.0f});
    const std::string missing = (dir_ / "gone.cube").string();
    auto out = dispatch_op(lut_node(missing), in_only(in));
    ASSERT_FALSE(out);
    // The rest of the text gives the reason for the failure, which may vary by system, so only the
    // start is compared.
    EXPECT_TRUE(out.error().detail.starts_with(fmt::format("cannot read LUT {}: ", missing)))
        << out.error().detail;
    // The byte e9 followed by a quote is not a valid UTF-8 sequence, though the table itself is
    // well formed.
    const std::string latin = write("latin.cube", "TITLE \"caf\xe9\"\n" + rotating_cube());
    out = dispatch_op(lut_node(latin), in_only(in));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().detail,
              fmt::format("cannot read LUT {}: the file is not UTF-8 text", latin));
    out = dispatch_op(lut_node(dir_.string()), in_only(in));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().detail,
              fmt::format("cannot read LUT {}: not a regular file", dir_.string()));
    // /dev/zero never ends, so it has to be refused by its kind before anything is read.
    out = dispatch_op(lut_node("/dev/zero"), in_only(in));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().detail, "cannot read LUT /dev/zero: not a regular file");
    // The explicit length keeps the NUL in the string. Everything before it names an existing
    // file, so a path cut off at the NUL would open that file instead of failing.
    out = dispatch_op(lut_node(latin + std::string("\0x", 2)), in_only(in));
    ASSERT_FALSE(out);
    EXPECT_TRUE(out.error().detail.ends_with("the path holds a NUL character"));
}

TEST_F(LutFiles, ParsedOnceAndRereadWhenRewritten) {
    const std::string path = write("look.cube", rotating_cube());
    graph::Graph g;
    ASSERT_TRUE(
        g.add_node(make_node("src", "tervix.image_source", {}, {{"out", PortKind::Image, false}})));
    ASSERT_TRUE(g.add_node(lut_node(path)));
    ASSERT_TRUE(g.connect("src", "out", "n", "in"));
    SourceTable sources;
    sources["src"] = RegisteredSource{solid(4, 2, {0.2f, 0.5f, 0.8f, 1.0f}), 1, false};

    Executor ex;
    const std::uint64_t reads = lut_cache_reads();
    for (int i = 0; i < 100; ++i) {
        // Without this the executor would answer from its own results after the first round, and
        // the LUT cache would not be tested.
        ex.clear_cache();  // the node evaluates every time; the table comes from the LUT cache
        auto r = render_graph(ex, g, "n", sources);
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_NEAR((*as_image(r->value))->pixel(3, 1)[0], 0.8f, 1e-5f);
    }
    EXPECT_EQ(ex.node_eval_counts["n"], 100u);
    // A hundred evaluations, one parse of the file.
    EXPECT_EQ(lut_cache_reads(), reads + 1);

    // Served from the result cache while the file stays as it is.
    auto cached = render_graph(ex, g, "n", sources);
    ASSERT_TRUE(cached);
    EXPECT_EQ(ex.node_eval_counts["n"], 100u);

    // The identity table, written over the file: the next render of the same executor shows it.
    write("look.cube", cube_text(2, [](auto r, auto gr, auto b) { return std::array{r, gr, b}; }));
    // Two writes in quick succession can share a timestamp on a coarse clock, and the new file
    // would then look unchanged.
    touch_later(path);
    auto rewritten = render_graph(ex, g, "n", sources);
    ASSERT_TRUE(rewritten) << rewritten.error().message();
    // The identity table gives red back as 0.2, where the old table gave 0.8.
    EXPECT_NEAR((*as_image(rewritten->value))->pixel(3, 1)[0], 0.2f, 1e-5f);
    // The file's state is part of the result's key; with an equal key the executor would keep
    // serving the old picture.
    EXPECT_NE(rewritten->key, cached->key);
    EXPECT_EQ(lut_cache_reads(), reads + 2);

    // A file that disappears fails the node; its key differs from the readable file's.
    const auto key_before = fresh_node_cache_key(g, "n", sources);
    fs::remove(path);
    const auto key_after = fresh_node_cache_key(g, "n", sources);
    ASSERT_TRUE(key_before && key_after);
    EXPECT_NE(*key_before, *key_after);
    // Neither the kept result nor the parsed table may hide that the file is gone.
    auto gone = render_graph(ex, g, "n", sources);
    ASSERT_FALSE(gone);
    EXPECT_TRUE(gone.error().detail.starts_with("cannot read LUT"));
}

}  // namespace
}  // namespace tervix::engine::test
