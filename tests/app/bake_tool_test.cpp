// tervix-dev bake on real files: the bake beside the photograph under free sibling names with
// its camera record and packet, the refused format, a model noise reduction from its stored
// result, the Warp layer's plan, and the layer-mask bake's operation text.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "io/encode/jpeg_encode.h"
#include "io/encode/png_encode.h"
#include "io/image_decode.h"
#include "io/metadata/render_xmp.h"
#include "support/nlohmann.h"
#include "support/run_shell.h"
#include "support/temp_dir.h"

namespace tervix::app {
namespace {

namespace fs = std::filesystem;

// Runs the tervix-dev program as a child process and compares its exit code and text with exact
// expectations. The two tests that bake photographs put a small picture and a JSON graph into a
// temporary folder, quote both paths for the shell and hand a command line to `dev`. The results
// land in that same folder, so a later command sees the files an earlier one left, and the order
// of the commands decides the expected names. The mask operation test needs no files and checks
// the printed text alone.
struct Outcome {
    int code = -1;
    std::string out;  // standard output and standard error, the final line break dropped
};

// The arguments go to the shell as they stand, so the caller quotes its own paths.
Outcome dev(const std::string& arguments) {
    auto run = test_support::run_shell(std::string("'") + TERVIX_DEV + "' " + arguments + " 2>&1");
    // Just one line break goes; a second one, or a trailing space, stays and fails an exact
    // comparison.
    if (!run.output.empty() && run.output.back() == '\n') run.output.pop_back();
    return {run.code, std::move(run.output)};
}

// Binary mode matters because encoded JPEG and PNG bytes pass through here too. The stream is a
// temporary, closed at the end of the statement, so the child process finds the file complete.
void write_text(const fs::path& path, std::string_view text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A flat grey 40 x 30 JPEG.
bool write_grey_photo(const fs::path& path) {
    std::vector<std::uint8_t> rgb(40 * 30 * 3, 120);
    auto jpeg = io::encode_jpeg_rgb8(rgb, 40, 30, 90);
    if (!jpeg) return false;
    write_text(path, std::string(jpeg->begin(), jpeg->end()));
    return true;
}

// A chain: `src` feeds `warp`, which enters `layer` through its "blend" port, and `layer` feeds
// `out`.
constexpr std::string_view kGraph = R"({"graph_id":"g","nodes":[
    {"id":"src","type":"tervix.image_source","enabled":true,"params":{}},
    {"id":"warp","type":"tervix.layer_warp","enabled":true,"params":{}},
    {"id":"layer","type":"tervix.blend","enabled":true,"params":{}},
    {"id":"out","type":"tervix.output","enabled":true,"params":{}}],
    "connections":[{"from":["src","out"],"to":["warp","in"]},
                   {"from":["warp","out"],"to":["layer","blend"]},
                   {"from":["layer","out"],"to":["out","in"]}]})";

TEST(BakeTool, BakesBesideThePhotographAndPlansWarpBakes) {
    const test_support::TempDir dir("bake-tool");
    ASSERT_TRUE(write_grey_photo(dir / "a.jpg"));
    write_text(dir / "g.json", kGraph);
    const std::string photo = "'" + (dir / "a.jpg").string() + "'";
    const std::string graph = "'" + (dir / "g.json").string() + "'";
    // The photograph itself holds a.jpg, so the first bake takes a_2.jpg; the second finds that
    // taken too and takes a_3.jpg.
    for (const char* name : {"a_2.jpg", "a_3.jpg"}) {
        const Outcome baked =
            dev("bake " + graph + " " + photo + " --format jpeg --rating 4 --keyword sky");
        ASSERT_EQ(baked.code, 0) << baked.out;
        EXPECT_EQ(baked.out, "{\"path\":\"" + (dir / name).string() + "\"}");
    }
    // A free name is sought per extension: no a.dng exists yet, so this bake gets no number.
    const Outcome dng = dev("bake " + graph + " " + photo + " --format dng");
    ASSERT_EQ(dng.code, 0) << dng.out;
    std::ifstream in(dir / "a.dng", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(bytes.find(io::kRenderedMarker), std::string::npos);
    EXPECT_TRUE(io::decode_image_default(dir / "a_2.jpg"));
    // The option takes a format name, not an extension: "tif" is refused although a "tiff" bake
    // writes a .tif file.
    EXPECT_EQ(dev("bake " + graph + " " + photo + " --format tif").out, "unknown bake format: tif");
    EXPECT_EQ(dev("bake " + graph + " " + photo).code, 2);
    // The plan lists what feeds the layer, source first, and leaves out the layer and the output.
    const Outcome plan = dev("bake warp-plan " + graph + " layer");
    EXPECT_EQ(plan.code, 0);
    EXPECT_EQ(plan.out, R"(["src","warp"])");
    // `warp` is a node of the graph, but of type tervix.layer_warp and not a blend, so it is no
    // layer to plan for.
    const Outcome refused = dev("bake warp-plan " + graph + " warp");
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.out, "no layer warp");
}

// A model noise reduction bakes from the result stored in the application data's vision folder,
// as the program's bake and export read it; without the folder it is refused.
TEST(BakeTool, AModelNoiseReductionBakesFromItsStoredResult) {
    const test_support::TempDir dir("bake-tool-denoise");
    ASSERT_TRUE(write_grey_photo(dir / "a.jpg"));
    write_text(dir / "g.json", R"({"graph_id":"g","nodes":[
        {"id":"src","type":"tervix.image_source","enabled":true,"params":{}},
        {"id":"md","type":"tervix.model_denoise","enabled":true,
         "params":{"luminance":100,"chroma":100,"detail":0}},
        {"id":"out","type":"tervix.output","enabled":true,"params":{}}],
        "connections":[{"from":["src","out"],"to":["md","in"]},
                       {"from":["md","out"],"to":["out","in"]}]})");
    const std::string photo = "'" + (dir / "a.jpg").string() + "'";
    const std::string graph = "'" + (dir / "g.json").string() + "'";
    const Outcome refused = dev("bake " + graph + " " + photo + " --format tiff --id img_a");
    EXPECT_EQ(refused.code, 1);
    EXPECT_EQ(refused.out, "the application-data folder is unknown");
    // A file left by the refused run would also push the later bake from a.tif to another name.
    EXPECT_FALSE(fs::exists(dir / "a.tif"));

    const fs::path data = dir / "data";
    // Prints where the stored result is looked for. This command takes the vision folder itself,
    // while the bake below takes its parent through --app-data; both get the same --id.
    const Outcome key = dev("smart key " + graph + " " + photo + " md --id img_a --vision '" +
                            (data / "vision").string() + "'");
    ASSERT_EQ(key.code, 0) << key.out;
    // With exceptions off, text that is not JSON gives a discarded value, which the next check
    // reports along with the text.
    const auto paths = nlohmann::json::parse(key.out, nullptr, false);
    ASSERT_TRUE(paths.is_object()) << key.out;
    ASSERT_EQ(paths["size"], nlohmann::json::array({40, 30}));
    // Red climbs from 0.05 at column 0 to 0.05 + 0.02 * 39 = 0.83 at column 39. The photograph is
    // flat grey, so a bake that ignored the stored result could not match it in all three columns
    // compared below.
    auto stored = engine::RgbaImage::create(40, 30);
    for (std::uint64_t y = 0; y < 30; ++y)
        for (std::uint64_t x = 0; x < 40; ++x)
            stored.set_pixel(x, y, {0.05f + 0.02f * static_cast<float>(x), 0.3f, 0.1f, 1.0f});
    const auto png = io::encode_png16_display(stored);
    ASSERT_TRUE(png);
    const fs::path raster = paths["smartmasks"].get<std::string>();
    // Opening a stream for writing creates a file but no folders.
    fs::create_directories(raster.parent_path());
    write_text(raster, std::string(png->begin(), png->end()));
    // The record holds the raster's size in bytes, so the raster has to be on disk first.
    write_text(paths["record"].get<std::string>(),
               R"({"width":40,"height":30,"bytes":)" + std::to_string(fs::file_size(raster)) + "}");
    const Outcome baked = dev("bake " + graph + " " + photo +
                              " --format tiff --id img_a --app-data '" + data.string() + "'");
    ASSERT_EQ(baked.code, 0) << baked.out;
    auto picture = io::decode_image_default(dir / "a.tif");
    // The expected values come from the PNG and not from `stored`, so both sides have been through
    // the same encoding.
    auto result = io::decode_image_default(raster);
    ASSERT_TRUE(picture && result);
    for (const std::uint64_t x : {0u, 20u, 39u}) {
        EXPECT_NEAR(picture->pixel(x, 15)[0], result->pixel(x, 15)[0], 0.002f) << x;
        EXPECT_NEAR(picture->pixel(x, 15)[1], result->pixel(x, 15)[1], 0.002f) << x;
    }
}

TEST(BakeTool, ReadsALayerMaskOperationExactly) {
    // 'add ' brings its own shell quotes: without them the shell would drop the space and the
    // program would see a valid "add". "Add" is refused as an input although it is the answer
    // printed for "add".
    const std::pair<const char*, Outcome> cases[] = {
        {"replace", {0, "Replace"}},
        {"add", {0, "Add"}},
        {"subtract", {0, "Subtract"}},
        {"Add", {1, "no such mask operation: Add"}},
        {"'add '", {1, "no such mask operation: add "}},
    };
    for (const auto& [text, expected] : cases) {
        const Outcome got = dev(std::string("bake mask-op ") + text);
        EXPECT_EQ(got.code, expected.code) << text;
        EXPECT_EQ(got.out, expected.out) << text;
    }
}

}  // namespace
}  // namespace tervix::app
