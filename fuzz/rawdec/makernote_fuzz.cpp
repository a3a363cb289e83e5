// Fuzz target: the maker-note and sub-directory locators, and the fixed-width value lists that
// readers take out of maker blocks, over arbitrary bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_view.h"
#include "rawdec/makernote.h"
#include "rawdec/value_lists.h"

namespace {

using namespace tervix::rawdec;

void locate(const TiffView& view) {
    const auto ifds = TiffReader::collect_ifds(view);
    if (const auto note = find_pentax_makernote(view, ifds)) {
        (void)read_pentax_huffman_table(note->view, note->ifd.entries);
    }
    if (const auto note = find_samsung_makernote(view, ifds)) {
        for (const TiffEntry& e : note->ifd.entries) (void)e.values_f64(note->view);
    }
    if (!ifds.empty()) {
        (void)find_dcr_raw_ifd(view, ifds.front());
        (void)widest_sub_ifd(view, ifds.front(), is_dcs_raw_ifd);
    }
    (void)find_largest_rgb_ifd(view, ifds);
    for (const Ifd& ifd : ifds) {
        for (const TiffEntry& e : ifd.entries) {
            if (e.field_type == 7 && e.data(view)) (void)read_undefined_as_u16(view, e);
        }
    }
}

void read_blocks(std::span<const std::uint8_t> bytes, const TiffView& view) {
    // Positions and counts taken from the input itself, as a reader would take them.
    const auto at = [&](std::uint64_t p) { return view.u32(p).value_or(0); };
    (void)read_nef_curve_head(view, at(0));
    (void)read_nef_curve_values(view, at(4), std::min<std::uint64_t>(at(8), 1u << 16));
    (void)read_g600_header_values(bytes);
    (void)read_calibration_entries(bytes, at(12));
    (void)read_calibration_words(bytes, at(16), std::min<std::uint64_t>(at(20), 1u << 16));
    const std::uint64_t directory = std::uint64_t{at(16)} + 8;
    if (const auto count = TiffView{bytes, true}.u32(directory)) {
        if (*count <= kMaxIiqEntries) (void)read_iiq_entries(bytes, directory, *count);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return tervix::rawdec::fuzzing::run_on_view(
        data, size, [](std::span<const std::uint8_t> bytes, const TiffView& view) {
            locate(view);
            read_blocks(bytes, view);
        });
}
