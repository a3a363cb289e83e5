// The page server's wire readers on raw bytes: the HTTP request head and the WebSocket frame
// head. The first byte picks the frame bound; both readers see every input, and what they accept
// must lie inside it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "app/shell/wire.h"

using namespace tervix::shell::wire;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::uint64_t bound = std::uint64_t{1} << (data[0] % 40);
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    const HeadParse head = parse_request_head(bytes, 16 * 1024);
    if (head.status == HeadStatus::complete) {
        if (head.head_bytes > bytes.size() || head.request.headers.size() > kMaxHeaderLines)
            std::abort();
        (void)head.request.keep_alive();
        (void)head.request.is_websocket_upgrade();
    }
    FrameHead frame;
    if (parse_frame_head(bytes, bound, frame) == FrameStatus::complete) {
        if (frame.head_bytes > bytes.size() || frame.payload_size > bound) std::abort();
        if ((frame.opcode & 0x8) && (frame.payload_size > 125 || !frame.final)) std::abort();
    }
    return 0;
}
