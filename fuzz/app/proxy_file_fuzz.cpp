// Fuzz target: the proxy reader and probe over arbitrary file contents, under a small budget. A
// file is only ever no proxy, a picture of its header's size, or a memory refusal.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>

#include "app/lib/catalog/proxy_files.h"
#include "engine/memory.h"

using namespace tervix;

namespace {
constexpr std::uint64_t kFuzzBudgetBytes = 64ull << 20;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto budget = engine::MemoryBudget::create(kFuzzBudgetBytes);
    static const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                                ("tervix-proxy-fuzz-" + std::to_string(::getpid()));
    engine::MemoryBudgetOverride override_budget(budget);
    std::filesystem::create_directories(folder);
    {
        std::ofstream out(app::proxy_file_path(folder, "f"), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    const auto probed = app::probe_proxy_file(folder, "f");
    const auto read = app::read_proxy_file(folder, "f");
    if (read && read->has_value()) {
        if (!probed || (*read)->width != probed->first || (*read)->height != probed->second)
            __builtin_trap();
    }
    std::filesystem::remove(app::proxy_file_path(folder, "f"));
    return 0;
}
