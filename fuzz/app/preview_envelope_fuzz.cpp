// The preview envelope reader over arbitrary bytes: an envelope or an error text, never a crash or
// a read outside the bytes. An envelope that reads is written again from its record and must read
// back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "app/lib/preview/preview_envelope.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace tervix::app;
    const auto read = read_preview_envelope(std::span<const std::uint8_t>(data, size));
    if (!read) return 0;
    const auto again = write_preview_envelope(read->render, read->image);
    if (!again) return 0;
    const auto reread = read_preview_envelope(*again);
    if (!reread || reread->render.mime != read->render.mime ||
        reread->render.ms != read->render.ms || reread->image.size() != read->image.size()) {
        std::abort();
    }
    return 0;
}
