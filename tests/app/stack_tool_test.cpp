// tervix-dev stack write and open, run as programs on seven noisy 16-bit PNGs made from a test
// photograph: the median equals vips bandrank's middle frame, also when a small budget makes the
// merge run in several passes; the mean equals vips sum then linear, averaged in linear light as
// the merge averages; a document naming a missing frame merges the others and says so; a JPEG
// member damaged near its end is left out of a merge read by rows; a median of JPEG members is
// written as its bands are finished, byte for byte the file of the held picture; a merge of named
// frames with one missing fails unless told to keep going; a TIFF that cannot be written leaves
// nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/run_shell.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using tervix::test_support::run_shell;

std::string q(const fs::path& path) {
    return "'" + path.string() + "'";
}

struct Frames {
    tervix::test_support::TempDir dir{"tervix-stack-tool"};
    std::string names;   // " f0.png f1.png ...", each name after a blank
    std::string linear;  // the frames in linear light, for vips, likewise

    bool make() {
        const fs::path photo =
            fs::path(TERVIX_TEST_DATA) / "photos/flower_small.q85_420_non_interleaved.jpg";
        std::ostringstream script;
        script << "cd " << q(dir.path()) << " && vips colourspace " << q(photo) << " base.v rgb16";
        for (int i = 0; i < 7; ++i) {
            script << " && vips gaussnoise n" << i << ".v 510 532 --sigma 4000 --seed " << 11 + i
                   << " && vips bandjoin 'n" << i << ".v n" << i << ".v n" << i << ".v' m" << i
                   << ".v && vips add base.v m" << i << ".v s" << i << ".v && vips cast s" << i
                   << ".v f" << i << ".png ushort && vips colourspace f" << i << ".png l" << i
                   << ".v scrgb";
            names += " f" + std::to_string(i) + ".png";
            linear += " l" + std::to_string(i) + ".v";
        }
        return run_shell(script.str() + " >/dev/null 2>&1").code == 0;
    }
    // The largest absolute difference of two pictures, as vips prints it.
    double max_difference(const std::string& a, const std::string& b) {
        const auto out = run_shell("cd " + q(dir.path()) + " && vips subtract " + a + " " + b +
                                   " d.v && vips abs d.v a.v && vips max a.v");
        return out.code == 0 ? std::atof(out.output.c_str()) : 1e9;
    }
};

struct Outcome {
    int code = -1;
    std::string out;
};
Outcome dev(const std::string& args) {
    auto run = run_shell(std::string("'") + TERVIX_DEV + "' " + args + " 2>&1");
    return {run.code, run.output};
}

bool have_vips() {
    return run_shell("vips --version >/dev/null 2>&1").code == 0;
}

TEST(StackTool, MedianEqualsBandrankAlsoInSeveralPasses) {
    if (!have_vips()) GTEST_SKIP() << "no vips";
    Frames frames;
    ASSERT_TRUE(frames.make());
    const fs::path doc = frames.dir / "median.stack";
    ASSERT_EQ(dev("stack write " + q(doc) + " --mode median --no-align" + frames.names).code, 0);
    ASSERT_EQ(run_shell("cd " + q(frames.dir.path()) + " && vips bandrank '" +
                        frames.names.substr(1) + "' ref.v --index 3")
                  .code,
              0);
    const Outcome whole = dev("stack open " + q(doc) + " " + q(frames.dir / "m.tif"));
    ASSERT_EQ(whole.code, 0) << whole.out;
    EXPECT_NE(whole.out.find("\"passes\":1"), std::string::npos) << whole.out;
    EXPECT_LE(frames.max_difference("m.tif", "ref.v"), 2.0);

    // The smallest budgets that hold one frame's batch leave bands of a third of the rows.
    bool banded = false;
    for (int mb : {36, 38, 40, 44}) {
        const Outcome small = dev("stack open " + q(doc) + " " + q(frames.dir / "b.tif") +
                                  " --budget-mb " + std::to_string(mb));
        if (small.code != 0) continue;
        if (small.out.find("\"passes\":3") == std::string::npos) continue;
        banded = true;
        EXPECT_NE(small.out.find("progress 21/21 pass 3 of 3"), std::string::npos) << small.out;
        EXPECT_LE(frames.max_difference("b.tif", "ref.v"), 2.0);
        break;
    }
    EXPECT_TRUE(banded);
    const Outcome refused =
        dev("stack open " + q(doc) + " " + q(frames.dir / "x.tif") + " --budget-mb 8");
    EXPECT_EQ(refused.code, 1);
    EXPECT_NE(refused.out.find("stack merge and one batch of frames"), std::string::npos)
        << refused.out;
}

TEST(StackTool, MeanEqualsSumAndLinearInLinearLight) {
    if (!have_vips()) GTEST_SKIP() << "no vips";
    Frames frames;
    ASSERT_TRUE(frames.make());
    const fs::path doc = frames.dir / "mean.stack";
    ASSERT_EQ(
        dev("stack write " + q(doc) + " --mode mean --no-align" + frames.names + " gone.png").code,
        0);
    ASSERT_EQ(run_shell("cd " + q(frames.dir.path()) + " && vips sum '" + frames.linear.substr(1) +
                        "' sum.v && vips linear sum.v mean.v 0.142857142857 0 && vips "
                        "colourspace mean.v ref.v rgb16")
                  .code,
              0);
    const Outcome merged = dev("stack open " + q(doc) + " " + q(frames.dir / "m.tif"));
    ASSERT_EQ(merged.code, 0) << merged.out;
    EXPECT_NE(merged.out.find("merged 7 of 8 frames; left out (unreadable, a different size, or "
                              "would not align): gone.png"),
              std::string::npos)
        << merged.out;
    // The result says so too: the count and the notice that names the frame.
    EXPECT_NE(merged.out.find("\"left_out\":1,\"notices\":[\"Stack "), std::string::npos)
        << merged.out;
    EXPECT_LE(frames.max_difference("m.tif", "ref.v"), 2.0);
}

// A merge of the frames named on the command line with one of them missing is refused: nothing
// is written and the missing frame is named. Asked to keep going, it merges the others and names
// the missing one on standard error and in its summary.
TEST(StackTool, MergeOfFramesWithOneMissingFailsUnlessToldToKeepGoing) {
    tervix::test_support::TempDir dir("tervix-stack-tool");
    const fs::path frame = fs::path(TERVIX_TEST_DATA) / "orientation/jpg_o1.jpg";
    const fs::path missing = dir / "missing.jpg";
    const std::string frames = " " + q(frame) + " " + q(missing);
    const Outcome refused = dev("stack merge --mode mean " + q(dir / "m.tif") + frames);
    EXPECT_EQ(refused.code, 1) << refused.out;
    EXPECT_NE(refused.out.find("left out: " + missing.string() + ": "), std::string::npos)
        << refused.out;
    EXPECT_NE(refused.out.find("tervix-dev stack merge: 1 of 2 frames were left out; nothing "
                               "written (--keep-going merges the others)"),
              std::string::npos)
        << refused.out;
    EXPECT_FALSE(fs::exists(dir / "m.tif"));

    const Outcome kept = dev("stack merge --mode mean --keep-going " + q(dir / "m.tif") + frames);
    ASSERT_EQ(kept.code, 0) << kept.out;
    EXPECT_TRUE(fs::exists(dir / "m.tif"));
    EXPECT_NE(kept.out.find("left out: " + missing.string() + ": "), std::string::npos) << kept.out;
    EXPECT_NE(kept.out.find("\"file\": \"" + missing.string() + "\""), std::string::npos)
        << kept.out;
    // With every frame read there is nothing to keep going past.
    const Outcome whole =
        dev("stack merge --mode mean " + q(dir / "w.tif") + " " + q(frame) + " " + q(frame));
    EXPECT_EQ(whole.code, 0) << whole.out;
    EXPECT_NE(whole.out.find("\"left_out\": []"), std::string::npos) << whole.out;
}

// tervix-dev stack merge reads JPEG members by rows and packs the TIFF band by band; a member with
// a stray frame header just before its end is met only by the last band, and the merge then
// decodes the frames whole and leaves it out: the TIFF is the merge of the others, not the bands
// packed before.
TEST(StackTool, MergeLeavesOutAJpegDamagedNearItsEnd) {
    if (!have_vips()) GTEST_SKIP() << "no vips";
    Frames frames;
    ASSERT_TRUE(frames.make());
    std::ostringstream script;
    script << "cd " << q(frames.dir.path());
    std::string jpegs;
    for (int i = 0; i < 7; ++i) {
        const std::string n = std::to_string(i);
        script << " && vips colourspace f" << n << ".png t" << n << ".v srgb && vips jpegsave t"
               << n << ".v j" << n << ".jpg --Q 90";
        jpegs += " " + q(frames.dir / ("j" + n + ".jpg"));
    }
    ASSERT_EQ(run_shell(script.str() + " >/dev/null 2>&1").code, 0);
    std::ifstream in(frames.dir / "j3.jpg", std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), {}};
    ASSERT_TRUE(bytes.ends_with("\xff\xd9"));
    bytes.insert(bytes.size() - 2, "\xff\xc0");
    std::ofstream(frames.dir / "bad.jpg", std::ios::binary) << bytes;

    const std::string merge = "stack merge --mode median --median-budget-mb 1 ";
    const Outcome reference = dev(merge + q(frames.dir / "ref.tif") + jpegs);
    ASSERT_EQ(reference.code, 0) << reference.out;
    EXPECT_EQ(reference.out.find("left out"), std::string::npos) << reference.out;
    const Outcome damaged = dev(merge + "--keep-going " + q(frames.dir / "m.tif") + jpegs + " " +
                                q(frames.dir / "bad.jpg"));
    ASSERT_EQ(damaged.code, 0) << damaged.out;
    EXPECT_NE(damaged.out.find("left out: " + (frames.dir / "bad.jpg").string()), std::string::npos)
        << damaged.out;
    EXPECT_EQ(damaged.out.find("\"bands\": 1,"), std::string::npos) << damaged.out;
    EXPECT_EQ(frames.max_difference("m.tif", "ref.tif"), 0.0);
}

// A median of JPEG members read by rows writes its TIFF as the bands are finished, never holding
// the merged picture: in one pass, and in several under a budget too small for the picture
// (17 MB of floats) that the merge once held to write it; a member damaged near its end sends the
// merge to whole decodes after rows were written, and the file is then written again from the
// picture of the others. `stack merge` writes the same file, also under a median budget smaller
// than the picture's samples. Every file is that last one's, byte for byte.
TEST(StackTool, MedianOfJpegMembersIsWrittenAsTheBandsAreFinished) {
    if (!have_vips()) GTEST_SKIP() << "no vips";
    tervix::test_support::TempDir dir("tervix-stack-tool");
    const fs::path photo =
        fs::path(TERVIX_TEST_DATA) / "photos/flower_small.q85_420_non_interleaved.jpg";
    std::ostringstream script;
    script << "cd " << q(dir.path()) << " && vips replicate " << q(photo)
           << " tall.v 1 4 && vips colourspace tall.v base.v rgb16";
    for (int i = 0; i < 3; ++i) {
        const std::string n = std::to_string(i);
        script << " && vips gaussnoise n" << n << ".v 510 2128 --sigma 4000 --seed " << 11 + i
               << " && vips bandjoin 'n" << n << ".v n" << n << ".v n" << n << ".v' m" << n
               << ".v && vips add base.v m" << n << ".v s" << n << ".v && vips cast s" << n
               << ".v f" << n << ".v ushort && vips colourspace f" << n << ".v t" << n
               << ".v srgb && vips jpegsave t" << n << ".v j" << n << ".jpg --Q 90";
    }
    ASSERT_EQ(run_shell(script.str() + " >/dev/null 2>&1").code, 0);
    std::ifstream in(dir / "j2.jpg", std::ios::binary);
    std::string bytes{std::istreambuf_iterator<char>(in), {}};
    ASSERT_TRUE(bytes.ends_with("\xff\xd9"));
    bytes.insert(bytes.size() - 2, "\xff\xc0");
    std::ofstream(dir / "bad.jpg", std::ios::binary) << bytes;
    const std::string members = " j0.jpg j1.jpg j2.jpg";
    ASSERT_EQ(dev("stack write " + q(dir / "m.stack") + " --mode median --no-align" + members).code,
              0);
    ASSERT_EQ(dev("stack write " + q(dir / "d.stack") + " --mode median --no-align" + members +
                  " bad.jpg")
                  .code,
              0);
    const auto file = [&](const char* name) {
        std::ifstream f(dir / name, std::ios::binary);
        return std::string{std::istreambuf_iterator<char>(f), {}};
    };
    const Outcome again = dev("stack open " + q(dir / "d.stack") + " " + q(dir / "ref.tif"));
    ASSERT_EQ(again.code, 0) << again.out;
    EXPECT_NE(again.out.find("merged 3 of 4 frames"), std::string::npos) << again.out;
    const std::string reference = file("ref.tif");
    ASSERT_GT(reference.size(), 510u * 2128 * 6);
    struct Case {
        std::string args;
        const char* out;
        const char* summary;  // a part of the summary
    };
    const std::string paths =
        " " + q(dir / "j0.jpg") + " " + q(dir / "j1.jpg") + " " + q(dir / "j2.jpg");
    const Case cases[] = {
        {"stack open " + q(dir / "m.stack") + " " + q(dir / "one.tif"), "one.tif",
         "\"passes\":1,"},
        {"stack open " + q(dir / "m.stack") + " " + q(dir / "small.tif") + " --budget-mb 12",
         "small.tif", "\"passes\":13,"},
        {"stack merge --mode median --median-budget-mb 1 " + q(dir / "merged.tif") + paths,
         "merged.tif", "\"bands\": 38,"},
        {"stack merge --mode median " + q(dir / "whole.tif") + paths, "whole.tif",
         "\"bands\": 1,"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const Outcome run = dev(c.args);
        ASSERT_EQ(run.code, 0) << run.out;
        EXPECT_NE(run.out.find(c.summary), std::string::npos) << run.out;
        EXPECT_TRUE(file(c.out) == reference);
    }
}

// The TIFF goes into its file run by run; a file that takes none of them (a device that is
// always full) fails the open, and nothing is left under the name.
TEST(StackTool, OpenIntoAFileThatCannotBeWrittenLeavesNothing) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    tervix::test_support::TempDir dir("tervix-stack-tool");
    fs::copy_file(fs::path(TERVIX_TEST_DATA) / "orientation/jpg_o1.jpg", dir / "f.jpg");
    const fs::path doc = dir / "m.stack";
    ASSERT_EQ(dev("stack write " + q(doc) + " --mode median --no-align f.jpg f.jpg f.jpg").code, 0);
    ASSERT_EQ(dev("stack open " + q(doc) + " " + q(dir / "ok.tif")).code, 0);
    fs::create_symlink("/dev/full", dir / "full.tif");
    const Outcome full = dev("stack open " + q(doc) + " " + q(dir / "full.tif"));
    EXPECT_EQ(full.code, 1) << full.out;
    EXPECT_NE(full.out.find("cannot write " + (dir / "full.tif").string()), std::string::npos)
        << full.out;
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "full.tif")));
}

TEST(StackTool, WriteRefusesWithoutAMode) {
    tervix::test_support::TempDir dir("tervix-stack-tool");
    EXPECT_EQ(dev("stack write " + q(dir / "a.stack") + " a.jpg b.jpg").code, 2);
    EXPECT_FALSE(fs::exists(dir / "a.stack"));
    EXPECT_EQ(dev("stack open " + q(dir / "a.stack") + " " + q(dir / "o.tif")).code, 1);
}

}  // namespace
