// The lens panel's record: the shot's values from EXIF, the crop-factor scale, matched, unmatched
// and uncalibrated lenses, a file's own warp, the JSON form; the stitching profile; and the folder
// the database is read from.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>

#include "app/lib/preview/lens_profile.h"
#include "support/temp_dir.h"

namespace tervix::app {
namespace {

// The optionals are passed on just as they come, zero denominators included, so it is lens_shot_of
// that decides which values count as known.
io::ExportMetadata exif(std::optional<io::Rational> focal, std::optional<std::uint32_t> f35,
                        std::optional<io::Rational> aperture = std::nullopt) {
    io::ExportMetadata meta;
    meta.lens_model = "Test 24-70mm";
    meta.focal_length = focal;
    meta.focal_length_35mm = f35;
    meta.f_number = aperture;
    return meta;
}

// A ratio with value 0 and a ratio with denominator 0 both leave the field empty, for the focal
// length and the aperture alike. 71/2 is 35.5 exactly, so the float can be compared without a
// tolerance.
TEST(LensProfile, ShotValuesNeedAUsableRatio) {
    EXPECT_FALSE(lens_shot_of(exif(io::Rational{0, 1}, 75)).focal);
    EXPECT_FALSE(lens_shot_of(exif(io::Rational{50, 0}, 75)).focal);
    EXPECT_EQ(lens_shot_of(exif(io::Rational{71, 2}, 75)).focal, 35.5f);
    EXPECT_EQ(lens_shot_of(exif(std::nullopt, 75, io::Rational{28, 10})).aperture, 2.8f);
    EXPECT_FALSE(lens_shot_of(exif(std::nullopt, 75, io::Rational{0, 10})).aperture);
}

TEST(LensProfile, TheScaleIsTheCropFactorRatioWithinBounds) {
    // Runs both steps, EXIF to shot and shot to scale, so a value that lens_shot_of drops reaches
    // lens_scale as missing.
    const auto scale = [](std::optional<io::Rational> focal, std::optional<std::uint32_t> f35,
                          float crop) { return lens_scale(lens_shot_of(exif(focal, f35)), crop); };
    // The camera's crop is 75 / 50 = 1.5 and the lens was calibrated at crop 1.0, so the scale is
    // 1.0 / 1.5, about 0.667.
    EXPECT_NEAR(scale(io::Rational{50, 1}, 75, 1.0f), 1.0f / 1.5f, 1e-6f);
    // With 50 mm equal to its 35 mm equivalent the camera's crop is 1. The ratio 10 / 1 is then
    // held at the upper bound 4, and 0.1 / 1 on the next line at the lower bound 0.25.
    EXPECT_EQ(scale(io::Rational{50, 1}, 50, 10.0f), 4.0f);
    EXPECT_EQ(scale(io::Rational{50, 1}, 50, 0.1f), 0.25f);
    EXPECT_EQ(scale(io::Rational{50, 1}, std::nullopt, 1.5f), 1.0f);
    // The plain ratio would be 1.5 / (2 / 1) = 0.75, which lies inside the bounds, yet these
    // values must not yield a camera crop and the scale stays 1.
    EXPECT_EQ(scale(io::Rational{1, 1}, 2, 1.5f), 1.0f);
    EXPECT_EQ(scale(io::Rational{0, 1}, 75, 1.5f), 1.0f);
    // A 35 mm equivalent of 0 is EXIF's "unknown": no camera crop, so the scale stays 1 (the ratio
    // would divide by 0 and stand at its upper bound).
    EXPECT_EQ(scale(io::Rational{50, 1}, 0, 1.5f), 1.0f);
    EXPECT_EQ(scale(io::Rational{50, 1}, 0, 0.5f), 1.0f);
}

// Two lenses built in memory: a zoom with distortion and colour data at both ends of its range but
// no vignetting, and a lens that has a name and no calibration at all.
io::LensDatabase database() {
    io::LensDatabase db;
    io::LensRecord zoom;
    zoom.maker = "Test";
    zoom.model = "Test 24-70mm";
    // The third value, a, falls from 0.02 at 24 mm to 0 at 70 mm, so a shot between the two ends
    // must give a value strictly between them.
    zoom.distortion = {{"ptlens", 24, 0.02f, -0.04f, 0}, {"ptlens", 70, 0.0f, 0.004f, 0}};
    zoom.tca = {{24, 1.0002f, 0, 0, 0.9998f, 0, 0}, {70, 1.0004f, 0, 0, 0.9996f, 0, 0}};
    db.records.push_back(zoom);
    io::LensRecord bare;
    bare.maker = "Plain";
    bare.model = "Plain 50mm";
    db.records.push_back(bare);
    return db;
}

TEST(LensProfile, AMatchedLensIsInterpolatedAtTheShot) {
    const auto db = database();
    LensShot shot{"Test 24-70mm", 35.0f, 4.0f, 35};
    const auto record = lens_profile_record(db, shot, std::nullopt);
    // The record is optional and is dereferenced from here on, so the test has to stop if there is
    // none.
    ASSERT_TRUE(record);
    EXPECT_TRUE(record->matched);
    EXPECT_TRUE(record->calibrated);
    EXPECT_EQ(record->maker, "Test");
    EXPECT_EQ(record->model, "ptlens");
    EXPECT_EQ(record->focal, 35.0f);
    // Just the open range is checked, not the curve: 35 mm lies between the entries at 24 and 70,
    // so neither end's value may be returned unchanged.
    EXPECT_LT(record->a, 0.02f);
    EXPECT_GT(record->a, 0.0f);
    ASSERT_TRUE(record->tca);
    EXPECT_GT((*record->tca)[0], 1.0002f);
    EXPECT_LT((*record->tca)[0], 1.0004f);
    // The shot has an aperture, but the lens has no vignetting entries, so nothing may be filled
    // in.
    EXPECT_FALSE(record->vig);
}

TEST(LensProfile, UnmatchedUncalibratedAndWarpOnly) {
    const auto db = database();
    // The shot's own crop is 18 / 9 = 2, but with no matched lens the scale must still be 1. Name
    // and focal length are carried over from the shot.
    const auto unknown = lens_profile_record(db, LensShot{"Nowhere 9mm", 9.0f, {}, 18}, {});
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->name, "Nowhere 9mm");
    EXPECT_FALSE(unknown->matched);
    EXPECT_EQ(unknown->scale, 1.0f);
    EXPECT_EQ(unknown->focal, 9.0f);
    // The whole text is compared, so key order matters too. Whole floats keep their ".0", absent
    // values are written as null, and an unmatched lens has an empty maker rather than null.
    EXPECT_EQ(lens_profile_json(unknown),
              R"({"name":"Nowhere 9mm","maker":"","matched":false,"calibrated":false,)"
              R"("model":null,"a":0.0,"b":0.0,"c":0.0,"scale":1.0,"focal":9.0,"tca":null,)"
              R"("vig":null,)"
              R"("file_warp":null})");
    // Matched and calibrated are separate answers: this lens is found by name, but has no model or
    // coefficients to apply.
    const auto bare = lens_profile_record(db, LensShot{"Plain 50mm", 50.0f, {}, {}}, {});
    ASSERT_TRUE(bare);
    EXPECT_TRUE(bare->matched);
    EXPECT_FALSE(bare->calibrated);
    EXPECT_FALSE(bare->model);
    EXPECT_FALSE(bare->tca);
    // With neither a lens name nor a warp there is nothing to report, so no record comes back. A
    // name that matches nothing, or a warp alone, is enough for one.
    EXPECT_FALSE(lens_profile_record(db, LensShot{}, std::nullopt));
    EXPECT_FALSE(lens_profile_record(db, LensShot{"N/A", {}, {}, {}}, {})->matched);
    const auto warp_only = lens_profile_record(db, LensShot{}, std::string("{}"));
    ASSERT_TRUE(warp_only);
    EXPECT_EQ(warp_only->name, "");
    EXPECT_FALSE(warp_only->matched);
    EXPECT_EQ(warp_only->file_warp, "{}");
    EXPECT_EQ(lens_profile_json(std::nullopt), "null");
}

TEST(LensProfile, NonFiniteCoefficientsAreNullAndWholeOnesKeepTheirFraction) {
    LensProfileMatch record;
    record.tca = std::array<float, 6>{1.0f, 0.0f, 0.1f, 1.0f, -0.25f, 0.0f};
    // JSON has no infinity or NaN. Null takes their place in the array, so the other coefficients
    // keep their positions.
    record.vig = std::array<float, 3>{1.5f, std::numeric_limits<float>::infinity(), std::nanf("")};
    const std::string text = lens_profile_json(record);
    EXPECT_NE(text.find(R"("tca":[1.0,0.0,0.1,1.0,-0.25,0.0])"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("vig":[1.5,null,null])"), std::string::npos) << text;
    io::WarpRectilinear warp;
    // The centre is not set here, so the 0.5 values in the expected text are the defaults of
    // WarpRectilinear.
    warp.planes.push_back(io::WarpPlane{1.0, 0.01, 0, 0, 0, 0});
    EXPECT_EQ(dng_warp_json(warp), R"({"cx":0.5,"cy":0.5,"planes":[[1.0,0.01,0.0,0.0,0.0,0.0]]})");
}

// ---- The database's folder ----------------------------------------------------------------------

void write_lens_file(const std::filesystem::path& folder, const std::string& model) {
    std::filesystem::create_directories(folder);
    test_support::write_fixture(folder / "lenses.xml",
                                "<lens><maker>Test</maker><model>" + model + "</model></lens>");
}

TEST(LensDatabaseFolder, BesideTheProgramElseTheBuildsFolderAndAnEmptyOneIsSaid) {
    const test_support::TempDir dir("lens-folders");
    const auto beside = dir / "beside";
    const auto fallback = dir / "fallback";
    write_lens_file(fallback, "Fallback 50mm");

    // No folder beside the program, or a link to one that is gone: the build's folder.
    auto loaded = load_lens_database_from(beside, fallback);
    EXPECT_EQ(loaded.folder, fallback);
    ASSERT_EQ(loaded.database.records.size(), 1u);
    EXPECT_EQ(loaded.database.records[0].model, "Fallback 50mm");
    EXPECT_FALSE(loaded.missing);
    // The link's target is never created, so the name exists in the folder but leads nowhere.
    std::filesystem::create_directory_symlink(dir / "gone", beside);
    EXPECT_EQ(load_lens_database_from(beside, fallback).folder, fallback);
    // This removes the link itself, which has to go before a real directory can be made under the
    // same name.
    std::filesystem::remove(beside);

    // A folder beside the program is read, also when it holds no lens.
    write_lens_file(beside, "Beside 35mm");
    loaded = load_lens_database_from(beside, fallback);
    EXPECT_EQ(loaded.folder, beside);
    EXPECT_EQ(loaded.database.records.at(0).model, "Beside 35mm");
    // The file goes but its folder stays. The fallback still holds a lens, yet it must not be
    // used: an existing folder wins even when empty.
    std::filesystem::remove(beside / "lenses.xml");
    loaded = load_lens_database_from(beside, fallback);
    EXPECT_TRUE(loaded.database.records.empty());
    EXPECT_EQ(loaded.missing, "No lens database found: " + beside.string() +
                                  " holds no lens records; lens corrections find no lens");

    // Neither: the database is empty, and the line names both folders.
    std::filesystem::remove(beside);
    loaded = load_lens_database_from(beside, dir / "none");
    EXPECT_TRUE(loaded.database.records.empty());
    EXPECT_EQ(loaded.missing, "No lens database found: " + beside.string() + " is missing and " +
                                  (dir / "none").string() +
                                  " holds no lens records; lens corrections find no lens");
}

}  // namespace
}  // namespace tervix::app
