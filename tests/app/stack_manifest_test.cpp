// Stack documents written under their header, read back as the same record.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/lib/readers/stack_manifest.h"
#include "support/temp_dir.h"

namespace tervix::app {
namespace {

namespace fs = std::filesystem;
using test_support::fixture_text;
using test_support::TempDir;
using test_support::write_fixture;

// Directory iteration order is unspecified, so the result is compared only with one-name lists. An
// extra entry, such as a leftover temporary file, makes that comparison fail.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

TEST(StackManifestWrite, MatchesTheCheckedInTextUnderItsHeader) {
    StackManifest manifest;
    manifest.mode = "median";
    // Gives 17 names, DSC_0101.NEF to DSC_0117.NEF, one past the sixteen that the cases below
    // label as inline.
    for (int i = 101; i <= 117; ++i) manifest.members.push_back(fmt::format("DSC_0{}.NEF", i));
    const std::string body =
        fixture_text(fs::path(TERVIX_TESTDATA_DIR) / "text_format" / "stack_manifest.yaml");
    // The length is pinned on its own because the text comparison uses the same constant and would
    // follow an edit to the header unnoticed.
    EXPECT_EQ(kStackManifestHeader.size(), 129u);
    EXPECT_EQ(stack_manifest_file_text(manifest), std::string(kStackManifestHeader) + body);

    // Keeps the first two names, few enough for the bracketed list. Version 3 shows that the
    // record's own number is written.
    manifest.members.resize(2);
    manifest.align = false;
    manifest.version = 3;
    EXPECT_EQ(
        stack_manifest_file_text(manifest),
        std::string(kStackManifestHeader) +
            "version: 3\nmode: median\nalign: false\nmembers: [DSC_0101.NEF, DSC_0102.NEF]\n");
}

TEST(StackManifestWrite, EveryRecordReadsBackTheSame) {
    struct Case {
        const char* what;
        std::string mode;
        bool align;
        std::vector<std::string> members;
    };
    std::vector<std::string> sixteen, seventeen;
    // Only i = 16 goes to seventeen here; the insert below puts f0 to f15 ahead of it, giving
    // f0.jpg to f16.jpg in order.
    for (int i = 0; i < 17; ++i)
        (i < 16 ? sixteen : seventeen).push_back(fmt::format("f{}.jpg", i));
    seventeen.insert(seventeen.begin(), sixteen.begin(), sixteen.end());
    // Names that plain YAML would change: true and 12 become typed values, "a: b.tif" a mapping, "
    // #" starts a comment, and outer spaces are trimmed.
    const Case cases[] = {
        {"no members", "hdr", true, {}},
        {"words the reader would type",
         "true",
         false,
         {"true", "null", "12", "0x1F", "yes", "~", "-", "1e400", ".inf"}},
        {"spaces, colons and comments",
         "mean",
         true,
         {" lead.jpg", "trail.jpg ", "a: b.tif", "x #y.jpg", "two words.jpg", ""}},
        {"controls and line breaks",
         "max",
         true,
         {"tab\there.jpg", "line\nbreak.jpg", "\u2028sep.jpg", "\u0085next.jpg"}},
        {"other scripts", "min", true, {"Фото.jpg", "写真.jpg", "Ümlaut.jpg"}},
        {"sixteen members inline", "median", true, sixteen},
        {"seventeen members one a line", "median", false, seventeen},
    };
    // Shared by all cases, so every write after the first replaces an existing Stack.stack and
    // must leave no second file beside it.
    const TempDir dir("stack-write");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const StackManifest manifest{1, c.mode, c.align, c.members};
        const fs::path file = dir / "Stack.stack";
        ASSERT_TRUE(write_stack_manifest(file, manifest));
        const auto back = read_stack_manifest(file);
        // Must be an ASSERT, since the checks below dereference back; a failure prints the
        // reader's error with the text written.
        ASSERT_TRUE(back) << back.error() << "\n" << fixture_text(file);
        EXPECT_EQ(back->version, 1u);
        EXPECT_EQ(back->mode, c.mode);
        EXPECT_EQ(back->align, c.align);
        EXPECT_EQ(back->members, c.members);
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"Stack.stack"});
    }
}

TEST(StackManifestWrite, ATextThatIsNotUtf8IsRefusedAndTheOldDocumentKept) {
    const TempDir dir("stack-refuse");
    const fs::path file = dir / "Stack.stack";
    write_fixture(file, "version: 1\nmode: hdr\nmembers: [a.jpg]\n");
    // The byte 0xFF never occurs in UTF-8. The valid a.jpg comes first, so one bad name among good
    // ones is enough for refusal.
    const StackManifest manifest{1, "hdr", true, {"a.jpg", std::string("b\xff.jpg")}};
    const auto written = write_stack_manifest(file, manifest);
    ASSERT_FALSE(written);
    EXPECT_TRUE(written.error().starts_with("bad stack manifest: ")) << written.error();
    // Compares the whole text, so truncating or partly writing the file before refusing would fail
    // here.
    EXPECT_EQ(fixture_text(file), "version: 1\nmode: hdr\nmembers: [a.jpg]\n");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"Stack.stack"});
}

}  // namespace
}  // namespace tervix::app
