// Fuzz target: the TIFF structure reader over arbitrary bytes. The walk and every entry reader
// run on each collected directory; errors are expected, a crash, an out-of-bounds read or a hang
// is a bug.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_view.h"
#include "rawdec/helpers.h"
#include "rawdec/tiff.h"

namespace {

using namespace tervix::rawdec;

void read_every_entry(const TiffView& view, const Ifd& ifd) {
    for (const TiffEntry& e : ifd.entries) {
        (void)e.data(view);
        (void)e.values_u32(view);
        (void)e.first_u32(view);
        (void)e.values_f64(view);
        (void)e.value_f64_at(view, 0);
        (void)e.value_f64_at(view, e.count - 1);
        (void)e.value_f64_at(view, e.count);
        (void)e.ascii(view);
    }
    (void)read_opcode_lists(ifd, view);
    (void)read_tag_u32s({256, 257, 258}, ifd.entries, view);
    (void)clone_tiff_entries(ifd.entries);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return tervix::rawdec::fuzzing::run_on_view(data, size, [&](auto, const TiffView& view) {
        for (const Ifd& ifd : TiffReader::collect_ifds(view)) read_every_entry(view, ifd);
        // A directory at an offset the input chooses, outside the walk's rules.
        if (const auto offset = TiffReader::u32_at(view, size >= 12 ? size - 4 : 0)) {
            if (const auto parsed = TiffReader::parse_ifd(view, *offset)) {
                read_every_entry(view, parsed->ifd);
            }
        }
    });
}
