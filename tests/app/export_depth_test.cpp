// The export's full-size depth maps on real files: slot files (their header, the exact length,
// the least recently used slot replaced, a hit marking its slot), the raster usage of the folder,
// and the step itself from an OpenEXR depth pass and from a stored raster of the depth tools.
#include "app/lib/export/export_depth.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/lib/export/export_depth_slots.h"
#include "app/lib/graph/ui_graph.h"
#include "app/lib/preview/raster_keys.h"
#include "app/lib/readers/smart_rasters.h"
#include "base/fnv.h"
#include "base/fs.h"
#include "io/encode/png_encode.h"
#include "io/exr/exr_write.h"
#include "support/temp_dir.h"

namespace tervix::app::export_depth_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::TempDir;

// Writes and reads depth maps in throwaway folders, from the slot files up to the whole export
// step. The slot cases store a grey ramp under a key, then damage, age or refill the files and
// read them back. The step cases build a small node graph and hand it to export_depth_maps with
// the inputs of one photograph, which puts maps into a SourceValueMap under node@port and may keep
// them in slots below inputs.vision. A slot's age is its file's write time, so the order of reads
// and writes decides which slot is replaced next.
engine::RgbaImage grey_ramp(std::uint64_t w, std::uint64_t h) {
    std::vector<float> plane(w * h);
    // Every row runs from 0 at the left to 1 at the right, in steps of 1/6 for w 7. The width must
    // be at least 2: with w 1 the division is 0 by 0 and gives NaN.
    for (std::uint64_t i = 0; i < plane.size(); ++i)
        plane[i] = static_cast<float>(i % w) / static_cast<float>(w - 1);
    return depth_plane_picture(plane, w, h);
}

std::string file_text(const fs::path& path) {
    // An unreadable file gives an empty text, so two failed reads would compare equal. A caller
    // comparing two files should check a size as well.
    auto text = base::read_file(path);
    return text ? *text : std::string();
}

TEST(ExportDepthSlotFiles, AStoredMapIsFoundAgainByItsKey) {
    TempDir dir("tervix-export-depth");
    const engine::RgbaImage map = grey_ramp(7, 3);
    ASSERT_TRUE(write_export_depth_slot(dir.path(), 0x1234, map));
    const fs::path slot = export_depth_path(dir.path(), 0);
    // A 20-byte header, then one 4-byte float a pixel: 7 x 3 is 21 floats, so 104 bytes in all.
    EXPECT_EQ(fs::file_size(slot), 20u + 4u * 21u);
    // The staging file must not outlive a successful write.
    EXPECT_FALSE(fs::exists(dir.path() / "smartmasks" / kExportDepthStagingName));
    const auto header = read_export_depth_header(slot);
    ASSERT_TRUE(header);
    EXPECT_EQ(*header, (ExportDepthHeader{0x1234, 7, 3}));
    const auto back = read_export_depth_slot(dir.path(), 0x1234);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width, 7u);
    for (std::uint64_t x = 0; x < 7; ++x) EXPECT_EQ(back->pixel(x, 2), map.pixel(x, 2));
    // The neighbouring key must miss although a whole slot lies in the folder: the key in the
    // header decides, not the presence of a file.
    EXPECT_FALSE(read_export_depth_slot(dir.path(), 0x1235));
}

// The export writes its plane as it is: the same file as its grey picture's, and a plane of
// another length writes nothing.
TEST(ExportDepthSlotFiles, APlaneIsStoredAsItsPictureWouldBe) {
    TempDir dir("tervix-export-depth");
    std::vector<float> plane(9 * 5);
    // The 45 values run from 0 to 44/44, except that indices 3, 10, 17 and so on take the largest
    // float below 1. Any rounding on the way to the file would turn those into 1 and show up
    // below.
    for (std::size_t i = 0; i < plane.size(); ++i)
        plane[i] = i % 7 == 3 ? std::nextafter(1.0f, 0.0f) : static_cast<float>(i) / 44.0f;
    // Separate folders, so that both writers start empty and both files land in slot 0.
    ASSERT_TRUE(write_export_depth_slot(dir.path() / "a", 0x77, depth_plane_picture(plane, 9, 5)));
    ASSERT_TRUE(write_export_depth_plane(dir.path() / "b", 0x77, plane, 9, 5));
    const std::string from_picture = file_text(export_depth_path(dir.path() / "a", 0));
    // Checked before the comparison, so that two unreadable files cannot pass as equal.
    EXPECT_EQ(from_picture.size(), 20u + 4u * 45u);
    EXPECT_EQ(file_text(export_depth_path(dir.path() / "b", 0)), from_picture);
    const auto back = read_export_depth_slot(dir.path() / "b", 0x77);
    ASSERT_TRUE(back);
    // The plane is stored row by row: index 20 is x 2, y 2 in a picture 9 wide. Reading spreads
    // the one stored float over R, G and B and sets alpha to 1.
    for (std::size_t i = 0; i < plane.size(); ++i)
        ASSERT_EQ(back->pixel(i % 9, i / 9), (engine::RgbaPixel{plane[i], plane[i], plane[i], 1}));
    // The plane has 45 values: 9 x 4 wants 36 and 10 x 5 wants 50, so a plane too long and one too
    // short are both refused.
    EXPECT_FALSE(write_export_depth_plane(dir.path() / "c", 0x77, plane, 9, 4));
    EXPECT_FALSE(write_export_depth_plane(dir.path() / "c", 0x77, plane, 10, 5));
    EXPECT_FALSE(fs::exists(export_depth_path(dir.path() / "c", 0)));
}

// A slot has room for one float a pixel, so a picture whose channels differ, or whose alpha is not
// 1, could not be read back as it was and has to be refused.
TEST(ExportDepthSlotFiles, OnlyGreyOpaquePicturesAreStored) {
    TempDir dir("tervix-export-depth");
    engine::RgbaImage green = grey_ramp(4, 2);
    auto px = green.pixel(3, 1);
    // One float step upwards: the ramp is 1.0 in column 3, so green becomes the next float above
    // 1. A comparison with a tolerance would let it through.
    px[1] = std::nextafter(px[1], 2.0f);
    green.set_pixel(3, 1, px);
    EXPECT_FALSE(write_export_depth_slot(dir.path(), 1, green)) << "green off by its last bit";
    engine::RgbaImage clear = grey_ramp(4, 2);
    auto a = clear.pixel(0, 0);
    a[3] = 0.999f;
    clear.set_pixel(0, 0, a);
    EXPECT_FALSE(write_export_depth_slot(dir.path(), 1, clear));
    // Both refusals come before any slot file is made.
    EXPECT_FALSE(fs::exists(export_depth_path(dir.path(), 0)));
}

TEST(ExportDepthSlotFiles, DamagedAndForeignFilesAreMisses) {
    TempDir dir("tervix-export-depth");
    ASSERT_TRUE(write_export_depth_slot(dir.path(), 9, grey_ramp(5, 5)));
    const fs::path slot = export_depth_path(dir.path(), 0);
    // The valid file is 20 + 4 * 25 = 120 bytes; the damaged ones are cut from or added to this
    // text.
    const std::string whole = file_text(slot);
    struct Case {
        const char* what;
        std::string bytes;
    };
    std::string foreign = whole;
    // Length and key stay right, so the changed fourth byte is the one reason to miss.
    foreign[3] = '1';
    std::string longer = whole + "x";
    const Case cases[] = {
        {"one byte too few", whole.substr(0, whole.size() - 1)},
        {"one byte too many", longer},
        {"header only", whole.substr(0, 20)},
        {"shorter than a header", whole.substr(0, 19)},
        {"another magic", foreign},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        // The same slot is overwritten each time, so no whole copy under key 9 is left that could
        // answer the read.
        ASSERT_TRUE(base::write_file_atomic(slot, c.bytes));
        EXPECT_FALSE(read_export_depth_slot(dir.path(), 9)) << c.what;
    }
    // A header claiming a huge picture is refused on its length, never allocated.
    std::string huge = whole.substr(0, 12);
    // The first 12 bytes are kept and the last 8 of the header, width and height, become
    // 0xffffffff. The explicit length of 8 fixes how many bytes are appended.
    huge += std::string("\xff\xff\xff\xff\xff\xff\xff\xff", 8);
    ASSERT_TRUE(base::write_file_atomic(slot, huge));
    EXPECT_FALSE(read_export_depth_slot(dir.path(), 9));
    // The pixel count is just under 2^64, and at 4 bytes a pixel the size passes it. The function
    // answers with no value instead of a wrapped, small number that a short file might match.
    EXPECT_FALSE(export_depth_file_bytes(0xffffffffu, 0xffffffffu)) << "overflows 64 bits";
    EXPECT_EQ(export_depth_file_bytes(300, 200), 20u + 4u * 60000u);
}

TEST(ExportDepthSlotFiles, AFifthKeyReplacesTheLeastRecentlyUsedSlot) {
    TempDir dir("tervix-export-depth");
    // Slot times are set by hand from this one moment, so the order of age does not hang on how
    // finely the file system stamps quick writes.
    const auto now = fs::file_time_type::clock::now();
    // Keys 1 to 4 fill slots 0 to 3 in that order, because an unused slot is taken before a used
    // one is replaced. Key 1 is dated 9 hours back and key 4 is dated 6 hours back.
    for (std::uint64_t key = 1; key <= 4; ++key) {
        ASSERT_TRUE(write_export_depth_slot(dir.path(), key, grey_ramp(3, 2)));
        fs::last_write_time(export_depth_path(dir.path(), key - 1),
                            now - 10h + std::chrono::hours(key));
    }
    // A hit on key 1 (the oldest slot) makes it the newest; key 2 goes next.
    ASSERT_TRUE(read_export_depth_slot(dir.path(), 1));
    // The slot was dated 9 hours back, so a time within the last hour can only come from the read.
    EXPECT_GT(fs::last_write_time(export_depth_path(dir.path(), 0)), now - 1h);
    // Slot 1, dated 8 hours back, is now the oldest of the four and takes key 5.
    ASSERT_TRUE(write_export_depth_slot(dir.path(), 5, grey_ramp(3, 2)));
    EXPECT_EQ(read_export_depth_header(export_depth_path(dir.path(), 1))->key, 5u);
    EXPECT_TRUE(read_export_depth_slot(dir.path(), 1));
    // Key 2 was in the replaced slot and is gone, while keys 1 and 3 are still found around it.
    EXPECT_FALSE(read_export_depth_slot(dir.path(), 2));
    EXPECT_TRUE(read_export_depth_slot(dir.path(), 3));
    // A short slot holding a key is a miss, and replaced only when it is the oldest.
    const fs::path third = export_depth_path(dir.path(), 2);
    const std::string bytes = file_text(third);
    // Cutting one byte leaves the header with key 3 readable, so the miss comes from the length.
    ASSERT_TRUE(base::write_file_atomic(third, bytes.substr(0, bytes.size() - 1)));
    EXPECT_FALSE(read_export_depth_slot(dir.path(), 3));
    // The read of key 3 and the rewrite above both made this slot recent. Without the older date,
    // slot 3 with key 4, dated 6 hours back, would be replaced instead.
    fs::last_write_time(third, now - 20h);
    ASSERT_TRUE(write_export_depth_slot(dir.path(), 6, grey_ramp(3, 2)));
    EXPECT_EQ(read_export_depth_header(third)->key, 6u);
}

TEST(ExportDepthSlotFiles, TheFolderUsageCountsItsOwnFiles) {
    TempDir dir("tervix-export-depth");
    const fs::path folder = dir.path() / "smartmasks";
    // The subfolder must not add to the count.
    fs::create_directories(folder / "sub");
    // Six names of five bytes each, which makes the 30 bytes expected below. Hex names count in
    // either letter case, and slot numbers may have more than one digit.
    const char* counted[] = {"exportdepth-next.f32", "exportdepth-0.f32", "exportdepth-3.f32",
                             "exportdepth-12.f32", "0123456789abcdef.png", "0123456789ABCDEF.png"};
    // In turn: a g, which is no hex digit, two slot names with the wrong ending, a foreign name,
    // and a hex name that is too short.
    const char* ignored[] = {"0123456789abcdeg.png", "exportdepth-0.png", "exportdepth-next.png",
                             "denoise-full-1.json", "abcd.png"};
    // The unnamed stream closes at the end of the statement, so the bytes are on file before the
    // folder is measured.
    for (const char* name : counted) std::ofstream(folder / name) << "12345";
    for (const char* name : ignored) std::ofstream(folder / name) << "12345";
    EXPECT_EQ(raster_usage(folder), (std::pair<std::uint64_t, std::uint64_t>{6, 30}));
    // A folder that does not exist counts as empty and is no error.
    EXPECT_EQ(raster_usage(dir.path() / "missing"), (std::pair<std::uint64_t, std::uint64_t>{0, 0}));
    EXPECT_TRUE(is_export_depth_file_name("exportdepth-7.f32"));
    EXPECT_TRUE(is_export_depth_file_name("ABCDEF0123456789.png"));
    // The name test is narrower than the usage count: exportdepth-12.f32 is counted above but is
    // not accepted here.
    EXPECT_FALSE(is_export_depth_file_name("exportdepth-12.f32"));
    EXPECT_FALSE(is_export_depth_file_name("exportdepth-next.png"));
}

TEST(ExportDepthKeys, TheKeyTextAndTheLevels) {
    // The text is pinned letter for letter, since a changed text means other keys and stored slots
    // that are no longer found. Numbers are padded to 16 hex digits, an absent one becomes a dash,
    // and the identity goes in as it is, with its own bar.
    EXPECT_EQ(export_depth_key_text(0xab, std::nullopt, 0, "id|g0", 300, 200),
              "exportdepth|1|00000000000000ab|-|0000000000000000|id|g0|300x200");
    EXPECT_EQ(export_depth_key_text(1, 2, 3, "x", 1, 1),
              "exportdepth|1|0000000000000001|0000000000000002|0000000000000003|x|1x1");
    // Without levels the key passes through unchanged, so it stays equal to the key of the map
    // before levels.
    EXPECT_EQ(export_levels_key(7, std::nullopt), 7u);
    const engine::DepthBand band{true, 0.1f, 1.0f, 1.0f, 0.0f, 0.0f};
    // The five numbers enter with four decimals, so 0.1f is written 0.1000 and its float error
    // does not reach the key. The leading flag is not part of the text.
    EXPECT_EQ(export_levels_key(7, band),
              base::fnv1a64("7|levels|0.1000|1.0000|1.0000|0.0000|0.0000"));
}

// The depth node feeds the output with its picture and the node "lay" with its depth port; the
// type of "lay" is what callers vary. depth_params is pasted in unquoted, so it must be a whole
// JSON object, and the doubled braces are fmt's escape for single ones.
UiGraphWire export_graph(std::string_view depth_params, std::string_view layer_type) {
    auto graph = read_ui_graph(fmt::format(R"({{"graph_id":"g","nodes":[
        {{"id":"src","type":"tervix.image_source","enabled":true,"params":{{}}}},
        {{"id":"dm","type":"tervix.depth_map","enabled":true,"params":{}}},
        {{"id":"lay","type":"{}","enabled":true,"params":{{"name":"depth"}}}},
        {{"id":"out","type":"tervix.output","enabled":true,"params":{{}}}}],
        "connections":[{{"from":["src","out"],"to":["dm","in"]}},
          {{"from":["dm","out"],"to":["out","in"]}},
          {{"from":["dm","depth"],"to":["lay","mask"]}}]}})",
                                           depth_params, layer_type));
    EXPECT_TRUE(graph);
    // If the text does not parse, the expectation has already failed and the caller goes on with
    // an empty graph instead of reading an absent value.
    return graph ? std::move(*graph) : UiGraphWire{};
}

TEST(ExportDepthMaps, AnOpenExrPassAtFullSizeThenFromItsSlot) {
    TempDir dir("tervix-export-depth");
    constexpr std::uint64_t w = 60;
    constexpr std::uint64_t h = 20;
    std::vector<float> grey(w * h, 0.2f);
    std::vector<float> z(w * h);
    // Z rises from 2 at the left to 8 at the right. The step is expected to map it to (z - 2) / 6,
    // which gives the 0 and 1 checked at the two ends below.
    for (std::uint64_t i = 0; i < z.size(); ++i)
        z[i] = 2.0f + 6.0f * static_cast<float>(i % w) / static_cast<float>(w - 1);
    const fs::path file = dir.path() / "render.exr";
    // The colour goes into the unnamed layer and the Z channel into one named "depth".
    const std::vector<io::ExrWriteLayer> layers = {{"", {{"R", grey}, {"G", grey}, {"B", grey}}},
                                                   {"depth", {{"Z", z}}}};
    ASSERT_TRUE(io::write_exr_layers(file, w, h, layers, {}));
    ExportDepthInputs inputs;
    inputs.vision = dir.path() / "vision";
    inputs.image_id = "img_exr";
    inputs.identity = "img_exr|g0";
    inputs.photograph = std::make_shared<const engine::RgbaImage>(
        engine::RgbaImage::filled(w, h, {0.2f, 0.2f, 0.2f, 1.0f}));
    inputs.exr = exr_pass_source(file);
    ASSERT_TRUE(inputs.exr);
    const UiGraphWire graph = export_graph(R"({"edges":0,"flatten":0})", "tervix.export_layer");
    SourceValueMap planted;
    const ExportDepthOutcome first = export_depth_maps(graph, inputs, planted);
    EXPECT_TRUE(first.planted);
    EXPECT_TRUE(first.stored);
    EXPECT_FALSE(first.from_slot);
    // The map is filed under the node's id and the port it leaves by.
    ASSERT_TRUE(planted.contains("dm@depth"));
    const auto& entry = planted.at("dm@depth");
    EXPECT_TRUE(entry.measured) << "an unsmoothed pass keeps its measured values";
    EXPECT_EQ(entry.image->width, w);
    EXPECT_NEAR(entry.image->pixel(0, 5)[0], 0.0f, 1e-6);
    EXPECT_NEAR(entry.image->pixel(w - 1, 5)[0], 1.0f, 1e-6);
    const fs::path slot = export_depth_path(inputs.vision, 0);
    const std::string stored = file_text(slot);
    // Dated back, so that the second run's mark on the slot can be told from the first run's
    // write.
    fs::last_write_time(slot, fs::file_time_type::clock::now() - 5h);
    // A fresh map, so that what is found in it was planted by the second run.
    SourceValueMap again;
    const ExportDepthOutcome second = export_depth_maps(graph, inputs, again);
    EXPECT_TRUE(second.from_slot);
    EXPECT_FALSE(second.stored);
    // Graph and inputs are the same, so the key must be the same; otherwise the second run would
    // fill another slot.
    EXPECT_EQ(second.slot_key, first.slot_key);
    EXPECT_EQ(file_text(slot), stored) << "a hit rewrites nothing";
    EXPECT_GT(fs::last_write_time(slot), fs::file_time_type::clock::now() - 1h);
    EXPECT_EQ(again.at("dm@depth").image->pixel(30, 3), entry.image->pixel(30, 3));
    EXPECT_FALSE(fs::exists(export_depth_path(inputs.vision, 1)));
    // Other levels: another key and another slot.
    const UiGraphWire levelled =
        export_graph(R"({"edges":0,"flatten":0,"depth_white":0.5})", "tervix.export_layer");
    SourceValueMap third;
    const ExportDepthOutcome other = export_depth_maps(levelled, inputs, third);
    EXPECT_TRUE(other.stored);
    EXPECT_NE(other.slot_key, first.slot_key);
    EXPECT_TRUE(fs::exists(export_depth_path(inputs.vision, 1)));
    // The levelled map is the map through the node's levels, planted and stored alike.
    const auto band = depth_levels_params(levelled);
    ASSERT_TRUE(band);
    // The expected picture starts from the first run's map, which was made without levels, and can
    // therefore be compared bit for bit.
    const engine::RgbaImage want = levelled_depth(*entry.image, *band);
    const auto kept = read_export_depth_slot(inputs.vision, other.slot_key);
    ASSERT_TRUE(kept);
    // Equality is exact for the planted and the stored picture alike, since the slot keeps whole
    // floats.
    for (std::uint64_t y = 0; y < h; ++y)
        for (std::uint64_t x = 0; x < w; ++x) {
            ASSERT_EQ(third.at("dm@depth").image->pixel(x, y), want.pixel(x, y)) << x << "," << y;
            ASSERT_EQ(kept->pixel(x, y), want.pixel(x, y)) << x << "," << y;
        }
    // Without this, levels that change nothing would pass the comparison above. Column 50 holds
    // 50/59, about 0.85, well above the depth_white of 0.5.
    EXPECT_NE(want.pixel(50, 3), entry.image->pixel(50, 3)) << "the levels move the far end";
    // A plain node fed by the depth port triggers only in a layered format.
    const UiGraphWire plain = export_graph(R"({"edges":0,"flatten":0})", "tervix.invert");
    SourceValueMap jpeg;
    EXPECT_FALSE(export_depth_maps(plain, inputs, jpeg).planted);
    // A run that plants nothing must leave the caller's map untouched.
    EXPECT_TRUE(jpeg.empty());
    // Graph and files stay the same, so the flag alone turns the answer around.
    inputs.layered = true;
    EXPECT_TRUE(export_depth_maps(plain, inputs, jpeg).planted);
}

TEST(ExportDepthMaps, AStoredRasterScaledUpOrNothing) {
    TempDir dir("tervix-export-depth");
    ExportDepthInputs inputs;
    inputs.vision = dir.path() / "vision";
    inputs.image_id = "img_jpg";
    inputs.identity = "img_jpg|g0";
    inputs.file_depth = 0x77;
    inputs.photograph = std::make_shared<const engine::RgbaImage>(
        engine::RgbaImage::filled(40, 30, {0.3f, 0.2f, 0.1f, 1.0f}));
    // Neither edges nor flatten is given, so both keep their defaults. The last case below sets
    // them to 0 and gets nothing.
    const UiGraphWire graph = export_graph(R"({"near_clip":5})", "tervix.export_layer");
    SourceValueMap planted;
    EXPECT_FALSE(export_depth_maps(graph, inputs, planted).planted) << "nothing stored yet";
    EXPECT_TRUE(planted.empty());
    // The depth tools' raster: keyed by the model and its size only.
    DepthMapSettings model;
    // Default settings must give the key the step looks for with this graph, and near_clip must
    // not enter it; otherwise the raster written below would not be found.
    const std::uint64_t key = depth_cache_key(inputs.image_id, model, inputs.file_depth);
    // 8 x 6 has the proportions of the 40 x 30 photograph, so it is scaled up five times both
    // ways.
    auto png = io::encode_png16_display(grey_ramp(8, 6));
    ASSERT_TRUE(png);
    fs::create_directories(smart_mask_path(inputs.vision, key).parent_path());
    ASSERT_TRUE(base::write_file_atomic(
        smart_mask_path(inputs.vision, key),
        std::string_view(reinterpret_cast<const char*>(png->data()), png->size())));
    const ExportDepthOutcome made = export_depth_maps(graph, inputs, planted);
    ASSERT_TRUE(made.planted);
    EXPECT_TRUE(made.stored) << "the guide rendered from the graph is what the key promises";
    const auto& entry = planted.at("dm@depth");
    // Unlike the unsmoothed EXR pass, a map scaled up from a raster does not count as measured.
    EXPECT_FALSE(entry.measured);
    // The size is the photograph's, not the raster's.
    EXPECT_EQ(entry.image->width, 40u);
    EXPECT_EQ(entry.image->height, 30u);
    // Scaling and refinement leave no exact values to expect, so the check is that the ramp still
    // rises from left to right, a little inside both borders.
    EXPECT_LT(entry.image->pixel(2, 15)[0], entry.image->pixel(37, 15)[0]);
    // All four refinements 0 and no pass: the preview rasters stay.
    SourceValueMap untouched;
    // The raster and the slot of the run above are still there, so it is the settings that keep
    // the step from planting.
    EXPECT_FALSE(export_depth_maps(export_graph(R"({"edges":0,"flatten":0})", "tervix.export_layer"),
                                   inputs, untouched)
                     .planted);
}

}  // namespace
}  // namespace tervix::app::export_depth_test
