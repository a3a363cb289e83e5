// The LAN share's head reader and router over arbitrary bytes, delivered in uneven pieces: every
// head is answered or dropped, never crashes, never exceeds its limit, and nothing is served
// but the listed item's file.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "app/serve/request.h"
#include "fuzz_source.h"

namespace {

const tervix::app::serve::ShareContext& context() {
    using namespace tervix::app::serve;
    static const ShareContext shared = [] {
        ShareContext c;
        c.token = std::string(64, 'a');
        c.name = "</script>\"fuzz";
        // A folder that does not exist: picture routes answer 404 after their checks.
        c.cache_dir = std::filesystem::temp_directory_path() / "tervix-share-fuzz-none";
        c.stop = std::make_shared<std::atomic<bool>>(false);
        c.state = std::make_shared<ShareState>();
        c.state->items = {{"k1", "one", 0}, {"a b", "two", 3}};
        c.simple = true;
        return c;
    }();
    return shared;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tervix::app::serve;
    if (size == 0) return 0;
    const tervix::app::fuzzing::PiecewiseInput input(data, size);
    const ShareHead head = read_share_head(input.source);
    if (head.outcome == HeadOutcome::Complete && head.head.size() > kShareMaxHead) std::abort();
    if (head.outcome == HeadOutcome::Dropped) return 0;
    const ShareAnswer answer = answer_share_request(head, context());
    const std::uint16_t status = answer.response.status;
    if (status != 200 && status != 303 && status != 400 && status != 404 && status != 405 &&
        status != 431) {
        std::abort();
    }
    if (status == 200 && answer.response.headers.front().second == "image/webp") std::abort();
    (void)share_response_head(answer.response, 0);
    (void)percent_decode_text(head.head);
    return 0;
}
