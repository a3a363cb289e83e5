// Names built from values: the file-name filters, the letter-case swap and the fixed texts that
// other code finds files by.
#include "app/lib/frame/names.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/fnv.h"

namespace tervix::app {
namespace {

// Characters (code points; an ill-formed byte counts as one) of a UTF-8 text.
std::size_t characters(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t at = 0; at < text.size(); ++n) {
        const auto b = static_cast<unsigned char>(text[at]);
        const std::size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 1;
        at += at + len <= text.size() ? len : 1;
    }
    return n;
}

TEST(Sanitize, IdentifiersKeepAsciiWordCharactersOnly) {
    const struct {
        std::string_view in;
        std::string_view out;
    } cases[] = {
        {"", ""},
        {"img_00ab12cd34ef", "img_00ab12cd34ef"},
        {"img_00ab-C", "img_00ab-C"},
        {"a.b c", "a_b_c"},
        {"../x", "___x"},
        {"x/\xC3\xA9y", "x__y"},             // é is one character, one underscore
        {"\xE6\x9D\xB1\xE4\xBA\xAC", "__"},  // two CJK characters
        {"\xF0\x9F\x93\xB7", "_"},           // an emoji
        {"bad\xFF\xFE", "bad__"},            // each ill-formed byte
        {"tab\there\n", "tab_here_"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sanitize_identifier(c.in), c.out) << c.in;
        EXPECT_EQ(characters(sanitize_identifier(c.in)), characters(c.in)) << c.in;
    }
}

TEST(Sanitize, FileNamesKeepLettersAndDigitsOfEveryScript) {
    const struct {
        std::string_view in;
        std::string_view out;
    } cases[] = {
        {"", ""},
        {"Warm & (soft) - v2_b", "Warm & (soft) - v2_b"},
        {"Caf\xC3\xA9 Stra\xC3\x9F"
         "e",
         "Caf\xC3\xA9 Stra\xC3\x9F"
         "e"},
        {"\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0",
         "\xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0"},                    // Москва
        {"\xE6\x9D\xB1\xE4\xBA\xAC 2", "\xE6\x9D\xB1\xE4\xBA\xAC 2"},            // 東京 2
        {"x\xC2\xB2 \xC2\xBD \xE2\x85\xA7", "x\xC2\xB2 \xC2\xBD \xE2\x85\xA7"},  // x² ½ Ⅷ
        // Dots are refused like every other mark: no name climbs out of its folder.
        {"../x", "___x"},
        {"a/b:c.d", "a_b_c_d"},
        {"a,b'c\"d<e>f|g?h*i+j#k%l", "a_b_c_d_e_f_g_h_i_j_k_l"},
        {"tab\tnew\nline", "tab_new_line"},
        {"\xF0\x9F\x93\xB7 shot", "_ shot"},
        {"  spaced  ", "  spaced  "},
        {"///", "___"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sanitize_file_name(c.in), c.out) << c.in;
        EXPECT_EQ(characters(sanitize_file_name(c.in)), characters(c.in)) << c.in;
    }
}

TEST(Sanitize, ExportAndRecipeNamesTrimAndFallBack) {
    const struct {
        std::string_view in;
        std::string_view preset;
        std::string_view recipe;
    } cases[] = {
        {"  Warm look  ", "Warm look", "Warm look"},
        {"", "Preset", "Recipe"},
        {"    ", "Preset", "Recipe"},
        // A tab is filtered to "_" before the trim: what is left is no longer white space.
        {" \t ", "_", "_"},
        // An ideographic space is no ASCII space: it is filtered before the trim sees it.
        {"\xE3\x80\x80"
         "a"
         "\xE3\x80\x80",
         "_a_", "_a_"},
        {"///", "___", "___"},  // underscores are not white space
        {"a/b", "a_b", "a_b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sanitized_export_name(c.in), c.preset) << c.in;
        EXPECT_EQ(sanitized_recipe_name(c.in), c.recipe) << c.in;
    }
}

TEST(Sanitize, SafeExportFileNames) {
    const struct {
        std::string_view in;
        std::string_view out;
    } cases[] = {
        {"a:b?.jpg", "a_b_.jpg"},          {"<>:\"/\\|?*", "_________"},
        {"tab\there.jpg", "tab_here.jpg"}, {"\xC3\x9Cmlaut.jpg", "\xC3\x9Cmlaut.jpg"},
        {"del\x7F.jpg", "del\x7F.jpg"},    {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(safe_export_file_name(c.in), c.out) << c.in;
}

TEST(LetterCase, SwapsEachCharacterByItsFullMapping) {
    const struct {
        std::string_view in;
        std::string_view out;
    } cases[] = {
        {"", ""},
        {"IMG_0042.jpg", "img_0042.JPG"},
        {"0123_-.", "0123_-."},
        {"Stra\xC3\x9F"
         "e",
         "sTRASSE"},                                 // ß -> SS: longer
        {"\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\x89"},  // Été -> éTÉ
        {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x83"},  // ΟΔΟΣ -> οδοσ
        {"\xCE\xBF\xCE\xB4\xCF\x8C\xCF\x82", "\xCE\x9F\xCE\x94\xCE\x8C\xCE\xA3"},  // οδός -> ΟΔΌΣ
        {"\xD0\x9C\xD0\xBE\xD1\x81", "\xD0\xBC\xD0\x9E\xD0\xA1"},  // Мос -> мОС
        {"\xE6\x9D\xB1\xE4\xBA\xAC", "\xE6\x9D\xB1\xE4\xBA\xAC"},  // no case: unchanged
        {"\xC4\xB0", "i\xCC\x87"},                                 // İ -> i + combining dot
        {"bad\xFF", "BAD\xFF"},
    };
    for (const auto& c : cases) EXPECT_EQ(swap_letter_case(c.in), c.out) << c.in;
}

TEST(Names, FullUpperCase) {
    const struct {
        std::string_view in;
        std::string_view out;
    } cases[] = {
        {"hdr", "HDR"},
        {"Mean 2", "MEAN 2"},
        {"stra\xC3\x9F" "e", "STRASSE"},  // ß grows to SS
        {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"},  // été
        {"MAX", "MAX"},
        {"bad\xFF", "BAD\xFF"},
    };
    for (const auto& c : cases) EXPECT_EQ(full_upper_case(c.in), c.out) << c.in;
}

TEST(Names, FixedTexts) {
    const std::uint8_t bytes[] = {0x00, 0x0a, 0xff, 0x10};
    EXPECT_EQ(hex_text(bytes), "000aff10");
    EXPECT_EQ(hex_text({}), "");
    EXPECT_EQ(hex16(255), "00000000000000ff");
    EXPECT_EQ(fullres_matte_file_name(255),
              hex16(base::fnv1a64("fullres|00000000000000ff")) + ".png");
    EXPECT_EQ(fullres_matte_file_name(0),
              hex16(base::fnv1a64("fullres|0000000000000000")) + ".png");
    EXPECT_EQ(fullres_matte_file_name(0).size(), 20u);
    using Segments = std::vector<std::string>;
    EXPECT_EQ(recipe_category_segments("Travel/ Europe /./Alps"),
              (Segments{"Travel", "Europe", "Alps"}));
    EXPECT_EQ(recipe_category_segments("/Travel//Europe/"), (Segments{"Travel", "Europe"}));
    EXPECT_EQ(recipe_category_segments(" .. /Travel/Europe"), (Segments{"Travel", "Europe"}));
    EXPECT_EQ(recipe_category_segments(" / /\t/"), Segments{});
    EXPECT_EQ(recipe_category_segments("a\\b"), Segments{"a\\b"});
    const std::uint8_t classes[] = {6, 8, 255, 0};
    EXPECT_EQ(usb_interface_labels(classes),
              "6 (still image / PTP), 8 (mass storage / card), 255, 0");
}

}  // namespace
}  // namespace tervix::app
