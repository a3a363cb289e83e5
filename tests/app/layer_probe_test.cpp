// tervix-dev's image passes and layer probe on real files, and the layer probe's answers: a size or
// why the layer cannot be shown.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/file_layers_fixture.h"
#include "app/lib/preview/file_layers.h"
#include "node_picture_fixtures.h"
#include "support/run_shell.h"
#include "support/temp_dir.h"

namespace tervix::app {
namespace {

namespace fs = std::filesystem;
using file_layers_testing::kData;
using file_layers_testing::LayerFiles;

// ---- tervix-dev image passes ----

TEST(ImagePassesCommand, PrintsTheFilesLayersAndChannelsOrNull) {
    // Both paths stand in single quotes so that the shell passes each as one word, even with
    // spaces in it. A path holding a single quote would end the word early.
    const auto run = [](const fs::path& file) {
        return test_support::run_shell(std::string("'") + TERVIX_DEV + "' image passes '" +
                                       file.string() + "'");
    };
    const auto exr = run(kData / "exr_multipart_beachball.exr");
    EXPECT_EQ(exr.code, 0);
    EXPECT_TRUE(exr.output.starts_with(R"({"depth":"depth_left.Z","mattes":[],"channels":[)"))
        << exr.output;
    EXPECT_NE(exr.output.find(R"("layers":["","rgba_right",)"), std::string::npos) << exr.output;
    const auto jpeg = run(kData / "jpg_o6.jpg");
    EXPECT_EQ(jpeg.code, 0);
    // A file with nothing to list still exits with 0, so a caller has to read the output to tell
    // the two answers apart.
    EXPECT_EQ(jpeg.output, "null\n");
}

TEST(ImageLayerCommand, PrintsTheProbesAnswerForAFile) {
    // The arguments are pasted in as they are, so that a test can pass a file alone or a file and
    // a layer name. Quoting them is the caller's part.
    const auto run = [](const std::string& args) {
        return test_support::run_shell(std::string("'") + TERVIX_DEV + "' image layer " + args);
    };
    const auto turned = run("'" + (kData / "jpg_o6.jpg").string() + "'");
    EXPECT_EQ(turned.code, 0);
    EXPECT_EQ(turned.output, "{\"width\":160,\"height\":240,\"missing\":null}\n");
    const auto page = run("'" + (kData / "tif_multipage3.tif").string() + "' 'page 9'");
    EXPECT_EQ(page.code, 0);
    // A layer that will not open is an answer and not a failed command: exit code 0, a size of 0 x
    // 0 and the reason under "missing".
    EXPECT_TRUE(page.output.starts_with("{\"width\":0,\"height\":0,\"missing\":\"The file at "))
        << page.output;
    const auto gone = run("/nonexistent/a.png");
    EXPECT_EQ(gone.code, 0);
    EXPECT_EQ(gone.output,
              "{\"width\":0,\"height\":0,\"missing\":\"The file is missing. It was at "
              "/nonexistent/a.png\"}\n");
}

// ---- the layer probe ----

TEST_F(LayerFiles, TheProbeAnswersASizeOrWhyTheLayerCannotBeShown) {
    // This one exists as a regular file, so the probe gets as far as opening it. The folder made
    // below is reported as missing although something is at its path.
    const fs::path junk = dir / "junk.tif";
    testing::write_text_file(junk, "not a picture");
    fs::create_directories(dir / "folder.tif");
    // An empty `missing` means that the layer must be shown. A width of 0 beside it means that the
    // exact size is not pinned.
    const struct {
        std::string path;
        std::string layer;
        std::uint64_t width, height;
        std::string missing;  // a prefix
    } cases[] = {
        {" \t ", "", 0, 0, "No file chosen yet."},
        {(dir / "gone.tif").string(), "", 0, 0,
         "The file is missing. It was at " + (dir / "gone.tif").string()},
        {" " + (dir / "folder.tif").string(), "", 0, 0,
         "The file is missing. It was at " + (dir / "folder.tif").string()},
        {junk.string(), "", 0, 0, "The file at " + junk.string() + " will not open: "},
        {pages.string(), "page 0", 0, 0, "The file at " + pages.string() + " will not open: "},
        {pages.string(), "page 2", 60, 40, ""},
        // 240 x 160 in its header, turned upright by its orientation: the sides swapped.
        {(kData / "jpg_o6.jpg").string(), "", 160, 240, ""},
        {(kData / "exr_multipart_beachball.exr").string(), "", 0, 0, ""},
    };
    for (const auto& c : cases) {
        // The path is trimmed first: blanks alone count as no file chosen, and the folder's path,
        // given with a leading space, comes back in the message without it.
        const LayerProbe probe = probe_image_layer(&app.hooks, c.path, c.layer);
        if (c.missing.empty()) {
            // The text after << is evaluated when the check fails, so the optional is dereferenced
            // only when it holds a value.
            EXPECT_FALSE(probe.missing) << c.path << ": " << *probe.missing;
            if (c.width != 0) {
                EXPECT_EQ(probe.width, c.width) << c.path;
                EXPECT_EQ(probe.height, c.height) << c.path;
            } else {
                // Here the test asks just that the probe did not answer with a tiny size: more
                // than half of kLayerProbeEdge.
                EXPECT_GT(probe.width, kLayerProbeEdge / 2) << c.path;
            }
        } else {
            ASSERT_TRUE(probe.missing) << c.path;
            // A prefix is compared because the reason the file would not open follows the colon.
            EXPECT_TRUE(probe.missing->starts_with(c.missing)) << *probe.missing;
            EXPECT_EQ(probe.width + probe.height, 0u);
        }
    }
}

}  // namespace
}  // namespace tervix::app
