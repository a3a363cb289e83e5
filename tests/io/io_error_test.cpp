// ImageIoError texts and path context, the image-work memory runners, budgeted buffers, encoder
// buffers and the current-source slot with its ICC fallback notice.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>

#include "engine/buffers.h"
#include "io/current_source.h"
#include "io/encoder_buffers.h"
#include "io/image_work.h"
#include "io/io_error.h"

namespace tervix::io {
namespace {

using engine::MemoryError;

struct TextCase {
    ImageIoError error;
    std::string text;
};

TEST(ImageIoError, DisplayTexts) {
    const TextCase cases[] = {
        {ImageIoError(MemoryError::too_large("working buffers")),
         "Cannot allocate working buffers: the image dimensions exceed addressable memory"},
        {ImageIoError::io(IoError{IoErrorKind::Other, "boom"}), "io error: boom"},
        {ImageIoError::codec("bad huffman"), "image decode/encode failed: bad huffman"},
        {ImageIoError::unsupported(), "unsupported or unrecognized image format"},
        {ImageIoError::unsupported_detail("this camera is odd"), "unsupported: this camera is odd"},
        {ImageIoError(ImageIoError::NotFound{}), "io error: no such file or directory"},
    };
    for (const TextCase& c : cases) EXPECT_EQ(c.error.fmt(), c.text);
}

TEST(ImageIoError, PathContextIsAttachedOnce) {
    const std::filesystem::path path = "/photos/a.jpg";
    const ImageIoError missing = with_path_context(path, ImageIoError::io(IoError::from_errno(ENOENT)));
    EXPECT_EQ(missing.fmt(), "io error: no such file or directory: /photos/a.jpg");
    const ImageIoError denied = with_path_context(path, ImageIoError::io(IoError::from_errno(EACCES)));
    EXPECT_EQ(denied.fmt(), "io error: " + IoError::from_errno(EACCES).message + ": /photos/a.jpg");
    EXPECT_NE(denied.fmt().find("Permission denied"), std::string::npos);
    EXPECT_EQ(with_path_context("/other", missing).fmt(), missing.fmt());

    const ImageIoError memory = with_path_context(
        path, ImageIoError(MemoryError::not_enough("image file bytes", 300ull << 20, 100ull << 20)));
    EXPECT_EQ(memory.fmt().rfind("Not enough memory for image file bytes", 0), 0u);
    EXPECT_TRUE(memory.fmt().ends_with(": /photos/a.jpg"));
    EXPECT_TRUE(engine::is_out_of_memory_text(memory.fmt()));
    ASSERT_NE(memory.memory_error(), nullptr);
}

TEST(ImageIoError, PathWithInvalidUtf8IsShownWithReplacements) {
    const std::filesystem::path path(std::string("/p/\xff.jpg"));
    EXPECT_EQ(with_path_context(path, ImageIoError::unsupported()).fmt(),
              "unsupported or unrecognized image format: /p/\xEF\xBF\xBD.jpg");
}

TEST(ImageIoError, ToEngineError) {
    const auto memory = image_error_to_engine_error(ImageIoError(MemoryError::alloc_failed("x")));
    EXPECT_EQ(memory.kind, engine::EngineError::Kind::Memory);
    EXPECT_EQ(memory.memory, MemoryError::alloc_failed("x"));
    const auto other = image_error_to_engine_error(ImageIoError::unsupported());
    EXPECT_EQ(other.message(),
              "Not enough memory to allocate unsupported or unrecognized image format. Close other images and try again");
}

// --- image-work scopes and budgeted buffers --------------------------------------------------------

class ImageWork : public ::testing::Test {
protected:
    engine::MemoryBudgetOverride budget_{engine::MemoryBudget::create(64ull << 20)};
};

TEST_F(ImageWork, BufferConstructorRefusalBecomesValueAndScopeIsLeft) {
    const std::size_t depth = engine::memory_scope_depth();
    auto result = run_in_image_work_scope([]() -> std::expected<int, ImageIoError> {
        (void)engine::RgbaImage::create(1000, 1000);  // 16 MB, nothing reserved: refused
        return 1;
    });
    ASSERT_FALSE(result);
    ASSERT_NE(result.error().memory_error(), nullptr);
    EXPECT_EQ(result.error().memory_error()->kind, MemoryError::Kind::NotEnough);
    EXPECT_EQ(result.error().memory_error()->available_mib, 0u);
    EXPECT_EQ(engine::memory_scope_depth(), depth);
}

TEST_F(ImageWork, BodyRunsInsideTheScopeAndOtherExceptionsPass) {
    auto ok = run_in_image_work_scope([]() -> std::expected<std::size_t, ImageIoError> {
        return engine::memory_scope_depth();
    });
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, engine::memory_scope_depth() + 1);
    EXPECT_THROW((void)run_in_image_work_scope([]() -> std::expected<int, ImageIoError> {
                     throw std::runtime_error("not memory");
                 }),
                 std::runtime_error);
    EXPECT_EQ(engine::memory_scope_depth(), 0u);
}

TEST_F(ImageWork, BudgetedBuffers) {
    auto empty = io_alloc_filled_f32(0, 1.0f, "none");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    auto refused = io_alloc_filled_bytes(128ull << 20, 0, "too much");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().label, "too much");
    auto scope = engine::reserve_memory_scoped(1 << 20, "test");
    ASSERT_TRUE(scope);
    auto filled = io_alloc_filled_u16(1000, 7, "values");
    ASSERT_TRUE(filled);
    EXPECT_EQ((*filled)[999], 7);
}

TEST(WorkingBytes, OverflowIsTooLarge) {
    EXPECT_FALSE(sum_working_bytes_4(1ull << 62, 1ull << 62, 0, 0));
    EXPECT_EQ(sum_working_bytes_4(1ull << 62, (1ull << 62) - 1, 0, 0).value(), (1ull << 63) - 1);
    EXPECT_EQ(sum_working_bytes_4(1ull << 62, 1ull << 62, 0, 0).error().message(),
              "Cannot allocate working buffers: the image dimensions exceed addressable memory");
    EXPECT_EQ(sum_working_bytes_5(1, 2, 3, 4, 5).value(), 15u);
    EXPECT_FALSE(sum_working_bytes_5(0, 0, 0, 0, 1ull << 63));
}

TEST(EncoderBuffers, DimensionsAndGrowth) {
    auto wide = alloc_encoder_pixels(1ull << 32, 0, 3);
    ASSERT_FALSE(wide);
    EXPECT_EQ(wide.error().label, "encoder dimensions");
    engine::MemoryBudgetOverride budget(engine::MemoryBudget::create(1 << 20));
    auto scope = engine::reserve_memory_scoped(1000, "encode");
    ASSERT_TRUE(scope);
    auto pixels = alloc_encoder_pixels(10, 10, 4);
    ASSERT_TRUE(pixels);
    EXPECT_EQ(pixels->size(), 400u);
    auto refused = alloc_encoder_pixels(100, 100, 4);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().label, "encoder pixels");

    EncodedBuffer out;
    const std::uint8_t three[3] = {1, 2, 3};
    ASSERT_TRUE(out.write_all(three));
    EXPECT_EQ(out.capacity(), 8u);
    std::vector<std::uint8_t> more(10, 9);
    ASSERT_TRUE(out.write_all(more));
    EXPECT_EQ(out.size(), 13u);
    EXPECT_EQ(out.capacity(), 16u);
    EXPECT_EQ(out.bytes()[2], 3);
    EXPECT_EQ(out.bytes()[12], 9);
}

// --- current source and the fallback notice --------------------------------------------------------

TEST(CurrentSource, NestedSetsRestoreTheOuterText) {
    {
        CurrentSourceGuard outer("/a/outer.jpg");
        {
            CurrentSourceGuard inner("/a/inner.png");
            EXPECT_EQ(current_source(), "/a/inner.png");
        }
        EXPECT_EQ(current_source(), "/a/outer.jpg");
        try {
            CurrentSourceGuard failing("/a/failing.tif");
            throw MemoryError::alloc_failed("x");
        } catch (const MemoryError&) {
        }
        EXPECT_EQ(current_source(), "/a/outer.jpg");
    }
    EXPECT_EQ(current_source(), "");
}

TEST(CurrentSource, NoticeNamesSourceAndReason) {
    EXPECT_EQ(icc_fallback_notice("malformed ICC profile"), "ICC fallback (); assuming sRGB: malformed ICC profile");
    CurrentSourceGuard source("/photos/p3.jpg");
    std::vector<std::string> seen;
    set_icc_fallback_sink([&seen](const std::string& line) { seen.push_back(line); });
    testing::internal::CaptureStderr();
    report_icc_fallback("LUT-based ICC profile");
    const std::string err = testing::internal::GetCapturedStderr();
    set_icc_fallback_sink({});
    EXPECT_EQ(err, "ICC fallback (/photos/p3.jpg); assuming sRGB: LUT-based ICC profile\n");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], "ICC fallback (/photos/p3.jpg); assuming sRGB: LUT-based ICC profile");
}

}  // namespace
}  // namespace tervix::io
