// The built-in camera tables and their lookups: the reference rows the tables must hold, the
// matching rules on fixture rows, and the table-wide facts (counts, partial rows, white levels).
#include "rawdec/camera_tables.h"

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tervix::rawdec {
namespace {

// ---------------------------------------------------------------------------------------------
// Reference rows of the built-in tables
// ---------------------------------------------------------------------------------------------

TEST(BuiltInCalibration, Canon1000DHoldsItsFourMatricesAndIlluminants) {
    // The lookup returns a pointer to a row, null when nothing matches, hence the assert before
    // any field is read.
    const CameraCalibration* row = find_calibration("Canon", "Canon EOS 1000D");
    ASSERT_NE(row, nullptr);
    // The matrices compare exactly, without a tolerance, so the table must hold these very
    // decimals; a rounded coefficient fails.
    EXPECT_EQ(row->color_matrix1, (Matrix3{0.7599, -0.2193, -0.0387, -0.6082, 1.2908, 0.3584,
                                           -0.0679, 0.0963, 0.7357}));
    EXPECT_EQ(row->color_matrix2, (Matrix3{0.6771, -0.1139, -0.0977, -0.7818, 1.5123, 0.2928,
                                           -0.1244, 0.1437, 0.7533}));
    EXPECT_EQ(row->forward_matrix1,
              (Matrix3{0.7725, 0.0904, 0.1014, 0.3626, 0.7300, -0.0926, 0.0803, -0.2226, 0.9674}));
    EXPECT_EQ(row->forward_matrix2,
              (Matrix3{0.7291, 0.1469, 0.0882, 0.3640, 0.8036, -0.1676, 0.0347, -0.0901, 0.8805}));
    // Illuminants are kept as EXIF light source numbers, 21 being D65. The first belongs to
    // color_matrix1 and forward_matrix1, the second to the other pair.
    EXPECT_EQ(row->illuminant1, 17u);
    EXPECT_EQ(row->illuminant2, 21u);
    EXPECT_FALSE(row->has_profile_tables);
    EXPECT_FALSE(row->partial);
}

TEST(BuiltInCalibration, GoProHero9HoldsTwoColorMatricesUnderTungstenAndD50) {
    const CameraCalibration* row = find_calibration("GoPro", "HERO9 Black");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->color_matrix1,
              (Matrix3{1.8331, -0.8166, -0.2478, 0.1391, 0.8961, -0.0367, 0.0822, 0.0662, 0.2597}));
    EXPECT_EQ(row->color_matrix2,
              (Matrix3{1.0344, -0.4210, -0.0620, -0.2315, 1.0625, 0.1948, 0.0093, 0.1058, 0.5541}));
    // A matrix the camera lacks is empty and not a matrix of zeros, so callers must test for it
    // before use.
    EXPECT_FALSE(row->forward_matrix1);
    EXPECT_FALSE(row->forward_matrix2);
    // In EXIF numbering 3 is tungsten and 23 is D50.
    EXPECT_EQ(row->illuminant1, 3u);
    EXPECT_EQ(row->illuminant2, 23u);
}

TEST(BuiltInCalibration, KodakC330IsASupplementaryRowWithoutMatrices) {
    const CameraCalibration* row = find_calibration("Kodak", "C330");
    ASSERT_NE(row, nullptr);
    const auto supp = supplementary_calibration_table();
    // The lookup hands out the address of the table's own row, so an address inside the
    // supplementary table shows which of the two tables answered.
    EXPECT_TRUE(row >= supp.data() && row < supp.data() + supp.size());
    EXPECT_FALSE(row->color_matrix1 || row->color_matrix2 || row->forward_matrix1 ||
                 row->forward_matrix2);
    EXPECT_EQ(row->illuminant1, 0u);
    // Missing matrices alone do not make a row unusable: this one is accepted, with illuminant 0
    // standing for none.
    EXPECT_TRUE(require_calibration("Kodak", "C330").has_value());
}

TEST(BuiltInGeometry, Canon1000DAtItsFrameSize) {
    const auto g = find_geometry("Canon", "Canon EOS 1000D", 3948, 2622);
    ASSERT_TRUE(g);
    // The margins add up within the frame: 42 + 3906 reaches the full width of 3948, and 18 + 2602
    // = 2620 leaves two rows at the bottom.
    EXPECT_EQ(g->top, 18u);
    EXPECT_EQ(g->left, 42u);
    EXPECT_EQ(g->active_width, 3906u);
    EXPECT_EQ(g->active_height, 2602u);
    // The four entries are the 2 x 2 cell row by row, with 0 for red, 1 for green and 2 for blue.
    EXPECT_EQ(g->cfa, (std::array<std::uint8_t, 4>{0, 1, 1, 2}));
    EXPECT_EQ(g->white, 3651u);
    // One row more and nothing is found: this camera's geometry is tied to its stated sizes, with
    // no size-free row to fall back on.
    EXPECT_FALSE(find_geometry("Canon", "Canon EOS 1000D", 3948, 2623));
}

TEST(BuiltInGeometry, ASizeFreeRowResolvesItsCutsAgainstEachFrameSize) {
    // FinePix F550EXR: left 40, 36 columns cut at the right, no rows cut.
    const auto a = find_geometry("FUJIFILM", "FinePix F550EXR", 4000, 3000);
    const auto b = find_geometry("FUJIFILM", "FinePix F550EXR", 4800, 3600);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->left, 40u);
    // The area is what remains after both cuts: 4000 - 76 = 3924 here and 4800 - 76 = 4724 for the
    // larger frame, from the same row.
    EXPECT_EQ(a->active_width, 4000u - 40 - 36);
    EXPECT_EQ(a->active_height, 3000u);
    // The result carries the frame size that was asked for, though the row itself states none.
    EXPECT_EQ(a->raw_width, 4000u);
    EXPECT_EQ(b->active_width, 4800u - 40 - 36);
    EXPECT_EQ(b->active_height, 3600u);
    // A width of 76 equals the two cuts, 40 + 36, so the area would be empty and the lookup gives
    // nothing.
    EXPECT_FALSE(find_geometry("FUJIFILM", "FinePix F550EXR", 76, 3000));  // nothing left
}

TEST(BuiltInGeometry, ReferenceRowsOfOtherMakers) {
    struct Case {
        std::string_view make, model;
        std::uint32_t w, h, top, left, aw, ah;
        std::optional<std::array<std::uint8_t, 4>> cfa;
        std::uint16_t white;
    };
    // Rows with different starting colours, active areas narrower than the frame, and white levels
    // below full scale. The X-T3 entry has green in all four places, so its cfa must not be read
    // as a Bayer cell.
    const Case cases[] = {
        {"Sinar AG", "Sinarback eVolution 75, Sinar p3 / f3", 4992, 6668, 0, 0, 4992, 6668,
         std::array<std::uint8_t, 4>{1, 0, 2, 1}, 16383},
        {"Broadcom", "RPi IMX219", 3280, 2464, 0, 0, 3280, 2464,
         std::array<std::uint8_t, 4>{2, 1, 1, 0}, 1023},
        {"FUJIFILM", "X-T3", 6384, 4182, 6, 0, 6246, 4170, std::array<std::uint8_t, 4>{1, 1, 1, 1},
         16383},
        {"SONY", "ILCE-7RM4", 9600, 6376, 0, 0, 9568, 6376, std::array<std::uint8_t, 4>{0, 1, 1, 2},
         16383},
        {"Samsung", "WB550", 4000, 3000, 0, 0, 4000, 3000, std::array<std::uint8_t, 4>{0, 1, 1, 2},
         992},
    };
    for (const Case& c : cases) {
        const auto g = find_geometry(c.make, c.model, c.w, c.h);
        ASSERT_TRUE(g) << c.model;
        // The four numbers are compared as one array, so a mismatch prints the whole area at once.
        EXPECT_EQ((std::array{g->top, g->left, g->active_width, g->active_height}),
                  (std::array{c.top, c.left, c.aw, c.ah}))
            << c.model;
        EXPECT_EQ(g->cfa, c.cfa) << c.model;
        EXPECT_EQ(g->white, c.white) << c.model;
    }
}

TEST(BuiltInFourColor, TheFourRecordsAtTheirFrameSizesOnly) {
    const FourColorGeometry* g1 =
        find_four_color_geometry("Canon", "Canon PowerShot G1", 2144, 1560);
    ASSERT_NE(g1, nullptr);
    // Sixteen entries hold colour indices 0 to 3. For the G1 the same four repeat; a pattern like
    // the Pro70's below does not repeat and needs all sixteen.
    EXPECT_EQ(g1->pattern,
              (std::array<std::uint8_t, 16>{0, 1, 3, 2, 0, 1, 3, 2, 0, 1, 3, 2, 0, 1, 3, 2}));
    EXPECT_EQ(g1->black, (std::array<std::uint32_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ((std::array{g1->top, g1->left, g1->active_width, g1->active_height, g1->white}),
              (std::array<std::uint32_t, 5>{8, 4, 2088, 1550, 4095}));
    // Name and size must both match: neither one row more nor the Pro70's size under the G1's name
    // finds a record.
    EXPECT_EQ(find_four_color_geometry("Canon", "Canon PowerShot G1", 2144, 1561), nullptr);
    EXPECT_EQ(find_four_color_geometry("Canon", "Canon PowerShot G1", 1552, 1024), nullptr);

    const FourColorGeometry* pro70 =
        find_four_color_geometry("Canon", "Canon PowerShot Pro70", 1552, 1024);
    ASSERT_NE(pro70, nullptr);
    EXPECT_EQ(pro70->pattern,
              (std::array<std::uint8_t, 16>{3, 2, 1, 0, 2, 3, 0, 1, 3, 2, 0, 1, 2, 3, 1, 0}));
    EXPECT_EQ(pro70->black, (std::array<std::uint32_t, 4>{34, 34, 34, 34}));
    EXPECT_EQ(pro70->white, 1023u);
    const FourColorGeometry* e5700 = find_four_color_geometry("NIKON", "E5700", 2576, 1924);
    ASSERT_NE(e5700, nullptr);
    EXPECT_EQ(e5700->white, 4095u);
    const FourColorGeometry* f828 = find_four_color_geometry("SONY", "DSC-F828", 3360, 2460);
    ASSERT_NE(f828, nullptr);
    // The left margin of 6 and the width of 3287 end at 3293, inside the frame's 3360 columns.
    EXPECT_EQ((std::array{f828->left, f828->active_width, f828->white}),
              (std::array<std::uint32_t, 3>{6, 3287, 16383}));

    const FourColorCalibration* cal = find_four_color_calibration("NIKON", "E5700");
    ASSERT_NE(cal, nullptr);
    // Twelve coefficients where the three-colour matrices have nine.
    EXPECT_EQ(cal->values,
              (std::array<double, 12>{-0.6475, 1.2496, 0.2428, 0.5409, -0.0016, 0.318, -0.5965,
                                      1.0912, 0.5866, -0.0177, 0.9918, 0.0248}));
    EXPECT_NE(find_four_color_calibration("Canon", "Canon PowerShot Pro70"), nullptr);
    // This camera has a four-colour geometry but no calibration, so having the one does not
    // promise the other. The table counts of 4 and 3 agree with that.
    EXPECT_EQ(find_four_color_calibration("SONY", "DSC-F828"), nullptr);
}

TEST(BuiltInLevels, WhiteLevelsByBitDepthAndHeaderlessSizes) {
    // The level depends on the bit depth as well as the model: the D600 stops at 15879 of 16383 in
    // 14 bits but uses the full 4095 in 12.
    EXPECT_EQ(find_white_level("NIKON CORPORATION", "NIKON D600", 14), 15879u);
    EXPECT_EQ(find_white_level("NIKON CORPORATION", "NIKON D600", 12), 4095u);
    // This level lies far above 4095, the largest 12-bit value, so callers cannot assume that a
    // white level stays within the stated bits.
    EXPECT_EQ(find_white_level("NIKON", "COOLPIX P7800", 12), 65504u);
    // A camera and depth without a row give an empty result, not a computed full scale.
    EXPECT_FALSE(find_white_level("NIKON CORPORATION", "NIKON D40", 14));
    // Files without a header are recognised by their exact byte count alone. The WB550's 4000 x
    // 3000 samples at two bytes each make 24,000,000.
    const HeaderlessSize* wb550 = find_headerless_size(24'000'000);
    ASSERT_NE(wb550, nullptr);
    EXPECT_EQ(wb550->model, "WB550");
    EXPECT_EQ(wb550->shift, 6u);
    // A stated black level of 0 and no stated level are different answers: this one holds 0, the
    // A610's below is empty.
    EXPECT_EQ(wb550->black, 0u);
    EXPECT_FALSE(find_headerless_size(6'573'120)->black);  // the A610 states none
    // A single byte more is a different file, so there is no nearest match.
    EXPECT_EQ(find_headerless_size(24'000'001), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Table-wide facts
// ---------------------------------------------------------------------------------------------

TEST(BuiltInTables, CountsHoldAsFixedOrAsBoundsWhereDataIsMissing) {
    // Exact counts catch a row lost or added by accident. The bounds on the geometry and black
    // level tables let them hold fewer rows, but not more.
    EXPECT_EQ(main_calibration_table().size(), 775u);
    EXPECT_EQ(supplementary_calibration_table().size(), 49u);
    EXPECT_LE(geometry_table().size(), 1054u);
    EXPECT_LE(alt_geometry_table().size(), 50u);
    EXPECT_LE(black_level_table().size(), 236u);
    EXPECT_EQ(white_level_table().size(), 203u);
    EXPECT_EQ(four_color_geometry_table().size(), 4u);
    EXPECT_EQ(four_color_calibration_table().size(), 3u);
    EXPECT_EQ(headerless_size_table().size(), 25u);
    std::size_t four = 0, flagged = 0;
    for (const auto& row : main_calibration_table()) {
        // Adds 1 for a row that has all four matrices and 0 otherwise.
        four +=
            row.color_matrix1 && row.color_matrix2 && row.forward_matrix1 && row.forward_matrix2;
        flagged += row.has_profile_tables;
    }
    // An upper bound, since some rows may still lack matrices, while the number of rows flagged
    // for profile tables is fixed.
    EXPECT_LE(four, 737u);
    EXPECT_EQ(flagged, 62u);
}

TEST(BuiltInTables, PartialRowsHoldAD65MatrixOrNothingAndAreListed) {
    std::size_t partial = 0;
    std::cout << "Calibration rows that still need data:\n";
    for (const auto table : {main_calibration_table(), supplementary_calibration_table()}) {
        for (const auto& row : table) {
            // Only partial rows are held to these rules. A complete row may also lack matrices, as
            // the C330's does.
            if (!row.partial) continue;
            ++partial;
            std::cout << "  " << row.make << " / " << row.model
                      << (row.color_matrix1 ? " (D65 ColorMatrix1 only)" : " (no matrix)") << '\n';
            // A partial row may carry at most its first colour matrix; once another matrix is
            // filled in, the flag has to go or this fails.
            EXPECT_FALSE(row.color_matrix2 || row.forward_matrix1 || row.forward_matrix2)
                << row.model;
            if (row.color_matrix1) {
                // The illuminant must fit the matrix: 21 or 23 with one, 0 without. A number with
                // no matrix behind it would mislead a reader of the row.
                EXPECT_TRUE(row.illuminant1 == 21 || row.illuminant1 == 23) << row.model;
            } else {
                EXPECT_EQ(row.illuminant1, 0u) << row.model;
            }
            EXPECT_EQ(row.illuminant2, 0u) << row.model;
        }
    }
    ::testing::Test::RecordProperty("partial_calibration_rows", static_cast<int>(partial));
    // At least one partial row is expected, so completing the last of them makes this test fail
    // and calls for changing it.
    EXPECT_GT(partial, 0u);
}

TEST(BuiltInTables, EveryKeyFindsItsOwnRow) {
    for (const auto& row : main_calibration_table()) {
        // Comparing addresses catches duplicate keys: if two rows shared a make and model, the
        // lookup would return the first and the second would fail here.
        EXPECT_EQ(find_calibration(row.make, row.model), &row) << row.model;
    }
    for (const auto& row : supplementary_calibration_table()) {
        // The main table is asked first, so a supplementary row whose key the main table already
        // answers cannot be reached and is left out.
        if (find_calibration_main(row.make, row.model) != nullptr) continue;
        EXPECT_EQ(find_calibration(row.make, row.model), &row) << row.model;
    }
    for (const auto& row : geometry_table()) {
        // A raw width of 0 marks a size-free row, which has no frame size of its own to look up.
        if (row.raw_width == 0) continue;
        const auto found = find_geometry(row.make, row.model, row.raw_width, row.raw_height);
        ASSERT_TRUE(found) << row.model;
        // Geometry comes back as a resolved value and not as the row's address, so fields are
        // compared instead of pointers.
        EXPECT_EQ(found->top, row.top);
        EXPECT_EQ(found->active_width, row.active_width);
    }
}

TEST(BuiltInTables, NikonWhiteLevelsAreFullScaleExceptFourBodies) {
    std::size_t fuji = 0, nikon = 0;
    for (const auto& row : white_level_table()) {
        // The Fujifilm rows are only counted; the full-scale rule below concerns the Nikon rows.
        if (row.make == "FUJIFILM") {
            ++fuji;
            continue;
        }
        ASSERT_TRUE(row.make == "NIKON" || row.make == "NIKON CORPORATION") << row.make;
        ++nikon;
        // The two COOLPIX models are exempt at every bit depth, the D5100 and D600 only at 14
        // bits, so their other depths must still be full scale.
        const bool special = row.model == "COOLPIX P7700" || row.model == "COOLPIX P7800" ||
                             (row.model == "NIKON D5100" && row.bits == 14) ||
                             (row.model == "NIKON D600" && row.bits == 14);
        if (!special) {
            // Full scale is the largest value of the depth: 4095 for 12 bits, 16383 for 14.
            EXPECT_EQ(row.white, (1u << row.bits) - 1) << row.model << " " << row.bits;
        }
    }
    EXPECT_EQ(fuji, 74u);
    // Together with the 74 Fujifilm rows this gives 203, the size of the whole table.
    EXPECT_EQ(nikon, 129u);
}

// ---------------------------------------------------------------------------------------------
// Calibration matching rules on fixture rows (the illuminant marks which row was found)
// ---------------------------------------------------------------------------------------------

CameraCalibration fixture(std::string_view make, std::string_view model, std::uint32_t mark) {
    // The remaining fields keep their defaults, so a fixture row can be told apart only by its key
    // and its mark.
    CameraCalibration row;
    row.make = make;
    row.model = model;
    row.illuminant1 = mark;
    return row;
}

// The order matters: NIKON stands before Nikon and both normalise to the same key, so a normalised
// lookup must return mark 2. Marks start at 1 because 0 means that nothing was found.
const CameraCalibration kFixtureMain[] = {
    fixture("Canon", "Canon EOS 850D", 1),
    fixture("NIKON", "COOLPIX P7000", 2),
    fixture("NIKON CORPORATION", "NIKON D850", 3),
    fixture("Nikon", "COOLPIX P7000", 4),
    fixture("SONY", "ILCE-7M4", 5),
    fixture("SONY", "SONY", 6),
    fixture("Phase One A/S", "IQ3 100MP", 7),
};

std::uint32_t mark_of(const CameraCalibration* row) {
    return row == nullptr ? 0 : row->illuminant1;
}

TEST(FindCalibration, MatchingRulesOnFixtureRows) {
    struct Case {
        std::string_view make, model;
        std::uint32_t mark;  // 0: nothing
    };
    // The passes show in the pairs. "SONY  ILCE-7M4" loses the make and one space, which leaves a
    // leading space that no exact key has; the normalised pass then trims it and finds mark 5.
    // "Nikon" finds its own row 4 exactly, although row 2 comes earlier and would match once
    // normalised.
    const Case cases[] = {
        {"NIKON CORPORATION", "NIKON D850", 3},         // exact
        {"Nikon Corporation", "NIKON  D850", 3},        // normalised: case and two spaces
        {"  nikon   corporation ", "nikon d850\t", 3},  // runs and ends of white space
        {"NIKON CORPORATION", "NIKON D8500", 0},
        {"Canon", "Canon EOS 850D", 1},
        {"Canon", "Canon EOS Rebel T8i", 1},  // alias
        {"Canon", "Canon EOS Kiss X10i", 1},  // alias
        {"canon", "Canon EOS Rebel T8i", 0},  // the alias needs the exact make
        {"Canon", "canon eos rebel t8i", 0},  // and the exact model
        {"SONY", "SONY ILCE-7M4", 5},         // the make's prefix and a space are dropped
        {"SONY", "SONY  ILCE-7M4", 5},        // then the normalised pass
        {"SONY", "SONYILCE-7M4", 0},          // no space after the make
        {"SONY", "Sony ILCE-7M4", 0},         // the prefix compares bytes
        {"SONY", "SONY", 6},                  // a model equal to the make is its own row
        {"Sony", "ILCE-7M4", 5},              // normalised make
        {"NIKON", "COOLPIX P7000", 2},        // exact wins
        {"Nikon", "COOLPIX P7000", 4},        // exact wins
        {"nikon", "COOLPIX P7000", 2},        // normalised: the earlier of NIKON and Nikon
        {"Phase One A/S", "IQ3 100MP", 7},
        {"", "", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mark_of(find_calibration_main_in(kFixtureMain, c.make, c.model)), c.mark)
            << c.make << " / " << c.model;
    }
}

TEST(FindCalibration, ThePrefixStepKeepsAModelThatIsOnlyTheMake) {
    // A model that is the make alone is not cut down to nothing.
    const CameraCalibration rows[] = {fixture("SONY", "", 9)};
    // Without a space after the make nothing is dropped, so the model stays "SONY" and does not
    // match the empty one.
    EXPECT_EQ(find_calibration_main_in(rows, "SONY", "SONY"), nullptr);
    // With the trailing space the prefix step applies and leaves an empty model, which matches the
    // row.
    EXPECT_EQ(mark_of(find_calibration_main_in(rows, "SONY", "SONY ")), 9u);
}

TEST(FindCalibration, TheBuiltInTablesFollowTheSameRules) {
    const auto* d850 = find_calibration("NIKON CORPORATION", "NIKON D850");
    // The assert keeps the comparison below meaningful: two failed lookups would both be null and
    // compare equal.
    ASSERT_NE(d850, nullptr);
    EXPECT_EQ(find_calibration("Nikon Corporation", "NIKON  D850"), d850);
    const auto* canon850 = find_calibration("Canon", "Canon EOS 850D");
    ASSERT_NE(canon850, nullptr);
    EXPECT_EQ(find_calibration("Canon", "Canon EOS Rebel T8i"), canon850);
    EXPECT_EQ(find_calibration("Canon", "Canon EOS Kiss X10i"), canon850);
    EXPECT_EQ(find_calibration("canon", "Canon EOS Rebel T8i"), nullptr);
    EXPECT_EQ(find_calibration("SONY", "SONY ILCE-7M4"), find_calibration("SONY", "ILCE-7M4"));
    // Rules out that the two SONY lookups above agreed only because both found nothing.
    EXPECT_NE(find_calibration("SONY", "ILCE-7M4"), nullptr);
    // The supplementary table takes no prefix step and no alias.
    EXPECT_NE(find_calibration("Kodak", "C330"), nullptr);
    // Dropping "Kodak " would leave C330, which is in the supplementary table, so the null result
    // shows that the step is not applied there.
    EXPECT_EQ(find_calibration("Kodak", "Kodak C330"), nullptr);
}

TEST(NormalizeCameraName, JoinsWordsWithOneSpaceAndLowersAsciiOnly) {
    // Runs of spaces and tabs become one space, and white space at the ends is removed, the line
    // break included.
    EXPECT_EQ(normalize_camera_name("  NIKON\t\tD850 \n"), "nikon d850");
    EXPECT_EQ(normalize_camera_name("A\u00A0B\u3000C"), "a b c");  // Unicode white space
    // Only A to Z are lowered, so names that differ in the case of an accented letter stay
    // different keys.
    EXPECT_EQ(normalize_camera_name("\u00C9OS"), "\u00C9os");      // non-ASCII letters kept
    EXPECT_EQ(normalize_camera_name(""), "");
    // The byte FF cannot occur in UTF-8. It passes through unchanged, and the text after it is
    // still normalised.
    EXPECT_EQ(normalize_camera_name("\xFF Z"), "\xFF z");  // ill-formed bytes kept
}

TEST(RequireCalibration, RefusesAnUnknownCamera) {
    const auto refused = require_calibration("Nobody", "Cam 1");
    ASSERT_FALSE(refused);
    // The full text is checked, and the next test expects the same one for a row that exists but
    // lacks its calibration, so callers cannot tell the two cases apart by message.
    EXPECT_EQ(refused.error().message(), "not developed here: a camera without calibrations");
}

TEST(RequireCalibration, RefusesRowsWithoutTheirCalibrationAndKeepsCompleteRows) {
    struct Case {
        std::string_view make, model;
        bool found;
    };
    // Neither mark alone refuses a row: the 100D is partial but has a matrix, and the C330 has no
    // matrix but is complete. The rows refused here are those still waiting for their matrices.
    const Case cases[] = {
        {"GoPro", "HERO7 Black", false},  // main table, no matrix yet
        {"GoPro", "HERO6 Black", false},
        {"Panasonic", "DC-S1M2ES", false},
        {"Nikon", "Nikon COOLSCAN V ED", false},
        {"SONY", "ILCE-7RM6", false},      // supplementary table, no matrix yet
        {"goPro", "hero7  black", false},  // found through the normalised pass, still refused
        {"GoPro", "HERO9 Black", true},
        {"Canon", "Canon EOS 100D", true},  // partial: a D65 ColorMatrix1 alone
        {"Kodak", "C330", true},            // complete: a camera without any calibration
    };
    for (const Case& c : cases) {
        const auto row = require_calibration(c.make, c.model);
        EXPECT_EQ(row.has_value(), c.found) << c.make << " / " << c.model;
        // The error may be read only when there is no value, hence the test before it.
        if (!row) {
            EXPECT_EQ(row.error().message(), "not developed here: a camera without calibrations");
        }
    }
}

// The rows of a calibration file of data/camera: make, model and status of each.
struct StatusRow {
    // Owns its strings, because the line they are cut from is overwritten while the file is read.
    std::string make, model, status;
};

std::vector<StatusRow> status_rows(const std::string& file) {
    // The directory comes from a macro set by the build. If the file cannot be opened the result
    // is empty, which the caller's check on the row count catches.
    std::ifstream in(std::string(TERVIX_CAMERA_DATA) + "/" + file);
    std::vector<StatusRow> rows;
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        std::stringstream split(line);
        for (std::string f; std::getline(split, f, '\t');) fields.push_back(f);
        // The status is the eleventh tab-separated field, so shorter lines, blank ones included,
        // are left out instead of being read past their end.
        if (fields.size() >= 11) rows.push_back({fields[0], fields[1], fields[10]});
    }
    return rows;
}

// Every key of both calibration files against the status the data gives it: "none" rows are
// refused, every other row is found.
TEST(RequireCalibration, FollowsTheStatusOfEveryKeyInTheData) {
    std::size_t refused = 0;
    for (const char* file : {"calibration_main.tsv", "calibration_supp.tsv"}) {
        const std::vector<StatusRow> rows = status_rows(file);
        // Guards against an empty or cut file, for which the loop below would check nothing and
        // pass.
        ASSERT_GT(rows.size(), 40u) << file;
        for (const StatusRow& row : rows) {
            const auto found = require_calibration(row.make, row.model);
            // The text files and the built-in tables must agree: a status changed in the data
            // without the matching change in the tables shows up here.
            EXPECT_EQ(found.has_value(), row.status != "none")
                << file << ": " << row.make << " / " << row.model << " (" << row.status << ")";
            refused += row.status == "none";
        }
    }
    // At least one key has to be refused, so the "none" branch is known to have run.
    EXPECT_GT(refused, 0u);
}

// ---------------------------------------------------------------------------------------------
// Geometry and level matching rules on fixture rows
// ---------------------------------------------------------------------------------------------

CameraGeometry sized(std::string_view make, std::string_view model, std::uint32_t w,
                     std::uint32_t h, std::uint32_t top) {
    // A row for one exact frame size: no left margin, no cuts, and an active height of whatever
    // lies below the top margin.
    return CameraGeometry{make, model, w, h, top, 0, w, h - top, std::nullopt, 0, 0, 0, ""};
}

CameraGeometry size_free(std::string_view model, std::uint32_t top, std::uint32_t left,
                         std::uint32_t aw, std::uint32_t ah, std::uint32_t cut_right,
                         std::uint32_t cut_bottom, std::string_view mode) {
    // The two zeros are the raw width and height and mark the row as size-free. An active size of
    // 0 means that it follows from the cuts; any other value is a fixed area that has to fit the
    // frame.
    return CameraGeometry{"Maker", model,        0, 0,         top,        left, aw,
                          ah,      std::nullopt, 0, cut_right, cut_bottom, mode};
}

// The size-free Cam row stands before the exact one, so finding the exact row proves precedence
// and not table order. The two Modes rows differ in area, and there the order decides.
const CameraGeometry kFixtureGeometry[] = {
    size_free("Cam", 10, 20, 0, 0, 30, 40, ""),  // cuts
    sized("Maker", "Cam", 4000, 3000, 7),        // exact rows win over size-free ones
    size_free("Modes", 0, 0, 3990, 2250, 0, 0, "16:9"),
    size_free("Modes", 0, 0, 3666, 2754, 0, 0, "4:3"),
    sized("NIKON", "D1", 2000, 1312, 1),
};

TEST(FindGeometry, ExactRowsFirstThenTheFirstFittingSizeFreeRow) {
    const auto exact = find_geometry_in(kFixtureGeometry, "Maker", "Cam", 4000, 3000);
    ASSERT_TRUE(exact);
    // A top margin of 7 identifies the exact row; the size-free one has 10.
    EXPECT_EQ(exact->top, 7u);

    const auto cut = find_geometry_in(kFixtureGeometry, "Maker", "Cam", 5000, 4000);
    ASSERT_TRUE(cut);
    EXPECT_EQ((std::array{cut->raw_width, cut->raw_height, cut->top, cut->left}),
              (std::array<std::uint32_t, 4>{5000, 4000, 10, 20}));
    EXPECT_EQ(cut->active_width, 5000u - 20 - 30);
    EXPECT_EQ(cut->active_height, 4000u - 10 - 40);
    const auto small = find_geometry_in(kFixtureGeometry, "Maker", "Cam", 100, 60);
    ASSERT_TRUE(small);
    // What the cuts leave of a small frame: 100 - 20 - 30 = 50 columns and 60 - 10 - 40 = 10 rows.
    EXPECT_EQ(small->active_width, 50u);
    EXPECT_EQ(small->active_height, 10u);
    EXPECT_FALSE(find_geometry_in(kFixtureGeometry, "Maker", "Cam", 50, 60));  // 20 + 30 >= 50

    // Fixed-size rows: the first whose area fits the frame.
    const auto wide = find_geometry_in(kFixtureGeometry, "Maker", "Modes", 4000, 2800);
    ASSERT_TRUE(wide);
    // Both areas fit into 4000 x 2800, 3990 x 2250 as well as 3666 x 2754, so the earlier row
    // wins, not the larger area.
    EXPECT_EQ(wide->mode, "16:9");
    EXPECT_EQ(wide->active_width, 3990u);
    const auto narrow = find_geometry_in(kFixtureGeometry, "Maker", "Modes", 3700, 2800);
    ASSERT_TRUE(narrow);
    // At 3700 columns the 3990 of the first row no longer fit, and the search goes on to the
    // second.
    EXPECT_EQ(narrow->mode, "4:3");
    // Narrower than both areas, 3600 being below 3666, so no row is left.
    EXPECT_FALSE(find_geometry_in(kFixtureGeometry, "Maker", "Modes", 3600, 2800));
    // A size-free row stores 0 x 0 as its frame size, so an empty frame must not be taken for an
    // exact match with it.
    EXPECT_FALSE(find_geometry_in(kFixtureGeometry, "Maker", "Modes", 0, 0));
}

TEST(FindGeometry, KeysCompareBytes) {
    // Unlike the calibration lookup there is no normalised pass: case, a trailing space and the
    // order of width and height all count.
    EXPECT_TRUE(find_geometry_in(kFixtureGeometry, "NIKON", "D1", 2000, 1312));
    EXPECT_FALSE(find_geometry_in(kFixtureGeometry, "Nikon", "D1", 2000, 1312));
    EXPECT_FALSE(find_geometry_in(kFixtureGeometry, "NIKON ", "D1", 2000, 1312));
    EXPECT_FALSE(find_geometry_in(kFixtureGeometry, "NIKON", "d1", 2000, 1312));
    EXPECT_FALSE(find_geometry_in(kFixtureGeometry, "NIKON", "D1", 1312, 2000));
}

TEST(FindGeometry, TheAlternateTableIsSeparate) {
    // The EOS 40D's small-RAW sizes are known only to the alternate table, its full size only to
    // the main one.
    EXPECT_TRUE(find_alt_geometry("Canon", "Canon EOS 40D", 1944, 1296));
    // The main lookup does not fall back on the alternate table, so a caller that wants small-RAW
    // sizes has to ask for them separately.
    EXPECT_FALSE(find_geometry("Canon", "Canon EOS 40D", 1944, 1296));
    const auto full = find_geometry("Canon", "Canon EOS 40D", 3944, 2622);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->left, 30u);
    // The alternate table answers any size with its size-free rows, never with the main row.
    const auto alt = find_alt_geometry("Canon", "Canon EOS 40D", 3944, 2622);
    ASSERT_TRUE(alt);
    // The mode tells which row answered. A result from the alternate table is therefore no proof
    // that the frame has that row's own size.
    EXPECT_EQ(alt->mode, "sRaw1");
}

TEST(RequireGeometry, RefusesAFrameSizeWithoutGeometry) {
    const auto refused = require_geometry("Nobody", "Cam 1", 4000, 3000);
    ASSERT_FALSE(refused);
    // The whole error value is compared, its kind as well as its text.
    EXPECT_EQ(refused.error(), RawdecError::not_here("a camera and frame size without geometry"));
    // The table is an optional last argument: passed here, left out in the call above, which then
    // uses the built-in one.
    EXPECT_TRUE(require_geometry("Maker", "Cam", 4000, 3000, kFixtureGeometry));
}

TEST(FindBlackLevels, FirstMatchingRowInColourOrder) {
    const CameraBlackLevels rows[] = {{"Panasonic", "DMC-G1", {1, 2, 3, 4}},
                                      {"Panasonic", "DMC-G1", {9, 9, 9, 9}}};
    // Both rows have the same key, and the first one wins.
    EXPECT_EQ(find_black_levels_in(rows, "Panasonic", "DMC-G1"),
              (std::array<std::uint32_t, 4>{1, 2, 3, 4}));
    EXPECT_FALSE(find_black_levels_in(rows, "PANASONIC", "DMC-G1"));
    // The same key in the built-in table; only its presence is checked, not its levels.
    EXPECT_TRUE(find_black_levels("Panasonic", "DMC-G1"));
}

TEST(CfaBlackLevels, PlacesColourOrderedLevelsOnThePattern) {
    const std::array<double, 4> levels{1, 2, 3, 4};  // red, green (red row), green (blue row), blue
    struct Case {
        std::array<std::uint8_t, 4> cfa;
        std::array<double, 4> want;
    };
    // A green place takes the level of the green that shares its row with red or with blue. For
    // {2, 1, 1, 0} the first row is blue and green, so it gets 4 and the blue row's green 3; the
    // second is green and red, so it gets 2 and 1.
    const Case cases[] = {
        {{0, 1, 1, 2}, {1, 2, 3, 4}},
        {{1, 0, 2, 1}, {2, 1, 4, 3}},
        {{2, 1, 1, 0}, {4, 3, 2, 1}},
        {{1, 2, 0, 1}, {3, 4, 1, 2}},
    };
    for (const Case& c : cases) {
        CameraGeometry g;
        g.cfa = c.cfa;
        EXPECT_EQ(cfa_black_levels(g, levels), c.want);
    }
    // Without a colour pattern the levels cannot be placed, and the result is empty.
    EXPECT_FALSE(cfa_black_levels(CameraGeometry{}, levels));
}

}  // namespace
}  // namespace tervix::rawdec
