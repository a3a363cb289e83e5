// The colour-matrix arithmetic: CIEDE2000 on published pairs, Bradford adaptation, the DNG
// camera-to-XYZ mapping with illuminant interpolation and forward matrices, its conversion to
// sRGB, the patch comparison, the ColorMatrix inversions and the X-Trans window test.
#include "rawdec/color.h"

#include <gtest/gtest.h>

#include <limits>

#include "rawdec/helpers.h"
#include "rawdec/rendered_balance.h"

namespace tervix::rawdec {
namespace {

// Compares entry by entry. A tolerance of 0.0 is allowed and demands equal values.
void expect_near(const Matrix3& a, const Matrix3& b, double tolerance) {
    for (std::size_t i = 0; i < 9; ++i) EXPECT_NEAR(a[i], b[i], tolerance) << "entry " << i;
}

// An XYZ-to-camera matrix of a plausible sensor and a second one for another illuminant.
constexpr Matrix3 kDaylightMatrix = {0.7034, -0.1978, -0.0532, -0.4321, 1.2112,
                                     0.2214, -0.0812, 0.1733,  0.6098};
constexpr Matrix3 kTungstenMatrix = {0.8123, -0.3012, -0.0921, -0.3866, 1.1457,
                                     0.2618, -0.0337, 0.1206,  0.7012};
// XYZ of D65 white as the develop's colour setup states it (x 0.3127, y 0.3290).
constexpr Vector3 kD65Xyz = {0.9504559270516716, 1.0, 1.0890577507598784};

// Set 1 holds the tungsten matrix and set 2 the daylight one whatever codes are passed. The codes
// 17 and 21 match the matrices; other codes serve to make the pair unusable.
DngColorInputs two_illuminants(std::uint32_t illuminant1, std::uint32_t illuminant2) {
    DngColorInputs in;
    in.color_matrix1 = kTungstenMatrix;
    in.color_matrix2 = kDaylightMatrix;
    in.illuminant1 = illuminant1;
    in.illuminant2 = illuminant2;
    return in;
}

// With no second matrix there is nothing to interpolate, so results from this input serve as the
// reference for the mixed cases.
DngColorInputs single(const Matrix3& m) {
    DngColorInputs in;
    in.color_matrix1 = m;
    in.illuminant1 = 21;
    return in;
}

TEST(Ciede2000, PublishedPairsOfSharmaWuAndDalal) {
    struct Pair {
        Lab a;
        Lab b;
        double difference;
    };
    // Several pairs sit on branches of the formula. Moving b from 0.0009 to 0.0011 takes the hue
    // difference past 180 degrees, which switches the mean hue and lifts the result from 7.1792 to
    // 7.2195. The pairs with {50, 0, 0} have a colour without a hue.
    const Pair pairs[] = {
        {{50, 2.6772, -79.7751}, {50, 0, -82.7485}, 2.0425},
        {{50, 3.1571, -77.2803}, {50, 0, -82.7485}, 2.8615},
        {{50, 0, 0}, {50, -1, 2}, 2.3669},
        {{50, -1, 2}, {50, 0, 0}, 2.3669},
        {{50, 2.49, -0.001}, {50, -2.49, 0.0009}, 7.1792},
        {{50, 2.49, -0.001}, {50, -2.49, 0.0011}, 7.2195},
        {{50, 2.5, 0}, {50, 3.1736, 0.5854}, 1.0},
        {{50, 2.5, 0}, {73, 25, -18}, 27.1492},
        {{50, 2.5, 0}, {61, -5, 29}, 22.8977},
        {{60.2574, -34.0099, 36.2677}, {60.4626, -34.1751, 39.4387}, 1.2644},
        {{35.0831, -44.1164, 3.7933}, {35.0232, -40.0716, 1.5901}, 1.8645},
        {{22.7233, 20.0904, -46.694}, {23.0331, 14.973, -42.5619}, 2.0373},
        {{2.0776, 0.0795, -1.135}, {0.9033, -0.0636, -0.5514}, 0.9082},
    };
    for (const Pair& p : pairs) {
        // The expected values carry four decimals, hence the tolerance of 1e-4. The swapped call
        // that follows checks that the difference does not depend on the order of the colours.
        EXPECT_NEAR(ciede2000(p.a, p.b), p.difference, 1e-4) << p.a[0] << " " << p.a[1];
        EXPECT_NEAR(ciede2000(p.b, p.a), p.difference, 1e-4);
    }
    EXPECT_EQ(ciede2000({50, 0, 0}, {50, 0, 0}), 0.0);
}

TEST(Bradford, D50ToD65IsThePublishedMatrix) {
    const Matrix3 published = {0.9555766, -0.0230393, 0.0631636,  -0.0282895, 1.0099416,
                               0.0210077, 0.0122982,  -0.0204830, 1.3299098};
    expect_near(bradford_adaptation(kD50White, d65_white()), published, 1e-4);
    // A white adapted to itself stays.
    expect_near(bradford_adaptation(kD50White, kD50White), kIdentity, 1e-12);
    // Whatever the matrix entries are, the adaptation must carry the source white onto the target
    // white, here to within 1e-12.
    const Vector3 mapped =
        matrix_times_vector(bradford_adaptation(kD50White, d65_white()), kD50White);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(mapped[i], d65_white()[i], 1e-12);
}

// The weight is the share of set 1: (1/T - 1/T2) / (1/T1 - 1/T2), held between 0 and 1. For T =
// 4000 between 2856 and 6504 this gives about 0.49. T1 may also be the higher temperature, as in
// the 60000 case.
TEST(IlluminantWeight, McCamyTemperatureClampedAndInterpolatedInInverseKelvin) {
    // D65 lies at about 6505 K by McCamy's formula: beyond 6504 K the weight of set 1 is 0.
    EXPECT_EQ(illuminant_weight(0.3127, 0.3290, 2856, 6504), 0.0);
    // A white beyond 50000 K counts as 50000 K.
    EXPECT_DOUBLE_EQ(illuminant_weight(0.2, 0.2, 60000, 2856),
                     (1.0 / 50000 - 1.0 / 2856) / (1.0 / 60000 - 1.0 / 2856));
    // One below 2000 K as 2000 K.
    EXPECT_DOUBLE_EQ(illuminant_weight(0.6, 0.38, 1000, 6504),
                     (1.0 / 2000 - 1.0 / 6504) / (1.0 / 1000 - 1.0 / 6504));
    // This white comes to about 2840 K, just below the 2856 K of set 1, so the weight stops at 1
    // instead of passing it.
    EXPECT_EQ(illuminant_weight(0.45, 0.41, 2856, 6504), 1.0);
    // The codes are EXIF light sources: 17 is standard light A and 21 is D65.
    EXPECT_EQ(illuminant_temperature(17), 2856.0);
    EXPECT_EQ(illuminant_temperature(21), 6504.0);
    // A temperature of 0.0 means that the code gives none to interpolate with. Codes 0 and 255
    // return in the fallback test further down.
    EXPECT_EQ(illuminant_temperature(5), 0.0);
    EXPECT_EQ(illuminant_temperature(0), 0.0);
    EXPECT_EQ(illuminant_temperature(25), 0.0);
    EXPECT_EQ(illuminant_temperature(255), 0.0);
}

TEST(CameraToXyz, ANeutralOnD65UsesTheD65MatrixAlone) {
    // The neutral is what the daylight matrix makes of D65. The white found from it must be D65
    // again, which gives set 1 the weight 0, so the tungsten matrix must leave no trace in the
    // mixed result.
    const Vector3 neutral = matrix_times_vector(kDaylightMatrix, kD65Xyz);
    const auto mixed = camera_to_xyz_d50(two_illuminants(17, 21), neutral);
    const auto alone = camera_to_xyz_d50(single(kDaylightMatrix), neutral);
    ASSERT_TRUE(mixed);
    ASSERT_TRUE(alone);
    expect_near(*mixed, *alone, 1e-12);
    // The white of that mapping is D65, adapted to D50.
    const Vector3 white = matrix_times_vector(*mixed, neutral);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(white[i], kD50White[i], 1e-6);
}

TEST(CameraToXyz, ATungstenNeutralLeansOnTheTungstenMatrix) {
    // By McCamy's formula this white lies at about 2857 K, a little above the 2856 K of set 1. A
    // trace of the daylight matrix may stay in the mix, so the comparison allows 1e-3.
    const Vector3 neutral = matrix_times_vector(kTungstenMatrix, {1.09850, 1.0, 0.35585});  // A
    const auto mixed = camera_to_xyz_d50(two_illuminants(17, 21), neutral);
    const auto tungsten = camera_to_xyz_d50(single(kTungstenMatrix), neutral);
    ASSERT_TRUE(mixed);
    ASSERT_TRUE(tungsten);
    expect_near(*mixed, *tungsten, 1e-3);
}

TEST(CameraToXyz, WithoutTwoUsableIlluminantsColorMatrix1IsUsedAlone) {
    const Vector3 neutral = {0.5, 1.0, 0.7};
    const auto alone = camera_to_xyz_d50(single(kTungstenMatrix), neutral);
    ASSERT_TRUE(alone);
    DngColorInputs no_second = two_illuminants(17, 21);
    no_second.color_matrix2.reset();
    // Four ways to lose the interpolation: equal temperatures, which would make the divisor 1/T1 -
    // 1/T2 zero, a code without a temperature in either place, and a missing second matrix. Set 1
    // is used even where its code is 21 or 0.
    for (const DngColorInputs& in :
         {two_illuminants(21, 21), two_illuminants(17, 255), two_illuminants(0, 21), no_second}) {
        const auto m = camera_to_xyz_d50(in, neutral);
        ASSERT_TRUE(m);
        // The tolerance is zero because the fallback must take ColorMatrix1 as it is, without a
        // weighted sum that could round.
        expect_near(*m, *alone, 0.0);
    }
    EXPECT_FALSE(camera_to_xyz_d50(DngColorInputs{}, neutral));
}

TEST(CameraToXyz, IdentityMatricesSettleOnEqualEnergyWhite) {
    const Vector3 neutral = {1.0, 1.0, 1.0};
    const auto m = camera_to_xyz_d50(single(kIdentity), neutral);
    ASSERT_TRUE(m);
    // The white point x = y = 1/3 (0.3333), adapted to D50 by Bradford.
    expect_near(*m, bradford_adaptation({1.0, 1.0, 1.0}, kD50White), 1e-12);
    const Vector3 white = matrix_times_vector(*m, neutral);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(white[i], kD50White[i], 1e-12);
}

// Calibration and analog balance are divided out of the neutral before the forward matrix applies,
// so the neutral reaches it as (1, 1, 1) and comes out as the row sums: 0.95, 1.0 and 0.82. Values
// other than 1 in both inputs make a forgotten factor show.
TEST(CameraToXyz, AForwardMatrixMapsTheNeutralToItsRowSums) {
    DngColorInputs in = single(kDaylightMatrix);
    in.forward_matrix1 = Matrix3{0.6, 0.3, 0.05, 0.25, 0.7, 0.05, 0.02, 0.1, 0.7};
    in.camera_calibration1 = Matrix3{1.02, 0, 0, 0, 1, 0, 0, 0, 0.97};
    in.analog_balance = Vector3{1.1, 1.0, 0.9};
    const Vector3 neutral = {0.55, 1.0, 0.62};
    const auto m = camera_to_xyz_d50(in, neutral);
    ASSERT_TRUE(m);
    const Vector3 mapped = matrix_times_vector(*m, neutral);
    const Matrix3& f = *in.forward_matrix1;
    for (std::size_t r = 0; r < 3; ++r) {
        EXPECT_NEAR(mapped[r], f[3 * r] + f[3 * r + 1] + f[3 * r + 2], 1e-12);
    }
}

TEST(CameraToXyz, SingularOrDegenerateInputsGiveNothing) {
    Matrix3 singular = kDaylightMatrix;
    // Copying the second row over the third leaves two independent rows, so the matrix has no
    // inverse.
    singular[6] = singular[3];
    singular[7] = singular[4];
    singular[8] = singular[5];
    EXPECT_FALSE(camera_to_xyz_d50(single(singular), {0.5, 1.0, 0.7}));
    // An all-zero neutral has no chromaticity, since its components sum to zero. The NaN case that
    // follows needs its own care, because ordered comparisons with NaN are false and a plain range
    // test can let it through.
    EXPECT_FALSE(camera_to_xyz_d50(single(kDaylightMatrix), {0.0, 0.0, 0.0}));
    EXPECT_FALSE(camera_to_xyz_d50(single(kDaylightMatrix),
                                   {std::numeric_limits<double>::quiet_NaN(), 1.0, 1.0}));
    DngColorInputs zero_balance = single(kDaylightMatrix);
    // A zero gain makes the balance's diagonal matrix singular, even though the colour matrix
    // itself can be inverted.
    zero_balance.analog_balance = Vector3{1.0, 0.0, 1.0};
    EXPECT_FALSE(camera_to_xyz_d50(zero_balance, {0.5, 1.0, 0.7}));
}

TEST(CameraToSrgb, RowsSumToOneSoWhiteStaysWhite) {
    const Vector3 neutral = matrix_times_vector(kDaylightMatrix, kD65Xyz);
    const auto to_xyz = camera_to_xyz_d50(single(kDaylightMatrix), neutral);
    ASSERT_TRUE(to_xyz);
    const auto to_srgb = camera_to_srgb(*to_xyz, neutral);
    ASSERT_TRUE(to_srgb);
    for (std::size_t r = 0; r < 3; ++r) {
        EXPECT_NEAR((*to_srgb)[3 * r] + (*to_srgb)[3 * r + 1] + (*to_srgb)[3 * r + 2], 1.0, 1e-12);
    }
    // A matrix whose red row sums to a negative value gives nothing: camera red mapped to minus
    // sRGB red.
    const Matrix3 back = multiply(bradford_adaptation(d65_white(), kD50White), kSrgbToXyz);
    // First shows that the unflipped matrix is accepted, so the refusal in the next check comes
    // from the sign and the neutral.
    ASSERT_TRUE(camera_to_srgb(back, {1.0, 1.0, 1.0}));
    // With this neutral the red row sums to about -1 x 3 = -3. Dividing by that sum would bring
    // the row back to 1 and hide the reversed sign, so the result has to be empty.
    EXPECT_FALSE(camera_to_srgb(multiply(back, diagonal({-1.0, 1.0, 1.0})), {3.0, 0.1, 0.1}));
}

TEST(PatchDifference, ZeroForTheSameMappingAndTheFiveUnitRule) {
    const Vector3 neutral = {0.5, 1.0, 0.7};
    const auto a = camera_to_xyz_d50(single(kDaylightMatrix), neutral);
    ASSERT_TRUE(a);
    EXPECT_NEAR(*mean_patch_difference(*a, *a), 0.0, 1e-9);
    Matrix3 singular{};
    EXPECT_FALSE(mean_patch_difference(singular, *a));
    // A little gain on one channel is a small difference; a large one is large.
    const auto small = mean_patch_difference(*a, multiply(*a, diagonal({1.02, 1.0, 1.0})));
    const auto large = mean_patch_difference(*a, multiply(*a, diagonal({2.0, 1.0, 0.5})));
    ASSERT_TRUE(small);
    ASSERT_TRUE(large);
    EXPECT_GT(*small, 0.0);
    EXPECT_LT(*small, 5.0);
    EXPECT_GT(*large, 5.0);
    // The limit is inclusive: 5.0 passes and 5.0001 does not. A difference that could not be
    // computed counts as too far.
    EXPECT_TRUE(forward_mapping_close_enough(5.0));
    EXPECT_FALSE(forward_mapping_close_enough(5.0001));
    EXPECT_FALSE(forward_mapping_close_enough(std::nullopt));
    const Matrix3 near = multiply(*a, diagonal({1.02, 1.0, 1.0}));
    const Matrix3 far = multiply(*a, diagonal({2.0, 1.0, 0.5}));
    // The chosen matrix comes back unchanged, not blended: the second argument when it is close
    // enough, otherwise the first, which is also the answer when there is no forward mapping.
    EXPECT_EQ(choose_forward_mapping(*a, near), near);
    EXPECT_EQ(choose_forward_mapping(*a, far), *a);
    EXPECT_EQ(choose_forward_mapping(*a, std::nullopt), *a);
}

TEST(LabConversions, RoundTripThroughXyz) {
    // The third colour, with L = 2, lies on the straight part of the Lab curve below L = 8; the
    // other two use the cube root. Both branches must therefore invert each other.
    for (const Lab& lab :
         {Lab{37.54, 14.37, 14.92}, Lab{95.19, -1.03, 2.93}, Lab{2.0, 0.5, -0.3}}) {
        const Lab back = xyz_d50_to_lab(lab_to_xyz_d50(lab));
        for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(back[i], lab[i], 1e-9);
    }
    const Lab white = xyz_d50_to_lab(kD50White);
    EXPECT_NEAR(white[0], 100.0, 1e-12);
    EXPECT_NEAR(white[1], 0.0, 1e-12);
    EXPECT_NEAR(white[2], 0.0, 1e-12);
}

TEST(ColorMatrixInversion, ThreeAndFourColourSensors) {
    // The inverse of sRGB-to-XYZ describes a sensor whose channels already are sRGB, so the camera
    // matrix must be the identity and the multipliers 1.
    const auto srgb = invert(kSrgbToXyz);
    ASSERT_TRUE(srgb);
    const auto camera = camera_matrix_from_color_matrix(*srgb);
    ASSERT_TRUE(camera);
    expect_near(camera->camera_to_rgb, kIdentity, 1e-12);
    for (const double m : camera->multipliers) EXPECT_NEAR(m, 1.0, 1e-12);
    // Red responds twice as strongly and blue half as strongly, so the multipliers are the
    // reciprocals: 1 / 2.0 = 0.5 and 1 / 0.5 = 2.0.
    const auto scaled = camera_matrix_from_color_matrix(multiply(diagonal({2.0, 1.0, 0.5}), *srgb));
    ASSERT_TRUE(scaled);
    EXPECT_NEAR(scaled->multipliers[0], 0.5, 1e-12);
    EXPECT_NEAR(scaled->multipliers[2], 2.0, 1e-12);
    EXPECT_FALSE(camera_matrix_from_color_matrix(Matrix3{}));
    // A camera row that does not respond to white: its row of P sums to zero.
    const Vector3 w = d65_white();
    // The first row times white is w[1] x w[0] - w[0] x w[1] = 0, which leaves no finite
    // multiplier. The matrix itself can be inverted, so a test for singularity alone would not
    // catch this case.
    EXPECT_FALSE(camera_matrix_from_color_matrix({w[1], -w[0], 0, 0, 1, 0, 0, 0, 1}));

    // Four colours: the sRGB responses and a second green row.
    std::array<double, 12> four{};
    std::copy(srgb->begin(), srgb->end(), four.begin());
    // Entries 3 to 5, the green row, are repeated as the fourth row at entries 9 to 11.
    std::copy(srgb->begin() + 3, srgb->begin() + 6, four.begin() + 9);
    const auto pseudo = camera_matrix_from_color_matrix_4(four);
    ASSERT_TRUE(pseudo);
    // The result has three output rows of four camera columns. The two green channels are
    // identical, so the pseudo-inverse splits the weight evenly, 0.5 each in the second row.
    const std::array<double, 12> expected = {1, 0, 0, 0, 0, 0.5, 0, 0.5, 0, 0, 1, 0};
    for (std::size_t i = 0; i < 12; ++i) EXPECT_NEAR(pseudo->camera_to_rgb[i], expected[i], 1e-12);
    for (const double m : pseudo->multipliers) EXPECT_NEAR(m, 1.0, 1e-12);
    EXPECT_FALSE(camera_matrix_from_color_matrix_4({}));
}

TEST(XTransWindows, EveryFiveByFiveWindowNeedsAllThreeColours) {
    // R 0, G 1, B 2.
    const std::array<std::uint8_t, 36> xtrans = {1, 1, 0, 1, 1, 2, 1, 1, 2, 1, 1, 0,
                                                 2, 0, 1, 0, 2, 1, 1, 1, 2, 1, 1, 0,
                                                 1, 1, 0, 1, 1, 2, 0, 2, 1, 2, 0, 1};
    EXPECT_TRUE(xtrans_windows_complete(xtrans));
    std::array<std::uint8_t, 36> bayer{};
    for (std::size_t i = 0; i < 36; ++i)
        bayer[i] = std::array<std::uint8_t, 4>{0, 1, 1, 2}[(i / 6 % 2) * 2 + i % 2];
    EXPECT_TRUE(xtrans_windows_complete(bayer));
    std::array<std::uint8_t, 36> red_row{};
    // The red cells fill row 0 alone, so a window over rows 1 to 5 holds no red and the pattern
    // must fail.
    red_row.fill(1);
    for (std::size_t c = 0; c < 6; ++c) red_row[c] = 0;
    // Index 20 is row 3, column 2. With this blue cell the three colours do occur in the pattern,
    // so the refusal is about where they lie and not about a missing colour.
    red_row[20] = 2;
    EXPECT_FALSE(xtrans_windows_complete(red_row));
}

TEST(DngColorInputs, MatricesNeedNineValuesAndAnalogBalanceThree) {
    RawFrame f;
    f.color_matrices[0] = std::vector<double>(kDaylightMatrix.begin(), kDaylightMatrix.end());
    // Eight values are too few and the ten further down are too many: a matrix is taken with
    // exactly nine, otherwise its field stays empty.
    f.color_matrices[1] = std::vector<double>(8, 1.0);
    f.forward_matrices[1] = std::vector<double>(9, 0.5);
    f.camera_calibrations[0] = std::vector<double>(10, 1.0);
    // Unlike the matrices, the analog balance may be longer than needed: the first three values
    // are used and 7.0 is ignored. Two values, tried at the end, give none.
    f.analog_balance = std::vector<double>{1.1, 1.0, 0.9, 7.0};
    f.illuminants = {17, 21, 23};
    const DngColorInputs in = dng_color_inputs(f);
    EXPECT_EQ(in.color_matrix1, kDaylightMatrix);
    EXPECT_FALSE(in.color_matrix2);
    EXPECT_FALSE(in.camera_calibration1);
    EXPECT_FALSE(in.forward_matrix1);
    // The forward matrix stays with set 2; it does not move up into the empty first place.
    EXPECT_TRUE(in.forward_matrix2);
    EXPECT_EQ(in.analog_balance, (Vector3{1.1, 1.0, 0.9}));
    EXPECT_EQ(in.illuminant1, 17u);
    EXPECT_EQ(in.illuminant2, 21u);
    f.analog_balance = std::vector<double>{1.0, 1.0};
    EXPECT_FALSE(dng_color_inputs(f).analog_balance);
}

// The rendering's balance: the sample proportions of the cells the camera rendered grey,
// weighted by how grey; coloured cells do not count, and too few grey cells give none.
TEST(RenderedBalance, TheGreyCellsGiveTheNeutral) {
    RawFrame f;
    f.format = RawFormat::Crw;  // a maker frame without matrices: the identity output matrix
    std::vector<RenderedCell> cells;
    for (int k = 0; k < 20; ++k) {
        const double level = 0.05 + 0.02 * k;
        // Alternating the tint around 1 keeps the cells near grey without making them exactly
        // grey, and lets the deviations largely cancel.
        const double tint = k % 2 == 0 ? 1.02 : 0.98;  // near grey
        cells.push_back(
            {{level * tint, level, level / tint}, {500.0 * level, 1000.0 * level, 800.0 * level}});
        // A saturated cell whose samples would pull a grey world elsewhere.
        cells.push_back(
            {{level * 3.0, level, level * 0.2}, {4000.0 * level, 1000.0 * level, 100.0 * level}});
    }
    const auto b = balance_of_cells(cells, f);
    ASSERT_TRUE(b);
    // The grey cells' samples stand at 500 : 1000 : 800, so scaling to green gives 1000 / 500 = 2
    // for red and 1000 / 800 = 1.25 for blue.
    EXPECT_NEAR(b->multipliers[0], 2.0, 1e-3);
    EXPECT_NEAR(b->multipliers[1], 1.0, 1e-6);
    EXPECT_NEAR(b->multipliers[2], 1.25, 1e-3);
    EXPECT_EQ(b->camera_to_output, (std::array<float, 9>{1, 0, 0, 0, 1, 0, 0, 0, 1}));
    // Grey and coloured cells alternate, so the first 2 x (kRenderedMinCells - 1) entries hold one
    // grey cell fewer than the minimum. The coloured half must not make up the number.
    const std::vector<RenderedCell> few(cells.begin(), cells.begin() + 2 * (kRenderedMinCells - 1));
    EXPECT_FALSE(balance_of_cells(few, f));
}

}  // namespace
}  // namespace tervix::rawdec
