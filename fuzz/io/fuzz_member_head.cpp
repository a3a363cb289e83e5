// Fuzz target: a stack member's size read from its head (the JPEG markers up to the first scan's
// header, read from the file's start as far as they reach) against the size the whole file gives.
// Each input is written to a file of this process and read for its size alone. A refusal is an
// answer; a crash, a sanitizer report, or a size that the whole file's bytes do not give, is a
// fault.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>

#include "engine/memory.h"
#include "io/codecs/codec_jpeg.h"
#include "io/codecs/fast_jpeg.h"
#include "io/image_decode.h"

using namespace tervix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto budget = engine::MemoryBudget::create(std::uint64_t{64} << 20);
    static const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                              ("tervix-fuzz-member-" + std::to_string(::getpid()));
    engine::MemoryBudgetOverride override_budget(budget);
    const std::span<const std::uint8_t> bytes(data, size);
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    const auto none = [](std::uint64_t, const engine::RgbaImage&) {};
    const auto head = io::read_stack_member_rows(path, 0, 0, false, none);
    if (head && *head && io::has_jpeg_start_of_image(bytes)) {
        const auto whole = io::read_jpeg_fast_rows(bytes, 0, 0, false, none);
        if (!whole || *whole != *head) __builtin_trap();
    }
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    return 0;
}
