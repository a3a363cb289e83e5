// The layers of an export on disk: the layer files' names beside a TIFF, their sample layouts and
// descriptions, the OpenEXR layers with their names, sample types and style attributes, and the
// export routine carrying the Output node's alpha and the layers into real files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "app/lib/export/export_job.h"
#include "app/lib/export/export_layer_files.h"
#include "app/lib/preview/export_frames.h"
#include "base/fs.h"
#include "engine/executor.h"
#include "engine/memory.h"
#include "io/exr/exr_header.h"
#include "io/image_decode.h"
#include "io/tiff_pages.h"
#include "support/temp_dir.h"
#include "ui_graph_fixtures.h"

namespace tervix::app {
namespace {

namespace fs = std::filesystem;
using tervix::test_support::TempDir;
using testing::ui_graph;
using testing::ui_node;
using testing::ui_wire;

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// vector, not an error, so a missing file shows up in the checks made on the bytes.
std::vector<std::uint8_t> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Finds the text at whatever offset it sits, without parsing the file. Bytes are compared with
// plain chars, so the text should be ASCII: where char is signed, a byte above 127 does not equal
// its char.
bool holds_text(const std::vector<std::uint8_t>& bytes, std::string_view text) {
    return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

// A set makes the comparison independent of the order in which the folder is read. Tests compare
// it whole, so a leftover temporary file fails them just as a missing file does.
std::set<std::string> folder_names(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// One byte is enough to take a name. The result is no valid picture, so it must not be passed to a
// decoder, and an existing file at the path is truncated.
void touch(const fs::path& path) {
    std::ofstream(path) << "x";
}

// Every pixel is the same, so scaling the value to another size should leave its samples unchanged
// and tests can compare them with the input.
engine::NodeValue image_value(std::uint64_t w, std::uint64_t h, engine::RgbaPixel pixel) {
    return engine::make_image_value(engine::RgbaImage::filled(w, h, pixel));
}

engine::NodeValue mask_value(std::uint64_t w, std::uint64_t h, float value) {
    engine::MaskPlane mask = engine::MaskPlane::create(w, h);
    for (float& v : mask.values()) v = value;
    return engine::make_mask_value(std::move(mask));
}

// Fills in the name and the value only. Depth, part, separate alpha and style keep their defaults
// until a test sets them.
ExportLayer layer(std::string name, engine::NodeValue value) {
    ExportLayer out;
    out.name = std::move(name);
    out.value = std::move(value);
    return out;
}

// Notes as "level message".
std::vector<std::string> collected;
// Each call empties the shared list, so after a new sink is made, index 0 is the first note of
// that round. The notes are copied into strings because the views need not outlive the call.
WarningSink collecting_sink() {
    collected.clear();
    return [](std::string_view level, std::string_view message) {
        collected.push_back(std::string(level) + " " + std::string(message));
    };
}

// ---- TIFF layer files ----

TEST(ExportLayerFiles, NamesStayBesideTheMainFileWithUnsafeCharactersMapped) {
    // The expected name is the main file's stem, a dot, the mapped layer name and the extension
    // passed in. In "../../etc" each dot and slash becomes an underscore, six in all, so the name
    // cannot climb out of the folder. Outer spaces are trimmed while inner spaces, brackets and
    // accents stay. A blank name becomes "Preset", and a stem that is not valid UTF-8 (the byte
    // 0xff) becomes "export".
    struct Case {
        const char* main;
        const char* layer;
        const char* file;
    };
    const Case cases[] = {
        {"/d/photo.tif", "Sky/Top", "/d/photo.Sky_Top.tif"},
        {"/d/photo.tif", "../../etc", "/d/photo.______etc.tif"},
        {"/d/photo.tif", "a\nb\\c", "/d/photo.a_b_c.tif"},
        {"/d/photo.tif", "   ", "/d/photo.Preset.tif"},
        {"/d/photo.tif", " Ciel (été) ", "/d/photo.Ciel (été).tif"},
        {"/d/noext", "Sky", "/d/noext.Sky.tif"},
        {"/d/\xff.tif", "Sky", "/d/export.Sky.tif"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(export_layer_file_path(c.main, "tif", c.layer), fs::path(c.file)) << c.layer;
    }
}

TEST(ExportLayerFiles, EachLayerIsOneTiffAtTheOutputSizeNumberedWhenItsNameIsTaken) {
    const TempDir dir("export-layer-files");
    const fs::path main = dir / "photo.tif";
    touch(main);
    // "Sky/Top" maps to this name, so the first round already has to move on to "-2".
    touch(dir / "photo.Sky_Top.tif");
    std::vector<ExportLayer> layers;
    layers.push_back(layer("Sky/Top", image_value(8, 4, {0.5f, 0.25f, 0.125f, 0.5f})));
    // The mask is 4 x 2 while the output is 16 x 8, so this layer has to be enlarged. The page
    // sizes checked below are the output's, not the layer's.
    layers.push_back(layer("Shadow", mask_value(4, 2, 0.5f)));
    ExportLayer depth = layer("Depth", image_value(8, 4, {0.2f, 0.2f, 0.2f, 1.0f}));
    // The value is still a four-channel image. The flag alone makes it a single-sample file.
    depth.depth = true;
    layers.push_back(std::move(depth));
    struct Case {
        const char* format;
        std::uint16_t bits;
    };
    // Both rounds write into the same folder. The second finds the first one's files in place,
    // which takes Sky_Top on to "-3" and Shadow and Depth to "-2".
    for (const Case& c : {Case{"tiff", 16}, Case{"tiff32", 32}}) {
        SCOPED_TRACE(c.format);
        ExportJobSettings settings;
        settings.format = c.format;
        auto written =
            write_export_layer_files(main, "tif", 16, 8, layers, settings, collecting_sink());
        ASSERT_TRUE(written) << written.error();
        ASSERT_EQ(written->size(), 3u);
        // The returned paths follow the order of the layers, so index i pairs each file with its
        // sample count: 4 for the image, 1 for the mask and 1 for the depth layer.
        const std::uint16_t samples[] = {4, 1, 1};
        for (std::size_t i = 0; i < 3; ++i) {
            const auto bytes = read_bytes((*written)[i]);
            const auto pages = io::list_tiff_pages(bytes);
            ASSERT_EQ(pages.size(), 1u) << (*written)[i];
            EXPECT_EQ(pages[0].width, 16u);
            EXPECT_EQ(pages[0].height, 8u);
            EXPECT_EQ(pages[0].samples_per_pixel, samples[i]) << (*written)[i];
            EXPECT_EQ(pages[0].bits_per_sample, c.bits);
        }
        // The description inside the file keeps the layer's name as given, slash included. Only
        // the file name is mapped.
        EXPECT_TRUE(holds_text(read_bytes((*written)[0]), "Tervix export layer: Sky/Top"));
        ASSERT_FALSE(collected.empty());
        // The note names the unnumbered file in both rounds. In the second it goes straight from
        // "photo.Sky_Top.tif" to the "-3" file and does not mention "-2".
        EXPECT_EQ(collected[0], "info " + (dir / "photo.Sky_Top.tif").string() +
                                    " already exists; writing " + (*written)[0].string() +
                                    " instead");
    }
    // Two rounds, each numbered past what stood there; nothing but finished files in the folder.
    EXPECT_EQ(
        folder_names(dir.path()),
        (std::set<std::string>{"photo.tif", "photo.Sky_Top.tif", "photo.Sky_Top-2.tif",
                               "photo.Sky_Top-3.tif", "photo.Shadow.tif", "photo.Shadow-2.tif",
                               "photo.Depth.tif", "photo.Depth-2.tif"}));
    // Formats other than TIFF write nothing here.
    auto none = write_export_layer_files(dir / "p.png", "png", 16, 8, layers, {}, {});
    // Success with an empty list, not an error, so a caller can make this call for any format and
    // just take what comes back.
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST(ExportLayerFiles, AnEncoderFailureIsTheEncodersTextAndStopsBeforeTheNextLayer) {
    // A budget too small for the 16-bit grey encoding of a 256 x 256 layer.
    const TempDir dir("export-layer-refused");
    const fs::path main = dir / "photo.tif";
    touch(main);
    std::vector<ExportLayer> layers;
    layers.push_back(layer("Shadow", mask_value(4, 2, 0.5f)));
    layers.push_back(layer("Sky", mask_value(4, 2, 0.25f)));
    ExportJobSettings settings;
    settings.format = "tiff";
    // The budget is 16 x 1024 = 16384 bytes, while 256 x 256 samples of 2 bytes need 131072. The
    // override lasts until this object is destroyed at the end of the test, so it covers both
    // calls below.
    const engine::MemoryBudgetOverride small(engine::MemoryBudget::create(16u << 10));
    // Encoding the first layer directly gives the reference text. Writing the files must then fail
    // with exactly that text, with nothing added.
    const auto encoded = encode_export_layer_tiff(layers[0], 256, 256, settings);
    ASSERT_FALSE(encoded);
    EXPECT_TRUE(encoded.error().starts_with("Not enough memory")) << encoded.error();
    auto written = write_export_layer_files(main, "tif", 256, 256, layers, settings, {});
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), encoded.error());
    // Neither a partial file for "Shadow" nor a file for "Sky" may remain.
    EXPECT_EQ(folder_names(dir.path()), std::set<std::string>{"photo.tif"});
}

TEST(ExportLayerFiles, PlanesFollowTheLayersKindPartAndSeparateAlpha) {
    ExportLayer alpha_part = layer("A", image_value(2, 2, {1.0f, 1.0f, 1.0f, 0.25f}));
    alpha_part.part = "alpha";
    // The part "alpha" reads the image's fourth channel, 0.25, and leaves out its colour, which is
    // 1.
    EXPECT_EQ(layer_plane(PlaneMode::Image, alpha_part.value, "alpha", 2, 2),
              std::vector<float>(4, 0.25f));
    // A separate alpha takes precedence over the one in the image: the plane reads 0.75, not 0.25.
    alpha_part.alpha = mask_value(2, 2, 0.75f);
    EXPECT_EQ(*layer_alpha_plane(alpha_part, 2, 2), std::vector<float>(4, 0.75f));
    // An image asked for as one plane is reduced to its luminance. Pure red gives the Rec. 709 red
    // weight, 0.2126, where a plain average would give 0.3333.
    const auto luma =
        layer_plane(PlaneMode::Image, image_value(1, 1, {1.0f, 0.0f, 0.0f, 1.0f}), "rgb", 1, 1);
    EXPECT_FLOAT_EQ(luma[0], 0.2126f);
    // A mask without pixels still gives a full plane, 3 x 2 = 6 zeros, so the caller can rely on
    // the size it asked for.
    EXPECT_EQ(layer_plane(PlaneMode::Mask, mask_value(0, 0, 0), "rgb", 3, 2),
              std::vector<float>(6, 0.0f));
    // A mask layer with no separate alpha set has no alpha plane. The result is empty rather than
    // a plane of ones.
    EXPECT_FALSE(layer_alpha_plane(layer("M", mask_value(2, 2, 1.0f)), 2, 2));
}

TEST(ExportLayerFiles, FinishingLayersRecordTheirStyleAndAreLinearisedOnlyAsFloat) {
    ExportLayer paint = layer("Paint", image_value(2, 2, {0.5f, 0.5f, 0.5f, 1.0f}));
    // The fields are blend mode, group and opacity, in that order. The description prints them as
    // mode, opacity and group.
    paint.style = LayerStyle{"screen", "G1", 37.5f};
    EXPECT_EQ(export_layer_description(paint, false),
              "Tervix Finish layer 'Paint': mode=screen, opacity=37.5, group=G1 - record only, no "
              "reader acts on it; display-referred, a linear merge will not reproduce the "
              "composite");
    // The second argument only chooses the wording: true states that the values were linearized,
    // false that they are still display-referred. The pixels are converted elsewhere, in
    // exr_layer_for.
    EXPECT_NE(export_layer_description(paint, true)
                  .find("; painted display-referred, linearized into scene-linear here, a linear"),
              std::string::npos);
    const ExrLayerPlanes planes = exr_layer_for(paint, 2, 2);
    ASSERT_EQ(planes.channels.size(), 4u);
    // The sRGB curve gives ((0.5 + 0.055) / 1.055) ^ 2.4, about 0.2140.
    EXPECT_NEAR(planes.channels[0].values[0], 0.2140f, 1e-4) << "sRGB 0.5 in linear light";
    // The style is what marks a layer as painted display-referred. Without it the same 0.5 counts
    // as linear already and must come through exactly, hence the strict comparison.
    paint.style.reset();
    EXPECT_EQ(exr_layer_for(paint, 2, 2).channels[0].values[0], 0.5f);
}

// ---- OpenEXR ----

TEST(ExportExr, LayersGetTheirChannelsTypesNumberedNamesAndStyleAttributes) {
    struct Case {
        ExportLayer record;
        std::vector<std::string> channels;
    };
    // The layer's own name, "Z-pass", does not reach the file: the depth flag renames it to "mist"
    // with the single channel "Z".
    ExportLayer depth = layer("Z-pass", mask_value(4, 4, 3.0f));
    depth.depth = true;
    ExportLayer alpha = layer("Matte", image_value(4, 4, {1, 1, 1, 0.5f}));
    // The same kind of image that gives R, G, B and A below gives only "A" once its part is
    // "alpha".
    alpha.part = "alpha";
    const std::vector<Case> cases = {
        {depth, {"Z"}},
        {layer("Shadow", mask_value(2, 2, 0.5f)), {"A"}},
        {alpha, {"A"}},
        {layer("Sky", image_value(2, 2, {0.1f, 0.2f, 0.3f, 1.0f})), {"R", "G", "B", "A"}},
    };
    for (const Case& c : cases) {
        const ExrLayerPlanes planes = exr_layer_for(c.record, 4, 4);
        std::vector<std::string> names;
        for (const auto& channel : planes.channels) {
            names.push_back(channel.name);
            // A 4 x 4 output means 16 values per channel, also for the 2 x 2 layers, which have to
            // be enlarged first.
            EXPECT_EQ(channel.values.size(), 16u);
        }
        EXPECT_EQ(names, c.channels) << c.record.name;
        EXPECT_EQ(planes.name, c.record.depth ? "mist" : c.record.name);
    }

    const TempDir dir("export-exr");
    // The depth layer is listed twice on purpose. Both copies become "mist", and as channel names
    // must differ within the file, the second is written as "mist-2".
    std::vector<ExportLayer> layers = {depth, depth, layer("Shadow", mask_value(2, 2, 0.5f))};
    ExportLayer paint = layer("Paint", image_value(4, 4, {0.5f, 0.5f, 0.5f, 1.0f}));
    // The empty group checks that a style field without a value leaves out its attribute instead
    // of writing an empty one.
    paint.style = LayerStyle{"multiply", "", 37.5f};
    layers.push_back(std::move(paint));
    const engine::RgbaImage picture = engine::RgbaImage::filled(4, 4, {0.25f, 0.5f, 1.0f, 1.0f});
    touch(dir / "a.exr");
    auto written =
        write_exr_export(dir / "a.exr", picture, layers, collecting_sink(), false, dir / "a.exr");
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(*written, dir / "a-2.exr") << "a taken name is never replaced";
    // The whole list is compared, so the move from a.exr to a-2.exr adds no note of its own.
    // Callers learn of it from the returned path.
    EXPECT_EQ(collected,
              (std::vector<std::string>{
                  "info export layer 'mist' is written as 'mist-2': the name was taken"}));
    auto meta = io::read_exr_meta(read_bytes(*written));
    ASSERT_TRUE(meta) << meta.error();
    // There is one header, so the picture and its layers share a single part. Layers are told
    // apart by the prefix before the dot in the channel name, and the picture's own channels have
    // none.
    ASSERT_EQ(meta->size(), 1u);
    std::set<std::string> channels;
    for (const auto& channel : (*meta)[0].channels) {
        channels.insert(channel.name);
        // Only the layer named exactly "mist" keeps float samples; its numbered twin is half.
        const bool depth_like = channel.name == "mist.Z";
        EXPECT_EQ(channel.type, depth_like ? io::ExrSampleType::Float : io::ExrSampleType::Half)
            << channel.name;
    }
    EXPECT_EQ(channels, (std::set<std::string>{"A", "B", "G", "R", "mist.Z", "mist-2.Z", "Shadow.A",
                                               "Paint.R", "Paint.G", "Paint.B", "Paint.A"}));
    EXPECT_EQ(io::header_text_attribute((*meta)[0], "tervix.layer.Paint.opacity"), "37.5");
    EXPECT_EQ(io::header_text_attribute((*meta)[0], "tervix.layer.Paint.mode"), "multiply");
    EXPECT_FALSE(io::header_text_attribute((*meta)[0], "tervix.layer.Paint.group"));
    EXPECT_EQ(folder_names(dir.path()), (std::set<std::string>{"a.exr", "a-2.exr"}));
}

// ---- through the export routine ----

// src -> exp -> out with a luminance mask of the source on the Output node's alpha.
ExportRequest masked_request(std::uint64_t width, std::uint64_t height) {
    engine::RgbaImage source = engine::RgbaImage::create(width, height);
    for (std::uint64_t y = 0; y < height; ++y) {
        for (std::uint64_t x = 0; x < width; ++x) {
            // The ramp runs from 0 in the first column to 1 in the last, so a luminance mask of it
            // varies from left to right. The width must be at least 2: with 1 the division is 0 /
            // 0.
            const float v = static_cast<float>(x) / static_cast<float>(width - 1);
            source.set_pixel(x, y, {v, v, v, 1.0f});
        }
    }
    ExportRequest request;
    // Both export layers are named "Sky" to force a numbered second name, one taking an image and
    // the other a mask. The mask reads the source before the exposure node and feeds two places,
    // the Output node's alpha and "sky2".
    request.graph = std::make_shared<const UiGraphWire>(
        ui_graph({ui_node("src", "tervix.image_source"), ui_node("exp", "tervix.exposure"),
                  ui_node("lum", "tervix.luminance_range_mask", R"({"low":0.25,"high":0.75})"),
                  ui_node("out", "tervix.output"),
                  ui_node("sky", "tervix.export_layer", R"({"name":"Sky"})"),
                  ui_node("sky2", "tervix.export_layer", R"({"name":"Sky"})")},
                 {ui_wire("src", "exp"), ui_wire("exp", "out"), ui_wire("src", "lum"),
                  ui_wire("lum", "out", "alpha"), ui_wire("exp", "sky", "image"),
                  ui_wire("lum", "sky2", "mask")}));
    request.source = std::make_shared<const engine::RgbaImage>(std::move(source));
    return request;
}

// The request after the alpha and layer step for that output.
ExportRequest prepared(const fs::path& output, std::string_view format,
                       const WarningSink& sink = {}) {
    ExportRequest request = masked_request(64, 32);
    // The output path and format go in because the result depends on them: a JPEG, for one, cannot
    // hold the alpha and gets a warning. This step has to come before run_export_job, which finds
    // the alpha, layers and picture in the request.
    auto extras = export_alpha_and_layers(*request.graph, request.source, {}, output, format, sink);
    EXPECT_TRUE(extras) << extras.error();
    request.alpha = std::move(extras->alpha);
    request.layers = std::move(extras->layers);
    request.picture = std::move(extras->picture);
    return request;
}

ExportJobSettings settings_for(std::string format) {
    ExportJobSettings settings;
    // The largest edge keeps its default, with which the 64 x 32 test picture is exported at full
    // size.
    settings.format = std::move(format);
    settings.quality = 90;
    return settings;
}

TEST(ExportRoutineLayers, APngCarriesTheMaskAsItsAlphaAndAJpegWarnsOnce) {
    const TempDir dir("export-alpha");
    auto png =
        run_export_job(prepared(dir / "a.png", "png"), dir / "a.png", settings_for("png"), {}, {});
    ASSERT_TRUE(png) << png.error();
    auto decoded = io::decode_image_default(dir / "a.png");
    ASSERT_TRUE(decoded);
    // The decoded width is checked first, so that the pixel loop below does not read outside the
    // picture.
    ASSERT_EQ(decoded->width, 64u);
    // The mask node rendered on its own.
    const ExportRequest reference = masked_request(64, 32);
    // The expected alpha comes from the same graph and source, rendered at the mask node's "out"
    // port without the export routine. A fault in carrying the mask into the file then shows as a
    // difference.
    auto resolved = resolve_export_layer_graph(*reference.graph, reference.source, {});
    ASSERT_TRUE(resolved) << resolved.error();
    engine::Executor executor;
    auto mask =
        engine::render_node_output(executor, resolved->graph, {"lum", "out"}, resolved->sources);
    ASSERT_TRUE(mask) << mask.error().message();
    const auto& plane = **engine::as_mask(mask->value);
    // The two start at the opposite ends, so the first pixel already moves them. They prove that
    // the mask spans nearly the whole range; a constant mask could match even if the pixels were
    // in the wrong places.
    float lowest = 1.0f;
    float highest = 0.0f;
    for (std::uint64_t y = 0; y < 32; ++y) {
        for (std::uint64_t x = 0; x < 64; ++x) {
            const float expected = std::clamp(plane.row(y)[x], 0.0f, 1.0f);
            // The alpha is stored in 8 bits, so a value may be off by up to one step, 1/255, plus
            // a little for float rounding.
            ASSERT_NEAR(decoded->pixel(x, y)[3], expected, 1.0f / 255 + 1e-6f) << x << "," << y;
            lowest = std::min(lowest, expected);
            highest = std::max(highest, expected);
        }
    }
    EXPECT_LT(lowest, 0.1f) << "the mask is not uniform";
    EXPECT_GT(highest, 0.9f);
    std::vector<std::string> notes;
    const WarningSink sink = [&](std::string_view level, std::string_view message) {
        notes.push_back(std::string(level) + " " + std::string(message));
    };
    // The same sink goes to the preparation and to the job. If both warned about the alpha port,
    // the count below would be 2.
    auto jpeg = run_export_job(prepared(dir / "a.jpg", "jpeg", sink), dir / "a.jpg",
                               settings_for("jpeg"), sink, {});
    ASSERT_TRUE(jpeg) << jpeg.error();
    EXPECT_EQ(std::count_if(notes.begin(), notes.end(),
                            [](const std::string& n) { return n.find("alpha port") != n.npos; }),
              1);
}

TEST(ExportRoutineLayers, ATiffWritesTheMainFileThenOneFilePerLayer) {
    const TempDir dir("export-tiff-layers");
    auto written = run_export_job(prepared(dir / "a.tif", "tiff"), dir / "a.tif",
                                  settings_for("tiff"), {}, {});
    ASSERT_TRUE(written) << written.error();
    // The second "Sky" gets "-2" although the folder started empty: the file of the first layer
    // has taken the name by then.
    EXPECT_EQ(folder_names(dir.path()),
              (std::set<std::string>{"a.tif", "a.Sky.tif", "a.Sky-2.tif"}));
    const auto main = io::list_tiff_pages(read_bytes(dir / "a.tif"));
    ASSERT_EQ(main.size(), 1u);
    EXPECT_EQ(main[0].samples_per_pixel, 4u) << "the alpha makes the main file RGBA";
    // The first "Sky" is the image layer, with four samples, and "Sky-2" the mask, with one. This
    // also shows that the files are numbered in the order of the layers.
    EXPECT_EQ(io::list_tiff_pages(read_bytes(dir / "a.Sky.tif"))[0].samples_per_pixel, 4u);
    EXPECT_EQ(io::list_tiff_pages(read_bytes(dir / "a.Sky-2.tif"))[0].samples_per_pixel, 1u);

    // The long side fitted: every layer file follows the output's size.
    ExportJobSettings small = settings_for("tiff32");
    // The long side goes from 64 to 16, a quarter, so the short side goes from 32 to 8.
    small.max_edge = 16;
    auto fitted = run_export_job(prepared(dir / "b.tif", "tiff32"), dir / "b.tif", small, {}, {});
    ASSERT_TRUE(fitted) << fitted.error();
    const auto layer = io::list_tiff_pages(read_bytes(dir / "b.Sky.tif"));
    ASSERT_EQ(layer.size(), 1u);
    EXPECT_EQ(layer[0].width, 16u);
    EXPECT_EQ(layer[0].height, 8u);
    EXPECT_EQ(layer[0].bits_per_sample, 32u);
}

TEST(ExportRoutineLayers, AnExrHoldsTheBaseAndTheLayersAndIsNumberedBesideATakenName) {
    const TempDir dir("export-exr-routine");
    touch(dir / "a.exr");
    auto written =
        run_export_job(prepared(dir / "a.exr", "exr"), dir / "a.exr", settings_for("exr"), {}, {});
    ASSERT_TRUE(written) << written.error();
    // The path in the result can differ from the one asked for, so whoever needs the file has to
    // use the returned one.
    EXPECT_EQ(written->path, dir / "a-2.exr");
    auto meta = io::read_exr_meta(read_bytes(dir / "a-2.exr"));
    ASSERT_TRUE(meta) << meta.error();
    std::set<std::string> channels;
    for (const auto& channel : (*meta)[0].channels) channels.insert(channel.name);
    // The second "Sky" is a mask and so adds only an "A" channel, under the numbered name.
    EXPECT_EQ(channels, (std::set<std::string>{"A", "B", "G", "R", "Sky.A", "Sky.B", "Sky.G",
                                               "Sky.R", "Sky-2.A"}));
    // Unlike the TIFF export, no layer files appear beside the main one: the layers are inside
    // a-2.exr, and the taken a.exr stays.
    EXPECT_EQ(folder_names(dir.path()), (std::set<std::string>{"a.exr", "a-2.exr"}));
}

TEST(ExportRoutineLayers, RenderNotesOfTheLayersReachTheSinkAsWarnings) {
    // A finishing layer whose blend mask (from a 10 x 10 planted picture) misses its 20 x 20
    // frame: the layer's alpha is zero and the engine's note says why.
    ExportRequest request;
    // The layer's source, "finish:bl", ties it to the blend node, whose mask comes from the
    // planted file by way of "small". That mask is 10 x 10 on a 20 x 20 frame, so it cannot be
    // placed.
    request.graph = std::make_shared<const UiGraphWire>(ui_graph(
        {ui_node("src", "tervix.image_source"), ui_node("file", "tervix.file"),
         ui_node("small", "tervix.luminance_range_mask"), ui_node("bl", "tervix.blend"),
         ui_node("out", "tervix.output"),
         ui_node("l", "tervix.export_layer", R"({"name":"Paint","source":"finish:bl"})")},
        {ui_wire("src", "bl", "base"), ui_wire("src", "bl", "blend"), ui_wire("file", "small"),
         ui_wire("small", "bl", "mask"), ui_wire("bl", "out"), ui_wire("src", "l", "image")}));
    request.source = std::make_shared<const engine::RgbaImage>(
        engine::RgbaImage::filled(20, 20, {0.5f, 0.5f, 0.5f, 1.0f}));
    // Planted pictures are keyed by node id, so "file" has to match the node's id in the graph
    // above.
    request.planted.insert_or_assign(
        "file", engine::RegisteredSource{std::make_shared<const engine::RgbaImage>(
                                             engine::RgbaImage::filled(10, 10, {1, 1, 1, 1})),
                                         9});
    std::vector<std::string> notes;
    const WarningSink sink = [&](std::string_view level, std::string_view message) {
        notes.push_back(std::string(level) + " " + std::string(message));
    };
    auto extras = export_alpha_and_layers(*request.graph, request.source, request.planted, "a.tif",
                                          "tiff", sink);
    ASSERT_TRUE(extras) << extras.error();
    // The alpha is not taken over here, as nothing is wired to the Output node's alpha in this
    // graph.
    request.layers = std::move(extras->layers);
    request.picture = std::move(extras->picture);
    const TempDir dir("export-render-notes");
    auto written =
        run_export_job(std::move(request), dir / "a.tif", settings_for("tiff"), sink, {});
    ASSERT_TRUE(written) << written.error();
    // The blend node feeds both the main picture and the layer, yet its note may arrive only once.
    // The match covers the whole text, including the level "warn" in front.
    EXPECT_EQ(std::count(notes.begin(), notes.end(),
                         "warn Mask into bl is 10 by 10 on a 20 by 20 frame; the mask cannot be "
                         "placed, so the node applies nowhere"),
              1)
        << ::testing::PrintToString(notes);
}

}  // namespace
}  // namespace tervix::app
