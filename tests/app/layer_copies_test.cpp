// Layer copies on real files: key names, the cut by a selection, reuse of a file under its key,
// the cancel check before anything is written, the stale partial file, the record the UI reads,
// and Layer via Copy's refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "app/lib/export/layer_copies.h"
#include "app/lib/frame/progress.h"
#include "io/image_decode.h"
#include "io/tiff_pages.h"
#include "support/temp_dir.h"
#include "ui_graph_fixtures.h"

namespace tervix::app {
namespace {

namespace fs = std::filesystem;
using tervix::test_support::TempDir;

// Each pixel gets the same colour, so a test can compare whichever pixel of a cut it likes with
// these numbers. Alpha is the one channel a caller can vary, and 0 gives a wholly transparent
// picture.
engine::SharedImage solid(std::uint64_t w, std::uint64_t h, float alpha = 1.0f) {
    return std::make_shared<const engine::RgbaImage>(
        engine::RgbaImage::filled(w, h, {0.25f, 0.5f, 0.75f, alpha}));
}

// A selection of w x h covering the box [x0, x1) x [y0, y1) with `value`.
std::vector<float> box_selection(std::uint64_t w, std::uint64_t h, std::uint64_t x0,
                                 std::uint64_t y0, std::uint64_t x1, std::uint64_t y1,
                                 float value = 1.0f) {
    // The plane is row-major, so (x, y) sits at y * w + x: in a 10 x 5 plane, (2, 1) is element
    // 12. The box must lie within w x h, since the index is used as computed.
    std::vector<float> plane(w * h, 0.0f);
    for (std::uint64_t y = y0; y < y1; ++y) {
        for (std::uint64_t x = x0; x < x1; ++x) plane[y * w + x] = value;
    }
    return plane;
}

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    // directory_iterator throws on a missing folder, so a folder that was never made reads as
    // holding no names.
    if (!fs::exists(folder)) return names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

TEST(LayerCopies, KeysNameSixteenHexDigitsInTheCacheFolder) {
    // 255 is ff behind fourteen zeros, which pins the padding and the lower-case digits.
    // UINT64_MAX shows that the largest key still fits the sixteen digits.
    EXPECT_EQ(layer_copy_path("/m", 0), fs::path("/m/layercopies/0000000000000000.tif"));
    EXPECT_EQ(layer_copy_path("/m", 255), fs::path("/m/layercopies/00000000000000ff.tif"));
    EXPECT_EQ(layer_copy_path("/m", UINT64_MAX), fs::path("/m/layercopies/ffffffffffffffff.tif"));
}

TEST(LayerCopies, TheCutKeepsTheCoveredBoxWithItsAlphaTimesTheSelection) {
    // The selection at half the picture's size is resampled first.
    const auto selection = box_selection(10, 5, 2, 1, 6, 4, 0.5f);
    // The box spans columns 2 to 5 and rows 1 to 3 of the 10 x 5 selection, about columns 4 to 11
    // and rows 2 to 7 of the 20 x 10 picture. Resampling may soften its border, so the checks
    // bound the size and read the centre pixel instead of naming exact edges.
    auto cut = cut_layer_picture(selection, 10, 5, solid(20, 10));
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->frame_width, 20u);
    EXPECT_EQ(cut->frame_height, 10u);
    EXPECT_GT(cut->pixels.width, 0u);
    EXPECT_LT(cut->pixels.width, 20u);
    EXPECT_LT(cut->pixels.height, 10u);
    const auto centre = cut->pixels.pixel(cut->pixels.width / 2, cut->pixels.height / 2);
    // The picture's alpha 1 times the selection's 0.5. Red must still read 0.25; a cut that
    // multiplied the colour by the coverage would give 0.125.
    EXPECT_FLOAT_EQ(centre[3], 0.5f);
    EXPECT_FLOAT_EQ(centre[0], 0.25f) << "the colour stays";

    // The whole frame: box at the origin, the frame's size.
    auto whole = cut_layer_picture(std::vector<float>(12, 1.0f), 4, 3, solid(4, 3));
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->x, 0u);
    EXPECT_EQ(whole->pixels.width, 4u);

    struct Refusal {
        std::vector<float> selection;
        std::uint64_t w, h;
        engine::SharedImage picture;
        const char* why;
    };
    // Each row spoils one input of a cut that would otherwise work. The first has 11 values where
    // 4 x 3 needs 12. In the last, half a 16-bit step is 0.5 / 65535, about 7.6e-6, so a coverage
    // of 3e-6 would round to zero alpha in the file.
    const Refusal refusals[] = {
        {std::vector<float>(11, 1.0f), 4, 3, solid(4, 3), "wrong length"},
        {{}, 0, 0, solid(4, 3), "empty selection"},
        {std::vector<float>(12, 1.0f), 4, 3, solid(0, 0), "empty picture"},
        {std::vector<float>(12, 1.0f), 4, 3, solid(4, 3, 0.0f), "transparent picture"},
        {std::vector<float>(12, 3e-6f), 4, 3, solid(4, 3), "below half a 16-bit step"},
    };
    for (const Refusal& r : refusals) {
        EXPECT_FALSE(cut_layer_picture(r.selection, r.w, r.h, r.picture)) << r.why;
    }
}

TEST(LayerCopies, AFileUnderItsKeyIsReusedAndANewOneAppearsOnlyWhole) {
    const TempDir dir("layer-copies");
    auto first = cut_layer_picture(box_selection(8, 4, 0, 0, 8, 4), 8, 4, solid(8, 4));
    ASSERT_TRUE(first);
    // A partial file an earlier failure left behind is written again.
    fs::create_directories(dir / "layercopies");
    // Key 42 is 2a in hex, so this is the final name of the file written next plus ".partial". The
    // folder listing below then shows that the leftover neither blocks the write nor outlives it.
    std::ofstream(dir / "layercopies" / "000000000000002a.tif.partial") << "half";
    auto written = write_layer_copy_file_untracked(dir.path(), 42, *first);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(written->path, (dir / "layercopies" / "000000000000002a.tif").string());
    EXPECT_EQ(names_in(dir / "layercopies"), std::set<std::string>{"000000000000002a.tif"});
    // The cut covers the whole 8 x 4 frame, so the box runs from 0 to 1 in fractions of the frame,
    // and the aspect is 8 / 4.
    EXPECT_EQ(written->box, (std::array<double, 4>{0, 0, 1, 1}));
    EXPECT_DOUBLE_EQ(written->aspect, 2.0);
    EXPECT_EQ(written->bytes, fs::file_size(written->path));
    const auto pages = io::list_tiff_pages([&] {
        std::ifstream in(written->path, std::ios::binary);
        return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
    }());
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].samples_per_pixel, 4u);
    EXPECT_EQ(pages[0].bits_per_sample, 16u);

    // Other pixels under the same key: the file stays as it is.
    const auto before = fs::last_write_time(written->path);
    // This box is 2 x 2 against the 8 x 4 already on disk, so the record can show where its values
    // come from: the width from the cut, 4 - 2 = 2, and the bytes from the file.
    auto other = cut_layer_picture(box_selection(8, 4, 2, 1, 4, 3), 8, 4, solid(8, 4));
    ASSERT_TRUE(other);
    auto again = write_layer_copy_file(dir.path(), 42, *other, kBakeWarpDescription, "none-1");
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(fs::last_write_time(written->path), before);
    EXPECT_EQ(again->bytes, written->bytes);
    EXPECT_EQ(again->width, 2u) << "the record describes the cut it was given";

    // A cancelled bake writes nothing for a new key, and still finds an existing one.
    const std::string token = begin_operation("bake");
    mark_operation_canceled(token);
    auto canceled = write_layer_copy_file(dir.path(), 7, *other, kBakeWarpDescription, token);
    ASSERT_FALSE(canceled);
    EXPECT_EQ(canceled.error(), "Bake canceled");
    EXPECT_FALSE(fs::exists(layer_copy_path(dir.path(), 7)));
    // The token must still be marked canceled here, so end_operation comes after this call. Key 42
    // has its file and succeeds where key 7 was refused.
    EXPECT_TRUE(write_layer_copy_file(dir.path(), 42, *other, kBakeWarpDescription, token));
    end_operation(token);
}

TEST(LayerCopies, TheRecordReadsAsJsonInItsKeyOrder) {
    // The quotes in the path check the escaping. Whole numbers in the box print with a decimal
    // point, as 0.0 and 1.0, while the sizes print as integers.
    LayerCopyFile file{"/m/layercopies/a \"b\".tif", {0, 0.25, 0.5, 1}, 1.5, 10, 20, 300};
    EXPECT_EQ(layer_copy_file_json(file),
              R"({"path":"/m/layercopies/a \"b\".tif","box":[0.0,0.25,0.5,1.0],"aspect":1.5,)"
              R"("width":10,"height":20,"bytes":300})");
}

TEST(LayerCopies, LayerViaCopyRefusesWhatItCannotCutAndReusesItsKey) {
    const TempDir dir("layer-via-copy");
    const UiGraphWire graph = testing::ui_graph({testing::ui_node("L", "tervix.blend")});
    const auto selection = engine::make_image_value(
        engine::RgbaImage::filled(4, 4, {1.0f, 0.0f, 0.0f, 0.0f}));  // red counts as coverage
    const auto source = engine::NodeValue{solid(4, 4)};
    struct Case {
        engine::NodeValue selection;
        engine::NodeValue source;
        std::optional<std::string> layer;
        const char* error;
    };
    // Each row changes one argument and keeps the others usable, so the error text can belong to
    // that argument alone.
    const Case refusals[] = {
        {selection, engine::make_mask_value(engine::MaskPlane::create(4, 4)), std::nullopt,
         "the copy's source is not a picture"},
        {selection, source, std::string("ghost"), "no layer ghost"},
        {engine::make_mask_value(engine::MaskPlane::create(4, 4)), source, std::nullopt,
         "Nothing to copy: the selection holds no pixels"},
    };
    for (const Case& c : refusals) {
        auto result =
            cut_out_layer_copy(graph, c.selection, 1, c.source, 2, c.layer, dir.path(), {});
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.error);
    }
    EXPECT_TRUE(names_in(dir / "layercopies").empty()) << "nothing written";
    auto made =
        cut_out_layer_copy(graph, selection, 1, source, 2, std::string("L"), dir.path(), {});
    ASSERT_TRUE(made) << made.error();
    // The same two numbers and the same layer give the same key, so this call returns the first
    // call's path and the folder still holds one file.
    auto same =
        cut_out_layer_copy(graph, selection, 1, source, 2, std::string("L"), dir.path(), {});
    ASSERT_TRUE(same);
    EXPECT_EQ(same->path, made->path);
    // The text is part of the key: cuts from the same two inputs with a different text must not
    // share a file.
    EXPECT_NE(layer_copy_key(1, 2, ""), layer_copy_key(1, 2, "fit=t:place"));
    EXPECT_EQ(names_in(dir / "layercopies").size(), 1u);
}

}  // namespace
}  // namespace tervix::app
