// ImageIoError texts and path context, the image-work memory runners, budgeted buffers, encoder
// buffers and the current-source slot with its ICC fallback notice.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "engine/buffers.h"
#include "io/current_source.h"
#include "io/encode/encoder_buffers.h"
#include "io/image_work.h"
#include "io/io_error.h"

namespace tervix::io {
namespace {

using engine::MemoryError;

// Pins down the error texts, allocation rules and source naming that image reading and writing
// rely on. Most memory tests install a budget override, reserve a scope under it and only then
// allocate, because a buffer is charged to the scope around it and is refused without one. Budget,
// scope depth, reserved offset, current source and the two message sinks are state outside the
// test bodies. So the tests also check that this state is back to its earlier value after a return
// or a throw, and they clear the sinks they set.
struct TextCase {
    ImageIoError error;
    std::string text;
};

TEST(ImageIoError, DisplayTexts) {
    // Each row pairs one way of building the error with its complete text, so a changed prefix
    // fails as surely as a changed detail. NotFound carries no text of its own and must still read
    // like an operating system error.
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

// The path goes behind the error's own text, after a colon. The first path attached stays, so
// callers further out can add context again without hiding the file that failed.
TEST(ImageIoError, PathContextIsAttachedOnce) {
    const std::filesystem::path path = "/photos/a.jpg";
    const ImageIoError missing =
        with_path_context(path, ImageIoError::io(IoError::from_errno(ENOENT)));
    EXPECT_EQ(missing.fmt(), "io error: no such file or directory: /photos/a.jpg");
    const ImageIoError denied =
        with_path_context(path, ImageIoError::io(IoError::from_errno(EACCES)));
    // The expected text is built from from_errno itself, which leaves its exact wording open; the
    // search below then fixes the one part that must appear.
    EXPECT_EQ(denied.fmt(), "io error: " + IoError::from_errno(EACCES).message + ": /photos/a.jpg");
    EXPECT_NE(denied.fmt().find("Permission denied"), std::string::npos);
    // The error already names /photos/a.jpg, so /other must not be added or put in its place.
    EXPECT_EQ(with_path_context("/other", missing).fmt(), missing.fmt());

    // A path must not turn a memory error into plain text: the start of the message, the
    // out-of-memory test on the text and the typed error behind memory_error() all have to survive
    // the added path.
    const ImageIoError memory = with_path_context(
        path,
        ImageIoError(MemoryError::not_enough("image file bytes", 300ull << 20, 100ull << 20)));
    // A backward search that starts at position 0 can match only there, so this is a test for a
    // prefix.
    EXPECT_EQ(memory.fmt().rfind("Not enough memory for image file bytes", 0), 0u);
    EXPECT_TRUE(memory.fmt().ends_with(": /photos/a.jpg"));
    EXPECT_TRUE(engine::is_out_of_memory_text(memory.fmt()));
    ASSERT_NE(memory.memory_error(), nullptr);
}

TEST(ImageIoError, PathWithInvalidUtf8IsShownWithReplacements) {
    // The byte 0xFF never occurs in UTF-8, though a file name may hold it. It is shown as U+FFFD,
    // the bytes EF BF BD, so the message itself stays valid UTF-8.
    const std::filesystem::path path(std::string("/p/\xff.jpg"));
    EXPECT_EQ(with_path_context(path, ImageIoError::unsupported()).fmt(),
              "unsupported or unrecognized image format: /p/\xEF\xBF\xBD.jpg");
}

// A memory error crosses over unchanged. An error of another kind has its whole text put where the
// name of the buffer normally stands, which explains the wording expected for the unsupported
// format.
TEST(ImageIoError, ToEngineError) {
    const auto memory = image_error_to_engine_error(ImageIoError(MemoryError::alloc_failed("x")));
    EXPECT_EQ(memory.kind, engine::EngineError::Kind::Memory);
    EXPECT_EQ(memory.memory, MemoryError::alloc_failed("x"));
    const auto other = image_error_to_engine_error(ImageIoError::unsupported());
    EXPECT_EQ(other.message(),
              "Not enough memory to allocate unsupported or unrecognized image format. Close other "
              "images and try again");
}

// --- image-work scopes and budgeted buffers
// --------------------------------------------------------

class ImageWork : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so each one starts with its own 64 MiB budget
    // and no reservations left by another.
    engine::MemoryBudgetOverride budget_{engine::MemoryBudget::create(64ull << 20)};
};

// RgbaImage::create reports a refusal by throwing; the runner has to catch that and hand it back
// as the error of its result, leaving its scope on the way.
TEST_F(ImageWork, BufferConstructorRefusalBecomesValueAndScopeIsLeft) {
    const std::size_t depth = engine::memory_scope_depth();
    auto result = run_in_image_work_scope([]() -> std::expected<int, ImageIoError> {
        (void)engine::RgbaImage::create(1000, 1000);  // 16 MB, nothing reserved: refused
        // Reached only if the allocation is wrongly granted; the result then holds a value and the
        // first assertion below fails.
        return 1;
    });
    ASSERT_FALSE(result);
    ASSERT_NE(result.error().memory_error(), nullptr);
    EXPECT_EQ(result.error().memory_error()->kind, MemoryError::Kind::NotEnough);
    // The limit that counts is what the scope reserved, here nothing. Measured against the 64 MiB
    // budget alone, the 16 MB image would have fitted.
    EXPECT_EQ(result.error().memory_error()->available_mib, 0u);
    EXPECT_EQ(engine::memory_scope_depth(), depth);
}

TEST_F(ImageWork, BodyRunsInsideTheScopeAndOtherExceptionsPass) {
    auto ok = run_in_image_work_scope(
        []() -> std::expected<std::size_t, ImageIoError> { return engine::memory_scope_depth(); });
    ASSERT_TRUE(ok);
    // The body sees a depth one greater than its caller, which proves that the runner opens the
    // scope before it calls the body.
    EXPECT_EQ(*ok, engine::memory_scope_depth() + 1);
    // Only memory errors become values. Another exception must leave the runner as it is, with the
    // scope closed while it unwinds, as the depth of 0 afterwards shows.
    EXPECT_THROW((void)run_in_image_work_scope([]() -> std::expected<int, ImageIoError> {
                     throw std::runtime_error("not memory");
                 }),
                 std::runtime_error);
    EXPECT_EQ(engine::memory_scope_depth(), 0u);
}

TEST_F(ImageWork, BudgetedBuffers) {
    // A count of zero needs no reservation, so it succeeds outside any scope.
    auto empty = io_alloc_filled_f32(0, 1.0f, "none");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    auto refused = io_alloc_filled_bytes(128ull << 20, 0, "too much");
    ASSERT_FALSE(refused);
    // The label given by the caller travels with the refusal, so the message can say which buffer
    // did not fit.
    EXPECT_EQ(refused.error().label, "too much");
    // With 1 MiB reserved, 1000 values of 2 bytes fit easily. The last element is read to see that
    // the fill reached the end.
    auto scope = engine::reserve_memory_scoped(1 << 20, "test");
    ASSERT_TRUE(scope);
    auto filled = io_alloc_filled_u16(1000, 7, "values");
    ASSERT_TRUE(filled);
    EXPECT_EQ((*filled)[999], 7);
}

// The largest total allowed is 2^63 - 1. Two counts of 2^62 make 2^63, one too many, while one
// byte less passes; a single count of 2^63 is refused even when the others are 0.
TEST(WorkingBytes, OverflowIsTooLarge) {
    EXPECT_FALSE(sum_working_bytes_4(1ull << 62, 1ull << 62, 0, 0));
    EXPECT_EQ(sum_working_bytes_4(1ull << 62, (1ull << 62) - 1, 0, 0).value(), (1ull << 63) - 1);
    EXPECT_EQ(sum_working_bytes_4(1ull << 62, 1ull << 62, 0, 0).error().message(),
              "Cannot allocate working buffers: the image dimensions exceed addressable memory");
    EXPECT_EQ(sum_working_bytes_5(1, 2, 3, 4, 5).value(), 15u);
    EXPECT_FALSE(sum_working_bytes_5(0, 0, 0, 0, 1ull << 63));
}

// Every partial sum stays at most 2^63 - 1, the first count included; the refusal is the
// "working buffers" one whichever count breaks the bound.
TEST(WorkingBytes, SumsOfTwoAndThreeCountsKeepEveryPartialSumBelow2To63) {
    constexpr std::uint64_t kTop = (1ull << 63) - 1;
    struct Case {
        // The two-count sum uses a and b only, so a row may expect a value for it and a refusal
        // for the sum of three. An empty optional stands for a refusal.
        std::uint64_t a, b, c;
        std::optional<std::uint64_t> two, three;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 0},
        {kTop, 0, 0, kTop, kTop},
        {kTop, 1, 0, std::nullopt, std::nullopt},
        {1ull << 62, (1ull << 62) - 1, 0, kTop, kTop},
        {1ull << 62, (1ull << 62) - 1, 1, kTop, std::nullopt},
        {1ull << 63, 0, 0, std::nullopt, std::nullopt},  // negative as a signed count
        {~0ull, 1, 0, std::nullopt, std::nullopt},       // wraps to 0
        {1, ~0ull, 2, std::nullopt, std::nullopt},
        {10, 20, 30, 30, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " + " << c.b << " + " << c.c);
        // Both results have the same type, so one loop body can check them. The trace above prints
        // the counts of the row that failed.
        for (const auto& [got, want] : {std::pair{sum_working_bytes_2(c.a, c.b), c.two},
                                        std::pair{sum_working_bytes_3(c.a, c.b, c.c), c.three}}) {
            if (want) {
                ASSERT_TRUE(got);
                EXPECT_EQ(*got, *want);
            } else {
                ASSERT_FALSE(got);
                EXPECT_EQ(got.error().message(),
                          "Cannot allocate working buffers: the image dimensions exceed "
                          "addressable memory");
            }
        }
    }
}

// --- RAW render hand-offs
// ---------------------------------------------------------------------------

struct FakeRows {
    // Returned by the row reader, so the gate's result shows which source was read: two reads of
    // source 42 give 84.
    std::uint64_t id = 0;
};

// The starting values of -1 cannot come from any case below, so a gate that was never called is
// not mistaken for one called with zeros.
struct GateCall {
    float amount = -1;
    float radius = -1;
    std::uint64_t width = 0, height = 0;
    std::int64_t offset_inside = -1;
};

TEST(SharpenGate, AmountRadiusSizeAndRowReaderReachTheGate) {
    struct Case {
        std::uint8_t percent;
        float amount;
    };
    // The amount is the percentage divided by 100, up to 2.55 for the largest 8-bit value. At 0
    // percent the gate is still called, and it receives an amount of 0.
    for (const Case c : {Case{0, 0.0f}, Case{100, 1.0f}, Case{150, 1.5f}, Case{255, 2.55f}}) {
        const FakeRows rows{42};
        std::vector<std::pair<std::uint64_t, std::uint64_t>> read;
        // The gate's reader takes only a row range; the source is bound to it beforehand. Noting
        // the ranges shows that they arrive unchanged and in order.
        auto develop_rows = [&read](const FakeRows& source, std::uint64_t first,
                                    std::uint64_t end) {
            read.emplace_back(first, end);
            return source.id;
        };
        GateCall call;
        const auto result = capture_sharpen_gate_with_offset(
            1234, SharpenGateRequest<FakeRows>{c.percent, 600, 400, &rows},
            [&call](float amount, float radius, std::uint64_t w, std::uint64_t h,
                    const auto& reader) {
                // The offset has to be read in here, because it is in force only while the gate
                // runs; after the call it is 0 again.
                call = {amount, radius, w, h, engine::memory_reserved_offset()};
                return reader(0, 16) + reader(16, 32);
            },
            develop_rows);
        EXPECT_EQ(result, 84u);
        EXPECT_EQ(call.amount, c.amount) << int(c.percent);
        EXPECT_EQ(call.radius, 0.8f);
        EXPECT_EQ(call.width, 600u);
        EXPECT_EQ(call.height, 400u);
        EXPECT_EQ(call.offset_inside, 1234);
        EXPECT_EQ(read, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 16}, {16, 32}}));
        EXPECT_EQ(engine::memory_reserved_offset(), 0);
    }
}

// The bytes the stage already holds take room from the gate. Under a budget of 10 MiB its
// reservation of 4 MiB fits beside an offset of 0, but 8 + 4 = 12 MiB does not.
TEST(SharpenGate, TheStageHoldCountsAgainstTheGatesReservations) {
    engine::MemoryBudgetOverride budget(engine::MemoryBudget::create(10ull << 20));
    const FakeRows rows;
    auto develop_rows = [](const FakeRows&, std::uint64_t, std::uint64_t) { return 0; };
    auto reserving_gate = [](float, float, std::uint64_t, std::uint64_t, const auto&) {
        auto scope = engine::reserve_memory_scoped(4ull << 20, "capture sharpening gate");
        return scope.has_value();
    };
    const SharpenGateRequest<FakeRows> request{50, 100, 100, &rows};
    EXPECT_TRUE(capture_sharpen_gate_with_offset(0, request, reserving_gate, develop_rows));
    EXPECT_FALSE(
        capture_sharpen_gate_with_offset(8ull << 20, request, reserving_gate, develop_rows));
    EXPECT_EQ(engine::memory_reserved_offset(), 0);
    EXPECT_EQ(engine::memory_scope_depth(), 0u);
}

TEST(SharpenGate, OffsetIsRestoredWhenTheGateThrowsAndOverflowIsRefused) {
    const FakeRows rows;
    auto develop_rows = [](const FakeRows&, std::uint64_t, std::uint64_t) { return 0; };
    const SharpenGateRequest<FakeRows> request{50, 100, 100, &rows};
    // An outer offset of 2^62 makes both parts possible: 10 more is still in range, while another
    // 2^62 reaches 2^63 and is refused. It also shows that the earlier offset comes back, not 0.
    auto outer = engine::enter_memory_offset(1ull << 62);
    ASSERT_TRUE(outer);
    EXPECT_THROW((void)capture_sharpen_gate_with_offset(
                     10, request,
                     [](float, float, std::uint64_t, std::uint64_t, const auto&) -> int {
                         throw MemoryError::alloc_failed("capture sharpening gate");
                     },
                     develop_rows),
                 MemoryError);
    EXPECT_EQ(engine::memory_reserved_offset(), std::int64_t{1} << 62);

    // Stays false only if the refusal comes before the gate is called.
    bool ran = false;
    // The call returns whatever the gate returns, so the refused offset arrives as a thrown
    // MemoryError and not as an error value.
    try {
        (void)capture_sharpen_gate_with_offset(
            1ull << 62, request,
            [&ran](float, float, std::uint64_t, std::uint64_t, const auto&) { return ran = true; },
            develop_rows);
        ADD_FAILURE() << "an offset past 2^63 - 1 must be refused";
    } catch (const MemoryError& error) {
        EXPECT_EQ(
            error.message(),
            "Cannot allocate working buffers: the image dimensions exceed addressable memory");
    }
    EXPECT_FALSE(ran);
    EXPECT_EQ(engine::memory_reserved_offset(), std::int64_t{1} << 62);
}

// The second RAW develop runs on a worker inside the lender's scope, bounded by the lent cap even
// when the budget has far more free bytes.
TEST(LentDevelop, WorkerIsBoundedByTheCapAndGetsItsContextBack) {
    engine::MemoryBudgetOverride budget(engine::MemoryBudget::create(1ull << 30));
    auto scope = engine::reserve_memory_scoped(64ull << 20, "RAW develop");
    ASSERT_TRUE(scope);
    const engine::MemoryShare lent = engine::current_memory_scope_share(1ull << 20);

    // The worker only records what it sees, and the checks follow after the join; a failed ASSERT
    // inside the lambda would leave the lambda alone and let the test run on.
    struct Seen {
        bool small_ok = false;
        std::optional<MemoryError> big_refused;
        bool inside_lender_scope = false;
        bool context_back = false;
        bool thrown_context_back = false;
        std::uint64_t answer = 0;
    } seen;
    std::thread worker([&] {
        seen.answer = develop_raw_in_lent_context(lent, [&] {
            seen.inside_lender_scope = engine::memory_budget_override() == lent.scope->budget();
            // 512 KiB lies below the lent 1 MiB, so a cap that refused everything would be
            // noticed.
            seen.small_ok = io_alloc_filled_bytes(512u << 10, 0, "Blend develop rows").has_value();
            auto big = io_alloc_filled_u16(1u << 20, 0, "Blend develop rows");  // 2 MiB > 1 MiB cap
            if (!big) seen.big_refused = big.error();
            return std::uint64_t{7};
        });
        // A new thread starts without override, limit, scope or offset, so having its context back
        // means that all four are empty again.
        seen.context_back = engine::memory_budget_override() == nullptr &&
                            !engine::memory_fixed_limit() && engine::memory_scope_depth() == 0 &&
                            engine::memory_reserved_offset() == 0;
        // The same must hold when the develop throws, and the exception still has to reach the
        // caller.
        try {
            (void)develop_raw_in_lent_context(
                lent, []() -> int { throw MemoryError::alloc_failed("RAW develop"); });
        } catch (const MemoryError&) {}
        seen.thrown_context_back = engine::memory_budget_override() == nullptr &&
                                   !engine::memory_fixed_limit() &&
                                   engine::memory_scope_depth() == 0;
    });
    worker.join();
    EXPECT_EQ(seen.answer, 7u);
    EXPECT_TRUE(seen.inside_lender_scope);
    EXPECT_TRUE(seen.small_ok);
    ASSERT_TRUE(seen.big_refused);
    EXPECT_EQ(seen.big_refused->kind, MemoryError::Kind::NotEnough);
    EXPECT_EQ(seen.big_refused->label, "Blend develop rows");
    EXPECT_TRUE(seen.context_back);
    EXPECT_TRUE(seen.thrown_context_back);
    // The lender's own scope is still open on this thread, although the worker counted a depth of
    // 0: the depth belongs to a thread.
    EXPECT_EQ(engine::memory_scope_depth(), 1u);
}

TEST(EncoderBuffers, DimensionsAndGrowth) {
    // With a height of 0 the byte count would be 0, so only a check of each side can refuse this
    // width, which needs more than 32 bits.
    auto wide = alloc_encoder_pixels(1ull << 32, 0, 3);
    ASSERT_FALSE(wide);
    EXPECT_EQ(wide.error().label, "encoder dimensions");
    engine::MemoryBudgetOverride budget(engine::MemoryBudget::create(1 << 20));
    // Of the 1000 bytes reserved, 10 x 10 x 4 = 400 fit, whereas 100 x 100 x 4 = 40000 do not.
    auto scope = engine::reserve_memory_scoped(1000, "encode");
    ASSERT_TRUE(scope);
    auto pixels = alloc_encoder_pixels(10, 10, 4);
    ASSERT_TRUE(pixels);
    EXPECT_EQ(pixels->size(), 400u);
    auto refused = alloc_encoder_pixels(100, 100, 4);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().label, "encoder pixels");

    // Three bytes get a capacity of 8. Ten more make 13, which no longer fit, and the capacity
    // doubles to 16. Bytes 2 and 12 show that the old content survived the move and the new
    // content follows it.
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

// --- current source and the fallback notice
// --------------------------------------------------------

TEST(CurrentSource, NestedSetsRestoreTheOuterText) {
    {
        CurrentSourceGuard outer("/a/outer.jpg");
        {
            CurrentSourceGuard inner("/a/inner.png");
            EXPECT_EQ(current_source(), "/a/inner.png");
        }
        EXPECT_EQ(current_source(), "/a/outer.jpg");
        // The guard must put the outer path back while an exception unwinds too, or later messages
        // would name a file that is no longer being read.
        try {
            CurrentSourceGuard failing("/a/failing.tif");
            throw MemoryError::alloc_failed("x");
        } catch (const MemoryError&) {}
        EXPECT_EQ(current_source(), "/a/outer.jpg");
    }
    EXPECT_EQ(current_source(), "");
}

TEST(CurrentSource, NoticeNamesSourceAndReason) {
    EXPECT_EQ(icc_fallback_notice("malformed ICC profile"),
              "ICC fallback (); assuming sRGB: malformed ICC profile");
    CurrentSourceGuard source("/photos/p3.jpg");
    std::vector<std::string> seen;
    // The sink keeps a reference to seen, so it has to be cleared before the test ends and the
    // vector is gone.
    set_icc_fallback_sink([&seen](const std::string& line) { seen.push_back(line); });
    testing::internal::CaptureStderr();
    report_icc_fallback("LUT-based ICC profile");
    const std::string err = testing::internal::GetCapturedStderr();
    set_icc_fallback_sink({});
    // Standard error gets the line with a newline, while the sink gets the bare text.
    EXPECT_EQ(err, "ICC fallback (/photos/p3.jpg); assuming sRGB: LUT-based ICC profile\n");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], "ICC fallback (/photos/p3.jpg); assuming sRGB: LUT-based ICC profile");
}

// A library's text behind a plain refusal: one line, naming the file, to stderr and the sink.
TEST(CurrentSource, DecodeDetailIsOneLineNamingTheSource) {
    CurrentSourceGuard source("/photos/cut.heic");
    std::vector<std::string> seen;
    set_decode_detail_sink([&seen](const std::string& line) { seen.push_back(line); });
    testing::internal::CaptureStderr();
    // The text has a line break in the middle and one at the end. The inner one becomes a space,
    // which together with the space after it gives the two spaces expected below; the last one is
    // dropped.
    report_decode_detail("HEIF decoder: Invalid input: Unexpected end of file\n (2.100)\n");
    const std::string err = testing::internal::GetCapturedStderr();
    set_decode_detail_sink({});
    const std::string line =
        "decode detail (/photos/cut.heic): HEIF decoder: Invalid input: Unexpected end of file  "
        "(2.100)";
    EXPECT_EQ(err, line + "\n");
    EXPECT_EQ(seen, std::vector<std::string>{line});
}

}  // namespace
}  // namespace tervix::io
