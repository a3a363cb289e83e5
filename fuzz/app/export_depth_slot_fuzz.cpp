// Fuzz target: an export depth slot file of arbitrary contents, under a small budget. Its header
// is parsed alike from memory and from the file; the slot is only ever a miss, or a grey opaque
// picture of its header's size from a file of exactly that length.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>

#include "app/lib/export/export_depth.h"
#include "engine/memory.h"

using namespace tervix;

namespace {
constexpr std::uint64_t kFuzzBudgetBytes = 64ull << 20;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto budget = engine::MemoryBudget::create(kFuzzBudgetBytes);
    static const std::filesystem::path vision =
        std::filesystem::temp_directory_path() /
        ("tervix-depth-slot-fuzz-" + std::to_string(::getpid()));
    engine::MemoryBudgetOverride override_budget(budget);
    const std::filesystem::path slot = app::export_depth_path(vision, 0);
    std::filesystem::create_directories(slot.parent_path());
    {
        std::ofstream out(slot, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const auto parsed = app::parse_export_depth_header(std::span(data, size));
    const auto read = app::read_export_depth_header(slot);
    if (parsed != read) __builtin_trap();
    if (parsed) {
        try {
            const auto picture = app::read_export_depth_slot(vision, parsed->key);
            if (picture) {
                const auto bytes = app::export_depth_file_bytes(parsed->width, parsed->height);
                if (!bytes || *bytes != size || picture->width != parsed->width ||
                    picture->height != parsed->height)
                    __builtin_trap();
                for (std::uint64_t i = 0; i < picture->width * picture->height; ++i)
                    if (picture->data.data()[i * 4 + 3] != 1.0f) __builtin_trap();
            }
        } catch (const engine::MemoryError&) {
            // A large valid slot under the small budget.
        }
    }
    std::filesystem::remove(slot);
    return 0;
}
