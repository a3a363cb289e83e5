// Fuzz target: the lossy-DNG value maps of an OpcodeList2. The first 12 bytes give the frame's
// width, height and plane count (big-endian), the rest is the list; so inputs reach the checks of
// whole-plane polynomials as well as the list reader.
#include "base/byte_view.h"
#include "codec_fuzz.h"
#include "rawdec/dng.h"

namespace {

constexpr std::size_t kPrefix = 12;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tervix;
    return rawdec::fuzzing::run_codec(data, size, [](std::span<const std::uint8_t> bytes) {
        const base::ByteView head{bytes, false};
        const std::uint64_t width = head.u32(0).value_or(0);
        const std::uint64_t height = head.u32(4).value_or(0);
        const std::uint64_t planes = head.u32(8).value_or(0);
        const auto list = bytes.size() > kPrefix ? bytes.subspan(kPrefix) : bytes.subspan(0, 0);
        if (const auto maps = rawdec::apply_opcode_lists(list, width, height, planes)) {
            rawdec::fuzzing::require(maps->size() == planes);
        }
    });
}
