#pragma once
// The common frame of the RAW structure fuzz targets: the input as a TIFF view (by its header, or
// in the order of its first byte when it has none) under a memory budget of its own, with memory
// refusals of the value lists taken as allowed answers.

#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/memory.h"
#include "rawdec/tiff.h"

namespace tervix::rawdec::fuzzing {

// A budget that keeps value lists within what a develop could be given.
inline constexpr std::uint64_t kFuzzBudgetBytes = 256ull << 20;

template <class Body>
int run_on_view(const std::uint8_t* data, std::size_t size, Body&& body) {
    const std::span<const std::uint8_t> bytes(data, size);
    const engine::MemoryBudgetOverride budget(engine::MemoryBudget::create(kFuzzBudgetBytes));
    try {
        const auto header = TiffHeader::parse(bytes);
        body(bytes, header ? *header : TiffView{bytes, size > 0 && data[0] == 'I'});
    } catch (const engine::MemoryError&) {}
    return 0;
}

}  // namespace tervix::rawdec::fuzzing
