// Composite bakes on real files: the format names, the operation's numbered steps and its cancel
// checks, the write beside the photograph (free sibling names, files and catalog rows both take
// a name, no temporary left), the encoded formats with their metadata, and the catalog entry
// with the source's rating and keywords.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "app/lib/export/bake_jobs.h"
#include "app/lib/export/bakes.h"
#include "app/lib/graph/graph_arg.h"
#include "app/lib/preview/preview_scale.h"
#include "app/lib/preview/render_tokens.h"
#include "app/lib/readers/stack_manifest.h"
#include "app/progress.h"
#include "app/session.h"
#include "catalog/path_text.h"
#include "engine/buffers.h"
#include "engine/memory.h"
#include "io/encode/jpeg_encode.h"
#include "io/image_decode.h"
#include "io/metadata/exif.h"
#include "io/metadata/render_xmp.h"
#include "upkeep_fixtures.h"

#include <fmt/format.h>

namespace tervix::app {
namespace {

namespace fs = std::filesystem;
using upkeep_test::CatalogRoom;
using upkeep_test::write_file;

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(BakeFormats, OnlyTheFourNamesAreAccepted) {
    const std::vector<std::pair<std::string, std::string>> accepted = {
        {"jpeg", "jpg"}, {"jpg", "jpg"}, {"tiff", "tif"}, {"dng", "dng"}};
    for (const auto& [format, extension] : accepted) {
        auto got = bake_format_extension(format);
        ASSERT_TRUE(got) << format;
        EXPECT_EQ(*got, extension);
    }
    for (const char* format : {"tif", "TIFF", "JPEG", "png", "", "jpg ", "exr"}) {
        auto got = bake_format_extension(format);
        ASSERT_FALSE(got) << format;
        EXPECT_EQ(got.error(), std::string("unknown bake format: ") + format);
    }
}

struct Report {
    std::string token;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::string message;
};

struct Recorded {
    std::vector<Report> reports;
    BakeReporter reporter() {
        return [this](std::string_view token, std::uint64_t done, std::uint64_t total,
                      std::string_view message) {
            reports.push_back({std::string(token), done, total, std::string(message)});
        };
    }
};

TEST(BakeOperation, StepsAreNumberedRendersFirstThenLaterSteps) {
    Recorded seen;
    const BakeOperation op(seen.reporter(), {"Rendering the selection at full size", "Second"},
                           {"Cutting out what the layer shows", "Saving the picture"});
    EXPECT_TRUE(op.token().starts_with("bake-")) << op.token();
    EXPECT_EQ(op.total(), 5u);
    ASSERT_TRUE(op.note(kBakeReadingLabel));
    ASSERT_TRUE(op.render_step(0));
    ASSERT_TRUE(op.render_step(1));
    ASSERT_TRUE(op.render_step(2));  // past the labels
    ASSERT_TRUE(op.later_step("Saving the picture"));
    ASSERT_TRUE(op.later_step("not a step"));  // counts as the first later step
    const std::vector<std::tuple<std::uint64_t, std::string>> expected = {
        {0, "Reading the photograph"},
        {1, "Rendering the selection at full size"},
        {2, "Second"},
        {3, "Rendering at full size"},
        {4, "Saving the picture"},
        {3, "not a step"}};
    ASSERT_EQ(seen.reports.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(seen.reports[i].token, op.token());
        EXPECT_EQ(seen.reports[i].done, std::get<0>(expected[i])) << i;
        EXPECT_EQ(seen.reports[i].total, 5u);
        EXPECT_EQ(seen.reports[i].message, std::get<1>(expected[i]));
    }
}

TEST(BakeOperation, TheCompositeBakeCountsTwoSteps) {
    Recorded seen;
    const BakeOperation op(seen.reporter(), {}, {std::string(kBakeCompositeStep)});
    ASSERT_TRUE(op.note(kBakeReadingLabel));
    ASSERT_TRUE(op.later_step(kBakeCompositeStep));
    ASSERT_EQ(seen.reports.size(), 2u);
    EXPECT_EQ(seen.reports[0].done, 0u);
    EXPECT_EQ(seen.reports[1].done, 1u);
    EXPECT_EQ(seen.reports[1].total, 2u);
    EXPECT_EQ(seen.reports[1].message, kBakeCompositeStep);
}

TEST(BakeOperation, TokensCountOnAcrossPrefixesAndEndWhenDropped) {
    std::string first;
    {
        const BakeOperation op({}, {}, {});
        first = op.token();
        EXPECT_TRUE(operation_registry().is_live(first));
        const std::string next = begin_operation("stitch");
        EXPECT_EQ(next, "stitch-" + std::to_string(std::stoull(first.substr(5)) + 1));
        end_operation(next);
        BakeOperation moved = BakeOperation({}, {}, {});
        const std::string moved_token = moved.token();
        BakeOperation taken(std::move(moved));
        EXPECT_EQ(taken.token(), moved_token);
        EXPECT_TRUE(operation_registry().is_live(moved_token)) << "moving keeps the operation";
    }
    EXPECT_FALSE(operation_registry().is_live(first));
}

TEST(BakeOperation, EveryCheckAnswersBakeCanceledOnceCancelled) {
    Recorded seen;
    const BakeOperation op(seen.reporter(), {"A"}, {"B"});
    EXPECT_EQ(op.failure_text("disk full"), "disk full");
    EXPECT_EQ(op.checked(std::expected<int, std::string>(7)).value(), 7);
    mark_operation_canceled(op.token());
    EXPECT_EQ(op.note(kBakeReadingLabel).error(), kBakeCanceledText);
    EXPECT_EQ(op.render_step(0).error(), kBakeCanceledText);
    EXPECT_EQ(op.later_step("B").error(), kBakeCanceledText);
    EXPECT_EQ(op.failure_text("disk full"), kBakeCanceledText);
    EXPECT_EQ(op.checked(std::expected<int, std::string>(7)).error(), kBakeCanceledText);
    EXPECT_EQ(op.checked(std::expected<int, std::string>(std::unexpected("x"))).error(),
              kBakeCanceledText);
    EXPECT_TRUE(seen.reports.empty()) << "a cancelled bake reports nothing";
}

TEST(BakeHelpers, MaskOperationsAreReadExactly) {
    EXPECT_EQ(parse_mask_operation(std::nullopt).value(), MaskOperation::Replace);
    EXPECT_EQ(parse_mask_operation("replace").value(), MaskOperation::Replace);
    EXPECT_EQ(parse_mask_operation("add").value(), MaskOperation::Add);
    EXPECT_EQ(parse_mask_operation("subtract").value(), MaskOperation::Subtract);
    for (const char* text : {"Add", "", "union", "add "}) {
        EXPECT_EQ(parse_mask_operation(std::string(text)).error(),
                  std::string("no such mask operation: ") + text);
    }
}

TEST(BakeHelpers, AFileRangeEndsWhereTheFileEnds) {
    const test_support::TempDir dir("bake-range");
    write_file(dir / "f", "0123456789");
    struct Case {
        std::uint64_t offset;
        std::uint64_t length;
        std::string bytes;
    };
    const std::vector<Case> cases = {{0, 4, "0123"},
                                     {6, 100, "6789"},
                                     {10, 5, ""},
                                     {500, 5, ""},
                                     {3, 0, ""},
                                     {2, UINT64_MAX, "23456789"},
                                     {UINT64_MAX, UINT64_MAX, ""}};
    for (const Case& c : cases) {
        auto got = read_file_range(dir / "f", c.offset, c.length);
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(std::string(got->begin(), got->end()), c.bytes) << c.offset << "+" << c.length;
    }
    EXPECT_EQ(read_file_range(dir / "none", 0, 1).error(),
              "No such file or directory (os error 2)");
}

TEST(BakeGate, ABakeWaitsForThePreviewWithItsNoteAndLeavesWhenCancelled) {
    RenderGate gate;
    // Reports come from the waiting thread; the cancelling thread only reads the flag.
    std::atomic<int> notes{0};
    std::string message;
    std::uint64_t done = 99;
    const BakeOperation op(
        [&](std::string_view, std::uint64_t d, std::uint64_t, std::string_view m) {
            message = std::string(m);
            done = d;
            notes.fetch_add(1);
        },
        {}, {"Saving"});
    {
        auto free = wait_render_gate_for_bake_operation(op, gate);
        ASSERT_TRUE(free) << free.error();
        EXPECT_EQ(notes.load(), 0) << "a free gate is taken without a note";
    }
    auto settle = register_render_token("settle:bake-test");
    auto other = register_render_token("preview:bake-test");
    ASSERT_TRUE(settle && other);
    auto held = gate.try_lock();
    ASSERT_TRUE(held);
    std::thread cancel([&] {
        while (notes.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        mark_operation_canceled(op.token());
    });
    auto waited = wait_render_gate_for_bake_operation(op, gate);
    cancel.join();
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error(), kBakeCanceledText);
    EXPECT_EQ(notes.load(), 1);
    EXPECT_EQ(message, "Waiting for the preview to finish");
    EXPECT_EQ(done, 0u);
    EXPECT_TRUE(is_render_token_canceled("settle:bake-test")) << "the settle render gives way";
    EXPECT_FALSE(is_render_token_canceled("preview:bake-test"));
    EXPECT_EQ(wait_render_gate_for_bake_operation(op, gate).error(), kBakeCanceledText);
}

// The "tervix:progress" payloads an application hands its windows.
struct EmittedEvents {
    std::vector<std::string> payloads;
    AppHooks hooks;
    EmittedEvents() {
        hooks.emit = [this](std::string name, std::string payload, std::optional<std::string>) {
            if (name == "tervix:progress") payloads.push_back(std::move(payload));
            return std::expected<void, std::string>();
        };
    }
    EmittedEvents(const EmittedEvents&) = delete;
    EmittedEvents& operator=(const EmittedEvents&) = delete;
    const AppHooks& app() const { return hooks; }
};

TEST(StitchJob, TheFinalRecordNamesHowTheStitchEnded) {
    struct Case {
        std::expected<void, std::string> outcome;
        std::string stage;
        std::string error;  // JSON
        bool canceled;
        bool memo;
    };
    const std::vector<Case> cases = {
        {{}, "Done", "null", false, false},
        {std::unexpected("Stitch canceled"), "Canceled", "\"Stitch canceled\"", true, true},
        {std::unexpected("stitch canceled"), "Failed", "\"stitch canceled\"", false, false},
        {std::unexpected("not enough frames"), "Failed", "\"not enough frames\"", false, false},
    };
    for (const Case& c : cases) {
        EmittedEvents events;
        forget_canceled_stitch("pano-1");
        std::string token;
        {
            const StitchJob job = begin_stitch_job(events.app(), "pano-1", 3, true, 7);
            token = job.token();
            EXPECT_TRUE(token.starts_with("stitch-")) << token;
            EXPECT_TRUE(operation_registry().is_live(token));
            finish_stitch_job(job, c.outcome);
        }
        EXPECT_FALSE(operation_registry().is_live(token)) << "dropping the job ends it";
        ASSERT_EQ(events.payloads.size(), 1u) << c.stage;
        const std::string& p = events.payloads[0];
        const std::string head = fmt::format(
            R"({{"op":"stitch","id":"{}","done":1000,"total":1000,"message":"{}","detail":)", token,
            c.stage);
        EXPECT_TRUE(p.starts_with(head)) << p;
        EXPECT_NE(
            p.find(fmt::format(
                R"("image_id":"pano-1","fraction":1,"stage":"{}","done":true,"error":{},"frames":3,"full":true,"elapsed_ms":)",
                c.stage, c.error)),
            std::string::npos)
            << p;
        EXPECT_NE(p.find(fmt::format(R"("job_id":"{}","canceled":{}}}}})", token,
                                     c.canceled ? "true" : "false")),
                  std::string::npos)
            << p;
        EXPECT_EQ(stitch_was_canceled("pano-1", 7), c.memo) << c.stage;
    }
}

TEST(StitchJob, TheMemoHoldsAPanoramaAtOneChangeCount) {
    forget_canceled_stitch("pano-2");
    EXPECT_FALSE(stitch_was_canceled("pano-2", 0));
    {
        EmittedEvents events;
        const StitchJob job = begin_stitch_job(events.app(), "pano-2", 0, false, std::nullopt);
        finish_stitch_job(job, std::unexpected(std::string(kStitchCanceledText)));
    }
    EXPECT_TRUE(stitch_was_canceled("pano-2", 0)) << "no change count is recorded as 0";
    EXPECT_TRUE(stitch_was_canceled("pano-2", 0));
    EXPECT_FALSE(stitch_was_canceled("pano-2", 1)) << "the panorama changed since";
    EXPECT_FALSE(stitch_was_canceled("pano-2", 0)) << "and the entry is gone";
    record_canceled_stitch("pano-2", 4);
    forget_canceled_stitch("pano-2");
    EXPECT_FALSE(stitch_was_canceled("pano-2", 4));
}

TEST(StitchJob, ProgressCountsThousandthsOfTheFraction) {
    EmittedEvents events;
    const StitchJob job = begin_stitch_job(events.app(), "pano-3", 2, false, 1);
    job.emit(0.4567f, "Matching features", false, std::nullopt);
    job.emit(0.5f, "held back by the throttle", false, std::nullopt);
    job.emit(1.0f, "Done", true, std::nullopt);
    ASSERT_EQ(events.payloads.size(), 2u);
    EXPECT_NE(events.payloads[0].find(R"("done":456,"total":1000,"message":"Matching features")"),
              std::string::npos)
        << events.payloads[0];
    EXPECT_NE(events.payloads[1].find(R"("done":1000,"total":1000,"message":"Done")"),
              std::string::npos);
    const std::string record =
        job.record_json(NAN, "s", false, std::nullopt, std::chrono::milliseconds(12));
    EXPECT_NE(record.find(R"("fraction":null,)"), std::string::npos) << record;
    EXPECT_NE(record.find(R"("elapsed_ms":12,)"), std::string::npos) << record;
    EXPECT_NE(record.find(R"("full":false,)"), std::string::npos) << record;
}

TEST(BakeHelpers, MatteContrastRamps) {
    const std::vector<std::tuple<float, std::uint32_t, float>> cases = {
        {0.3f, 0, 0.3f},  {0.25f, 50, 0.0f},  {0.5f, 50, 0.5f},  {0.6f, 50, 0.7f},
        {0.9f, 50, 1.0f}, {0.49f, 100, 0.0f}, {0.5f, 100, 1.0f}, {0.5f, 250, 1.0f},
        {NAN, 100, 0.0f}, {NAN, 50, 0.0f},    {-3.0f, 20, 0.0f}};
    for (const auto& [value, amount, expected] : cases) {
        EXPECT_NEAR(matte_contrast_ramp(value, amount), expected, 1e-6f) << value << " " << amount;
    }
}

TEST(BakeHelpers, FingerprintsDefaultsAndDocumentationPaths) {
    EXPECT_EQ(full_source_fingerprint("img|opts", 1, 6000),
              render_source_fingerprint("img|opts", 6000, true));
    EXPECT_NE(full_source_fingerprint("img|opts", 1, 6000),
              full_source_fingerprint("img|opts", 0, 6000));
    EXPECT_EQ(default_auto(), "auto");
    for (const char* good : {"images/intro.PNG", "a/b/c.jpeg", "x.svg", "a/b.webp"}) {
        EXPECT_TRUE(is_doc_asset_path(good)) << good;
    }
    for (const char* bad :
         {"", "images/intro.gif", "/images/a.png", "images\\a.png", "images/../a.png",
          "images//a.png", "./a.png", "C:/a.png", "a/.png/", "a/"}) {
        EXPECT_FALSE(is_doc_asset_path(bad)) << bad;
    }
}

TEST(BakeWrite, TheFirstFreeSiblingTakesTheFileAndNoTemporaryStays) {
    struct Case {
        std::vector<std::string> on_disk;
        std::vector<std::string> held;
        std::string written;
    };
    const std::vector<Case> cases = {
        {{"IMG_1.CR3"}, {}, "IMG_1.jpg"},
        {{"IMG_1.CR3", "IMG_1.jpg"}, {}, "IMG_1_2.jpg"},
        {{"IMG_1.CR3", "IMG_1.jpg", "IMG_1_2.jpg"}, {}, "IMG_1_3.jpg"},
        {{"IMG_1.CR3", "IMG_1.jpg"}, {"IMG_1_2.jpg"}, "IMG_1_3.jpg"},
    };
    for (const Case& c : cases) {
        const test_support::TempDir dir("bake-write");
        for (const auto& name : c.on_disk) write_file(dir / name);
        const SiblingPathHeld held = [&](const fs::path& path) {
            return std::ranges::find(c.held, path.filename().string()) != c.held.end();
        };
        const std::vector<std::uint8_t> bytes = {1, 2, 3, 4};
        auto written = write_bake_file(dir.path(), "IMG_1", "jpg", bytes, held);
        ASSERT_TRUE(written) << written.error();
        EXPECT_EQ(written->filename(), c.written);
        std::vector<std::string> expected = c.on_disk;
        expected.push_back(c.written);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names_in(dir.path()), expected) << "no temporary beside the bake";
        EXPECT_EQ(fs::file_size(*written), 4u);
    }
}

TEST(BakeWrite, AFolderThatCannotTakeTheFileSaysSoAndLeavesNothing) {
    const test_support::TempDir dir("bake-write-missing");
    auto written = write_bake_file(dir / "gone", "a", "jpg", std::vector<std::uint8_t>{1}, {});
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().find("No such file or directory"), std::string::npos)
        << written.error();
    EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(BakeWrite, ACancelThatWinsAfterTheWriteTakesTheNewFileAway) {
    const test_support::TempDir dir("bake-write-cancel");
    write_file(dir / "a.jpg");
    write_file(dir / "a_2.jpg", "baked");
    const BakeOperation op({}, {}, {});
    EXPECT_TRUE(drop_bake_if_canceled(op, dir / "a_2.jpg"));
    EXPECT_TRUE(fs::exists(dir / "a_2.jpg"));
    mark_operation_canceled(op.token());
    EXPECT_EQ(drop_bake_if_canceled(op, dir / "a_2.jpg").error(), kBakeCanceledText);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"a.jpg"});
}

engine::RgbaImage gradient(std::uint64_t width, std::uint64_t height, float top) {
    engine::RgbaImage image = engine::RgbaImage::create(width, height);
    for (std::uint64_t y = 0; y < height; ++y) {
        for (std::uint64_t x = 0; x < width; ++x) {
            float* p = &image.data[(y * width + x) * 4];
            p[0] = top * static_cast<float>(x) / static_cast<float>(width - 1);
            p[1] = 0.25f;
            p[2] = static_cast<float>(y) / static_cast<float>(height - 1);
            p[3] = 1.0f;
        }
    }
    return image;
}

TEST(BakeSources, ADocumentLendsItsFirstFramesRecordAndFolder) {
    const test_support::TempDir dir("bake-sources");
    write_file(dir / "shots" / "a.jpg");
    ASSERT_TRUE(write_stack_manifest(dir / "shots" / "night.stack",
                                     StackManifest{1, "mean", true, {"a.jpg", "b.jpg"}}));
    ASSERT_TRUE(write_stack_manifest(dir / "shots" / "empty.TERVIXSTACK",
                                     StackManifest{1, "mean", true, {}}));
    ASSERT_TRUE(
        write_stack_manifest(dir / "elsewhere.stack",
                             StackManifest{1, "max", false, {(dir / "shots" / "a.jpg").string()}}));
    struct Case {
        fs::path photograph;
        fs::path metadata;
        fs::path folder;
    };
    const std::vector<Case> cases = {
        {dir / "shots" / "a.jpg", dir / "shots" / "a.jpg", dir / "shots"},
        {dir / "shots" / "night.stack", dir / "shots" / "a.jpg", dir / "shots"},
        {dir / "shots" / "empty.TERVIXSTACK", dir / "shots" / "empty.TERVIXSTACK", dir / "shots"},
        {dir / "elsewhere.stack", dir / "shots" / "a.jpg", dir / "shots"},
    };
    for (const Case& c : cases) {
        auto paths = bake_source_paths(c.photograph);
        ASSERT_TRUE(paths) << paths.error();
        EXPECT_EQ(paths->metadata, c.metadata);
        EXPECT_EQ(paths->folder, c.folder);
    }
    EXPECT_EQ(bake_source_paths("a.jpg").error(), "the photograph has no folder");
    write_file(dir / "bad.stack", "not a stack");
    EXPECT_FALSE(bake_source_paths(dir / "bad.stack"));
    // A document whose first frame is gone fails before anything is rendered or written.
    fs::remove(dir / "shots" / "a.jpg");
    BakeRequest request;
    request.photograph = dir / "shots" / "night.stack";
    request.extension = "jpg";
    request.source = std::make_shared<const engine::RgbaImage>(engine::RgbaImage::create(4, 4));
    auto written = bake_and_write(std::move(request), {}, {});
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().find("No such file or directory"), std::string::npos)
        << written.error();
    EXPECT_EQ(names_in(dir / "shots"),
              (std::vector<std::string>{"empty.TERVIXSTACK", "night.stack"}));
}

TEST(BakeEncode, EachFormatCarriesTheCameraRecordAndThePacket) {
    io::ExportMetadata meta;
    meta.make = "Tervix Optics";
    meta.model = "TX-6000";
    meta.date_time = "2024:05:06 07:08:09";
    const std::vector<std::string> keywords = {"sea", "sky"};
    io::RenderXmpFields fields;
    fields.source_name = "a.jpg";
    fields.create_date = *meta.date_time;
    fields.keywords = keywords;
    fields.rating = 4;
    fields.rendered = true;
    const std::string xmp = io::build_render_xmp(fields);
    const engine::RgbaImage picture = gradient(64, 48, 3.0f);  // highlights past white
    const test_support::TempDir dir("bake-encode");
    for (const char* extension : {"jpg", "tif", "dng"}) {
        SCOPED_TRACE(extension);
        auto bytes = encode_bake_picture(picture, extension, 92, meta, xmp, "a.jpg");
        ASSERT_TRUE(bytes) << bytes.error();
        const io::ExportMetadata read = io::read_embedded_exif(*bytes);
        EXPECT_EQ(read.make, meta.make);
        EXPECT_EQ(read.model, meta.model);
        const std::string text(bytes->begin(), bytes->end());
        EXPECT_NE(text.find(io::kRenderedMarker), std::string::npos);
        EXPECT_NE(text.find("<rdf:li>sea</rdf:li><rdf:li>sky</rdf:li>"), std::string::npos);
        const fs::path file = dir / (std::string("bake.") + extension);
        write_file(file, text);
        auto decoded = io::decode_image_default(file);
        ASSERT_TRUE(decoded) << decoded.error().fmt();
        EXPECT_EQ(decoded->width, 64u);
        EXPECT_EQ(decoded->height, 48u);
        if (std::string_view(extension) == "dng") {
            // The linear DNG keeps what lies past white.
            const float right = decoded->data[(10 * 64 + 63) * 4];
            EXPECT_GT(right, 1.5f);
        }
    }
    // Without a camera record the JPEG carries the packet and no EXIF.
    auto bare = encode_bake_picture(picture, "jpg", 0, std::nullopt, xmp, "a.jpg");
    ASSERT_TRUE(bare);
    EXPECT_TRUE(io::read_embedded_exif(*bare).make.value_or("").empty());
    EXPECT_NE(std::string(bare->begin(), bare->end()).find(io::kRenderedMarker), std::string::npos);
}

TEST(BakeCatalog, TheBakeTakesTheRatingAndKeywordsAndIsListed) {
    CatalogRoom room;
    const fs::path folder = room.dir / "shots";
    write_file(folder / "a.jpg");
    write_file(folder / "a_2.jpg");
    (void)room.add_photo(folder / "a.jpg");
    auto registered = register_baked_file(room.catalog, folder / "a_2.jpg", 4, {"sea", "sky"});
    ASSERT_TRUE(registered) << registered.error();
    EXPECT_EQ(registered->row.name, "a_2.jpg");
    EXPECT_EQ(registered->row.id, registered->image_id);
    EXPECT_EQ(registered->row.stars, 4);
    EXPECT_EQ(room.query("SELECT rating FROM images WHERE id = '" + registered->image_id + "'"),
              "4");
    auto keywords = room.catalog.keywords_of(registered->image_id);
    ASSERT_TRUE(keywords);
    EXPECT_EQ(*keywords, (std::vector<std::string>{"sea", "sky"}));
    auto again = register_baked_file(room.catalog, "a_3.jpg", 0, {});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "no folder");
}

// A listed 4000 x 3000 photograph (12 MP) and the application around it, whose console log lives
// in the room's folder.
struct FullSizeRoom {
    test_support::TempDir dir{"bake-full-size"};
    AppHooks app;
    FullSizeRoom() {
        app.session = std::make_shared<SessionState>();
        app.app_data_dir = [this]() { return std::optional<fs::path>(dir.path()); };
        std::vector<std::uint8_t> rgb(std::size_t{4000} * 3000 * 3);
        for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i % 251);
        auto jpeg = io::encode_jpeg_rgb8(rgb, 4000, 3000, 90);
        EXPECT_TRUE(jpeg);
        write_file(dir / "big.jpg", std::string(jpeg->begin(), jpeg->end()));
        auto guard = app.session->session.lock();
        EXPECT_TRUE(guard);
        (*guard)->photo_path_table["big"] = PhotoPathEntry{(dir / "big.jpg").string(), false};
    }
    std::string console() const {
        std::ifstream in(dir / "tervix-console.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

UiGraphWire exposure_graph() {
    auto graph = parse_ui_graph_text(R"({"graph_id":"g","nodes":[
        {"id":"src","type":"tervix.image_source","enabled":true,"params":{}},
        {"id":"exp","type":"tervix.exposure","enabled":true,"params":{"exposure":1}},
        {"id":"out","type":"tervix.output","enabled":true,"params":{}}],
        "connections":[{"from":["src","out"],"to":["exp","in"]},
                       {"from":["exp","out"],"to":["out","in"]}]})");
    EXPECT_TRUE(graph);
    return graph ? std::move(*graph) : UiGraphWire{};
}

TEST(FullSizeBake, WorkingSetsGrowByFourBytesPerExtraTarget) {
    EXPECT_EQ(full_size_bake_bytes_per_pixel(0), 48u);
    EXPECT_EQ(full_size_bake_bytes_per_pixel(1), 48u);
    EXPECT_EQ(full_size_bake_bytes_per_pixel(2), 52u);
    EXPECT_EQ(full_size_bake_bytes_per_pixel(5), 64u);
}

TEST(FullSizeBake, TheTargetsRenderAtTheDecodedSizeWithTheirSteps) {
    FullSizeRoom room;
    Recorded seen;
    const BakeOperation op(seen.reporter(), {"Rendering the picture at full size"}, {"Saving"});
    const std::vector<std::string> targets = {"exp", "src", "nothing"};
    auto baked =
        bake_at_full_size(room.app, exposure_graph(), "big", targets, true, "To Mask", &op);
    ASSERT_TRUE(baked) << baked.error();
    EXPECT_TRUE(baked->full);
    EXPECT_TRUE(baked->reservation.has_value());
    EXPECT_EQ(baked->width, 4000u);
    EXPECT_EQ(baked->height, 3000u);
    ASSERT_EQ(baked->results.size(), 3u);
    const auto* exposed = engine::as_image(baked->results[0].value.value());
    const auto* plain = engine::as_image(baked->results[1].value.value());
    ASSERT_TRUE(exposed && plain);
    EXPECT_EQ((*exposed)->width, 4000u);
    EXPECT_NEAR((*exposed)->data[4 * 1234 + 1], 2.0f * (*plain)->data[4 * 1234 + 1], 1e-4f);
    EXPECT_NE(baked->results[0].key, 0u);
    EXPECT_FALSE(baked->results[2].value) << "a missing node fails alone";
    const std::vector<std::string> labels = {"Reading the photograph at full size",
                                             "Rendering the picture at full size",
                                             "Rendering at full size", "Rendering at full size"};
    ASSERT_EQ(seen.reports.size(), labels.size());
    for (std::size_t i = 0; i < labels.size(); ++i) {
        EXPECT_EQ(seen.reports[i].message, labels[i]);
        EXPECT_EQ(seen.reports[i].done, i);
        EXPECT_EQ(seen.reports[i].total, 3u);
    }
    EXPECT_EQ(room.console().find("baked at the preview's size"), std::string::npos);
}

TEST(FullSizeBake, ABudgetBelowTheWorkingSetBakesAtThePreviewsSizeWithOneLine) {
    FullSizeRoom room;
    // The full decode (192 MB) fits; its 576 MB working set does not.
    const engine::MemoryBudgetOverride small(engine::MemoryBudget::create(400ull << 20));
    const std::vector<std::string> targets = {"exp"};
    auto baked =
        bake_at_full_size(room.app, exposure_graph(), "big", targets, true, "To Mask", nullptr);
    ASSERT_TRUE(baked) << baked.error();
    EXPECT_FALSE(baked->full);
    EXPECT_FALSE(baked->reservation.has_value());
    EXPECT_EQ(baked->width, 2048u);
    EXPECT_EQ(baked->height, 1536u);
    const auto* exposed = engine::as_image(baked->results.at(0).value.value());
    ASSERT_TRUE(exposed);
    EXPECT_EQ((*exposed)->width, 2048u);
    const std::string log = room.console();
    const std::string line = "NATV To Mask baked at the preview's size: ";
    const auto at = log.find(line);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_NE(log.find("Not enough memory", at), std::string::npos) << log;
    EXPECT_EQ(log.find("baked at the preview's size", at + line.size()), std::string::npos)
        << "one line";
}

TEST(FullSizeBake, APreviewBakeAskedForWritesNoLineAndACancelStopsIt) {
    FullSizeRoom room;
    const std::vector<std::string> targets = {"exp"};
    auto preview =
        bake_at_full_size(room.app, exposure_graph(), "big", targets, false, "Bake Warp", nullptr);
    ASSERT_TRUE(preview) << preview.error();
    EXPECT_FALSE(preview->full);
    EXPECT_EQ(preview->width, 2048u);
    EXPECT_TRUE(room.console().empty()) << "a preview bake asked for is no fallback";
    Recorded seen;
    const BakeOperation op(seen.reporter(), {}, {});
    mark_operation_canceled(op.token());
    auto canceled =
        bake_at_full_size(room.app, exposure_graph(), "big", targets, true, "Bake Warp", &op);
    ASSERT_FALSE(canceled);
    EXPECT_EQ(canceled.error(), kBakeCanceledText);
    EXPECT_TRUE(seen.reports.empty());
    // A photograph neither decode finds: the preview opener's text ends the bake.
    EXPECT_FALSE(
        bake_at_full_size(room.app, exposure_graph(), "gone", targets, true, "Bake Warp", nullptr));
}

}  // namespace
}  // namespace tervix::app
