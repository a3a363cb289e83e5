// Fuzz target: the system-codec decode (HEIF through libheif, JPEG scaled in the DCT, everything
// else through the codecs) of mutated HEIC and JPEG files under a 256 MiB budget, at full size and
// reduced to an edge picked from the input's length. No picture and a memory refusal are answers;
// a crash, a sanitizer report or any other exception is a fault, and so is a picture larger than
// the edge.
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/memory.h"
#include "io/codecs/heic.h"
#include "io/image_work.h"

using namespace tervix;

namespace {

constexpr std::uint64_t kFuzzBudgetBytes = 256ull << 20;

void decode(std::span<const std::uint8_t> bytes, std::optional<std::uint64_t> edge) {
    (void)io::run_in_image_work_scope([&]() -> std::expected<int, io::ImageIoError> {
        // The callers hold the file's bytes under a reservation the codec's copy counts against.
        const auto held = engine::reserve_memory_scoped(bytes.size(), "image file bytes");
        if (!held) return std::unexpected(held.error());
        const auto image = io::decode_with_system_codec(bytes, edge);
        if (image && edge && std::max(image->width, image->height) > *edge) __builtin_trap();
        return 0;
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto budget = engine::MemoryBudget::create(kFuzzBudgetBytes);
    engine::MemoryBudgetOverride override_budget(budget);
    const std::span<const std::uint8_t> bytes(data, size);
    decode(bytes, std::nullopt);
    decode(bytes, 1 + size % 300);
    return 0;
}
