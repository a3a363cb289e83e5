// The display texts of the decoders' error and of the RAW front end's error, and the mapping
// between them.
#include "raw/raw_error.h"

#include <gtest/gtest.h>

namespace tervix::raw {
namespace {

using rawdec::RawdecError;

// Each call builds a fresh error from the same arguments, so separately made copies can be
// compared by text and by value. 300ull << 20 is 314572800, that is 300 MiB.
engine::MemoryError some_memory_error() {
    return engine::MemoryError::not_enough("RAW develop", 300ull << 20, 100ull << 20);
}

TEST(RawErrorTexts, OneTableOfDisplayTexts) {
    // The expected memory text comes from the error itself, so both wrappers must pass it on
    // unchanged. The search that follows keeps an empty text from making those rows match
    // trivially.
    const std::string memory = some_memory_error().message();
    ASSERT_NE(memory.find("Not enough memory"), std::string::npos);
    const std::pair<std::string, std::string> cases[] = {
        {RawdecError::not_here("not a TIFF").message(), "not developed here: not a TIFF"},
        {RawdecError::damaged("ImageWidth").message(), "damaged raw data: ImageWidth"},
        {RawdecError::canceled().message(), "RAW develop canceled"},
        {RawdecError::from_memory(some_memory_error()).message(), memory},
        {RawError::not_supported("non-square pixels").message(),
         "this RAW file is not supported (non-square pixels)"},
        {RawError::damaged("ActiveArea").message(), "damaged RAW data: ActiveArea"},
        {RawError::gpr("a VC-5 bitstream syntax").message(), "GoPro GPR: a VC-5 bitstream syntax"},
        {RawError::canceled().message(), "RAW develop canceled"},
        {RawError::unexpected_format().message(), "libraw produced an unexpected image format"},
        {RawError::from_memory(some_memory_error()).message(), memory},
    };
    // EXPECT rather than ASSERT, so a wrong row does not hide the rows after it.
    for (const auto& [got, want] : cases) EXPECT_EQ(got, want);
}

TEST(RawErrorFromRawdec, KeepsTheKindAndCopiesTheReason) {
    struct Case {
        RawdecError from;
        RawError::Kind kind;
        std::string text;
    };
    // The reason survives word for word while the text around it changes: "not developed here: X"
    // becomes "this RAW file is not supported (X)".
    const Case cases[] = {
        {RawdecError::not_here("a camera without calibrations"), RawError::Kind::NotSupported,
         "this RAW file is not supported (a camera without calibrations)"},
        {RawdecError::damaged("a tile past the end of the file"), RawError::Kind::Damaged,
         "damaged RAW data: a tile past the end of the file"},
        {RawdecError::canceled(), RawError::Kind::Canceled, "RAW develop canceled"},
        {RawdecError::from_memory(some_memory_error()), RawError::Kind::Memory,
         some_memory_error().message()},
    };
    for (const Case& c : cases) {
        const RawError e = RawError::from_rawdec(c.from);
        EXPECT_EQ(e.kind, c.kind);
        EXPECT_EQ(e.message(), c.text);
    }
    // An equal text would not prove that the error inside was carried over, so the stored value is
    // compared too.
    const RawError memory = RawError::from_rawdec(RawdecError::from_memory(some_memory_error()));
    EXPECT_EQ(memory.memory, some_memory_error());
}

TEST(RawdecErrorReasons, AreConstantTextsComparedByContent) {
    constexpr std::string_view kReason = "a Huffman code not in its table";
    const RawdecError e = RawdecError::damaged(kReason);
    EXPECT_EQ(e.reason, "a Huffman code not in its table");
    EXPECT_EQ(e, RawdecError::damaged("a Huffman code not in its table"));
    // Same reason, other kind: equality has to take in the kind as well.
    EXPECT_NE(e, RawdecError::not_here("a Huffman code not in its table"));
}

TEST(RawDevelopOptions, DefaultsAndHalfSizeDefaults) {
    const RawDevelopOptions defaults;
    // The values go by position, so reordering the fields changes what both lists mean. The extra
    // parentheses keep the macro from splitting at the commas. The two lists differ only in the
    // third value, the half-size switch.
    EXPECT_EQ(defaults, (RawDevelopOptions{0, -1, false, false, true, true}));
    EXPECT_EQ(rawdec::kHalfSizeDevelopOptions, (RawDevelopOptions{0, -1, true, false, true, true}));
}

TEST(CancelFlag, NonZeroMeansCancelAndNoFlagNeverCancels) {
    std::uint8_t flag = 0;
    EXPECT_FALSE(rawdec::cancel_requested(&flag));
    flag = 1;
    EXPECT_TRUE(rawdec::cancel_requested(&flag));
    // 255, the largest value of the type, rules out a test for exactly 1.
    flag = 255;
    EXPECT_TRUE(rawdec::cancel_requested(&flag));
    EXPECT_FALSE(rawdec::cancel_requested(nullptr));
}

}  // namespace
}  // namespace tervix::raw
