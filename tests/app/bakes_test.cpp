// Composite bakes on real files: the format names, the operation's numbered steps and its cancel
// checks, the write beside the photograph (free sibling names, files and catalog rows both take
// a name, no temporary left), the encoded formats with their metadata, and the catalog entry
// with the source's rating and keywords.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "app/lib/export/bake_jobs.h"
#include "app/lib/export/bakes.h"
#include "app/progress.h"
#include "catalog/path_text.h"
#include "engine/buffers.h"
#include "io/image_decode.h"
#include "io/metadata/exif.h"
#include "io/metadata/render_xmp.h"
#include "upkeep_fixtures.h"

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

}  // namespace
}  // namespace tervix::app
