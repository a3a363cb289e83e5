// tervix-dev records, yaml and profile, run as a program on the checked-in fixtures: the tool
// prints the same answer bytes and file texts as the C++ tests expect, and refuses with line and
// column.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/run_shell.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// What one run of the tool left behind. Member order matters, because run_dev fills it by
// position.
struct Outcome {
    int code = -1;
    std::string out;  // standard output
};

// The arguments are pasted into the shell line as they stand, so one string can carry several
// words, and a path has to go through quoted() first. Standard error is dropped, which leaves only
// the answer bytes in out.
Outcome run_dev(const std::string& args) {
    auto run = tervix::test_support::run_shell(std::string("'") + TERVIX_DEV + "' " + args +
                                               " 2>/dev/null");
    return {run.code, std::move(run.output)};
}

// Binary mode keeps line ends untouched for the byte comparisons. A file that cannot be opened
// reads as an empty string, not as an error.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// Single quotes keep spaces and shell characters in a path literal, so the path must not contain a
// single quote itself.
std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

const fs::path kData = TERVIX_TESTDATA_DIR;

// The file stem doubles as the kind argument: a fixture foo.json runs "records write foo" and is
// compared with foo.golden beside it, so a new pair is picked up without touching this test.
TEST(RecordsTool, WritesEveryFixturesGoldenBytes) {
    int fixtures = 0;
    for (const auto& entry : fs::directory_iterator(kData / "records")) {
        if (entry.path().extension() != ".json") continue;
        ++fixtures;
        const std::string kind = entry.path().stem().string();
        const Outcome written = run_dev("records write " + kind + " " + quoted(entry.path()));
        EXPECT_EQ(written.code, 0) << kind;
        EXPECT_EQ(written.out, read_file(entry.path().parent_path() / (kind + ".golden"))) << kind;
    }
    // With no .json file in the folder the loop would check nothing and still pass.
    EXPECT_GT(fixtures, 0);
}

TEST(RecordsTool, ReadsStoredRecordsStrictly) {
    const tervix::test_support::TempDir dir("tervix-records-tool");
    const fs::path entry = dir / "entry.json";
    // The unnamed stream is destroyed at the end of the statement, so the text is flushed and
    // closed before the tool opens the file.
    std::ofstream(entry) << R"({"file":"a","original":"/a","image_id":"i","trashed_at":1})";
    const Outcome read = run_dev("records read trash-entry " + quoted(entry));
    EXPECT_EQ(read.code, 0);
    // The input has no "pending"; the answer must supply it as false.
    EXPECT_EQ(read.out,
              R"({"file":"a","original":"/a","image_id":"i","trashed_at":1,"pending":false})"
              "\n");
    std::ofstream(entry) << "{\"file\":\"a\",\n\"file\":\"b\"}";
    const Outcome refused = run_dev("records read trash-entry " + quoted(entry) + " 2>&1");
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(run_dev("records read no-such-kind " + quoted(entry)).code, 1);
    // A missing argument exits with 2, while an unknown kind or refused content exits with 1.
    EXPECT_EQ(run_dev("records read trash-entry").code, 2);
}

TEST(YamlTool, WritesTheFileKindsAndReadsThemBack) {
    // Each name selects a .json and .yaml pair. The keys reach --keys unquoted, so the list must
    // stay free of spaces.
    const struct {
        const char* name;
        const char* keys;
    } kinds[] = {
        {"preset", "schema,id,name,type,cat,enabled,x,y,nodes,wires,from,to"},
        {"tone_profile", "tervix_profile,name,interp,points,tangents,handles"},
        {"stack_manifest",
         "version,mode,align,surface,gain_compensation,straighten,bands,lens_correction,auto_crop,"
         "members"},
    };
    for (const auto& kind : kinds) {
        const fs::path json = kData / "text_format" / (std::string(kind.name) + ".json");
        const fs::path yaml = kData / "text_format" / (std::string(kind.name) + ".yaml");
        const Outcome written = run_dev("yaml write " + quoted(json) + " --keys " + kind.keys);
        EXPECT_EQ(written.code, 0) << kind.name;
        EXPECT_EQ(written.out, read_file(yaml)) << kind.name;
        const Outcome read = run_dev("yaml read " + quoted(yaml));
        EXPECT_EQ(read.code, 0) << kind.name;
        EXPECT_TRUE(read.out.starts_with("{\"")) << read.out;
    }
    const tervix::test_support::TempDir dir("tervix-yaml-tool");
    const fs::path bad = dir / "bad.yaml";
    // YAML reads .inf as infinity, which JSON has no number for.
    std::ofstream(bad) << "a: 1\nb: .inf\n";
    EXPECT_EQ(run_dev("yaml read " + quoted(bad)).code, 1);
}

TEST(ProfileTool, WritesACurveAsAProfileAndReadsItBack) {
    const tervix::test_support::TempDir dir("tervix-profile-tool");
    const fs::path curve = dir / "curve.json";
    std::ofstream(curve)
        << R"({"name":" Soft ","interp":"linear","points":[[1,1.2],[-2,0.123456]]})";
    const Outcome written = run_dev("profile write " + quoted(curve));
    ASSERT_EQ(written.code, 0);
    // The input points are out of order and too precise: they come out sorted by the first value,
    // 0.123456 becomes 0.1235 and 1.2 is held to 1. The name needs quotes to keep its outer
    // spaces.
    const std::string body =
        "tervix_profile: 1\nname: \" Soft \"\ninterp: linear\npoints:\n  - [-2, 0.1235]\n"
        "  - [1, 1]\n";
    ASSERT_TRUE(written.out.starts_with("# Tervix tone profile: ")) << written.out;
    EXPECT_TRUE(written.out.ends_with(body)) << written.out;

    const fs::path profile = dir / "Soft.tervixprofile";
    std::ofstream(profile) << written.out;
    // The name comes back without its spaces. The file stem is Soft as well, so this check does
    // not tell which of the two supplied it.
    const Outcome read = run_dev("profile read " + quoted(profile));
    EXPECT_EQ(read.code, 0);
    EXPECT_EQ(read.out,
              "{\"name\":\"Soft\",\"interp\":\"linear\",\"points\":[[-2,0.1235],[1,1]]}\n");

    const fs::path newer = dir / "newer.tervixprofile";
    // The points are well formed, so the version number 2 is what sets this file apart.
    std::ofstream(newer) << "tervix_profile: 2\nname: A\npoints: [[0, 0], [1, 1]]\n";
    EXPECT_EQ(run_dev("profile read " + quoted(newer)).code, 1);
    EXPECT_EQ(run_dev("profile read").code, 2);
}

TEST(ProfileTool, ImportsTheCurveOfAnyFileTheImportReads) {
    const tervix::test_support::TempDir dir("tervix-profile-import");
    const fs::path csv = dir / "Film.CSV";
    // The header is split by a semicolon and the rows by commas, and the extension is in capitals.
    // The file gives neither name nor interpolation: the answer takes Film from the stem and
    // "smooth", and rounds 0.812345 to 0.8123.
    std::ofstream(csv) << "stops;display\n-1,0.2\n1,0.812345\n";
    const Outcome read = run_dev("profile import " + quoted(csv));
    EXPECT_EQ(read.code, 0);
    EXPECT_EQ(read.out,
              "{\"name\":\"Film\",\"interp\":\"smooth\",\"points\":[[-1,0.2],[1,0.8123]]}\n");
    const fs::path png = dir / "curve.png";
    // The rows are like those accepted above; here they sit under an image extension.
    std::ofstream(png) << "-1,0\n1,1\n";
    EXPECT_EQ(run_dev("profile import " + quoted(png)).code, 1);
    EXPECT_EQ(run_dev("profile import").code, 2);
}

TEST(ToneProfileTool, SavesListsAndImportsInTheProfilesFolder) {
    const tervix::test_support::TempDir dir("tervix-tone-profile-tool");
    // The test never creates this folder, so the save has to.
    const fs::path folder = dir / "profiles";
    const fs::path curve = dir / "curve.json";
    std::ofstream(curve) << R"({"name":"x","interp":"smooth","points":[[-4,0],[0,0.18000001],[4,1]]})";
    // The name argument wins over the "x" inside the curve, and its outer spaces are gone from the
    // file name.
    const Outcome saved = run_dev("tone-profile save " + quoted(folder) + " '  Film  ' " + quoted(curve));
    ASSERT_EQ(saved.code, 0);
    EXPECT_EQ(saved.out, (folder / "Film.tervixprofile").string() + "\n");
    EXPECT_NE(read_file(folder / "Film.tervixprofile").find("  - [0, 0.18]\n"), std::string::npos);
    // Importing a profile from the folder it already lives in makes the name clash: Film is taken,
    // so the copy is saved as "Film 2" beside it.
    const Outcome imported =
        run_dev("tone-profile import " + quoted(folder) + " " + quoted(folder / "Film.tervixprofile"));
    ASSERT_EQ(imported.code, 0);
    EXPECT_NE(imported.out.find("\"saved\":\"" + (folder / "Film 2.tervixprofile").string() + "\""),
              std::string::npos)
        << imported.out;
    const Outcome listed = run_dev("tone-profile list " + quoted(folder));
    ASSERT_EQ(listed.code, 0);
    EXPECT_NE(listed.out.find("\"file\":\"Film 2\""), std::string::npos) << listed.out;
    EXPECT_EQ(run_dev("tone-profile import " + quoted(folder) + " " + quoted(dir / "x.tif")).code, 1);
    EXPECT_EQ(run_dev("tone-profile list").code, 2);
}

}  // namespace
