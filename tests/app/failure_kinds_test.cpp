// The kinds failed answers carry beside their text: the decoders' refusals of real broken files,
// the note that carries a kind through layers that pass only text, and the kind's way from a
// command body to the answer the page reads.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "app/dispatcher.h"
#include "app/lib/frame/failure_kinds.h"
#include "app/lib/preview/preview_source.h"
#include "app/lib/preview/render_preview.h"
#include "engine/errors.h"
#include "io/codecs/codec_failures.h"
#include "io/image_decode.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace tervix::app::failure_kinds_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kData = fs::path(TERVIX_TESTDATA_DIR);

// The stream is a temporary, so it is flushed and closed at the end of its statement and a decoder
// that opens the returned path finds the whole content. Binary mode keeps the bytes exactly as
// given.
fs::path write_file(const test_support::TempDir& dir, std::string_view name,
                    std::string_view bytes) {
    const fs::path path = dir / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// Each case goes the whole way: decode, classify the error, turn it into words, then get the kind
// back from those words alone. The last case is a path that is named but not written, which is how
// a missing file is made.
TEST(FailureKinds, TheDecodersRefusalsOfRealFilesAreClassified) {
    const test_support::TempDir dir("failure-kinds");
    struct Case {
        fs::path file;
        std::string_view kind;
    };
    const Case cases[] = {
        // A zero-byte file named as a JPEG: nothing to recognise.
        {write_file(dir, "empty.jpg", ""), kFailureUnsupported},
        // Text under a picture's name.
        {write_file(dir, "notes.png", "not a picture at all, only words\n"), kFailureUnsupported},
        // A PNG whose data ends in the middle.
        {kData / "io" / "trunc_png.png", kFailureDamaged},
        {dir / "gone.jpg", kFailureMissing},
    };
    for (const Case& c : cases) {
        auto decoded = io::decode_preview(c.file, io::ImageDecodeOptions{}, 2048);
        ASSERT_FALSE(decoded) << c.file;
        EXPECT_EQ(image_failure_kind(decoded.error()), c.kind)
            << c.file << ": " << decoded.error().fmt();
        // The noted text is the decoder's own in a photographer's words (no codec prefix), path
        // included.
        const std::string text = noted_decode_failure(decoded.error());
        // Calling noted_decode_failure does two things: it returns the text and leaves a note of
        // the kind on this thread. The take at the end of the loop body depends on that note.
        EXPECT_EQ(text, io::decode_failure_words(decoded.error()));
        EXPECT_EQ(text.find("image decode/encode failed"), std::string::npos) << text;
        EXPECT_NE(text.find(c.file.filename().string()), std::string::npos) << text;
        // A caller may append its own detail to the text on the way up, so the note has to match a
        // text that merely starts with the noted one.
        EXPECT_EQ(take_failure_kind(text + ": photo label"), c.kind);
    }
}

TEST(FailureKinds, ANoteIsTakenOnlyForItsOwnFailureAndOnlyOnce) {
    note_failure_kind("unsupported or unrecognized image format: /p/e.jpg", kFailureUnsupported);
    // This take names a different failure, so it gets no kind, yet it still uses up the note. That
    // is why the right text also gets nothing on the next line and the note has to be made again
    // below.
    EXPECT_EQ(take_failure_kind("render canceled"), "") << "another failure";
    EXPECT_EQ(take_failure_kind("unsupported or unrecognized image format: /p/e.jpg"), "")
        << "the note went with the first take";
    note_failure_kind("unsupported or unrecognized image format: /p/e.jpg", kFailureUnsupported);
    EXPECT_EQ(take_failure_kind("unsupported or unrecognized image format: /p/e.jpg: e.jpg"),
              kFailureUnsupported);
    // Each thread has its own note.
    note_failure_kind("io error: no such file or directory: /p/x.jpg", kFailureMissing);
    // std::launch::async forces a second thread. A deferred task would run inside get() on this
    // thread and find the note there.
    auto elsewhere = std::async(std::launch::async, [] {
        return take_failure_kind("io error: no such file or directory: /p/x.jpg");
    });
    EXPECT_EQ(elsewhere.get(), "");
    // The other thread has finished its take by now, so this also shows that it did not consume
    // the note of this thread.
    EXPECT_EQ(take_failure_kind("io error: no such file or directory: /p/x.jpg"), kFailureMissing);
}

// The first two texts come from the engine's own factories, so the test follows their wording if
// it changes. A text that is neither noted nor one of these refusals gets the empty kind.
TEST(FailureKinds, APreviewFailureWithoutANoteIsClassifiedByTheEngineOwnRefusals) {
    EXPECT_EQ(failure_kind_of(engine::EngineError::canceled().message()), kFailureCanceled);
    EXPECT_EQ(failure_kind_of(engine::MemoryError::too_large("preview").message()), kFailureMemory);
    EXPECT_EQ(failure_kind_of("no photograph is open yet"), "");
    note_failure_kind("image decode/encode failed: bad Huffman code: /p/a.jpg", kFailureDamaged);
    EXPECT_EQ(failure_kind_of("image decode/encode failed: bad Huffman code: /p/a.jpg"),
              kFailureDamaged);
}

// The strings are taken by value because a coroutine's frame keeps its parameters; references to
// the caller's temporaries could dangle once the body runs later.
CommandTask refusing_task(std::string text, std::string kind) {
    co_return std::unexpected(CommandFailure(std::move(text), std::move(kind)));
}

// A bare string as the error carries no kind, which stands for the commands that fail with text
// alone.
CommandTask plain_failing_task() {
    co_return std::unexpected(std::string("busy"));
}

TEST(FailureKinds, TheKindReachesTheAnswerBesideTheText) {
    auto run = [](CommandTask task) {
        // The reply callback shares ownership of the promise, so an answer that comes after this
        // lambda has returned still has a live promise to set.
        auto promise = std::make_shared<std::promise<shell::InvokeAnswer>>();
        auto answer = promise->get_future();
        start_command_task(
            ReplyChannel("render_preview",
                         [promise](shell::InvokeAnswer a) { promise->set_value(std::move(a)); }),
            std::move(task));
        EXPECT_EQ(answer.wait_for(tervix::test_support::kHangLimit), std::future_status::ready);
        return answer.get();
    };
    const auto refused = run(refusing_task("unsupported or unrecognized image format: /p/e.jpg",
                                           std::string(kFailureUnsupported)));
    EXPECT_EQ(refused.kind, shell::InvokeAnswer::Kind::Error);
    EXPECT_EQ(refused.error, "unsupported or unrecognized image format: /p/e.jpg");
    // The literal is compared here, not the constant, so a change to the string that the page
    // receives fails the test.
    EXPECT_EQ(refused.error_kind, "unsupported");
    const auto plain = run(plain_failing_task());
    EXPECT_EQ(plain.error, "busy");
    EXPECT_EQ(plain.error_kind, "");
}

}  // namespace
}  // namespace tervix::app::failure_kinds_test
