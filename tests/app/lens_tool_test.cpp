// tervix-dev lens, run as a program on real files: the lens panel's record of a JPEG that carries
// only a lens name and a focal length, against Debian's lens data, and the database a copy of the
// program finds away from the build folder.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "io/metadata/metadata_embed.h"
#include "support/nlohmann.h"
#include "support/run_shell.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tervix::test_support::TempDir;

struct Outcome {
    int code = -1;
    json answer;
    std::string said;  // standard error
};

Outcome run_program(const fs::path& program, const std::string& args, const TempDir& dir) {
    const fs::path said = dir / "stderr.txt";
    auto run = tervix::test_support::run_shell("'" + program.string() + "' " + args + " 2>'" +
                                               said.string() + "'");
    return {run.code, json::parse(run.output, nullptr, false),
            tervix::test_support::fixture_text(said)};
}

// A grey JPEG whose EXIF holds only the lens name and the focal length.
fs::path jpeg_with_lens(const TempDir& dir, const std::string& lens, std::uint32_t focal) {
    const std::string grey = tervix::test_support::fixture_text(fs::path(TERVIX_TESTDATA_DIR) /
                                                                "io/jpg_gray_gamma22.jpg");
    std::vector<std::uint8_t> jpeg(grey.begin(), grey.end());
    tervix::io::ExportMetadata meta;
    meta.lens_model = lens;
    meta.focal_length = tervix::io::Rational{focal, 1};
    tervix::io::jpeg_insert_exif(jpeg, tervix::io::build_exif_block(meta, {64, 64, 0}));
    const fs::path path = dir / (std::to_string(focal) + "mm.jpg");
    tervix::test_support::write_fixture(path, std::string(jpeg.begin(), jpeg.end()));
    return path;
}

TEST(LensTool, AJpegNamingAnotherLensGetsNoCalibration) {
    const TempDir dir("lens-tool");
    struct Case {
        std::string lens;
        std::uint32_t focal;
        bool matched;
        std::string name;  // the record's "name": the database's model, else the EXIF text
    };
    const Case cases[] = {
        // Each shares a word and its focal length with a record of another lens or camera.
        {"Nonexistent Lens 12mm", 12, false, "Nonexistent Lens 12mm"},
        {"Acme Lens 35mm", 35, false, "Acme Lens 35mm"},
        {"Unknown 50mm", 50, false, "Unknown 50mm"},
        {"NIKKOR Z 24-70mm f/4 S", 35, true, "NIKKOR Z 24-70mm f/4 S"},
    };
    for (const Case& c : cases) {
        const Outcome run = run_program(
            TERVIX_DEV, "lens profile '" + jpeg_with_lens(dir, c.lens, c.focal).string() + "'",
            dir);
        ASSERT_EQ(run.code, 0) << c.lens << "\n" << run.said;
        EXPECT_EQ(run.answer["matched"], c.matched) << c.lens << "\n" << run.answer.dump();
        EXPECT_EQ(run.answer["name"], c.name) << c.lens;
        EXPECT_EQ(run.answer["focal"], c.focal) << c.lens;
        if (!c.matched) {
            EXPECT_EQ(run.answer["maker"], "") << c.lens;
            EXPECT_TRUE(run.answer["model"].is_null()) << c.lens;
            EXPECT_EQ(run.answer["a"], 0) << c.lens;
        } else {
            EXPECT_EQ(run.answer["model"], "ptlens") << c.lens;
        }
    }
}

TEST(LensTool, ACopiedProgramReadsTheDatabaseTheBuildNames) {
    const TempDir dir("lens-copy");
    const fs::path copy = dir / "tervix-dev";
    fs::copy_file(TERVIX_DEV, copy);
    const Outcome built = run_program(TERVIX_DEV, "lens find 'NIKKOR Z 24-70mm f/4 S'", dir);
    const Outcome copied = run_program(copy, "lens find 'NIKKOR Z 24-70mm f/4 S'", dir);
    ASSERT_EQ(copied.code, 0) << copied.answer.dump() << "\n" << copied.said;
    EXPECT_EQ(copied.answer["database"], TERVIX_LENS_DATA_DIR);
    EXPECT_GT(copied.answer["records"].get<std::size_t>(), 1000u);
    EXPECT_EQ(copied.answer["records"], built.answer["records"]);
    EXPECT_EQ(copied.answer["lens"]["model"], "NIKKOR Z 24-70mm f/4 S");
    EXPECT_EQ(copied.said, "");
}

}  // namespace
