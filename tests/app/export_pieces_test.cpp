// The export road's naming, progress and write on their own: extensions, encoder codes and
// capabilities, free numbered names, the same-file test, the save dialog's name and filter, the
// progress payload and the stage tracker, and the write that never replaces.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/lib/export/export_job.h"
#include "app/lib/export/export_naming.h"
#include "app/lib/frame/export_progress.h"
#include "app/lib/frame/progress.h"
#include "fake_shell.h"
#include "support/temp_dir.h"
#include "ui_graph_fixtures.h"

namespace tervix::app {
namespace {

namespace fs = std::filesystem;
using tervix::test_support::fixture_text;
using tervix::test_support::TempDir;
using tervix::test_support::write_fixture;
using testing::FakeShell;
using testing::ui_graph;
using testing::ui_node;
using testing::ui_wire;

// ---- names and formats ----

TEST(ExportNaming, ThePathsOwnExtensionWinsLowerCasedElseTheFormatsOne) {
    struct Case {
        const char* path;
        const char* format;
        const char* extension;
    };
    // An extension in the path beats the format even when it is empty: "/o/a." gives "" and png is
    // not consulted. ".hidden" is a bare name without an extension, so the format decides. Formats
    // are matched in lower case exactly, so "TIFF" is unknown and falls back to jpg, as the empty
    // format does.
    const Case cases[] = {
        {"/o/a.JPEG", "png", "jpeg"}, {"/o/a", "tiff32", "tif"},      {"/o/a", "TIFF", "jpg"},
        {"/o/a.", "png", ""},         {"/o/.hidden", "webp", "webp"}, {"/o/a", "png16", "png"},
        {"/o/a", "", "jpg"},          {"/o/a.PNG", "jpeg", "png"},    {"/o/a.b.Tif", "jpeg", "tif"},
        {"/o/a", "dng", "dng"},       {"/o/a", "exr", "exr"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(export_file_extension(c.path, c.format), c.extension)
            << c.path << " " << c.format;
    }
}

TEST(ExportNaming, TheExtensionChoosesTheEncoderAndTheFormatRefinesIt) {
    struct Case {
        const char* extension;
        const char* format;
        std::uint8_t code;
    };
    // The extension picks the file family and the format only picks a variant within it. A .png
    // asked for as "jpeg" stays an 8-bit PNG, and a .tif asked for as "png16" becomes a 16-bit
    // TIFF. An extension outside the known ones, such as bmp, is encoded as JPEG.
    const Case cases[] = {
        {"png", "png16", kFormatPng16},  {"png", "jpeg", kFormatPng8},
        {"tif", "tiff32", kFormatFloat}, {"tiff", "tiff", kFormatTiff16},
        {"tif", "png16", kFormatTiff16}, {"webp", "x", kFormatWebp},
        {"dng", "jpeg", kFormatDng},     {"exr", "png", kFormatFloat},
        {"jpeg", "png16", kFormatJpeg},  {"bmp", "png", kFormatJpeg},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(format_code_for_extension(c.extension, c.format), c.code)
            << c.extension << " " << c.format;
    }
    EXPECT_TRUE(extension_capabilities("png").alpha);
    EXPECT_FALSE(extension_capabilities("png").layers);
    EXPECT_TRUE(extension_capabilities("tiff").layers);
    EXPECT_FALSE(extension_capabilities("TIF").alpha) << "compared exactly, lower case";
    // WebP as a format can store alpha, but an export to it counts as opaque.
    EXPECT_FALSE(extension_capabilities("webp").alpha);
}

TEST(ExportNaming, NumberedNamesSkipEveryTakenOne) {
    const TempDir dir("export-names");
    write_fixture(dir / "photo.jpg", "x");
    write_fixture(dir / "photo-2.jpg", "x");
    EXPECT_EQ(numbered_export_path(dir / "photo.jpg"), dir / "photo-3.jpg");
    // Nothing named "notes" exists, yet the answer is still "notes-2": the function never hands
    // back the name it was given, so it suits a name already known to be taken.
    EXPECT_EQ(numbered_export_path(dir / "notes"), dir / "notes-2");
    // A path ending in a separator has an empty file name, and the stem "export" stands in for it.
    EXPECT_EQ(numbered_export_path(dir.path() / ""), dir / "export-2");
}

TEST(ExportNaming, SameFileFollowsLinksAndComparesMissingPathsByComponents) {
    const TempDir dir("export-same");
    write_fixture(dir / "a.jpg", "x");
    fs::create_symlink(dir / "a.jpg", dir / "link.jpg");
    EXPECT_TRUE(same_file_path(dir / "a.jpg", dir / "link.jpg"));
    // The folder "sub" is never made, so there is no file to resolve and the "." component has to
    // drop out of the comparison by itself.
    EXPECT_TRUE(same_file_path(dir / "sub/./x.jpg", dir / "sub/x.jpg"));
    // Neither file exists, so the names are compared with their case, whatever the file system
    // would make of them.
    EXPECT_FALSE(same_file_path(dir / "X.jpg", dir / "x.jpg"));
    EXPECT_FALSE(same_file_path(dir / "a.jpg", dir / "b.jpg"));
}

TEST(ExportNaming, TheDialogOffersTheStemOrTheKeyWithTheFormatsExtension) {
    EXPECT_EQ(export_default_name(std::string("/p/IMG_0001"), "img_1", "jpeg"), "IMG_0001.jpg");
    // The photograph's own extension is removed before the format's is added; otherwise this would
    // be "IMG_2.CR3.tif".
    EXPECT_EQ(export_default_name(std::string("/p/IMG_2.CR3"), "img_1", "tiff32"), "IMG_2.tif");
    EXPECT_EQ(export_default_name(std::nullopt, "img_0123456789ab", "png16"),
              "img_0123456789ab.png");
    EXPECT_EQ(export_filter_name("JPG"), "JPG");
    EXPECT_EQ(export_filter_name("webp"), "WEBP");
    // The filter shows the upper-cased extension and not the format's name, hence three letters
    // for "tiff".
    EXPECT_EQ(export_filter_name("tiff"), "TIF");
}

TEST(ExportNaming, AlphaAndLayersCountOnlyWhereTheExtensionCarriesThem) {
    const auto alpha = ui_graph({ui_node("m", "tervix.invert"), ui_node("o", "tervix.output")},
                                {ui_wire("m", "o", "alpha")});
    const auto layered =
        ui_graph({ui_node("l", "tervix.export_layer"), ui_node("o", "tervix.output")});
    // The last argument switches the node off; a disabled layer node must not count, even where
    // the extension carries layers.
    const auto off = ui_graph({ui_node("l", "tervix.export_layer", "{}", false)});
    // The two flags are what the extension can carry, alpha first and layers second. Each one
    // counts only together with its own use in the graph, so alpha support does not help a graph
    // that has only layers.
    EXPECT_FALSE(export_uses_alpha_or_layers(ui_graph({}), true, true));
    EXPECT_TRUE(export_uses_alpha_or_layers(alpha, true, false));
    EXPECT_FALSE(export_uses_alpha_or_layers(alpha, false, false));
    EXPECT_TRUE(export_uses_alpha_or_layers(layered, true, true));
    EXPECT_FALSE(export_uses_alpha_or_layers(layered, true, false));
    EXPECT_FALSE(export_uses_alpha_or_layers(off, true, true));
}

// ---- progress ----

TEST(ExportProgress, ThePayloadHasFiveMembersInOrderWithJsonEscapes) {
    EXPECT_EQ(progress_payload_json("export", "export-3", 0, 8000, "Reading the photograph"),
              R"({"op":"export","id":"export-3","done":0,"total":8000,)"
              R"("message":"Reading the photograph"})");
    // The largest 64-bit count must come out digit for digit, which a detour through a double
    // would round. Quotes and newlines are escaped, while the two UTF-8 bytes of the accented
    // letter pass through unchanged.
    EXPECT_EQ(progress_payload_json("bake", "b", 18446744073709551615ull, 0, "a\"b\n\xc3\xa9"),
              "{\"op\":\"bake\",\"id\":\"b\",\"done\":18446744073709551615,\"total\":0,"
              "\"message\":\"a\\\"b\\n\xc3\xa9\"}");
}

TEST(ExportProgress, StagesReportTheNextLabelAndStopOnceCancelled) {
    FakeShell shell;
    std::string token;
    std::chrono::steady_clock::duration to_decode{};
    {
        // Taken before the tracker is built, because building it sends the first event. The
        // measured time therefore covers at least the gap between the first two events, and under
        // 100 ms proves that the second had to be dropped.
        const auto started = std::chrono::steady_clock::now();
        ExportSteps steps(shell.hooks());
        token = steps.token();
        ASSERT_TRUE(steps.finish("decode"));
        to_decode = std::chrono::steady_clock::now() - started;
        // Longer than the 100 ms spacing between events, so the next report is sure to be sent.
        std::this_thread::sleep_for(std::chrono::milliseconds(120));
        ASSERT_TRUE(steps.finish("export layers"));
        ASSERT_TRUE(steps.finish("render and write"));
        EXPECT_TRUE(operation_registry().is_live(token));
        mark_operation_canceled(token);
        EXPECT_EQ(steps.finish("mattes"), std::unexpected(std::string("Export canceled")));
        // After a cancel the cancellation text replaces whatever error the stage itself gave.
        EXPECT_EQ(steps.failure_text("disk full"), "Export canceled");
    }
    EXPECT_FALSE(operation_registry().is_live(token)) << "dropping the tracker ends it";
    std::vector<std::string> payloads;
    for (const auto& event : shell.wait_events(1)) {
        if (event.event == "tervix:progress") payloads.push_back(event.payload);
    }
    // The second event (decode, 1000) follows the first within 100 ms and is dropped; a machine
    // that took longer than that to get there may send it. The one after the pause always goes;
    // "render and write" reports nothing of its own, and nothing goes once cancelled.
    const std::string decoded =
        progress_payload_json("export", token, 1000, 8000, "Gathering the masks");
    // The extra event is accepted only if the clock shows it was allowed; on a fast run a third
    // payload still fails the count below.
    if (to_decode >= std::chrono::milliseconds(100) && payloads.size() == 3) {
        EXPECT_EQ(payloads[1], decoded);
        payloads.erase(payloads.begin() + 1);
    }
    ASSERT_EQ(payloads.size(), 2u);
    EXPECT_EQ(payloads[0],
              progress_payload_json("export", token, 0, 8000, "Reading the photograph"));
    EXPECT_EQ(payloads[1],
              progress_payload_json("export", token, 7000, 8000, "Rendering and writing the file"));
}

TEST(ExportProgress, ASlowExportSummarisesItsLongStages) {
    FakeShell shell;
    ExportSteps steps(shell.hooks());
    // One fixed instant serves both the start and the summary, so the total is exactly 3.2 s
    // however slowly the test runs.
    const auto now = ExportSteps::Clock::now();
    steps.set_start_for_test(now - std::chrono::milliseconds(3200));
    steps.log_for_test("decode", std::chrono::milliseconds(1000));
    // Below the 50 ms limit for a listed step, so the summary leaves it out.
    steps.log_for_test("planted rasters", std::chrono::milliseconds(40));
    steps.log_for_test("render and write", std::chrono::milliseconds(2100));
    EXPECT_EQ(steps.summary(now),
              "exported in 3.2 s (decode 1.0 s, render and write 2.1 s, rendered whole)");
    // At 2.9 s the export is too quick for a summary, although the logged stages are unchanged.
    steps.set_start_for_test(now - std::chrono::milliseconds(2900));
    EXPECT_EQ(steps.summary(now), std::nullopt);
}

TEST(ExportProgress, SlowStepTimings) {
    using std::chrono::milliseconds;
    using std::chrono::nanoseconds;
    using std::chrono::seconds;
    // The 50 ms limit is inclusive: one nanosecond less drops the step. Tenths round half up, so
    // 50 ms shows as 0.1 s and 1950 ms as 2.0 s. Printing 1.95 as a double with one decimal would
    // give 1.9, because its binary value lies just below the half.
    const std::vector<TimedStep> steps = {
        {"exactly 50 ms", milliseconds(50)},
        {"just short", milliseconds(49) + nanoseconds(999'999)},
        {"long", seconds(12) + milliseconds(349)},
        {"rounds up", milliseconds(1950)},
        {"zero", nanoseconds(0)},
    };
    EXPECT_EQ(format_slow_step_timings(steps),
              (std::vector<std::string>{"exactly 50 ms 0.1 s", "long 12.3 s", "rounds up 2.0 s"}));
    EXPECT_TRUE(format_slow_step_timings({}).empty());
}

// ---- the write ----

TEST(ExportWrite, ANameTakenMeanwhileGivesTheNextNumberAndNothingIsReplaced) {
    const TempDir dir("export-write");
    write_fixture(dir / "a.jpg", "x");
    write_fixture(dir / "a-2.jpg", "x");
    const std::vector<std::uint8_t> bytes = {'n', 'e', 'w'};
    // Without leave to replace, a taken name is no error: a.jpg and a-2.jpg exist, so the bytes
    // land in a-3.jpg and the returned path is the only way to learn that.
    auto written = write_export_file(dir / "a.jpg", bytes, false);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(*written, dir / "a-3.jpg");
    EXPECT_EQ(fixture_text(dir / "a.jpg"), "x");
    EXPECT_EQ(fixture_text(dir / "a-3.jpg"), "new");
    auto replaced = write_export_file(dir / "a.jpg", bytes, true);
    ASSERT_TRUE(replaced);
    EXPECT_EQ(fixture_text(dir / "a.jpg"), "new");
    std::vector<std::string> names;
    // Listing the whole folder also catches any temporary file that either write might leave
    // behind.
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no defined order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a-2.jpg", "a-3.jpg", "a.jpg"})) << "no leftovers";
    // A regular file in the place of the parent folder makes the write fail for a reason other
    // than a taken name, so no other number can help. The error must end with the path that was
    // asked for.
    const fs::path blocked = dir / "file-not-folder";
    write_fixture(blocked, "x");
    auto failed = write_export_file(blocked / "x.jpg", bytes, false);
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().ends_with(": " + (blocked / "x.jpg").string())) << failed.error();
}

TEST(ExportWrite, ANumberedNameTakenMeanwhileIsNumberedFromTheAskedForName) {
    const TempDir dir("export-renumber");
    write_fixture(dir / "same.jpg", "x");
    write_fixture(dir / "same-2.jpg", "x");
    const std::vector<std::uint8_t> bytes = {'n', 'e', 'w'};
    // "same-2.jpg" was free when the export chose it and was taken while it wrote.
    auto written = write_export_file(dir / "same-2.jpg", bytes, false, dir / "same.jpg");
    ASSERT_TRUE(written) << written.error();
    // The last argument is the name first asked for, and numbering restarts from it: same.jpg and
    // same-2.jpg are taken, so 3 is next. Counting from the lost name could stack suffixes, as in
    // "same-2-2.jpg".
    EXPECT_EQ(*written, dir / "same-3.jpg");
    EXPECT_EQ(fixture_text(dir / "same-2.jpg"), "x");
}

}  // namespace
}  // namespace tervix::app
