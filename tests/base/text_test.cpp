// Text helpers: locale-free number reading, Unicode casing under C.UTF-8 and UTF-16 decoding.
#include "base/text.h"
#include "base/base64.h"

#include <cmath>

#include <gtest/gtest.h>

namespace tervix::base {
namespace {

TEST(ParseNumber, ReadsTheWholeTextOrNothing) {
    EXPECT_EQ(parse_float("1.5"), 1.5f);
    EXPECT_EQ(parse_float("+1.5"), 1.5f);
    EXPECT_EQ(parse_float("-2e-1"), -0.2f);
    EXPECT_EQ(parse_float(".5"), 0.5f);
    EXPECT_TRUE(std::isinf(*parse_float("Infinity")));
    EXPECT_TRUE(std::isnan(*parse_float("NAN")));
    EXPECT_TRUE(std::isinf(*parse_float("1e50")));
    EXPECT_EQ(*parse_float("-1e-50"), 0.0f);
    EXPECT_EQ(parse_double("1e50"), 1e50);
    for (const char* bad : {"", " 1", "1 ", "1,5", "0x10", "+-1", "++1", "nan(1)", "e5", "1e"})
        EXPECT_EQ(parse_float(bad), std::nullopt) << bad;
}

TEST(UnicodeCase, MapsOneCodePointToOne) {
    EXPECT_EQ(unicode_upper("n/a \xC3\xA9t\xC3\xA9"), "N/A \xC3\x89T\xC3\x89");
    EXPECT_EQ(unicode_lower("\xE2\x84\xAA"
                            "ELVIN"),
              "kelvin");  // the Kelvin sign lowers to k
    EXPECT_EQ(unicode_upper("stra\xC3\x9F"
                            "e"),
              "STRA\xC3\x9F"
              "E");  // no one-letter upper form
    EXPECT_EQ(unicode_upper("a\xFF"
                            "b"),
              "A\xFF"
              "B");  // ill-formed bytes kept
    EXPECT_TRUE(is_upper_code_point(0xC9));
    EXPECT_TRUE(is_lower_code_point(0xAA));
    EXPECT_FALSE(is_upper_code_point('1'));
}

TEST(Utf16, PairsSurrogatesAndReplacesLoneOnes) {
    const char16_t units[] = {u'P', 0xD83D, 0xDE00, 0xDC00, u'3'};
    EXPECT_EQ(utf16_lossy(units),
              "P\xF0\x9F\x98\x80\xEF\xBF\xBD"
              "3");
}

}  // namespace
}  // namespace tervix::base

namespace tervix::base {
namespace {

TEST(UnicodeLowerFull, AddsTheFinalSigmaAndTheDottedCapitalI) {
    const std::pair<const char*, const char*> cases[] = {
        {"Alpha", "alpha"},
        {"\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},  // ΟΔΟΣ -> οδος
        {"\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},                    // ΣΑ: no letter before, σα
        {"\xCE\xA3", "\xCF\x83"},                                    // Σ alone: σ
        {"\xCE\x91\xCE\xA3 b", "\xCE\xB1\xCF\x82 b"},                // ΑΣ b: word end, ας b
        {"\xCE\x91\xCE\xA3'\xCE\x91", "\xCE\xB1\xCF\x83'\xCE\xB1"},  // a letter after the mark: σ
        {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},                     // İ -> i + U+0307
        {"A\xFF"
         "B",
         "a\xFF"
         "b"},  // ill-formed bytes kept
    };
    for (const auto& [text, lowered] : cases) EXPECT_EQ(unicode_lower_full(text), lowered) << text;
}

}  // namespace
}  // namespace tervix::base

namespace {

TEST(Base64, EncodesWithTheStandardAlphabetAndPadding) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xff\xfe\xfd", "//79"},
    };
    for (const auto& [plain, encoded] : cases) {
        std::string out = "x";
        tervix::base::append_base64(
            out, {reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()});
        EXPECT_EQ(out, "x" + std::string(encoded)) << plain;
    }
}

TEST(ClipEchoedValues, CutsOnlyLongRunsOfLongTextsAndBoundsTheRest) {
    using namespace tervix::base;
    const std::string path(5'000'000, 'a');
    const std::string long_path = "/photos/" + std::string(kMaxEchoedRunBytes, 'p');
    const std::string spaced = [] {
        std::string text;
        while (text.size() < 100'000) text += "ab ";
        return text;
    }();
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        // Short texts stay whole, however long their words.
        {long_path + " is not there", long_path + " is not there"},
        // A megabyte value inside a message: its excerpt and the words around it.
        {"/" + path + " is not there", "/" + path.substr(0, kMaxQuotedBytes - 1) +
                                           "... (cut, 5000001 bytes in all) is not there"},
        {"image not found: " + path,
         "image not found: " + path.substr(0, kMaxQuotedBytes) + "... (cut, 5000000 bytes in all)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(clip_echoed_values(c.text), c.expected) << c.text.size();
    }
    // Words that each stay short still give a bounded text.
    const std::string clipped = clip_echoed_values(spaced);
    EXPECT_EQ(clipped, spaced.substr(0, kMaxErrorTextBytes) + "... (cut, " +
                           std::to_string(spaced.size()) + " bytes in all)");
    // A cut never splits a character.
    std::string accents;
    while (accents.size() < 2 * kMaxErrorTextBytes) accents += "\xC3\xA9";
    EXPECT_TRUE(is_valid_utf8(clip_echoed_values(accents)));
}

// Checks and repairs go eight ASCII bytes at a time: a sequence that is ill-formed, cut short or
// well-formed is found at every offset around those steps, and the repair replaces each
// ill-formed byte and keeps every other byte where it was.
TEST(Utf8Checks, EveryOffsetAroundTheAsciiStepsIsChecked) {
    using namespace tervix::base;
    struct Case {
        std::string inserted;
        bool valid;
        std::string repaired;
    };
    const std::string kReplacement = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"\xC3\xA9", true, "\xC3\xA9"},
        {"\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
        {"\xFF", false, kReplacement},
        {"\xC3", false, kReplacement},                                        // cut short by ASCII
        {"\xE0\x80\x80", false, kReplacement + kReplacement + kReplacement},  // overlong
        {"\xED\xA0\x80", false, kReplacement + kReplacement + kReplacement},  // a surrogate
    };
    for (const Case& c : cases) {
        for (std::size_t before = 0; before <= 17; ++before) {
            for (std::size_t after : {std::size_t{0}, std::size_t{1}, std::size_t{9}}) {
                const std::string text =
                    std::string(before, 'a') + c.inserted + std::string(after, 'b');
                SCOPED_TRACE(testing::Message()
                             << before << " + " << c.inserted.size() << " + " << after);
                EXPECT_EQ(is_valid_utf8(text), c.valid);
                EXPECT_EQ(utf8_lossy(text),
                          std::string(before, 'a') + c.repaired + std::string(after, 'b'));
            }
        }
    }
    // Cut short at the very end, after a long run.
    const std::string cut = std::string(64, 'x') + "\xE2\x82";
    EXPECT_FALSE(is_valid_utf8(cut));
    EXPECT_EQ(utf8_lossy(cut), std::string(64, 'x') + kReplacement + kReplacement);
    EXPECT_TRUE(is_valid_utf8(""));
    EXPECT_EQ(utf8_lossy(""), "");
}

}  // namespace
