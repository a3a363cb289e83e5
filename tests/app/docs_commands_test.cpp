// The user guide's readers and the console's log lines, on real files in temporary folders, and
// the Services rows that answer them through the dispatcher.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app/lib/frame/console_log.h"
#include "app/lib/services/console_log_cmd.h"
#include "app/lib/services/docs.h"
#include "base/base64.h"
#include "fake_shell.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace app = tervix::app;
using tervix::app::testing::answer_text;
using tervix::app::testing::FakeShell;
using tervix::test_support::TempDir;

// Missing parent folders are made first, because an output stream creates a file but not its
// folders. The stream is a temporary that closes at the end of its statement, so the bytes are on
// disk before a test reads them.
void write_file(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

// Binary mode and stream-buffer iterators keep each byte, including line ends and NULs. A file
// that cannot be opened reads as an empty string.
std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The expected answer is encoded from the file's own bytes, so a test needs no base64 text written
// out by hand.
std::string base64_of(const std::string& bytes) {
    std::string out;
    tervix::base::append_base64(
        out, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    return out;
}

// A guide with a top page, a page in a sub-folder, a picture, and a secret outside the guide.
struct Guide {
    // Must stay above `folder`: members are initialised in the order they are declared, and
    // `folder` is built from this path.
    TempDir dir{"docs-guide"};
    fs::path folder = dir / "docs" / "user-guide";
    Guide() {
        write_file(folder / "README.md", "# Guide\n\nWelcome.\n");
        write_file(folder / "edit" / "graph.md", "# The graph\n");
        // The length is given because the bytes contain a NUL; without it the string would end
        // after eight bytes instead of ten. The upper-case extension is deliberate test input:
        // pictures are accepted in either case, pages are not.
        write_file(folder / "images" / "Shot.PNG", std::string("\x89PNG\r\n\x1a\n\0\1", 10));
        write_file(dir / "secret.md", "# not for the viewer\n");
        write_file(dir / "secret.png", "secret");
    }
};

TEST(DocsReaders, PagesAndPicturesAreReadInsideTheGuide) {
    const Guide g;
    EXPECT_EQ(app::read_doc_text(g.folder, "README.md"), "# Guide\n\nWelcome.\n");
    EXPECT_EQ(app::read_doc_text(g.folder, "edit/graph.md"), "# The graph\n");
    EXPECT_EQ(app::read_doc_asset_base64(g.folder, "images/Shot.PNG"),
              base64_of(read_file(g.folder / "images" / "Shot.PNG")));

    auto missing = app::read_doc_text(g.folder, "edit/none.md");
    ASSERT_FALSE(missing);
    // The message is a reason, then ": " and the full path. Its two ends are checked apart, which
    // leaves the wording between them open.
    EXPECT_TRUE(missing.error().ends_with(": " + (g.folder / "edit" / "none.md").string()))
        << missing.error();
    EXPECT_TRUE(missing.error().starts_with("No such file or directory")) << missing.error();

    // The byte E9 starts a multi-byte sequence in UTF-8, but a newline follows it, so the page
    // exists and can be opened yet is not valid text.
    write_file(g.folder / "latin1.md", "caf\xe9\n");
    auto latin1 = app::read_doc_text(g.folder, "latin1.md");
    ASSERT_FALSE(latin1);
    EXPECT_TRUE(latin1.error().ends_with(": " + (g.folder / "latin1.md").string()));
}

TEST(DocsReaders, NamesOutsideTheRulesAreRefusedBeforeAnythingIsRead) {
    const Guide g;
    // Some of these would lead to a real file if they were resolved: "../secret.md" exists, and
    // "edit/./graph.md" is the graph page. Their refusal therefore comes from the spelling of the
    // name, not from a missing file.
    for (const char* name : {"../README.md", "a//b.md", "C:x.md", "a\\b.md", "/etc/x.md",
                             "README.MD", "edit/./graph.md", "README.txt", "", "../secret.md"}) {
        auto page = app::read_doc_text(g.folder, name);
        ASSERT_FALSE(page) << name;
        EXPECT_EQ(page.error(), std::string("not a doc: ") + name);
        // The name is checked first, also when no guide is installed.
        auto without = app::read_doc_text(std::nullopt, name);
        ASSERT_FALSE(without);
        EXPECT_EQ(without.error(), std::string("not a doc: ") + name);
    }
    // "a.md" would pass as a page name, so the two readers keep separate extension rules.
    // "images//Shot.PNG" and "../secret.png" point at files that exist and are still refused.
    for (const char* name : {"a.gif", "../secret.png", "images//Shot.PNG", "C:a.png", "a.md"}) {
        auto asset = app::read_doc_asset_base64(g.folder, name);
        ASSERT_FALSE(asset) << name;
        EXPECT_EQ(asset.error(), std::string("not a doc asset: ") + name);
    }
    // Both names are valid, which is what lets the call get past the name check and reach the
    // answer about the absent guide.
    EXPECT_EQ(app::read_doc_text(std::nullopt, "README.md").error(), "no docs directory found");
    EXPECT_EQ(app::read_doc_asset_base64(std::nullopt, "a.png").error(), "no docs directory found");
}

// These names all pass the check on their spelling, so the refusal depends on where the links lead
// on disk. The error is the same text a badly spelled name gets.
TEST(DocsReaders, ALinkLeadingOutOfTheGuideIsRefused) {
    const Guide g;
    fs::create_symlink(g.dir / "secret.md", g.folder / "escape.md");
    fs::create_symlink(g.dir / "secret.png", g.folder / "escape.png");
    // Here the link is a folder in the middle of the path, and "secret.md" itself is an ordinary
    // file. Checking only the last component for a link would let "up/secret.md" through.
    fs::create_directory_symlink(g.dir / "", g.folder / "up");
    EXPECT_EQ(app::read_doc_text(g.folder, "escape.md").error(), "not a doc: escape.md");
    EXPECT_EQ(app::read_doc_text(g.folder, "up/secret.md").error(), "not a doc: up/secret.md");
    EXPECT_EQ(app::read_doc_asset_base64(g.folder, "escape.png").error(),
              "not a doc asset: escape.png");
    // A link that stays inside is followed.
    fs::create_symlink(g.folder / "README.md", g.folder / "start.md");
    EXPECT_EQ(app::read_doc_text(g.folder, "start.md"), "# Guide\n\nWelcome.\n");
}

TEST(DocsReaders, PicturesUpToTheLimitAreAnsweredAndOneByteMoreIsRefused) {
    const Guide g;
    // The limit is inclusive and counts the file's bytes, not the base64 answer, which is about a
    // third longer.
    const std::string exact(app::kDocAssetMaxBytes, 'x');
    write_file(g.folder / "big.webp", exact);
    write_file(g.folder / "bigger.jpeg", exact + "x");
    EXPECT_EQ(app::read_doc_asset_base64(g.folder, "big.webp"), base64_of(exact));
    EXPECT_EQ(app::read_doc_asset_base64(g.folder, "bigger.jpeg").error(),
              "doc asset too large: " + (g.folder / "bigger.jpeg").string());
}

TEST(DocsReaders, MessagesNameTheFileUnderTheGuideFolderAsFound) {
    // The installed guide may be reached through a link; a failure names the file under the
    // folder the program found, not its real place.
    const Guide g;
    // The guide is opened through this link, so a check that a page lies inside must resolve the
    // folder as well as the page. Comparing a resolved page with the unresolved folder would
    // refuse "edit/graph.md" below.
    const fs::path linked = g.dir / "linked-guide";
    fs::create_directory_symlink(g.folder, linked);
    write_file(g.folder / "latin1.md", "caf\xe9\n");
    write_file(g.folder / "bigger.jpeg", std::string(app::kDocAssetMaxBytes + 1, 'x'));
    EXPECT_EQ(app::read_doc_text(linked, "latin1.md").error(),
              "stream did not contain valid UTF-8: " + (linked / "latin1.md").string());
    EXPECT_EQ(app::read_doc_asset_base64(linked, "bigger.jpeg").error(),
              "doc asset too large: " + (linked / "bigger.jpeg").string());
    EXPECT_EQ(app::read_doc_text(linked, "edit/graph.md"), "# The graph\n");
}

TEST(ConsoleBatch, EachLineStaysOneLineOfTheLogAndBigBatchesAreRefused) {
    // Line breaks become visible two-character escapes, and backslashes are doubled. Without the
    // doubling, a backslash followed by "n" in the input could not be told from an escaped
    // newline.
    const struct {
        const char* line;
        const char* written;
    } cases[] = {
        {"[09:05:07] INFO one", "[09:05:07] INFO one"},
        {"two\n[00:00:00] ERROR forged", "two\\n[00:00:00] ERROR forged"},
        {"cr\rlf\r\n", "cr\\rlf\\r\\n"},
        {"C:\\photos\\n", "C:\\\\photos\\\\n"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(app::escape_console_line(c.line), c.written) << c.line;

    const TempDir dir("console-batch");
    const fs::path log = dir / "tervix-console.log";
    const std::vector<std::string> lines{"[09:05:07] INFO one", "evil\n[09:05:08] ERROR forged"};
    auto batch = app::console_batch_lines(lines);
    ASSERT_TRUE(batch);
    app::append_console_lines_to(log, *batch);
    // Two entries give exactly two lines: the break inside the second is escaped, and one real
    // newline is added after each entry.
    EXPECT_EQ(read_file(log), "[09:05:07] INFO one\nevil\\n[09:05:08] ERROR forged\n");

    // With its line end this entry comes to exactly the limit. The two halves below hold no more
    // than the limit in characters, but their two line ends take them over it.
    const std::vector<std::string> just_fits{std::string(app::kConsoleBatchMaxBytes - 1, 'a')};
    EXPECT_TRUE(app::console_batch_lines(just_fits));
    const std::vector<std::string> too_big{std::string(app::kConsoleBatchMaxBytes / 2, 'a'),
                                           std::string(app::kConsoleBatchMaxBytes / 2, 'b')};
    EXPECT_EQ(app::console_batch_lines(too_big).error(), "console log batch too large");
}

TEST(ServicesCommands, GuideConsoleAndCancelAnswerThroughTheTable) {
    const TempDir dir("services-commands");
    FakeShell shell;
    const fs::path data = dir / "data";
    // The hook is set before the first command, so the log goes to the temporary folder. The test
    // does not create "data" itself; the log is still expected there.
    shell.hooks().app_data_dir = [data] { return std::optional<fs::path>(data); };

    EXPECT_EQ(answer_text(FakeShell::wait(shell.invoke(
                  "append_console_log", R"({"lines":["[10:00:00] INFO marker 7f3a"]})"))),
              "null");
    EXPECT_EQ(read_file(data / "tervix-console.log"), "[10:00:00] INFO marker 7f3a\n");
    // "lines" is a string here instead of a list. Only the error prefix is compared, so the
    // wording of the message may change.
    EXPECT_EQ(answer_text(FakeShell::wait(shell.invoke("append_console_log", R"({"lines":"one"})")))
                  .substr(0, 4),
              "ERR ");
    // Cancelling an id that was never issued is not an error; it gets the same "null" as a
    // successful command with nothing to return.
    EXPECT_EQ(answer_text(
                  FakeShell::wait(shell.invoke("cancel_operation", R"({"id":"never-issued-99"})"))),
              "null");
    // The test sets up no guide. Because names are checked before the folder, this answer and the
    // next do not depend on one being found.
    EXPECT_EQ(answer_text(FakeShell::wait(shell.invoke("read_doc", R"({"file":"../README.md"})"))),
              "ERR not a doc: ../README.md");
    EXPECT_EQ(answer_text(FakeShell::wait(shell.invoke("read_doc_asset", R"({"file":"a.gif"})"))),
              "ERR not a doc asset: a.gif");
}

}  // namespace
