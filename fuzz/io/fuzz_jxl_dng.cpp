// Fuzz target: the JPEG XL DNG reader over mutated DNGs with small tiles, under a small budget. A
// refusal is an answer; a crash, a sanitizer report or an exception other than a memory refusal is
// a fault, and so is a recognised file whose decode is not refused with the reader's own prefix.
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/memory.h"
#include "io/dng_jxl.h"
#include "io/image_work.h"

using namespace tervix;

namespace {
constexpr std::uint64_t kFuzzBudgetBytes = 64ull << 20;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto budget = engine::MemoryBudget::create(kFuzzBudgetBytes);
    engine::MemoryBudgetOverride override_budget(budget);
    const std::span<const std::uint8_t> bytes(data, size);
    (void)io::catch_memory_refusal([&] {
        (void)io::is_jxl_dng(bytes);
        return std::expected<void, io::ImageIoError>{};
    });
    const auto image =
        io::run_in_image_work_scope([&] { return io::decode_jxl_dng_guarded(bytes); });
    if (!image && image.error().is<io::ImageIoError::UnsupportedDetail>() &&
        !image.error().fmt().starts_with("unsupported: JPEG XL DNG: "))
        __builtin_trap();
    return 0;
}
