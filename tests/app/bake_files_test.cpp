// Composite bakes' files on real folders: the write beside the photograph (free sibling names,
// files and catalog rows both take a name, no temporary left), the sources a document lends, the
// encoded formats with their metadata, the catalog entry with the source's rating and keywords,
// and the full-size bake's working set and its fallback to the preview's size.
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
#include "app/lib/frame/progress.h"
#include "app/lib/frame/render_tokens.h"
#include "app/lib/graph/graph_arg.h"
#include "app/lib/library/session.h"
#include "app/lib/preview/preview_scale.h"
#include "app/lib/readers/stack_manifest.h"
#include "bakes_fixture.h"
#include "catalog/path_text.h"
#include "engine/buffers.h"
#include "engine/memory.h"
#include "io/encode/jpeg_encode.h"
#include "io/image_decode.h"
#include "io/metadata/exif.h"
#include "io/metadata/render_xmp.h"
#include "upkeep_fixtures.h"

#include <fmt/format.h>

namespace tervix::app::bake_files_test {
namespace {

namespace fs = std::filesystem;
using upkeep_test::CatalogRoom;
using upkeep_test::write_file;
using namespace bakes_testing;

// Sorted because a directory iterator gives its entries in no fixed order, and the tests compare
// the result with literal lists. It looks one level deep and lists subfolders by name along with
// files, so an empty result also means that no folder was created.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(BakeWrite, TheFirstFreeSiblingTakesTheFileAndNoTemporaryStays) {
    // `on_disk` names are created as real files, while `held` names are only reported as taken by
    // the callback and have no file behind them.
    struct Case {
        std::vector<std::string> on_disk;
        std::vector<std::string> held;
        std::string written;
    };
    // The plain name is tried first and the numbering starts at 2. In the last case IMG_1.jpg
    // exists and IMG_1_2.jpg is free on disk but held, so the search has to go on to IMG_1_3.jpg.
    // A check of the disk alone would stop one name too early.
    const std::vector<Case> cases = {
        {{"IMG_1.CR3"}, {}, "IMG_1.jpg"},
        {{"IMG_1.CR3", "IMG_1.jpg"}, {}, "IMG_1_2.jpg"},
        {{"IMG_1.CR3", "IMG_1.jpg", "IMG_1_2.jpg"}, {}, "IMG_1_3.jpg"},
        {{"IMG_1.CR3", "IMG_1.jpg"}, {"IMG_1_2.jpg"}, "IMG_1_3.jpg"},
    };
    for (const Case& c : cases) {
        const test_support::TempDir dir("bake-write");
        for (const auto& name : c.on_disk) write_file(dir / name);
        // Compares the file name only, since every candidate lies in the one folder. The lambda
        // refers to `c` and is used within this turn of the loop.
        const SiblingPathHeld held = [&](const fs::path& path) {
            return std::ranges::find(c.held, path.filename().string()) != c.held.end();
        };
        const std::vector<std::uint8_t> bytes = {1, 2, 3, 4};
        auto written = write_bake_file(dir.path(), "IMG_1", "jpg", bytes, held);
        ASSERT_TRUE(written) << written.error();
        EXPECT_EQ(written->filename(), c.written);
        // The whole listing is compared, not just the new file, so any extra entry fails the case.
        // Held names are left out because they never exist on disk.
        std::vector<std::string> expected = c.on_disk;
        expected.push_back(c.written);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names_in(dir.path()), expected) << "no temporary beside the bake";
        EXPECT_EQ(fs::file_size(*written), 4u);
    }
}

TEST(BakeWrite, AFolderThatCannotTakeTheFileSaysSoAndLeavesNothing) {
    // The folder "gone" is never created, so the write has nowhere to go.
    const test_support::TempDir dir("bake-write-missing");
    auto written = write_bake_file(dir / "gone", "a", "jpg", std::vector<std::uint8_t>{1}, {});
    ASSERT_FALSE(written);
    // Named by the file it was to become, never by the temporary it was written to first.
    EXPECT_EQ(written.error(), "The baked file " + (dir / "gone" / "a.jpg").string() +
                                   " could not be written: No such file or directory.");
    // The missing folder must not be created on the way to the failure either; it would show up in
    // this listing.
    EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(BakeWrite, ACancelThatWinsAfterTheWriteTakesTheNewFileAway) {
    const test_support::TempDir dir("bake-write-cancel");
    // a.jpg plays the photograph and a_2.jpg the bake already written beside it. Only the second
    // may go when the cancel wins.
    write_file(dir / "a.jpg");
    write_file(dir / "a_2.jpg", "baked");
    const BakeOperation op({}, {}, {});
    // Asked before the cancel, the call succeeds and keeps the file. The same call after the token
    // is marked returns the cancel text and removes it, so the order of these steps is what the
    // test is about.
    EXPECT_TRUE(drop_bake_if_canceled(op, dir / "a_2.jpg"));
    EXPECT_TRUE(fs::exists(dir / "a_2.jpg"));
    mark_operation_canceled(op.token());
    EXPECT_EQ(drop_bake_if_canceled(op, dir / "a_2.jpg").error(), kBakeCanceledText);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"a.jpg"});
}

// Red climbs from 0 at the left edge to `top` at the right, blue from 0 to 1 down the picture, and
// green and alpha are constant. Both sides must be at least 2, as the divisors are width - 1 and
// height - 1. With width 64 and top 3, column 21 holds 3 * 21 / 63 = 1, so the columns right of it
// lie past white.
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
    // Only a.jpg exists; b.jpg is named but never written, so the lookup has to manage with the
    // first frame alone. The frame is a bare name and resolves against the document's own folder.
    ASSERT_TRUE(write_stack_manifest(dir / "shots" / "night.stack",
                                     StackManifest{1, "mean", true, {"a.jpg", "b.jpg"}}));
    // A document without frames has nothing to lend and stands for itself, as the third case below
    // expects. The upper-case extension must be recognised too.
    ASSERT_TRUE(write_stack_manifest(dir / "shots" / "empty.TERVIXSTACK",
                                     StackManifest{1, "mean", true, {}}));
    // This document lies one level above its frame and names it by full path. The expected folder
    // is the frame's, "shots", and not the one that holds the document.
    ASSERT_TRUE(
        write_stack_manifest(dir / "elsewhere.stack",
                             StackManifest{1, "max", false, {(dir / "shots" / "a.jpg").string()}}));
    // `photograph` goes in; `metadata` is the file whose camera record is lent, and `folder` is
    // where the bake goes.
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
    // Unlike a document with no frames, one that cannot be parsed is an error and does not fall
    // back to lending itself.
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
    // Both documents are still there and no bake has joined them; a.jpg is absent because the test
    // removed it.
    EXPECT_EQ(names_in(dir / "shots"),
              (std::vector<std::string>{"empty.TERVIXSTACK", "night.stack"}));
}

// The bytes of the file that lends the camera record (at most the 1 MiB read) are reserved
// while the record is read: a budget without room for them refuses the bake with the memory
// text before anything is rendered or written.
TEST(BakeSources, TheMetadataReadIsReservedBeforeTheRender) {
    const test_support::TempDir dir("bake-metadata-room");
    // Two MiB, so the read reaches its 1 MiB cap and the reservation is as large as it gets.
    write_file(dir / "shots" / "a.jpg", std::string(2u << 20, 'x'));
    BakeRequest request;
    request.photograph = dir / "shots" / "a.jpg";
    request.extension = "jpg";
    request.source = std::make_shared<const engine::RgbaImage>(engine::RgbaImage::create(4, 4));
    // Half of the 1 MiB that the metadata read needs. The 4 x 4 source takes only 256 bytes at
    // four floats a pixel, so the picture's size is not what breaks the budget.
    const engine::MemoryBudgetOverride small(engine::MemoryBudget::create(512u << 10));
    auto written = bake_and_write(std::move(request), {}, {});
    ASSERT_FALSE(written);
    // The start of the text names the reservation that failed, which tells this refusal from a
    // later one made for the render.
    EXPECT_TRUE(written.error().starts_with("Not enough memory for bake source metadata"))
        << written.error();
    EXPECT_EQ(names_in(dir / "shots"), (std::vector<std::string>{"a.jpg"}));
}

TEST(BakeEncode, EachFormatCarriesTheCameraRecordAndThePacket) {
    io::ExportMetadata meta;
    meta.make = "Tervix Optics";
    meta.model = "TX-6000";
    meta.date_time = "2024:05:06 07:08:09";
    const std::vector<std::string> keywords = {"sea", "sky"};
    io::RenderXmpFields fields;
    fields.source_name = "a.jpg";
    // The packet repeats the capture time of the camera record, so both describe the same moment.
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
        // The packet is stored as plain text in all three formats, so a substring search over the
        // raw bytes finds it without a parser for each container. The string is a byte-for-byte
        // copy, zeros included, and is written out below as the picture itself.
        const std::string text(bytes->begin(), bytes->end());
        EXPECT_NE(text.find(io::kRenderedMarker), std::string::npos);
        // Looking for the two items side by side checks their order as well as their presence.
        EXPECT_NE(text.find("<rdf:li>sea</rdf:li><rdf:li>sky</rdf:li>"), std::string::npos);
        const fs::path file = dir / (std::string("bake.") + extension);
        write_file(file, text);
        // Decoding goes through a real file with the matching extension, so the bytes must hold up
        // as a picture and not only as a carrier of metadata.
        auto decoded = io::decode_image_default(file);
        ASSERT_TRUE(decoded) << decoded.error().fmt();
        EXPECT_EQ(decoded->width, 64u);
        EXPECT_EQ(decoded->height, 48u);
        // The loop variable is a character pointer; without the string_view the comparison would
        // be between addresses, not text.
        if (std::string_view(extension) == "dng") {
            // The linear DNG keeps what lies past white.
            const float right = decoded->data[(10 * 64 + 63) * 4];
            // The sample is red in the last column, which `gradient` set to 3.0. A file clipped at
            // white would give about 1.0, so 1.5 separates the two and leaves room for rounding in
            // the encoder.
            EXPECT_GT(right, 1.5f);
        }
    }
    // Without a camera record the JPEG carries the packet and no EXIF.
    auto bare = encode_bake_picture(picture, "jpg", 0, std::nullopt, xmp, "a.jpg");
    ASSERT_TRUE(bare);
    // Accepts a make that is absent as well as one that is present but empty.
    EXPECT_TRUE(io::read_embedded_exif(*bare).make.value_or("").empty());
    EXPECT_NE(std::string(bare->begin(), bare->end()).find(io::kRenderedMarker), std::string::npos);
}

TEST(BakeCatalog, TheBakeTakesTheRatingAndKeywordsAndIsListed) {
    CatalogRoom room;
    const fs::path folder = room.dir / "shots";
    write_file(folder / "a.jpg");
    // On disk but not yet in the catalog, as a bake is just after its write; only a.jpg is added
    // as a photo beforehand.
    write_file(folder / "a_2.jpg");
    (void)room.add_photo(folder / "a.jpg");
    auto registered = register_baked_file(room.catalog, folder / "a_2.jpg", 4, {"sea", "sky"});
    ASSERT_TRUE(registered) << registered.error();
    EXPECT_EQ(registered->row.name, "a_2.jpg");
    EXPECT_EQ(registered->row.id, registered->image_id);
    EXPECT_EQ(registered->row.stars, 4);
    // Read back by SQL as well, because the returned row could carry the rating without it having
    // been stored.
    EXPECT_EQ(room.query("SELECT rating FROM images WHERE id = '" + registered->image_id + "'"),
              "4");
    auto keywords = room.catalog.keywords_of(registered->image_id);
    ASSERT_TRUE(keywords);
    EXPECT_EQ(*keywords, (std::vector<std::string>{"sea", "sky"}));
    // A bare file name has no parent path, so there is no folder to list it under and the call is
    // refused.
    auto again = register_baked_file(room.catalog, "a_3.jpg", 0, {});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "no folder");
}

// A listed 4000 x 3000 photograph (12 MP) and the application around it, whose console log lives
// in the room's folder.
struct FullSizeRoom {
    // Declared before `app`, so the folder exists before the hooks are set and is removed only
    // after they are gone. The hook below captures `this`, which means a room must stay where it
    // was built and not be copied or moved.
    test_support::TempDir dir{"bake-full-size"};
    AppHooks app;
    FullSizeRoom() {
        app.session = std::make_shared<SessionState>();
        app.app_data_dir = [this]() { return std::optional<fs::path>(dir.path()); };
        std::vector<std::uint8_t> rgb(std::size_t{4000} * 3000 * 3);
        // Neither the 3 bytes of a pixel nor the 12000 bytes of a row are a multiple of 251, so
        // the pattern differs between channels and shifts from row to row instead of forming flat
        // columns.
        for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(i % 251);
        auto jpeg = io::encode_jpeg_rgb8(rgb, 4000, 3000, 90);
        // EXPECT and not ASSERT: gtest's fatal assertions return from the function, which a
        // constructor does not allow.
        EXPECT_TRUE(jpeg);
        write_file(dir / "big.jpg", std::string(jpeg->begin(), jpeg->end()));
        // The guard holds the session's lock while the path table is changed and lets go when the
        // constructor ends. The key "big" is the id by which the tests ask for this photograph.
        auto guard = app.session->session.lock();
        EXPECT_TRUE(guard);
        (*guard)->photo_path_table["big"] = PhotoPathEntry{(dir / "big.jpg").string(), false};
    }
    // A log that was never created reads as an empty string, so "nothing was written" and "no file
    // yet" look the same to the tests.
    std::string console() const {
        std::ifstream in(dir / "tervix-console.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

// A straight chain from source through exposure to output. An exposure of 1 is one stop and
// doubles the linear values, which the full-size test relies on.
UiGraphWire exposure_graph() {
    auto graph = parse_ui_graph_text(R"({"graph_id":"g","nodes":[
        {"id":"src","type":"tervix.image_source","enabled":true,"params":{}},
        {"id":"exp","type":"tervix.exposure","enabled":true,"params":{"exposure":1}},
        {"id":"out","type":"tervix.output","enabled":true,"params":{}}],
        "connections":[{"from":["src","out"],"to":["exp","in"]},
                       {"from":["exp","out"],"to":["out","in"]}]})");
    EXPECT_TRUE(graph);
    // A parse failure has already been recorded above; the empty graph lets the caller carry on
    // without reading a missing value.
    return graph ? std::move(*graph) : UiGraphWire{};
}

// The first target is included in the base of 48, so five targets need 48 + 4 * 4 = 64 bytes a
// pixel. For the 12 MP picture of this room one target comes to 576 MB.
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
    // Results come back in this order, not in graph order: "src" feeds "exp" yet is listed second.
    // The unknown id still takes up its place in the results.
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
    // Index 4 * 1234 + 1 is the green value of pixel 1234 in the first row. Comparing with the
    // source target rendered in the same bake avoids fixing a decoded value in the test.
    EXPECT_NEAR((*exposed)->data[4 * 1234 + 1], 2.0f * (*plain)->data[4 * 1234 + 1], 1e-4f);
    EXPECT_NE(baked->results[0].key, 0u);
    EXPECT_FALSE(baked->results[2].value) << "a missing node fails alone";
    // Four reports against a total of 3: `done` runs from 0 to 3, so the last one stands at the
    // full count. "Saving" was handed to the operation but is not reported by the bake itself.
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
    // A single target keeps the need at 48 bytes a pixel, the lowest there is.
    const std::vector<std::string> targets = {"exp"};
    auto baked =
        bake_at_full_size(room.app, exposure_graph(), "big", targets, true, "To Mask", nullptr);
    ASSERT_TRUE(baked) << baked.error();
    EXPECT_FALSE(baked->full);
    EXPECT_FALSE(baked->reservation.has_value());
    // The long side comes down from 4000 to 2048 and the short side follows in proportion: 3000 *
    // 2048 / 4000 = 1536.
    EXPECT_EQ(baked->width, 2048u);
    EXPECT_EQ(baked->height, 1536u);
    const auto* exposed = engine::as_image(baked->results.at(0).value.value());
    ASSERT_TRUE(exposed);
    EXPECT_EQ((*exposed)->width, 2048u);
    const std::string log = room.console();
    const std::string line = "NATV To Mask baked at the preview's size: ";
    const auto at = log.find(line);
    // The position found here is the start for the next two searches: the reason must come after
    // the line's opening words, and those words must not occur a second time.
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_NE(log.find("Not enough memory", at), std::string::npos) << log;
    EXPECT_EQ(log.find("baked at the preview's size", at + line.size()), std::string::npos)
        << "one line";
}

TEST(FullSizeBake, APreviewBakeAskedForWritesNoLineAndACancelStopsIt) {
    FullSizeRoom room;
    const std::vector<std::string> targets = {"exp"};
    // The `false` asks for the preview's size outright, with the same photograph that would
    // otherwise be baked in full.
    auto preview =
        bake_at_full_size(room.app, exposure_graph(), "big", targets, false, "Bake Warp", nullptr);
    ASSERT_TRUE(preview) << preview.error();
    EXPECT_FALSE(preview->full);
    EXPECT_EQ(preview->width, 2048u);
    EXPECT_TRUE(room.console().empty()) << "a preview bake asked for is no fallback";
    Recorded seen;
    const BakeOperation op(seen.reporter(), {}, {});
    // Marked before the bake begins, so it must stop ahead of its first report; the empty list
    // below checks that.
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
}  // namespace tervix::app::bake_files_test
