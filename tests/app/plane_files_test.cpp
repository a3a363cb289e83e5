// Plane files (a TIFF's alpha or an EXR's channels as a grey picture fitted to an edge) and the
// decodes that count what their caller holds.
#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <variant>
#include <vector>

#include "app/file_layers_fixture.h"
#include "app/lib/preview/file_layers.h"
#include "engine/memory.h"
#include "io/image_decode.h"
#include "node_picture_fixtures.h"
#include "support/temp_dir.h"
#include "vision/prepare.h"

namespace tervix::app {
namespace {

namespace fs = std::filesystem;
using testing::ui_node;
using file_layers_testing::kData;

// ---- plane files ----

TEST(PlaneFiles, TheSelectionComesFromNamesAndLayer) {
    const auto node = [](json::JsonValue::Object params) {
        return ui_node("m", "tervix.selection_mask", std::move(params));
    };
    // "names" holds the JSON text of a list.
    const auto names = [](std::vector<std::string> list) {
        std::string text = "[";
        // The text starts as "[", so its size passes 1 once a name is in, and from then on a comma
        // comes first: Z and A give ["Z","A"]. Names go in unescaped, so a quote or backslash in a
        // name would break the JSON.
        for (const auto& name : list) text += (text.size() > 1 ? ",\"" : "\"") + name + "\"";
        return json_text(text + "]");
    };
    // A node without names and a node with an empty list both choose nothing, so a caller has to
    // test the result before reading a selector from it.
    EXPECT_FALSE(plane_selection(node({})));
    EXPECT_FALSE(plane_selection(node({{"names", names({})}})));
    // With no layer the first name of the list picks the channel: Z is taken from Z and A, in list
    // order and not sorted.
    const auto channel = plane_selection(node({{"names", names({"Z", "A"})}}));
    ASSERT_TRUE(channel);
    EXPECT_EQ(std::get<io::ExrChannelSelector>(*channel).channel, "Z");
    // A layer turns the same kind of list into a matte selection. The spaces around " set " are
    // trimmed away, and the names stay together in their order instead of being cut to the first.
    const auto matte =
        plane_selection(node({{"layer", json_text(" set ")}, {"names", names({"a", "b"})}}));
    ASSERT_TRUE(matte);
    EXPECT_EQ(std::get<io::ExrMatteSelector>(*matte).layer, "set");
    EXPECT_EQ(std::get<io::ExrMatteSelector>(*matte).objects, (std::vector<std::string>{"a", "b"}));
}

TEST(PlaneFiles, PlanesOfTiffAlphaAndExrChannelsAreFittedToTheEdge) {
    const auto mask = [](std::vector<std::string> list, std::string layer = {}) {
        std::string text = "[";
        for (const auto& name : list) text += (text.size() > 1 ? ",\"" : "\"") + name + "\"";
        json::JsonValue::Object params;
        // The layer parameter is left out when empty, so the calls with names alone take the
        // channel path.
        if (!layer.empty()) params.emplace_back("layer", json_text(std::move(layer)));
        params.emplace_back("names", json_text(text + "]"));
        return ui_node("m", "tervix.selection_mask", std::move(params));
    };
    const fs::path rgba = kData / "tif16_rgba_lzw.tif";
    // An edge of 4000 is longer than the picture's 100 pixels, and the plane keeps its own size:
    // fitting shrinks and does not enlarge.
    const auto alpha = load_plane_file(rgba, mask({"A"}), 4000);
    ASSERT_TRUE(alpha);
    EXPECT_EQ(alpha->width, 100u);
    EXPECT_EQ(alpha->height, 40u);
    const auto page = io::decode_image_default(rgba);
    ASSERT_TRUE(page);
    // Steps of 9 visit columns 0, 9 and so on up to 99, the last one, along the middle row. The
    // alpha value must appear in all three colours, with the new picture itself opaque.
    for (std::uint64_t x = 0; x < 100; x += 9) {
        const float a = page->pixel(x, 20)[3];
        EXPECT_EQ(alpha->pixel(x, 20), (engine::RgbaPixel{a, a, a, 1.0f})) << x;
    }
    // The long side goes from 100 to 40, a factor of 0.4, so the height of 40 becomes 16.
    const auto small = load_plane_file(rgba, mask({"A"}), 40);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->width, 40u);
    EXPECT_EQ(small->height, 16u);
    // Fitted by the program's plane resampler, value for value.
    std::vector<float> full(page->pixel_count());
    // The full-size alpha is pulled out of the interleaved pixels, offset 3 in each group of four,
    // so that the resampler can be called on it directly.
    for (std::uint64_t i = 0; i < full.size(); ++i) full[i] = page->data[i * 4 + 3];
    const std::vector<float> fitted = vision::resize_plane(full, 100, 40, 40, 16);
    // The fitted plane is row by row and 40 wide, so i % 40 is the column and i / 40 the row; i =
    // 85 is pixel (5, 2).
    for (std::uint64_t i = 0; i < fitted.size(); ++i) {
        EXPECT_EQ(small->pixel(i % 40, i / 40),
                  (engine::RgbaPixel{fitted[i], fitted[i], fitted[i], 1.0f}))
            << i;
    }
    // A TIFF gives its plane for the name A with no layer. Another channel, a layer beside A and
    // an empty list are each refused, and a PNG is refused even when asked for A.
    EXPECT_FALSE(load_plane_file(rgba, mask({"R"}), 400));
    EXPECT_FALSE(load_plane_file(rgba, mask({"A"}, "layer"), 400));
    EXPECT_FALSE(load_plane_file(rgba, mask({}), 400));
    EXPECT_FALSE(load_plane_file(kData / "png16_rgb.png", mask({"A"}), 400));
    test_support::TempDir dir{"tervix-planes"};
    // The copy holds the same bytes as the file that loaded above, so the refusal can come from
    // nothing but the capital letters of the extension.
    fs::copy_file(rgba, dir / "upper.TIF");
    EXPECT_FALSE(load_plane_file(dir / "upper.TIF", mask({"A"}), 400)) << "extensions are exact";
    const auto depth = load_plane_file(kData / "exr_rgbaz.exr", mask({"Z"}), 4000);
    ASSERT_TRUE(depth);
    EXPECT_GT(depth->width, 1u);
    EXPECT_FALSE(load_plane_file(kData / "exr_rgbaz.exr", mask({"no such channel"}), 400));
}

TEST(PlaneFiles, AGreyPictureTakesThePlaneInOrderAndLeavesTheRestEmpty) {
    // Three values for four pixels, laid row by row: 0.25 at (0, 0), 0.5 at (1, 0), 1.0 at (0, 1).
    // Pixel (1, 1) gets no value and stays zero in its alpha too, which tells it from a black
    // plane value.
    const std::vector<float> plane = {0.25f, 0.5f, 1.0f};
    const engine::RgbaImage image = plane_to_gray_image(plane, 2, 2);
    EXPECT_EQ(image.pixel(0, 0), (engine::RgbaPixel{0.25f, 0.25f, 0.25f, 1.0f}));
    EXPECT_EQ(image.pixel(0, 1), (engine::RgbaPixel{1.0f, 1.0f, 1.0f, 1.0f}));
    EXPECT_EQ(image.pixel(1, 1), (engine::RgbaPixel{0, 0, 0, 0}));
    // Ten values for two pixels: the surplus is dropped instead of being written past the picture.
    const std::vector<float> long_plane(10, 0.5f);
    EXPECT_EQ(plane_to_gray_image(long_plane, 2, 1).pixel(1, 0)[0], 0.5f);
}

// ---- decodes that count what their caller holds ----

TEST(HeldBytesDecodes, TheOffsetIsRaisedForTheDecodeAndSetBackOnEveryWayOut) {
    constexpr std::uint64_t kMiB = 1ull << 20;
    // The offset is state that outlives a call, and the checks below compare it with absolute
    // values, so the test has to start from zero.
    ASSERT_EQ(engine::memory_reserved_offset(), 0);
    fs::path seen;
    // Minus one cannot be mistaken for a counted amount, so a decode that was not run would show
    // in the comparison below.
    std::int64_t offset_inside = -1;
    // The callback notes the offset while the decode is running; by the time the call has returned
    // it is already back at zero and could not be checked.
    const auto decode = [&](const fs::path& path) -> std::expected<engine::RgbaImage, std::string> {
        seen = path;
        offset_inside = engine::memory_reserved_offset();
        return engine::RgbaImage::create(2, 1);
    };
    auto decoded = decode_member_with_held_bytes(5 * kMiB, "/frames", "a.jpg", decode);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(seen, fs::path("/frames/a.jpg"));
    EXPECT_EQ(offset_inside, static_cast<std::int64_t>(5 * kMiB));
    EXPECT_EQ(engine::memory_reserved_offset(), 0);

    // A refusal raised by the decode unwinds through the step; the offset still comes back.
    const auto refusing = [](const fs::path&) -> std::expected<engine::RgbaImage, std::string> {
        // The refusal is thrown and not returned as an error value, so setting the offset back has
        // to work during unwinding and not just after a normal return.
        throw engine::MemoryError::too_large("a test picture");
    };
    EXPECT_THROW((void)decode_member_with_held_bytes(kMiB, "/frames", "b.jpg", refusing),
                 engine::MemoryError);
    EXPECT_EQ(engine::memory_reserved_offset(), 0);

    // Held bytes that cannot be counted: nothing is decoded.
    seen.clear();
    // The offset is a signed 64-bit number whose largest value is 2^63 - 1, so 2^63 held bytes are
    // one too many. This refusal comes back as an error value, unlike the exception above.
    auto refused = decode_member_with_held_bytes(1ull << 63, "/frames", "c.jpg", decode);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "Cannot allocate working buffers: the image dimensions exceed addressable memory");
    // The path noted by the first decode was cleared before the call, so an empty path shows that
    // the callback was not reached.
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(engine::memory_reserved_offset(), 0);
}

TEST(HeldBytesDecodes, HeldPicturesCountAgainstTheBudgetOfARealDecode) {
    const fs::path flower =
        fs::path(TERVIX_TESTDATA_DIR) / "photos" / "flower_small.q85_444_non_interleaved.jpg";
    auto whole = decode_default_with_held_bytes(0, flower);
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_EQ(whole->width, 510u);
    EXPECT_EQ(whole->height, 532u);
    std::ifstream in(flower, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    auto from_bytes = decode_bytes_with_held_bytes(0, bytes);
    ASSERT_TRUE(from_bytes) << from_bytes.error();
    EXPECT_EQ(from_bytes->width, 510u);

    // 64 MiB would carry the decode alone, not beside 63 MiB already held.
    auto budget = engine::MemoryBudget::create(64ull << 20);
    // The limit is set through a named object that lives to the end of the test, so both decodes
    // below are judged against the same 64 MiB.
    engine::MemoryBudgetOverride use(budget);
    EXPECT_TRUE(decode_default_with_held_bytes(0, flower));
    // The amount named in the message includes what is held: the decode has just passed alone
    // under 64 MiB, and it adds about 7 MiB to the 63, which makes 70.
    auto refused = decode_default_with_held_bytes(63ull << 20, flower);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with(
        "Not enough memory for image decode, conversion and orientation: needs about 70 MiB"))
        << refused.error();
    EXPECT_EQ(engine::memory_reserved_offset(), 0);
}

}  // namespace
}  // namespace tervix::app
