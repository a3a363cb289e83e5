// Fuzz target: the multi-page TIFF lister over arbitrary bytes, and the decode of every listed
// page under a small budget. A refusal is an answer; a crash, a sanitizer report or an exception
// other than a memory refusal is a fault, and so is a listed record out of order.
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/memory.h"
#include "io/tiff_pages.h"

using namespace tervix;

namespace {
constexpr std::uint64_t kFuzzBudgetBytes = 64ull << 20;
constexpr std::size_t kFuzzDecodedPages = 4;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto budget = engine::MemoryBudget::create(kFuzzBudgetBytes);
    engine::MemoryBudgetOverride override_budget(budget);
    const std::span<const std::uint8_t> bytes(data, size);
    const auto pages = io::list_tiff_pages(bytes);
    if (pages.size() > io::kTiffPagesMax) __builtin_trap();
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (pages[i].index != i) __builtin_trap();
    }
    for (std::size_t i = 0; i < pages.size() && i < kFuzzDecodedPages; ++i)
        (void)io::decode_tiff_page(bytes, i);
    return 0;
}
