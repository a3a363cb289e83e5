// Fuzz target: TIFF directory reading, the size probes, the entry value readers, the XMP locator
// and the TIFF ICC extractor over arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/memory.h"
#include "io/color/icc_extract.h"
#include "io/tiff/tiff_dir.h"
#include "io/tiff/tiff_probe.h"
#include "io/tiff/tiff_values.h"

using namespace tervix;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    static const auto budget = engine::MemoryBudget::create(512ull << 20);
    engine::MemoryBudgetOverride override_budget(budget);
    try {
        (void)io::declared_image_size(bytes);
        (void)io::full_size_behind_reduced_ifd0(bytes);
        const auto little = base::tiff_byte_order(bytes);
        if (little && size >= 8) {
            const base::TiffBytes tiff{bytes, *little};
            if (const auto ifd = io::read_tiff_ifd(tiff, *tiff.u32(4))) {
                for (const io::DirEntry& e : ifd->entries) {
                    (void)io::read_entry_numbers(tiff, e);
                    const std::uint64_t p = e.value_position >= 8 ? e.value_position - 8 : 0;
                    (void)io::read_entry_integer(tiff, p, e.field_type, e.count);
                    (void)io::read_entry_rational(tiff, p, e.field_type, e.count);
                    (void)io::read_entry_ascii(tiff, p, e.field_type, e.count);
                }
            }
        }
    } catch (const engine::MemoryError&) {
        // A refusal of a huge SubIFD or value list is an answer, not a fault.
    }
    (void)io::find_tiff_xmp_packet(bytes);
    (void)io::extract_tiff_icc(bytes);
    return 0;
}
