// Importing tone curves from files and the profiles folder: each file kind gives its curve, each
// file that breaks a limit its refusal, and the folder lists, saves and copies as people expect.
#include <gtest/gtest.h>

#include <unistd.h>

#include <bit>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "app/lib/presets/console_log_save.h"
#include "app/lib/presets/tone_profiles.h"
#include "engine/tone_curve.h"
#include "support/temp_dir.h"

namespace tervix::app {
namespace {

namespace fs = std::filesystem;
using test_support::fixture_text;
using test_support::TempDir;
using test_support::write_fixture;

// A camera profile or DNG header whose first directory holds one FLOAT ProfileToneCurve entry
// over `values`, in either byte order.
std::string profile_bytes(const std::vector<float>& values, bool little, std::uint16_t magic,
                          std::uint16_t tag = 50940, std::uint32_t data_offset = 0) {
    std::string out;
    auto u16 = [&](std::uint16_t v) {
        if (little) {
            out += static_cast<char>(v & 0xff), out += static_cast<char>(v >> 8);
        } else {
            out += static_cast<char>(v >> 8), out += static_cast<char>(v & 0xff);
        }
    };
    auto u32 = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            const int shift = little ? 8 * i : 8 * (3 - i);
            out += static_cast<char>((v >> shift) & 0xff);
        }
    };
    out += little ? "II" : "MM";
    u16(magic);
    u32(8);
    u16(1);
    u16(tag);
    u16(11);
    u32(static_cast<std::uint32_t>(values.size()));
    u32(data_offset != 0 ? data_offset : 8 + 2 + 12 + 4);
    u32(0);
    for (float v : values) u32(std::bit_cast<std::uint32_t>(v));
    return out;
}

TEST(ToneCurveImport, EachFileKindGivesItsCurve) {
    const TempDir dir("tone-import");
    write_fixture(dir / "Film.csv", "stops,display\n-2,0.1\n0,0.5\n2.123456,0.91234\n");
    write_fixture(dir / "SHOUT.CSV", "-1 0.2\n1 0.8\n");
    write_fixture(dir / "look.cube", "TITLE \"x\"\nLUT_1D_SIZE 3\n0 0 0\n0.5 0.5 0.5\n1 1 1\n");
    write_fixture(dir / "cam.dcp",
                  profile_bytes({0.0f, 0.0f, 0.18f, 0.3f, 1.0f, 1.0f}, true, 0x4352));
    write_fixture(dir / "big.DNG", profile_bytes({0.0f, 0.0f, 1.0f, 1.0f}, false, 42));

    auto csv = read_profile_tone_curve(dir / "Film.csv");
    ASSERT_TRUE(csv) << csv.error();
    EXPECT_EQ(csv->name, "Film");
    ASSERT_EQ(csv->points.size(), 3u);
    EXPECT_FLOAT_EQ(csv->points[0][0], -2.0f);
    EXPECT_FLOAT_EQ(csv->points[2][0], 2.1235f);  // rounded to four decimals
    EXPECT_FLOAT_EQ(csv->points[2][1], 0.9123f);
    auto upper = read_profile_tone_curve(dir / "SHOUT.CSV");
    ASSERT_TRUE(upper) << upper.error();
    EXPECT_EQ(upper->points.size(), 2u);

    for (const char* name : {"look.cube", "cam.dcp", "big.DNG"}) {
        auto curve = read_profile_tone_curve(dir / name);
        ASSERT_TRUE(curve) << name << ": " << curve.error();
        EXPECT_EQ(curve->name, fs::path(name).stem().string());
        ASSERT_GE(curve->points.size(), 2u) << name;
        for (const auto& p : curve->points) {
            EXPECT_GE(p[1], 0.0f) << name;
            EXPECT_LE(p[1], 1.0f) << name;
        }
        EXPECT_GT(curve->points.back()[1], curve->points.front()[1]) << name;
    }
}

TEST(ToneCurveImport, ALongCurveTextWithinTheSizeLimitIsResampled) {
    // 16,000 rows (about 230 KB) of a rising curve from -4 to +4 stops: under the size limit, so
    // it reads, thinned to the half-stop grid between its first and last stop.
    const TempDir dir("tone-long");
    std::string rows;
    for (int i = 0; i < 16000; ++i)
        rows += fmt::format("{:.4f},{:.4f}\n", -4.0 + 8.0 * i / 15999, i / 15999.0);
    ASSERT_LT(rows.size(), 262144u);
    write_fixture(dir / "long.csv", rows);
    auto curve = read_profile_tone_curve(dir / "long.csv");
    ASSERT_TRUE(curve) << curve.error();
    EXPECT_EQ(curve->name, "long");
    ASSERT_EQ(curve->points.size(), 17u);
    EXPECT_FLOAT_EQ(curve->points.front()[0], -4.0f);
    EXPECT_FLOAT_EQ(curve->points.back()[0], 4.0f);
    EXPECT_NEAR(curve->points[8][1], 0.5f, 1e-3f);
}

TEST(ToneCurveImport, FilesThatBreakALimitAreRefused) {
    const TempDir dir("tone-refuse");
    struct Case {
        const char* name;
        std::string bytes;
        std::string refusal;  // the start of the message
    };
    const std::vector<Case> cases = {
        {"color.cube", "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n",
         "a 3D .cube is a color look"},
        {"nan.csv", "-1,0.1\n0,nan\n1,0.9\n", ""},
        {"huge.txt", std::string(300 * 1024, '#'),
         "the file is 300 KB; a curve file may be at most 256 KB"},
        {"bad.csv", "-1,0.1\n\xff\xfe,1\n", "the file is not UTF-8 text"},
        {"curve.png", "-1,0\n1,1\n", std::string(kCurveFileKindsText)},
        {"noext", "-1,0\n1,1\n", std::string(kCurveFileKindsText)},
        {"none.dcp", profile_bytes({0, 0, 1, 1}, true, 0x4352, 50941),
         "the file names no "
         "ProfileToneCurve"},
        {"outside.dcp", profile_bytes({0, 0, 1, 1}, true, 0x4352, 50940, 0xfffffff0u),
         "the file's ProfileToneCurve lies outside the file"},
        {"falling.dcp", profile_bytes({0, 0, 1, 1, 0.5f, 0.5f}, true, 0x4352),
         "the profile's tone curve is not a curve"},
        {"text.dng", "not a tiff at all", "the file is not a DNG or DNG camera profile"},
    };
    for (const Case& c : cases) {
        write_fixture(dir / c.name, c.bytes);
        auto curve = read_profile_tone_curve(dir / c.name);
        ASSERT_FALSE(curve) << c.name;
        EXPECT_TRUE(curve.error().starts_with(c.refusal)) << c.name << ": " << curve.error();
    }
    // A camera profile larger than the limit is refused by its size, unread (a sparse file).
    const fs::path large = dir / "large.dcp";
    write_fixture(large, "");
    ASSERT_EQ(::truncate(large.c_str(), 600LL << 20), 0);
    auto curve = read_profile_tone_curve(large);
    ASSERT_FALSE(curve);
    EXPECT_EQ(curve.error(), "the file is too large to be a camera profile or DNG");
}

TEST(ToneCurveImport, TheBoundedWalkNeverReadsPastItsLimits) {
    // A directory that claims more entries than are read, and a tag whose data is too large.
    std::string many = profile_bytes({0, 0, 1, 1}, true, 42);
    many[8] = static_cast<char>(0xff), many[9] = static_cast<char>(0xff);
    std::string large = profile_bytes({0, 0, 1, 1}, true, 42);
    const std::uint32_t count = (64u << 20) / 4 + 2;
    for (int i = 0; i < 4; ++i) large[14 + i] = static_cast<char>((count >> (8 * i)) & 0xff);
    for (const auto& [bytes, refusal] :
         {std::pair{many, "the file's first directory has 65535 entries"},
          std::pair{large, "the file's ProfileToneCurve is 64 MB; at most 64 MB are read"}}) {
        std::uint64_t asked = 0;
        ByteSource source;
        source.size = std::uint64_t{1} << 30;  // the file claims to be large
        source.read = [&](std::uint64_t offset, std::span<std::uint8_t> out) {
            asked += out.size();
            for (std::size_t i = 0; i < out.size(); ++i) {
                out[i] =
                    offset + i < bytes.size() ? static_cast<std::uint8_t>(bytes[offset + i]) : 0;
            }
            return true;
        };
        auto pairs = find_profile_tone_curve(source);
        ASSERT_FALSE(pairs);
        EXPECT_TRUE(pairs.error().starts_with(refusal)) << pairs.error();
        EXPECT_LT(asked, 1024u);
    }
}

TEST(ToneProfileFolder, ListsSortedWithBrokenFilesAsEntries) {
    const TempDir dir("tone-list");
    const fs::path folder = dir / "profiles";
    EXPECT_TRUE(list_tone_profiles(folder).empty());
    const std::string curve = R"({"name":"x","interp":"smooth","points":[[-2,0],[2,1]]})";
    for (const auto& [name, stem] :
         {std::pair{"beta", "beta"}, {"Alpha", "Alpha"}, {"alpha", "alpha"}}) {
        auto saved = save_tone_profile(folder, curve, name);
        ASSERT_TRUE(saved) << saved.error();
        (void)stem;
    }
    // "alpha" and "Alpha" are one stem only where the file system folds case; here they are two.
    write_fixture(folder / "bad.tervixprofile", "tervix_profile: 1\nname: [\n");
    write_fixture(folder / ".hidden.tervixprofile", fixture_text(folder / "beta.tervixprofile"));
    write_fixture(folder / "A.TERVIXPROFILE", fixture_text(folder / "beta.tervixprofile"));
    write_fixture(folder / "notes.txt", "-1 0\n1 1\n");
    const auto entries = list_tone_profiles(folder);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].name, "Alpha");
    EXPECT_EQ(entries[1].name, "alpha");
    EXPECT_EQ(entries[2].name, "bad");
    EXPECT_EQ(entries[2].file, "bad");
    EXPECT_FALSE(entries[2].curve);
    ASSERT_TRUE(entries[2].error);
    EXPECT_EQ(entries[3].name, "beta");
    EXPECT_TRUE(entries[3].curve);
    EXPECT_EQ(entries[3].path, (folder / "beta.tervixprofile").string());
}

TEST(ToneProfileFolder, SavesUnderTheTrimmedNameAndRefusesBadInput) {
    const TempDir dir("tone-save");
    const fs::path folder = dir / "profiles";
    const std::string curve = R"({"name":"x","interp":"linear","points":[[-2,0],[1.23456,1]]})";
    auto saved = save_tone_profile(folder, curve, "  My Curve  ");
    ASSERT_TRUE(saved) << saved.error();
    EXPECT_EQ(*saved, (folder / "My Curve.tervixprofile").string());
    const std::string text = fixture_text(folder / "My Curve.tervixprofile");
    EXPECT_NE(text.find("name: My Curve\n"), std::string::npos);
    EXPECT_NE(text.find("1.2346"), std::string::npos);
    ASSERT_TRUE(save_tone_profile(folder, curve, "a/b"));
    EXPECT_TRUE(fs::exists(folder / "a_b.tervixprofile"));
    EXPECT_EQ(save_tone_profile(folder, curve, "   ").error(), "a tone profile needs a name");
    EXPECT_EQ(save_tone_profile(folder, R"({"name":"x","points":[[0,0]]})", "One").error(),
              "a tone curve needs two points at least");
    EXPECT_FALSE(fs::exists(folder / "One.tervixprofile"));
    // A name longer than a profile's longest value is written but cannot be read back: the
    // refusal names the reader's reason as a whole sentence, and no file is made.
    const std::string long_name(5000, 'n');
    auto unreadable = save_tone_profile(folder, curve, long_name);
    ASSERT_FALSE(unreadable);
    EXPECT_TRUE(unreadable.error().starts_with("Tervix wrote a profile it cannot read back (line "))
        << unreadable.error();
    EXPECT_TRUE(unreadable.error().ends_with("); nothing was saved.")) << unreadable.error();
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(folder)) files += entry.is_regular_file();
    EXPECT_EQ(files, 2u);
}

TEST(ToneProfileFolder, ImportCopiesProfilesUnderAFreeNameAndOnlyReadsOtherKinds) {
    const TempDir dir("tone-copy");
    const fs::path folder = dir / "profiles";
    const std::string curve = R"({"name":"x","interp":"smooth","points":[[-2,0],[2,1]]})";
    ASSERT_TRUE(save_tone_profile(folder, curve, "Warm"));
    std::string film = fixture_text(folder / "Warm.tervixprofile");
    film = "# my own notes\n" + film;
    write_fixture(dir / "Film.yaml", film);
    auto imported = import_tone_profile(folder, dir / "Film.yaml");
    ASSERT_TRUE(imported) << imported.error();
    EXPECT_EQ(imported->name, "Warm");
    ASSERT_TRUE(imported->saved);
    EXPECT_EQ(*imported->saved, (folder / "Warm 2.tervixprofile").string());
    EXPECT_EQ(fixture_text(folder / "Warm 2.tervixprofile"), film);

    write_fixture(dir / "look.csv", "-1,0.2\n1,0.8\n");
    auto read_only = import_tone_profile(folder, dir / "look.csv");
    ASSERT_TRUE(read_only) << read_only.error();
    EXPECT_EQ(read_only->name, "look");
    EXPECT_FALSE(read_only->saved);
    EXPECT_EQ(list_tone_profiles(folder).size(), 2u);
}

// A copy the file system refuses names the profile file it was to become (never the temporary
// beside it), with the system's reason and code, as a save does; a name too long to examine is
// tried, not counted as taken.
TEST(ToneProfileFolder, ACopyTheFileSystemRefusesNamesTheProfileFile) {
    const TempDir dir("tone-refused");
    const fs::path folder = dir / "profiles";
    const std::string curve = R"({"name":"x","interp":"smooth","points":[[-2,0],[2,1]]})";
    ASSERT_TRUE(save_tone_profile(folder, curve, "Warm"));
    const std::string warm = fixture_text(folder / "Warm.tervixprofile");
    ASSERT_NE(warm.find("name: Warm\n"), std::string::npos) << warm;
    // 240 letters fit a file name with the extension, not the temporary's longer name; 250 fit
    // neither.
    for (const std::size_t letters : {240u, 250u}) {
        const std::string name(letters, 'W');
        std::string text = warm;
        text.replace(text.find("name: Warm\n"), 11, "name: " + name + "\n");
        write_fixture(dir / "Long.yaml", text);
        auto imported = import_tone_profile(folder, dir / "Long.yaml");
        ASSERT_FALSE(imported) << letters;
        const fs::path target = folder / (name + ".tervixprofile");
        EXPECT_EQ(imported.error(),
                  fmt::format("{}: File name too long (os error 36)", target.string()))
            << letters;
        auto saved = save_tone_profile(folder, curve, name);
        ASSERT_FALSE(saved) << letters;
        EXPECT_EQ(saved.error(), imported.error());
    }
    EXPECT_EQ(list_tone_profiles(folder).size(), 1u);
}

TEST(ToneProfileFolder, NamesStemsAndExtensionsAsPeopleWriteThem) {
    const TempDir dir("tone-names");
    const fs::path folder = dir / "profiles";
    const std::string curve = R"({"name":"x","interp":"smooth","points":[[-2,0],[0,0.18],[2,1]]})";
    // Film and "  Film  " are one profile; the second save replaces the first.
    ASSERT_TRUE(save_tone_profile(folder, curve, "Film"));
    ASSERT_TRUE(save_tone_profile(
        folder, R"({"name":"x","interp":"linear","points":[[-2,0],[2,1]]})", "  Film  "));
    ASSERT_TRUE(save_tone_profile(folder, curve, "A/B"));
    auto entries = list_tone_profiles(folder);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "A/B");
    EXPECT_EQ(entries[0].file, "A_B");
    EXPECT_EQ(entries[1].name, "Film");
    EXPECT_NE(entries[1].curve->find("\"linear\""), std::string::npos);

    // An upper-case extension imports as a profile, copied under the lower-case one; the same file
    // placed in the folder by hand is not listed.
    write_fixture(dir / "Look.TERVIXPROFILE", fixture_text(folder / "Film.tervixprofile"));
    auto imported = import_tone_profile(folder, dir / "Look.TERVIXPROFILE");
    ASSERT_TRUE(imported) << imported.error();
    EXPECT_EQ(*imported->saved, (folder / "Film 2.tervixprofile").string());
    write_fixture(folder / "Hand.TERVIXPROFILE", fixture_text(folder / "Film.tervixprofile"));
    EXPECT_EQ(list_tone_profiles(folder).size(), 3u);

    // A 300,000-byte text and a DNG without the tag are refused by name.
    write_fixture(dir / "long.txt", std::string(300000, '#'));
    EXPECT_EQ(import_tone_profile(folder, dir / "long.txt").error(),
              "the file is 292 KB; a curve file may be at most 256 KB");
    write_fixture(dir / "plain.dng", profile_bytes({0, 0, 1, 1}, false, 42, 306));
    EXPECT_EQ(import_tone_profile(folder, dir / "plain.dng").error(),
              "the file names no ProfileToneCurve");
    EXPECT_EQ(
        import_tone_profile(folder, dir / "shot.tif").error(),
        "Tervix reads tone curves from .tervixprofile, .cube, .txt, .csv, .dng and .dcp files");
    EXPECT_EQ(list_tone_profiles(folder).size(), 3u);
}

TEST(ConsoleLogSave, TheSuggestedNameCarriesTheUtcStamp) {
    EXPECT_EQ(console_log_file_name(0), "tervix-console-19700101-000000.log");
    EXPECT_EQ(console_log_file_name(-5), "tervix-console-19700101-000000.log");
    EXPECT_EQ(console_log_file_name(1797398102), "tervix-console-20261216-051502.log");
}

}  // namespace
}  // namespace tervix::app
