// The DNG reader against other writers: DNG files written by python3-tifffile (an independent TIFF
// writer) read with the values it wrote; tags changed by exiftool arrive as exiftool -n reports
// them.
#include "dng_peer_fixtures.h"
#include "tifffile_expected.h"

namespace tervix::rawdec {
// This file's cases: its using-directives reach no other file compiled in its batch.
namespace dng_tifffile_peer_cases {
namespace {

using namespace dng_peer_test;

TEST(TifffileDngs, ReadWithTheValuesTifffileWrote) {
    const fs::path folder = kData / "tifffile";
    const auto expected = read_tifffile_expected(folder / "expected.json");
    // The fixed count keeps a shortened or empty list from passing, since the loop below would
    // then check fewer files or none.
    ASSERT_EQ(expected.size(), 5u);
    for (const TifffileExpected& e : expected) {
        const std::string& name = e.name;
        const auto bytes = read_bytes(folder / name);
        const auto frame = decode_dng(bytes);
        // The frame is dereferenced from here on, so a refused file has to end the test.
        ASSERT_TRUE(frame) << name << ": " << frame.error().message();
        // Added to each check so that a failure names its file.
        const auto trace = ::testing::Message() << name;
        EXPECT_EQ(frame->width, e.width) << trace;
        EXPECT_EQ(frame->height, e.height) << trace;
        EXPECT_EQ(frame->photometric, e.photometric) << trace;
        EXPECT_EQ(frame->bits_per_sample, e.bits_per_sample) << trace;
        EXPECT_EQ(frame->sample_format, e.sample_format) << trace;
        EXPECT_EQ(frame->samples_per_pixel, e.samples_per_pixel) << trace;
        EXPECT_EQ(frame->compression, e.compression) << trace;
        EXPECT_EQ(frame->piece_width, e.piece_width) << trace;
        EXPECT_EQ(frame->piece_height, e.piece_height) << trace;
        // Offsets and lengths are gathered as pairs, so one comparison covers the number of
        // pieces, their order and their values.
        std::vector<std::array<std::uint64_t, 2>> pieces;
        for (const RawPiece& p : frame->pieces) pieces.push_back({p.offset, p.length});
        EXPECT_EQ(pieces, e.pieces) << trace;
        ASSERT_FALSE(frame->pieces.empty());
        // Reading at the decoded offset proves that it points at the image data itself. The
        // subspan needs 16 bytes to be left in the file from there.
        const auto first = std::span(bytes).subspan(frame->pieces[0].offset, 16);
        EXPECT_EQ(hex(first), e.first_piece_bytes) << trace;
        // The skip comes after the layout and piece checks, so a file changed by exiftool is still
        // held to those and leaves out just the tag values.
        if (name.find("exiftool") != std::string::npos) continue;  // its changes: next test
        EXPECT_EQ(frame->make, e.make) << trace;
        EXPECT_EQ(frame->model, e.model) << trace;
        EXPECT_EQ(frame->unique_camera_model, e.unique_camera_model) << trace;
        EXPECT_EQ(frame->orientation, e.orientation) << trace;
        // The version bytes 1, 4 packed with the first lowest: 1 + 4 * 256 = 0x401, DNG 1.4.
        EXPECT_EQ(frame->dng_version, 0x401u) << trace;
        EXPECT_EQ(frame->cfa_pattern, e.cfa_pattern) << trace;
        EXPECT_EQ(frame->black_levels, e.black_levels) << trace;
        // The outer parentheses keep the comma inside the braces from being taken as a macro
        // argument separator.
        EXPECT_EQ((std::array<std::uint64_t, 2>{frame->black_rows, frame->black_cols}),
                  e.black_repeat)
            << trace;
        EXPECT_EQ(frame->white_levels, e.white_levels) << trace;
        // A missing matrix is turned into an empty list, the form in which the expected values
        // show that none was written.
        EXPECT_EQ(frame->color_matrices[0].value_or(std::vector<double>{}), e.color_matrix1)
            << trace;
        EXPECT_EQ(frame->color_matrices[1].value_or(std::vector<double>{}), e.color_matrix2)
            << trace;
        EXPECT_EQ(frame->illuminants, e.illuminants) << trace;
        EXPECT_EQ(frame->as_shot_neutral.value_or(std::vector<double>{}), e.as_shot_neutral)
            << trace;
        EXPECT_EQ(frame->baseline_exposure, e.baseline_exposure) << trace;
        EXPECT_EQ(frame->active_area, e.active_area) << trace;
        if (!e.default_crop) {
            EXPECT_FALSE(frame->default_crop) << trace;
        } else {
            EXPECT_EQ(frame->default_crop, e.default_crop) << trace;
        }
    }
}

TEST(TifffileDngs, TagsChangedByExiftoolArriveAsExiftoolReportsThem) {
    // Without the tool there is nothing to compare with, so the test is skipped rather than
    // failed.
    if (!have_tool("exiftool")) GTEST_SKIP() << "exiftool is not installed";
    const fs::path file = kData / "tifffile" / "tiles_be_exiftool.dng";
    // With -n exiftool prints plain numbers instead of descriptive names, which the comparisons
    // below need. With -j it prints a JSON array of one object per file, hence the [0].
    const Json reported =
        Json::parse(run("exiftool -n -j -ActiveArea -CFAPlaneColor "
                        "-Orientation -AsShotNeutral '" +
                        file.string() + "'"))[0];
    const auto frame = decode_raw_file(read_bytes(file));
    ASSERT_TRUE(frame) << frame.error().message();
    // exiftool gives a tag of several values as one string with spaces between them, so it has to
    // be split before comparing.
    const auto area = numbers(reported["ActiveArea"].get<std::string>());
    ASSERT_EQ(area.size(), 4u);
    EXPECT_EQ(frame->active_area,
              (std::array<std::uint64_t, 4>{
                  static_cast<std::uint64_t>(area[0]), static_cast<std::uint64_t>(area[1]),
                  static_cast<std::uint64_t>(area[2]), static_cast<std::uint64_t>(area[3])}));
    // The stored pattern 0 1 1 2 through the plane colours exiftool wrote.
    const auto planes = numbers(reported["CFAPlaneColor"].get<std::string>());
    // Guards the lookups below, which use stored indices up to 2.
    ASSERT_EQ(planes.size(), 3u);
    const std::array<std::uint8_t, 4> stored = {0, 1, 1, 2};
    for (std::size_t i = 0; i < 4; ++i) {
        // If exiftool reported the planes 2 1 0, for example, the pattern would have to be 2 1 1
        // 0.
        EXPECT_EQ(frame->cfa_pattern[i], static_cast<std::uint8_t>(planes[stored[i]]));
    }
    EXPECT_EQ(frame->orientation, reported["Orientation"].get<std::uint16_t>());
    const auto neutral = numbers(reported["AsShotNeutral"].get<std::string>());
    ASSERT_TRUE(frame->as_shot_neutral);
    ASSERT_EQ(frame->as_shot_neutral->size(), neutral.size());
    for (std::size_t i = 0; i < neutral.size(); ++i) {
        // The reported numbers are rounded decimal text of stored fractions, so they are compared
        // within a tolerance.
        EXPECT_NEAR((*frame->as_shot_neutral)[i], neutral[i], 1e-9);
    }
}

// ---------------------------------------------------------------------------------------------
// Agreement with libraw
// ---------------------------------------------------------------------------------------------

// What raw-identify -v prints of a file.

}  // namespace
}  // namespace dng_tifffile_peer_cases
}  // namespace tervix::rawdec
