// The export routine on real small pictures (render, long side, refusals, memory labels,
// cancellation before the write) and the streamed road beside the whole one.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/lib/export/export_job.h"
#include "app/lib/export/export_naming.h"
#include "app/lib/export/export_source.h"
#include "app/lib/export/export_stream.h"
#include "app/lib/frame/export_progress.h"
#include "app/lib/frame/progress.h"
#include "base/fs.h"
#include "engine/band_state.h"
#include "engine/downscale.h"
#include "engine/memory.h"
#include "fake_shell.h"
#include "gradient_rgb.h"
#include "io/encode/jpeg_encode.h"
#include "io/image_decode.h"
#include "io/metadata/exif.h"
#include "support/temp_dir.h"
#include "support/text_match.h"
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

// ---- the export routine ----

ExportRequest small_request(double exposure, std::uint64_t width, std::uint64_t height) {
    ExportRequest request;
    request.graph = std::make_shared<const UiGraphWire>(ui_graph(
        {ui_node("src", "tervix.image_source"),
         ui_node("exp", "tervix.exposure", "{\"exposure\":" + std::to_string(exposure) + "}"),
         ui_node("out", "tervix.output")},
        {ui_wire("src", "exp"), ui_wire("exp", "out")}));
    request.source = std::make_shared<const engine::RgbaImage>(
        engine::RgbaImage::filled(width, height, {0.2f, 0.1f, 0.05f, 1.0f}));
    return request;
}

ExportJobSettings jpeg_settings() {
    ExportJobSettings settings;
    settings.format = "jpeg";
    settings.quality = 90;
    return settings;
}

TEST(ExportRoutine, RendersFitsTheLongSideAndReportsTheWrittenSize) {
    const TempDir dir("export-routine");
    ExportJobSettings settings = jpeg_settings();
    settings.max_edge = 100;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
    auto written = run_export_job(small_request(1.0, 400, 300), dir / "sub" / "a.jpg", settings, {},
                                  [&](std::uint64_t done, std::uint64_t total) {
                                      reports.emplace_back(done, total);
                                      return true;
                                  });
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(written->path, dir / "sub" / "a.jpg");
    EXPECT_EQ(written->width, 100u);
    EXPECT_EQ(written->height, 75u);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back(), std::make_pair(std::uint64_t{4}, std::uint64_t{4}));

    // The same name again: the numbered one, with a note naming both.
    std::vector<std::string> notes;
    auto again =
        run_export_job(small_request(1.0, 40, 30), dir / "sub" / "a.jpg", jpeg_settings(),
                       [&](std::string_view level, std::string_view message) {
                           notes.push_back(std::string(level) + " " + std::string(message));
                       },
                       {});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->path, dir / "sub" / "a-2.jpg");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0], "info " + (dir / "sub" / "a.jpg").string() + " already exists; writing " +
                            (dir / "sub" / "a-2.jpg").string() + " instead");
}

TEST(ExportRoutine, ConcurrentExportsToOneNameGetDistinctSingleNumbers) {
    const TempDir dir("export-concurrent");
    constexpr int kExports = 8;
    std::vector<std::thread> threads;
    std::vector<std::optional<fs::path>> written(kExports);
    for (int i = 0; i < kExports; ++i) {
        threads.emplace_back([&, i] {
            auto done = run_export_job(small_request(0.5, 64, 48), dir / "same.jpg",
                                       jpeg_settings(), {}, {});
            if (done) written[static_cast<std::size_t>(i)] = done->path;
        });
    }
    for (auto& thread : threads) thread.join();
    std::set<std::string> names;
    for (const auto& path : written) {
        ASSERT_TRUE(path);
        names.insert(path->filename().string());
    }
    EXPECT_EQ(names.size(), std::size_t{kExports});
    for (const std::string& name : names) {
        EXPECT_TRUE(name == "same.jpg" ||
                    tervix::test_support::full_match(name, R"(same-[0-9]+\.jpg)"))
            << name;
    }
}

TEST(ExportRoutine, TheLongSideAndThePercentageApplyInThatOrder) {
    struct Case {
        std::optional<std::uint32_t> max_edge;
        std::optional<float> percent;
        std::uint32_t width;
        std::uint32_t height;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, 400, 300}, {0, std::nullopt, 400, 300},
        {1000, std::nullopt, 400, 300},         {200, 50.0f, 100, 75},
        {std::nullopt, 100.0f, 400, 300},       {std::nullopt, 0.0f, 400, 300},
        {std::nullopt, 25.0f, 100, 75},
    };
    const TempDir dir("export-sizes");
    int n = 0;
    for (const Case& c : cases) {
        ExportJobSettings settings = jpeg_settings();
        settings.max_edge = c.max_edge;
        settings.scale_percent = c.percent;
        auto written = run_export_job(small_request(0.0, 400, 300),
                                      dir / ("s" + std::to_string(n++) + ".jpg"), settings, {}, {});
        ASSERT_TRUE(written) << written.error();
        EXPECT_EQ(written->width, c.width) << n;
        EXPECT_EQ(written->height, c.height) << n;
    }
}

TEST(ExportRoutine, RefusesTheSourceAndStopsBeforeWritingWhenCancelled) {
    const TempDir dir("export-refusals");
    write_fixture(dir / "photo.jpg", "x");
    ExportRequest request = small_request(0.0, 40, 30);
    request.source_file = dir / "photo.jpg";
    auto refused =
        run_export_job(std::move(request), dir / "." / "photo.jpg", jpeg_settings(), {}, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "refusing to export over the photograph being exported: " +
                                   (dir / "." / "photo.jpg").string());
    EXPECT_EQ(fixture_text(dir / "photo.jpg"), "x");

    const std::string token = begin_operation("export");
    mark_operation_canceled(token);
    {
        const CurrentOperationScope current(token);
        auto canceled =
            run_export_job(small_request(0.0, 40, 30), dir / "c.jpg", jpeg_settings(), {}, {});
        ASSERT_FALSE(canceled);
        EXPECT_EQ(canceled.error(), "Export canceled");
    }
    end_operation(token);
    EXPECT_FALSE(fs::exists(dir / "c.jpg"));
    EXPECT_FALSE(thread_operation_canceled()) << "the thread's operation is put back";
}

TEST(ExportRoutine, TheRendersNotesComeBeforeWhatTheAlphaStepSays) {
    // The uncropped frame's Smart mask into the exposure of the cropped frame: the render notes
    // the mask it cannot place; the Output node's alpha cannot go into a JPEG, which the alpha
    // step warns of afterwards.
    const TempDir dir("export-note-order");
    ExportRequest request;
    request.graph = std::make_shared<const UiGraphWire>(ui_graph(
        {ui_node("src", "tervix.image_source"),
         ui_node("crop", "tervix.crop_rotate", R"({"crop_x":0.5,"crop_w":0.5})"),
         ui_node("sm", "tervix.smart_mask", R"({"mode":"subject"})"),
         ui_node("exp", "tervix.exposure", R"({"exposure":1})"), ui_node("out", "tervix.output")},
        {ui_wire("src", "crop"), ui_wire("src", "sm"), ui_wire("crop", "exp"),
         ui_wire("sm", "exp", "mask"), ui_wire("exp", "out")}));
    request.source = std::make_shared<const engine::RgbaImage>(
        engine::RgbaImage::filled(40, 30, {0.2f, 0.1f, 0.05f, 1.0f}));
    request.planted["sm"] = engine::RegisteredSource{
        std::make_shared<const engine::RgbaImage>(
            engine::RgbaImage::filled(10, 10, {1.0f, 1.0f, 1.0f, 1.0f})),
        7};
    request.alpha = engine::make_mask_value(engine::MaskPlane::create(40, 30));
    (void)engine::take_render_notes();
    std::vector<std::string> notes;
    auto written = run_export_job(std::move(request), dir / "a.jpg", jpeg_settings(),
                                  [&](std::string_view level, std::string_view message) {
                                      notes.push_back(std::string(level) + " " +
                                                      std::string(message));
                                  },
                                  {});
    ASSERT_TRUE(written) << written.error();
    ASSERT_EQ(notes.size(), 2u) << ::testing::PrintToString(notes);
    EXPECT_TRUE(notes[0].starts_with("warn Mask into exp is 40 by 30 on a 20 by 30 frame"))
        << notes[0];
    EXPECT_EQ(notes[1],
              "warn the Output node's alpha port is wired, but this format carries no alpha; "
              "exported opaque (alpha needs PNG, TIFF or EXR)");
}

TEST(ExportRoutine, ARefusedStreamedEncodeStillSendsTheNotesBeforeIt) {
    // A row wider than any JPEG: the streamed encoder refuses it. What the export's earlier
    // steps noted on the thread (the alpha and layer step's render notes) still reaches the sink.
    const TempDir dir("export-streamed-refused");
    (void)engine::take_render_notes();
    engine::add_render_note("Mask into exp cannot be placed");
    std::vector<std::string> notes;
    auto refused = run_export_job(small_request(0.0, io::kMaxJpegSide + 1, 2), dir / "a.jpg",
                                  jpeg_settings(),
                                  [&](std::string_view level, std::string_view message) {
                                      notes.push_back(std::string(level) + " " +
                                                      std::string(message));
                                  },
                                  {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(notes, std::vector<std::string>{"warn Mask into exp cannot be placed"})
        << refused.error();
    EXPECT_FALSE(fs::exists(dir / "a.jpg"));
    EXPECT_TRUE(engine::take_render_notes().empty());
}

TEST(ExportRoutine, AMemoryRefusalNamesTheSourceFile) {
    const TempDir dir("export-memory");
    ExportRequest request = small_request(0.0, 1, 1);
    // Far more than any budget: 64 bytes a pixel of a frame this large cannot be reserved. Wide
    // rather than tall: the band search replays the schedule of every height it tries, and a
    // schedule's steps grow with the frame's height.
    engine::RgbaImage huge;
    huge.width = 4'000'000;
    huge.height = 4'000;
    request.source = std::make_shared<const engine::RgbaImage>(std::move(huge));
    request.source_file = dir / "photo.jpg";
    auto refused = run_export_job(std::move(request), dir / "o.jpg", jpeg_settings(), {}, {});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(
        refused.error().starts_with("Not enough memory for export render, resize and "
                                    "encoding"))
        << refused.error();
    EXPECT_TRUE(refused.error().ends_with(": " + (dir / "photo.jpg").string())) << refused.error();
    EXPECT_FALSE(fs::exists(dir / "o.jpg"));
}

// ---- the streamed road ----

const fs::path kPhotos = fs::path(TERVIX_TESTDATA_DIR);

std::shared_ptr<const UiGraphWire> exposure_graph(double exposure) {
    return std::make_shared<const UiGraphWire>(ui_graph(
        {ui_node("src", "tervix.image_source"),
         ui_node("exp", "tervix.exposure", "{\"exposure\":" + std::to_string(exposure) + "}"),
         ui_node("out", "tervix.output")},
        {ui_wire("src", "exp"), ui_wire("exp", "out")}));
}

// The whole road's file: the decoded photograph rendered whole, fitted to the settings' long
// side and encoded by the extension.
std::vector<std::uint8_t> whole_road_file(const ExportRequest& request, const fs::path& file,
                                          std::string_view extension,
                                          const ExportJobSettings& settings) {
    auto decoded = io::decode_image(file, io::ImageDecodeOptions{});
    EXPECT_TRUE(decoded) << decoded.error().fmt();
    auto picture = render_export_image(
        *request.graph, std::make_shared<const engine::RgbaImage>(std::move(*decoded)), {});
    EXPECT_TRUE(picture) << picture.error();
    engine::SharedImage fitted = *picture;
    if (settings.max_edge && *settings.max_edge != 0) {
        fitted = std::make_shared<const engine::RgbaImage>(
            engine::fit_to_long_side(*fitted, *settings.max_edge));
    }
    auto bytes =
        encode_export_picture(*fitted, extension, settings.format, settings.quality, settings.dpi,
                              settings.keep_metadata, request);
    EXPECT_TRUE(bytes) << bytes.error();
    return std::move(*bytes);
}

TEST(ExportStreamed, RealFilesStreamedFromTheirRowsGiveTheWholeRoadsFileInEveryFormat) {
    // Orientation 6, a wide-gamut profile in a
    // PNG, 16-bit grey with alpha, 4:2:0 chroma, a WebP with a profile, a 1-bit TIFF.
    const fs::path files[] = {kPhotos / "io/jpg_o6.jpg",
                              kPhotos / "io/png_displayp3_8x8.png",
                              kPhotos / "io/png16_grayalpha.png",
                              kPhotos / "photos/flower_small.q85_420_non_interleaved.jpg",
                              kPhotos / "io/webp_icc_srgb_exif.webp",
                              kPhotos / "io/tif_g4_o6.tif"};
    struct Format {
        const char* extension;
        const char* format;
    };
    const Format formats[] = {{"jpg", "jpeg"},  {"png", "png"},  {"png", "png16"},
                              {"webp", "webp"}, {"tif", "tiff"}, {"dng", "dng"}};
    for (const fs::path& file : files) {
        ExportRequest request;
        request.graph = exposure_graph(0.7);
        request.keywords = {"Sky", "Tree"};
        request.source_file = file;
        auto rows = io::open_row_source(file, io::ImageDecodeOptions{});
        ASSERT_TRUE(rows && *rows) << file;
        request.rows = *rows;
        for (const Format& f : formats) {
            SCOPED_TRACE(file.filename().string() + " as " + f.format);
            ExportJobSettings settings;
            settings.format = f.format;
            settings.quality = 83;
            settings.dpi = 240;
            auto streamed = stream_export_file(request, f.extension, settings, {});
            ASSERT_TRUE(streamed) << streamed.error();
            ASSERT_TRUE(*streamed) << "a plain graph streams";
            const auto whole = whole_road_file(request, file, f.extension, settings);
            EXPECT_TRUE((*streamed)->bytes == whole);
            const auto [w, h] = request.rows->oriented_size();
            EXPECT_EQ((*streamed)->width, w);
            EXPECT_EQ((*streamed)->height, h);
        }
    }
}

// A RAW photograph is exported from its develop's rows, as large as its whole decode, without a
// decoded picture.
TEST(ExportStreamed, ARawPhotographOpensAsTheRowsOfItsDevelop) {
    const fs::path file = kPhotos / "rawdec/dng_uncompressed_colorchart.dng";
    const AppHooks hooks;
    auto photograph = open_export_photograph(hooks, "img_000000000001", file, {});
    ASSERT_TRUE(photograph) << photograph.error();
    EXPECT_FALSE(photograph->pixels);
    ASSERT_TRUE(photograph->rows);
    const auto whole = io::decode_image(file, io::ImageDecodeOptions{});
    ASSERT_TRUE(whole) << whole.error().fmt();
    EXPECT_EQ(photograph->rows->oriented_size(), std::pair(whole->width, whole->height));
    // The camera record came with the bytes the rows were opened from, as the file gives it.
    ASSERT_TRUE(photograph->metadata);
    const auto record = export_metadata_source(file);
    ASSERT_TRUE(record && *photograph->metadata);
    EXPECT_EQ(**photograph->metadata, *record);
    // A file that does not open answers the row opener's text.
    auto missing = open_export_photograph(hooks, "img_000000000001", kPhotos / "rawdec/none.dng",
                                          {});
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("none.dng"), std::string::npos) << missing.error();
}

// A JPEG's camera record comes from what the photograph's opening read (a record, or none) and
// from its source file only when the opening read nothing, in both roads' encoders.
TEST(ExportStreamed, TheCameraRecordIsTheOneTheOpeningReadElseTheFilesOwn) {
    const fs::path file = kPhotos / "rawdec/nef_nikon_d1_uncompressed.nef";
    const auto from_file = export_metadata_source(file);
    ASSERT_TRUE(from_file && from_file->model);
    io::ExportMetadata opened;
    opened.make = "Opened";
    opened.model = "Opened Model";
    struct Case {
        const char* name;
        std::optional<std::optional<io::ExportMetadata>> read;
        std::optional<std::string> model;  // the written file's
    };
    const Case cases[] = {
        {"read at opening", std::optional<io::ExportMetadata>(opened), "Opened Model"},
        {"none at opening", std::optional<io::ExportMetadata>(), std::nullopt},
        {"not read", std::nullopt, from_file->model},
    };
    const auto bytes = io::encode_jpeg(engine::RgbaImage::filled(8, 6, {0.2f, 0.3f, 0.4f, 1.0f}),
                                       90);
    ASSERT_TRUE(bytes);
    for (const Case& c : cases) {
        ExportRequest request;
        request.source_file = file;
        request.source_metadata = c.read;
        std::vector<std::uint8_t> jpeg = *bytes;
        embed_export_metadata(jpeg, "jpg", request, 8, 6, 72);
        EXPECT_EQ(io::read_embedded_exif(jpeg).model, c.model) << c.name;
        EXPECT_EQ(export_metadata_of(request) == std::nullopt, !c.model) << c.name;
    }
}

// A long side shorter than the picture's is fitted band by band on the way into the sink: no
// frame of the whole picture, and the file the whole road writes after fitting it.
TEST(ExportStreamed, ALongSideIsFittedOnTheWayAndGivesTheWholeRoadsFile) {
    struct Case {
        const char* file;
        const char* extension;
        const char* format;
        std::uint32_t max_edge;
    };
    const Case cases[] = {
        {"photos/flower_small.q85_420_non_interleaved.jpg", "jpg", "jpeg", 531},
        {"photos/flower_small.q85_420_non_interleaved.jpg", "png", "png16", 256},
        {"photos/flower_small.q85_420_non_interleaved.jpg", "tif", "tiff", 97},
        {"io/jpg_o6.jpg", "jpg", "jpeg", 100},  // oriented: the long side is the height
        {"io/jpg_o6.jpg", "webp", "webp", 3},
        {"io/jpg_o6.jpg", "dng", "dng", 1},
    };
    for (const Case& c : cases) {
        const fs::path file = kPhotos / c.file;
        SCOPED_TRACE(fmt::format("{} as {} at {}", c.file, c.format, c.max_edge));
        ExportRequest request;
        request.graph = exposure_graph(0.4);
        request.rows = *io::open_row_source(file, io::ImageDecodeOptions{});
        ExportJobSettings settings;
        settings.format = c.format;
        settings.quality = 88;
        settings.max_edge = c.max_edge;
        auto streamed = stream_export_file(request, c.extension, settings, {});
        ASSERT_TRUE(streamed) << streamed.error();
        ASSERT_TRUE(*streamed) << "streamed";
        const auto [w, h] = request.rows->oriented_size();
        const auto [fw, fh] = engine::fit_dims(w, h, c.max_edge);
        EXPECT_EQ((*streamed)->width, fw);
        EXPECT_EQ((*streamed)->height, fh);
        EXPECT_TRUE((*streamed)->bytes == whole_road_file(request, file, c.extension, settings));
    }
}

// A fitted export of a 12 MP JPEG holds the decoded samples and a few bands: the budget's
// high-water mark stays far below the float frame of the picture (195 MB) that a whole-picture
// fit holds, and below the float frame of the fitted picture on top of the samples.
TEST(ExportStreamed, AFittedExportHoldsTheSamplesAndAFewBands) {
    const fs::path file = kPhotos / "io/jpg_iphone_p3_o6.jpg";  // 3024 x 4032
    for (const std::uint32_t edge : {2560u, 1024u}) {
        SCOPED_TRACE(edge);
        const auto budget = engine::MemoryBudget::create(std::uint64_t{4} << 30);
        const engine::MemoryBudgetOverride use(budget);
        ExportRequest request;
        request.graph = exposure_graph(0.4);
        request.rows = *io::open_row_source(file, io::ImageDecodeOptions{});
        ASSERT_TRUE(request.rows);
        const std::uint64_t samples = request.rows->held_bytes();
        const auto [w, h] = request.rows->oriented_size();
        ExportJobSettings settings;
        settings.format = "jpeg";
        settings.quality = 90;
        settings.max_edge = edge;
        std::uint64_t planned = 0;
        {
            auto plan = plan_streamed_export(request, "jpg", settings);
            ASSERT_TRUE(plan && *plan) << (plan ? "not streamed" : plan.error());
            planned = (*plan)->working_bytes();
        }
        auto streamed = stream_export_file(request, "jpg", settings, {});
        ASSERT_TRUE(streamed) << streamed.error();
        ASSERT_TRUE(*streamed) << "streamed";
        EXPECT_EQ((*streamed)->height, edge);
        // Everything held was paid for first: the samples, the render's bands and the band
        // handed on to the fit and the encoder while the next one renders.
        EXPECT_LE(budget->allocation_high_water(), planned);
        // Beside the samples: a few bands of 4 MiB and the compressing sink, under 8 bytes an
        // output pixel; a float frame of the fitted picture alone would take 16.
        const std::uint64_t out_pixels = std::uint64_t{(*streamed)->width} * (*streamed)->height;
        const std::uint64_t bound = samples + 8 * out_pixels + (std::uint64_t{24} << 20);
        const std::uint64_t high = budget->allocation_high_water();
        EXPECT_GE(high, samples);
        EXPECT_LT(high, bound) << "float frame " << w * h * 16 << ", samples " << samples;
    }
}

// A streamed export pays for what its road holds before it renders anything: the decoded
// photograph (or the samples its rows keep), the bands and the encoder. A budget that carries the
// road of the rows but not that of the decoded photograph lets only the first through, and a
// delivered file leaves the band count and height in the thread's note.
TEST(ExportStreamed, WhatTheRoadHoldsIsPaidForFirstAndTheNoteNamesTheBands) {
    const fs::path file = kPhotos / "photos/flower_small.q85_420_non_interleaved.jpg";
    auto decoded = io::decode_image(file, io::ImageDecodeOptions{});
    ASSERT_TRUE(decoded) << decoded.error().fmt();
    ExportRequest request;
    request.graph = exposure_graph(0.3);
    request.source = std::make_shared<const engine::RgbaImage>(std::move(*decoded));
    const std::uint64_t width = request.source->width;
    const std::uint64_t height = request.source->height;
    ExportRequest from_rows;
    from_rows.graph = request.graph;
    from_rows.rows = *io::open_row_source(file, io::ImageDecodeOptions{});
    ExportJobSettings settings;
    settings.format = "jpeg";
    settings.quality = 90;
    std::uint64_t decoded_bytes = 0;
    std::uint64_t rows_bytes = 0;
    {
        const engine::MemoryBudgetOverride use(
            engine::MemoryBudget::create(std::uint64_t{4} << 30));
        auto planned = plan_streamed_export(request, "jpg", settings);
        ASSERT_TRUE(planned && *planned) << (planned ? "not streamed" : planned.error());
        decoded_bytes = (*planned)->working_bytes();
        auto planned_rows = plan_streamed_export(from_rows, "jpg", settings);
        ASSERT_TRUE(planned_rows && *planned_rows);
        rows_bytes = (*planned_rows)->working_bytes();
    }
    // The two roads differ by exactly what they read: the decoded photograph against the samples
    // the rows keep.
    EXPECT_GE(decoded_bytes, width * height * 16);
    EXPECT_EQ(rows_bytes + width * height * 16, decoded_bytes + from_rows.rows->held_bytes());
    {
        // Room for the road of the rows, not for the decoded photograph's. The band height
        // follows the budget, and the band handed on to the encoder shrinks with it, so either
        // road fits well below its plan at the preferred band height: 7/10 of the rows' plan
        // leaves the rows road bands of about half that height and the decoded road none.
        const std::uint64_t budget = rows_bytes * 7 / 10;
        ASSERT_LT(budget, decoded_bytes);
        const engine::MemoryBudgetOverride use(engine::MemoryBudget::create(budget));
        export_render_note() = ExportRenderNote{"", 7, 7, 7};
        auto refused = stream_export_file(request, "jpg", settings, {});
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().find("Not enough memory"), std::string::npos) << refused.error();
        EXPECT_EQ(export_render_note(), (ExportRenderNote{"", 7, 7, 0}));
        EXPECT_EQ(engine::memory_scope_depth(), 0u);
        auto rows_streamed = stream_export_file(from_rows, "jpg", settings, {});
        ASSERT_TRUE(rows_streamed) << rows_streamed.error();
        EXPECT_TRUE(*rows_streamed);
        EXPECT_EQ(engine::memory_scope_depth(), 0u);
    }
    const engine::MemoryBudgetOverride use(engine::MemoryBudget::create(std::uint64_t{4} << 30));
    export_render_note() = ExportRenderNote{};
    auto streamed = stream_export_file(request, "jpg", settings, {});
    ASSERT_TRUE(streamed) << streamed.error();
    ASSERT_TRUE(*streamed);
    EXPECT_EQ(engine::memory_scope_depth(), 0u);
    const ExportRenderNote note = export_render_note();
    EXPECT_EQ(note.mode, "streamed");
    ASSERT_GT(note.band_rows, 0u);
    EXPECT_EQ(note.bands, (height + note.band_rows - 1) / note.band_rows);
    EXPECT_EQ(note.bands_done, note.bands);
    EXPECT_EQ(export_render_shape(note),
              fmt::format("streamed in {} bands of {} rows", note.bands, note.band_rows));
    // A decline afterwards leaves the mode to the next export's start and clears the count.
    settings.scale_percent = 50.0f;
    auto whole = stream_export_file(request, "jpg", settings, {});
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_FALSE(*whole);
    EXPECT_EQ(export_render_note().mode, "streamed");
    EXPECT_EQ(export_render_note().bands_done, 0u);
}

TEST(ExportStreamed, TheSummaryShapeReadsTheNote) {
    EXPECT_EQ(export_render_shape(ExportRenderNote{}), "rendered whole");
    EXPECT_EQ(export_render_shape(ExportRenderNote{"", 4, 64, 4}), "rendered whole");
    EXPECT_EQ(export_render_shape(ExportRenderNote{"streamed", 63, 64, 63}),
              "streamed in 63 bands of 64 rows");
    FakeShell shell;
    ExportSteps steps(shell.hooks());
    const auto now = ExportSteps::Clock::now();
    steps.set_start_for_test(now - std::chrono::milliseconds(4000));
    steps.log_for_test("render and write", std::chrono::milliseconds(3900));
    steps.set_render_shape(export_render_shape(ExportRenderNote{"streamed", 63, 64, 63}));
    EXPECT_EQ(steps.summary(now),
              "exported in 4.0 s (render and write 3.9 s, streamed in 63 bands of 64 rows)");
}

TEST(ExportStreamed, WhatNeedsTheWholePictureFallsBackToTheWholeRoad) {
    const fs::path file = kPhotos / "photos/flower_small.q85_420_non_interleaved.jpg";
    ExportRequest request;
    request.graph = exposure_graph(0.0);
    request.rows = *io::open_row_source(file, io::ImageDecodeOptions{});
    struct Case {
        const char* extension;
        const char* format;
        std::optional<std::uint32_t> max_edge;
        std::optional<float> percent;
        bool matte;
        bool streams;
    };
    const Case cases[] = {
        {"jpg", "jpeg", std::nullopt, std::nullopt, false, true},
        {"jpg", "jpeg", 0, 100.0f, true, true},  // no matte in a JPEG; 0 and 100 change nothing
        {"jpg", "jpeg", 532, 0.0f, false, true},
        {"jpg", "jpeg", 531, std::nullopt, false, true},  // fitted on the way into the sink
        {"jpg", "jpeg", std::nullopt, 50.0f, false, false},
        {"png", "png", std::nullopt, std::nullopt, true, false},
        {"tif", "tiff32", std::nullopt, std::nullopt, false, false},
    };
    for (const Case& c : cases) {
        ExportJobSettings settings;
        settings.format = c.format;
        settings.quality = 90;
        settings.max_edge = c.max_edge;
        settings.scale_percent = c.percent;
        settings.matte = c.matte;
        auto streamed = stream_export_file(request, c.extension, settings, {});
        ASSERT_TRUE(streamed) << streamed.error();
        EXPECT_EQ(streamed->has_value(), c.streams) << c.format << " " << c.max_edge.value_or(0);
    }
    // A mask wired to the output streams only where the whole road also makes a picture of it,
    // and then gives the same file.
    request.graph = std::make_shared<const UiGraphWire>(
        ui_graph({ui_node("src", "tervix.image_source"), ui_node("m", "tervix.hue_range_mask"),
                  ui_node("out", "tervix.output")},
                 {ui_wire("src", "m"), ui_wire("m", "out")}));
    ExportJobSettings settings;
    settings.format = "jpeg";
    settings.quality = 90;
    auto mask = stream_export_file(request, "jpg", settings, {});
    auto decoded = io::decode_image(file, io::ImageDecodeOptions{});
    ASSERT_TRUE(decoded);
    auto whole = render_export_image(
        *request.graph, std::make_shared<const engine::RgbaImage>(std::move(*decoded)), {});
    if (!whole) {
        EXPECT_EQ(whole.error(), "terminal node is not an image");
        EXPECT_TRUE(!mask || !mask->has_value());
    } else {
        ASSERT_TRUE(mask && mask->has_value()) << (mask ? "not streamed" : mask.error());
        EXPECT_TRUE((*mask)->bytes == whole_road_file(request, file, "jpg", settings));
    }
}

// A graph's export render holds three RGBA float pictures of the frame for its whole length: a
// budget one byte short of 48 bytes a source pixel refuses it under "export working images"
// before anything is rendered; with room it renders the photograph's size.
TEST(ExportRender, TheRenderHoldsItsWorkingImagesUnderTheirLabel) {
    constexpr std::uint64_t kW = 400, kH = 300;
    const auto source = std::make_shared<const engine::RgbaImage>(
        engine::RgbaImage::filled(kW, kH, {0.2f, 0.3f, 0.4f, 1.0f}));
    const UiGraphWire graph = *exposure_graph(0.5);
    {
        const engine::MemoryBudgetOverride use(engine::MemoryBudget::create(kW * kH * 48 - 1));
        auto refused = render_export_image(graph, source, {});
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().starts_with("Not enough memory for export working images"))
            << refused.error();
    }
    const engine::MemoryBudgetOverride use(engine::MemoryBudget::create(std::uint64_t{1} << 30));
    auto rendered = render_export_image(graph, source, {});
    ASSERT_TRUE(rendered) << rendered.error();
    EXPECT_EQ((*rendered)->width, kW);
    EXPECT_EQ((*rendered)->height, kH);
}

ExportJobSettings png_settings(std::optional<float> percent = std::nullopt) {
    ExportJobSettings settings;
    settings.format = "png";
    settings.scale_percent = percent;
    return settings;
}

// The routine plans the streamed road before it reserves anything and pays for what that road
// holds: a budget of 16 bytes a pixel, a quarter of what the whole road reserves (64), admits the
// plain export of a JPEG read by rows and records its reservation; an export that must render
// the whole picture (a percentage) is refused under the same budget before any file.
TEST(ExportRoutine, APlainExportIsAdmittedWithWhatItsStreamedRoadHolds) {
    const TempDir dir("export-admission");
    constexpr std::uint32_t kW = 2000, kH = 1500;
    const fs::path photo = dir / "photo.jpg";
    auto jpeg = io::encode_jpeg_rgb8(testing::gradient_rgb8(kW, kH), kW, kH, 92);
    ASSERT_TRUE(jpeg);
    ASSERT_TRUE(base::write_file_atomic(
        photo, std::string_view(reinterpret_cast<const char*>(jpeg->data()), jpeg->size())));
    const std::uint64_t pixels = std::uint64_t{kW} * kH;
    const engine::MemoryBudgetOverride use(engine::MemoryBudget::create(16 * pixels));
    ExportRequest request;
    request.graph = exposure_graph(0.5);
    request.rows = *io::open_row_source(photo, io::ImageDecodeOptions{});
    ASSERT_TRUE(request.rows);
    std::uint64_t planned = 0;
    {
        auto plan = plan_streamed_export(request, "jpg", jpeg_settings());
        ASSERT_TRUE(plan && *plan) << (plan ? "not streamed" : plan.error());
        planned = (*plan)->working_bytes();
    }
    export_render_note() = ExportRenderNote{};
    auto written = run_export_job(request, dir / "full.jpg", jpeg_settings(), {}, {});
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(written->width, kW);
    EXPECT_EQ(written->height, kH);
    EXPECT_EQ(export_render_note().mode, "streamed");
    EXPECT_EQ(export_render_note().reserved, planned);
    EXPECT_GE(planned, request.rows->held_bytes());
    EXPECT_LT(planned, 16 * pixels);
    EXPECT_EQ(engine::memory_scope_depth(), 0u);
    ExportJobSettings halved = jpeg_settings();
    halved.scale_percent = 50.0f;
    auto refused = run_export_job(request, dir / "half.jpg", halved, {}, {});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(
        refused.error().starts_with("Not enough memory for export render, resize and encoding"))
        << refused.error();
    EXPECT_FALSE(fs::exists(dir / "half.jpg"));
    EXPECT_EQ(engine::memory_scope_depth(), 0u);
}

TEST(ExportStreamed, TheRoutineWritesFromRowsAndReadsThemWholeWhenItMustRenderWhole) {
    const TempDir dir("export-streamed");
    const fs::path file = kPhotos / "io/jpg_o6.jpg";
    ExportRequest request;
    request.graph = exposure_graph(1.0);
    request.rows = *io::open_row_source(file, io::ImageDecodeOptions{});
    std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
    auto streamed = run_export_job(request, dir / "s.png", png_settings(), {},
                                   [&](std::uint64_t done, std::uint64_t total) {
                                       reports.emplace_back(done, total);
                                       return true;
                                   });
    ASSERT_TRUE(streamed) << streamed.error();
    EXPECT_EQ(streamed->width, 160u);
    EXPECT_EQ(streamed->height, 240u);
    ASSERT_GE(reports.size(), 3u) << "band progress between the steps";
    EXPECT_EQ(reports.back(), std::make_pair(std::uint64_t{4}, std::uint64_t{4}));
    // A percentage renders whole from every row of the source.
    auto whole = run_export_job(request, dir / "w.png", png_settings(50.0f), {}, {});
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_EQ(whole->width, 80u);
    EXPECT_EQ(whole->height, 120u);
    // A band progress answer of no stops the streamed render and writes nothing.
    auto stopped = run_export_job(request, dir / "x.png", png_settings(), {},
                                  [](std::uint64_t done, std::uint64_t) { return done == 0; });
    EXPECT_FALSE(stopped);
    EXPECT_FALSE(fs::exists(dir / "x.png"));
}


// The whole picture of an export: the decoded one as it is, every row of a row source, and a
// refusal in words for a request that carries neither (no render from an empty picture).
TEST(ExportStreamed, TheWholePictureComesFromThePixelsOrTheRowsAndNeitherIsRefused) {
    ExportRequest request;
    request.rows = *io::open_row_source(kPhotos / "io/jpg_o6.jpg", io::ImageDecodeOptions{});
    auto whole = whole_export_source(request);
    ASSERT_TRUE(whole) << whole.error();
    ASSERT_TRUE(*whole);
    EXPECT_EQ((*whole)->width, 160u);
    EXPECT_EQ((*whole)->height, 240u);
    request.rows.reset();
    request.source = *whole;
    auto again = whole_export_source(request);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->get(), whole->get());
    request.source.reset();
    auto neither = whole_export_source(request);
    ASSERT_FALSE(neither);
    EXPECT_EQ(neither.error(), "an export photograph with neither pixels nor rows");
}

}  // namespace
}  // namespace tervix::app
